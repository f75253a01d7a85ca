// The simulator end to end through its endpoints, driven by raw clients.

#include "rawlink.h"

#include "lib/datafile.h"
#include "lib/frames.h"
#include "lib/simulator.h"
#include "lib/wire.h"

#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

using namespace pvsim;
using simtest::PtyClient;
using simtest::TcpClient;

namespace {

using simtest::hex;

// Registers count from 1 in these tests and from 0 on the wire, hence reg - 1. The last argument
// is the register count for a read and the value for a write. rtu(1, 3, 100, 2) gives 01 03 00 63
// 00 02 plus two CRC bytes: eight in total, which is also the size of a write's echo.
QByteArray rtu(int slave, int fc, int reg, int arg)
{
    QByteArray f(1, char(slave));
    f.append(char(fc));
    putWord(f, quint16(reg - 1));
    putWord(f, quint16(arg));
    return appendCrc(f);
}

// The request of rtu() in Modbus TCP form: transaction number, protocol 0, length 6 (unit,
// function and two words) and no CRC. The frame is 12 bytes long, and so is the echo of a write.
QByteArray mbap(int tid, int unit, int fc, int reg, int arg)
{
    QByteArray f;
    putWord(f, quint16(tid));
    f.append(hex("00000006"));
    f.append(char(unit));
    f.append(char(fc));
    putWord(f, quint16(reg - 1));
    putWord(f, quint16(arg));
    return f;
}

// Length of the reply to a read of n registers on an RTU link.
constexpr int readReply(int n)
{
    // Slave, function, byte count and a two-byte CRC make the 5; two registers thus give 9 bytes.
    return 2 * n + 5;
}

// A text that does not parse fails the test but does not stop it: gtest's ASSERT macros cannot be
// used in a function that returns a value.
DeviceSpec devSpec(const QString &text)
{
    DeviceSpec s;
    QString error;
    EXPECT_TRUE(parseDeviceText(text, QStringLiteral("t"), QString(), &s, &error)) << qPrintable(error);
    return s;
}

// HR 100 to 102 start at 11, 12 and 13, which replies show as 000B, 000C and 000D. The journal
// test expects these numbers as old values, so a change here reaches many expectations below.
const char kInverter[] = "hr 100 11 12 13\nhr 200 0\ncoil 1 0\nclock 784 785 ir 1033\n";

class BusTest : public ::testing::Test {
protected:
    // Devices one and old share 9600 baud while two is alone at 19200, so the rate decides who
    // hears a frame on the PTY. Port 0 asks for a free port, and the returned number is the one
    // clients connect to. A failed ASSERT in here makes gtest skip the test body.
    void SetUp() override
    {
        one = sim.addDevice(devSpec(QStringLiteral("id 1\nbaud 9600\nserial \"SN-ONE\"\n") + QLatin1String(kInverter)));
        two = sim.addDevice(devSpec(QStringLiteral("id 2\nbaud 19200\nserial \"SN-TWO\"\nhr 100 21\nhr 200 22\n")));
        old = sim.addDevice(devSpec(QStringLiteral("id 3\nbaud 9600\nprotocol legacy\nlegacy 16 2 0x01 0x68\n")));
        QString error;
        ptyPath = sim.openPty(QString(), &error);
        ASSERT_FALSE(ptyPath.isEmpty()) << qPrintable(error);
        wifiPort = sim.listenWifi(0, one);
        bridgePort = sim.listenBridge(0, two);
        tcpPort = sim.listenModbusTcp(0);
        ASSERT_GT(wifiPort, 0);
        ASSERT_GT(bridgePort, 0);
        ASSERT_GT(tcpPort, 0);
        sim.start();
    }

    // The journal entries of one kind.
    QList<JournalEntry> entries(JournalEntry::Kind kind)
    {
        // The result keeps journal order, so an index means the nth entry of that kind. It is a
        // snapshot: call again to see entries added later, as the garbage test does in its loop.
        QList<JournalEntry> out;
        for (const JournalEntry &e : sim.journal())
            if (e.kind == kind)
                out << e;
        return out;
    }

    Simulator sim;
    // Handles given by the simulator, not Modbus IDs. A handle still names its device after the ID
    // has changed.
    int one = 0, two = 0, old = 0;
    QString ptyPath;
    int wifiPort = 0, bridgePort = 0, tcpPort = 0;
};

} // namespace

TEST_F(BusTest, EachDeviceHearsOnlyFramesAtItsOwnRate)
{
    PtyClient pty(ptyPath);
    ASSERT_TRUE(pty.ok());
    pty.setBaud(9600);
    EXPECT_EQ(pty.exchange(rtu(1, 3, 100, 2), readReply(2)), appendCrc(hex("010304000B000C")));
    // Silence is tested by asking for a single byte and giving up after 300 ms; an empty result
    // means that nobody answered.
    EXPECT_TRUE(pty.exchange(rtu(2, 3, 100, 1), 1, 300).isEmpty()) << "device 2 listens at 19200";
    pty.setBaud(19200);
    EXPECT_EQ(pty.exchange(rtu(2, 3, 100, 1), readReply(1)), appendCrc(hex("0203020015")));
    EXPECT_TRUE(pty.exchange(rtu(1, 3, 100, 1), 1, 300).isEmpty());
    pty.setBaud(4800);
    EXPECT_TRUE(pty.exchange(rtu(1, 3, 100, 1), 1, 300).isEmpty());

    // A request is journalled even when it gets no answer, so the five entries follow the sends: 0
    // and 1 at 9600, 2 and 3 at 19200, 4 at 4800.
    const QList<JournalEntry> rx = entries(JournalEntry::Received);
    ASSERT_EQ(rx.size(), 5);
    EXPECT_EQ(rx[0].baud, 9600);
    // Hearing goes by rate and not by address: old has ID 3 but still hears the frame meant for
    // slave 1.
    EXPECT_EQ(rx[0].heardBy, (QList<int>{one, old}));
    EXPECT_EQ(rx[2].heardBy, QList<int>{two});
    EXPECT_EQ(rx[4].baud, 4800);
    EXPECT_TRUE(rx[4].heardBy.isEmpty()) << "a rate no device uses is heard by nobody";
}

TEST_F(BusTest, LinkSpeedWriteMovesTheDeviceAfterItsEcho)
{
    PtyClient pty(ptyPath);
    pty.setBaud(9600);
    // 3 is the register's value for 19200 baud, as the checks after the switch confirm.
    const QByteArray write = rtu(1, 6, kLinkSpeedRegister, 3);
    EXPECT_EQ(pty.exchange(write, 8), write) << "the echo still comes at the old rate";
    // The switch comes after the echo, so the echo does not prove that it has happened. Without
    // this wait the next request could still find the device at 9600.
    EXPECT_TRUE(sim.waitForJournal([](const QList<JournalEntry> &j) {
        return !j.isEmpty() && j.last().text.contains(QStringLiteral("19200 baud"));
    }, 1000));
    EXPECT_TRUE(pty.exchange(rtu(1, 3, 100, 1), 1, 300).isEmpty());
    pty.setBaud(19200);
    EXPECT_EQ(pty.exchange(rtu(1, 3, kLinkSpeedRegister, 1), readReply(1)), appendCrc(hex("0103020003")));
    EXPECT_EQ(sim.deviceBaud(one), 19200);
}

TEST_F(BusTest, AutoIdFindsEveryDeviceAndGivesEachItsId)
{
    // A new installation: a second device with the factory address and rate.
    const int twin = sim.addDevice(devSpec(QStringLiteral("id 1\nbaud 9600\nserial \"SN-TWIN\"\nhr 100 31\n")));
    PtyClient pty(ptyPath);
    pty.setBaud(9600);
    pty.flushInput();
    // Devices one and twin hear this at 9600; two, at 19200, does not. An answer is 55 AA, a
    // 16-byte serial and the CRC, 20 bytes, so two answers make 40.
    pty.send(hex("55AAAC0F0CCC"));
    const QByteArray answers = pty.read(40, 1000);
    ASSERT_EQ(answers.size(), 40) << "both devices answer one broadcast, one after the other";
    const QByteArray serialOne = QByteArray("SN-ONE").leftJustified(16, '\0');
    const QByteArray serialTwin = QByteArray("SN-TWIN").leftJustified(16, '\0');
    EXPECT_EQ(answers.left(20), appendCrc(hex("55AA") + serialOne));
    EXPECT_EQ(answers.mid(20), appendCrc(hex("55AA") + serialTwin));

    // The serial singles out one of two devices that share ID 1. The reply puts the current ID,
    // 01, between header and serial: 2 + 1 + 16 bytes and a CRC make 21, and left(19) leaves the
    // CRC out.
    EXPECT_EQ(pty.exchange(appendCrc(hex("55BB") + serialTwin), 21).left(19), hex("55BB01") + serialTwin);
    // The new ID, 09, follows the header. This frame ends in 55 09 where the query above has a
    // CRC.
    const QByteArray setId = hex("AA5509") + serialTwin + hex("5509");
    EXPECT_EQ(pty.exchange(setId, 21).left(19), hex("AA5509") + serialTwin);
    EXPECT_TRUE(sim.waitForJournal([](const QList<JournalEntry> &j) {
        return !j.isEmpty() && j.last().text.contains(QStringLiteral("-> 9"));
    }, 1000));
    EXPECT_EQ(sim.deviceId(twin), 9);
    // 001F is 31, the value in HR 100 of twin; device one is known by its 000B.
    EXPECT_EQ(pty.exchange(rtu(9, 3, 100, 1), readReply(1)), appendCrc(hex("090302001F")));
    EXPECT_EQ(pty.exchange(rtu(1, 3, 100, 1), readReply(1)), appendCrc(hex("010302000B"))) << "only one ID 1 left";
}

TEST_F(BusTest, TwoDevicesAtOneAddressCollideOnAModbusRequest)
{
    const int twin = sim.addDevice(devSpec(QStringLiteral("id 1\nbaud 9600\nserial \"SN-TWIN\"\nhr 100 31\nhr 200 0\n")));
    PtyClient pty(ptyPath);
    pty.setBaud(9600);
    // The two devices hold 11 and 31 in HR 100, so their replies have the same length but
    // different bytes. The client gets one frame of normal length whose CRC does not fit.
    const QByteArray reply = pty.exchange(rtu(1, 3, 100, 1), readReply(1), 500);
    EXPECT_EQ(reply.size(), readReply(1));
    EXPECT_FALSE(crcOk(reply)) << "one corrupt frame, not two replies";
    // A write both take still changes both.
    const QByteArray write = rtu(1, 6, 200, 7);
    EXPECT_NE(pty.exchange(write, 8, 500), write);
    // The echo is spoiled, so it cannot show that the write was taken. Each device journals its
    // own write, and the values are read only after both entries are there.
    EXPECT_TRUE(sim.waitForJournal([](const QList<JournalEntry> &j) {
        int writes = 0;
        for (const JournalEntry &e : j)
            writes += e.kind == JournalEntry::Write && e.reg == 200 ? 1 : 0;
        return writes == 2;
    }, 1000));
    EXPECT_EQ(sim.value(one, Space::Holding, 200), 7);
    EXPECT_EQ(sim.value(twin, Space::Holding, 200), 7);
    // Once one has moved, the other answers alone.
    sim.setDeviceId(twin, 8);
    EXPECT_EQ(pty.exchange(rtu(8, 3, 100, 1), readReply(1)), appendCrc(hex("080302001F")));
}

TEST_F(BusTest, CountryWriteIsRefusedWhenTheInvertersFlagIsClear)
{
    // The 20 words from IR 41269 hold 320 bits. 0x0023 sets bits 0, 1 and 5, which agrees with the
    // results below: country 5 is accepted, 2 has a clear bit, and 400 lies beyond the last bit.
    const int inv = sim.addDevice(devSpec(QStringLiteral("id 7\nbaud 9600\nhr 48161 0\nir 41269 0x0023 19*0\n")));
    PtyClient pty(ptyPath);
    pty.setBaud(9600);
    const QByteArray allowed = rtu(7, 6, kCountryRegister, 5);
    EXPECT_EQ(pty.exchange(allowed, 8), allowed);
    // An exception reply carries the function code with its top bit set, 06 | 80 = 86, then the
    // code 03. With slave and CRC it is 5 bytes.
    EXPECT_EQ(pty.exchange(rtu(7, 6, kCountryRegister, 2), 5), appendCrc(hex("078603")));
    EXPECT_EQ(pty.exchange(rtu(7, 6, kCountryRegister, 400), 5), appendCrc(hex("078603")));
    // The two refused writes have left the accepted value in place.
    EXPECT_EQ(sim.value(inv, Space::Holding, kCountryRegister), 5);
}

TEST_F(BusTest, ProbeLegacyAndBroadcastWritesOnTheBus)
{
    PtyClient pty(ptyPath);
    pty.setBaud(9600);
    const QByteArray probe = pty.exchange(appendCrc(hex("0100FFFF0100")), 12);
    ASSERT_EQ(probe.size(), 12);
    EXPECT_EQ(probe.left(6), hex("FFFF01010500"));
    EXPECT_TRUE(pty.exchange(appendCrc(hex("0000FFFF0100")), 1, 300).isEmpty()) << "nobody is ID 0";

    // The older series' frame, checked by the link's one CRC rule.
    const QByteArray legacy = pty.exchange(legacyRequest(3, 16, 2), 11);
    // Nine bytes and a CRC. The 01 68 in the reply are the value bytes that SetUp gave to class
    // 16, attribute 2.
    ASSERT_EQ(legacy.size(), 11);
    EXPECT_EQ(legacy.left(9), hex("020603041002016803"));
    EXPECT_TRUE(crcOk(legacy));

    // Slave 0 writes apply and nobody answers.
    EXPECT_TRUE(pty.exchange(rtu(0, 6, 200, 77), 1, 300).isEmpty());
    EXPECT_EQ(sim.value(one, Space::Holding, 200), 77);
}

TEST_F(BusTest, GarbageIsDroppedAfterASilenceAndTheNextFrameIsHeard)
{
    PtyClient pty(ptyPath);
    pty.setBaud(9600);
    EXPECT_TRUE(pty.exchange(hex("01030000"), 1, 200).isEmpty()) << "half a frame";
    // The silence is the simulator's to see: on a busy machine its thread
    // may read the half frame later than 200 ms, so the next frame waits for
    // the drop rather than for a time.
    QElapsedTimer waited;
    waited.start();
    // The 10 seconds are only an upper limit. If no drop is seen by then, the loop ends and the
    // checks below report the failure.
    while (entries(JournalEntry::Dropped).isEmpty() && waited.elapsed() < 10000)
        QThread::msleep(10);
    EXPECT_EQ(pty.exchange(rtu(1, 3, 100, 1), readReply(1)), appendCrc(hex("010302000B")));
    const QList<JournalEntry> dropped = entries(JournalEntry::Dropped);
    // One dropped entry with exactly the four bytes sent shows that the half frame was not joined
    // to the request after it.
    ASSERT_EQ(dropped.size(), 1);
    EXPECT_EQ(dropped[0].bytes, hex("01030000"));
}

TEST_F(BusTest, JournalRecordsEveryWriteWithItsOldValue)
{
    PtyClient pty(ptyPath);
    pty.setBaud(9600);
    // The return values are ignored, but reading the echo matters: it puts the writes in order and
    // means that each one has been handled before the journal is read.
    pty.exchange(rtu(1, 6, 101, 500), 8);
    pty.exchange(rtu(1, 5, 1, 0xFF00), 8);
    TcpClient tcp(tcpPort);
    tcp.send(mbap(1, 1, 6, 102, 600));
    tcp.read(12);
    const QList<JournalEntry> writes = entries(JournalEntry::Write);
    ASSERT_EQ(writes.size(), 3);
    // The old values come from kInverter: 12 and 13 in HR 101 and 102, and 0 in coil 1. Modbus
    // sends FF00 to turn a coil on, and the journal records that as 1.
    const struct {
        Endpoint endpoint;
        Space space;
        int reg;
        int value;
        int previous;
    } expected[] = {{Endpoint::Pty, Space::Holding, 101, 500, 12},
                    {Endpoint::Pty, Space::Coil, 1, 1, 0},
                    {Endpoint::ModbusTcp, Space::Holding, 102, 600, 13}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(writes[i].endpoint, expected[i].endpoint) << i;
        EXPECT_EQ(writes[i].device, one) << i;
        EXPECT_EQ(writes[i].deviceId, 1) << i;
        EXPECT_EQ(writes[i].space, expected[i].space) << i;
        EXPECT_EQ(writes[i].reg, expected[i].reg) << i;
        EXPECT_EQ(writes[i].value, expected[i].value) << i;
        EXPECT_EQ(writes[i].previous, expected[i].previous) << i;
    }
}

TEST_F(BusTest, WifiAnswersSlave255EitherWay)
{
    TcpClient wifi(wifiPort);
    ASSERT_TRUE(wifi.ok());
    // 255 reaches device one whatever its ID. By default the reply repeats the address asked for,
    // FF; with OwnId it carries the device's ID, 01.
    wifi.send(rtu(255, 3, 100, 1));
    EXPECT_EQ(wifi.read(readReply(1)), appendCrc(hex("FF0302000B")));
    sim.setReplyAddress(ReplyAddress::OwnId);
    wifi.send(rtu(255, 3, 100, 1));
    EXPECT_EQ(wifi.read(readReply(1)), appendCrc(hex("010302000B")));
    wifi.send(rtu(1, 3, 100, 1));
    EXPECT_EQ(wifi.read(readReply(1)), appendCrc(hex("010302000B")));
    wifi.send(rtu(7, 3, 100, 1));
    EXPECT_TRUE(wifi.read(1, 300).isEmpty()) << "another ID is not this device";
}

TEST_F(BusTest, BridgeControlRegistersAndPassThrough)
{
    // The delay is set before the client connects. Register 102 then reads 0 at once and 1 after
    // the 150 ms sleep, which is longer than the 100 ms delay.
    sim.setBridgeReadyDelayMs(100);
    TcpClient bridge(bridgePort);
    bridge.send(rtu(255, 3, 102, 1));
    EXPECT_EQ(bridge.read(7), appendCrc(hex("FF03020000"))) << "not ready yet";
    ::usleep(150000);
    bridge.send(rtu(255, 3, 102, 1));
    EXPECT_EQ(bridge.read(7), appendCrc(hex("FF03020001")));
    bridge.send(rtu(255, 6, 101, 2));
    EXPECT_EQ(bridge.read(8), rtu(255, 6, 101, 2));
    // Device two holds 21 in its own HR 100, so the 0000 here can only be the bridge's. The same
    // register asked for at ID 2 gives 0015, which is 21.
    bridge.send(rtu(255, 3, 100, 1));
    EXPECT_EQ(bridge.read(7), appendCrc(hex("FF03020000"))) << "register 100 at 255 is the bridge's";
    bridge.send(rtu(255, 3, 200, 1));
    EXPECT_EQ(bridge.read(7), appendCrc(hex("FF03020016"))) << "other registers reach the device";
    bridge.send(rtu(2, 3, 100, 1));
    EXPECT_EQ(bridge.read(7), appendCrc(hex("0203020015")));
    bridge.send(rtu(255, 6, 100, 1));
    EXPECT_EQ(bridge.read(8), rtu(255, 6, 100, 1));
    // Both writes to the bridge's own registers are journalled, and kBridgeHandle stands where a
    // device's handle would be.
    const QList<JournalEntry> writes = entries(JournalEntry::Write);
    ASSERT_EQ(writes.size(), 2);
    EXPECT_EQ(writes[1].device, kBridgeHandle);
    EXPECT_EQ(writes[1].reg, 100);
}

TEST_F(BusTest, ModbusTcpRoutesUnitsAndAnswersTheBareProbe)
{
    sim.setLogger(LoggerSpec{});
    TcpClient tcp(tcpPort);
    tcp.send(mbap(0x0209, 2, 3, 100, 1));
    // The length field, 5, counts unit, function, byte count and one register. With the 6 bytes
    // before the unit the reply is 11 bytes long, and it has no CRC.
    EXPECT_EQ(tcp.read(11), hex("0209000000050203020015")) << "transaction echoed, unit 2 is device 2";
    tcp.send(mbap(3, 9, 3, 100, 1));
    // 83 is function 3 with the exception bit, and 0B is Modbus's code for a gateway target that
    // did not respond.
    EXPECT_EQ(tcp.read(9), hex("00030000000309830B")) << "no device 9 behind the logger";
    tcp.send(mbap(1, 1, 3, Logger::kSerialRegister, 7));
    // Seven registers hold the 14 characters of the logger's serial, so the length is 3 + 14 = 17,
    // or 0011. Unit 1 is also device one's ID, but this register is answered for the logger.
    EXPECT_EQ(tcp.read(23), hex("00010000001101030E") + QByteArray("QTX7342405A017"));
    // This request is sent with a CRC and without the TCP header. The answer is the 12-byte frame
    // seen on the PTY, with 6 bytes in front.
    tcp.send(appendCrc(hex("0200FFFF0100")));
    const QByteArray probe = tcp.read(18);
    ASSERT_EQ(probe.size(), 18);
    EXPECT_EQ(probe.mid(6, 6), hex("FFFF02010500")) << "the probe's answer after a 6-byte header";

    // The clock, written low word first as the console does, reads back as fields.
    tcp.send(mbap(4, 1, 6, 785, 0x7D98));
    tcp.send(mbap(5, 1, 6, 784, 0x65ED));
    // Takes both 12-byte echoes off the connection, so that the next read starts at the clock's
    // reply.
    tcp.read(24);
    tcp.send(mbap(6, 1, 4, 1033, 6));
    EXPECT_EQ(tcp.read(21).mid(9), hex("07E80003000A0009001E0000"));
}

TEST_F(BusTest, DataLoggerRelaysToTheInvertersOnItsCarrier)
{
    // The logger has address 243, 38400 baud and carrier 3. The two devices below share ID 4
    // without colliding, because only the one on the logger's carrier is reached.
    sim.setLogger(LoggerSpec{243, 38400, 3, "QTX7342405A017"});
    const int onThree = sim.addDevice(devSpec(QStringLiteral("id 4\nvialogger 1\ncarrier 3\nhr 100 43\n")));
    const int onFour = sim.addDevice(devSpec(QStringLiteral("id 4\nvialogger 1\ncarrier 4\nhr 100 44\n")));
    PtyClient pty(ptyPath);
    pty.setBaud(38400);
    EXPECT_EQ(pty.exchange(rtu(4, 3, 100, 1), readReply(1)), appendCrc(hex("040302002B")));
    // Device one has ID 1 too, but it listens at 9600, so at 38400 the logger answers for slave 1.
    EXPECT_EQ(pty.exchange(rtu(1, 3, Logger::kCarrierRegister, 1), readReply(1)), appendCrc(hex("0103020003")));
    pty.exchange(rtu(1, 6, Logger::kCarrierRegister, 4), 8);
    // The carrier moves apart from the echo, so the test waits for its journal entry before it
    // expects 44 (002C) in place of 43 (002B).
    EXPECT_TRUE(sim.waitForJournal([](const QList<JournalEntry> &j) {
        return !j.isEmpty() && j.last().text.contains(QStringLiteral("carrier 4"));
    }, 1000));
    EXPECT_EQ(pty.exchange(rtu(4, 3, 100, 1), readReply(1)), appendCrc(hex("040302002C")));
    EXPECT_EQ(pty.exchange(rtu(243, 3, Logger::kBaudRegister, 1), readReply(1)), appendCrc(hex("F303020003")));
    pty.setBaud(9600);
    EXPECT_TRUE(pty.exchange(rtu(4, 3, 100, 1), 1, 300).isEmpty()) << "the logger listens at 38400";
    (void)onThree;
    (void)onFour;
}

// Every fault switch on the Wi-Fi link, where the reply's bytes are easy to see.
TEST_F(BusTest, FaultsSpoilTheRepliesTheyMatch)
{
    const QByteArray request = rtu(1, 3, 100, 2);
    const QByteArray good = appendCrc(hex("010304000B000C"));
    auto with = [](FaultKind kind, int code, int bytes) {
        Fault f(kind);
        f.code = code;
        f.bytes = bytes;
        return f;
    };
    // BadCrc inverts only the last of the 9 bytes. The wrong function and wrong slave replies
    // carry a CRC that fits, so only a look at the header tells them from good ones.
    const struct {
        Fault fault;
        QByteArray expect; // null: nothing arrives
        const char *what;
    } cases[] = {
        {Fault(FaultKind::NoReply), QByteArray(), "no reply"},
        {Fault(FaultKind::BadCrc), good.left(8) + char(quint8(good.at(8)) ^ 0xFF), "bad CRC"},
        {Fault(FaultKind::WrongFunction), appendCrc(hex("010404000B000C")), "wrong function code"},
        {Fault(FaultKind::WrongSlave), appendCrc(hex("020304000B000C")), "wrong slave address"},
        {with(FaultKind::ShortReply, 0, 5), good.left(5), "short reply"},
        {with(FaultKind::Exception, 2, 0), appendCrc(hex("018302")), "exception reply"},
    };
    sim.setReplyAddress(ReplyAddress::OwnId);
    for (const auto &c : cases) {
        // A fresh connection for each case keeps bytes left over from one fault out of the next.
        TcpClient wifi(wifiPort);
        Fault f = c.fault;
        f.count = 1;
        sim.addFault(f);
        wifi.send(request);
        // A null expectation waits 300 ms for a single byte; the others ask for exactly the bytes
        // expected, so a short reply does not run into the time limit.
        const QByteArray got = wifi.read(c.expect.isNull() ? 1 : int(c.expect.size()), c.expect.isNull() ? 300 : 1000);
        EXPECT_EQ(got, c.expect) << c.what;
        wifi.send(request);
        EXPECT_EQ(wifi.read(int(good.size())), good) << c.what << ": count=1 spoils one reply only";
    }
    // A fault whose count is used up is gone from the list, not merely inactive.
    EXPECT_TRUE(sim.faults().isEmpty());
}

TEST_F(BusTest, DelaySplitAndDroppedConnection)
{
    const QByteArray request = rtu(1, 3, 100, 2);
    const QByteArray good = appendCrc(hex("010304000B000C"));
    TcpClient wifi(wifiPort);

    Fault delay(FaultKind::Delay);
    delay.ms = 200;
    delay.count = 1;
    sim.addFault(delay);
    qint64 t = simtest::monoMs();
    wifi.send(request);
    EXPECT_EQ(wifi.read(int(good.size())), good);
    // 10 ms below the 200 ms delay, to leave room for coarse clocks.
    EXPECT_GE(simtest::monoMs() - t, 190);

    // A reply split across two TCP segments: one receive takes only the first part.
    Fault split(FaultKind::SplitReply);
    split.bytes = 3;
    split.ms = 100;
    split.count = 1;
    sim.addFault(split);
    wifi.send(rtu(1, 3, 100, 2));
    // The 100 ms gap keeps the parts from arriving together, so a single receive gets just the
    // first three bytes. The remaining six are read after it.
    const QByteArray first = wifi.recvOnce();
    EXPECT_EQ(first, hex("010304"));
    EXPECT_EQ(first + wifi.read(int(good.size()) - 3), good);

    Fault drop(FaultKind::DropConnection);
    drop.count = 1;
    drop.endpoint = Endpoint::Wifi;
    sim.addFault(drop);
    wifi.send(request);
    EXPECT_TRUE(wifi.closedByPeer());
    TcpClient again(wifiPort);
    again.send(rtu(1, 3, 100, 2));
    EXPECT_EQ(again.read(int(good.size())), good) << "the next connection works";
}

TEST_F(BusTest, SilentDeviceBadCrcAndSilentBusOnThePty)
{
    PtyClient pty(ptyPath);
    pty.setBaud(9600);
    // No count is set, so the fault holds for both requests to device one and lasts until
    // removeFault() is given its handle.
    Fault silentOne(FaultKind::NoReply);
    silentOne.device = one;
    const int h = sim.addFault(silentOne);
    EXPECT_TRUE(pty.exchange(rtu(1, 3, 100, 1), 1, 300).isEmpty()) << "a silent device";
    EXPECT_EQ(pty.exchange(legacyRequest(3, 16, 2), 11).size(), 11) << "its neighbour still answers";
    EXPECT_TRUE(pty.exchange(rtu(1, 3, 100, 1), 1, 300).isEmpty()) << "and stays silent";
    sim.removeFault(h);

    Fault crc(FaultKind::BadCrc);
    crc.function = 3;
    // The fault matches a read that covers register 101, not just one that starts there: 100 with
    // a count of 2 is spoiled. The read of 200 before it does not match and so does not use up the
    // count of 1.
    crc.reg = 101;
    crc.count = 1;
    sim.addFault(crc);
    EXPECT_TRUE(crcOk(pty.exchange(rtu(1, 3, 200, 1), readReply(1)))) << "another register is not matched";
    const QByteArray bad = pty.exchange(rtu(1, 3, 100, 2), readReply(2));
    EXPECT_EQ(bad.size(), readReply(2));
    EXPECT_FALSE(crcOk(bad));

    sim.setSilentBus(true);
    EXPECT_TRUE(pty.exchange(rtu(1, 3, 100, 1), 1, 300).isEmpty());
    TcpClient tcp(tcpPort);
    tcp.send(mbap(1, 1, 3, 100, 1));
    EXPECT_TRUE(tcp.read(1, 300).isEmpty()) << "silent on every endpoint";
    sim.setSilentBus(false);
    EXPECT_EQ(pty.exchange(rtu(1, 3, 100, 1), readReply(1)).size(), readReply(1));
}

TEST_F(BusTest, WireTimeModelHoldsRepliesUntilALineWouldHaveCarriedThem)
{
    PtyClient pty(ptyPath);
    pty.setBaud(9600);
    sim.setResponseLatencyUs(10000);
    const QByteArray request = rtu(1, 3, 100, 3);
    // An 8-byte request and an 11-byte reply (2 * 3 + 5) at 9600 baud, with the 10 ms latency
    // between them.
    const qint64 physicalUs = Simulator::exchangeTimeUs(8, readReply(3), 9600, 10000);
    EXPECT_EQ(physicalUs, wireTimeUs(8, 9600) + 10000 + wireTimeUs(11, 9600));

    auto timed = [&]() {
        // Clearing old input first keeps leftover bytes from being counted as the reply and making
        // the time too short.
        pty.flushInput();
        const qint64 t = simtest::monoMs();
        pty.send(request);
        EXPECT_EQ(pty.read(readReply(3)).size(), readReply(3));
        return simtest::monoMs() - t;
    };
    const qint64 plain = timed();
    sim.setWireTiming(true);
    const qint64 wired = timed();
    // One less than the 10 ms latency, because monoMs() counts in whole milliseconds.
    EXPECT_GE(plain, 9);
    // The lower bound is what shows the model: without it the reply comes
    // after the latency alone (about 10 ms), with it after the line time too.
    EXPECT_GE(wired, physicalUs / 1000 - 1);
    // The 100 ms on top are for a busy machine; the bound only catches a reply held far too long.
    EXPECT_LT(wired, physicalUs / 1000 + 100);
}
