#pragma once
#include "link/linkview.h"

#include <QString>

#include <utility>
#include <vector>

// What the link says of its failures in words. A failure line that comes
// pass after pass ("Error - Send") is said once and then counted, and the
// count said when the run of failures ends; the link's condition ("No reply
// from ID 1 at 9600 baud") is said only when it changes. Both go to the
// event log, the condition also to the status bar's message panel.
namespace pv {

class LinkNotices {
public:
    // A failure line: said the first time since the link last worked, only
    // counted after that.
    void repeat(LinkView &view, const QString &line);
    // The link's condition: shown when it differs from the one shown last,
    // and logged as a failure line.
    void condition(LinkView &view, const QString &text);
    // The link works again: the lines held back are said with their counts,
    // and back (unless empty) is said when a condition had been said.
    void recovered(LinkView &view, const QString &back);
    // The condition said last; empty while the link works.
    const QString &current() const { return m_condition; }
    // A new connection: nothing said yet.
    void reset();

private:
    void sayCounts(LinkView &view);

    std::vector<std::pair<QString, int>> m_said; // a line and its repeats since
    QString m_condition;
};

} // namespace pv
