#pragma once
#include <QString>

#include <optional>

// The small standard dialogs: message boxes, the input box, file open/save and
// folder choice. Code calls them through pv::dialogs(), so tests can answer
// them in order and read back every text shown (see scripteddialogs.h). The
// interface knows no widgets; the Qt implementation is forms/qtdialogs.h.
namespace pv {

enum class MessageIcon { None, Information, Warning, Error, Question };
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class DialogResult { Ok, Cancel, Yes, No };

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // An empty caption shows the application's name. Returns the button pressed;
    // closing the box counts as Cancel (No for a Yes/No box).
    virtual DialogResult messageBox(const QString &text, const QString &caption, MessageIcon icon,
                                    MessageButtons buttons) = 0;
    // nullopt when cancelled. masked hides what is typed (access codes).
    virtual std::optional<QString> inputQuery(const QString &caption, const QString &prompt,
                                              const QString &initial, bool masked) = 0;
    // Filters are written as the stored texts have them: description|pattern
    // pairs ("*.csv|*.csv", "Images|*.png;*.bmp"). The empty text when cancelled.
    virtual QString openFile(const QString &caption, const QString &folder, const QString &filter) = 0;
    virtual QString saveFile(const QString &caption, const QString &folder, const QString &fileName,
                             const QString &filter) = 0;
    // The chosen folder without a trailing '/', empty when cancelled. root is
    // where browsing starts when initial is empty.
    virtual QString chooseFolder(const QString &caption, const QString &root, const QString &initial) = 0;

    // Shorthands for the common boxes.
    void showMessage(const QString &text) { messageBox(text, QString(), MessageIcon::None, MessageButtons::Ok); }
    void information(const QString &text, const QString &caption = QString())
    {
        messageBox(text, caption, MessageIcon::Information, MessageButtons::Ok);
    }
    void warning(const QString &text, const QString &caption = QString())
    {
        messageBox(text, caption, MessageIcon::Warning, MessageButtons::Ok);
    }
    void error(const QString &text, const QString &caption = QString())
    {
        messageBox(text, caption, MessageIcon::Error, MessageButtons::Ok);
    }
    // True for Yes.
    bool askYesNo(const QString &text, const QString &caption = QString(),
                  MessageIcon icon = MessageIcon::Question)
    {
        return messageBox(text, caption, icon, MessageButtons::YesNo) == DialogResult::Yes;
    }
    // The input box of the class library: a cancelled box gives the initial text.
    QString inputBox(const QString &caption, const QString &prompt, const QString &initial)
    {
        return inputQuery(caption, prompt, initial, false).value_or(initial);
    }
    // The same with what is typed hidden, for access codes.
    QString maskedInputBox(const QString &caption, const QString &prompt, const QString &initial)
    {
        return inputQuery(caption, prompt, initial, true).value_or(initial);
    }
};

// The dialogs in force: those a test installed, else the program's own (the
// Qt ones, which the widget side installs with UseQtDialogs). Where no one
// installed any (a program without windows) a box shows nothing: its text
// goes to the error output and it answers as closed.
Dialogs &dialogs();
// nullptr restores the program's own dialogs. Not owned.
void setDialogs(Dialogs *d);
// The program's own dialogs, for the life of the program. Not owned.
void setProgramDialogs(Dialogs *d);

class ScopedDialogs {
public:
    explicit ScopedDialogs(Dialogs &d);
    ~ScopedDialogs();
    ScopedDialogs(const ScopedDialogs &) = delete;
    ScopedDialogs &operator=(const ScopedDialogs &) = delete;

private:
    Dialogs *m_previous;
};

// What a box closed without a choice answers: Ok for an OK box, No for a
// Yes/No box, Cancel otherwise.
DialogResult ClosedBoxAnswer(MessageButtons buttons);

// "desc|pattern|desc|pattern" -> Qt's "desc (pattern);;desc (pattern)";
// ';' between patterns becomes a blank.
QString qtFileFilter(const QString &filter);

} // namespace pv
