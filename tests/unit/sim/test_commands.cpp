/*
 * Feeds text commands to runCommand() and checks both the reply line and the state the simulator
 * is left in. Each test gets a new simulator with one device, which has handle 0 and is neither
 * started nor given an endpoint, so commands act on it directly. A reply begins with "ok" or
 * "error", and values follow an "ok" on the same line. Within a test the order counts, because
 * later lines read what earlier ones have set.
 */
#include "lib/commands.h"
#include "lib/datafile.h"
#include "lib/ivsweep.h"
#include "lib/simulator.h"

#include <gtest/gtest.h>

using namespace pvsim;

namespace {

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DeviceSpec s;
        QString error;
        ASSERT_TRUE(parseDeviceText(QStringLiteral("id 5\nbaud 9600\nhr 100 1 2\nclock 784 785 ir 1033\n"
                                                   "hr 39936 0\nhr 39938 10000\n"),
                                    QStringLiteral("t"), QString(), &s, &error));
        sim.addDevice(s);
    }
    // Passes on the reply alone. The quit flag is lost here, which is why the quit command is
    // tested through runCommand() itself.
    QString run(const char *line) { return runCommand(sim, QLatin1String(line)).reply; }
    Simulator sim;
};

} // namespace

TEST_F(CommandTest, RegistersAndDeviceSettings)
{
    // The 0 is the device's handle; its Modbus ID is 5, and the handle stays 0 when the ID becomes
    // 9 below.
    EXPECT_EQ(run("get 0 hr 100 3"), QStringLiteral("ok 1 2 -")) << "- for a register the device lacks";
    EXPECT_EQ(run("set 0 hr 100 0x10 -1"), QStringLiteral("ok"));
    // 0x10 reads back as 16, and -1 as 65535, its 16-bit pattern.
    EXPECT_EQ(run("get 0 hr 100 2"), QStringLiteral("ok 16 65535"));
    // The device text defines no IR 40987, so set can also add a register.
    EXPECT_EQ(run("set 0 ir 40987 3"), QStringLiteral("ok"));
    EXPECT_EQ(sim.value(0, Space::Input, 40987), 3);
    EXPECT_EQ(run("baud 0 19200"), QStringLiteral("ok"));
    EXPECT_EQ(run("id 0 9"), QStringLiteral("ok"));
    EXPECT_EQ(sim.deviceBaud(0), 19200);
    EXPECT_EQ(sim.deviceId(0), 9);
    EXPECT_TRUE(run("devices").contains(QStringLiteral("0 id=9 baud=19200")));
    EXPECT_EQ(run("serial 0 S5K1P2308A0099"), QStringLiteral("ok"));
    // A serial is kept as 16 bytes, filled up with zeros that the command does not print. The 18
    // characters tried next do not fit.
    EXPECT_EQ(sim.deviceSerial(0), QByteArray("S5K1P2308A0099").leftJustified(16, '\0'));
    EXPECT_EQ(run("serial 0"), QStringLiteral("ok S5K1P2308A0099"));
    EXPECT_TRUE(run("serial 0 S5K1P2308A00990123").startsWith(QStringLiteral("error")));
    EXPECT_EQ(run("clock 0 1710063000"), QStringLiteral("ok"));
    EXPECT_EQ(run("get 0 ir 1033 3"), QStringLiteral("ok 2024 3 10"));
}

TEST_F(CommandTest, IvSweepStringsAndTiming)
{
    EXPECT_EQ(run("ivstring 0 1 5.5 880"), QStringLiteral("ok"));
    // -1 makes a sweep that does not finish. The refused lines below must leave this and the 5.5
    // and 880 alone, since the later reads depend on them.
    EXPECT_EQ(run("ivsweep 0 -1"), QStringLiteral("ok"));
    EXPECT_TRUE(run("ivstring 0 1 x 880").startsWith(QStringLiteral("error")));
    EXPECT_TRUE(run("ivstring 0 1 5.5").startsWith(QStringLiteral("error")));
    EXPECT_TRUE(run("ivsweep 0 abc").startsWith(QStringLiteral("error")));
    EXPECT_TRUE(run("ivsweep 0 100 -2").startsWith(QStringLiteral("error")));
    // set writes the sweep's registers as the console would.
    EXPECT_EQ(run("set 0 hr 39936 1"), QStringLiteral("ok"));
    EXPECT_EQ(run("get 0 hr 39936"), QStringLiteral("ok 1")) << "sweeping, never finished";
    EXPECT_EQ(run("set 0 hr 39940 100"), QStringLiteral("ok"));
    // The 10000 is the value the device text puts in HR 39938. The second word read must be the
    // current of the string set above at point 0 of that range.
    EXPECT_EQ(run("get 0 hr 39940 2"),
              QStringLiteral("ok 100 %1").arg(IvSweep::currentWord({5.5, 880.0}, IvSweep::pointVolts(10000, 0))));
}

TEST_F(CommandTest, FaultsAndSwitches)
{
    // Faults are numbered from 1, and the reply repeats only the options that were given.
    EXPECT_EQ(run("fault split dev=0 count=2 on=wifi ms=30 bytes=3"),
              QStringLiteral("ok fault 1: split dev=0 count=2 on=wifi ms=30 bytes=3"));
    EXPECT_EQ(run("fault exception fc=3 reg=100 code=4"), QStringLiteral("ok fault 2: exception fc=3 reg=100 code=4"));
    ASSERT_EQ(sim.faults().size(), 2);
    EXPECT_EQ(sim.faults()[0].endpoint, Endpoint::Wifi);
    EXPECT_EQ(run("clearfaults"), QStringLiteral("ok"));
    EXPECT_TRUE(sim.faults().isEmpty());
    EXPECT_EQ(run("silent on"), QStringLiteral("ok"));
    EXPECT_TRUE(sim.silentBus());
    EXPECT_EQ(run("ownid on"), QStringLiteral("ok"));
    EXPECT_EQ(sim.replyAddress(), ReplyAddress::OwnId);
    // The command takes milliseconds and the simulator keeps microseconds, so 12 becomes 12000.
    EXPECT_EQ(run("latency 12"), QStringLiteral("ok"));
    EXPECT_EQ(sim.responseLatencyUs(), 12000);
    EXPECT_TRUE(runCommand(sim, QStringLiteral("quit")).quit);
}

TEST_F(CommandTest, BadInputGetsAnErrorAndChangesNothing)
{
    const char *bad[] = {
        "get 1 hr 100",         // no device 1
        "get 0 xx 100",         // no such space
        "set 0 hr 0 1",         // register 0
        "set 0 hr 65536 1 2",   // runs past the end
        "set 0 hr 100 70000",   // not 16 bits
        "set 0 hr 100",         // no value
        "baud 0 fast",
        "fault meltdown",
        "fault delay ms=-5",
        "fault delay dev=7",
        "fault noreply on=usb",
        "silent maybe",
        "frobnicate",
    };
    // The space after "error" is part of the check: some explanation has to follow the word.
    for (const char *line : bad)
        EXPECT_TRUE(run(line).startsWith(QStringLiteral("error "))) << line;
    // HR 100 still holds its first value after the refused writes to it, and no badly formed fault
    // line has left a fault behind.
    EXPECT_EQ(sim.value(0, Space::Holding, 100), 1);
    EXPECT_TRUE(sim.faults().isEmpty());
    EXPECT_FALSE(sim.silentBus());
    EXPECT_EQ(run(""), QString()) << "an empty line is no command";
}
