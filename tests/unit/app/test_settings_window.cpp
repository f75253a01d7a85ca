// The setting rows on the real window: every row's control exists with its
// kind, user actions reach the slot through the binder, code-set values do
// not, and the committer paints the label red.

#include "programfolder.h"
#include "support/switchpictures.h"
#include "support/useractions.h"

#include "app/executorblocks.h"
#include "app/mainwindow.h"
#include "app/settings.h"

#include "forms/vcl.h"
#include "forms/widgets.h"
#include "platform/installsettings.h"
#include "platform/scripteddialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

using namespace pv;
using namespace pv::settings;

namespace {

// The four command fields as one value, so a single comparison also catches a change in a field
// the action should have left alone. The literals are easiest to read against the preset of SetUp:
// a 3 as aux there means the row wrote no aux.
struct Slot {
    quint32 reg, value, aux, code;
    bool operator==(const Slot &) const = default;
};
// Lets a failed EXPECT_EQ print the fields by name; without it gtest falls back to dumping the
// bytes of the struct.
std::ostream &operator<<(std::ostream &os, const Slot &s)
{
    return os << "{reg " << s.reg << " value " << s.value << " aux " << s.aux << " code " << s.code << "}";
}

class SettingsWindow : public ::testing::Test {
protected:
    // These values mark an untouched slot: a test that expects {1, 2, 3, 0} afterwards shows that
    // no command was queued.
    void SetUp() override { preset(1, 2, 3, 0); }

    // Writes the command fields directly, past the rows and the binder, so that no label is
    // painted and no dialog comes up.
    void preset(quint32 reg, quint16 value, quint16 aux, quint32 code)
    {
        Modbus &m = w.ModbusLink;
        m.CmdRegister = reg;
        m.CmdValue = value;
        m.CmdAux = aux;
        m.CmdCode = code;
    }
    Slot slot() const
    {
        const Modbus &m = w.ModbusLink;
        return {m.CmdRegister, m.CmdValue, m.CmdAux, m.CmdCode};
    }

    void key(QWidget *target, int k) { usertest::Key(target, k); }
    void typeEnter(QLineEdit *edit, const QString &text) { usertest::TypeEnter(edit, text); }
    void press(QAbstractButton *b) { usertest::Press(b); }
    void choose(QComboBox *c, int index) { usertest::Choose(c, index); }
    bool red(QWidget *label) const { return vcl::fontColor(label) == vcl::clRed; }

    // The order of these members matters. The scripted dialogs are in place before the window is
    // constructed, and the window, declared last, is destroyed first. ScopedDialogs takes a
    // reference to the member above it and so must follow it.
    ProgramFolder folder;
    ScriptedDialogs dialogs;
    ScopedDialogs scoped{dialogs};
    TForm_Main w;
};

TEST_F(SettingsWindow, EveryRowNamesAControlOfItsKindAndAnExistingLabel)
{
    for (const auto table : AllRowTables()) {
        for (const SettingRow &row : table) {
            const QString name = QString::fromLatin1(row.control);
            SCOPED_TRACE(qPrintable(name));
            const QWidget *c = w.findChild<QWidget *>(name);
            // An ASSERT, since the next check dereferences the control; a missing one ends the
            // test at this row.
            ASSERT_NE(c, nullptr);
            // inherits() also accepts a class derived from the expected one, so a specialised
            // widget still counts as its kind.
            EXPECT_TRUE(c->inherits(qPrintable(kindClassName(row.kind)))) << c->metaObject()->className();
            const QString label = LabelOf(row);
            if (!label.isEmpty()) {
                EXPECT_NE(w.findChild<QLabel *>(label), nullptr) << qPrintable(label);
            }
            if (row.aux) {
                EXPECT_NE(w.findChild<QWidget *>(QString::fromLatin1(row.aux)), nullptr);
            }
            for (const char *read : row.reads)
                EXPECT_NE(w.findChild<QWidget *>(QString::fromLatin1(read)), nullptr) << read;
        }
    }
}

TEST_F(SettingsWindow, EnterQueuesTheWriteAndPaintsTheLabelRed)
{
    typeEnter(w.Edit_UHighOFF, "250");
    // 250 typed becomes 2500, as this row sends tenths; the aux of 3 is still the preset one.
    EXPECT_EQ(slot(), (Slot{33552, 2500, 3, 6}));
    EXPECT_TRUE(red(w.Label_UHighOFF));
    EXPECT_TRUE(dialogs.texts().isEmpty());
}

TEST_F(SettingsWindow, OtherKeysAndCodeSetTextsQueueNothing)
{
    // Text set by code, a key other than Enter, a textChanged signal, a combo index and a radio
    // state set by code: none of them may count as a user action.
    w.Edit_UHighOFF->setText("250");
    key(w.Edit_UHighOFF, Qt::Key_A);
    emit w.Edit_UHighOFF->textChanged("250");
    w.Combo_Baudrate->setCurrentIndex(1);
    vcl::setChecked(w.Radio_3P3W, true);
    EXPECT_EQ(slot(), (Slot{1, 2, 3, 0}));
    EXPECT_FALSE(red(w.Label_UHighOFF));
}

TEST_F(SettingsWindow, BadInputShowsAMessageAndLeavesTheSlot)
{
    // The inputs fail in different ways: no text, no number, 7000 that would scale to 70000 and
    // exceed a 16-bit word, a negative, an exponent beyond the range of a double, and a digit
    // string far too long for the register.
    for (const char *bad : {"", "abc", "7000", "-5", "1e400", "12345678901234567890"}) {
        SCOPED_TRACE(bad);
        // Emptied for each input, so that the count of one below belongs to this input alone.
        dialogs.clear();
        typeEnter(w.Edit_UHighOFF, bad);
        EXPECT_EQ(slot(), (Slot{1, 2, 3, 0}));
        EXPECT_EQ(dialogs.texts().size(), 1);
    }
    EXPECT_FALSE(red(w.Label_UHighOFF));
}

// A fresh window's relay selector shows no item: the relay edits write
// relay 1, the relay the relay reader reads then; the second item relay 2.
TEST_F(SettingsWindow, RelayEditsWithNoRelayChosenWriteRelay1)
{
    ASSERT_EQ(w.Combo_SelectRelay->currentIndex(), -1);
    typeEnter(w.Edit_Relay1_FEW1, "5");
    EXPECT_EQ(slot(), (Slot{52739, 5, 3, 6}));
    typeEnter(w.Edit_Relay1Temp1, "45.7");
    // 45.7 is sent as 457 tenths, in a register of the same relay block.
    EXPECT_EQ(slot(), (Slot{52746, 457, 3, 6}));
    choose(w.Combo_MultiRelay1, 2);
    EXPECT_EQ(slot(), (Slot{52738, 2, 3, 6}));
    // Index 1 is the second relay: the same edit now writes 52751 instead of 52739, twelve
    // registers further on.
    choose(w.Combo_SelectRelay, 1);
    typeEnter(w.Edit_Relay1_FEW1, "5");
    EXPECT_EQ(slot(), (Slot{52751, 5, 3, 6}));
}

TEST_F(SettingsWindow, TheLastActionOfAPassWinsAndUnwrittenFieldsStay)
{
    // An aux of 77, unlike the usual 3, shows that none of the three actions below writes that
    // field.
    preset(1, 2, 77, 0);
    typeEnter(w.Edit_UHighOFF, "250");
    typeEnter(w.Edit_FHighOFFTime, "700");
    // There is one slot and no queue, so the second Enter replaces the first command. This time
    // row sends 700 as 60000 + 700 = 60700.
    EXPECT_EQ(slot(), (Slot{33569, 60700, 77, 6}));
    // "Energize" leaves the register of the command before.
    choose(w.Combo_EnterService_Mode, 1);
    EXPECT_EQ(slot(), (Slot{33569, 0x8001, 77, 8160}));
    EXPECT_TRUE(red(w.Label_EnterService_Mode));
}

TEST_F(SettingsWindow, PressesSeeTheStateBeforeTheClick)
{
    // Setting the box by code queues nothing; it only prepares the state that the press below has
    // to see.
    vcl::setChecked(w.Check_ConstVolt, true);
    press(w.Check_ConstVolt);
    EXPECT_EQ(slot(), (Slot{825, 0xFFFF, 3, 6}));
    // The second press tests the other branch only if the first one really cleared the box, hence
    // the ASSERT.
    ASSERT_FALSE(w.Check_ConstVolt->isChecked()); // the click went through
    press(w.Check_ConstVolt);
    EXPECT_EQ(slot().code, 10u);

    press(w.Radio_NightModeON);
    EXPECT_EQ(slot(), (Slot{48158, 0x8040, 3, 6}));
    press(w.Radio_3P4W);
    EXPECT_EQ(slot(), (Slot{24649, 0, 3, 5}));
}

TEST_F(SettingsWindow, ComboChoicesAndButtons)
{
    // Item 1 sends the value 3, so what is sent is not the item's index.
    choose(w.Combo_Baudrate, 1);
    EXPECT_EQ(slot(), (Slot{33821, 3, 3, 6}));
    EXPECT_TRUE(red(w.Label_Baudrate));
    w.Button3->click();
    EXPECT_EQ(slot().code, 162u);
    w.Btn_ClearLog->click();
    EXPECT_EQ(slot(), (Slot{24624, 0xFF00, 3, 5}));
}

TEST_F(SettingsWindow, RemotePictureShowsTheNewStateAtOnce)
{
    // Gives the window its switch pictures before the clicks; the checks below tell the on and off
    // pictures apart by the pixel at (30, 10).
    testsupport::SetSwitchPictures(w);

    w.RemoteOn = 0;
    emit w.Image_InvRemote->clicked();
    EXPECT_EQ(slot(), (Slot{24576, 0xFF00, 3, 5}));
    EXPECT_EQ(w.Image_InvRemote->canvas().pixelColor(30, 10), QColor(Qt::green));
    // RemoteOn follows only the next read: a second click sends the same.
    emit w.Image_InvRemote->clicked();
    EXPECT_EQ(slot().value, 0xFF00u);
    // Stands in for a read that reports the inverter as on; from that state the click sends 0 and
    // shows the gray picture.
    w.RemoteOn = 1;
    emit w.Image_InvRemote->clicked();
    EXPECT_EQ(slot().value, 0u);
    EXPECT_EQ(w.Image_InvRemote->canvas().pixelColor(30, 10), QColor(Qt::gray));
}

// Adds three access codes and a power scale of 10. The codes are installed after the window has
// been built, and the object holding them is destroyed before the window, because members of a
// derived class go first.
class SettingsAccess : public SettingsWindow {
protected:
    void SetUp() override
    {
        SettingsWindow::SetUp();
        InstallSettings s;
        s.accessCodes = {QStringLiteral("1111"), QStringLiteral("2222"), QStringLiteral("3333")};
        install = std::make_unique<ScopedInstallSettings>(s);
        w.PowerScale = 10;
    }
    std::unique_ptr<ScopedInstallSettings> install;
};

TEST_F(SettingsAccess, MaxPowerAsksForTheCodeFirst)
{
    // A wrong code gives two dialogs, the masked prompt and then the error, and leaves the slot as
    // preset.
    dialogs.answerText("9999");
    typeEnter(w.Edit_MaxPower, "5000");
    EXPECT_EQ(slot(), (Slot{1, 2, 3, 0}));
    ASSERT_EQ(dialogs.shown().size(), 2u);
    EXPECT_EQ(dialogs.shown()[0].caption, "Input Password Please");
    EXPECT_TRUE(dialogs.shown()[0].masked);
    EXPECT_EQ(dialogs.shown()[1].text, "Password Error");
    // The entered code is kept even when it is wrong, yet it does not count as known: the next
    // Enter has to prompt again to receive 2222.
    EXPECT_EQ(w.AccessCode, "9999");

    dialogs.clear();
    dialogs.answerText("2222");
    typeEnter(w.Edit_MaxPower, "5000");
    // 5000 W at a power scale of 10 is sent as 500.
    EXPECT_EQ(slot(), (Slot{33595, 500, 3, 6}));
    EXPECT_TRUE(red(w.Label_MaxPower));

    // The code stays known: no second prompt; broadcast leaves the scaling
    // to the executor and hands it the watts whole.
    dialogs.clear();
    vcl::setChecked(w.Radio_CmdBroadcast, true);
    typeEnter(w.Edit_MaxPower, "100000");
    // The 500 is left over from the write before: broadcast fills CmdValue32 with the watts and
    // changes the code to 595 without touching CmdValue.
    EXPECT_EQ(slot(), (Slot{33595, 500, 3, 595}));
    EXPECT_EQ(w.ModbusLink.CmdValue32, 100000u);
    EXPECT_TRUE(dialogs.shown().empty());
}

TEST_F(SettingsAccess, SettingsFilePicturesNeedTheCodeButNotInLayoutEditMode)
{
    // A cancelled prompt ends as a wrong code does, with the error text and no command.
    dialogs.cancel();
    emit w.Image_SaveGridSet->clicked();
    EXPECT_EQ(slot().code, 0u);
    EXPECT_TRUE(dialogs.saw("Password Error"));

    dialogs.clear();
    // In this mode the picture queues its command without a prompt, although no valid code has
    // been entered.
    w.LayoutEditMode = 1;
    emit w.Image_OpenGridSet->clicked();
    EXPECT_EQ(slot().code, 421u);
    EXPECT_TRUE(dialogs.shown().empty());
}

// Calls the reporting function directly, with reply fields set by hand, so no link is needed. In
// Modbus an exception reply carries the function code with its top bit set, 6 | 0x80 = 0x86,
// followed by the exception code in the next byte, here 4.
TEST_F(SettingsWindow, AFailedWriteIsToldInTheEventLogAndStatusBar)
{
    Modbus &m = w.ModbusLink;
    struct Reply {
        const char *what;
        uint32_t result;
        quint8 ok, fc, byte2;
        bool accepted;
        const char *says;
        // The default lets the rows leave the slave out; the last row sets 0, which turns the same
        // silent reply into "no inverter selected".
        quint8 slave = 1;
    } const replies[] = {
        {"accepted", 0, 1, 6, 0, true, ""},
        {"exception", 0, 1, 0x86, 4, false, "refused, exception 04"},
        {"silence", 0, 0, 0, 0, false, "no valid reply"},
        {"link down", 1, 0, 0, 0, false, "link failure"},
        {"no inverter known", 0, 0, 0, 0, false, "no inverter selected", 0},
    };
    for (const Reply &r : replies) {
        SCOPED_TRACE(r.what);
        m.SlaveId = r.slave;
        m.ReplyOk = r.ok;
        m.RxFrame[1] = r.fc;
        m.RxFrame[2] = r.byte2;
        // Cleared for each case, so that text left by the case before cannot satisfy or spoil the
        // checks.
        w.StatusBar->setPanelText(10, QString());
        EXPECT_EQ(ReportWriteResult(&w, 33552, 2500, 6, r.result), r.accepted);
        const QString shown = w.StatusBar->panelText(10);
        if (r.accepted) {
            EXPECT_TRUE(shown.isEmpty());
        } else {
            EXPECT_TRUE(shown.contains("HR 33552 := 2500")) << qPrintable(shown);
            EXPECT_TRUE(shown.contains(r.says)) << qPrintable(shown);
        }
    }
}

} // namespace
