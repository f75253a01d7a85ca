// The main window as start-up leaves it, widget by widget, against a dump
// recorded from the window as it was built before start-up was made faster:
// every widget of the window (the described controls and the ones Qt makes
// inside them), in tree order, with its class, name, geometry, own
// visibility, enabled state, text, font, colour and tag. A faster build or
// show path must leave exactly this behind. (The blocks are collapsed before
// the window's first show, so what Qt makes inside a control of a block -
// a list's viewport and scroll bars, a combo box's edit - is laid out at the
// block's first showing and stands in the dump where Qt creates it.)
//
// A change to a window description changes the dump on purpose; record it
// again with
//   PVCONSOLE_RECORD_STARTUP_TREE=1 build/tests/unit_app --gtest_filter='StartupTree.*'
// and read the diff before committing it.

#include "programfolder.h"
#include "startupworld.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "platform/host.h"
#include "platform/inifile.h"
#include "platform/installsettings.h"
#include "platform/scripteddialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

QString textOf(const QWidget *w)
{
    if (const auto *l = qobject_cast<const QLabel *>(w))
        return l->text();
    if (const auto *b = qobject_cast<const QAbstractButton *>(w))
        return b->text();
    if (const auto *e = qobject_cast<const QLineEdit *>(w))
        return e->text();
    if (const auto *g = qobject_cast<const QGroupBox *>(w))
        return g->title();
    if (const auto *p = qobject_cast<const pv::VclPanel *>(w))
        return p->caption();
    if (const auto *c = qobject_cast<const QComboBox *>(w)) {
        QStringList items;
        for (int i = 0; i < c->count(); ++i)
            items << c->itemText(i);
        return QStringLiteral("%1 of [%2]").arg(c->currentIndex()).arg(items.join(u','));
    }
    if (const auto *t = qobject_cast<const QTabWidget *>(w)) {
        QStringList tabs;
        for (int i = 0; i < t->count(); ++i)
            tabs << (t->isTabVisible(i) ? QString() : QStringLiteral("~")) + t->tabText(i);
        return QStringLiteral("%1 of [%2]").arg(t->currentIndex()).arg(tabs.join(u','));
    }
    if (const auto *tree = qobject_cast<const QTreeWidget *>(w)) {
        QStringList items;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            items << tree->topLevelItem(i)->text(0);
        return items.join(u',');
    }
    return QString();
}

void dump(const QWidget *w, int depth, const QWidget *window, QStringList &out)
{
    const QRect g = w->geometry();
    QString line = QString(depth, u' ') + QLatin1String(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        line += u' ' + w->objectName();
    line += QStringLiteral(" %1,%2 %3x%4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
    if (w->isHidden())
        line += QStringLiteral(" hidden");
    if (!w->isEnabled())
        line += QStringLiteral(" disabled");
    const QFont f = w->font();
    if (f.pointSize() != QApplication::font().pointSize())
        line += QStringLiteral(" %1pt").arg(f.pointSize());
    if (f.bold())
        line += QStringLiteral(" bold");
    if (const int tag = pv::vcl::tag(w))
        line += QStringLiteral(" tag=%1").arg(tag);
    if (const quint32 color = pv::vcl::fontColor(w))
        line += QStringLiteral(" color=%1").arg(color, 0, 16);
    // The serial ports are the machine's.
    const QString text = w->objectName() == QLatin1String("Combo_COM") ? QString() : textOf(w);
    if (!text.isEmpty())
        line += QStringLiteral(" \"%1\"").arg(QString(text).replace(u'\n', QStringLiteral("\\n")));
    out << line;
    for (const QObject *child : w->children()) {
        const auto *cw = qobject_cast<const QWidget *>(child);
        if (cw && cw->window() == window)
            dump(cw, depth + 1, window, out);
    }
}

// What Qt reports while the window starts (painting on an empty picture,
// a painter that is not active).
QStringList g_messages;
void keepMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    g_messages << text;
}

QString goldenPath(int language)
{
    return QStringLiteral(PVCONSOLE_SOURCE_DIR "/tests/unit/app/data/startup_tree_%1.txt").arg(language);
}

struct StartupTree : ::testing::TestWithParam<int>, StartupWorld {};

TEST_P(StartupTree, WindowAfterStartUpIsTheRecordedOne)
{
    // A new installation with its shipped profiles and previous settings.
    home.copyShipped({"profile", "Monitor", "MoonGlade", "MoonGladeTemplate", "LogicCountry"});
    pv::IniFile(home.path("profile/PreviousSet.ZKR")).writeString("Language", "Set", QString::number(GetParam()));

    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    pv::TForm_Main w;
    w.setGeometry(0, 0, 1280, 900);
    w.show();
    QApplication::processEvents();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(g_messages.filter(QStringLiteral("QPainter")).isEmpty()) << g_messages.join(u'\n').toStdString();

    QStringList lines;
    dump(&w, 0, &w, lines);
    const QByteArray now = lines.join(u'\n').toUtf8() + '\n';

    QFile golden(goldenPath(GetParam()));
    if (qEnvironmentVariableIsSet("PVCONSOLE_RECORD_STARTUP_TREE")) {
        ASSERT_TRUE(golden.open(QIODevice::WriteOnly));
        golden.write(now);
        GTEST_SKIP() << "recorded " << golden.fileName().toStdString();
    }
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly)) << golden.fileName().toStdString();
    const QList<QByteArray> want = golden.readAll().split('\n');
    const QList<QByteArray> got = now.split('\n');
    int shown = 0;
    for (qsizetype i = 0; i < std::max(want.size(), got.size()) && shown < 20; ++i) {
        const QByteArray a = want.value(i), b = got.value(i);
        if (a != b) {
            ADD_FAILURE() << "line " << i + 1 << "\n  recorded: " << a.toStdString() << "\n  now:      " << b.toStdString();
            ++shown;
        }
    }
    EXPECT_EQ(got.size(), want.size());
}

INSTANTIATE_TEST_SUITE_P(Languages, StartupTree, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param == 0 ? std::string("English") : std::string("German");
                         });

} // namespace
