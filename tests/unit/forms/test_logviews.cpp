/*
 * Drives the log functions through a LogView on a real text widget and reads the lines back from
 * the widget's document, one block per line. The typed tests run once for QTextEdit and once for
 * QPlainTextEdit; the red-line test needs character colours and uses QTextEdit alone. A call that
 * succeeds returns 0, and a refused one returns 1 and adds no line. MemoAddLine only posts its
 * scroll, so the scroll bar moves once events are processed, whereas MemoAdd processes them itself
 * before it returns.
 */
#include "forms/logviews.h"

#include "platform/clock.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

QString lineAt(const pv::LogView &view, int i)
{
    // Blocks count from 0. A number past the end gives an invalid block, whose text is empty, so a
    // missing line fails a comparison instead of crashing.
    return view.document()->findBlockByNumber(i).text();
}

QString lastLine(const pv::LogView &view)
{
    return view.document()->lastBlock().text();
}

// Replaces the whole text with the lines "0" to n-1, so line i reads i. It goes round the log
// functions, so neither the line cap nor a scroll comes into play.
void fillLog(QTextEdit *v, int n)
{
    QStringList lines;
    for (int i = 0; i < n; ++i)
        lines << QString::number(i);
    v->setPlainText(lines.join(u'\n'));
}

// A second overload is needed because the two widget classes share no base that declares
// setPlainText().
void fillLog(QPlainTextEdit *v, int n)
{
    QStringList lines;
    for (int i = 0; i < n; ++i)
        lines << QString::number(i);
    v->setPlainText(lines.join(u'\n'));
}

// Both kinds of view the forms use for logs.
template <typename T>
class LogViewKinds : public ::testing::Test {
protected:
    // Each test gets a new, empty widget. The tests reach it through this->, since the fixture is
    // a template and its members are not found by plain name.
    std::unique_ptr<T> edit = std::make_unique<T>();
};
using Kinds = ::testing::Types<QTextEdit, QPlainTextEdit>;
TYPED_TEST_SUITE(LogViewKinds, Kinds);

TYPED_TEST(LogViewKinds, CapClearsAViewPast5000Lines)
{
    pv::LogView view(this->edit.get());
    // An empty QTextDocument still holds one block, so a plain block count would say 1 here. The
    // first line has to fill that block, not follow it.
    EXPECT_EQ(view.lineCount(), 0);
    EXPECT_EQ(pv::MemoAddLine(view, QStringLiteral("first")), 0);
    EXPECT_EQ(view.lineCount(), 1);
    EXPECT_EQ(lineAt(view, 0), QStringLiteral("first"));

    fillLog(this->edit.get(), 5000);
    ASSERT_EQ(view.lineCount(), 5000);
    // The cap is tested before the line is added: 5,000 is not past the limit, so the view grows
    // to 5,001.
    EXPECT_EQ(pv::MemoAddLine(view, QStringLiteral("5001st")), 0);
    EXPECT_EQ(view.lineCount(), 5001) << "exactly 5,000 lines are not cleared";
    EXPECT_EQ(lastLine(view), QStringLiteral("5001st"));
    EXPECT_EQ(lineAt(view, 4999), QStringLiteral("4999"));

    // Now 5,001 lines are found, so the view is emptied first and the new line is left alone in
    // it.
    EXPECT_EQ(pv::MemoAddLine(view, QStringLiteral("fresh")), 0);
    EXPECT_EQ(view.lineCount(), 1);
    EXPECT_EQ(lineAt(view, 0), QStringLiteral("fresh"));
    // Lets the posted scroll run while the widget still exists.
    QCoreApplication::processEvents();
}

TYPED_TEST(LogViewKinds, UpgradeLogHasNoCap)
{
    pv::LogView view(this->edit.get());
    fillLog(this->edit.get(), 5001);
    // MemoAddLine would clear a view of 5,001 lines; these two calls add to it and give 5,003.
    EXPECT_EQ(pv::MemoAdd(view, QStringLiteral("a")), 0);
    EXPECT_EQ(pv::RichEditAddRed(view, QStringLiteral("b")), 0);
    EXPECT_EQ(view.lineCount(), 5003);
}

TYPED_TEST(LogViewKinds, LinesAreTextNotMarkup)
{
    pv::LogView view(this->edit.get());
    pv::MemoAddLine(view, QStringLiteral("<b>Tx:8:</b> &amp;"));
    EXPECT_EQ(this->edit->toPlainText(), QStringLiteral("<b>Tx:8:</b> &amp;"));
    QCoreApplication::processEvents();
}

TYPED_TEST(LogViewKinds, ScrollIsPostedAndNothingElseRuns)
{
    // The widget is small and shown so that 300 lines overflow it and the scroll bar gets a real
    // range. The bar is then set to the top, where a later scroll can be noticed.
    this->edit->resize(200, 100);
    this->edit->show();
    pv::LogView view(this->edit.get());
    fillLog(this->edit.get(), 300);
    QCoreApplication::processEvents();
    QScrollBar *bar = this->edit->verticalScrollBar();
    bar->setValue(0);

    bool other = false;
    // A queued call works as a probe: its flag turns true only if somebody processes events.
    QMetaObject::invokeMethod(qApp, [&other] { other = true; }, Qt::QueuedConnection);
    pv::MemoAddLine(view, QStringLiteral("newest"));
    EXPECT_EQ(bar->value(), 0) << "the scroll waits for the message queue";
    EXPECT_FALSE(other) << "MemoAddLine handles no messages";

    QCoreApplication::processEvents();
    EXPECT_TRUE(other);
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    bar->setValue(0);
    bool again = false;
    QMetaObject::invokeMethod(qApp, [&again] { again = true; }, Qt::QueuedConnection);
    pv::MemoAdd(view, QStringLiteral("live"));
    // No processEvents() stands between the call and this check, so MemoAdd itself ran the probe
    // and the scroll.
    EXPECT_TRUE(again) << "MemoAdd keeps the window alive";
    EXPECT_EQ(bar->value(), bar->maximum());
}

// A burst of event-log lines, as a history read logs them, with no message
// handled in between: once the view handles its messages the scroll range
// covers every line and the newest one is on screen.
TYPED_TEST(LogViewKinds, BurstEndsWithTheNewestLineInView)
{
    this->edit->resize(200, 100);
    this->edit->show();
    QCoreApplication::processEvents();
    pv::LogView view(this->edit.get());
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(pv::MemoAddLine(view, QStringLiteral("Day%1: %2").arg(i / 2).arg(i)), 0);
    ASSERT_EQ(view.lineCount(), 300);
    EXPECT_EQ(lastLine(view), QStringLiteral("Day149: 299"));
    QCoreApplication::processEvents();

    QScrollBar *bar = this->edit->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
    // cursorRect() is given in viewport coordinates, so comparing it with the viewport's rectangle
    // tells whether the first and the last line are on screen.
    QTextCursor end(view.document());
    end.movePosition(QTextCursor::End);
    const QRect viewport = this->edit->viewport()->rect();
    EXPECT_TRUE(viewport.contains(this->edit->cursorRect(end))) << "newest line off screen";
    QTextCursor start(view.document());
    EXPECT_FALSE(viewport.intersects(this->edit->cursorRect(start))) << "the view did not scroll";
}

TYPED_TEST(LogViewKinds, RxHexLines)
{
    // The time 14:03:09.027 is chosen for its small parts: the stamp [14:3:9:27] shows that none
    // of them is padded with zeros.
    pv::FakeClock fake(QDateTime(QDate(2024, 3, 5), QTime(14, 3, 9, 27)));
    pv::ScopedClock scoped(fake);
    pv::LogView view(this->edit.get());

    const quint8 frame[] = {0x01, 0x03, 0x0A};
    EXPECT_EQ(pv::LogRxHex(view, frame, 3), 0);
    EXPECT_EQ(lastLine(view), QStringLiteral("[14:3:9:27]   Rx: 01 03 0A "));
    // A null pointer is accepted when the length is 0 and gives a line with no bytes; with length
    // 3 it is refused below.
    EXPECT_EQ(pv::LogRxHex(view, nullptr, 0), 0);
    EXPECT_EQ(lastLine(view), QStringLiteral("[14:3:9:27]   Rx: "));

    // One byte more than the longest frame accepted, so the same buffer serves both sides of the
    // limit. Each byte takes three characters, two digits and a space, which makes 12,288 for
    // 4,096 bytes.
    std::vector<quint8> big(4097, 0xAB);
    EXPECT_EQ(pv::LogRxHex(view, big.data(), 4096), 0);
    EXPECT_EQ(lastLine(view).size(), QStringLiteral("[14:3:9:27]   Rx: ").size() + 3 * 4096);
    EXPECT_TRUE(lastLine(view).endsWith(QStringLiteral("AB AB ")));
    const int lines = view.lineCount();
    EXPECT_EQ(pv::LogRxHex(view, big.data(), 4097), 1);
    EXPECT_EQ(pv::LogRxHex(view, big.data(), -1), 1);
    EXPECT_EQ(pv::LogRxHex(view, nullptr, 3), 1);
    EXPECT_EQ(view.lineCount(), lines);

    const QString before = this->edit->toPlainText();
    // Reports success but leaves the text as it was.
    EXPECT_EQ(pv::LogTxHexNone(view, frame, 3), 0);
    EXPECT_EQ(this->edit->toPlainText(), before);
}

TYPED_TEST(LogViewKinds, OtherThreadsCannotTouchTheView)
{
    pv::LogView view(this->edit.get());
    // Starts at a value other than 0 and 1, so the check proves the worker stored its answer.
    // join() comes before the read, so the two threads do not race for it.
    int result = -1;
    std::thread worker([&] { result = pv::MemoAddLine(view, QStringLiteral("from a worker")); });
    worker.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(view.lineCount(), 0);
}

TEST(LogViews, RedLineStaysRedAndLaterLinesDoNot)
{
    QTextEdit edit;
    pv::LogView view(&edit);
    const QColor before = edit.textColor();
    pv::MemoAdd(view, QStringLiteral("ok"));

    // A selection the user made in the log must not be recoloured.
    QTextCursor sel(edit.document());
    sel.select(QTextCursor::BlockUnderCursor);
    edit.setTextCursor(sel);

    pv::RichEditAddRed(view, QStringLiteral("Upgrade Fail"));
    pv::MemoAdd(view, QStringLiteral("next"));
    pv::MemoAddLine(view, QStringLiteral("after"));

    const QColor red(255, 0, 0);
    auto colourOf = [&](int block) {
        const QTextBlock b = edit.document()->findBlockByNumber(block);
        QTextCursor c(b);
        // charFormat() describes the character before the cursor, so the cursor must step past the
        // first one to read this line's colour.
        c.movePosition(QTextCursor::NextCharacter);
        return c.charFormat().foreground().color();
    };
    ASSERT_EQ(view.lineCount(), 4);
    EXPECT_EQ(colourOf(1), red);
    EXPECT_NE(colourOf(0), red);
    EXPECT_NE(colourOf(2), red);
    EXPECT_NE(colourOf(3), red);
    EXPECT_EQ(edit.textColor(), before);
    QCoreApplication::processEvents();
}

} // namespace
