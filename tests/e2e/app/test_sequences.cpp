// The executor's fixed command sequences against the simulated bus: what
// each code puts on the wire, in order and with its waits, for "Single" and
// for "Broadcast" over three inverters at their own rates; the selected
// inverter afterwards; reads that bring nothing and writes that are refused.

#include "support/simdevice.h"
#include "support/simfault.h"
#include "support/useractions.h"
#include "support/wiretrace.h"
#include "unit/link/linktestkit.h"

#include "app/executorblocks.h"
#include "app/mainwindow.h"
#include "app/settings.h"
#include "forms/logviews.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "lib/simulator.h"
#include "link/rs232.h"
#include "platform/installsettings.h"
#include "platform/scripteddialogs.h"
#include "readers/readers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace pv;
using linktest::HybridClock;

namespace {

// The selected inverter's Modbus id. It sits at index 1 of devs, since ids start at 1 and devs at
// 0, and expected wire lines for "Single" therefore begin with "2 ".
constexpr int kSelected = 2;
// SetUp installs this as the save guard word, and the expected writes to HR 24665 and HR 60567 are
// built from it, so a changed value carries through both sides of the comparison.
constexpr quint16 kGuard = 0x55AA;

using SequenceClock = wiretest::WaitRecordingClock;
using wiretest::FrameLine;

// A test queues a command through a handler or queue(), runs it with execute(), then compares
// trace() with the expected lines. The form talks to the simulator over a real pseudo-terminal,
// while waits go through the recording clock and message boxes through the scripted dialogs.
class Sequences : public ::testing::Test {
public: // the case table's entries drive the fixture

    // The order matters: the simulator needs its devices and an open terminal before the link can
    // open that terminal, and the link must be up before a rate is set on it.
    void SetUp() override
    {
        // devs keeps the simulator's handles, which are not the Modbus ids. Three different rates
        // make a broadcast switch the port for each inverter it visits.
        devs[0] = sim.addDevice(SimDevice("inverter-1p.txt", 1, 9600));  // power factor 1
        devs[1] = sim.addDevice(SimDevice("inverter-3p.txt", 2, 19200)); // power factor 10
        devs[2] = sim.addDevice(SimDevice("inverter-1p.txt", 3, 38400));
        QString error;
        pty = sim.openPty(QString(), &error);
        // A fatal failure in SetUp skips the test body, so no test runs against a port that never
        // opened.
        ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
        sim.setResponseLatencyUs(500);
        sim.start();
        ASSERT_TRUE(home.isValid());

        Modbus &link = w.ModbusLink;
        // The command log goes to the temporary directory, which is removed with the fixture. The
        // path is passed with its trailing slash.
        link.PrepareUserCmdLog(home.path() + u'/');
        link.NoConCount = 0;
        ASSERT_EQ(link.OpenCom(pty), 0u);
        link.ConnMode = Modbus::ModeSerial;
        w.FoundList.count = 3;
        // Stands in for a bus scan by filling its results in directly. Id and rate code coincide
        // here: id 1 has code 1, id 2 code 2 and id 3 code 3. InvExist is indexed by id, hence i +
        // 1, and its slot 0 is not touched.
        for (int i = 0; i < 3; ++i) {
            w.FoundList.ids[size_t(i)] = i + 1;
            w.FoundList.bauds[size_t(i)] = i + 1; // 9600, 19200, 38400
            link.InvExist[size_t(i + 1)] = i + 1;
        }
        // Id and rate are set as a pair: rate code 2 is 19200 baud, the rate of inverter 2.
        // expectSelectedBack() looks for exactly this pair after a command.
        link.SlaveId = kSelected;
        link.SetBaud(2);

        InstallSettings s;
        s.saveGuardWord = kGuard;
        s.accessCodes = {QStringLiteral("1111"), QStringLiteral("2222"), QStringLiteral("3333")};
        // Held by pointer because the settings can only be filled in here, yet must stay in force
        // until the fixture is destroyed.
        install = std::make_unique<ScopedInstallSettings>(s);
        w.AccessCode = QStringLiteral("1111");
        vcl::setChecked(w.Radio_SendSingle, true);
        // The case tables choose an edit by pointer to a member of Sequences. The edits belong to
        // the form, so the fixture keeps its own pointers to them.
        kvarLow = w.Edit_KvarLow;
        uacMax = w.Edit_UacMax;
        uacUp = w.Edit_UacUp;
        uacLow = w.Edit_UacLow;
    }
    // The form's side of the terminal is closed before the simulator that serves the other end
    // stops.
    void TearDown() override
    {
        w.ModbusLink.Comm.Close();
        sim.stop();
    }

    // Checks one radio button or the other, the same choice the user makes. It stays in force
    // until the next call, so a table sets it for each case.
    void broadcast(bool on)
    {
        vcl::setChecked(on ? w.Radio_CmdBroadcast : w.Radio_SendSingle, true);
    }
    // Queues as a handler does, through the committer.
    void queue(quint32 code, std::optional<quint32> reg = {}, std::optional<quint16> value = {},
               std::optional<quint16> aux = {}, std::optional<quint32> value32 = {})
    {
        // The command's fields are filled by position and in another order than this function's
        // parameters: register, value, aux, code, 32-bit value. An argument left out stays empty,
        // which is different from a zero.
        settings::Outcome o;
        o.queue = true;
        o.cmd = {reg, value, aux, code, value32};
        settings::Commit(w, o);
    }
    void press(QAbstractButton *b) { usertest::Press(b); }
    void typeEnter(QLineEdit *edit, const QString &text) { usertest::TypeEnter(edit, text); }
    // Runs the pending command to its end and returns 0, also when a request was refused,
    // unanswered or nothing was pending. The closed-port test is the one that expects 1.
    int execute() { return TForm_Main::ExecuteCommand(&w); }
    // The Q(U) edits, for tables of cases.
    QLineEdit *kvarLow = nullptr, *uacMax = nullptr, *uacUp = nullptr, *uacLow = nullptr;

    // The requests and waits since the last clear, and every request heard
    // by the inverter it addressed (so at that inverter's rate).
    QStringList trace()
    {
        // Waits and frames are merged into one list, so a comparison checks a wait's place between
        // two requests as well as its length.
        QStringList out;
        wiretest::WalkHeard(
            clk, 0, [&](const SequenceClock::Wait &wait) { out << QStringLiteral("wait %1").arg(wait.ms); },
            [&](const pvsim::JournalEntry &e, int) {
                // Entries under six bytes are left out before anything is read from them.
                if (e.bytes.size() < 6)
                    return;
                out << FrameLine(e.bytes);
                // The first byte of a Modbus RTU frame is the inverter's address. The cast to
                // quint8 keeps addresses above 127 from turning negative.
                const int id = quint8(e.bytes.at(0));
                bool heard = false;
                // heardBy holds device handles, so each is turned into its id before the
                // comparison. A request sent at another inverter's rate fails here even when its
                // text is as expected.
                for (int h : e.heardBy)
                    heard |= sim.deviceId(h) == id;
                EXPECT_TRUE(heard) << qPrintable(FrameLine(e.bytes)) << " at " << e.baud << " baud";
            });
        return out;
    }
    void clearTrace()
    {
        // Clears the journal, the waits and the dialogs together, so a later comparison covers one
        // command. The status line and the event list are not touched, and tests that look at them
        // for each row reset them on their own.
        sim.clearJournal();
        clk.waits.clear();
        dialogs.clear();
    }
    // dev is an index into devs, not a Modbus id: hr(1, 802) reads inverter 2. The value comes
    // straight from the simulator and adds no request to the trace. A register the device does not
    // have gives 0xDEAD, which then shows up in the failed comparison.
    quint16 hr(int dev, int reg) const { return sim.value(devs[dev], pvsim::Space::Holding, reg).value_or(0xDEAD); }
    // Panel 10 is where the tests find the text about a read or write that brought nothing or was
    // refused.
    QString statusLine() const { return w.StatusBar->panelText(10); }
    // A broadcast moves the link through other ids and rates, so both must be back at the selected
    // inverter's. The pending code must be gone as well, or the command would still be waiting.
    void expectSelectedBack()
    {
        EXPECT_EQ(w.ModbusLink.SlaveId, kSelected);
        EXPECT_EQ(w.ModbusLink.Comm.Baud, 19200);
        EXPECT_EQ(w.ModbusLink.PendingCode(), 0u);
    }

    // The order of these members matters. The clock is built on the simulator and the scopes on
    // the clock and the dialogs, so each must come after what it refers to. The form is last and
    // is therefore destroyed first, while all of them still exist.
    pvsim::Simulator sim;
    SequenceClock clk{sim};
    ScopedClock scopedClock{clk};
    std::array<int, 3> devs{};
    QString pty;
    QTemporaryDir home;
    std::unique_ptr<ScopedInstallSettings> install;
    ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    TForm_Main w;
};

// One row of the command table. The wire list covers everything since the row began, so with a
// next step it holds both commands' requests one after the other.
struct Case {
    const char *name;
    bool broadcast;
    std::function<void(Sequences &)> enter; // what the user did (or a handler queued)
    QStringList wire;
    QStringList messages = {};
    // A second command after the first one has run, when the case has one.
    std::function<void(Sequences &)> next = {};
};

// Builds the 54 lines expected of code 41: five coils with a wait after each, four single writes,
// then twenty pairs.
QStringList returnToDefaultWire()
{
    QStringList out;
    for (int coil : {24628, 24629, 24624, 24597, 24643})
        out << QStringLiteral("2 coil %1 := ON").arg(coil) << "wait 500";
    out << "2 HR 60416 := 512" << "2 HR 60416 := 1024" << "2 HR 60566 := 65280"
        << QStringLiteral("2 HR 60567 := %1").arg(kGuard);
    // Each pair puts the index k, from 0 to 19, into HR 60566 and then 0 into HR 60567. No wait is
    // expected between the pairs.
    for (int k = 0; k < 20; ++k)
        out << QStringLiteral("2 HR 60566 := %1").arg(k) << "2 HR 60567 := 0";
    return out;
}

// The lines of a broadcast step that goes to the inverters in order of id. Two calls joined with +
// mean that the first step reaches all three before the second begins.
QStringList toEach(const QString &request)
{
    return {"1 " + request, "2 " + request, "3 " + request};
}

TEST_F(Sequences, EveryCodePutsItsStepsOnTheWireAndTheSelectedInverterComesBack)
{
    // Numbers on the wire are unsigned decimal words. A 32-bit value goes low word first: 70000 is
    // 1 * 65536 + 4464, so HR 44224 gets 4464 and HR 44225 gets 1. In the 595 row, 5000 W is
    // written as 500 to inverter 2, whose power unit is 10 W.
    const Case cases[] = {
        {"10 from Check_ConstVolt", false, [](Sequences &t) { t.press(t.w.Check_ConstVolt); },
         {"2 HR 824 := 0", "2 HR 825 := 1024"}},
        {"36 time slot", false, [](Sequences &t) { t.queue(36, 25635, 0x0800, 0x1000); },
         {"2 HR 25635 := 2048", "2 HR 25636 := 4096"}},
        {"40 energy and runtime", false, [](Sequences &t) { t.queue(40); },
         {"2 coil 24628 := ON", "wait 500", "2 coil 24629 := ON"}},
        {"41 return to default with the cloud registers", false, [](Sequences &t) { t.queue(41); },
         returnToDefaultWire()},
        {"42 power limit preset", false, [](Sequences &t) { t.queue(42); },
         {"2 HR 33595 := 2500", "wait 200", "2 HR 44032 := 20531", "wait 200", "2 HR 44033 := 11824", "wait 200",
          "2 HR 44034 := 24372", "wait 200", "2 HR 44035 := 14131", "wait 200", "2 HR 44036 := 0",
          "2 HR 44037 := 0", "2 HR 44038 := 0", "2 HR 44039 := 0"}},
        {"2459 set all flags", false, [](Sequences &t) { t.queue(2459); },
         {"2 coil 24592 := ON", "wait 200", "2 coil 24593 := ON", "wait 200", "2 coil 24594 := ON", "wait 200",
          "2 coil 24596 := ON", "wait 500", QStringLiteral("2 HR 24665 := %1").arg(kGuard)},
         {"OK"}},
        {"6417 Wi-Fi bit, twice", false,
         [](Sequences &t) {
             // 0x0041 is 65, bits 6 and 0. The first run clears bit 6 and writes 1, the second
             // sets it again and writes 65, which shows that the command toggles one bit and keeps
             // the other.
             t.sim.setValue(t.devs[1], pvsim::Space::Holding, 60417, 0x0041);
             t.queue(6417);
         },
         {"2 read HR 60417 x1", "2 HR 60417 := 1", "2 read HR 60417 x1", "2 HR 60417 := 65"}, {},
         [](Sequences &t) { t.queue(6417); }},
        {"300 lifetime energy", false, [](Sequences &t) { t.queue(300, {}, {}, {}, 70000); },
         {"2 HR 44224 := 4464", "2 HR 44225 := 1"}},
        {"417 then 418", false, [](Sequences &t) { t.queue(417); },
         {"2 read HR 52738 x1", "2 HR 52738 := 2", "2 HR 52742 := 1", "2 HR 52738 := 1", "2 HR 52742 := 0"}, {},
         [](Sequences &t) { t.queue(418); }},
        {"645 return to default", false, [](Sequences &t) { t.queue(645); },
         {"2 coil 24597 := ON", "2 coil 24645 := ON"}},
        {"8071 fan test on", false,
         [](Sequences &t) {
             // The fan test takes its duty from this cache: 60 with bit 15 set is 32768 + 60 =
             // 32828, the word expected in HR 807.
             t.w.FanDutyCache = 60;
             t.queue(8071);
         },
         {"2 HR 824 := 32", "wait 200", "2 HR 807 := 32828"}},
        {"8070 fan test off", false, [](Sequences &t) { t.queue(8070); },
         {"2 HR 807 := 0", "wait 200", "2 HR 824 := 0"}},
        {"8432 shadow MPPT 1", false, [](Sequences &t) { t.queue(8432, {}, 0x0102, 30); },
         {"2 HR 48432 := 258", "wait 200", "2 HR 48433 := 30"}},
        {"8436 shadow MPPT 2", false, [](Sequences &t) { t.queue(8436, {}, 0x0304, 45); },
         {"2 HR 48436 := 772", "wait 200", "2 HR 48437 := 45"}},
        {"8440 shadow MPPT 3", false, [](Sequences &t) { t.queue(8440, {}, 0x0506, 60); },
         {"2 HR 48440 := 1286", "wait 200", "2 HR 48441 := 60"}},
        {"5412 continue with Q, auto unlock", false,
         [](Sequences &t) {
             // The box is read along with the mode, so it must be set before the click. Checked,
             // the second write is 100 to HR 25422.
             vcl::setChecked(t.w.Check_CommProtect_AutoUnlock, true);
             t.w.Radio_CommProtectMode_Q->click();
         },
         {"2 HR 25412 := 2", "wait 500", "2 HR 25422 := 100"}},
        {"5412 continue with P, manual unlock", false,
         [](Sequences &t) {
             // With the box cleared the second write goes to another register, HR 25423, with the
             // value 0.
             vcl::setChecked(t.w.Check_CommProtect_AutoUnlock, false);
             t.w.Radio_CommProtectMode_P->click();
         },
         {"2 HR 25412 := 3", "wait 500", "2 HR 25423 := 0"}},
        {"5412 cos phi", false, [](Sequences &t) { t.queue(5412, 25412, 4, 2); }, {"2 HR 25412 := 4", "wait 500"}},
        {"5426 level 60 % with the radio on", false,
         [](Sequences &t) {
             // Item 3 stands for 60 %. With this radio button on, bit 15 is added to the level:
             // 32768 + 60 = 32828.
             vcl::setChecked(t.w.Radio_FanNoiseCtrl_ON, true);
             t.queue(5426, 25426, 3);
         },
         {"2 HR 25426 := 32828"}},
        {"5426 level 60 % with the radio off", false,
         [](Sequences &t) {
             // The same item with the radio button off gives the bare level, 60.
             vcl::setChecked(t.w.Radio_FanNoiseCtrl_OFF, true);
             t.queue(5426, 25426, 3);
         },
         {"2 HR 25426 := 60"}},
        {"5427 on, then off", false,
         [](Sequences &t) {
             // 0x0014 is 20. Switching on adds bit 15 and writes 32788, switching off removes it
             // and writes 20, so the level in the low bits survives both.
             t.sim.setValue(t.devs[1], pvsim::Space::Holding, 25426, 0x0014);
             t.queue(5427, 25426, 1);
         },
         {"2 read HR 25426 x1", "2 HR 25426 := 32788", "2 read HR 25426 x1", "2 HR 25426 := 20"}, {},
         [](Sequences &t) { t.queue(5427, 25426, 0); }},
        {"4858 rating 2", false, [](Sequences &t) { t.queue(4858, 24858, 1); },
         {"2 coil 24593 := OFF", "wait 200", "2 coil 24594 := OFF", "wait 500", "2 HR 24858 := 1242", "wait 500",
          "2 coil 24593 := ON", "wait 200", "2 coil 24594 := ON"}},
        {"4858 an item outside the table", false, [](Sequences &t) { t.queue(4858, 24858, 3); },
         {"2 coil 24593 := OFF", "wait 200", "2 coil 24594 := OFF", "wait 500", "wait 500", "2 coil 24593 := ON",
          "wait 200", "2 coil 24594 := ON"}},
        {"8160 energize", false, [](Sequences &t) { t.queue(8160, {}, 0x8001); },
         {"2 HR 48160 := 2", "wait 500", "2 HR 48160 := 32769"}},
        {"800 from Image_KorvoSun", false,
         [](Sequences &t) {
             // The answer has to be scripted before the click, because the question comes up while
             // the click is being handled.
             t.dialogs.answer(DialogResult::Yes);
             emit t.w.Image_KorvoSun->clicked();
         },
         {"2 HR 802 := 5"}, {"Are you sure to change protocol?", "Check Protocol Please"}},
        {"800 from Image_KorvoSun, Broadcast", true,
         [](Sequences &t) {
             // The question and the closing message are each expected once, although three
             // inverters are written.
             t.dialogs.answer(DialogResult::Yes);
             emit t.w.Image_KorvoSun->clicked();
         },
         toEach("HR 802 := 5"), {"Are you sure to change protocol?", "Check Protocol Please"}},
        {"801 from Image_SunKorvo", false, [](Sequences &t) { emit t.w.Image_SunKorvo->clicked(); },
         {"2 HR 802 := 0"}, {"Check Protocol Please"}},
        {"801 from Image_SunKorvo, Broadcast", true, [](Sequences &t) { emit t.w.Image_SunKorvo->clicked(); },
         toEach("HR 802 := 0"), {"Check Protocol Please"}},
        {"166 from Btn_Unlock", false, [](Sequences &t) { t.w.Btn_Unlock->click(); },
         {"2 HR 25411 := 33", "wait 200", "2 HR 48384 := 1"}},
        {"166 from Btn_Unlock, Broadcast", true, [](Sequences &t) { t.w.Btn_Unlock->click(); },
         toEach("HR 25411 := 33") + toEach("HR 48384 := 1")},
        {"595 from Edit_MaxPower, Broadcast", true, [](Sequences &t) { t.typeEnter(t.w.Edit_MaxPower, "5000"); },
         {"1 read IR 40988 x8", "1 HR 33595 := 5000", "2 read IR 40988 x8", "2 HR 33595 := 500",
          "3 read IR 40988 x8", "3 HR 33595 := 5000"}},
    };

    // All rows share one form and one simulator, so registers and form state carry over from row
    // to row. A row that depends on a value sets it in its enter step.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        broadcast(c.broadcast);
        clearTrace();
        w.PowerScale = 7; // the selected inverter's, as the identity reader left it
        // Both steps run without clearing the trace between them. An empty next is skipped.
        for (const auto &enter : {c.enter, c.next}) {
            if (!enter)
                continue;
            enter(*this);
            // execute() also returns 0 when nothing is pending, so without this check a handler
            // that queued nothing would only show up later, as a missing trace.
            ASSERT_NE(w.ModbusLink.PendingCode(), 0u);
            EXPECT_EQ(execute(), 0);
            expectSelectedBack();
        }
        EXPECT_EQ(trace(), c.wire);
        EXPECT_EQ(dialogs.texts(), c.messages);
        // Maximum power reads the power unit of each inverter it visits. The form's own scale
        // belongs to the selected one and must come through unchanged, or later values would be
        // scaled with another inverter's unit.
        EXPECT_EQ(w.PowerScale, 7);
        EXPECT_EQ(statusLine(), QString()) << "no write failed";
    }
}

TEST_F(Sequences, ProtocolSwitchAnsweredNoWritesNothingAndYesShowsSunSpecOnTheNextPass)
{
    // With No the handler queues nothing, so execute() has no command to run and the closing
    // message does not appear.
    dialogs.answer(DialogResult::No);
    emit w.Image_KorvoSun->clicked();
    EXPECT_EQ(execute(), 0);
    EXPECT_TRUE(trace().isEmpty());
    EXPECT_EQ(dialogs.texts(), QStringList{"Are you sure to change protocol?"});
    EXPECT_EQ(w.ModbusLink.PendingCode(), 0u);

    // Drops the first round's question, so what the dialogs hold from here on belongs to the
    // second round.
    clearTrace();
    dialogs.answer(DialogResult::Yes);
    emit w.Image_KorvoSun->clicked();
    EXPECT_EQ(execute(), 0);
    EXPECT_EQ(hr(1, 802), 5);
    EXPECT_TRUE(dialogs.saw("Check Protocol Please"));

    vcl::setVisible(w.Group_Version, true);
    // The label is checked after a version read over the same link, with HR 802 now at 5. The
    // switch command itself is not expected to change it.
    EXPECT_EQ(readers::ReadVersion(w, w.ModbusLink, 0), 0);
    EXPECT_EQ(w.Label_InvProtocol->text(), "SunSpec");
}

// A read that brings no word writes nothing that needs it, says so, and the
// sequence's code is still cleared.
TEST_F(Sequences, ReadsAnsweredByAnExceptionWriteNothing)
{
    // reg is the holding register each command reads before it writes anything. The same number
    // appears in the expected trace and in the status text.
    struct Fault {
        const char *name;
        quint32 code;
        int reg;
    } const faults[] = {
        {"Wi-Fi bit", 6417, 60417},
        {"dry-contact test", 417, 52738},
        {"fan noise bit", 5427, 25426},
    };
    for (const Fault &f : faults) {
        SCOPED_TRACE(f.name);
        clearTrace();
        // clearTrace() leaves the status line and the event list alone. Without these resets, text
        // from the previous row could satisfy the checks below.
        w.StatusBar->setPanelText(10, QString());
        LogView(w.List_Event).clear();
        // Function 3 is Modbus "read holding registers". The fault hits one such request for this
        // register, and the refusal is expected to end the attempt without a second read.
        sim.addFault(testsupport::SpoilOnce(pvsim::FaultKind::Exception, 3, f.reg));
        queue(f.code);
        EXPECT_EQ(execute(), 0);
        // The whole trace is this one read, so neither the word itself nor a later step that
        // depends on it was written.
        EXPECT_EQ(trace(), QStringList{QStringLiteral("2 read HR %1 x1").arg(f.reg)});
        EXPECT_TRUE(statusLine().contains(QStringLiteral("HR %1 not read (refused, exception 04)").arg(f.reg)))
            << qPrintable(statusLine());
        EXPECT_EQ(w.List_Event->toPlainText().count("not read"), 1);
        expectSelectedBack();
    }
    // Nothing was saved, so the test's end leaves relay 1 alone.
    clearTrace();
    // Code 418 normally writes back the relay mode that 417 saved. The failed read above left
    // none, so the relay write is dropped and just the end of the test is sent.
    queue(418);
    EXPECT_EQ(execute(), 0);
    EXPECT_EQ(trace(), QStringList{"2 HR 52742 := 0"});
    EXPECT_TRUE(statusLine().contains("no relay 1 mode saved")) << qPrintable(statusLine());
}

// The fan noise bit is changed only in a word the inverter gave.
TEST_F(Sequences, FanNoiseBitReadAnsweredBySilenceWritesNothing)
{
    sim.addFault(testsupport::SpoilOnce(pvsim::FaultKind::NoReply, 3, 25426));
    queue(5427, 25426, 1);
    EXPECT_EQ(execute(), 0);
    // Only lines with ":=" are compared, so waits or repeated reads after the silence do not
    // matter, but a single write would fail the test.
    EXPECT_EQ(trace().filter(":="), QStringList());
    EXPECT_TRUE(statusLine().contains("HR 25426 not read (no valid reply)")) << qPrintable(statusLine());
    EXPECT_EQ(w.List_Event->toPlainText().count("not read"), 1);
    expectSelectedBack();
}

TEST_F(Sequences, ARefusedFlagWriteGivesNoOkButALine)
{
    // Function 5 is Modbus "write single coil". The fault sits on the third of the four flags, so
    // there are steps both before and after the refusal.
    sim.addFault(testsupport::SpoilOnce(pvsim::FaultKind::Exception, 5, 24594));
    queue(2459);
    EXPECT_EQ(execute(), 0);
    // Every step is still sent.
    EXPECT_EQ(trace().filter("coil").size(), 4);
    // The guard word still goes out last, after the refused coil.
    EXPECT_TRUE(trace().last().startsWith("2 HR 24665"));
    EXPECT_FALSE(dialogs.saw("OK"));
    // The later steps succeed, yet the line about the refused coil stays on the status panel.
    EXPECT_EQ(statusLine(), "ID 2: write coil 24594 := ON failed (refused, exception 04)");
    expectSelectedBack();
}

// 595 skips an inverter whose identity read brings nothing and scales the
// value the handler parsed, whatever the edit holds by then.
TEST_F(Sequences, MaxPowerSkipsAnInverterWithoutItsIdentityAndIgnoresTheEditedText)
{
    broadcast(true);
    // Enter parses and queues the value. The edit is emptied right after, so a 5000 on the wire
    // can only come from the queued command.
    typeEnter(w.Edit_MaxPower, "5000");
    w.Edit_MaxPower->setText(QString());
    // This fault is bound to one device, so the other two inverters still answer. Function 4 is
    // "read input registers", the identity read. It covers three requests, so repeated reads up to
    // that number stay unanswered as well.
    pvsim::Fault silent(pvsim::FaultKind::NoReply);
    silent.device = devs[1];
    silent.function = 4;
    silent.count = 3;
    sim.addFault(silent);
    EXPECT_EQ(execute(), 0);
    const QStringList wire = trace();
    // Two writes are left, for inverters 1 and 3: the silent one is skipped and does not stop the
    // broadcast.
    EXPECT_EQ(wire.filter("HR 33595").size(), 2) << qPrintable(wire.join(u'\n'));
    EXPECT_EQ(hr(0, 33595), 5000);
    EXPECT_EQ(hr(2, 33595), 5000);
    EXPECT_EQ(hr(1, 33595), 2000) << "left as it was";
    EXPECT_TRUE(statusLine().startsWith("ID 2: Maximum power: IR 40988 not read")) << qPrintable(statusLine());
    expectSelectedBack();
}

// 100000 W to the fleet: each inverter gets the words of its own power unit
// (10000 at 10 W), one whose unit cannot hold them is skipped and said, and
// a negative power is refused at Enter and never reaches the bus.
TEST_F(Sequences, BroadcastMaximumPowerFitsEachInvertersOwnUnit)
{
    // The last word of the identity block: IR 40988 x8 runs from 40988 to 40995.
    constexpr int kScaleWord = 40995;
    // The unit words are copied from devices that already have the wanted units, 10 W from
    // inverter 2 and 1 W from inverter 3, so the test does not depend on how the word encodes
    // them.
    const quint16 tenWatts = sim.value(devs[1], pvsim::Space::Input, kScaleWord).value_or(0);
    const quint16 oneWatt = sim.value(devs[2], pvsim::Space::Input, kScaleWord).value_or(0);
    broadcast(true);
    // Inverters 1 and 3 are changed to 10 W steps, so all three can hold the power: 100000 / 10 =
    // 10000.
    for (const int dev : {0, 2})
        sim.setValue(devs[dev], pvsim::Space::Input, kScaleWord, tenWatts);
    typeEnter(w.Edit_MaxPower, "100000");
    EXPECT_EQ(execute(), 0);
    EXPECT_EQ(trace().filter("HR 33595"), (QStringList{"1 HR 33595 := 10000", "2 HR 33595 := 10000",
                                                       "3 HR 33595 := 10000"}));
    EXPECT_EQ(statusLine(), QString());
    expectSelectedBack();

    clearTrace();
    // Back in 1 W steps, inverter 3 would need 100000 in a 16-bit word that ends at 65535. It is
    // left out while the other two are still written.
    sim.setValue(devs[2], pvsim::Space::Input, kScaleWord, oneWatt);
    typeEnter(w.Edit_MaxPower, "100000");
    EXPECT_EQ(execute(), 0);
    EXPECT_EQ(trace().filter("HR 33595"), (QStringList{"1 HR 33595 := 10000", "2 HR 33595 := 10000"}));
    EXPECT_EQ(hr(2, 33595), 10000) << "left as the first broadcast wrote it";
    EXPECT_EQ(statusLine(), "ID 3: Maximum power: 100000 is out of range (0 to 65535) in this inverter's 1 W "
                            "steps: nothing written");
    expectSelectedBack();

    clearTrace();
    // A negative power is turned down while Enter is handled, so no code is pending and the
    // execute() below has nothing to send.
    typeEnter(w.Edit_MaxPower, "-5");
    EXPECT_EQ(dialogs.texts(), QStringList{"-5 is out of range (0 to 65535000)"});
    EXPECT_EQ(w.ModbusLink.PendingCode(), 0u);
    EXPECT_EQ(execute(), 0);
    EXPECT_TRUE(trace().isEmpty()) << qPrintable(trace().join(u'\n'));
}

// A transport failure of a step that ends the cycle still brings the
// selected inverter back; the code stays for the cycle to see.
TEST_F(Sequences, ATransportFailureInABroadcastStillRestoresTheSelectedInverter)
{
    broadcast(true);
    // The command is queued while the port is still open, so the failure falls on its first write
    // and not on the click.
    emit w.Image_SunKorvo->clicked();
    w.ModbusLink.Comm.Close(); // the port fails at the first write
    // A transport failure returns 1, unlike a refusal or a missing reply, which return 0.
    EXPECT_EQ(execute(), 1);
    EXPECT_EQ(w.ModbusLink.SlaveId, kSelected);
    // expectSelectedBack() cannot be used here, because it requires the pending code to be
    // cleared.
    EXPECT_EQ(w.ModbusLink.PendingCode(), 801u);
    EXPECT_FALSE(dialogs.saw("Check Protocol Please"));
}

// Code 4120 by the display variant, typed into the Q(U) edits: what goes on
// the wire, in order with its waits, the message of variant 2 and its typed
// voltages; a derivation that has no value or does not fit writes nothing.
TEST_F(Sequences, QofUPointsFollowTheDisplayVariant)
{
    // One typed value under one display variant. The variant goes into the form's
    // ReactivePowerMode and decides which registers are read and written.
    struct Point {
        const char *name;
        int variant;
        // A pointer to a member, applied to the running fixture with this->*, so the row names an
        // edit without holding the widget.
        QLineEdit *Sequences::*edit;
        const char *typed;
        std::vector<std::pair<int, quint16>> held; // the selected inverter's registers first
        QStringList wire;
        QStringList messages = {};
    };
    using S = Sequences;
    auto kvarLow = &S::kvarLow, uacMax = &S::uacMax, uacUp = &S::uacUp, uacLow = &S::uacLow;
    // Voltages are in tenths: 253 V is 2530. Variant 3 mirrors about HR 33631: 2 * 2300 - 2530 =
    // 2070, while 2 * 100 - 2530 = -2330 is refused. Variant 2 results fit typed + HR 48688 *
    // (typed - limit) / Q: 2200 + 10 * (2200 - 2000) / 20 = 2300. A Q of 0 and a typed value equal
    // to the limit both count as division by zero. A Q of -30 is sent as 65536 - 30 = 65506.
    const Point points[] = {
        {"variant 3, lower Q mirrored", 3, kvarLow, "-30", {},
         {"2 HR 33627 := 65506", "wait 200", "2 HR 33626 := 30"}},
        {"variant 3, maximum mirrored about the upper voltage", 3, uacMax, "253", {{33631, 2300}},
         {"2 read HR 33631 x1", "wait 200", "2 HR 33629 := 2530", "wait 200", "2 HR 33628 := 2070"}},
        {"variant 3, a mirror below 0 is refused before any write", 3, uacMax, "253", {{33631, 100}},
         {"2 read HR 33631 x1", "wait 200", "wait 200"},
         {"HR33629: not written (the mirrored minimum -2330 is out of range)"}},
        {"variant 3, upper voltage twice", 3, uacUp, "230", {},
         {"2 HR 33631 := 2300", "wait 200", "2 HR 33630 := 2300"}},
        {"variant 3, lower voltage", 3, uacLow, "220", {}, {}},
        {"variant 2, lower voltage", 2, uacLow, "220", {{48688, 10}, {33626, 20}, {33628, 2000}},
         {"2 read HR 48688 x1", "2 read HR 33626 x1", "2 read HR 33628 x1", "2 HR 33630 := 2300"},
         {"HR33630:2300"}},
        {"variant 2, lower voltage with a fraction", 2, uacLow, "220", {{48688, 3}, {33626, 20}, {33628, 2000}},
         {"2 read HR 48688 x1", "2 read HR 33626 x1", "2 read HR 33628 x1", "2 HR 33630 := 2230"},
         {"HR33630:2230"}},
        {"variant 2, upper voltage", 2, uacUp, "260", {{48688, 10}, {33627, 20}, {33629, 2500}},
         {"2 read HR 48688 x1", "2 read HR 33627 x1", "2 read HR 33629 x1", "2 HR 33631 := 2650"},
         {"HR33631:2650"}},
        {"variant 2, Q of 0", 2, uacLow, "220", {{48688, 10}, {33626, 0}, {33628, 2000}},
         {"2 read HR 48688 x1", "2 read HR 33626 x1", "2 read HR 33628 x1"},
         {"HR33630: not written (division by zero)"}},
        {"variant 2, typed equals the limit", 2, uacUp, "250", {{48688, 10}, {33627, 20}, {33629, 2500}},
         {"2 read HR 48688 x1", "2 read HR 33627 x1", "2 read HR 33629 x1"},
         {"HR33631: not written (division by zero)"}},
        {"variant 2, a result beyond the register", 2, uacLow, "220", {{48688, 32767}, {33626, 1}, {33628, 2000}},
         {"2 read HR 48688 x1", "2 read HR 33626 x1", "2 read HR 33628 x1"},
         {"HR33630: not written (6555600 is out of range)"}},
        {"variant 2, lower Q", 2, kvarLow, "30", {}, {}},
        {"variant 2, maximum", 2, uacMax, "253", {}, {}},
        {"variant 0, plain", 0, uacMax, "253", {}, {"2 HR 33629 := 2530"}},
        {"variant 1, plain", 1, kvarLow, "-30", {}, {"2 HR 33627 := 65506"}},
    };
    for (const Point &p : points) {
        SCOPED_TRACE(p.name);
        // The values go straight into the simulator, so they leave no trace. They also stay for
        // later rows, so a row lists each register its result depends on.
        for (const auto &[reg, value] : p.held)
            sim.setValue(devs[1], pvsim::Space::Holding, reg, value);
        w.ReactivePowerMode = p.variant;
        // Both typed voltages are emptied so that a value found below was stored by this row.
        w.QofUUmin.reset();
        w.QofUUmax.reset();
        clearTrace();
        typeEnter(this->*p.edit, QString::fromLatin1(p.typed));
        // The code is pending even for rows that write nothing, so the decision to write falls
        // when the command runs and not at Enter.
        ASSERT_EQ(w.ModbusLink.PendingCode(), 4120u);
        EXPECT_EQ(execute(), 0);
        expectSelectedBack();
        EXPECT_EQ(trace(), p.wire);
        EXPECT_EQ(dialogs.texts(), p.messages);
        // Three reads and one write make four lines. A variant 2 row with three lines was refused
        // after its reads, and one with none had nothing to do.
        const bool wroteVariant2 = p.variant == 2 && p.wire.size() == 4;
        // The typed voltage is stored in tenths, 220 as 2200, and only after a successful write.
        // The lower edit fills QofUUmin and the upper one QofUUmax; the other stays empty.
        EXPECT_EQ(w.QofUUmin, wroteVariant2 && p.edit == uacLow ? std::optional<int>(2200) : std::nullopt);
        EXPECT_EQ(w.QofUUmax, wroteVariant2 && p.edit == uacUp ? std::optional<int>(2600) : std::nullopt);
    }
}

TEST_F(Sequences, QofUPointReadsThatBringNothingWriteNothing)
{
    // Each row spoils one of the reads a derived point depends on, so a failure at the first,
    // second or third read is covered. HR 48688 serves both edits and is tried with the lower one.
    struct Read {
        int variant;
        QLineEdit *Sequences::*edit;
        int reg;
    } const reads[] = {
        {2, &Sequences::uacLow, 48688}, {2, &Sequences::uacLow, 33626}, {2, &Sequences::uacLow, 33628},
        {2, &Sequences::uacUp, 33627},  {2, &Sequences::uacUp, 33629},  {3, &Sequences::uacMax, 33631},
    };
    for (const pvsim::FaultKind fault : {pvsim::FaultKind::Exception, pvsim::FaultKind::NoReply}) {
        for (const Read &r : reads) {
            SCOPED_TRACE(testing::Message() << "variant " << r.variant << " HR " << r.reg << " fault "
                                            << int(fault));
            w.ReactivePowerMode = r.variant;
            clearTrace();
            w.StatusBar->setPanelText(10, QString());
            sim.addFault(testsupport::SpoilOnce(fault, 3, r.reg));
            // The number itself does not matter, since no result can be worked out from an
            // incomplete set of reads.
            typeEnter(this->*r.edit, QStringLiteral("240"));
            EXPECT_EQ(execute(), 0);
            EXPECT_TRUE(trace().filter(":=").isEmpty()) << qPrintable(trace().join(u'\n'));
            EXPECT_TRUE(statusLine().contains(QStringLiteral("HR %1 not read").arg(r.reg)))
                << qPrintable(statusLine()) << qPrintable(trace().join(u'\n'));
            // A read that brings nothing is told on the status line, while a result that cannot be
            // written is told in a message box. Here no box may appear.
            EXPECT_TRUE(dialogs.texts().isEmpty());
            expectSelectedBack();
            // A fault left over from this row would otherwise spoil a read in the next one.
            sim.clearFaults();
            // An unanswered request keeps the next reply of its shape in
            // doubt for a while; the next row starts after that.
            clk.advance(Modbus::kLateReplyMs + Modbus::kSettleMaxMs);
        }
    }
}

TEST_F(Sequences, QofUReferenceWritesBothValuesAndReportsARefusedOne)
{
    // One typed value goes to two registers, HR 48688 and then HR 48689, with 300 ms between them.
    typeEnter(w.Edit_QU_Qref, "10");
    ASSERT_EQ(w.ModbusLink.PendingCode(), 4868u);
    EXPECT_EQ(execute(), 0);
    EXPECT_EQ(trace(), (QStringList{"2 HR 48688 := 10", "wait 300", "2 HR 48689 := 10"}));
    expectSelectedBack();

    clearTrace();
    // Function 6 is Modbus "write single register". The fault is tied to HR 48688, so the second
    // write is accepted.
    sim.addFault(testsupport::SpoilOnce(pvsim::FaultKind::Exception, 6, 48688));
    typeEnter(w.Edit_QU_Qref, "-5");
    EXPECT_EQ(execute(), 0);
    // The refused request is still listed, because the trace shows what was sent and not what was
    // accepted. -5 goes out as 65536 - 5 = 65531.
    EXPECT_EQ(trace(), (QStringList{"2 HR 48688 := 65531", "wait 300", "2 HR 48689 := 65531"}));
    EXPECT_EQ(statusLine(), "ID 2: write HR 48688 := 65531 failed (refused, exception 04)");
    // The second register holds the new value, so the refusal of the first did not end the
    // command.
    EXPECT_EQ(hr(1, 48689), 65531);
}

// The islanding modes in the protection mask word: the word is read, only
// the mode's bits change, and a read that brings nothing writes nothing.
TEST_F(Sequences, IslandingModesChangeOnlyTheirBitsOfTheMaskWord)
{
    // Hides the Case of the command table inside this test. held is the mask word before the
    // command, and an empty fault means the read is answered.
    struct Case {
        const char *name;
        QComboBox *combo;
        int index;
        quint16 held;
        std::optional<pvsim::FaultKind> fault;
        QStringList wire;
    };
    // The islanding modes use the three lowest bits: 0xFFFF turned off is 0xFFF8, 65528, and
    // Passive turns 0x0011 into 0x0012, 18. Anti-islanding uses the two lowest: 0x10F0 switched on
    // is 0x10F3, 4339. The bits above stay as they were read.
    const Case cases[] = {
        {"islanding Passive", w.Combo_IslandingMode2, 2, 0x0011, {}, {"2 read HR 33648 x1", "2 HR 33648 := 18"}},
        {"islanding OFF", w.Combo_IslandingMode2, 0, 0xFFFF, {}, {"2 read HR 33648 x1", "2 HR 33648 := 65528"}},
        {"anti-islanding ON", w.Combo_AntiIslandMode, 1, 0x10F0, {}, {"2 read HR 33648 x1", "2 HR 33648 := 4339"}},
        {"anti-islanding OFF", w.Combo_AntiIslandMode, 0, 0x10F3, {}, {"2 read HR 33648 x1", "2 HR 33648 := 4336"}},
        {"islanding, refused read", w.Combo_IslandingMode2, 1, 0x0011, pvsim::FaultKind::Exception,
         {"2 read HR 33648 x1"}},
        {"anti-islanding, refused read", w.Combo_AntiIslandMode, 1, 0x0011, pvsim::FaultKind::Exception,
         {"2 read HR 33648 x1"}},
        {"islanding, no reply", w.Combo_IslandingMode2, 1, 0x0011, pvsim::FaultKind::NoReply, {"2 read HR 33648 x1"}},
        {"anti-islanding, no reply", w.Combo_AntiIslandMode, 1, 0x0011, pvsim::FaultKind::NoReply,
         {"2 read HR 33648 x1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim.setValue(devs[1], pvsim::Space::Holding, 33648, c.held);
        if (c.fault) {
            sim.addFault(testsupport::SpoilOnce(*c.fault, 3, 33648));
        }
        clearTrace();
        usertest::Choose(c.combo, c.index);
        EXPECT_EQ(execute(), 0);
        // The frames alone: after an unanswered request the link's own
        // settling wait comes first.
        QStringList frames = trace();
        frames.removeIf([](const QString &line) { return line.startsWith(QLatin1String("wait")); });
        EXPECT_EQ(frames, c.wire);
        // With a write expected, the new word is the last field of the second line: "2 HR 33648 :=
        // 18" gives 18. With only the read expected, the register must still hold its starting
        // word.
        EXPECT_EQ(hr(1, 33648), c.wire.size() == 2 ? c.wire[1].section(u' ', -1).toUInt() : c.held);
        expectSelectedBack();
        sim.clearFaults();
        clk.advance(Modbus::kLateReplyMs + Modbus::kSettleMaxMs);
    }
}

// The dry-contact test pair: ON forces relay 1 to power production and
// starts the test, OFF restores the mode read; each gives way to the other.
TEST_F(Sequences, DryContactTestButtonsRunInTurn)
{
    // Mode 3 differs from the 2 that the test forces, so a restored 3 can only come from the word
    // read at the start.
    sim.setValue(devs[1], pvsim::Space::Holding, 52738, 3);
    clearTrace();
    emit w.Btn_DryContactTest3PON->clicked();
    // Colours and buttons change with the click itself, before the command has run.
    EXPECT_EQ(vcl::fontColor(w.Label_MultiRelay1), vcl::clRed);
    EXPECT_EQ(vcl::fontColor(w.Label_PowerPro1), vcl::clRed);
    EXPECT_FALSE(w.Btn_DryContactTest3PON->isEnabled());
    EXPECT_TRUE(w.Btn_DryContactTest3POFF->isEnabled());
    EXPECT_EQ(execute(), 0);
    EXPECT_EQ(trace(), (QStringList{"2 read HR 52738 x1", "2 HR 52738 := 2", "2 HR 52742 := 1"}));

    // Only the records are cleared. The mode saved by the ON command stays and is used by the OFF
    // command below.
    clearTrace();
    emit w.Btn_DryContactTest3POFF->clicked();
    EXPECT_TRUE(w.Btn_DryContactTest3PON->isEnabled());
    EXPECT_FALSE(w.Btn_DryContactTest3POFF->isEnabled());
    EXPECT_EQ(execute(), 0);
    // The relay mode is written back before the test is ended, and no new read is made: the 3
    // comes from the ON command.
    EXPECT_EQ(trace(), (QStringList{"2 HR 52738 := 3", "2 HR 52742 := 0"}));
    expectSelectedBack();
}

} // namespace
