#include "forms/logviews.h"

#include "common/datetime.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>

namespace pv {
namespace {

constexpr int kLineCap = 5000;
constexpr int kMaxRxBytes = 4096;
const char *const kScrollPending = "pvScrollPending";

bool onMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Appends one line at the end of the document with the given format. The
// widget's own cursor and its format for typed text are left alone, so a
// selection the user made is never recoloured and a red line cannot leak its
// colour into the next one.
//
// The event log takes a line per frame or per history word, so an append is
// kept to the text itself: one edit (the cursor is not placed on a laid-out
// line while inside it), no undo history in a read-only view, and for a plain
// view no layout of the new line until it is painted. The plain layout would
// lay the line out at once to tell the view which block changed and how tall
// the document is; instead the view is repainted and told its size once, with
// the scroll to the bottom that follows the lines.
void appendLine(const LogView &view, const QString &line, const QTextCharFormat &format)
{
    QTextDocument *doc = view.document();
    if (view.readOnly() && doc->isUndoRedoEnabled())
        doc->setUndoRedoEnabled(false);
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    if (view.lineCount() > 0)
        cursor.insertBlock(QTextBlockFormat(), format);
    QString text = line;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    cursor.insertText(text, format);
    const QSignalBlocker quiet(view.plain() ? doc->documentLayout() : nullptr);
    cursor.endEditBlock();
}

// Posted, not sent: the scroll happens once the view handles its messages.
// One request is enough however many lines arrive before it runs. A plain
// view learns its new height here, before the scroll bar is read, and is
// repainted even when the lines fit without scrolling.
void postScrollToBottom(const LogView &view)
{
    QScrollBar *bar = view.widget()->verticalScrollBar();
    if (!bar || bar->property(kScrollPending).toBool())
        return;
    bar->setProperty(kScrollPending, true);
    QPointer<QAbstractTextDocumentLayout> layout;
    QPointer<QWidget> viewport;
    if (view.plain()) {
        layout = view.document()->documentLayout();
        viewport = view.widget()->viewport();
    }
    QMetaObject::invokeMethod(
        bar,
        [bar, layout, viewport] {
            bar->setProperty(kScrollPending, false);
            if (layout)
                emit layout->documentSizeChanged(layout->documentSize());
            if (viewport)
                viewport->update();
            bar->setValue(bar->maximum());
        },
        Qt::QueuedConnection);
}

void handlePendingMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool usable(const LogView &view)
{
    return view.widget() && onMainThread();
}

int addUncapped(LogView view, const QString &line, const QTextCharFormat &format)
{
    if (!usable(view))
        return 0;
    appendLine(view, line, format);
    postScrollToBottom(view);
    handlePendingMessages();
    return 0;
}

} // namespace

LogView::LogView(QTextEdit *edit) : m_widget(edit), m_rich(edit) {}
LogView::LogView(QPlainTextEdit *edit) : m_widget(edit), m_plain(edit) {}

QTextDocument *LogView::document() const
{
    if (m_rich)
        return m_rich->document();
    return m_plain ? m_plain->document() : nullptr;
}

bool LogView::readOnly() const
{
    if (m_rich)
        return m_rich->isReadOnly();
    return m_plain && m_plain->isReadOnly();
}

int LogView::lineCount() const
{
    const QTextDocument *doc = document();
    if (!doc || doc->isEmpty())
        return 0;
    return doc->blockCount();
}

void LogView::clear()
{
    if (m_rich)
        m_rich->clear();
    else if (m_plain)
        m_plain->clear();
}

int MemoAddLine(LogView view, const QString &line)
{
    if (!usable(view))
        return 1;
    try {
        if (view.lineCount() > kLineCap)
            view.clear();
        appendLine(view, line, QTextCharFormat());
        postScrollToBottom(view);
        return 0;
    } catch (...) {
        return 1;
    }
}

int MemoAdd(LogView view, const QString &line)
{
    return addUncapped(view, line, QTextCharFormat());
}

int RichEditAddRed(LogView view, const QString &line)
{
    QTextCharFormat red;
    red.setForeground(QColor(255, 0, 0));
    return addUncapped(view, line, red);
}

int LogRxHex(LogView view, const quint8 *bytes, int count)
{
    if (count < 0 || count > kMaxRxBytes || (count > 0 && !bytes))
        return 1;
    static const char hex[] = "0123456789ABCDEF";
    QString line = LogTimeStamp() + QLatin1String("   Rx: ");
    line.reserve(line.size() + 3 * count);
    for (int i = 0; i < count; ++i) {
        line += QLatin1Char(hex[bytes[i] >> 4]);
        line += QLatin1Char(hex[bytes[i] & 0x0F]);
        line += u' ';
    }
    return addUncapped(view, line, QTextCharFormat());
}

int LogTxHexNone(LogView, const quint8 *, int)
{
    return 0;
}

} // namespace pv
