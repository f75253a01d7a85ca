// The shipped window at the default font: every fixed caption of every block
// fits the control that shows it, and every value a reader's field can paint
// fits its label on the shipped profiles' pages.

#include "programfolder.h"
#include "startupworld.h"

#include "app/executorblocks.h"
#include "app/formmessage.h"
#include "app/formplc.h"
#include "app/formwait.h"
#include "link/modbus.h"

#include "app/mainwindow.h"
#include "designer/blockregistry.h"
#include "designer/optionappliers.h"
#include "readers/readers.h"

#include "forms/vcl.h"
#include "forms/widgets.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <gtest/gtest.h>

#include <map>

namespace {

using namespace pv;

// Width the caption needs in the control, and the width it has there.
struct Need {
    int needed;
    int room;
};

// The style's own option for a button, as the button paints itself with it.
template <typename Button>
QStyleOptionButton buttonOption(const Button *button)
{
    struct Access : Button {
        using Button::initStyleOption;
    };
    void (Button::*init)(QStyleOptionButton *) const = &Access::initStyleOption;
    QStyleOptionButton opt;
    (button->*init)(&opt);
    return opt;
}

// Text room of a button: its rect less the frame, indicator and spacing the
// style paints around the text.
template <typename Button>
int buttonTextRoom(const Button *button, QStyle::SubElement contents)
{
    const QStyleOptionButton opt = buttonOption(button);
    return button->style()->subElementRect(contents, &opt, button).width();
}

std::optional<Need> captionNeed(QWidget *w, const QString &text)
{
    const QFontMetrics fm(w->font());
    if (auto *label = qobject_cast<QLabel *>(w)) {
        // A label shows its text as written, but "&&" as one "&".
        int textWidth = 0;
        for (const QString &line : QString(text).replace(QLatin1String("&&"), QLatin1String("&")).split(u'\n'))
            textWidth = qMax(textWidth, fm.horizontalAdvance(line));
        return Need{textWidth + 2 * label->margin() + qMax(label->indent(), 0), label->contentsRect().width()};
    }
    // Buttons and group titles show "&&" as "&" and draw no single "&".
    const int shown = fm.size(Qt::TextShowMnemonic, text).width();
    if (auto *check = qobject_cast<QCheckBox *>(w))
        return Need{shown, buttonTextRoom(check, QStyle::SE_CheckBoxContents)};
    if (auto *radio = qobject_cast<QRadioButton *>(w))
        return Need{shown, buttonTextRoom(radio, QStyle::SE_RadioButtonContents)};
    if (auto *button = qobject_cast<QPushButton *>(w))
        return Need{shown, buttonTextRoom(button, QStyle::SE_PushButtonContents)};
    if (qobject_cast<QGroupBox *>(w)) {
        // The title stands inside the frame, a few pixels in from each side.
        return Need{shown + 2 * fm.averageCharWidth(), w->width()};
    }
    return std::nullopt;
}

std::optional<QString> cutCaption(QWidget *control, const QString &text, const QString &where)
{
    const std::optional<Need> need = captionNeed(control, text);
    if (!need || need->needed <= need->room)
        return std::nullopt;
    return QStringLiteral("%1: %2 \"%3\" needs %4 px, has %5")
        .arg(where, control->objectName(), text)
        .arg(need->needed)
        .arg(need->room);
}

TEST(FormFit, EveryFixedCaptionFitsItsControlAtTheDefaultFont)
{
    ProgramFolder home;
    TForm_Main w;
    QStringList cut;
    const FormDesc &desc = w.uiForm().desc();
    for (int i = 1; i < desc.controls.size(); ++i) {
        const ControlDesc &c = desc.controls[i];
        if (!c.hasCaption || c.caption.trimmed().isEmpty())
            continue;
        if (auto problem = cutCaption(w.uiForm().widget(i), c.caption, QStringLiteral("%1:%2").arg(c.file).arg(c.line)))
            cut << *problem;
    }

    // The captions that the code writes into caption labels.
    struct Written {
        QLabel *label;
        const char *text;
    };
    const Written written[] = {
        {w.Label783, "Wi-Fi FW Version"}, // the version block of a Wi-Fi module
        {w.Label19, "Voltage(L-N)"},      // the AC voltage captions of a profile
        {w.Label19, "Voltage(L-L)"},     {w.Label153, "Voltage(L-L)"}, {w.Label54, "Voltage(L-L)"},
    };
    for (const Written &row : written)
        if (auto problem = cutCaption(row.label, QString::fromUtf8(row.text), QStringLiteral("written by the code")))
            cut << *problem;

    EXPECT_TRUE(cut.isEmpty()) << cut.size() << " captions cut at " << w.font().family().toStdString() << " "
                               << w.font().pointSize() << " pt:\n"
                               << cut.join(u'\n').toStdString();
}

// The block panel a control stands in.
const QWidget *blockPanelOf(const QWidget *c)
{
    for (const QWidget *p = c->parentWidget(); p; p = p->parentWidget())
        if (qobject_cast<const VclPanel *>(p) && vcl::tag(p) != 0)
            return p;
    return nullptr;
}

// The blocks that a shipped profile's pages show, in a window with its
// options applied (so each block has that profile's width), as a pick loads
// them.
QSet<const QWidget *> blocksShownBy(TForm_Main &w, const QString &folder)
{
    QSet<const QWidget *> shown;
    for (int slot = 0; slot < 7; ++slot) {
        if (w.LoadLayout(folder + QStringLiteral("/MonitorSet%1.ZKR").arg(slot)) != 0)
            continue;
        for (const LayoutBlock &b : LayoutSections) {
            const VclPanel *panel = w.*b.panel;
            if (panel->height() == vcl::tag(panel))
                shown.insert(panel);
        }
    }
    return shown;
}

// Each label a reader paints, through its field table or its own code, on
// every block of every shipped profile: the widest text it can show fits the
// label, and the label's room ends inside its block.
TEST(FormFit, EveryValueAReaderCanPaintFitsItsLabelOnTheShippedPages)
{
    ProgramFolder home;
    // The country label shows the names of the shipped country file.
    home.copyShipped({"LogicCountry"});
    const QDir data(QStringLiteral(PVCONSOLE_SOURCE_DIR "/data/"));
    // Texts that do not depend on the window are worked out once, with the
    // first profile's; the others once per profile's window.
    std::vector<std::pair<readers::LabelRef, QStringList>> fixedTexts;
    QStringList cut;
    int profiles = 0;
    for (const QString &name : data.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString folder = data.filePath(name);
        if (!QFileInfo::exists(folder + "/MonitorSet0.ZKR") || !QFileInfo::exists(folder + "/MonitorSet.ZKR"))
            continue;
        ++profiles;
        TForm_Main w;
        ASSERT_EQ(TForm_Main::LoadMonitorSet(&w, folder + "/MonitorSet.ZKR"), 0) << qPrintable(name);
        ApplyProfileOptions(w);
        SetFreqProtectTag(w);
        w.LoadLogicIdFile(home.path("LogicCountry"));
        const QSet<const QWidget *> shown = blocksShownBy(w, folder);
        // Every text each label can be given, by any reader.
        std::map<QLabel *, QStringList> textsOf;
        const bool first = fixedTexts.empty();
        for (const readers::ReaderDesc *d : readers::AllReaders()) {
            if (first)
                for (const readers::Step &s : d->steps)
                    for (const readers::Field &f : s.fields)
                        fixedTexts.emplace_back(f.label, readers::ExtremeTexts(f));
            for (const readers::PaintedTexts &painted : d->painted) {
                if (!painted.ofWindow && !first)
                    continue;
                const QStringList texts = painted.widest(w);
                for (const readers::LabelRef label : painted.labels) {
                    if (painted.ofWindow)
                        textsOf[w.*label] << texts;
                    else
                        fixedTexts.emplace_back(label, texts);
                }
            }
        }
        for (const auto &[label, texts] : fixedTexts)
            textsOf[w.*label] << texts;
        for (const auto &[label, texts] : textsOf) {
            const QWidget *block = blockPanelOf(label);
            // A label that a narrower variant of its block leaves outside shows nothing.
            if (!shown.contains(block) || label->mapTo(block, QPoint(0, 0)).x() >= block->width())
                continue;
            // Room to the label's right edge, or to the block's where the label runs past it.
            const QRect contents = label->contentsRect();
            const int right = qMin(label->mapTo(block, contents.topRight()).x(), block->width() - 1);
            const int room = right - label->mapTo(block, contents.topLeft()).x() + 1;
            // A label for texts of any length cuts them at its own edge with
            // "…": that edge must lie inside the block.
            if (qobject_cast<const VclEllipsisLabel *>(label)) {
                if (room < contents.width())
                    cut << QStringLiteral("%1: %2 in %3 is cut at its block's edge, %4 px before its own")
                               .arg(name, label->objectName(), block->objectName())
                               .arg(contents.width() - room);
                continue;
            }
            // Measured as the label shows it ("&&" as one "&"), margins included.
            QString widest;
            int needed = 0;
            for (const QString &text : texts)
                if (const int n = captionNeed(label, text)->needed; n > needed) {
                    needed = n;
                    widest = text;
                }
            if (needed > room)
                cut << QStringLiteral("%1: %2 in %3 \"%4\" needs %5 px, has %6")
                           .arg(name, label->objectName(), block->objectName(), widest)
                           .arg(needed)
                           .arg(room);
        }
    }
    EXPECT_GT(profiles, 0);
    EXPECT_TRUE(cut.isEmpty()) << cut.size() << " values cut:\n" << cut.join(u'\n').toStdString();
}

// "&&" is the old toolkit's escape for one "&". Buttons, group titles and
// menus show one; labels and list items would show both, so none may hold it
// (a caption written later by the code goes through the same adapter).
TEST(FormFit, NoLabelOrListItemShowsADoubledAmpersand)
{
    ProgramFolder home;
    TForm_Main w;
    QStringList doubled;
    for (const QLabel *label : w.findChildren<QLabel *>())
        if (label->text().contains(QLatin1String("&&")))
            doubled << label->objectName() + QStringLiteral(": ") + label->text();
    for (const QComboBox *box : w.findChildren<QComboBox *>())
        for (int i = 0; i < box->count(); ++i)
            if (box->itemText(i).contains(QLatin1String("&&")))
                doubled << box->objectName() + QStringLiteral(": ") + box->itemText(i);
    EXPECT_TRUE(doubled.isEmpty()) << doubled.join(u'\n').toStdString();

    vcl::setCaption(w.Label_VDE4110RescueMode, QStringLiteral("P% && Q% (Auto unlock)"));
    EXPECT_EQ(w.Label_VDE4110RescueMode->text(), "P% & Q% (Auto unlock)");
}

// Whether a control stands behind the others of its container on purpose: a
// picture filling the container's width (the header's gradient, a block's
// title bar, a dialog's backdrop).
bool isBackdrop(const QWidget *w)
{
    return qobject_cast<const VclImage *>(w) && w->parentWidget() && w->x() <= 2 && w->y() <= 2
           && w->width() >= w->parentWidget()->width() - 4;
}

QString placeOf(const QWidget *w)
{
    return QStringLiteral("%1 (%2,%3 %4x%5)").arg(w->objectName()).arg(w->x()).arg(w->y()).arg(w->width()).arg(w->height());
}

// The pairs of shown controls of one container that cover each other. A
// control on a panel or in a group box stands in it, not over it; what the
// form or the code hides is not shown. One sweep by left edge per container.
QStringList overlaps(const LoadedForm &form)
{
    QHash<QWidget *, QList<QWidget *>> siblings;
    for (int i = 1; i < form.size(); ++i) {
        QWidget *w = form.widget(i);
        if (w && w->parentWidget() && !w->isHidden() && !isBackdrop(w) && !w->geometry().isEmpty())
            siblings[w->parentWidget()].append(w);
    }
    QStringList found;
    for (auto it = siblings.begin(); it != siblings.end(); ++it) {
        QList<QWidget *> &controls = it.value();
        std::sort(controls.begin(), controls.end(), [](QWidget *a, QWidget *b) { return a->x() < b->x(); });
        QList<QWidget *> open; // controls whose right edge lies past the sweep line
        for (QWidget *w : controls) {
            open.removeIf([w](QWidget *o) { return o->geometry().right() < w->x(); });
            for (QWidget *o : open)
                if (o->geometry().intersects(w->geometry()))
                    found << QStringLiteral("%1 and %2 in %3").arg(placeOf(o), placeOf(w), it.key()->objectName());
            open << w;
        }
    }
    found.sort();
    return found;
}

struct FormFitWindow : ::testing::Test, StartupWorld {};

// The window framed to a screen's width; the window's resize places the
// right-edge controls by that width.
void showOnAScreen(TForm_Main &w, int width, int height)
{
    w.setWindowState(Qt::WindowNoState);
    w.show();
    w.resize(width - (w.frameGeometry().width() - w.width()), height);
    QCoreApplication::processEvents();
}

// 1366 px wide, as a laptop screen holds it.
void showOnALaptopScreen(TForm_Main &w)
{
    showOnAScreen(w, 1366, 768);
}

TEST_F(FormFitWindow, NoTwoShownControlsOfOneContainerCoverEachOther)
{
    // A new installation with its shipped profiles, on a laptop screen where
    // the right-edge controls come closest to the others.
    home.copyShipped({"profile", "Monitor", "MoonGlade", "MoonGladeTemplate", "LogicCountry"});
    TForm_Main w;
    showOnALaptopScreen(w);
    QStringList found = overlaps(w.uiForm());

    // The data-logger scan dialog in each of its two layouts, the result and
    // the busy dialogs as they are shown.
    Form_Main = &w;
    for (const int mode : {int(Modbus::ModeLogger), int(Modbus::ModeTcp)}) {
        w.ModbusLink.ConnMode = mode;
        TForm_PLC plc(&w);
        plc.show();
        QCoreApplication::processEvents();
        for (const QString &pair : overlaps(plc.uiForm()))
            found << QStringLiteral("scan dialog, mode %1: %2").arg(mode).arg(pair);
    }
    w.ModbusLink.ConnMode = Modbus::ModeNone;
    Form_Main = nullptr;
    TForm_Message message(&w);
    message.show();
    TForm_wait wait(&w);
    wait.show();
    QCoreApplication::processEvents();
    found << overlaps(message.uiForm()) << overlaps(wait.uiForm());
    EXPECT_TRUE(found.isEmpty()) << found.size() << " pairs:\n" << found.join(u'\n').toStdString();
}

// On a full-HD screen; a laptop's is narrower than all panels at their
// widths, and the message panel keeps its room there (below).
TEST_F(FormFitWindow, EveryStatusPanelHoldsTheLongestTextItIsGivenOnAFullHdScreen)
{
    TForm_Main w;
    showOnAScreen(w, 1920, 1080);
    // The longest texts of each panel: the largest numbers its counters
    // show, the largest factors the model's scale word selects, the longest
    // progress of a reader, an Auto ID scan and a workbook read.
    const struct {
        int panel;
        QStringList texts;
    } longest[] = {
        {0, {"ID: 247"}},
        {1, {"115200"}},
        {2,
         {"Anti-Islanding...", "Auto ID scan 12/12, 38400: 32 of 32 found", "Auto ID scan 12/12, 1.2M: 32 of 32 found",
          "Auto ID: ID of 32 of 32", "Set Country: ID 247 (32)", "Kvf: ID 247, Error code record 6/6",
          "Kvf: ID 247, Max Record day 28/28"}},
        {3, {"99999999"}},
        {4, {"COM Close", "COM Open"}},
        {5, {"NoCon/NoRx/Error:99999/99999/99999"}},
        {6, {"Idc:100 ; P:1000 ; E:1000 ; Iac:100 ; V:100 ; EL:1000"}},
        {7, {"Type:0xFFFF"}},
        {8, {"Ind- 0.1% , Unlock"}},
        {9, {"Report: 99999"}},
    };
    QStringList cut;
    for (const auto &row : longest) {
        QLabel *panel = w.StatusBar->panel(row.panel);
        ASSERT_NE(panel, nullptr) << row.panel;
        for (const QString &text : row.texts) {
            const int needed = panel->fontMetrics().horizontalAdvance(text) + panel->indent();
            const int room = panel->contentsRect().width();
            if (needed > room)
                cut << QStringLiteral("panel %1 \"%2\" needs %3 px, has %4").arg(row.panel).arg(text).arg(needed).arg(room);
        }
        // A panel past the bar's end shows nothing of its text.
        if (panel->geometry().right() >= w.StatusBar->contentsRect().right())
            cut << QStringLiteral("panel %1 ends at %2, past the bar's %3")
                       .arg(row.panel)
                       .arg(panel->geometry().right())
                       .arg(w.StatusBar->contentsRect().right());
    }
    EXPECT_TRUE(cut.isEmpty()) << cut.join(u'\n').toStdString();
}

// On a laptop screen the other panels give the message panel room: a
// long failure shows its first 60 characters and "…", and stays whole in
// the tooltip and the event log; a short message shows whole.
TEST_F(FormFitWindow, ALongFailureShowsItsFirstSixtyCharactersOnALaptopScreen)
{
    TForm_Main w;
    showOnALaptopScreen(w);
    VclStatusBar *bar = w.StatusBar;
    QLabel *panel = bar->panel(TForm_Main::MessagePanel);
    ASSERT_NE(panel, nullptr);
    // A fixed path: the letters of a random folder name differ in width,
    // and so would what 400 px hold.
    const QString line =
        QStringLiteral("Cannot read /home/user/pvconsole/Monitor/MonitorSet0.ZKR: larger than 1 MiB (52428800 bytes)");
    ReportCommandLine(&w, line);
    const QString shown = bar->shownText(TForm_Main::MessagePanel);
    EXPECT_TRUE(shown.startsWith(line.left(60))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(panel->geometry().right(), bar->contentsRect().right());
    EXPECT_EQ(panel->toolTip(), line);
    EXPECT_TRUE(w.List_Event->toPlainText().contains(line));

    const QString brief = QStringLiteral("Search INV: 3 found");
    ReportCommandLine(&w, brief);
    EXPECT_EQ(bar->shownText(TForm_Main::MessagePanel), brief);
    EXPECT_TRUE(panel->toolTip().isEmpty());
}

} // namespace
