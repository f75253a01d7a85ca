#pragma once
#include "platform/dialogs.h"

#include <QStringList>

#include <deque>
#include <vector>

// Dialogs for tests: answers given beforehand are used in order, and every
// dialog shown is recorded with its texts. A box with only an OK button needs
// no answer. A dialog that finds no answer, or an answer of the wrong kind,
// is cancelled and noted in problems(), so a test sees an unexpected prompt.
namespace pv {

struct ShownDialog {
    enum class Kind { Message, Input, OpenFile, SaveFile, Folder };
    Kind kind = Kind::Message;
    QString caption = {};
    QString text = {}; // the message, or the prompt of an input box
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
    bool masked = false;
    QString initial = {}; // input text, folder, or file name offered
    QString filter = {};
};

class ScriptedDialogs : public Dialogs {
public:
    // Queue answers, in the order the dialogs will come.
    ScriptedDialogs &answer(DialogResult button); // a message box with a choice
    ScriptedDialogs &answerText(const QString &text); // an input box
    ScriptedDialogs &answerPath(const QString &path); // a file or folder dialog
    ScriptedDialogs &cancel();                        // any dialog

    const std::vector<ShownDialog> &shown() const { return m_shown; }
    // The message of each box, the caption of every other dialog, in order.
    QStringList texts() const;
    // True when a dialog showed exactly this text.
    bool saw(const QString &text) const { return texts().contains(text); }
    QStringList problems() const { return m_problems; }
    // Answers not used yet.
    int pending() const { return static_cast<int>(m_answers.size()); }
    void clear();

    DialogResult messageBox(const QString &text, const QString &caption, MessageIcon icon,
                            MessageButtons buttons) override;
    std::optional<QString> inputQuery(const QString &caption, const QString &prompt, const QString &initial,
                                      bool masked) override;
    QString openFile(const QString &caption, const QString &folder, const QString &filter) override;
    QString saveFile(const QString &caption, const QString &folder, const QString &fileName,
                     const QString &filter) override;
    QString chooseFolder(const QString &caption, const QString &root, const QString &initial) override;

private:
    struct Answer {
        enum class Kind { Button, Text, Path, Cancel } kind;
        DialogResult button = DialogResult::Cancel;
        QString text;
    };
    // The next answer when it is of kind k (or a cancel); nullopt otherwise.
    std::optional<Answer> take(Answer::Kind k, const ShownDialog &d);
    // Records the dialog and takes its text answer; nullopt when there is
    // none that fits or it is a cancel.
    std::optional<QString> answered(const ShownDialog &d, Answer::Kind k);

    std::deque<Answer> m_answers;
    std::vector<ShownDialog> m_shown;
    QStringList m_problems;
};

} // namespace pv
