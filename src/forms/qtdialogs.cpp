/*
 * Shows the program's message, input, file and folder prompts as modal Qt dialogs over the active
 * window, and turns each outcome into the program's own result types. UseQtDialogs hands one
 * lasting instance to setProgramDialogs, which makes these the program's dialogs. File and folder
 * prompts pass their folder through DialogStartFolder first. RejectOpenBoxes works from outside:
 * it rejects the modal boxes that are showing, so the code waiting on them sees an ordinary
 * cancel.
 */
#include "forms/qtdialogs.h"

#include "platform/stopask.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace pv {
namespace {

QString captionOr(const QString &caption)
{
    return caption.isEmpty() ? QGuiApplication::applicationDisplayName() : caption;
}

QWidget *parentWindow()
{
    // Null when no window of the program is active; the dialog then opens without a parent.
    return QApplication::activeWindow();
}

} // namespace

QString DialogStartFolder(const QString &folder)
{
    if (folder.isEmpty())
        return folder;
    // The path is made absolute and loses a trailing slash, so that each climb below drops one
    // folder. With only /data present, /data/logs/may goes to /data/logs and then to /data.
    QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    while (!QFileInfo(path).isDir()) {
        const QString up = QFileInfo(path).absolutePath();
        // A root is its own parent. Without this stop, a drive that is not there would keep the
        // loop running forever.
        if (up == path)
            break;
        path = up;
    }
    return path;
}

void RejectOpenBoxes()
{
    // A dialog run with exec is modal while it shows, so this test finds those that block their
    // caller and leaves modeless windows open.
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QDialog *>(top); box && box->isVisible() && box->windowModality() != Qt::NonModal)
            box->reject();
}

void UseQtDialogs()
{
    // Static, because the pointer handed over has to stay valid after this function returns.
    static QtDialogs qt;
    setProgramDialogs(&qt);
}

DialogResult QtDialogs::messageBox(const QString &text, const QString &caption, MessageIcon icon,
                                   MessageButtons buttons)
{
    // Work that a close stopped fails on its way out: the window is going,
    // and a box nobody asked for would hold the close up.
    if (StopAsked())
        return ClosedBoxAnswer(buttons);
    QMessageBox box(parentWindow());
    box.setWindowTitle(captionOr(caption));
    box.setText(text);
    switch (icon) {
    case MessageIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case MessageIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MessageIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MessageIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case MessageIcon::Question: box.setIcon(QMessageBox::Question); break;
    }
    QMessageBox::StandardButtons set;
    // Cancel suits the two sets that contain it; Ok and YesNo have no such button and name their
    // own below.
    QMessageBox::StandardButton escape = QMessageBox::Cancel;
    switch (buttons) {
    case MessageButtons::Ok: set = QMessageBox::Ok; escape = QMessageBox::Ok; break;
    case MessageButtons::OkCancel: set = QMessageBox::Ok | QMessageBox::Cancel; break;
    case MessageButtons::YesNo: set = QMessageBox::Yes | QMessageBox::No; escape = QMessageBox::No; break;
    case MessageButtons::YesNoCancel: set = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel; break;
    }
    box.setStandardButtons(set);
    box.setEscapeButton(escape);
    const int r = box.exec();
    switch (r) {
    case QMessageBox::Ok: return DialogResult::Ok;
    case QMessageBox::Yes: return DialogResult::Yes;
    case QMessageBox::No: return DialogResult::No;
    // Cancel has no case of its own: it gets the answer ClosedBoxAnswer gives for this button set,
    // just like a box that was never shown because of a stop.
    default: return ClosedBoxAnswer(buttons);
    }
}

std::optional<QString> QtDialogs::inputQuery(const QString &caption, const QString &prompt,
                                             const QString &initial, bool masked)
{
    QInputDialog dlg(parentWindow());
    dlg.setWindowTitle(captionOr(caption));
    dlg.setLabelText(prompt);
    dlg.setInputMode(QInputDialog::TextInput);
    dlg.setTextEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
    dlg.setTextValue(initial);
    // No value means cancelled, which callers can tell from an accepted empty text.
    if (dlg.exec() != QDialog::Accepted)
        return std::nullopt;
    return dlg.textValue();
}

QString QtDialogs::openFile(const QString &caption, const QString &folder, const QString &filter)
{
    return QFileDialog::getOpenFileName(parentWindow(), captionOr(caption), DialogStartFolder(folder),
                                        qtFileFilter(filter));
}

QString QtDialogs::saveFile(const QString &caption, const QString &folder, const QString &fileName,
                            const QString &filter)
{
    // Folder D:/logs and name a.txt start at D:/logs/a.txt. An absolute file name wins over the
    // folder, and without a folder the bare name is passed on.
    const QString start = folder.isEmpty() ? fileName : QDir(DialogStartFolder(folder)).filePath(fileName);
    return QFileDialog::getSaveFileName(parentWindow(), captionOr(caption), start, qtFileFilter(filter));
}

QString QtDialogs::chooseFolder(const QString &caption, const QString &root, const QString &initial)
{
    // The root is only the starting point when no initial folder is given; it does not keep the
    // user from choosing a folder outside it.
    const QString dir = QFileDialog::getExistingDirectory(parentWindow(), captionOr(caption),
                                                          DialogStartFolder(initial.isEmpty() ? root : initial));
    return dir.isEmpty() ? dir : QDir::cleanPath(dir);
}

} // namespace pv
