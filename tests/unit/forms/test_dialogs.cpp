/*
 * Checks the dialog layer from two sides: a script that answers from a queue and records what it
 * was asked, and real Qt dialogs driven from inside their own event loops. Scripted cases either
 * install the script behind pv::dialogs() through a ScopedDialogs object or call it directly. A Qt
 * dialog call blocks until the dialog closes, so the test must arm whenModal before making it; the
 * timer started there then runs the test's action within the dialog's loop. Tables cover the plain
 * helpers that choose a start folder and translate file filters.
 */
#include "forms/qtdialogs.h"
#include "platform/dialogs.h"
#include "platform/scripteddialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

namespace {

using pv::DialogResult;
using pv::MessageButtons;
using pv::MessageIcon;

TEST(ScriptedDialogs, AnswersInOrderAndRecordsEveryText)
{
    pv::ScriptedDialogs script;
    // Five answers for the five calls below that need one, used in the order queued. The two plain
    // messages take none, so adding a prompt between these calls shifts every later answer.
    script.answer(DialogResult::Yes).cancel().answerText("4821").answerPath("/tmp/model.csv").cancel();
    pv::ScopedDialogs scope(script);

    pv::dialogs().showMessage("COM Can't Open"); // OK only: takes no answer
    EXPECT_TRUE(pv::dialogs().askYesNo("Are you sure to set 50Hz?", "Warning"));
    // Uses up the first cancel(): a cancelled input box gives back its preset, so the caller sees
    // the same text as if the user had accepted it unchanged.
    EXPECT_EQ(pv::dialogs().maskedInputBox("Input Password Please", "", "Password"), "Password");
    EXPECT_EQ(pv::dialogs().maskedInputBox("Input Password Please", "", "Password"), "4821");
    EXPECT_EQ(pv::dialogs().openFile("Open", "", "*.csv|*.csv"), "/tmp/model.csv");
    EXPECT_EQ(pv::dialogs().chooseFolder("Please Select a LYR Folder", "Config", ""), "");
    pv::dialogs().error("Password Error");

    // All seven calls are recorded, also the two that used no answer. For the file and folder
    // dialogs the recorded text is their title.
    EXPECT_EQ(script.texts(), QStringList({"COM Can't Open", "Are you sure to set 50Hz?", "Input Password Please",
                                           "Input Password Please", "Open", "Please Select a LYR Folder",
                                           "Password Error"}));
    // Entries count from 0 in call order: 1 is the yes/no question, 2 the first password box, 4
    // openFile, 5 chooseFolder and 6 the error.
    const auto &shown = script.shown();
    EXPECT_EQ(shown[1].caption, "Warning");
    EXPECT_EQ(shown[1].buttons, MessageButtons::YesNo);
    EXPECT_TRUE(shown[2].masked);
    EXPECT_EQ(shown[2].initial, "Password");
    EXPECT_EQ(shown[4].filter, "*.csv|*.csv");
    EXPECT_EQ(shown[5].initial, "Config");
    EXPECT_EQ(shown[6].icon, MessageIcon::Error);
    EXPECT_TRUE(script.saw("COM Can't Open"));
    // The whole text has to match; the beginning of a recorded text is not enough.
    EXPECT_FALSE(script.saw("COM Can't"));
    EXPECT_EQ(script.pending(), 0);
    EXPECT_TRUE(script.problems().isEmpty()) << script.problems().join("\n").toStdString();
}

TEST(ScriptedDialogs, UnexpectedPromptsAreCancelledAndReported)
{
    pv::ScriptedDialogs script;
    // With nothing queued the script returns the refusing answer at once instead of waiting, and
    // notes a problem.
    EXPECT_FALSE(script.askYesNo("unasked")) << "no answer: No";
    EXPECT_EQ(script.problems().size(), 1);

    // Clearing also drops the problem noted above; otherwise the next count would be 2.
    script.clear();
    script.answerText("text");
    EXPECT_EQ(script.messageBox("q", "", MessageIcon::Question, MessageButtons::OkCancel), DialogResult::Cancel);
    EXPECT_EQ(script.pending(), 1) << "an answer of the wrong kind stays for the dialog it was meant for";
    EXPECT_EQ(script.inputQuery("c", "p", "", false), std::optional<QString>("text"));
    // Still the one problem from the message box: the input query found the answer meant for it
    // and added none.
    EXPECT_EQ(script.problems().size(), 1);

    script.clear();
    // Ok is no button of a yes/no box, so it cannot be handed out as its result; the box counts as
    // refused and gives No.
    script.answer(DialogResult::Ok);
    EXPECT_EQ(script.messageBox("yes or no", "", MessageIcon::None, MessageButtons::YesNo), DialogResult::No);
    EXPECT_EQ(script.problems().size(), 1);
}

TEST(ScriptedDialogs, ScopesNestAndRestore)
{
    // With no scope alive the Qt dialogs are in charge. The address is kept to check that the same
    // object is back at the end.
    pv::Dialogs *outside = &pv::dialogs();
    EXPECT_NE(dynamic_cast<pv::QtDialogs *>(outside), nullptr);
    // Declared outside the inner blocks, so both scripts outlive the scopes that install them.
    pv::ScriptedDialogs a, b;
    {
        pv::ScopedDialogs sa(a);
        {
            pv::ScopedDialogs sb(b);
            EXPECT_EQ(&pv::dialogs(), &b);
        }
        EXPECT_EQ(&pv::dialogs(), &a);
    }
    EXPECT_EQ(&pv::dialogs(), outside);
}

// Acts on the next modal dialog once it is up (the Qt dialogs run their own loop).
void whenModal(std::function<void(QWidget *)> act)
{
    // On the heap and without a parent, because whenModal returns before the dialog is even
    // opened. The timer deletes itself once it has acted.
    auto *timer = new QTimer;
    timer->setInterval(5);
    // The lambda holds its own copy of act, but the actions in these tests capture locals by
    // reference. The dialog call must therefore follow in the same test, while those locals still
    // live.
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (QWidget *w = QApplication::activeModalWidget()) {
            // Stopped before act runs, so the action happens once even if it enters an event loop
            // itself. deleteLater is needed because the timer is still emitting the signal that
            // runs this code.
            timer->stop();
            timer->deleteLater();
            act(w);
        }
    });
    timer->start();
}

TEST(QtDialogs, AccessCodeInputIsMasked)
{
    pv::QtDialogs qt;
    // Starts as the opposite of what is expected, so the check below cannot pass unless the action
    // ran.
    QLineEdit::EchoMode seen = QLineEdit::Normal;
    QString preset;
    whenModal([&](QWidget *w) {
        auto *dlg = qobject_cast<QInputDialog *>(w);
        if (!dlg) {
            w->close(); // never leave a test hanging in a modal loop
            // FAIL returns from the lambda alone; the test itself goes on once the closed dialog
            // lets maskedInputBox return.
            FAIL() << "no input dialog";
        }
        seen = dlg->textEchoMode();
        preset = dlg->textValue();
        EXPECT_EQ(dlg->windowTitle(), "Input Password Please");
        dlg->setTextValue("4821");
        dlg->accept();
    });
    EXPECT_EQ(qt.maskedInputBox("Input Password Please", "", "Password"), "4821");
    EXPECT_EQ(seen, QLineEdit::Password);
    EXPECT_EQ(preset, "Password");

    whenModal([&](QWidget *w) {
        seen = qobject_cast<QInputDialog *>(w)->textEchoMode();
        qobject_cast<QDialog *>(w)->reject();
    });
    EXPECT_EQ(qt.inputBox("Caption", "Prompt", "kept"), "kept") << "cancel gives the preset text";
    EXPECT_EQ(seen, QLineEdit::Normal);
}

TEST(QtDialogs, MessageBoxReportsTheButtonPressed)
{
    pv::QtDialogs qt;
    QString text, title;
    whenModal([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (!box) {
            w->close();
            FAIL() << "no message box";
        }
        text = box->text();
        title = box->windowTitle();
        box->button(QMessageBox::No)->click();
    });
    EXPECT_EQ(qt.messageBox("Are you sure to set 60Hz?", "Warning", MessageIcon::Warning, MessageButtons::YesNo),
              DialogResult::No);
    EXPECT_EQ(text, "Are you sure to set 60Hz?");
    EXPECT_EQ(title, "Warning");

    whenModal([](QWidget *w) { qobject_cast<QMessageBox *>(w)->button(QMessageBox::Yes)->click(); });
    EXPECT_TRUE(qt.askYesNo("Sure?"));
    // Rejecting the box, as Escape does, must come back as Cancel although no button was clicked.
    whenModal([](QWidget *w) { qobject_cast<QDialog *>(w)->reject(); });
    EXPECT_EQ(qt.messageBox("Go on?", "", MessageIcon::Question, MessageButtons::OkCancel), DialogResult::Cancel);
}

// A close or a signal closes the boxes that are up: the code that showed
// them goes on as after their Cancel, and non-modal windows stay.
TEST(QtDialogs, OpenBoxesAreRejectedAndTheCodeThatShowedThemGoesOn)
{
    pv::QtDialogs qt;
    // An ordinary window that is open during both rejections and must survive them.
    QWidget beside;
    beside.show();
    whenModal([](QWidget *) { pv::RejectOpenBoxes(); });
    EXPECT_EQ(qt.messageBox("Day 0 not read", "", MessageIcon::Warning, MessageButtons::OkCancel),
              DialogResult::Cancel);
    whenModal([](QWidget *) { pv::RejectOpenBoxes(); });
    EXPECT_TRUE(qt.openFile("", "", "*.csv|*.csv").isEmpty());
    EXPECT_TRUE(beside.isVisible());
}

// A log folder not made yet starts the dialog in the nearest folder above
// it that exists, never in the working folder.
TEST(QtDialogs, FileDialogsStartInTheFolderGivenOrTheNearestOneAboveIt)
{
    QTemporaryDir home;
    // DataLog is the one folder that exists below home; the other cases name folders that were
    // never made.
    ASSERT_TRUE(QDir(home.path()).mkpath("DataLog"));
    const QString dataLog = home.filePath("DataLog");
    const struct {
        const char *name;
        QString folder;
        QString starts;
    } cases[] = {
        {"there", dataLog + "/", dataLog},
        {"not made yet", home.filePath("UpgradeLog/"), home.path()},
        {"two levels missing", home.filePath("a/b"), home.path()},
    };
    pv::QtDialogs qt;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Checked first on the helper, then through a real dialog, to show that openFile uses the
        // same rule.
        EXPECT_EQ(pv::DialogStartFolder(c.folder), c.starts);
        QString seen;
        whenModal([&](QWidget *w) {
            auto *dlg = qobject_cast<QFileDialog *>(w);
            if (!dlg) {
                w->close();
                FAIL() << "no file dialog";
            }
            seen = dlg->directory().absolutePath();
            dlg->reject();
        });
        EXPECT_EQ(qt.openFile("Open", c.folder, "*.csv|*.csv"), "");
        EXPECT_EQ(seen, c.starts);
    }
    // No folder given stays empty: the search upwards does not turn it into some existing folder.
    EXPECT_EQ(pv::DialogStartFolder(QString()), QString());
}

TEST(QtDialogs, FileFiltersTranslate)
{
    // Text and pattern pairs become one entry each, joined by ";;", with semicolons between
    // patterns turned into spaces. A filter without a bar passes unchanged.
    const std::pair<const char *, const char *> cases[] = {
        {"*.csv|*.csv", "*.csv (*.csv)"},
        {"Images|*.png;*.bmp|All files|*.*", "Images (*.png *.bmp);;All files (*.*)"},
        {"*.hex", "*.hex"},
        {"", ""},
    };
    for (const auto &[vcl, qt] : cases)
        EXPECT_EQ(pv::qtFileFilter(vcl), qt) << vcl;
}

} // namespace
