/*
 * Answers dialogs from a queue prepared in advance instead of showing them. Answers are queued
 * first; each dialog call then records itself in m_shown and takes the front answer through
 * take(), in the order asked. An absent or unsuitable answer is noted in m_problems and the dialog
 * behaves as cancelled, so the caller carries on.
 */
#include "platform/scripteddialogs.h"

namespace pv {
namespace {

bool offers(MessageButtons set, DialogResult r)
{
    switch (set) {
    case MessageButtons::Ok: return r == DialogResult::Ok;
    case MessageButtons::OkCancel: return r == DialogResult::Ok || r == DialogResult::Cancel;
    case MessageButtons::YesNo: return r == DialogResult::Yes || r == DialogResult::No;
    // Of the results named in this function, Ok is the one this set lacks.
    case MessageButtons::YesNoCancel: return r != DialogResult::Ok;
    }
    return false;
}

// Picks the refusing button each set has: No where there is no Cancel, and Ok where it is the sole
// choice.
DialogResult cancelled(MessageButtons set)
{
    return set == MessageButtons::YesNo ? DialogResult::No
         : set == MessageButtons::Ok    ? DialogResult::Ok
                                        : DialogResult::Cancel;
}

} // namespace

ScriptedDialogs &ScriptedDialogs::answer(DialogResult button)
{
    m_answers.push_back({Answer::Kind::Button, button, {}});
    return *this;
}

ScriptedDialogs &ScriptedDialogs::answerText(const QString &text)
{
    // The button is a filler, since answered() reads only the text; the same holds for paths.
    m_answers.push_back({Answer::Kind::Text, DialogResult::Ok, text});
    return *this;
}

ScriptedDialogs &ScriptedDialogs::answerPath(const QString &path)
{
    m_answers.push_back({Answer::Kind::Path, DialogResult::Ok, path});
    return *this;
}

ScriptedDialogs &ScriptedDialogs::cancel()
{
    m_answers.push_back({Answer::Kind::Cancel, DialogResult::Cancel, {}});
    return *this;
}

QStringList ScriptedDialogs::texts() const
{
    QStringList out;
    // Message boxes are known by their text, the other dialogs by their caption; take() names them
    // in the same way in its problems.
    for (const ShownDialog &d : m_shown)
        out << (d.kind == ShownDialog::Kind::Message ? d.text : d.caption);
    return out;
}

void ScriptedDialogs::clear()
{
    m_answers.clear();
    m_shown.clear();
    m_problems.clear();
}

// Hands out the front answer if it suits the dialog. On a mismatch the answer stays queued: with a
// text queued before a button, a Yes/No box reports a problem and the text is still there for the
// next input dialog.
std::optional<ScriptedDialogs::Answer> ScriptedDialogs::take(Answer::Kind k, const ShownDialog &d)
{
    const QString what = d.kind == ShownDialog::Kind::Message ? d.text : d.caption;
    if (m_answers.empty()) {
        m_problems << QStringLiteral("no answer for \"%1\"").arg(what);
        return std::nullopt;
    }
    const Answer a = m_answers.front();
    // A queued cancel suits every kind of dialog that takes an answer.
    if (a.kind != k && a.kind != Answer::Kind::Cancel) {
        m_problems << QStringLiteral("the next answer does not fit \"%1\"").arg(what);
        return std::nullopt;
    }
    m_answers.pop_front();
    return a;
}

DialogResult ScriptedDialogs::messageBox(const QString &text, const QString &caption, MessageIcon icon,
                                         MessageButtons buttons)
{
    const ShownDialog d{
        .kind = ShownDialog::Kind::Message, .caption = caption, .text = text, .icon = icon, .buttons = buttons};
    // Recorded before an answer is sought, so dialogs that find none still appear in texts().
    m_shown.push_back(d);
    // A box with only Ok uses up no answer, so scripts must not queue one for it; it would go to
    // the next dialog.
    if (buttons == MessageButtons::Ok)
        return DialogResult::Ok;
    const auto a = take(Answer::Kind::Button, d);
    if (!a || a->kind == Answer::Kind::Cancel)
        return cancelled(buttons);
    // The answer has already left the queue by now, unlike one of the wrong kind, so the following
    // dialog gets the next answer.
    if (!offers(buttons, a->button)) {
        m_problems << QStringLiteral("\"%1\" offers no such button").arg(text);
        return cancelled(buttons);
    }
    return a->button;
}

// Common path of the dialogs that return text; nullopt covers both a cancel and a missing or
// unsuitable answer.
std::optional<QString> ScriptedDialogs::answered(const ShownDialog &d, Answer::Kind k)
{
    m_shown.push_back(d);
    const auto a = take(k, d);
    if (!a || a->kind == Answer::Kind::Cancel)
        return std::nullopt;
    return a->text;
}

std::optional<QString> ScriptedDialogs::inputQuery(const QString &caption, const QString &prompt,
                                                   const QString &initial, bool masked)
{
    return answered({.kind = ShownDialog::Kind::Input, .caption = caption, .text = prompt, .masked = masked,
                     .initial = initial},
                    Answer::Kind::Text);
}

QString ScriptedDialogs::openFile(const QString &caption, const QString &folder, const QString &filter)
{
    // A cancelled dialog becomes an empty string, so the caller cannot tell it from an empty path
    // that was queued.
    return answered({.kind = ShownDialog::Kind::OpenFile, .caption = caption, .initial = folder, .filter = filter},
                    Answer::Kind::Path)
        .value_or(QString());
}

QString ScriptedDialogs::saveFile(const QString &caption, const QString &folder, const QString &fileName,
                                  const QString &filter)
{
    // The folder is joined only when there is one, so "b.txt" alone does not turn into "/b.txt".
    return answered({.kind = ShownDialog::Kind::SaveFile,
                     .caption = caption,
                     .initial = folder.isEmpty() ? fileName : folder + u'/' + fileName,
                     .filter = filter},
                    Answer::Kind::Path)
        .value_or(QString());
}

QString ScriptedDialogs::chooseFolder(const QString &caption, const QString &root, const QString &initial)
{
    // The record has one starting folder: root is kept only when initial is empty.
    return answered(
               {.kind = ShownDialog::Kind::Folder, .caption = caption, .initial = initial.isEmpty() ? root : initial},
               Answer::Kind::Path)
        .value_or(QString());
}

} // namespace pv
