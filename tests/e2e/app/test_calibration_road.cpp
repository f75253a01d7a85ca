// The calibration and identity blocks against the simulated inverter on the
// serial bus: a reference typed at a low and at a high operating point goes
// out as the inverter's gains, after which the measurement readers show the
// reference at both levels; the gain registers, repair mode, string
// currents, the gain check of several inverters and the identity writes,
// each with what the bus heard and what the next pass showed.

#include "e2e/readers/showblocks.h"
#include "support/cycle.h"
#include "support/useractions.h"
#include "support/wiretrace.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "lib/datafile.h"
#include "lib/simulator.h"
#include "platform/installsettings.h"
#include "platform/scripteddialogs.h"
#include "readers/reader_servicepages.h"
#include "readers/reader_serialpanel.h"
#include "readers/reader_strings.h"
#include "readers/readers.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace pv;

using Q = pvsim::CalibrationModel;

namespace {

// Drops the first space-separated word of the frame's line and keeps the rest, such as "HR 33536
// := 50". The expected lists therefore begin at the register or coil, and the same write to three
// inverters gives three equal lines that can be counted.
QString requestLine(const QByteArray &bytes)
{
    return wiretest::FrameLine(bytes).section(u' ', 1);
}

void choose(QComboBox *c, int index) { usertest::Choose(c, index); }

class CalibrationRoad : public ::testing::Test {
public: // the fault table's rows drive the fixture
    // The device and its pty are set up before the simulator starts. The inverter answers as
    // number 1 at 9600 baud, which the window knows as baud code 1. AppDir must end in a slash and
    // be set before the command log is prepared from it; it lies in a temporary folder, so a run
    // leaves nothing behind.
    void SetUp() override
    {
        QString error;
        dev = sim.addDeviceFile(pvsim::defaultDataDir() + QStringLiteral("/inverter-1p.txt"), &error, 1, 9600);
        ASSERT_GE(dev, 0) << qPrintable(error);
        pty = sim.openPty(QString(), &error);
        ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
        sim.setResponseLatencyUs(500);
        sim.start();
        ASSERT_TRUE(home.isValid());
        w.AppDir = home.path() + u'/';
        w.ModbusLink.PrepareUserCmdLog(w.AppDir);
        w.ModbusLink.InvExist[1] = 1;
        readertest::SetStartScales(w);
        readertest::ShowOnlyBlocks(w, {w.Group_CalibrateAll, w.Group_VIPGain, w.Group_CalibrateSC,
                                       w.Group_StringCurrentSetting, w.Group_GetDC1, w.Group_GetAC1,
                                       w.Group_GetVbus, w.Group_CS_WriteSN});
    }
    // The port is closed while the simulator still serves the other end of the pty.
    void TearDown() override
    {
        w.ModbusLink.Comm.Close();
        sim.stop();
    }

    // What the user does at the end of a pass; the bus's requests and the
    // waits between them while its command ran, and after the next pass's
    // readers, what shown() returns then.
    struct Heard {
        QStringList sent;
        QString shown;
    };
    // Runs the readers for two passes. At the end of the first, the marks are taken and what()
    // acts. Before the second pass's readers, the traffic since the marks is collected. After
    // them, shown() is asked and the run ends. An empty action is thus a plain refresh of the
    // labels from the inverter.
    Heard act(const std::function<void()> &what, const std::function<QString()> &shown = nullptr,
              const std::function<void()> &commandDone = nullptr)
    {
        Heard h;
        int mark = 0, pass = -1;
        size_t waitMark = 0;
        using namespace readers;
        // Each run of the cycle ends by closing the port.
        Modbus &link = w.ModbusLink;
        EXPECT_EQ(link.OpenCom(pty), 0u);
        link.ConnMode = Modbus::ModeSerial;
        // Set anew on each run, so a command that moves to another inverter or baud rate cannot
        // carry over into the next call.
        link.SlaveId = 1;
        link.SetBaud(1);
        cycletest::RunPasses(
            w,
            {ReadCalibrateAll, ReadVipGain, ReadStringCurrentCal, ReadInput1to6, ReadAcPhase1, ReadBusVoltage,
             [](TForm_Main &win, Modbus &link, quint8 stop) { return ReadSerialPanel(win, link, stop, 0); }},
            [&](int) {
                // Second start of a pass: the command is through and no reader has sent anything
                // yet, so the readers' own requests stay out of the list. State the next pass may
                // change has to be read in commandDone, not in shown.
                if (++pass == 1) {
                    h.sent = heardSince(mark, waitMark);
                    if (commandDone)
                        commandDone();
                }
            },
            [&](int) {
                if (pass == 0) {
                    // The marks come before the action, so a request or wait that it causes
                    // directly is counted as well.
                    mark = clk.framesSeen();
                    waitMark = clk.waits.size();
                    what();
                    return true;
                }
                if (shown)
                    h.shown = shown();
                return false;
            });
        return h;
    }

    // Lists the requests and waits since the marks in the order they happened. With a mark of 40,
    // frame 40 is old and frame 41 is new, but a wait noted after frame 40 already belongs to the
    // command; hence >= for waits and > for frames. Entries under 6 bytes are skipped. Waits at
    // the end are cut off, so a "wait 500" shows up only when a request follows it.
    QStringList heardSince(int mark, size_t waitMark)
    {
        QStringList out;
        wiretest::WalkHeard(
            clk, waitMark,
            [&](const wiretest::WaitRecordingClock::Wait &wait) {
                if (wait.afterFrames >= mark)
                    out << QStringLiteral("wait %1").arg(wait.ms);
            },
            [&](const pvsim::JournalEntry &e, int frame) {
                if (frame > mark && e.bytes.size() >= 6)
                    out << requestLine(e.bytes);
            });
        // The cycle's own waits around the command are not the command's.
        while (!out.isEmpty() && out.last().startsWith("wait"))
            out.removeLast();
        return out;
    }

    pvsim::Simulator sim;
    // Holds a reference to the simulator and is itself held by the scoped clock, so these three
    // members must keep this order.
    wiretest::WaitRecordingClock clk{sim};
    ScopedClock scopedClock{clk};
    int dev = -1;
    QString pty;
    QTemporaryDir home;
    ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    // Last member, hence built once the recording clock and the scripted dialogs are installed,
    // and destroyed before they are taken away again.
    TForm_Main w;
};

// The word that ends a save sequence is an install setting, so the expected lists read it from
// there instead of fixing a number.
QString guard()
{
    return QString::number(InstallSettings::get().saveGuardWord);
}

// The reading of a label as a number ("352.4 V" gives 352.4).
double numberOf(const QLabel *l)
{
    return l->text().section(u' ', 0, 0).toDouble();
}

// One quantity of one channel: how it is chosen, its edits, where its
// reading shows and in which unit step.
struct Point {
    // A count is the meter's integer step: 1500 counts at 0.1 are typed as 150.0. The item is the
    // row in the combo box, while the channel is the number that goes out in the select registers;
    // row 2 of the inputs is channel 50.
    const char *name;
    QComboBox *TForm_Main::*combo;
    int item;
    int channel;
    Q::Quantity q;
    QLineEdit *TForm_Main::*low;
    QLineEdit *TForm_Main::*high;
    quint32 lowCode;
    double perCount; // typed units per meter count
    int trueLow, trueHigh;
    std::vector<QLabel *TForm_Main::*> shows;
    // Words in the ADC read. With 4, the point also has a second gain set and a second channel to
    // write, see the expected lists in the test.
    int adcWords = 1;
};

// Gives as many decimals as the step needs: 150 counts at 0.01 become "1.50", 1500 at 0.1 become
// "150.0", and 40 at 10 become "400".
QString typed(int count, double perCount)
{
    return QString::number(count * perCount, 'f', perCount < 0.1 ? 2 : perCount < 1 ? 1 : 0);
}

// Each point in journal order: both selects, the wait, the ADC read and
// the gain writes of the low point, then the high point's slope; the
// readers then show the reference whether the source stands at the low or
// the high level.
TEST_F(CalibrationRoad, TwoPointsBringTheReadingsToTheReference)
{
    using F = TForm_Main;
    // The three Input1 points share a channel and differ in quantity, so they also show that the
    // quantities keep separate gain registers.
    const Point points[] = {
        {"Input3 voltage", &F::Combo_GainSelectInput, 2, 50, Q::Volt, &F::Edit_GainCaliVdcLow,
         &F::Edit_GainCaliVdcHigh, 1001, 0.1, 1500, 4000, {&F::Label_Vdc3}},
        {"Input1 voltage", &F::Combo_GainSelectInput, 0, 48, Q::Volt, &F::Edit_GainCaliVdcLow,
         &F::Edit_GainCaliVdcHigh, 1001, 0.1, 1800, 3900, {&F::Label_Vdc1}},
        {"Input1 current", &F::Combo_GainSelectInput, 0, 48, Q::Curr, &F::Edit_GainCaliIdcLow,
         &F::Edit_GainCaliIdcHigh, 1002, 0.01, 150, 900, {&F::Label_Idc1}},
        {"Input1 power", &F::Combo_GainSelectInput, 0, 48, Q::Power, &F::Edit_GainCaliPdcLow,
         &F::Edit_GainCaliPdcHigh, 1003, 10, 40, 380, {&F::Label_Pdc1}},
        {"Output1 voltage, both sets", &F::Combo_GainSelectOutput, 0, 0, Q::Volt, &F::Edit_GainCaliVacLow,
         &F::Edit_GainCaliVacHigh, 1011, 0.1, 2050, 2530, {&F::Label_VacR_Grid, &F::Label_VacR_GridRed, &F::Label_VacR_OutRed}, 4},
        {"Output1 current", &F::Combo_GainSelectOutput, 0, 0, Q::Curr, &F::Edit_GainCaliIacLow,
         &F::Edit_GainCaliIacHigh, 1012, 0.01, 300, 2100, {&F::Label_IacR}},
        {"bus N", &F::Combo_GainSelectVbus, 1, 65, Q::Volt, &F::Edit_GainCaliPbusLow, &F::Edit_GainCaliPbusHigh,
         1021, 0.1, 3000, 4100, {&F::Label_NBus}},
    };
    for (const Point &pt : points) {
        SCOPED_TRACE(pt.name);
        // The source has to stand at the low level before the reference is typed, because the
        // command reads the ADC at that moment.
        sim.setTrueValue(dev, pt.channel, pt.q, pt.trueLow);
        // Choosing the channel is a run of its own, checked through CalibChannel alone. Both
        // select writes are expected again with each typed reference.
        act([&] { choose(w.*pt.combo, pt.item); });
        EXPECT_EQ(w.ModbusLink.CalibChannel, pt.channel);

        const quint16 rawLow = Q::rawOf(pt.trueLow), rawHigh = Q::rawOf(pt.trueHigh);
        // A gain is a factor times 4096, rounded down. For Input3 voltage, 1500 counts read as raw
        // 1325, so the gain is 1500 * 4096 / 1325 = 4636.
        const qint64 gain = qint64(pt.trueLow) * 4096 / rawLow;
        const QString sel = QString::number(pt.channel);
        const QString adc = QStringLiteral("read IR %1 x%2").arg(1068 + int(pt.q)).arg(pt.adcWords);
        // Three registers in a row per quantity: the slope, then the low point's raw word, then
        // its gain. For Volt, which is 0, these are 33537, 33538 and 33539.
        const int first = 33537 + 3 * int(pt.q);
        QStringList low = {"HR 33536 := " + sel, "HR 800 := " + sel, "wait 500", adc,
                           QStringLiteral("HR %1 := %2").arg(first + 1).arg(rawLow),
                           QStringLiteral("HR %1 := %2").arg(first + 2).arg(gain)};
        // The four-word point writes its low point three times: to its own registers, to the
        // second set at 33547 and 33548, and to that second set again after channel + 16 is
        // selected. The select must come before the last pair, or they would land in the first
        // channel once more.
        if (pt.adcWords == 4)
            low << QStringLiteral("HR 33547 := %1").arg(rawLow) << QStringLiteral("HR 33548 := %1").arg(gain)
                << QStringLiteral("HR 33536 := %1").arg(pt.channel + 16) << QStringLiteral("HR 33547 := %1").arg(rawLow)
                << QStringLiteral("HR 33548 := %1").arg(gain);
        EXPECT_EQ(act([&] { usertest::TypeEnter(w.*pt.low, typed(pt.trueLow, pt.perCount)); }).sent, low);

        sim.setTrueValue(dev, pt.channel, pt.q, pt.trueHigh);
        // The slope is the rise between both points, again times 4096. Input3 voltage goes from
        // 1500 to 4000 counts and from raw 1325 to 3200, so 2500 * 4096 / 1875 = 5461. The low
        // point's two registers are left as they are.
        const qint64 slope = qint64(pt.trueHigh - pt.trueLow) * 4096 / (rawHigh - rawLow);
        QStringList high = {"HR 33536 := " + sel, "HR 800 := " + sel, "wait 500", adc,
                            QStringLiteral("HR %1 := %2").arg(first).arg(slope)};
        if (pt.adcWords == 4)
            high << QStringLiteral("HR 33546 := %1").arg(slope) << QStringLiteral("HR 33536 := %1").arg(pt.channel + 16)
                 << QStringLiteral("HR 33546 := %1").arg(slope);
        EXPECT_EQ(act([&] { usertest::TypeEnter(w.*pt.high, typed(pt.trueHigh, pt.perCount)); }).sent, high);

        // Checking both ends matters: a wrong slope can still show the right value at the low
        // point, and a wrong low point shows at both.
        for (const int level : {pt.trueHigh, pt.trueLow}) {
            sim.setTrueValue(dev, pt.channel, pt.q, level);
            act([] {});
            // Gain and slope are rounded down, so a reading may be one count off; the extra
            // hundredth of a count absorbs floating-point error.
            for (QLabel *TForm_Main::*l : pt.shows)
                EXPECT_NEAR(numberOf(w.*l), level * pt.perCount, pt.perCount * 1.01)
                    << qPrintable((w.*l)->objectName() + " " + (w.*l)->text());
        }
        // Input channels 48 to 59 are shown counted from 1, so 50 gives "3". The output and bus
        // points, channels 0 and 65, give "OFF".
        EXPECT_EQ(w.Label_GainSelectInput->text(),
                  pt.channel >= 48 && pt.channel <= 59 ? QString::number(pt.channel - 47) : QStringLiteral("OFF"));
    }
    EXPECT_TRUE(dialogs.shown().empty()) << qPrintable(dialogs.texts().join(" | "));
}

// The Part's own figures: "Input3" is channel 50, a reference of 250.0 V on
// a raw word of 3000 sends 3000 and 3413.
TEST_F(CalibrationRoad, Input3LowPointSendsTheRawWordAndItsGain)
{
    sim.setTrueValue(dev, 50, Q::Volt, 3734); // three quarters plus 200: raw 3000
    act([&] { choose(w.Combo_GainSelectInput, 2); });
    // "250" without decimals is still 2500 counts, and 2500 * 4096 / 3000 = 3413. The typed
    // reference need not match the simulated true value; what the inverter contributes is the raw
    // word.
    EXPECT_EQ(act([&] { usertest::TypeEnter(w.Edit_GainCaliVdcLow, "250"); }).sent,
              QStringList({"HR 33536 := 50", "HR 800 := 50", "wait 500", "read IR 1068 x1", "HR 33538 := 3000",
                           "HR 33539 := 3413"}));
    const Heard h = act([] {}, [&] { return w.Label_GainSelectInput->text(); });
    EXPECT_EQ(h.shown, "3");
}

TEST_F(CalibrationRoad, GainRegistersOfTheChosenChannel)
{
    // Row 16 selects channel 65. The later gain write carries no channel, so it goes to the set
    // selected here.
    EXPECT_EQ(act([&] { choose(w.Combo_GainIndex, 16); }).sent, QStringList({"HR 33536 := 65"}));
    EXPECT_EQ(vcl::fontColor(w.Label_VoltHighGain), vcl::clBlue);
    EXPECT_EQ(act([&] { usertest::TypeEnter(w.Edit_VoltHighGain, "4100"); }).sent,
              QStringList({"HR 33537 := 4100"}));
    // A further run, so the labels are compared with what the inverter reports back and not with
    // the typed text.
    act([] {});
    EXPECT_EQ(w.Label_GainIndex->text(), "Nbus");
    EXPECT_EQ(w.Label_VoltHighGain->text(), "4100");
    EXPECT_EQ(vcl::fontColor(w.Label_GainIndex), vcl::clBlue);
    EXPECT_EQ(vcl::fontColor(w.Label_VoltHighGain), vcl::clBlue);
    // The P half keeps its own set.
    act([&] { choose(w.Combo_GainIndex, 15); });
    // The other half still reads 4096, a factor of one, which shows that the 4100 went to the
    // selected set alone.
    act([] {});
    EXPECT_EQ(w.Label_GainIndex->text(), "Pbus");
    EXPECT_EQ(w.Label_VoltHighGain->text(), "4096");
}

TEST_F(CalibrationRoad, RepairModeAndStringCurrent)
{
    // Switching repair mode on clears the current register after the wait; switching it off ends
    // with the save word instead. The radio button's state is read after the next pass's readers,
    // and a checked button gives "1".
    Heard h = act([&] { usertest::Press(w.Radio_Cali_RepairON); },
                  [&] { return QString::number(w.Radio_Cali_RepairON->isChecked()); });
    EXPECT_EQ(h.sent, QStringList({"coil 24609 := ON", "wait 500", "HR 48930 := 0"}));
    EXPECT_EQ(h.shown, "1");

    QLabel *label = w.Label_CaliStringCurr6;
    quint32 red = 0;
    // The colour is taken right after typing, since the following pass turns the label blue again.
    // String 6 goes out as index 5, and 1.25 A as 125 hundredths.
    h = act(
        [&] {
            usertest::TypeEnter(w.Edit13, "1.25");
            red = vcl::fontColor(label);
        },
        [&] { return label->text(); });
    EXPECT_EQ(red, vcl::clRed);
    EXPECT_EQ(h.sent, QStringList({"HR 48929 := 5", "HR 48930 := 125"}));
    EXPECT_EQ(h.shown, "1.25 A");
    EXPECT_EQ(vcl::fontColor(label), vcl::clBlue);

    h = act([&] { usertest::Press(w.Radio_Cali_RepairOFF); },
            [&] { return QString::number(w.Radio_Cali_RepairOFF->isChecked()); });
    EXPECT_EQ(h.sent, QStringList({"coil 24609 := OFF", "wait 500", "HR 24665 := " + guard()}));
    EXPECT_EQ(h.shown, "1");
    // One message for the whole sequence: switching on and setting the current stay without a box.
    EXPECT_EQ(dialogs.texts(), QStringList({"Done"}));
}

// Two inverters answer, one with a wrong word; a third stays silent. Every
// channel has its lines, and the selected inverter is back afterwards.
TEST_F(CalibrationRoad, GainCheckOfEveryFoundInverter)
{
    QString error;
    const int second = sim.addDeviceFile(pvsim::defaultDataDir() + QStringLiteral("/inverter-1p.txt"), &error, 2, 19200);
    ASSERT_GE(second, 0) << qPrintable(error);
    // The input word belongs to the channel selected in HR 48928, so 3 is selected, the wrong word
    // stored, and the selection put back to 0. Counting from PV1_A as 0, channel 3 is PV2_B.
    sim.setValue(second, pvsim::Space::Holding, 48928, 3);
    sim.setValue(second, pvsim::Space::Input, 53761, 136);
    sim.setValue(second, pvsim::Space::Holding, 48928, 0);
    // The list gives number and baud code: 1 is 9600 and 2 is 19200, so the check has to switch
    // rates between inverters. No device was added under number 3, hence its silence.
    w.FoundList.count = 3;
    w.FoundList.ids[0] = 1, w.FoundList.bauds[0] = 1;
    w.FoundList.ids[1] = 2, w.FoundList.bauds[1] = 2;
    w.FoundList.ids[2] = 3, w.FoundList.bauds[2] = 1;
    w.ModbusLink.InvExist[2] = 2;
    w.ModbusLink.InvExist[3] = 1;

    int baud = 0, slaveAfter = 0, baudAfter = 0;
    QString verdict;
    quint32 verdictColour = 0;
    // The verdict and the selected inverter are read in commandDone, straight after the command,
    // because a later pass might hide that the selection was not restored. The baud rate to
    // compare with is noted inside the action, once act has set it.
    const Heard h = act(
        [&] {
            baud = w.ModbusLink.Comm.Baud;
            w.Btn_CheckScGain->click();
        },
        nullptr,
        [&] {
            verdict = w.Label_ResultScGain->text();
            verdictColour = vcl::fontColor(w.Label_ResultScGain);
            slaveAfter = w.ModbusLink.SlaveId;
            baudAfter = w.ModbusLink.Comm.Baud;
        });
    const QStringList lines = w.List_ScGain->toPlainText().split(u'\n');
    // One heading per inverter, then 12 channels with three lines each for those that answer and
    // one line each for the silent one. The headings thus stand at 0, 37 and 74. Channel 3 of the
    // second inverter begins at 37 + 1 + 9 = 47, and its second line, 48, is the failed one.
    ASSERT_EQ(lines.size(), 3 + 36 + 36 + 12) << qPrintable(lines.join(" | "));
    EXPECT_EQ(lines[0], "Inverter ID: 1");
    EXPECT_EQ(lines[1], "PV1_A_H: Pass");
    EXPECT_EQ(lines[36], "PV6_B_L: Pass");
    EXPECT_EQ(lines[37], "Inverter ID: 2");
    EXPECT_EQ(lines[37 + 11], "PV2_B_B: Fail");
    EXPECT_EQ(lines[37 + 10], "PV2_B_H: Pass");
    EXPECT_EQ(lines[74], "Inverter ID: 3");
    EXPECT_EQ(lines[75], "PV1_A: No reply");
    EXPECT_EQ(lines[86], "PV6_B: No reply");
    EXPECT_EQ(verdict, "Fail");
    EXPECT_EQ(verdictColour, vcl::clRed);
    EXPECT_EQ(slaveAfter, 1);
    EXPECT_EQ(baudAfter, baud);
    // 11 is the last of the twelve channels. Three writes of it mean that neither the wrong word
    // nor the silence ended the check early.
    EXPECT_EQ(h.sent.count("HR 48928 := 11"), 3);
    EXPECT_EQ(dialogs.texts(), QStringList({"Done"}));
}

// The counterpart to the check above: the inverter's data as loaded, with nothing altered, must
// give no failed line.
TEST_F(CalibrationRoad, GainCheckOfAnswersAsExpectedPasses)
{
    w.FoundList.count = 1;
    w.FoundList.ids[0] = 1, w.FoundList.bauds[0] = 1;
    act([&] { w.Btn_CheckScGain->click(); });
    EXPECT_EQ(w.Label_ResultScGain->text(), "Pass");
    EXPECT_EQ(vcl::fontColor(w.Label_ResultScGain), vcl::clBlue);
    EXPECT_FALSE(w.List_ScGain->toPlainText().contains("Fail"));
}

// The first word held before the write decides the layout on the three-phase setting. An empty
// shownSerial means the label is not compared afterwards.
struct IdentityCase {
    const char *name;
    bool singlePhase;
    quint16 firstWord; // HR 24832 before the write
    const char *text;
    QStringList writes;
    QString shownSerial;
};

// The serial number in each layout, and the model name, then the save word;
// the block shows what the inverter now holds.
TEST_F(CalibrationRoad, IdentityWritesInTheInvertersLayout)
{
    const QString save = "HR 24665 := " + guard();
    // Numbers the values upwards from HR 24832, so the third one is expected in HR 24834.
    auto words = [](std::initializer_list<int> v) {
        QStringList out;
        int k = 0;
        for (int x : v)
            out << QStringLiteral("HR %1 := %2").arg(24832 + k++).arg(x);
        return out;
    };
    // The same 13 characters in three layouts. Marked keeps 0xA5 in the low byte of the first word
    // and starts the text in its high byte. Unmarked puts A low and B high, giving 0x4241. The 1P
    // layout puts A high, giving 0x4142, and needs no read beforehand. The odd character leaves a
    // zero byte in the last word of the two unmarked layouts.
    const IdentityCase cases[] = {
        {"marked", false, 0x00A5, "AB1234567890C",
         QStringList{"read HR 24832 x1"} +
             words({0x41A5, 0x3142, 0x3332, 0x3534, 0x3736, 0x3938, 0x4330}) + QStringList{"wait 500", save},
         "AB1234567890C"},
        {"low byte first", false, 0x0000, "AB1234567890C",
         QStringList{"read HR 24832 x1"} +
             words({0x4241, 0x3231, 0x3433, 0x3635, 0x3837, 0x3039, 0x0043}) + QStringList{"wait 500", save},
         "AB1234567890C"},
        {"1P", true, 0x0000, "AB1234567890C",
         words({0x4142, 0x3132, 0x3334, 0x3536, 0x3738, 0x3930, 0x4300}) + QStringList{"wait 500", save}, ""},
    };
    for (const IdentityCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Restored for each case, since the serial written by the case before has replaced this
        // word.
        sim.setValue(dev, pvsim::Space::Holding, 24832, c.firstWord);
        (c.singlePhase ? w.Radio_CS_SN1P : w.Radio_CS_SN3P)->setChecked(true);
        quint32 red = 0;
        const Heard h = act(
            [&] {
                usertest::TypeEnter(w.Edit_CS_WriteSN, c.text);
                red = vcl::fontColor(w.Label_CS_ReadSN);
            },
            [&] { return w.Label_CS_ReadSN->text(); });
        EXPECT_EQ(red, vcl::clRed);
        EXPECT_EQ(h.sent, c.writes);
        if (!c.shownSerial.isEmpty()) {
            EXPECT_EQ(h.shown, c.shownSerial);
            EXPECT_EQ(vcl::fontColor(w.Label_CS_ReadSN), vcl::clBlue);
        }
    }

    // The last case left the 1P button checked.
    w.Radio_CS_SN3P->setChecked(true);
    const Heard h = act([&] { usertest::TypeEnter(w.Edit_CS_WriteMN, "PV-5K"); },
                        [&] { return w.Label_CS_ReadMN->text(); });
    QStringList model;
    // Two characters per word, high byte first. "PV-5K" fills three words and the other five go
    // out as zeros, so no tail of a longer earlier name remains.
    const quint16 packedName[] = {0x5056, 0x2D35, 0x4B00, 0, 0, 0, 0, 0};
    for (int k = 0; k < 8; ++k)
        model << QStringLiteral("HR %1 := %2").arg(44032 + k).arg(packedName[k]);
    EXPECT_EQ(h.sent, model + QStringList({"wait 500", save}));
    EXPECT_EQ(h.shown, "PV-5K");
    EXPECT_EQ(vcl::fontColor(w.Label_CS_ReadMN), vcl::clBlue);
    EXPECT_TRUE(dialogs.shown().empty()) << qPrintable(dialogs.texts().join(" | "));
}

TEST_F(CalibrationRoad, KeySerialNumberIsCommittedWithItsOwnGuardWord)
{
    readertest::ShowOnlyBlocks(w, {w.Group_Version});
    quint32 red = 0;
    Heard h = act(
        [&] {
            usertest::TypeEnter(w.Edit_KeySN, "ABCDEFGHIJKLM");
            red = vcl::fontColor(w.Label_KorvoSN);
        });
    EXPECT_EQ(red, vcl::clRed);
    // Seven words with the high byte first: "AB" is 0x4142, or 16706, and the single M is 0x4D00,
    // or 19712. The guard word follows without a wait and is a different setting from the one the
    // other writes use.
    EXPECT_EQ(h.sent, QStringList({"HR 24832 := 16706", "HR 24833 := 17220", "HR 24834 := 17734", "HR 24835 := 18248",
                                   "HR 24836 := 18762", "HR 24837 := 19276", "HR 24838 := 19712",
                                   "HR 24665 := " + QString::number(InstallSettings::get().serialGuardWord)}));
    // The readers in act do not include ReadVersion, and its run has closed the port. The port is
    // therefore opened again for a single pass with that reader.
    ASSERT_EQ(w.ModbusLink.OpenCom(pty), 0u);
    w.ModbusLink.ConnMode = Modbus::ModeSerial;
    w.ModbusLink.SetBaud(1);
    cycletest::RunPasses(w, {readers::ReadVersion}, [](int) {}, [](int) { return false; });
    EXPECT_EQ(w.Label_KorvoSN->text(), "ABCDEFGHIJKLM");
    EXPECT_EQ(vcl::fontColor(w.Label_KorvoSN), vcl::clBlue);
}

} // namespace

namespace {

// The preparation may be empty and runs before the recording starts, so its own traffic is not in
// sent. That list holds the requests up to and including the one that failed.
struct FaultCase {
    const char *name;
    std::function<void(CalibrationRoad &)> before; // faults, a low point
    std::function<void(CalibrationRoad &)> act;
    QStringList sent;
    const char *message; // in a message box or the event log
};

} // namespace

// Bad replies and bad input: each gives its message, sends nothing of the
// point or text it concerns, and never the guard word.
TEST_F(CalibrationRoad, FaultsAndBadInputWriteNothingOfThePoint)
{
    using T = CalibrationRoad;
    // Returns a function that runs later, when the table row is reached, so it must hold copies of
    // its arguments. The function codes are those of Modbus: 3 and 4 read holding and input
    // registers, 6 writes one register.
    auto fault = [](pvsim::FaultKind kind, int function, int reg) {
        return [=](T &t) {
            pvsim::Fault f(kind);
            f.function = function;
            f.reg = reg;
            t.sim.addFault(f);
        };
    };
    // Decodes the text as UTF-8, so the two bytes after "AB" in the non-ASCII case arrive as one
    // character.
    auto typeIn = [](QLineEdit *TForm_Main::*edit, const char *text) {
        return [=](T &t) { usertest::TypeEnter(t.w.*edit, QString::fromUtf8(text)); };
    };
    // Sets the source for the raw word wanted: three quarters plus 200 falls below zero at -300,
    // for raw word 0, and gives 100 at -134. There a reference of 250.0 needs 2500 * 4096 / 100 =
    // 102400, more than a register holds.
    auto level = [](int trueValue) { return [=](T &t) { t.sim.setTrueValue(t.dev, 48, Q::Volt, trueValue); }; };
    // What a point sends before its result is known. A case that expects this list fails at or
    // after the ADC read; one that expects an empty list is turned down before anything is sent.
    const QStringList point = {"HR 33536 := 48", "HR 800 := 48", "wait 500", "read IR 1068 x1"};
    const QStringList marker = {"read HR 24832 x1"};
    using F = TForm_Main;
    // Both points of "same raw word twice" are taken at the same level, so the slope would divide
    // by zero, which shows only after the ADC read. "High below low" is known from the typed
    // values alone and sends nothing. The refused serial write is the fourth, so three registers
    // already hold new text and the save word must not follow.
    const FaultCase cases[] = {
        {"ADC read refused", fault(pvsim::FaultKind::Exception, 4, 1068), typeIn(&F::Edit_GainCaliVdcLow, "300"),
         point, "IR 1068 not read"},
        {"ADC silent", fault(pvsim::FaultKind::NoReply, 4, 1068), typeIn(&F::Edit_GainCaliVdcLow, "300"), point,
         "IR 1068 not read"},
        {"ADC reply short", fault(pvsim::FaultKind::ShortReply, 4, 1068), typeIn(&F::Edit_GainCaliVdcLow, "300"),
         point, "IR 1068 not read"},
        {"raw word 0", level(-300), typeIn(&F::Edit_GainCaliVdcLow, "300"), point, "Error - No ADC"},
        {"no low point yet", nullptr, typeIn(&F::Edit_GainCaliVdcHigh, "300"), {}, "No low point"},
        {"high below low",
         [](T &t) { t.act([&] { usertest::TypeEnter(t.w.Edit_GainCaliVdcLow, "300"); }); },
         typeIn(&F::Edit_GainCaliVdcHigh, "200"), {}, "Error - High < Low"},
        {"same raw word twice",
         [](T &t) { t.act([&] { usertest::TypeEnter(t.w.Edit_GainCaliVdcLow, "300"); }); },
         typeIn(&F::Edit_GainCaliVdcHigh, "400"), point, "High ADC = Low ADC"},
        {"gain overflow", level(-134), typeIn(&F::Edit_GainCaliVdcLow, "250"), point, "Gain 102400 does not fit"},
        {"reference beyond 16 bits", nullptr, typeIn(&F::Edit_GainCaliVdcLow, "3300"), {}, "3300"},
        {"marker read refused", fault(pvsim::FaultKind::Exception, 3, 24832), typeIn(&F::Edit_CS_WriteSN, "AB12"),
         marker, "HR 24832 not read"},
        {"serial write refused", fault(pvsim::FaultKind::Exception, 6, 24835), typeIn(&F::Edit_CS_WriteSN, "AB12"),
         marker + QStringList{"HR 24832 := 16961", "HR 24833 := 12849", "HR 24834 := 0", "HR 24835 := 0"},
         "partly written, not saved"},
        {"empty serial", nullptr, typeIn(&F::Edit_CS_WriteSN, ""), {}, "Nothing typed"},
        {"15 characters", nullptr, typeIn(&F::Edit_CS_WriteSN, "ABCDEFGHIJKLMNO"), {}, "more than 14"},
        {"not ASCII", nullptr, typeIn(&F::Edit_CS_WriteSN, "AB\xC3\xA9"), {}, "not printable ASCII"},
        {"12-character key serial", nullptr, typeIn(&F::Edit_KeySN, "ABCDEFGHIJKL"), {}, "not 13"},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Faults and levels of the previous case are removed before the channel is chosen, so that
        // the choice runs undisturbed; the case's own preparation comes after it and may change
        // the level again.
        sim.clearFaults();
        sim.setTrueValue(dev, 48, Q::Volt, 3000);
        sim.setValue(dev, pvsim::Space::Holding, 24832, 0);
        w.ModbusLink.CalibRecordsOf = -1; // a fresh inverter: no low point
        act([&] { choose(w.Combo_GainSelectInput, 0); });
        if (c.before)
            c.before(*this);
        // Cleared after the preparation, so a message from its low point cannot pass for the
        // expected one.
        dialogs.clear();
        w.List_Event->clear();
        const Heard h = act([&] { c.act(*this); });
        sim.clearFaults();
        EXPECT_EQ(h.sent, c.sent);
        // The message may appear in a box or in the event log, so both are joined and searched
        // together.
        const QString said = dialogs.texts().join(" | ") + " | " + w.List_Event->toPlainText();
        EXPECT_TRUE(said.contains(QString::fromUtf8(c.message))) << qPrintable(said);
    }
}
