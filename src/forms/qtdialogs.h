#pragma once
#include "platform/dialogs.h"

// The dialogs of the program: modal Qt boxes over the active window.
namespace pv {

class QtDialogs : public Dialogs {
public:
    DialogResult messageBox(const QString &text, const QString &caption, MessageIcon icon,
                            MessageButtons buttons) override;
    std::optional<QString> inputQuery(const QString &caption, const QString &prompt, const QString &initial,
                                      bool masked) override;
    QString openFile(const QString &caption, const QString &folder, const QString &filter) override;
    QString saveFile(const QString &caption, const QString &folder, const QString &fileName,
                     const QString &filter) override;
    QString chooseFolder(const QString &caption, const QString &root, const QString &initial) override;
};

// Where a file or folder dialog given folder starts: the folder, or the
// nearest one above it that exists (a log folder not made yet), never the
// working folder, which a missing one would give. Empty stays empty.
QString DialogStartFolder(const QString &folder);

// Closes every box and dialog the program shows modally (as its Cancel,
// Escape or close button would), so the code that showed it goes on: a close
// or a signal must not wait on a box nobody will answer.
void RejectOpenBoxes();

// Makes the Qt dialogs the program's own (see setProgramDialogs); called once
// the application object exists.
void UseQtDialogs();

} // namespace pv
