// The road of one setting against the simulated inverter, on the serial bus
// and on the Wi-Fi link: typed into an edit, Enter, the label red, the write
// at the end of the pass, the value in blue after the next pass. Also the
// country box filled from the inverter's flags and the shipped file, the
// country write, the default slow stages, and writes the inverter refuses.

#include "support/simclock.h"
#include "support/cycle.h"
#include "support/simfault.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "common/convert.h"
#include "forms/vcl.h"
#include "lib/datafile.h"
#include "lib/simulator.h"
#include "platform/scripteddialogs.h"
#include "readers/reader_country.h"
#include "readers/reader_protection.h"
#include "readers/reader_userpoll.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace pv;
using linktest::ScopedEnv;

namespace {

// The parameter of the fixture: each test below runs once for each value.
enum class Transport { Serial, Wifi };

// Owns the simulator, a temporary program folder and the whole main window, so a test starts from
// a fresh inverter and fresh labels. Tests act through run() and then look at the simulator's
// registers and journal, the labels and the recorded dialogs.
class SettingRoad : public ::testing::TestWithParam<Transport> {
protected:
    // The simulator offers both the serial port and the Wi-Fi port whatever the parameter is; just
    // the link's own set-up at the end differs. A failed ASSERT in here keeps the test body from
    // running.
    void SetUp() override
    {
        QString error;
        dev = sim.addDeviceFile(pvsim::defaultDataDir() + QStringLiteral("/inverter-1p.txt"), &error, 1, 9600);
        ASSERT_GE(dev, 0) << qPrintable(error);
        pty = sim.openPty(QString(), &error);
        ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
        const int wifiPort = sim.listenWifi(0, dev);
        ASSERT_GT(wifiPort, 0);
        // The port is chosen by the simulator when it starts listening, so the variable can't be
        // set before this point. The pointer keeps it set until the fixture is destroyed.
        wifiPortEnv = std::make_unique<ScopedEnv>("PVCONSOLE_WIFI_PORT", QString::number(wifiPort));
        sim.setResponseLatencyUs(500);
        sim.start();

        // The program folder with the shipped logic-country file.
        ASSERT_TRUE(home.isValid());
        // QFile::copy does not create folders, so the target folder has to exist first.
        QDir().mkpath(home.filePath("LogicCountry"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(PVCONSOLE_SOURCE_DIR "/data/LogicCountry/LogicID.ZKR"),
                                home.filePath("LogicCountry/LogicID.ZKR")));
        w.AppDir = home.path() + u'/';
        w.ModbusLink.PrepareUserCmdLog(w.AppDir);
        w.ModbusLink.NoConCount = 0;

        Modbus &link = w.ModbusLink;
        if (GetParam() == Transport::Serial) {
            // OpenCom returns 0 on success.
            ASSERT_EQ(link.OpenCom(pty), 0u);
            link.ConnMode = Modbus::ModeSerial;
            link.SlaveId = 1;
            link.InvExist[1] = 1;
            link.SetBaud(1);
        } else {
            link.ConnMode = Modbus::ModeWifi;
            // The access point is addressed as 255 and not by the inverter's own ID, which is 1
            // here.
            link.SlaveId = 255;
        }
    }
    void TearDown() override
    {
        // Both ends of the link are closed while the simulator is still running; it is stopped
        // last.
        w.ModbusLink.TcpClient.CloseAll();
        w.ModbusLink.Comm.Close();
        sim.stop();
    }

    // Runs passes: atStart(pass) before the readers, atEnd(pass) after them
    // (where a user's action lands before the command runs); the cycle ends
    // after the pass in which atEnd returns false.
    void run(const std::function<void(int)> &atStart, const std::function<bool(int)> &atEnd)
    {
        // A cycle ends by closing the serial port; the next one opens it again.
        Modbus &link = w.ModbusLink;
        // Needed by tests that call run() more than once, such as those looping over fault kinds
        // or countries. On the first call the port is still open from SetUp, and on Wi-Fi there is
        // no port to reopen.
        if (GetParam() == Transport::Serial && !link.Comm.IsOpen()) {
            link.OpenCom(pty);
            link.SetBaud(1);
        }
        cycletest::RunPasses(w, {readers::ReadCountry, readers::ReadUacProtection, readers::ReadFreqProtection},
                             atStart, atEnd);
    }

    void typeEnter(QLineEdit *edit, const QString &text)
    {
        // setText replaces the old text, so repeated calls on one edit do not add up.
        edit->setText(text);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
        // sendEvent delivers the key directly and returns after the edit has handled it, so the
        // label colour, a queued write or a dialog can be relied on at once, and the edit does not
        // need the focus.
        QApplication::sendEvent(edit, &enter);
    }
    // 0xDEAD (57005) stands in for a register the simulator does not have. No test expects that
    // value, so a wrong register number shows up as a failed comparison.
    quint16 hr(int reg) const { return sim.value(dev, pvsim::Space::Holding, reg).value_or(0xDEAD); }
    // Holding-register writes the inverter applied to reg.
    int writesTo(int reg) const
    {
        // Counts from the start of the journal or from the last clearJournal, so a test that loops
        // has to clear it to get a count per round.
        int n = 0;
        for (const pvsim::JournalEntry &e : sim.journal())
            n += e.kind == pvsim::JournalEntry::Write && e.space == pvsim::Space::Holding && e.reg == reg;
        return n;
    }
    static quint32 colour(const QLabel *l) { return vcl::fontColor(l); }

    // The order of these members matters. They are destroyed from the last to the first: the
    // window goes first, while the clock, the dialogs and the environment it uses are still in
    // place, and the simulator the clock refers to goes last.
    pvsim::Simulator sim;
    testsupport::SimFakeClock clk{sim};
    ScopedClock scopedClock{clk};
    int dev = -1;
    QString pty;
    QTemporaryDir home;
    std::unique_ptr<ScopedEnv> wifiPortEnv;
    ScopedEnv wifiHosts{"PVCONSOLE_WIFI_HOSTS", QStringLiteral("127.0.0.1:127.0.0.1")};
    // Takes the message boxes, so a refused input does not wait for a click and the tests can
    // count and search the messages.
    ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    TForm_Main w;
};

TEST_P(SettingRoad, VoltageAndFrequencySettingsTravelToTheInverterAndBack)
{
    struct Leg {
        QLineEdit *edit;
        const char *typed;
        int reg;
        // The raw register value. Volts are held in tenths (250 as 2500), hertz and short times in
        // hundredths (50.99 as 5099, 1.25 as 125). The two long frequency times would not fit 16
        // bits in hundredths, 700 s being 70000, so they are held as 60000 plus whole seconds:
        // 60700 and 62500.
        quint16 held;
        QLabel *label;
        const char *shown;
    } const legs[] = {
        {w.Edit_UHighOFF, "250", 33552, 2500, w.Label_UHighOFF, "250.0 V"},
        {w.Edit_ULowOFFTime, "1.25", 33556, 125, w.Label_ULowOFFTime, "1.25 Sec"},
        {w.Edit_FHighOFF, "50.99", 33568, 5099, w.Label_FHighOFF, "50.99 Hz"},
        {w.Edit_FHighOFFTime, "700", 33569, 60700, w.Label_FHighOFFTime, "700.00 Sec"},
        {w.Edit_FLowOFFSlowTime, "2500", 33614, 62500, w.Label_FLowOFFSlowTime, "2500.00 Sec"},
    };
    constexpr int kLegs = int(std::size(legs));
    std::vector<QString> redBeforeRead(kLegs), shownAfter(kLegs);
    std::vector<quint32> colourBefore(kLegs), colourAfter(kLegs);
    // Results are collected during the passes and compared after the cycle has ended.
    std::vector<quint16> heldBefore(kLegs);

    // Takes six passes for five legs. Pass 0 types leg 0; passes 1 to 4 check the leg before and
    // type the next; pass 5 checks leg 4, types nothing and ends the cycle.
    run(
        [&](int pass) {
            // Leg pass-1 was typed at the end of the last pass and written since.
            const int i = pass - 1;
            if (i >= 0 && i < kLegs) {
                // Sampled before this pass's readers run, as they would paint the label blue again
                // and hide the red.
                colourBefore[size_t(i)] = colour(legs[i].label);
                // The register must hold the new value already, which shows that the write went
                // out at the end of the last pass and not later in this one.
                heldBefore[size_t(i)] = hr(legs[i].reg);
            }
        },
        [&](int pass) {
            const int i = pass - 1;
            if (i >= 0 && i < kLegs) {
                shownAfter[size_t(i)] = legs[i].label->text();
                colourAfter[size_t(i)] = colour(legs[i].label);
            }
            if (pass < kLegs)
                typeEnter(legs[pass].edit, legs[pass].typed);
            return pass < kLegs;
        });

    for (int i = 0; i < kLegs; ++i) {
        SCOPED_TRACE(legs[i].typed);
        EXPECT_EQ(heldBefore[size_t(i)], legs[i].held);
        EXPECT_EQ(colourBefore[size_t(i)], vcl::clRed);
        EXPECT_EQ(shownAfter[size_t(i)], legs[i].shown);
        EXPECT_EQ(colourAfter[size_t(i)], vcl::clBlue);
        // Exactly one: the passes that follow must not send the setting again.
        EXPECT_EQ(writesTo(legs[i].reg), 1);
    }
    EXPECT_TRUE(dialogs.shown().empty());
}

TEST_P(SettingRoad, BadInputNeverWrites)
{
    run([](int) {},
        [&](int pass) {
            // 7000 is too large because 65535 tenths are 6553.5. The two negative values differ in
            // kind: -5 is plainly below the range, while -0.05 is less than one step of 0.1 and
            // would turn into 0 if it were cut to whole steps before the check.
            if (pass == 0) {
                for (const char *bad : {"", "abc", "7000", "12345678901234567890", "2,5", "-5", "-0.05"})
                    typeEnter(w.Edit_UHighOFF, bad);
            }
            // A second pass follows, so a write queued by mistake would have reached the inverter
            // before the checks.
            return pass < 1;
        });
    EXPECT_EQ(writesTo(33552), 0);
    // 2645 is the value the inverter starts with, shown below as 264.5 V.
    EXPECT_EQ(hr(33552), 2645);
    EXPECT_EQ(dialogs.shown().size(), 7u);
    EXPECT_TRUE(dialogs.saw("-5 is out of range (0 to 6553.5)"));
    EXPECT_EQ(w.Label_UHighOFF->text(), "264.5 V");
    EXPECT_EQ(colour(w.Label_UHighOFF), vcl::clBlue);
}

// No row of the user poll blocks writes what does not name a register or
// does not fit the row; a sound row beside them still does.
TEST_P(SettingRoad, UserPollRowsWriteNothingOfBadInput)
{
    constexpr int kWifiKeepAlive = 60515; // written every pass on Wi-Fi
    struct Bad {
        int type; // 0 coil, 2 holding register
        const char *addr, *value;
        // The blocks in which the row is bad, as they read numbers differently. Block 2 accepts -1
        // but not 32768, the limits of a signed 16-bit value. Block 3 is hexadecimal, so "1e9" is
        // 489 there, while "10000" is 65536 and one too large.
        std::set<int> blocks; // empty: every block
    };
    // The hexadecimal block takes "1e9" and "abc" as the numbers they are
    // there; letters beyond F are its bad text.
    const Bad bad[] = {
        {2, "33552", "abc", {0, 1, 2}}, {2, "33552", "1e9", {0, 1, 2}}, {2, "33552", "xyz", {}},
        {2, "33552", "", {}},           {2, "", "5", {}},               {2, "70000", "5", {}},
        {2, "0", "5", {}},              {0, "", "1", {}},               {0, "24642", "2", {}},
        {2, "33552", "-1", {0, 1, 3}},       {2, "33552", "70000", {0, 1}},  {2, "33552", "32768", {2}},
        {2, "33552", "10000", {3}},
    };
    const int since = sim.journalSize();
    run([](int) {},
        [&](int pass) {
            if (pass == 0) {
                for (int g = 0; g < readers::kUserPollBlocks; ++g)
                    for (int r = 0; r < readers::kUserPollRows; ++r)
                        for (const Bad &b : bad) {
                            if (!b.blocks.empty() && !b.blocks.count(g))
                                continue;
                            const readers::UserPollRowRefs &row = readers::UserPollRow(g, r);
                            // Type and address have to be in place before Enter in the value edit,
                            // since that key is what submits the row.
                            vcl::setItemIndex(w.*row.type, b.type);
                            vcl::setText(w.*row.addr, QString::fromLatin1(b.addr));
                            typeEnter(w.*row.edit, QString::fromLatin1(b.value));
                        }
            }
            if (pass == 1) {
                // The sound row comes a pass after the bad ones, so a write they had queued would
                // already have gone out and be in the journal. It is the last row of the
                // hexadecimal block, where 9C4 is 2500.
                const readers::UserPollRowRefs &row = readers::UserPollRow(3, 9);
                vcl::setItemIndex(w.*row.type, 2);
                vcl::setText(w.*row.addr, QStringLiteral("33552"));
                typeEnter(w.*row.edit, QStringLiteral("9C4"));
            }
            return pass < 2;
        });
    QList<pvsim::JournalEntry> writes;
    for (const pvsim::JournalEntry &e : sim.journalSince(since))
        if (e.kind == pvsim::JournalEntry::Write && e.reg != kWifiKeepAlive)
            writes << e;
    // ASSERT and not EXPECT, because the lines below index the list.
    ASSERT_EQ(writes.size(), 1) << "only the sound row writes";
    EXPECT_EQ(writes[0].reg, 33552);
    EXPECT_EQ(writes[0].value, 2500);
    // Ten rows times the bad inputs that apply to each block: 11 for blocks 0 and 1, 10 for block
    // 2 and 9 for block 3, which makes 410 dialogs.
    EXPECT_EQ(dialogs.shown().size(), size_t(10 * (11 + 11 + 10 + 9))) << "each refusal says why";
}

TEST_P(SettingRoad, ARefusedWriteIsReportedAndStaysRedUntilReadAgain)
{
    // Covers an answer that refuses the write and no answer at all, which reach the link in
    // different ways but must look alike to the user apart from the text.
    for (const pvsim::FaultKind kind : {pvsim::FaultKind::Exception, pvsim::FaultKind::NoReply}) {
        SCOPED_TRACE(pvsim::faultKindName(kind));
        sim.clearFaults();
        // Function 6 is the write of one register. Reads of 33552 are left alone, as the label can
        // turn blue again only through one.
        sim.addFault(testsupport::SpoilOnce(kind, 6, 33552));
        quint32 colourBefore = 0;
        QString status;
        run(
            [&](int pass) {
                // The write was tried after pass 0 and this pass's readers have not run yet, so
                // the label colour and the status text are those the failed write left.
                if (pass == 1) {
                    colourBefore = colour(w.Label_UHighOFF);
                    status = w.StatusBar->panelText(10);
                }
            },
            [&](int pass) {
                if (pass == 0)
                    typeEnter(w.Edit_UHighOFF, "250");
                return pass < 2;
            });
        EXPECT_EQ(colourBefore, vcl::clRed);
        EXPECT_TRUE(status.contains("HR 33552 := 2500")) << qPrintable(status);
        EXPECT_TRUE(w.List_Event->toPlainText().split(u'\n').contains(status)) << "and in the event log";
        EXPECT_TRUE(status.contains(kind == pvsim::FaultKind::Exception ? "exception 04" : "failed"))
            << qPrintable(status);
        // Only a fresh valid read shows what the inverter holds, in blue.
        EXPECT_EQ(w.Label_UHighOFF->text(), FormatFloat1(float(hr(33552))) + " V");
        EXPECT_EQ(colour(w.Label_UHighOFF), vcl::clBlue);
        // After a write without a reply the register may or may not hold 2500, which is why the
        // text above is compared with the register and not with a fixed number. The start value is
        // put back for the next round.
        sim.setValue(dev, pvsim::Space::Holding, 33552, 2645);
    }
}

TEST_P(SettingRoad, CountryBoxOffersTheAllowedCountriesAndChoosingOneWritesIt)
{
    QStringList offered;
    QString before, after;
    run([](int) {},
        [&](int pass) {
            if (pass == 0) {
                before = w.Label_Country->text();
                for (int i = 0; i < w.Combo_Country->count(); ++i)
                    offered << w.Combo_Country->itemText(i);
                const int at = w.Combo_Country->findText("Cuba Norte");
                // Setting the index in code does not emit activated, which Qt sends for a user's
                // choice, so the signal is emitted by hand.
                w.Combo_Country->setCurrentIndex(at);
                emit w.Combo_Country->activated(at);
            }
            if (pass == 1)
                after = w.Label_Country->text();
            return pass < 1;
        });
    // The whole list is compared, so a country that is missing, added or moved fails.
    EXPECT_EQ(offered, (QStringList{"Austria", "Australia", "Belgium", "Brazil", "CUSTOM", "Czech Republic", "Chile",
                                    "Cuba Norte", "DEFAULT", "Denmark", "France", "Greece", "Germany", "Italy",
                                    "Ireland", "India", "Netherlands", "New Zealand", "Poland", "Portugal", "Sweden",
                                    "South Africa", "United Kingdom"}));
    EXPECT_EQ(before, "Germany");
    // 30 is the number the inverter holds for Cuba Norte; the tests below set the same number
    // directly.
    EXPECT_EQ(hr(48161), 30);
    EXPECT_EQ(after, "Cuba Norte");
    EXPECT_EQ(colour(w.Label_Country), vcl::clBlue);
}

TEST_P(SettingRoad, DefaultSlowStagesOnlyForAMatchingCountryAndOnlyOnce)
{
    struct Case {
        quint16 country;
        int expectedWrites;
    } const cases[] = {{5, 0}, {30, 1}};
    // Country 5 comes first and must cause no write; country 30 then runs in the same window, so
    // the state of the first round has to be reset.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.country);
        sim.setValue(dev, pvsim::Space::Holding, 48161, c.country);
        // 65535 is shown as 655.35 Sec and is what the default replaces, if the country matches.
        sim.setValue(dev, pvsim::Space::Holding, 33559, 65535);
        sim.clearJournal();
        w.LogicCountryCount = 0;
        QString firstPass;
        run([](int) {},
            [&](int pass) {
                if (pass == 0)
                    firstPass = w.Label_UHighOFFSlowTime->text();
                // Three passes leave room for the write, the read that shows it, and a second
                // write that would push the count above one.
                return pass < 2;
            });
        EXPECT_EQ(firstPass, "655.35 Sec");
        EXPECT_EQ(writesTo(33559), c.expectedWrites);
        for (int reg : {33558, 33560, 33561, 33562, 33563, 33610, 33611, 33612, 33613, 33614, 33615})
            EXPECT_EQ(writesTo(reg), 0) << reg;
        // The default is 600.00 Sec; without a match the label stays at the value set above.
        EXPECT_EQ(w.Label_UHighOFFSlowTime->text(), c.expectedWrites ? "600.00 Sec" : "655.35 Sec");
    }
}

TEST_P(SettingRoad, ABadSlowFrequencyReadWritesNoDefaultsAndPaintsNothingBlue)
{
    // Both conditions for a default are met here, the matching country and a 65535 in a slow
    // stage, so the failed read is what has to hold the write back.
    sim.setValue(dev, pvsim::Space::Holding, 48161, 30);
    sim.setValue(dev, pvsim::Space::Holding, 33611, 65535);
    pvsim::Fault fault(pvsim::FaultKind::Exception);
    // Function 3 is the read of holding registers, so writes to the block would still get through
    // and be counted.
    fault.function = 3;
    fault.reg = 33610;
    sim.addFault(fault);
    w.ShowGsFacMode = 2; // no read of the after-fault limits
    run([](int) {}, [](int pass) { return pass < 1; });
    for (int reg = 33610; reg <= 33615; ++reg)
        EXPECT_EQ(writesTo(reg), 0) << reg;
    // The frequency limits outside the spoiled block are still read and shown.
    EXPECT_EQ(w.Label_FHighOFF->text(), "51.50 Hz");
    EXPECT_EQ(colour(w.Label_FHighOFF), vcl::clBlue);
    for (const QLabel *l : {w.Label_FHighOFFSlowTime, w.Label_FHighON_AGF}) {
        // Empty text in a fresh window means the label was not painted at all, not even with a
        // value made from the failed read.
        EXPECT_TRUE(l->text().isEmpty());
        EXPECT_NE(colour(l), vcl::clBlue);
    }
}

// The second argument names the runs "Serial" and "Wifi" instead of 0 and 1, so a failure tells
// which link it happened on.
INSTANTIATE_TEST_SUITE_P(Transports, SettingRoad, ::testing::Values(Transport::Serial, Transport::Wifi),
                         [](const auto &info) { return info.param == Transport::Serial ? "Serial" : "Wifi"; });

} // namespace
