// Data recording in the whole window against the simulated inverter, on a
// program folder seeded with the shipped monitoring profile: the record
// button's refusals, the numbered file of the day, a header of exactly the
// blocks on the page, one row per pass with the values the labels show, the
// tabs while recording and after, and a file that stops taking rows.

#include "support/pythoncsv.h"
#include "support/simclock.h"
#include "support/simdevice.h"
#include "unit/app/programfolder.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "lib/datafile.h"
#include "lib/simulator.h"
#include "platform/host.h"
#include "platform/installsettings.h"
#include "platform/scripteddialogs.h"
#include "tools/datalogcolumns.h"

#include <QComboBox>
#include <QDirIterator>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace pv;

namespace {

const QString kCode = QStringLiteral("4821");
// The day of the test clock (it starts on 5 March 2024).
const QString kDay = QStringLiteral("2024.3.5");

// The columns of the shipped profile's Main page, as the file must hold them.
const char kMainHeader[] = ",ID,SN,PC Time,Vdc1,Idc1,Pdc1,Vdc2,Idc2,Pdc2,Vac1,Iac1,Pac1,Fac1,Pbus,Nbus,"
                           "Ambient,Boost,Boost/Buck,Inverter,Today Wh,Today RunTime,Total Wh,Total RunTime,"
                           "Total Pin,Total Pout,Q(Polarity),Q(Var),PF(Polarity),PF,";
struct Source {
    QLabel *ui::TForm_Main::*label;
    bool whole;
};
using U = ui::TForm_Main;
const Source kMainValues[] = {
    {&U::Label_Vdc1, false},        {&U::Label_Idc1, false},        {&U::Label_Pdc1, false},
    {&U::Label_Vdc2, false},        {&U::Label_Idc2, false},        {&U::Label_Pdc2, false},
    {&U::Label_VacR_Grid, false},   {&U::Label_IacR, false},        {&U::Label_PacR, false},
    {&U::Label_FacR, false},        {&U::Label_PBus, false},        {&U::Label_NBus, false},
    {&U::Label_Temperature11, false}, {&U::Label_Temperature12, false}, {&U::Label_Temperature13, false},
    {&U::Label_Temperature14, false}, {&U::Label_TodayWh, false},     {&U::Label_Runtime, false},
    {&U::Label_TotalWh, false},     {&U::Label_TotalRuntime, false},
    {&U::Label_TotalInputPower, false}, {&U::Label_TotalOutputPower, false}, {&U::Label_Q_Polarity, true},
    {&U::Label_Q_Sum, true},        {&U::Label_PF_Polarity, true},  {&U::Label_PowerFactor, true},
};

InstallSettings testInstall()
{
    InstallSettings s;
    s.accessCodes[0] = InstallSettings::hashAccessCode(kCode, QStringLiteral("50"), 1000);
    return s;
}

class DataRecording : public ::testing::Test {
protected:
    void SetUp() override
    {
        ReportingActive = 0;
        home.copyShipped({"Monitor", "profile"});
        sim.addDevice(SimDevice("inverter-3p.txt")); // ID 2, 19200 baud
        QString error;
        pty = sim.openPty(QString(), &error);
        ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
        sim.setResponseLatencyUs(1000);
        sim.start();

        w.show();
        w.Combo_COM->clear();
        w.Combo_COM->addItem(pty);
        w.Combo_COM->setCurrentIndex(0);
        w.Radio_ComRS485->click();
    }
    void TearDown() override
    {
        w.ModbusLink.Comm.Close();
        sim.stop();
        ReportingActive = 0;
    }

    // As the user picks it from the box.
    void choose(const QString &profile)
    {
        const int index = w.Combo_SelectMode->findText(profile);
        ASSERT_GE(index, 0);
        w.Combo_SelectMode->setCurrentIndex(index);
        emit w.Combo_SelectMode->activated(index);
    }
    // Opens the port and runs the cycle; script(pass) runs after the readers
    // of every pass, until it closes the port.
    void run(std::function<void(int pass)> script)
    {
        knowTheInverter(w);
        w.PollReaders.push_back([script](Modbus &, quint8 stop) -> int {
            if (stop == 1)
                return 1;
            script(PollRoundCounter);
            return 0;
        });
        w.OpenPort->click();
    }
    // The simulated inverter in the window's list, as a scan leaves it:
    // without one, "Open" polls nothing.
    static void knowTheInverter(TForm_Main &window)
    {
        window.FoundList.count = 1;
        window.FoundList.ids[0] = 2;
        window.FoundList.bauds[0] = 2;
    }
    void record() { emit w.Image_DataLog->clicked(); }
    QStringList visibleTabs() const
    {
        QStringList out;
        for (int i = 0; i < w.PageControl->count(); ++i)
            if (w.PageControl->isTabVisible(i))
                out << w.PageControl->widget(i)->objectName();
        return out;
    }
    QString logName(int n) const { return QStringLiteral("DataLog/Log_%1_%2.csv").arg(kDay).arg(n, 3, 10, QChar(u'0')); }
    // The row the labels stand for now, and the two times it may carry (the
    // pass sleeps 10 ms between its readers and its row).
    QStringList shownValues() const
    {
        QStringList out;
        for (const Source &s : kMainValues)
            out << DataLogCutText(vcl::caption(w.*s.label), s.whole ? DataLogCut::Whole : DataLogCut::Token);
        return out;
    }
    static QString hms(const QTime &t) { return QStringLiteral("%1:%2:%3").arg(t.hour()).arg(t.minute()).arg(t.second()); }

    ProgramFolder home;
    ScopedInstallSettings install{testInstall()};
    FakeHost host;
    ScopedHost scopedHost{host};
    pvsim::Simulator sim;
    testsupport::SimFakeClock clk{sim};
    ScopedClock scopedClock{clk};
    ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    QString pty;
    TForm_Main w;
};

TEST_F(DataRecording, EachRunTakesTheNextNumberAndWritesOneRowPerPassOfTheMainPage)
{
    home.write(logName(1), "an earlier run\r\n");
    home.write(QStringLiteral("DataLog/Log_2024.3.4_002.csv"), "another day\r\n");
    choose("Monitor");
    dialogs.answerText(kCode);
    w.PageControl->setCurrentIndex(2); // the Ctrl page, as the user turns to it
    ASSERT_EQ(w.CurrentPage, 2);
    dialogs.clear();

    struct Expected {
        QString sn;
        QStringList values;
        QStringList times;
    };
    QList<Expected> rows[2];
    QStringList tabsWhileRecording, tabsAfter;
    QString panelAfterRun1;
    int active = -1;
    run([&](int pass) {
        switch (pass) {
        case 0:
            record();
            active = 0;
            tabsWhileRecording = visibleTabs();
            break;
        case 2:
            sim.setValue(0, pvsim::Space::Input, 45057, 6111); // Vdc1 611.1 V from the next pass on
            break;
        case 4:
            record(); // off: this pass writes no row
            active = -1;
            panelAfterRun1 = w.StatusBar->panelText(9);
            tabsAfter = visibleTabs();
            return;
        case 5:
            record();
            active = 1;
            break;
        case 7:
            w.ClosePortClick(); // the pass still ends with its row
            break;
        }
        if (active >= 0) {
            const QTime t = clk.localNow().time();
            rows[active] << Expected{vcl::caption(w.Label_KorvoSN), shownValues(), {hms(t), hms(t.addMSecs(10))}};
        }
    });

    EXPECT_EQ(dialogs.texts(), (QStringList{"Start reporting", "Start reporting"}));
    EXPECT_EQ(tabsWhileRecording, QStringList{"TabSheet1"});
    EXPECT_EQ(w.CurrentPage, 0) << "recording starts on the Main page";
    EXPECT_EQ(tabsAfter, (QStringList{"TabSheet1", "TabSheet2", "TabSheet3"}));
    EXPECT_EQ(panelAfterRun1, "Report: 4");
    EXPECT_EQ(w.StatusBar->panelText(9), "Report: 3");
    EXPECT_EQ(home.read(logName(1)), "an earlier run\r\n");

    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE(r);
        const QString path = home.path(logName(2 + r));
        ASSERT_TRUE(QFile::exists(path));
        QString problem;
        const QList<QStringList> csv = readCsvWithPython(path, &problem);
        ASSERT_FALSE(csv.isEmpty()) << problem.toStdString();
        EXPECT_EQ(csv[0].join(u','), QLatin1String(kMainHeader));
        ASSERT_EQ(csv.size(), rows[r].size() + 1);
        for (int i = 0; i < rows[r].size(); ++i) {
            const QStringList &row = csv[i + 1];
            ASSERT_EQ(row.size(), csv[0].size()) << "row " << i;
            EXPECT_EQ(row.mid(0, 3), (QStringList{"", "2", rows[r][i].sn}));
            EXPECT_TRUE(rows[r][i].times.contains(row[3])) << row[3].toStdString();
            EXPECT_EQ(row.mid(4, row.size() - 5), rows[r][i].values) << "row " << i;
            EXPECT_EQ(row.last(), "");
        }
    }
    // The first row comes at the end of the pass that turned to the Main
    // page, whose labels were not read yet; the passes after it read them.
    EXPECT_EQ(rows[0][0].sn, "??");
    EXPECT_EQ(rows[0][0].values[0], "??");
    EXPECT_EQ(rows[0][1].sn, "T20K3P2311B004");
    EXPECT_EQ(rows[0][1].values[0], "612.0");
    EXPECT_EQ(rows[0].last().values[0], "611.1");
    EXPECT_EQ(rows[1][0].values[0], "611.1");
    EXPECT_FALSE(QFile::exists(home.path(logName(4))));
}

TEST_F(DataRecording, TheButtonRefusesWithoutAConnectionOrAProfile)
{
    // A profile, no connection.
    choose("Monitor");
    dialogs.clear();
    record();
    EXPECT_EQ(dialogs.texts(), QStringList{"You have to communicate with Inverters first"});
    EXPECT_EQ(ReportingActive, 0);

    // Connected with a profile in the box that was never chosen: no tabs.
    auto owner = std::make_unique<TForm_Main>();
    TForm_Main &fresh = *owner;
    fresh.show();
    ASSERT_FALSE(vcl::tabVisible(fresh.TabSheet1));
    fresh.Combo_SelectMode->setCurrentIndex(fresh.Combo_SelectMode->findText("Monitor"));
    fresh.Combo_COM->clear();
    fresh.Combo_COM->addItem(pty);
    fresh.Combo_COM->setCurrentIndex(0);
    fresh.Radio_ComRS485->click();
    knowTheInverter(fresh);
    dialogs.clear();
    fresh.PollReaders.push_back([&fresh](Modbus &, quint8 stop) -> int {
        if (stop == 1)
            return 1;
        if (PollRoundCounter == 0)
            emit fresh.Image_DataLog->clicked();
        else
            fresh.ClosePortClick();
        return 0;
    });
    fresh.OpenPort->click();
    EXPECT_EQ(dialogs.texts(), QStringList{"Please Select Monitor Mode"});
    EXPECT_EQ(ReportingActive, 0);
    EXPECT_FALSE(home.exists("DataLog"));
}

TEST_F(DataRecording, AllNumbersOfTheDayTakenRefusesTheStartAndTouchesNoFile)
{
    for (int n = 1; n <= 998; ++n)
        home.write(logName(n), QByteArray::number(n));
    const auto dataLog = [this] {
        auto all = home.snapshot();
        for (auto it = all.begin(); it != all.end();)
            it = it.key().contains("/DataLog/") ? std::next(it) : all.erase(it);
        return all;
    };
    const auto before = dataLog();
    ASSERT_EQ(before.size(), 998);
    choose("Monitor");
    dialogs.clear();
    QStringList tabs;
    run([&](int pass) {
        if (pass == 0) {
            record();
            tabs = visibleTabs();
        } else {
            w.ClosePortClick();
        }
    });
    ASSERT_EQ(dialogs.texts().size(), 1);
    EXPECT_TRUE(dialogs.texts()[0].startsWith("No free data-log file name for today in ")) << dialogs.texts()[0].toStdString();
    EXPECT_EQ(ReportingActive, 0);
    EXPECT_EQ(tabs, (QStringList{"TabSheet1", "TabSheet2", "TabSheet3"}));
    EXPECT_FALSE(w.Timer_Datalog->isActive());
    EXPECT_EQ(dataLog(), before);
}

TEST_F(DataRecording, AFileThatCannotTakeARowStopsTheRecordingWhileTheCycleGoesOn)
{
    choose("Monitor");
    dialogs.clear();
    const QString path = home.path(logName(1));
    QByteArray kept;
    int lastPass = -1;
    run([&](int pass) {
        lastPass = pass;
        if (pass == 0)
            record();
        if (pass == 2) {
            // Replaced by a folder of the same name, which stops root too.
            kept = home.read(logName(1));
            ASSERT_TRUE(QFile::rename(path, path + ".kept"));
            ASSERT_TRUE(QDir().mkdir(path));
        }
        if (pass == 5)
            w.ClosePortClick();
    });
    EXPECT_EQ(lastPass, 5) << "the cycle went on after the failure";
    ASSERT_EQ(dialogs.texts().size(), 2);
    EXPECT_EQ(dialogs.texts()[0], "Start reporting");
    EXPECT_TRUE(dialogs.texts()[1].startsWith("Data recording stopped: cannot write " + path + ": "))
        << dialogs.texts()[1].toStdString();
    EXPECT_EQ(ReportingActive, 0);
    EXPECT_FALSE(w.Timer_Record->isActive());
    EXPECT_EQ(w.StatusBar->panelText(9), "Report: 3"); // the failing pass counted, none after
    EXPECT_EQ(visibleTabs(), (QStringList{"TabSheet1", "TabSheet2", "TabSheet3"}));
    EXPECT_EQ(home.read(logName(1) + ".kept"), kept);
    EXPECT_EQ(kept.count("\r\n"), 3) << "the header and the rows of passes 0 and 1";
}

TEST_F(DataRecording, SwitchingOffGivesBackTheTabsOfTheProfileChoice)
{
    // The button needs an open connection only; its tabs do not need passes.
    for (int hide : {1, 0}) {
        SCOPED_TRACE(hide);
        w.HideTab = hide;
        choose("Monitor");
        const QStringList chosen = visibleTabs();
        EXPECT_EQ(chosen.size(), hide == 1 ? 1 : 3);
        w.OpenPort->setEnabled(false);
        dialogs.clear();
        record();
        EXPECT_EQ(visibleTabs(), QStringList{"TabSheet1"});
        EXPECT_TRUE(w.Timer_Datalog->isActive());
        record();
        EXPECT_EQ(visibleTabs(), chosen);
        EXPECT_FALSE(w.Timer_Datalog->isActive());
        EXPECT_FALSE(w.Timer_Record->isActive());
        EXPECT_EQ(ReportingActive, 0);
        EXPECT_EQ(dialogs.texts(), QStringList{"Start reporting"});
        w.OpenPort->setEnabled(true);
    }
}

} // namespace
