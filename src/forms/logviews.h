#pragma once
#include <QString>
#include <QtGlobal>

class QAbstractScrollArea;
class QPlainTextEdit;
class QTextDocument;
class QTextEdit;

// Running logs in multi-line text views. The event-log family (MemoAddLine)
// clears a view that passes 5,000 lines and handles no window messages, since
// it runs for every frame; the upgrade-log family never clears and handles
// pending messages after each line so the log stays live. Main thread only:
// a call from another thread changes nothing (and MemoAddLine returns 1).
namespace pv {

// A rich or plain multi-line view, whichever the form holds.
class LogView {
public:
    LogView(QTextEdit *edit);
    LogView(QPlainTextEdit *edit);

    QAbstractScrollArea *widget() const { return m_widget; }
    QTextDocument *document() const;
    bool plain() const { return m_plain != nullptr; }
    bool readOnly() const;
    // Lines as a list control counts them: an empty view holds none.
    int lineCount() const;
    void clear();

private:
    QAbstractScrollArea *m_widget = nullptr;
    QTextEdit *m_rich = nullptr;
    QPlainTextEdit *m_plain = nullptr;
};

// Clears a view that holds more than 5,000 lines, appends the line and posts
// a scroll to the bottom. Returns 0, or 1 when the line could not be added.
int MemoAddLine(LogView view, const QString &line);

// Appends the line without a cap, scrolls to the bottom and handles pending
// window messages. Returns 0.
int MemoAdd(LogView view, const QString &line);

// As MemoAdd, with this line in red; the colour of later lines is untouched.
int RichEditAddRed(LogView view, const QString &line);

// Logs LogTimeStamp(), "   Rx: " and each byte as two upper-case hex digits
// and a blank, like MemoAdd. More than 4,096 bytes (or a negative count, or
// no buffer for a nonzero count) logs nothing and returns 1.
int LogRxHex(LogView view, const quint8 *bytes, int count);

// The upgrade's transmit-log hook: the log shows received frames only.
int LogTxHexNone(LogView view, const quint8 *bytes, int count);

} // namespace pv
