// The power-meter reader on a scripted link (decoding, order of requests,
// what a bad reply or a failed transport leaves), and the cycle's switch to
// the meter's ID and rate around it.

#include "unit/readers/fakelink.h"
#include "e2e/readers/showblocks.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "readers/reader_powermeter.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace pv;
using namespace pv::readers;
using readertest::Asked;
using readertest::FakeLink;

namespace {

using vcl::text;

class PowerMeter : public ::testing::Test {
protected:
    void SetUp() override
    {
        readertest::SetStartScales(w);
        readertest::ShowOnlyBlocks(w, {w.Group_PowerMeterInfo});
        // "AB-12 x", a zero, then what must not show.
        link.setHr(3072, {0x4142, 0x2D31, 0x3220, 0x7800, 0x5A5A, 0x3939, 0x3939});
        // Both words split into bytes that show in decimal: 0x0A and 0x00 become V10.00, and 0x15
        // and 0x05 become Y21W05.
        link.setIr(258, {0x0A00, 0x1505});
        // Six words per output: voltage, current, power low word, power high word, power factor,
        // frequency. The power is sign and magnitude, not two's complement: 0x0064 with 0x8000 is
        // -100 W because the top bit of the high word carries only the sign. The factor is an
        // ordinary signed word, 65436 being -100 and so -0.0100.
        link.setIr(512, {2301, 512, 0x0064, 0x8000, 65436, 5000, /* output 2 */ 2298, 7, 0x0064, 0x0000, 9990, 5000});
        // The third output takes the limits: 65535 for an unsigned current, 0x7FFF in the high
        // word for the largest positive power, and 32767 for the power factor.
        link.setIr(576, {0, 65535, 0xFFFF, 0x7FFF, 32767, 5000});
        link.setHr(3586, {2024, 5, 7, 8, 4, 9});
        // The scripted link answers IR 1056 onwards from its page window.
        link.setPage(0, 1056, {1, 2, 3, 4, 5, 65535, 0x0001, 0x0002, 0, 0, 0, 0, 0, 0, 0, 0});
        // The read at 1056 takes 18 words, but the page window holds 16. These two fill the rest,
        // and as low and high word they make 4294967295, so the 32-bit constants are unsigned.
        link.setIr(1072, {0xFFFF, 0xFFFF});
        // Word 17 is the high half of the last constant: 0x8000 x 65536 = 2147483648, where a
        // signed reading would turn negative.
        link.setIr(1120, {10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x8000});
        link.setIr(1184, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0});
    }
    int run() { return RunReader(PowerMeterReader(), w, link, 0); }

    TForm_Main w;
    FakeLink link;
};

TEST_F(PowerMeter, DecodesEveryGroup)
{
    // The power factor is signed whatever the inverter's sign flag says.
    for (int powerSigned : {0, 1}) {
        SCOPED_TRACE(powerSigned);
        w.PowerSigned = powerSigned;
        link.asked.clear();
        ASSERT_EQ(run(), 0);
        EXPECT_EQ(w.StatusBar->panelText(2), "Meter...");
        const std::vector<Asked> order = {{3072, 7, 3},  {258, 2, 4},   {512, 12, 4},  {576, 6, 4},
                                          {3586, 6, 3},  {1056, 18, 4}, {1120, 18, 4}, {1184, 18, 4}};
        EXPECT_EQ(link.asked, order);

        struct Case {
            QLabel *label;
            const char *shown;
        };
        // The serial number loses its dash and shows nothing of what follows the space. In the
        // first gain block, words 6 and 7 are 0x0001 and 0x0002, low word first: 2 x 65536 + 1 =
        // 131073.
        const Case cases[] = {
            {w.Label_PowerMeter_SN, "AB12"},
            {w.Label_PowerMeter_FW_Version, "V10.00"},
            {w.Label_PowerMeter_FW_Date, "Y21W05"},
            {w.Label_PM_Volt1, "230.1 V"},
            {w.Label_PM_Curr1, "5.12 A"},
            {w.Label_PM_Power1, "-100 W"},
            {w.Label_PM_PF1, "-0.0100"},
            {w.Label_PM_Freq1, "50.00 Hz"},
            {w.Label_PM_Volt2, "229.8 V"},
            {w.Label_PM_Curr2, "0.07 A"},
            {w.Label_PM_Power2, "100 W"},
            {w.Label_PM_PF2, "0.9990"},
            {w.Label_PM_Freq2, "50.00 Hz"},
            {w.Label_PM_Volt3, "0.0 V"},
            {w.Label_PM_Curr3, "655.35 A"},
            {w.Label_PM_Power3, "2147483647 W"},
            {w.Label_PM_PF3, "3.2767"},
            {w.Label_PM_Freq3, "50.00 Hz"},
            {w.Label_P3_Date, "2024/05/07"},
            {w.Label_P3_Time, "08:04:09"},
            {w.Label_GainVconstA, "1"},
            {w.Label_GainPFconstA, "65535"},
            {w.Label_GainVconst2A, "131073"},
            {w.Label_GainPFconst2A, "4294967295"},
            {w.Label_GainVconstB, "10"},
            {w.Label_GainPFconst2B, "2147483648"},
            {w.Label_GainPFconst2C, "7"},
            {w.Label_GainVconstC, "0"},
        };
        for (const Case &c : cases)
            EXPECT_EQ(text(c.label), c.shown) << qPrintable(c.label->objectName());
        // Pure measurements: the reader paints nothing blue or red.
        EXPECT_EQ(vcl::fontColor(w.Label_PM_Power1), vcl::clBlue);
    }
}

// Two digits are the minimum width, not a limit: 4 became 04 in the test above, while 123 stays
// whole and the year 99 is not extended.
TEST_F(PowerMeter, ClockFieldsOfThreeDigitsKeepThemAll)
{
    link.setHr(3586, {99, 12, 31, 23, 59, 123});
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(text(w.Label_P3_Date), "99/12/31");
    EXPECT_EQ(text(w.Label_P3_Time), "23:59:123");
}

TEST_F(PowerMeter, BadReplySkipsOnlyItsLabelsAndTransportFailureEndsAtOnce)
{
    struct Case {
        const char *what;
        std::set<int> FakeLink::*fault;
        int request; // 1-based
        int result;
        size_t requests;
    };
    // Request 3 is the 12-word read for outputs 1 and 2, which is why Volt1 and Freq2 share its
    // fate. The version comes from request 2 and is painted in all four rows; Volt3 comes from
    // request 4, which is sent only when the transport holds. The count includes the failing
    // request, hence 3.
    const Case cases[] = {
        {"checks failed", &FakeLink::checkFails, 3, 0, 8},
        {"other function code", &FakeLink::wrongFunction, 3, 0, 8},
        {"one byte short", &FakeLink::shortReplies, 3, 0, 8},
        {"transport", &FakeLink::transportFails, 3, 1, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (QLabel *l : {w.Label_PowerMeter_FW_Version, w.Label_PM_Volt1, w.Label_PM_Freq2, w.Label_PM_Volt3})
            vcl::setCaption(l, QStringLiteral("old"));
        link.asked.clear();
        link.checkFails.clear();
        link.wrongFunction.clear();
        link.shortReplies.clear();
        link.transportFails.clear();
        (link.*c.fault).insert(c.request);
        EXPECT_EQ(run(), c.result);
        EXPECT_EQ(link.asked.size(), c.requests);
        EXPECT_EQ(text(w.Label_PowerMeter_FW_Version), "V10.00");
        EXPECT_EQ(text(w.Label_PM_Volt1), "old");
        EXPECT_EQ(text(w.Label_PM_Freq2), "old");
        EXPECT_EQ(text(w.Label_PM_Volt3), c.result == 0 ? "0.0 V" : "old");
    }
}

// ---- the cycle's switch around the reader

// What the link held when the reader ran.
struct Seen {
    int calls = 0;
    int slaveId = -1;
    int baud = -1;
    int result = 0;
    quint8 stop = 0;
};
// The poll is handed a free function, which has no object to report to, so the record is a global.
// It has to be reset between tests and cases, or the call count would carry over.
Seen seen;

int fakeMeterReader(TForm_Main &, Modbus &link, quint8 stop)
{
    ++seen.calls;
    seen.slaveId = link.SlaveId;
    seen.baud = link.Comm.Baud;
    seen.stop = stop;
    return stop == 1 ? 1 : seen.result;
}

class MeterSwitch : public ::testing::Test {
protected:
    void SetUp() override
    {
        seen = Seen{};
        readertest::ShowOnlyBlocks(w, {w.Group_PowerMeterInfo});
        Modbus &link = w.ModbusLink;
        link.ConnMode = Modbus::ModeSerial; // no port: the rates are only recorded
        link.InvExist[7] = 1;              // found at 9600
        link.SlaveId = 7;
        link.SetBaud(1);
    }
    int poll(quint8 stop = 0) { return PollPowerMeter(w, w.ModbusLink, stop, fakeMeterReader); }

    TForm_Main w;
};

TEST_F(MeterSwitch, IdTextDecidesWhetherTheMeterIsRead)
{
    struct Case {
        const char *text;
        int id; // 0: skipped
    };
    // 508 and -4 both have 252 as their low byte, so the range check has to come before the number
    // is cut to a byte. Spaces around the digits are accepted; trailing letters and hexadecimal
    // are not.
    const Case cases[] = {
        {"252", 252}, {"254", 254}, {"1", 1},    {" 253 ", 253}, {"0", 0},    {"255", 0},
        {"508", 0},   {"-4", 0},    {"abc", 0},  {"", 0},        {"25x", 0},  {"0x10", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PowerMeterId(QString::fromLatin1(c.text)), c.id);
        seen = Seen{};
        vcl::setText(w.Combo_PowerMeter_ID, QString::fromLatin1(c.text));
        EXPECT_EQ(poll(), 0);
        EXPECT_EQ(seen.calls, c.id == 0 ? 0 : 1);
        if (c.id != 0) {
            EXPECT_EQ(seen.slaveId, c.id);
            EXPECT_EQ(seen.baud, 19200);
        }
        // Back at the inverter (or never left it).
        EXPECT_EQ(w.ModbusLink.SlaveId, 7);
        EXPECT_EQ(w.ModbusLink.Comm.Baud, 9600);
        EXPECT_EQ(w.StatusBar->panelText(1), "9600");
    }
}

// Height decides: the block counts as on the page above 100, so 100 is still skipped and 101 is
// read. A skipped poll returns 0 and leaves the rate alone.
TEST_F(MeterSwitch, OnlyWhileTheBlockIsOnThePage)
{
    vcl::setHeight(w.Group_PowerMeterInfo, 40);
    EXPECT_EQ(poll(), 0);
    vcl::setHeight(w.Group_PowerMeterInfo, 100);
    EXPECT_EQ(poll(), 0);
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(w.ModbusLink.Comm.Baud, 9600);
    vcl::setHeight(w.Group_PowerMeterInfo, 101);
    EXPECT_EQ(poll(), 0);
    EXPECT_EQ(seen.calls, 1);
}

TEST_F(MeterSwitch, EndingTheCycleStillLeavesTheInverterAddressed)
{
    // A stop (a restart, Auto ID or the upgrade keep the port open) and a
    // failed transport alike.
    EXPECT_EQ(poll(1), 1);
    EXPECT_EQ(seen.stop, 1);
    // The stop does not skip the switch: the reader still runs at the meter's ID, here the combo
    // box's starting 252, and returns 1 itself. The way back must therefore not depend on the
    // reader's result.
    EXPECT_EQ(seen.slaveId, 252);
    EXPECT_EQ(w.ModbusLink.SlaveId, 7);
    EXPECT_EQ(w.ModbusLink.Comm.Baud, 9600);

    seen.result = 1;
    EXPECT_EQ(poll(), 1);
    EXPECT_EQ(w.ModbusLink.SlaveId, 7);
    EXPECT_EQ(w.ModbusLink.Comm.Baud, 9600);

    // A skipped meter still passes the stop on.
    vcl::setText(w.Combo_PowerMeter_ID, QStringLiteral("0"));
    EXPECT_EQ(poll(1), 1);
}

TEST_F(MeterSwitch, IdsOutsideTheTablesGetTheirEarlierRateBack)
{
    // Slave 255 on Wi-Fi and the bridge, 0 before any selection.
    for (int id : {255, 0}) {
        SCOPED_TRACE(id);
        w.ModbusLink.SlaveId = quint8(id);
        // Set on the port directly, so no table entry records 38400. The poll can only bring it
        // back by keeping the rate from before the switch.
        w.ModbusLink.Comm.SetRate(38400);
        EXPECT_EQ(poll(), 0);
        EXPECT_EQ(seen.baud, 19200);
        EXPECT_EQ(w.ModbusLink.SlaveId, id);
        EXPECT_EQ(w.ModbusLink.Comm.Baud, 38400);
        EXPECT_EQ(w.StatusBar->panelText(1), "38400");
    }
}

} // namespace
