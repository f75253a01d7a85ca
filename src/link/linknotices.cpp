/*
 * Failure lines are logged on first sight and then only counted, until a recovery logs the counts
 * and empties the list; condition texts pass through the same list.
 */
#include "link/linknotices.h"

#include <algorithm>

namespace pv {

void LinkNotices::repeat(LinkView &view, const QString &line)
{
    const auto it = std::find_if(m_said.begin(), m_said.end(), [&](const auto &s) { return s.first == line; });
    if (it != m_said.end()) {
        ++it->second;
        return;
    }
    m_said.emplace_back(line, 0);
    view.logLine(LinkLog::Event, line);
}

void LinkNotices::condition(LinkView &view, const QString &text)
{
    // Compared with the last text only: A, B, A sets the panel three times but logs two lines,
    // leaving A with one repeat.
    if (text == m_condition)
        return;
    m_condition = text;
    view.setStatusPanel(kMessagePanel, text);
    // Conditions that take turns (two addresses tried in turn) are said
    // once each, like any repeated line.
    repeat(view, text);
}

void LinkNotices::recovered(LinkView &view, const QString &back)
{
    // The counts must go out before the list is cleared.
    sayCounts(view);
    m_said.clear();
    const bool said = !m_condition.isEmpty();
    m_condition.clear();
    if (!said || back.isEmpty())
        return;
    view.logLine(LinkLog::Event, back);
    view.setStatusPanel(kMessagePanel, back);
}

void LinkNotices::sayCounts(LinkView &view)
{
    // The first showing is not counted: a line met three times ends as "(2 more times)".
    for (const auto &[line, repeats] : m_said)
        if (repeats > 0)
            view.logLine(LinkLog::Event, QStringLiteral("%1 (%2 more times)").arg(line, QString::number(repeats)));
}

void LinkNotices::reset()
{
    m_said.clear();
    m_condition.clear();
}

} // namespace pv
