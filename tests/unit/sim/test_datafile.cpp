/*
 * Checks how device descriptions in text become a DeviceSpec. Most tests parse a string through
 * parse() and look at the result with reg(); the include test writes files to a temporary
 * directory and loads them from there. The last two load the shipped device files and check that
 * values stored in more than one place, or derived from each other, agree.
 */
#include "lib/datafile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pvsim;

namespace {

// Without an error pointer a text that does not parse fails the test. With one, a failure is
// expected and its message is handed back, or an empty string if the text was accepted after all.
// dir is where include lines are looked up.
DeviceSpec parse(const QString &text, QString *error = nullptr, const QString &dir = QString())
{
    DeviceSpec devSpec;
    QString e;
    const bool ok = parseDeviceText(text, QStringLiteral("test.txt"), dir, &devSpec, &e);
    if (error)
        *error = ok ? QString() : e;
    else
        EXPECT_TRUE(ok) << qPrintable(e);
    return devSpec;
}

quint16 reg(const DeviceSpec &s, Space space, int r)
{
    // 0xDEAD stands for a missing register, so a comparison with a real value fails instead of
    // matching a default of 0.
    return s.registers.value(space, r).value_or(0xDEAD);
}

} // namespace

TEST(DataFile, ValueFormsFillConsecutiveRegisters)
{
    const DeviceSpec s = parse(QStringLiteral(
        "hr 100 7 0x1A2B -1 65535   # comment\r\n"
        "hr 200 3*9 u32:70000 u32:-2\n"
        "ir 300 \"ABC\" lo\"AB\"\n"
        "coil 5 1 0 7\n"
        "ir 65536 1\n"));
    EXPECT_EQ(reg(s, Space::Holding, 100), 7);
    EXPECT_EQ(reg(s, Space::Holding, 101), 0x1A2B);
    EXPECT_EQ(reg(s, Space::Holding, 102), 0xFFFF);
    EXPECT_EQ(reg(s, Space::Holding, 103), 0xFFFF);
    // Register 104 stays undefined, so neither the comment nor the carriage return was taken as a
    // value.
    EXPECT_FALSE(s.registers.has(Space::Holding, 104));
    for (int r = 200; r < 203; ++r)
        EXPECT_EQ(reg(s, Space::Holding, r), 9);
    // 70000 is 0x00011170, so 203 holds 0x1170 and 204 holds 1. In the same way -2 is 0xFFFFFFFE
    // and gives FFFE, then FFFF.
    EXPECT_EQ(reg(s, Space::Holding, 203), 70000 & 0xFFFF) << "low word first";
    EXPECT_EQ(reg(s, Space::Holding, 204), 70000 >> 16);
    EXPECT_EQ(reg(s, Space::Holding, 205), 0xFFFE);
    EXPECT_EQ(reg(s, Space::Holding, 206), 0xFFFF);
    EXPECT_EQ(reg(s, Space::Input, 300), 0x4142) << "high byte first";
    EXPECT_EQ(reg(s, Space::Input, 301), 0x4300) << "an odd text ends in a zero byte";
    EXPECT_EQ(reg(s, Space::Input, 302), 0x4241) << "lo\"\" packs the low byte first";
    EXPECT_EQ(reg(s, Space::Coil, 5), 1);
    EXPECT_EQ(reg(s, Space::Coil, 6), 0);
    // The text gives this coil a 7; a coil holds only 0 or 1.
    EXPECT_EQ(reg(s, Space::Coil, 7), 1);
    // 65536 is the highest register number, which goes out as FFFF on the wire.
    EXPECT_EQ(reg(s, Space::Input, 65536), 1);
}

TEST(DataFile, DeviceLinesWindowsPagesAndClocks)
{
    const DeviceSpec s = parse(QStringLiteral(
        "name A test inverter\n"
        "id 7\nbaud 38400\ncarrier 4\nvialogger 1\n"
        "serial \"SN1\"\ndevword 52000298\n"
        "window 33595 ir 24128 12 mod 100\n"
        "window 800 ir 1056 16 echo\n"
        "page 800 64 ir 1057 3850 2*1\n"
        "clock 784 785 ir 1033\n"
        "protocol legacy\n"
        "legacy 16 2 0x01 \"hi\"\n"));
    EXPECT_EQ(s.name, QStringLiteral("A test inverter"));
    EXPECT_EQ(s.id, 7);
    EXPECT_EQ(s.baud, 38400);
    EXPECT_EQ(s.carrier, 4);
    EXPECT_TRUE(s.viaLogger);
    // Three characters and 13 zero bytes: a serial always fills 16 bytes.
    EXPECT_EQ(s.serial, QByteArray("SN1", 3) + QByteArray(13, '\0'));
    EXPECT_EQ(s.deviceWord, 52000298u);
    ASSERT_EQ(s.windows.size(), 2);
    EXPECT_EQ(s.windows[0].modulo, 100);
    EXPECT_FALSE(s.windows[0].echo);
    EXPECT_TRUE(s.windows[1].echo);
    EXPECT_TRUE(s.registers.has(Space::Holding, 800)) << "a window defines its select register";
    // A page entry is found by select register, selected value, space and register. The values
    // fill registers from 1057 on: 3850 there, then 2*1 in 1058 and 1059.
    EXPECT_EQ(s.pages.at(PageKey(800, 64, int(Space::Input), 1057)), 3850);
    EXPECT_EQ(s.pages.at(PageKey(800, 64, int(Space::Input), 1059)), 1);
    ASSERT_EQ(s.clocks.size(), 1);
    EXPECT_EQ(s.clocks[0].high, 784);
    EXPECT_TRUE(s.legacy);
    // A number and a text on one legacy line are joined byte by byte: 01, then the two letters.
    EXPECT_EQ(s.legacyValues.at({16, 2}), QByteArray("\x01hi", 3));
}

TEST(DataFile, BadLinesAreReportedWithTheirLineNumber)
{
    // Many cases sit just past a limit: 65536 and -32769 for a 16-bit value, 17 characters for a
    // serial, and 126 registers where a Modbus read allows 125. The second field only labels a
    // failure and is not compared with the message.
    const struct {
        const char *text;
        const char *why;
    } cases[] = {
        {"hr 0 1", "register 0"},
        {"hr 65536 1 2", "runs past the last register"},
        {"hr 10 65536", "value too large"},
        {"hr 10 -32769", "value too small"},
        {"ir 10", "no value"},
        {"ir 10 \"open", "unterminated text"},
        {"id 255", "ID out of range"},
        {"serial \"12345678901234567\"", "serial too long"},
        {"window 800 coil 1 4", "window in coils"},
        {"window 800 ir 1 126", "window too large"},
        {"window 800 ir 1 4 sideways", "unknown option"},
        {"legacy 256 0 1", "class out of range"},
        {"frobnicate 1", "unknown line"},
        {"include missing-file.txt", "missing include"},
    };
    for (const auto &c : cases) {
        QString error;
        // The comment line in front puts the bad line second, so the expected "2" shows that
        // comment lines are counted too. Had the text been accepted, error would be empty and the
        // check would fail.
        parse(QStringLiteral("# first line\n") + QLatin1String(c.text), &error, QDir::tempPath());
        EXPECT_TRUE(error.startsWith(QStringLiteral("test.txt:2: "))) << c.why << ": " << qPrintable(error);
    }
}

TEST(DataFile, IncludesResolveBesideTheFileAndCannotLoopForever)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file is closed when f goes out of scope, so its text is on disk before anything loads
    // it.
    auto write = [&](const char *name, const char *text) {
        QFile f(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    write("main.txt", "hr 1 1\ninclude sub/common.txt\n");
    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    // more.txt exists only in sub, so this include works only if it is looked up beside common.txt
    // and not beside main.txt.
    write("sub/common.txt", "hr 2 2\ninclude more.txt\n");
    write("sub/more.txt", "hr 3 3\n");
    write("loop.txt", "include loop.txt\n");

    DeviceSpec s;
    QString error;
    ASSERT_TRUE(loadDeviceFile(dir.filePath(QStringLiteral("main.txt")), &s, &error)) << qPrintable(error);
    EXPECT_EQ(reg(s, Space::Holding, 3), 3);
    EXPECT_EQ(s.name, QStringLiteral("main")) << "the file name when no name line";

    DeviceSpec l;
    // The file includes itself, so loading ends only because the nesting depth is limited.
    EXPECT_FALSE(loadDeviceFile(dir.filePath(QStringLiteral("loop.txt")), &l, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("nest too deep"))) << qPrintable(error);
}

// The shipped devices: they load, and their identity registers say what
// the console's identity reader will make of them.
TEST(DataFile, ShippedDevicesLoadWithConsistentIdentity)
{
    const struct {
        const char *file;
        int phases;
        bool legacy;
    } files[] = {{"inverter-1p.txt", 1, false},
                 {"inverter-3p.txt", 3, false},
                 {"inverter-plc.txt", 1, false},
                 {"legacy-inverter.txt", 0, true}};
    for (const auto &f : files) {
        DeviceSpec s;
        QString error;
        ASSERT_TRUE(loadDeviceFile(QDir(defaultDataDir()).filePath(QLatin1String(f.file)), &s, &error))
            << qPrintable(error);
        EXPECT_EQ(s.legacy, f.legacy) << f.file;
        // A legacy device has none of the identity registers checked below, so its phases entry is
        // not used.
        if (f.legacy) {
            EXPECT_FALSE(s.legacyValues.empty());
            continue;
        }
        EXPECT_EQ(reg(s, Space::Input, 40987), f.phases) << f.file;
        // The serial number of the identity block (high byte first) is the
        // one the Auto-ID frames carry and the one in HR 24832 (low byte first).
        QByteArray fromIdentity, fromHolding;
        // Seven registers hold 14 characters. The first two are the high and low byte of IR 40975
        // but the low and high byte of HR 24832, so the bytes are swapped back before both are
        // compared with the serial.
        for (int k = 0; k < 7; ++k) {
            const quint16 a = reg(s, Space::Input, 40975 + k);
            fromIdentity.append(char(a >> 8)).append(char(a & 0xFF));
            const quint16 b = reg(s, Space::Holding, 24832 + k);
            fromHolding.append(char(b & 0xFF)).append(char(b >> 8));
        }
        EXPECT_EQ(fromIdentity, s.serial.left(14)) << f.file;
        EXPECT_EQ(fromHolding, s.serial.left(14)) << f.file;
        EXPECT_NE(s.deviceWord, 0u);
        EXPECT_EQ(s.windows.size(), 7) << f.file;
        EXPECT_GE(s.clocks.size(), 1) << f.file;
    }
}

// The battery's voltage (IR 1565, 0.1 V), current (IR 1566, 0.01 A, signed)
// and power (IR 1567, W, signed) in the shipped devices that have a
// battery: the power is their product, to the watt.
TEST(DataFile, ShippedBatteryPowerIsVoltageTimesCurrent)
{
    int batteries = 0;
    for (const QString &file : QDir(defaultDataDir()).entryList({QStringLiteral("inverter-*.txt")})) {
        DeviceSpec s;
        QString error;
        ASSERT_TRUE(loadDeviceFile(QDir(defaultDataDir()).filePath(file), &s, &error)) << qPrintable(error);
        // This asks whether the register exists, not whether it is zero, so a battery at 0 W is
        // still checked.
        if (!s.registers.value(Space::Input, 1567))
            continue;
        ++batteries;
        const double volts = reg(s, Space::Input, 1565) / 10.0;
        // The cast to qint16 restores the sign: a register of 64536 is -1000, or -10.00 A. At 520,
        // or 52.0 V, the power must then be -520 W.
        const double amps = qint16(reg(s, Space::Input, 1566)) / 100.0;
        EXPECT_EQ(qint16(reg(s, Space::Input, 1567)), qRound(volts * amps)) << qPrintable(file);
    }
    // Without this the test would pass with nothing checked if no file matched or none had a
    // battery.
    EXPECT_GE(batteries, 1);
}
