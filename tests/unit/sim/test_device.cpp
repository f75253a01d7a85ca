/*
 * Feeds request PDUs straight into the simulated register hosts, with no serial line or socket
 * between, and compares the reply bytes with hex written out by hand. A short text description is
 * parsed into a spec, a device is built from it, and the requests then read and write that device.
 * Time is an argument in microseconds, so clocks, delays and sweeps are tested without waiting.
 * Rate, carrier and ID changes come back in the outcome, and a test that needs one in force
 * applies it itself, as the bus would.
 */
#include "lib/datafile.h"
#include "lib/device.h"
#include "lib/frames.h"
#include "lib/ivsweep.h"
#include "rawlink.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace pvsim;

namespace {

using simtest::hex;

// Builds the five-byte form shared by the simple reads and writes: function code, address, then a
// quantity or value. The address is the one on the wire, one below the register number, so
// register 100 is asked for as 99. Both arguments are cut to 16 bits.
QByteArray pdu(int fc, int address, int arg)
{
    QByteArray p(1, char(fc));
    putWord(p, quint16(address));
    putWord(p, quint16(arg));
    return p;
}

// The fixture is built anew for each test, so a value written in one test cannot show up in
// another. Tests here depend only on the description below and on their own earlier requests.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running, so no test goes on to use a
        // null device. The parser's own message is added to the failure.
        QString error;
        // The numbers in this text are register numbers, not wire addresses. Values fill
        // consecutive registers from the one named: "hr 100 1 2 3" gives 100 to 102, and "hr 65535
        // 5 6" reaches the highest register, 65536.
        ASSERT_TRUE(parseDeviceText(QStringLiteral("hr 100 1 2 3\n"
                                                   "hr 200 9\n"
                                                   "ir 300 0x1234\n"
                                                   "coil 10 1 0 1 1 0 0 0 0 1\n"
                                                   "hr 65535 5 6\n"
                                                   "serial \"SN-0001\"\n"
                                                   "devword 0x031975CB\n"
                                                   "window 800 ir 1056 16 echo\n"
                                                   "page 800 65 ir 1057 3840\n"
                                                   "page 800 66 ir 1056 0x1242\n"
                                                   "window 801 ir 1088 11 echo\n"
                                                   "window 33595 ir 24128 12 mod 100\n"
                                                   "page 33595 6 ir 24128 -12\n"
                                                   "window 24240 hr 24241 15\n"
                                                   "clock 784 785 ir 1033\n"),
                                    QStringLiteral("t"), QString(), &devSpec, &error))
            << qPrintable(error);
        device = std::make_unique<Device>(devSpec, 0, 0);
    }

    // Takes a register number and subtracts one for the wire. It asks at time 0 and drops the rest
    // of the outcome, so tests that need the recorded writes, a new rate or a later time call
    // modbus() themselves.
    QByteArray ask(int fc, int reg, int arg) { return device->modbus(pdu(fc, reg - 1, arg), 0).pdu; }

    // Declared before the device and therefore destroyed after it, so the spec outlives the device
    // built from it.
    DeviceSpec devSpec;
    std::unique_ptr<Device> device;
};

} // namespace

TEST_F(DeviceTest, FunctionCodesAnswerInTheirForms)
{
    // A read reply is the function code, the number of data bytes and then the words: 03, 06 for
    // three registers, 0001 0002 0003.
    EXPECT_EQ(ask(3, 100, 3), hex("0306000100020003"));
    EXPECT_EQ(ask(3, 100, 5), hex("030A00010002000300000000")) << "gaps in a known range read 0";
    EXPECT_EQ(ask(4, 300, 1), hex("04021234"));
    // Coils 10 to 17 hold 1 0 1 1 0 0 0 0, which sets bits 0, 2 and 3: 1 + 4 + 8 = 0x0D. The ninth
    // coil starts a second byte, 01.
    EXPECT_EQ(ask(1, 10, 9), hex("01020D01")) << "first coil in bit 0";
    // Exactly eight coils must fit in one byte; rounding the byte count up too far would show
    // here.
    EXPECT_EQ(ask(1, 10, 8), hex("01010D"));
    EXPECT_EQ(ask(5, 11, 0xFF00), pdu(5, 10, 0xFF00)) << "a coil write echoes";
    EXPECT_EQ(ask(1, 11, 1), hex("010101"));
    EXPECT_EQ(ask(6, 200, 2500), pdu(6, 199, 2500));
    EXPECT_EQ(ask(3, 200, 1), hex("030209C4"));
    EXPECT_EQ(ask(3, 65535, 2), hex("030400050006")) << "register 65536 is wire address 65535";
}

TEST_F(DeviceTest, ExceptionRepliesNameTheFault)
{
    // Addresses in this table are wire addresses, so 99 means register 100 and 499 means register
    // 500. The reply is the function code with 0x80 added and a code: 1 for the function, 2 for
    // the address, 3 for the value or quantity. Most requests are wrong in a single respect, so
    // that the expected code is clear: coil 10 exists, for example, and only its value 0x1234 is
    // refused.
    const struct {
        QByteArray request;
        QByteArray reply;
        const char *why;
    } cases[] = {
        {pdu(2, 9, 1), hex("8201"), "function 2 is not supported"},
        {pdu(16, 99, 1), hex("9001"), "neither is 16"},
        {pdu(3, 99, 0), hex("8303"), "quantity 0"},
        {pdu(3, 99, 126), hex("8303"), "quantity above 125"},
        {pdu(1, 9, 2001), hex("8103"), "more than 2000 coils"},
        {pdu(3, 499, 2), hex("8302"), "no register there"},
        {pdu(4, 99, 1), hex("8402"), "holding registers are not input registers"},
        {pdu(3, 65535, 2), hex("8302"), "past the last register"},
        {pdu(5, 9, 0x1234), hex("8503"), "a coil value other than FF00 or 0000"},
        {pdu(5, 99, 0xFF00), hex("8502"), "no such coil"},
        {pdu(6, 499, 1), hex("8602"), "writing an unknown register"},
        {pdu(6, kLinkSpeedRegister - 1, 7), hex("8603"), "no such link speed"},
        {pdu(6, kCarrierRegister - 1, 0), hex("8603"), "carrier code 0"},
        {pdu(6, kCarrierRegister - 1, 6), hex("8603"), "carrier code above 5"},
        {hex("0300"), hex("8303"), "a short request"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(device->modbus(c.request, 0).pdu, c.reply) << c.why;
}

TEST_F(DeviceTest, WritesRecordOldAndNewValueAndRateChangesWaitForTheEcho)
{
    // Wire address 99 is register 100, which the description sets to 1. The outcome reports the
    // register number, not the wire address.
    Outcome o = device->modbus(pdu(6, 99, 42), 0);
    ASSERT_EQ(o.writes.size(), 1);
    EXPECT_EQ(o.writes[0].reg, 100);
    EXPECT_EQ(o.writes[0].value, 42);
    EXPECT_EQ(o.writes[0].previous, 1);

    // Code 3 stands for 19200. The echo still has to leave at the old rate or the master could not
    // read it, so the device only reports the new rate and stays at 9600.
    o = device->modbus(pdu(6, kLinkSpeedRegister - 1, 3), 0);
    EXPECT_EQ(o.pdu, pdu(6, kLinkSpeedRegister - 1, 3));
    EXPECT_EQ(o.newBaud, 19200);
    EXPECT_EQ(device->baud(), 9600) << "the bus moves the device once the echo is out";
    o = device->modbus(pdu(6, kCarrierRegister - 1, 5), 0);
    EXPECT_EQ(o.newCarrier, 5);
    // This plays the part of the bus. The register then reads 4 for 38400 although the last code
    // written was 3, because it follows the rate in force and not the stored write.
    device->setBaud(38400);
    EXPECT_EQ(ask(3, kLinkSpeedRegister, 1), hex("03020004")) << "the register reads the rate in force";
}

TEST_F(DeviceTest, PagedWindowsFollowTheirSelectRegister)
{
    EXPECT_EQ(ask(4, 1056, 2), hex("040400000000")) << "page 0 echoes 0";
    ask(6, 800, 65);
    // The first word is the selected page, 65 = 0x0041, and the second is the page's value, 3840 =
    // 0x0F00.
    EXPECT_EQ(ask(4, 1056, 2), hex("040400410F00")) << "echo 65 and the page's value";
    ask(6, 800, 66);
    EXPECT_EQ(ask(4, 1056, 1), hex("04021242")) << "a page may give its own echo word";
    ask(6, 800, 70);
    EXPECT_EQ(ask(4, 1056, 2), hex("040400460000")) << "a page without data reads 0 beside its echo";

    // 1001 is 0x03E9, too large for one byte, so an echo cut to the low byte would fail here.
    ask(6, 801, 1001);
    EXPECT_EQ(ask(4, 1088, 1), hex("040203E9")) << "the event page echo is the whole word";

    // The window is declared with "mod 100", so 4906 selects page 6, whose value -12 reads as the
    // two's complement word 0xFFF4.
    ask(6, 33595, 4906);
    EXPECT_EQ(ask(4, 24128, 1), hex("0402FFF4")) << "test page 6 = 4906 mod 100";
    // 5000 mod 100 is 0, a page with no data, so the value of page 6 must not linger in the
    // window.
    ask(6, 33595, 5000);
    EXPECT_EQ(ask(4, 24128, 1), hex("04020000"));

    // A window in holding registers keeps what is written per page.
    ask(6, 24240, 2);
    // The 7 belongs to page 2, which is selected at this moment. Page 4 must then read 0, and
    // going back to page 2 must bring the 7 out again. The reads start at the select register
    // itself, so their first word is the page number.
    ask(6, 24241, 7);
    ask(6, 24240, 4);
    EXPECT_EQ(ask(3, 24240, 2), hex("030400040000"));
    ask(6, 24240, 2);
    EXPECT_EQ(ask(3, 24240, 2), hex("030400020007"));
}

TEST_F(DeviceTest, ClockWritesHalvesAndReadsBackCalendarFields)
{
    // 2024-03-10 09:30:00 is 0x65ED7D98; the low word goes first as the console writes it.
    device->modbus(pdu(6, 784, 0x7D98), 0);
    // Wire address 783 is register 784, the high half of the clock, and the write before it went
    // to register 785, the low half. Both are made at time 0, so the clock has not moved on
    // between them.
    device->modbus(pdu(6, 783, 0x65ED), 0);
    EXPECT_EQ(ask(3, 784, 2), hex("030465ED7D98"));
    // Six words from register 1033: 07E8 = 2024, 3, 000A = 10, 9, 001E = 30 and 0, for year,
    // month, day, hour, minute and second.
    EXPECT_EQ(device->modbus(pdu(4, 1032, 6), 0).pdu, hex("040C07E80003000A0009001E0000"));
    // It runs on: 61.5 s later the minute has moved on by one and the seconds by one.
    EXPECT_EQ(device->modbus(pdu(4, 1035, 3), 61500000).pdu, hex("04060009001F0001"));
}

TEST_F(DeviceTest, ServiceAndAutoIdFrames)
{
    const QByteArray serial = devSpec.serial;
    Outcome o = device->service(appendCrc(hex("0100FFFF0100")), 1);
    ASSERT_TRUE(o.answered);
    // The description's 0x031975CB goes out as CB 75 19 03, the reverse of the byte order used for
    // register words.
    EXPECT_EQ(o.frame.left(10), hex("FFFF01010500CB751903")) << "device word least significant byte first";
    EXPECT_TRUE(crcOk(o.frame));
    // The CRC of this frame is good, so silence can only come from the command.
    EXPECT_FALSE(device->service(appendCrc(hex("0100FFFF020501")), 1).answered) << "other commands";

    o = device->autoIdScan();
    EXPECT_EQ(o.frame, appendCrc(hex("55AA") + serial));
    o = device->serialQuery(appendCrc(hex("55BB") + serial));
    // Three header bytes and the 16 bytes of the serial field make the 19 compared.
    EXPECT_EQ(o.frame.left(19), hex("55BB01") + serial);
    // The form and CRC are right but the serial is another device's. On a shared line a second
    // answer would collide with the owner's, so the device stays silent.
    EXPECT_FALSE(device->serialQuery(appendCrc(hex("55BB") + QByteArray(16, 'X'))).answered);

    // This form has no CRC; the new ID stands once before the serial and again at the end. The
    // outcome hands the ID over in newId.
    o = device->setIdFrame(hex("AA5509") + serial + hex("5509"));
    EXPECT_EQ(o.frame.left(3), hex("AA5509"));
    EXPECT_EQ(o.newId, 9);
    // Both copies of the ID agree, so it is the value 0 itself that is refused.
    EXPECT_FALSE(device->setIdFrame(hex("AA5500") + serial + hex("5500")).answered) << "ID 0";
}

TEST(Legacy, RepliesAckWithDataOrNakAndPassTheOneCrcRule)
{
    DeviceSpec devSpec;
    QString error;
    ASSERT_TRUE(parseDeviceText(QStringLiteral("protocol legacy\nid 4\nlegacy 16 1 0x00 0x7B\n"), QStringLiteral("t"),
                                QString(), &devSpec, &error));
    const Device d(devSpec, 0, 0);
    Outcome o = d.legacyFrame(legacyRequest(4, 16, 1), 4);
    // 06 acknowledges and 15 in the refusal below rejects. The fourth byte counts what lies
    // between it and the closing 03: four bytes here (10 01 00 7B), two in the refusal (10 09).
    // The CRC is cut off first and checked on its own; in the reply it follows the 03.
    EXPECT_EQ(o.frame.left(o.frame.size() - 2), hex("020604041001007B03"));
    EXPECT_TRUE(crcOk(o.frame)) << "the last two bytes are the CRC-16/MODBUS of all before";
    // The description has an entry for 16 1 but none for 16 9, so this request is refused with its
    // two numbers repeated.
    o = d.legacyFrame(legacyRequest(4, 16, 9), 4);
    EXPECT_EQ(o.frame.left(o.frame.size() - 2), hex("02150402100903"));
    EXPECT_TRUE(crcOk(o.frame));
    EXPECT_FALSE(d.readable(Space::Holding, 1, 0)) << "the older series has no registers";
}

TEST(Logger, ClaimsItsRegistersAtSlaveOneAndEverythingAtItsId)
{
    // In order: its own slave ID, baud rate, carrier code and serial number, as the reads below
    // bring them back.
    Logger logger({243, 38400, 4, "QTX7342405A017"});
    // The 14 characters of the serial number fill seven registers, wire addresses 60862 to 60868.
    // A read must lie wholly inside the logger's registers to be claimed at slave 1; one word more
    // and it is not.
    EXPECT_TRUE(logger.claims(1, pdu(3, 60862, 7)));
    EXPECT_TRUE(logger.claims(1, pdu(6, 60859, 3)));
    EXPECT_FALSE(logger.claims(1, pdu(3, 60862, 8))) << "runs past its registers";
    EXPECT_FALSE(logger.claims(1, pdu(3, 33551, 1)));
    EXPECT_FALSE(logger.claims(2, pdu(3, 60862, 7)));
    EXPECT_TRUE(logger.claims(243, pdu(3, 33551, 1)));

    // Index 3 means 38400 here, whereas the device's own link speed register uses 4 for the same
    // rate. The word between the index and the carrier code reads 0.
    EXPECT_EQ(logger.modbus(pdu(3, 60857, 3), 0).pdu, hex("0306000300000004")) << "baud index 3, carrier 4";
    EXPECT_EQ(logger.modbus(pdu(3, 60862, 7), 0).pdu, hex("030E") + QByteArray("QTX7342405A017"));
    // At its own ID the logger claims even registers it does not have, so the master gets
    // exception 2 and not silence.
    EXPECT_EQ(logger.modbus(pdu(3, 33551, 1), 0).pdu, hex("8302"));
    Outcome o = logger.modbus(pdu(6, 60857, 5), 0);
    EXPECT_EQ(o.newBaud, 115200);
    EXPECT_EQ(logger.modbus(pdu(6, 60857, 6), 0).pdu, hex("8603"));
    EXPECT_EQ(logger.modbus(pdu(6, 60859, 5), 0).newCarrier, 5);
    EXPECT_EQ(logger.modbus(pdu(6, 60862, 1), 0).pdu, hex("8602")) << "the serial number is read-only";
}

TEST(Bridge, ReadinessFollowsConnectionDelayAndStop)
{
    BridgeControl b;
    b.setReadyDelayMs(500);
    // Reads the readiness register, wire address 101, at a given moment in microseconds.
    auto ready = [&](qint64 us) { return b.modbus(pdu(3, 101, 1), us).pdu; };
    EXPECT_EQ(ready(0), hex("03020000")) << "no connection yet";
    // Connected at 1.0 s with a delay of 500 ms: 1.4 s is too early, and 1.5 s is ready, so the
    // limit itself counts.
    b.connected(1000000);
    EXPECT_EQ(ready(1400000), hex("03020000"));
    EXPECT_EQ(ready(1500000), hex("03020001"));
    // If the reconnection started the delay again, the read at the same moment would give 0.
    b.connected(2000000);
    EXPECT_EQ(ready(2000000), hex("03020001")) << "a reconnection keeps the session";
    EXPECT_EQ(b.modbus(pdu(6, 100, 2), 0).pdu, pdu(6, 100, 2));
    EXPECT_EQ(b.modbus(pdu(3, 100, 1), 0).pdu, hex("03020002"));
    // Writing 1 to wire address 99 stops the session. Six seconds later, far beyond the delay,
    // readiness is still 0, so time alone does not bring it back.
    b.modbus(pdu(6, 99, 1), 3000000);
    EXPECT_EQ(ready(9000000), hex("03020000")) << "stopped until the next connection";
    // -58 as a 16-bit two's complement word is 65536 - 58 = 65478 = 0xFFC6.
    EXPECT_EQ(b.modbus(pdu(3, 102, 1), 0).pdu, hex("0302FFC6")) << "signal strength -58 dBm";
    EXPECT_EQ(b.modbus(pdu(6, 101, 1), 0).pdu, hex("8602")) << "readiness is read-only";
    // The bridge answers for wire addresses 99 to 102, at unit 255 and with function 3. A fifth
    // register, another unit or function 4 makes it decline.
    EXPECT_TRUE(b.claims(255, pdu(3, 99, 4)));
    EXPECT_FALSE(b.claims(255, pdu(3, 99, 5)));
    EXPECT_FALSE(b.claims(1, pdu(3, 99, 1)));
    EXPECT_FALSE(b.claims(255, pdu(4, 99, 1)));
}

// Command registers: what each write leaves for the next read.
TEST(DeviceCommandRegisters, BitCommandsStoreCommandRecordClearAndCarrierCodes)
{
    DeviceSpec spec;
    QString error;
    ASSERT_TRUE(parseDeviceText(QStringLiteral("hr 48158 0x8000\nhr 48160 1\nhr 25428 0x201E\nhr 24665 0\nhr 48976 0\n"
                                               "hr 25411 0x0019\n"
                                               "window 832 ir 1120 2\npage 832 3105 ir 1120 6 7\n"
                                               "page 832 4293 ir 1120 480\n"),
                                QStringLiteral("t"), QString(), &spec, &error))
        << qPrintable(error);
    Device device(spec, 0, 0);
    const auto hr = [&](int reg) { return device.read(Space::Holding, reg, 0); };
    // True when the write was echoed: an exception reply starts with 0x86 and not 6.
    const auto write = [&](int reg, quint16 value) {
        return device.modbus(pdu(6, reg - 1, value), 0).pdu.at(0) == 6;
    };
    struct Case {
        int reg;
        quint16 written, reads;
    };
    // In registers 48158, 48160, 48976 and 25428 the top bit of a written word means set and its
    // absence clear, while the low bits name the flag: 0x8002 turns 1 into 3, and 0x0002 turns it
    // back to 1. In 25428 a word such as 0x8028 replaces the seconds instead, 0x201E becoming
    // 0x2028. In 25411 the top bit releases: 0x8010 takes bit 4 out of 0x0019 and leaves 0x0009.
    const Case cases[] = {
        {48158, 0x8002, 0x8002}, // grid lock on: bit 1 set, the rest kept
        {48158, 0x0002, 0x8000}, // off: bit 1 cleared
        {48160, 0x8002, 0x0003}, // cease to energize
        {48160, 0x0002, 0x0001}, // energize: bit 1 cleared ...
        {48160, 0x8001, 0x0001}, // ... and bit 0 set
        {48160, 0x0001, 0x0000}, // OFF
        {25428, 0x8028, 0x2028}, // timer 40 s replaces the seconds, flags kept
        {25428, 0xC000, 0x6028}, // manual cleaning on
        {25428, 0x2000, 0x4028}, // scheduled off
        {25428, 0x4000, 0x0028}, // manual off
        {48976, 0x8001, 0x0001}, // dark current enabled
        {48976, 0x8002, 0x0003}, // standby for power on, enable kept
        {48976, 0x0001, 0x0002}, // disabled, power on kept
        {25411, 0x8010, 0x0009}, // trip input 2 released, input 1 still locked
        {25411, 0x8008, 0x0001}, // input 1 released, grid lock kept
        {25411, 0x0021, 0x0021}, // the grid unlock word stored as it came
        {24665, 0x55AA, 0x0000}, // the store command reads 0 again
        {33605, 1, 1},           // the 250K carrier codes
        {33605, 2, 2},
    };
    // The cases share one device and run in order. Many start from the value the case before them
    // left, so rows for the same register cannot be reordered or removed on their own.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reg);
        ASSERT_TRUE(write(c.reg, c.written));
        // modbus() only reports a carrier change in its outcome. Without this call the register
        // would go on reading the code in force before the write.
        if (c.reg == kCarrierRegister)
            device.setCarrier(c.written); // the bus applies it after the echo
        EXPECT_EQ(hr(c.reg), c.reads);
    }
    EXPECT_FALSE(write(kCarrierRegister, 0));
    EXPECT_FALSE(write(kCarrierRegister, 6));

    ASSERT_TRUE(write(832, 3105));
    EXPECT_EQ(device.read(Space::Input, 1121, 0), 7);
    // Selecting 9999 wipes the data of page 3105. The page is then selected again, so the 0 that
    // follows comes from the page itself and not from some other page being shown.
    ASSERT_TRUE(write(832, 9999));
    ASSERT_TRUE(write(832, 3105));
    EXPECT_EQ(device.read(Space::Input, 1121, 0), 0) << "the ride-through pages are cleared";
    ASSERT_TRUE(write(832, 4293));
    EXPECT_EQ(device.read(Space::Input, 1120, 0), 480) << "other pages stay";
}

// The simulated IV sweep: the start and status word, the point window, and
// curves that fall from Isc to 0 at Voc, a shaded string below the others.
namespace {

// Builds a device with the sweep start register 39936 and a top voltage of 10000 tenths of a volt
// in 39938. The helpers turn replies into plain numbers, so a test can compare a value or an
// exception code directly.
class IvSweepDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(parseDeviceText(QStringLiteral("hr 39936 0\nhr 39938 10000\nhr 48931 0x0302 5*0\n"),
                                    QStringLiteral("t"), QString(), &spec, &error))
            << qPrintable(error);
        device = std::make_unique<Device>(spec, 0, 0);
    }
    // The words of a read, or the exception code as a single negative value.
    QList<int> read(int reg, int count, qint64 us = 0)
    {
        const QByteArray r = device->modbus(pdu(3, reg - 1, count), us).pdu;
        // Register words are never negative here, so {-2} can only mean exception 2. The cast
        // matters because char may be signed.
        if (quint8(r[0]) & 0x80)
            return {-quint8(r[1])};
        QList<int> words;
        // Data starts after the function code and the byte count, so word 0 is at offset 2 and
        // word 1 at offset 4.
        for (int i = 0; i < count; ++i)
            words << word(r, 2 + 2 * i);
        return words;
    }
    // Returns 0 when the write is accepted and otherwise the exception code, positive here, unlike
    // in read().
    int write(int reg, int value, qint64 us = 0)
    {
        const QByteArray r = device->modbus(pdu(6, reg - 1, value), us).pdu;
        return quint8(r[0]) & 0x80 ? quint8(r[1]) : 0;
    }

    DeviceSpec spec;
    std::unique_ptr<Device> device;
};

} // namespace

TEST_F(IvSweepDevice, StatusFinishesAfterItsTimeAndPolls)
{
    // Both conditions must hold before the sweep is finished: 2000 ms since the start and three
    // polls of the status word.
    device->ivSweep().setTiming(2000, 3);
    EXPECT_EQ(read(39936, 1), QList<int>{0}) << "idle before the first start";
    EXPECT_EQ(write(39936, 2), 3) << "only 1 starts";
    // The start is at 1 ms, so the time is up at 2.001 s. The read made while idle does not count
    // as a poll.
    ASSERT_EQ(write(39936, 1, 1000), 0);
    EXPECT_EQ(read(39936, 1, 1500000), QList<int>{1}) << "poll 1, too early";
    EXPECT_EQ(read(39936, 1, 2500000), QList<int>{1}) << "poll 2, late enough but too few polls";
    EXPECT_EQ(read(39936, 1, 2600000), QList<int>{0x10});
    EXPECT_EQ(read(39936, 1, 2700000), QList<int>{0x10}) << "stays finished";
    // A new start resets the time and the poll count; otherwise the next read would still give
    // 0x10.
    ASSERT_EQ(write(39936, 1, 3000000), 0);
    EXPECT_EQ(read(39936, 1, 3000001), QList<int>{1}) << "a new start sweeps again";

    // A negative time means the sweep does not end. No polls are required, so nothing else can be
    // holding it back an hour later.
    device->ivSweep().setTiming(-1, 0);
    ASSERT_EQ(write(39936, 1), 0);
    EXPECT_EQ(read(39936, 1, qint64(3600) * 1000000), QList<int>{1}) << "never finishes";
}

TEST_F(IvSweepDevice, WindowCarriesEachStringsCurve)
{
    // Strings count from 0, so this is the third one. It gets a lower current but reaches zero at
    // the same 900 V as the others.
    device->ivSweep().setString(2, {5.0, 900.0});
    // The window takes 100 x string + 0 or 50 only, and its points are read-only.
    EXPECT_EQ(write(39940, 125), 3);
    // Exception 2 for a point register, where the bad selector above gave 3.
    EXPECT_EQ(write(39941, 7), 2);

    // A string has 100 points, which arrive in two halves of 50. Selector 250, for instance, is
    // the second half of string 2. A read gives 51 words, the selector first, and the halves are
    // appended in order so that the index in the vector is the point number.
    std::vector<std::vector<int>> curves(3);
    for (int s = 0; s < 3; ++s) {
        for (int half = 0; half < 2; ++half) {
            ASSERT_EQ(write(39940, 100 * s + 50 * half), 0);
            const QList<int> w = read(39940, 51);
            ASSERT_EQ(w.size(), 51);
            EXPECT_EQ(w[0], 100 * s + 50 * half) << "the window reads back";
            curves[size_t(s)].insert(curves[size_t(s)].end(), w.begin() + 1, w.end());
        }
    }
    // Top 1000.0 V: points from 550.0 V; default strings reach 0 at 90 % of
    // the top, a string set to Voc 900 V too.
    EXPECT_DOUBLE_EQ(IvSweep::pointVolts(10000, 0), 550.0);
    EXPECT_DOUBLE_EQ(IvSweep::pointVolts(10000, 99), 1000.0);
    // The start is not a fixed share of the top: 550 V for 1000 V, but 250 V for 800 V.
    EXPECT_DOUBLE_EQ(IvSweep::pointVolts(8000, 0), 250.0);
    for (int s = 0; s < 3; ++s) {
        const std::vector<int> &c = curves[size_t(s)];
        // Equal neighbours are allowed, since the points from Voc upwards are all 0.
        for (int p = 1; p < 100; ++p)
            EXPECT_LE(c[size_t(p)], c[size_t(p - 1)]) << "string " << s << " point " << p;
        EXPECT_GT(c[0], 0);
        EXPECT_EQ(c[99], 0);
        // Points are 450 / 99 = 4.545 V apart, so 900 V falls on point 77. Rounding in the
        // division may give 76 or 77 before the 1 is added, so the index is 77 or 78, at or above
        // Voc, and two points lower is still below it.
        const int atVoc = int((900.0 - 550.0) / (450.0 / 99)) + 1;
        EXPECT_EQ(c[size_t(atVoc)], 0);
        EXPECT_GT(c[size_t(atVoc - 2)], 0);
    }
    EXPECT_NEAR(curves[0][0], 920, 15) << "within 2 % of Isc at the start voltage";
    // Point 69 is at about 864 V, where both currents are still above 0. Near the end both curves
    // are 0 and a strict comparison would fail.
    for (int p = 0; p < 70; ++p)
        EXPECT_LT(curves[2][size_t(p)], curves[1][size_t(p)]) << "the shaded string lies below";
    EXPECT_EQ(curves[2][0], IvSweep::currentWord({5.0, 900.0}, 550.0));
}

TEST_F(IvSweepDevice, OnlyADeviceWithTheStartRegisterSweeps)
{
    DeviceSpec bare;
    QString error;
    ASSERT_TRUE(parseDeviceText(QStringLiteral("hr 100 1\n"), QStringLiteral("t"), QString(), &bare, &error));
    Device plain(bare, 0, 0);
    // The request for the point window is the same as above, but this spec has no register 39936,
    // so the window is just an unknown address and gives exception 2.
    const QByteArray r = plain.modbus(pdu(3, 39940 - 1, 51), 0).pdu;
    EXPECT_EQ(quint8(r[0]), 0x83);
    EXPECT_EQ(quint8(r[1]), 2);
}
