// The Modbus TCP gateway without the window: MBAP framing, the table of
// answers it gives itself, and the relay through the pending-command slot
// against loopback clients, with this test standing in for the cycle.

#include "unit/link/linktestkit.h"

#include "link/crc.h"
#include "link/gateway.h"
#include "link/modbus.h"


#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

using namespace pv;

namespace {

// Taking ints lets callers write shifts and masks without casts; the conversion to char keeps only
// the low eight bits of each value.
QByteArray bytes(std::initializer_list<int> v)
{
    QByteArray b;
    for (int x : v)
        b.append(char(x));
    return b;
}

QByteArray mbap(uint16_t tid, const QByteArray &pdu, uint8_t unit = 1, uint16_t protocol = 0)
{
    // The MBAP length counts the unit byte and the PDU but not the six bytes before them. A
    // five-byte PDU gives length 6 and a frame of 12 bytes.
    const int len = int(pdu.size()) + 1;
    return bytes({tid >> 8, tid & 0xFF, protocol >> 8, protocol & 0xFF, len >> 8, len & 0xFF, unit}) + pdu;
}

// Reads and single writes share this five-byte shape, so the helper serves both: value is the
// quantity for functions 1 to 4 and the data for 5 and 6.
QByteArray readPdu(int fc, int address, int value)
{
    return bytes({fc, address >> 8, address & 0xFF, value >> 8, value & 0xFF});
}

// ---- framing ------------------------------------------------------------------

TEST(MbapCollector, CollectsPartialFramesAndSplitsSeveralInOrder)
{
    const QByteArray a = mbap(0x0101, readPdu(3, 0, 1));
    const QByteArray b = mbap(0x0202, readPdu(4, 7, 2));
    struct Case {
        const char *what;
        QList<QByteArray> chunks;
        QList<uint16_t> transactions; // frames out, in order
        MbapCollector::Next last;
        int missing; // bytes the gateway waits for before it looks again
    };
    // An empty collector waits for 6 bytes, the part of the header up to and including the length.
    // With 5 bytes it wants 1 more, and with 8 of the 12 bytes of frame a it wants 4. Length
    // 0x0100 is 256, which would make a frame of 262 bytes and exceeds the limit of 260.
    const Case cases[] = {
        {"one whole frame", {a}, {0x0101}, MbapCollector::Next::More, 6},
        {"two frames in one receive", {a + b}, {0x0101, 0x0202}, MbapCollector::Next::More, 6},
        {"header split", {a.left(3), a.mid(3)}, {0x0101}, MbapCollector::Next::More, 6},
        {"second frame half there", {a + b.left(8), b.mid(8)}, {0x0101, 0x0202}, MbapCollector::Next::More, 6},
        {"short header only", {a.left(5)}, {}, MbapCollector::Next::More, 1},
        {"header whole, frame short", {a.left(8)}, {}, MbapCollector::Next::More, int(a.size()) - 8},
        {"wrong protocol identifier", {mbap(1, readPdu(3, 0, 1), 1, 1)}, {}, MbapCollector::Next::Bad, 0},
        {"length 1: no function code", {bytes({0, 1, 0, 0, 0, 1, 1})}, {}, MbapCollector::Next::Bad, 0},
        {"length beyond 260-byte frame", {bytes({0, 1, 0, 0, 0x01, 0x00, 1})}, {}, MbapCollector::Next::Bad, 0},
        {"good frame then garbage", {a + bytes({9, 9, 9, 9, 9, 9, 9})}, {0x0101}, MbapCollector::Next::Bad, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MbapCollector col;
        QList<uint16_t> got;
        MbapCollector::Next n = MbapCollector::Next::More;
        for (const QByteArray &chunk : c.chunks) {
            col.append(reinterpret_cast<const uint8_t *>(chunk.constData()), int(chunk.size()));
            MbapRequest r;
            // Every chunk is drained until next() gives something other than a frame, since one
            // receive may complete several. The value that ended the loop stays in n and is
            // compared after the last chunk.
            while ((n = col.next(&r)) == MbapCollector::Next::Frame)
                got << r.transaction;
        }
        EXPECT_EQ(got, c.transactions);
        EXPECT_EQ(n, c.last);
        EXPECT_EQ(col.missing(), c.missing);
    }
}

// ---- the answers the gateway gives itself ----------------------------------------

TEST(GatewayRequests, OnlyRelayedFunctionsWithinTheModbusLimitsGoOn)
{
    struct Case {
        QByteArray pdu;
        int exception; // 0: relayed
    };
    // The rows sit on both sides of the limits: 2000 and 2001 for function 1, 125 and 126 for
    // function 3. A coil write takes only FF00 or 0000, while a register write takes any value. A
    // PDU of four or six bytes gives exception 03, and a function that is not relayed gives 01.
    const Case cases[] = {
        {readPdu(1, 0, 1), 0},         {readPdu(1, 0, 2000), 0},    {readPdu(1, 0, 2001), 0x03},
        {readPdu(2, 0, 0), 0x03},      {readPdu(3, 0, 125), 0},     {readPdu(3, 0, 126), 0x03},
        {readPdu(3, 0, 0), 0x03},      {readPdu(4, 0xFFFF, 1), 0},  {readPdu(4, 0, 2001), 0x03},
        {readPdu(5, 9, 0xFF00), 0},    {readPdu(5, 9, 0x0000), 0},  {readPdu(5, 9, 0x0001), 0x03},
        {readPdu(6, 9, 0xFFFF), 0},    {readPdu(6, 9, 0), 0},       {bytes({3, 0, 0, 0}), 0x03},
        {bytes({3, 0, 0, 0, 1, 0}), 0x03}, {readPdu(0x65, 0, 1), 0x01}, {readPdu(16, 0, 1), 0x01},
        {readPdu(43, 0, 1), 0x01},     {readPdu(0, 0, 1), 0x01},    {readPdu(7, 0, 1), 0x01},
        {readPdu(0x83, 0, 1), 0x01},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pdu.toHex().toStdString());
        MbapRequest r;
        r.pdu = c.pdu;
        EXPECT_EQ(gatewayExceptionCode(checkRequest(r)), c.exception);
    }
    // Function codes never reach a command number by arithmetic: a
    // function beyond the table has no code, a code beyond it no function.
    for (int fc = 0; fc < 256; ++fc) {
        const RelayedFunction *r = relayedByFunction(uint8_t(fc));
        EXPECT_EQ(r != nullptr, fc >= 1 && fc <= 6) << fc;
        if (r) {
            EXPECT_GE(r->code, kGatewayFirstCode);
            EXPECT_LE(r->code, kGatewayLastCode);
            // The lookup must lead back to the same table entry, so a command code stands for one
            // function only.
            EXPECT_EQ(relayedByCode(r->code), r);
        }
    }
    // 5020 + 0x65 is the code that plain addition would give function 0x65, and 5020 itself would
    // be function 0. Neither may be found.
    EXPECT_EQ(relayedByCode(5020 + 0x65), nullptr);
    EXPECT_EQ(relayedByCode(5020), nullptr);
}

TEST(GatewayRequests, AUnitReachesItsInverterOnASerialBusAndTheOneDeviceElsewhere)
{
    struct Case {
        int unit;
        bool serialBus;
        int target; // -1: no path
    };
    // The polled address 7 is none of the unit numbers in the table, so a unit passed straight
    // through cannot be mistaken for the polled device.
    constexpr int kPolled = 7;
    // On a serial bus 1 to 247 go to their own address, 0 and 255 go to the polled inverter, and
    // 248 to 254 have no path. Behind a one-device link the unit number does not matter.
    const Case cases[] = {
        {1, true, 1},     {2, true, 2},     {247, true, 247}, {0, true, kPolled}, {255, true, kPolled},
        {248, true, -1},  {254, true, -1},  {0, false, kPolled}, {2, false, kPolled}, {250, false, kPolled},
    };
    for (const Case &c : cases)
        EXPECT_EQ(gatewayTargetAddress(uint8_t(c.unit), c.serialBus, kPolled), c.target)
            << "unit " << c.unit << (c.serialBus ? " on a serial bus" : " behind a one-device link");
}

TEST(GatewayRequests, RepliesCarryTheRequestsIdentifiers)
{
    MbapRequest r;
    r.transaction = 0xBEEF;
    r.protocol = 0;
    r.unit = 7;
    r.pdu = readPdu(3, 0, 2);
    // Length 3 covers the unit, the function and the code. The function comes back with its high
    // bit set, 03 as 83, and 0B reports that the device gave no answer.
    EXPECT_EQ(exceptionReply(r, GatewayFault::NoAnswer), bytes({0xBE, 0xEF, 0, 0, 0, 3, 7, 0x83, 0x0B}));
    EXPECT_EQ(exceptionReply(r, GatewayFault::NoConnection).right(1), bytes({0x0A}));
    EXPECT_EQ(exceptionReply(r, GatewayFault::WriteLocked).right(1), bytes({0x04}));
    // The length is recomputed from the reply and not taken from the request: one unit byte plus
    // six PDU bytes make 7.
    EXPECT_EQ(relayReply(r, bytes({3, 4, 1, 2, 3, 4})), bytes({0xBE, 0xEF, 0, 0, 0, 7, 7, 3, 4, 1, 2, 3, 4}));
    EXPECT_EQ(gatewayHexText("Rx: ", reinterpret_cast<const uint8_t *>("\x0A\xFF"), 2), QStringLiteral("Rx: 0A FF "));
}

// ---- the relay over loopback -----------------------------------------------------

bool waitUntil(const std::function<bool()> &done, int ms)
{
    const qint64 end = linktest::realMs() + ms;
    // The condition is tested before the deadline, so it is evaluated at least once even with no
    // time left.
    while (!done()) {
        if (linktest::realMs() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void sendBytes(int fd, const QByteArray &b)
{
    // MSG_NOSIGNAL turns a write to a connection closed by the gateway into a failed send;
    // otherwise SIGPIPE would end the whole test program. The ASSERT leaves only this helper, and
    // the caller goes on.
    ASSERT_EQ(::send(fd, b.constData(), size_t(b.size()), MSG_NOSIGNAL), b.size());
}

// One whole MBAP frame, or empty when nothing (or an end) came within ms;
// *closed tells an end of stream from a silence. Bytes of a next frame stay
// in *carry.
QByteArray readFrame(int fd, int ms, bool *closed = nullptr, QByteArray *carry = nullptr)
{
    QByteArray local;
    // Without carry, bytes read past the first frame are lost on return, so a caller that expects
    // several replies on one connection has to pass one.
    QByteArray &got = carry ? *carry : local;
    const qint64 end = linktest::realMs() + ms;
    if (closed)
        *closed = false;
    while (linktest::realMs() < end) {
        // The size is tested first because bytes 4 and 5 hold the length and may not be there yet.
        // A frame already waiting in carry is returned here without touching the socket.
        if (got.size() >= 6 && got.size() >= 6 + (uint8_t(got[4]) << 8 | uint8_t(got[5]))) {
            const int n = 6 + (uint8_t(got[4]) << 8 | uint8_t(got[5]));
            const QByteArray frame = got.left(n);
            got.remove(0, n);
            return frame;
        }
        pollfd p{fd, POLLIN, 0};
        // The time left may have run out since the loop test, and poll takes a negative timeout as
        // waiting for ever, hence the lower bound of 1 ms.
        if (::poll(&p, 1, int(std::max<qint64>(1, end - linktest::realMs()))) <= 0)
            continue;
        char buf[512];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Zero is an orderly end and a negative value an error such as a reset; both count as
        // closed. Bytes of an incomplete frame are not returned.
        if (n <= 0) {
            if (closed)
                *closed = true;
            return QByteArray();
        }
        got.append(buf, int(n));
    }
    return QByteArray();
}

// The inverter behind the link: answers a read with register numbers as data,
// a write with its echo; RTU form with CRC.
void rtuAnswer(Modbus &link, uint8_t fc, uint32_t reg, uint16_t value)
{
    uint8_t *f = link.RxFrame.data();
    f[0] = link.SlaveId;
    f[1] = fc;
    int n = 2;
    if (fc == 3 || fc == 4) {
        f[n++] = uint8_t(2 * value);
        for (int i = 0; i < value; ++i) {
            // The data is the register number itself, counted from 1 as the link does. A read at
            // wire address 0 thus returns 1, 2, 3 and so on, and a test can tell from the data
            // which request was performed.
            const uint16_t w = uint16_t(reg + i);
            f[n++] = uint8_t(w >> 8);
            f[n++] = uint8_t(w & 0xFF);
        }
    } else if (fc == 1 || fc == 2) {
        // Bit reads get one fixed data byte whatever the quantity.
        f[n++] = 1;
        f[n++] = 0x05;
    } else {
        // The link's register numbers are one above the wire addresses, so the echo has to
        // subtract 1 to repeat what the client sent: register 10 goes back as address 9.
        const uint16_t wire = uint16_t(reg - 1);
        f[n++] = uint8_t(wire >> 8);
        f[n++] = uint8_t(wire & 0xFF);
        f[n++] = uint8_t(value >> 8);
        f[n++] = uint8_t(value & 0xFF);
    }
    // RxLen includes the two CRC bytes, as for a serial reply.
    link.RxLen = AppendCrc16(f, n);
    link.ReplyOk = 1;
}

// Runs a real gateway on a loopback port while the test thread plays the part of the cycle.
// Requests arrive through the link's command slot, and the answers are taken from its receive
// buffer.
class GatewayRelay : public ::testing::Test {
protected:
    void SetUp() override
    {
        link.SetView(&view);
        link.ConnMode = Modbus::ModeSerial;
        link.SlaveId = 1;
        // The timing and the log are set before Start, ahead of the threads that use them.
        gw.SetTiming(timing());
        gw.SetLog([this](const QString &l) {
            // The gateway logs from its own threads while the test reads the lines, so both sides
            // take this lock.
            std::lock_guard<std::mutex> lock(logLock);
            lines << l;
        });
        // Port 0 lets the system pick a free port, so parallel runs do not collide; Port() then
        // tells which one it is.
        ASSERT_EQ(gw.Start(QStringLiteral("0")), Gateway::StartResult::Listening);
        port = gw.Port();
        ASSERT_GT(port, 0);
        // With the link closed the gateway answers every request itself with exception 0A, and
        // nothing would reach the command slot.
        gw.SetLinkOpen(true);
    }
    // The threads have to end here. The lines and their lock are declared after gw and are
    // therefore destroyed before it, and a thread still logging would use dead members.
    void TearDown() override { gw.Stop(); }
    // 400 ms idle limit, 200 ms budget.
    virtual Gateway::Timing timing() const { return {400, 10, 20}; }

    // Stands in for the cycle until done() holds or ms pass: performs every
    // gateway request with answer(), then ends the pass.
    using Answer = std::function<void(uint8_t fc, uint32_t reg, uint16_t value)>;
    void cycle(const std::function<bool()> &done, int ms, const Answer &answer)
    {
        const qint64 end = linktest::realMs() + ms;
        while (!done() && linktest::realMs() < end) {
            uint32_t code, reg, ticket;
            uint16_t value;
            {
                // Code, register, value and ticket are copied under one lock so that they belong
                // to the same request; a client thread may be placing one at this moment.
                std::lock_guard<std::mutex> lock(link.GatewayLock);
                code = link.CmdCode;
                reg = link.CmdRegister;
                value = link.CmdValue;
                ticket = link.CmdValue32;
            }
            // Codes the gateway does not own, such as the engineer's, are not recorded in asked.
            // They are only cleared below, which stands for having been performed.
            if (const RelayedFunction *r = relayedByCode(code)) {
                asked << QString::asprintf("%u:%u:%u", code, reg, value);
                // The remains of the previous exchange are wiped first. With a null answer the
                // gateway then sees a missing reply and not the last good one.
                link.ReplyOk = 0;
                link.RxLen = 0;
                if (answer)
                    answer(r->function, reg, value);
                // The ticket ties this result to the request that was read from the slot. The call
                // comes after the answer is complete in the receive buffer and before the slot is
                // freed.
                gw.Served(ticket, r->function);
            }
            {
                std::lock_guard<std::mutex> lock(link.GatewayLock);
                link.CmdCode = 0;
            }
            // The end of a pass is reported for every pass, also for one that found nothing to do.
            gw.PassEnded();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    Answer inverter()
    {
        return [this](uint8_t fc, uint32_t reg, uint16_t value) { rtuAnswer(link, fc, reg, value); };
    }
    // One request from a fresh client while the cycle runs; the reply.
    QByteArray ask(const QByteArray &request, const Answer &answer, int ms = 2000)
    {
        const int fd = linktest::connectLoopback(port);
        EXPECT_GE(fd, 0);
        sendBytes(fd, request);
        QByteArray reply;
        std::atomic<bool> done{false};
        // The reply is awaited on a second thread because cycle() needs this one; reading here
        // would leave the request unperformed until it ran out of time.
        std::thread client([&] {
            reply = readFrame(fd, ms);
            done = true;
        });
        // The reader sets done even when it times out, so the extra 500 ms only matter as a last
        // bound.
        cycle([&] { return done.load(); }, ms + 500, answer);
        // The join comes before reply is read, since until then it belongs to the client thread.
        client.join();
        ::close(fd);
        return reply;
    }
    QStringList logged()
    {
        std::lock_guard<std::mutex> lock(logLock);
        return lines;
    }

    linktest::FakeLinkView view;
    Modbus link;
    LyrServer server;
    // The gateway keeps working on link and server, so it is declared after them: they are built
    // before it and outlive it.
    Gateway gw{link, server};
    quint16 port = 0;
    // Each performed request is noted as code, register and value. Only the thread that runs
    // cycle() touches the list, so it needs no lock.
    QStringList asked;
    std::mutex logLock;
    QStringList lines;
};

TEST_F(GatewayRelay, ReadIsPlacedAsItsOwnCommandAndAnsweredUnderItsTransaction)
{
    const QByteArray reply = ask(mbap(0x1234, readPdu(3, 0x0000, 10)), inverter());
    // Function 3 becomes code 5023, and wire address 0 becomes register 1 of the link.
    EXPECT_EQ(asked, QStringList{"5023:1:10"});
    ASSERT_EQ(reply.size(), 9 + 20);
    // 0x17 is 23: unit, function, byte count and 20 data bytes for ten registers.
    EXPECT_EQ(reply.left(9), bytes({0x12, 0x34, 0, 0, 0, 0x17, 1, 3, 20}));
    EXPECT_EQ(reply.mid(9, 2), bytes({0, 1})); // register 1 (wire address 0)
    EXPECT_EQ(link.GatewayReplyLen, 25);       // the link's reply, with its CRC
    const QStringList l = logged();
    EXPECT_TRUE(l.contains(QStringLiteral("TCP_Rx: 12 34 00 00 00 06 01 03 00 00 00 0A ")));
    EXPECT_TRUE(l.contains(QStringLiteral("Addr:5023")));
    EXPECT_TRUE(std::any_of(l.begin(), l.end(), [](const QString &s) { return s.startsWith("TCP_Tx: 12 34 00 00 00 17 01 03 14 "); }));
}

TEST_F(GatewayRelay, AnswersByWhatTheLinkBrought)
{
    struct Case {
        const char *what;
        QByteArray request;
        int mode;
        Answer answer;
        QByteArray replyPdu;
    };
    // Each answer leaves the link in one possible state. The coil write shows the address shift
    // both ways: 0x0010 reaches the link as register 17 and returns as 0x0010.
    const Case cases[] = {
        {"coil write echo", readPdu(5, 0x0010, 0xFF00), Modbus::ModeSerial,
         [&](uint8_t fc, uint32_t reg, uint16_t v) { rtuAnswer(link, fc, reg, v); }, readPdu(5, 0x0010, 0xFF00)},
        {"inverter's own exception relayed", readPdu(3, 0x9000, 2), Modbus::ModeSerial,
         [&](uint8_t, uint32_t, uint16_t) {
             uint8_t *f = link.RxFrame.data();
             // The inverter refuses with code 02 in a reply that the link accepts. The client must
             // get that 02 and not one of the gateway's own codes.
             f[0] = 1, f[1] = 0x83, f[2] = 0x02;
             link.RxLen = AppendCrc16(f, 3);
             link.ReplyOk = 1;
         },
         bytes({0x83, 0x02})},
        {"Modbus TCP transport: no CRC to strip", readPdu(4, 0, 1), Modbus::ModeTcp,
         [&](uint8_t, uint32_t, uint16_t) {
             const QByteArray r = bytes({1, 4, 2, 0xAB, 0xCD});
             std::memcpy(link.RxFrame.data(), r.constData(), 5);
             // All five bytes count here: address, function, byte count and two data bytes. If two
             // were stripped as a CRC, the data AB CD would be lost.
             link.RxLen = 5;
             link.ReplyOk = 1;
         },
         bytes({4, 2, 0xAB, 0xCD})},
        {"no reply", readPdu(3, 0, 1), Modbus::ModeSerial, nullptr, bytes({0x83, 0x0B})},
        {"reply the link did not accept", readPdu(3, 0, 1), Modbus::ModeSerial,
         [&](uint8_t fc, uint32_t reg, uint16_t v) {
             rtuAnswer(link, fc, reg, v);
             // The buffer holds a complete frame with a good CRC and only the flag rejects it, so
             // the gateway has to go by ReplyOk and not by the contents.
             link.ReplyOk = 0;
         },
         bytes({0x83, 0x0B})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        link.ConnMode = c.mode;
        // The client uses unit 9 while the frames made by hand above start with 1, so the unit in
        // the reply has to come from the request.
        const QByteArray reply = ask(mbap(0x0A0B, c.request, 9), c.answer);
        EXPECT_EQ(reply.left(4), bytes({0x0A, 0x0B, 0, 0}));
        EXPECT_EQ(uint8_t(reply.at(6)), 9) << "the request's unit identifier";
        EXPECT_EQ(reply.mid(7), c.replyPdu);
    }
}

TEST_F(GatewayRelay, SeveralFramesInOneSendAndSplitFramesAreServedInOrder)
{
    const int fd = linktest::connectLoopback(port);
    ASSERT_GE(fd, 0);
    QList<QByteArray> replies;
    std::atomic<bool> done{false};
    std::thread client([&] {
        // The third frame is cut after four bytes, before its length field, and the rest follows
        // 30 ms later. The gateway has to keep the piece while it serves the first two.
        sendBytes(fd, mbap(1, readPdu(3, 10, 1)) + mbap(2, readPdu(3, 20, 1)) + mbap(3, readPdu(3, 30, 1)).left(4));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        sendBytes(fd, mbap(3, readPdu(3, 30, 1)).mid(4));
        // One receive may bring more than one reply, so the surplus is carried from one readFrame
        // call to the next.
        QByteArray carry;
        for (int i = 0; i < 3; ++i)
            replies << readFrame(fd, 2000, nullptr, &carry);
        done = true;
    });
    cycle([&] { return done.load(); }, 3000, inverter());
    client.join();
    ::close(fd);
    ASSERT_EQ(replies.size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(replies[i].size(), 11);
        EXPECT_EQ(uint8_t(replies[i][1]), i + 1);
        // Wire addresses 10, 20 and 30 are registers 11, 21 and 31, and the low data byte shows
        // them. Replies that were swapped would fail here even with the right transaction number.
        EXPECT_EQ(uint8_t(replies[i][10]), 11 + 10 * i); // its own register's data
    }
}

TEST_F(GatewayRelay, ConcurrentClientsEachGetTheirOwnAnswer)
{
    constexpr int kClients = 4, kRequests = 15;
    std::atomic<int> finished{0}, wrong{0}, missing{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            const int fd = linktest::connectLoopback(port);
            for (int i = 0; i < kRequests; ++i) {
                // Client c uses the addresses from 1000 * (c + 1) on, 15 of them, so no two
                // requests of this test share an address and any mix-up shows in the data.
                const uint16_t address = uint16_t(1000 * (c + 1) + i);
                sendBytes(fd, mbap(uint16_t(c << 8 | i), readPdu(3, address, 2)));
                const QByteArray r = readFrame(fd, 2000);
                // A one-register-pair reply has 7 + 2 + 4 = 13 bytes. Anything else is counted as
                // missing and skipped, since the indexing below needs bytes 9 and 10.
                if (r.size() != 13) {
                    ++missing;
                    continue;
                }
                const int tid = uint8_t(r[0]) << 8 | uint8_t(r[1]);
                const int first = uint8_t(r[9]) << 8 | uint8_t(r[10]);
                if (tid != (c << 8 | i) || first != address + 1)
                    ++wrong;
            }
            ::close(fd);
            ++finished;
        });
    }
    cycle([&] { return finished == kClients; }, 20000, inverter());
    for (auto &t : clients)
        t.join();
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(wrong, 0);
    // Exactly 60 performed commands means that no request was run twice or overwritten in the slot
    // before its turn.
    EXPECT_EQ(asked.size(), kClients * kRequests);
}

TEST_F(GatewayRelay, TheEngineersCommandIsNeverDisplaced)
{
    {
        // This puts a command into the slot the way the window would: code 6 is not one of the
        // gateway's own.
        std::lock_guard<std::mutex> lock(link.GatewayLock);
        link.CmdRegister = 300;
        link.CmdValue = 77;
        link.CmdCode = 6;
    }
    const int fd = linktest::connectLoopback(port);
    sendBytes(fd, mbap(5, readPdu(6, 9, 1234)));
    // The pause gives the client's request time to arrive but stays well below its budget of 200
    // ms, so it is still waiting when the cycle starts afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    {
        std::lock_guard<std::mutex> lock(link.GatewayLock);
        EXPECT_EQ(link.CmdCode, 6u);
        EXPECT_EQ(link.CmdRegister, 300u);
        EXPECT_EQ(link.CmdValue, 77);
    }
    // The engineer's command is performed (and cleared); then the client's.
    std::atomic<bool> done{false};
    QByteArray reply;
    std::thread client([&] {
        reply = readFrame(fd, 2000);
        done = true;
    });
    cycle([&] { return done.load(); }, 2500, inverter());
    client.join();
    ::close(fd);
    // The engineer's code 6 does not appear, because cycle() records relayed codes only. The
    // client's write follows with wire address 9 as register 10.
    EXPECT_EQ(asked, QStringList{"5026:10:1234"});
    EXPECT_EQ(reply.mid(7), readPdu(6, 9, 1234));
}

TEST_F(GatewayRelay, NotPerformedInTimeIsNoAnswerAndTheRequestIsTakenBack)
{
    const int fd = linktest::connectLoopback(port);
    sendBytes(fd, mbap(7, readPdu(6, 9, 1)));
    const QByteArray reply = readFrame(fd, 2000); // nobody performs it
    ::close(fd);
    // After the budget of 200 ms the client gets 0B for function 6, shown as 86.
    EXPECT_EQ(reply, bytes({0, 7, 0, 0, 0, 3, 1, 0x86, 0x0B}));
    std::lock_guard<std::mutex> lock(link.GatewayLock);
    // The slot must be empty again. Otherwise a later pass would perform a write that the client
    // has already been told went unanswered.
    EXPECT_EQ(link.CmdCode, 0u);
    EXPECT_TRUE(logged().contains(QStringLiteral("Wait:5026")));
}

TEST_F(GatewayRelay, NoConnectionAndWriteLockAreAnsweredAtOnce)
{
    gw.SetLinkOpen(false);
    const qint64 t0 = linktest::realMs();
    EXPECT_EQ(ask(mbap(8, readPdu(3, 0, 1)), inverter()).mid(7), bytes({0x83, 0x0A}));
    // 150 ms is below the budget of 200 ms, so the answer cannot have come from a wait that ran
    // out.
    EXPECT_LT(linktest::realMs() - t0, 150);
    gw.SetLinkOpen(true);

    // The executor refuses it under the write lock.
    const int fd = linktest::connectLoopback(port);
    sendBytes(fd, mbap(9, readPdu(5, 3, 0xFF00)));
    QByteArray reply;
    std::atomic<bool> done{false};
    std::thread client([&] {
        reply = readFrame(fd, 2000);
        done = true;
    });
    // This loop replaces cycle(): it never performs the command and only refuses it by its ticket.
    // It ends when the reader has a reply or gives up after 2 s.
    while (!done) {
        uint32_t code, ticket;
        {
            std::lock_guard<std::mutex> lock(link.GatewayLock);
            code = link.CmdCode;
            ticket = link.CmdValue32;
        }
        if (code != 0)
            gw.Refused(ticket, GatewayFault::WriteLocked);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    client.join();
    ::close(fd);
    // A refusal under the write lock reaches the client as exception 04 on function 5.
    EXPECT_EQ(reply.mid(7), bytes({0x85, 0x04}));
}

TEST_F(GatewayRelay, BadStreamsAndSilentClientsAreDisconnected)
{
    struct Case {
        const char *what;
        QByteArray sent;
    };
    const Case cases[] = {
        {"wrong protocol identifier", mbap(1, readPdu(3, 0, 1), 1, 5)},
        {"short frame, then silence", bytes({0, 1, 0})},
        {"silent client", QByteArray()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = linktest::connectLoopback(port);
        if (!c.sent.isEmpty())
            sendBytes(fd, c.sent);
        bool closed = false;
        EXPECT_TRUE(readFrame(fd, 1500, &closed).isEmpty());
        // An empty result alone could also be silence; closed proves that the gateway hung up. The
        // 1500 ms leave room for the idle limit of 400 ms.
        EXPECT_TRUE(closed);
        ::close(fd);
    }
    EXPECT_TRUE(server.Clients().empty());
    EXPECT_TRUE(asked.isEmpty());
}

TEST_F(GatewayRelay, StopEndsEveryThreadWithClientsConnectedAndASecondStartIsIgnored)
{
    EXPECT_EQ(gw.Start(QStringLiteral("0")), Gateway::StartResult::AlreadyRunning);
    EXPECT_EQ(gw.Port(), port);

    LyrServer other;
    Modbus otherLink;
    Gateway taken(otherLink, other);
    int err = 0;
    // A second gateway on a port in use has to report the system's error through err and not share
    // the port.
    EXPECT_EQ(taken.Start(QString::number(port), &err), Gateway::StartResult::Failed);
    EXPECT_EQ(err, EADDRINUSE);

    const int a = linktest::connectLoopback(port), b = linktest::connectLoopback(port);
    sendBytes(a, mbap(1, readPdu(3, 0, 1))); // waits for a cycle that never comes
    // Both client threads must be running before Stop is timed, one waiting for the cycle and one
    // for input; otherwise the test could miss either wait.
    ASSERT_TRUE(waitUntil([&] { return gw.ClientThreads() == 2; }, 1000));
    const qint64 t0 = linktest::realMs();
    gw.Stop();
    // The bound is below both the request budget of 200 ms and the idle limit of 400 ms, so Stop
    // has to wake the waiting threads and cannot just let them run out.
    EXPECT_LT(linktest::realMs() - t0, 150);
    EXPECT_FALSE(gw.Running());
    EXPECT_EQ(gw.ClientThreads(), 0);
    EXPECT_TRUE(server.Clients().empty());
    EXPECT_EQ(linktest::connectLoopback(port), -1);
    ::close(a);
    ::close(b);
    // And it starts again.
    EXPECT_EQ(gw.Start(QStringLiteral("0")), Gateway::StartResult::Listening);
}

// ---- the gateway under hostile clients -----------------------------------------------

// The shipped limits: 2 s idle, 2 s for a whole request, 32 clients; a
// slot is given up after a second's silence here, so that a slow machine
// connecting the clients never lets one fall silent before the test says.
class GatewayFlood : public GatewayRelay {
protected:
    Gateway::Timing timing() const override
    {
        Gateway::Timing t{2000, 10, 20};
        t.evictAfterMs = 1000;
        return t;
    }
    // A request that answers at once: with no connection open the gateway
    // gives exception 0A itself.
    void expectAnswered(int fd, uint16_t tid)
    {
        sendBytes(fd, mbap(tid, readPdu(3, 0, 1)));
        // The transaction number is chosen by each caller, so a reply left over from another
        // request would be noticed.
        EXPECT_EQ(readFrame(fd, 1000), bytes({tid >> 8, tid & 0xFF, 0, 0, 0, 3, 1, 0x83, 0x0A}));
    }
};

TEST_F(GatewayFlood, ATricklingClientIsClosedTwoSecondsAfterItsRequestBegan)
{
    gw.SetLinkOpen(false);
    const int slow = linktest::connectLoopback(port);
    const int good = linktest::connectLoopback(port);
    // A header that announces the longest request, then a byte every 100 ms:
    // never idle, never whole.
    const QByteArray header = bytes({0, 1, 0, 0, 0, 254, 1});
    const qint64 t0 = linktest::realMs();
    sendBytes(slow, header);
    bool closed = false;
    for (int i = 0; i < 40 && !closed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (::send(slow, "\x03", 1, MSG_NOSIGNAL) != 1)
            closed = true;
        // The first send after the gateway closed may still succeed, so the end of the stream is
        // also looked for, without waiting.
        pollfd p{slow, POLLIN, 0};
        char c;
        if (!closed && ::poll(&p, 1, 0) > 0 && ::recv(slow, &c, 1, 0) <= 0)
            closed = true;
        if (i == 5)
            expectAnswered(good, 0x0505); // served meanwhile
    }
    const qint64 took = linktest::realMs() - t0;
    EXPECT_TRUE(closed);
    // The limit runs from the start of the request and not from the last byte. If each byte
    // renewed it, the loop would run its full 4 s and exceed the upper bound.
    EXPECT_GE(took, 1900);
    EXPECT_LE(took, 3000);
    const QStringList l = logged();
    EXPECT_TRUE(l.contains(QStringLiteral("TCP_Error - request not complete within 2000 ms")));
    // The trickled bytes woke nobody: the header's receive and the two
    // answered requests are all that was received.
    EXPECT_EQ(std::count_if(l.begin(), l.end(), [](const QString &s) { return s.startsWith("TCP_Rx: "); }), 2)
        << l.join('\n').toStdString();
    expectAnswered(good, 0x0606);
    ::close(slow);
    ::close(good);
}

// 32 slots taken, 20 by one host and 12 by another: a newcomer from a third
// host is served once a slot has been silent a second, and the slot it
// takes is that of the longest-silent client of the host holding the most;
// before that, or from the host holding the most, it is closed at once and
// nobody loses a slot. The closings and refusals are said once, then
// counted; afterwards no thread or descriptor is left over.
TEST_F(GatewayFlood, AFullGatewayGivesTheBusiestHostsLongestSilentSlotToANewcomer)
{
    gw.SetLinkOpen(false);
    // Both counts are taken with the gateway already running, so its own threads and listening
    // socket are part of the baseline that must be reached again before Stop.
    const int fds0 = linktest::procEntries("/proc/self/fd"), threads0 = linktest::procEntries("/proc/self/task");
    std::vector<int> a, b;
    for (int i = 0; i < 20; ++i)
        a.push_back(linktest::connectLoopback(port, INADDR_LOOPBACK));
    for (int i = 0; i < 12; ++i)
        b.push_back(linktest::connectLoopback(port, INADDR_LOOPBACK + 1));
    ASSERT_TRUE(waitUntil([&] { return gw.ClientThreads() == 32; }, 2000));
    auto closedAtOnce = [&](in_addr_t from) {
        const int fd = linktest::connectLoopback(port, from);
        bool closed = false;
        EXPECT_TRUE(readFrame(fd, 1000, &closed).isEmpty());
        EXPECT_TRUE(closed);
        ::close(fd);
    };
    {
        SCOPED_TRACE("no slot silent for a second yet");
        closedAtOnce(INADDR_LOOPBACK + 2);
    }
    // The wait exceeds the second of silence after which a slot may be given up.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // a[0] speaks: a[1] is now the longest silent of the busiest host.
    expectAnswered(a[0], 0x0100);
    {
        SCOPED_TRACE("a newcomer of the busiest host");
        closedAtOnce(INADDR_LOOPBACK);
    }
    EXPECT_EQ(gw.ClientThreads(), 32) << "refused newcomers took no slot";
    const QString closing = QStringLiteral("Client closed: the gateway serves 32 clients; the one of 127.0.0.1 silent "
                                           "the longest gave its slot to a newcomer (127.0.0.1 held 20); further ones "
                                           "are counted");
    std::vector<int> newcomers;
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(110)); // one slot each 100 ms
        newcomers.push_back(linktest::connectLoopback(port, INADDR_LOOPBACK + 2));
        const qint64 t0 = linktest::realMs();
        expectAnswered(newcomers.back(), uint16_t(0x0200 + n));
        EXPECT_LE(linktest::realMs() - t0, 1000);
        bool closed = false;
        // The first newcomer takes the slot of a[1], the second that of a[2]. The busiest host
        // then still holds 18 against 12, so the choice stays with it both times.
        EXPECT_TRUE(readFrame(a[size_t(1 + n)], 1000, &closed).isEmpty());
        EXPECT_TRUE(closed) << "the longest-silent client of the busiest host gave its slot";
    }
    // The clients that must have kept their slots are asked once more: the one that spoke, the
    // next in line and both ends of the other host's group.
    expectAnswered(a[0], 0x0101);
    expectAnswered(a[3], 0x0103);
    expectAnswered(b.front(), 0x0104);
    expectAnswered(b.back(), 0x0105);
    // Two slots were taken but only the first closing is logged at once; the second is merely
    // counted and appears after Stop.
    EXPECT_EQ(logged().filter(QStringLiteral("Client closed")), QStringList{closing});
    // A refusal is logged once for each host, in the order the hosts were refused.
    EXPECT_EQ(logged().filter(QStringLiteral("Client refused")),
              (QStringList{QStringLiteral("Client refused: the gateway serves 32 clients and none gives its slot to "
                                          "127.0.0.3 now; further ones are counted"),
                           QStringLiteral("Client refused: the gateway serves 32 clients and none gives its slot to "
                                          "127.0.0.1 now; further ones are counted")}));

    // The two clients that lost their slots are closed here as well, since their own ends of the
    // connections are still open and would upset the descriptor count.
    for (const std::vector<int> *held : {&a, &b, &newcomers})
        for (int fd : *held)
            ::close(fd);
    ASSERT_TRUE(waitUntil([&] { return gw.ClientThreads() == 0 && server.Clients().empty(); }, 1000));
    // The last finished threads are joined at the next accept.
    const int next = linktest::connectLoopback(port);
    expectAnswered(next, 0x0303);
    ::close(next);
    ASSERT_TRUE(waitUntil([&] { return server.Clients().empty(); }, 3000));
    EXPECT_TRUE(waitUntil([&] { return linktest::procEntries("/proc/self/task") == threads0; }, 3000))
        << linktest::procEntries("/proc/self/task") << " threads, " << threads0 << " before";
    EXPECT_EQ(linktest::procEntries("/proc/self/fd"), fds0);
    // Stop writes out the closings that were only counted so far, which is the one beyond the
    // first.
    gw.Stop();
    EXPECT_EQ(logged().filter(QStringLiteral("Client closed")).last(),
              QStringLiteral("Client closed: 1 more of 127.0.0.1 for newcomers"));
}

// One host alone may take every slot while no one else asks for one.
TEST_F(GatewayFlood, SixteenClientsOfOneHostAreAllServed)
{
    gw.SetLinkOpen(false);
    std::vector<int> held;
    for (int i = 0; i < 16; ++i)
        held.push_back(linktest::connectLoopback(port));
    ASSERT_TRUE(waitUntil([&] { return gw.ClientThreads() == 16; }, 2000));
    for (size_t i = 0; i < held.size(); ++i)
        expectAnswered(held[i], uint16_t(0x0400 + i));
    EXPECT_TRUE(logged().filter(QStringLiteral("Client refused")).isEmpty());
    EXPECT_TRUE(logged().filter(QStringLiteral("Client closed")).isEmpty());
    for (int fd : held)
        ::close(fd);
}

// The test thread sets the number of failures and the accepting thread counts it down, hence the
// atomic.
std::atomic<int> g_acceptFailures{0};

int failingAccept(int fd, sockaddr *addr, socklen_t *len, int flags)
{
    if (g_acceptFailures > 0) {
        --g_acceptFailures;
        // EMFILE is what accept4 reports when the process has no descriptor left.
        errno = EMFILE;
        return -1;
    }
    return ::accept4(fd, addr, len, flags);
}

TEST_F(GatewayFlood, AnAcceptFailureIsLoggedOnceAndTheGatewayListensOn)
{
    gw.SetLinkOpen(false);
    const AcceptFunction previous = setAcceptFunction(failingAccept);
    g_acceptFailures = 3;
    const qint64 t0 = linktest::realMs();
    // The connection succeeds although accept fails, because the kernel completes it in the
    // listening queue, where it waits for the first accept that works.
    const int fd = linktest::connectLoopback(port);
    expectAnswered(fd, 0x0707);
    // Three failures with a pause of 100 ms each take about 300 ms; the bound leaves some slack. A
    // gateway that retried without a pause would fail it.
    EXPECT_GE(linktest::realMs() - t0, 250) << "three tries 100 ms apart";
    // The accept function is shared by the whole program, so the previous one has to be put back
    // for the tests that follow.
    setAcceptFunction(previous);
    ::close(fd);
    EXPECT_EQ(logged().count(QStringLiteral("accept failed with error: %1, still listening").arg(EMFILE)), 1);
    EXPECT_TRUE(gw.Running());
    const int again = linktest::connectLoopback(port);
    expectAnswered(again, 0x0808);
    ::close(again);
}

TEST(GatewayThreads, AClientWithoutAThreadIsClosedAndTheNextIsServed)
{
    Modbus link;
    LyrServer server;
    Gateway gw(link, server);
    std::mutex logLock;
    QStringList lines;
    gw.SetLog([&](const QString &l) {
        std::lock_guard<std::mutex> lock(logLock);
        lines << l;
    });
    int starts = 0;
    gw.SetThreadStarter([&](std::function<void()> run) {
        // The first client's thread fails the way std::thread itself does when the system has none
        // left, by throwing system_error with EAGAIN. Later calls start real threads.
        if (++starts == 1)
            throw std::system_error(EAGAIN, std::generic_category(), "Resource temporarily unavailable");
        return std::thread(std::move(run));
    });
    ASSERT_EQ(gw.Start(QStringLiteral("0")), Gateway::StartResult::Listening);
    const int refused = linktest::connectLoopback(gw.Port());
    bool closed = false;
    EXPECT_TRUE(readFrame(refused, 1000, &closed).isEmpty());
    EXPECT_TRUE(closed);
    ::close(refused);
    const int fd = linktest::connectLoopback(gw.Port());
    sendBytes(fd, mbap(9, readPdu(4, 0, 1)));
    // This gateway was never told that the link is open, so it answers with 0A by itself and no
    // cycle is needed.
    EXPECT_EQ(readFrame(fd, 1000), bytes({0, 9, 0, 0, 0, 3, 1, 0x84, 0x0A}));
    ::close(fd);
    // Stop has to come before the end of the scope, because the log lines and their lock are
    // destroyed before gw.
    gw.Stop();
    std::lock_guard<std::mutex> lock(logLock);
    EXPECT_EQ(lines.filter(QStringLiteral("Client closed: no thread for it (")).size(), 1) << lines.join('\n').toStdString();
}

TEST(GatewayThreads, ATestRunListensOnLoopbackAlone)
{
    struct Case {
        const char *loopbackOnly;
        in_addr_t address;
    };
    for (const Case &c : {Case{"1", htonl(INADDR_LOOPBACK)}, Case{"0", htonl(INADDR_ANY)}}) {
        SCOPED_TRACE(c.loopbackOnly);
        // The variable has to be set before Listen, which chooses the address; the scope object
        // ends with each round, so one setting does not leak into the next.
        linktest::ScopedEnv env("PVCONSOLE_LOOPBACK_ONLY", QString::fromLatin1(c.loopbackOnly));
        LyrServer server;
        ASSERT_EQ(server.Listen(QStringLiteral("0"), nullptr), 0);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        // The address is read back from the socket itself, so the check covers what was really
        // bound. Both sides are in network byte order, hence the htonl in the table.
        ASSERT_EQ(::getsockname(server.ListenSocket.fd(), reinterpret_cast<sockaddr *>(&a), &len), 0);
        EXPECT_EQ(a.sin_addr.s_addr, c.address);
        server.Close();
    }
}

} // namespace
