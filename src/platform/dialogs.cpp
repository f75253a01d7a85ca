#include "platform/dialogs.h"

#include <QDebug>

namespace pv {
namespace {

// A program without windows: nothing can be shown, so the text is kept in
// the error output and every dialog ends as one the user closed.
class NoWindowDialogs : public Dialogs {
public:
    DialogResult messageBox(const QString &text, const QString &, MessageIcon, MessageButtons buttons) override
    {
        qWarning().noquote() << text;
        return ClosedBoxAnswer(buttons);
    }
    std::optional<QString> inputQuery(const QString &, const QString &prompt, const QString &, bool) override
    {
        qWarning().noquote() << prompt;
        // No value, unlike an empty string, which could be an entered answer.
        return std::nullopt;
    }
    QString openFile(const QString &, const QString &, const QString &) override { return QString(); }
    QString saveFile(const QString &, const QString &, const QString &, const QString &) override
    {
        return QString();
    }
    QString chooseFolder(const QString &, const QString &, const QString &) override { return QString(); }
};

Dialogs *g_dialogs = nullptr;
Dialogs *g_program = nullptr;

} // namespace

Dialogs &dialogs()
{
    static NoWindowDialogs none;
    return g_dialogs ? *g_dialogs : g_program ? *g_program : none;
}

void setDialogs(Dialogs *d) { g_dialogs = d; }
void setProgramDialogs(Dialogs *d) { g_program = d; }

// Saves the override in force, so scopes can nest if they end in reverse order; a setDialogs()
// call made inside is undone at the end.
ScopedDialogs::ScopedDialogs(Dialogs &d) : m_previous(g_dialogs) { g_dialogs = &d; }
ScopedDialogs::~ScopedDialogs() { g_dialogs = m_previous; }

// Closing picks the answer that declines, except that a box with only Ok has no other answer to
// give.
DialogResult ClosedBoxAnswer(MessageButtons buttons)
{
    return buttons == MessageButtons::Ok      ? DialogResult::Ok
           : buttons == MessageButtons::YesNo ? DialogResult::No
                                              : DialogResult::Cancel;
}

QString qtFileFilter(const QString &filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(u';', u' ');
        out << QStringLiteral("%1 (%2)").arg(parts[i], patterns.simplified());
    }
    // An odd count leaves the last part without a partner; the empty one after a trailing '|' is
    // dropped.
    if (parts.size() % 2 == 1 && !parts.back().isEmpty())
        out << parts.back(); // a lone pattern
    return out.join(QStringLiteral(";;"));
}

} // namespace pv
