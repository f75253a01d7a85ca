// Draws the user guide's pictures of the window at build time: the main
// window and its dialogs are built offscreen by the console's own code, each
// picture's profile, access code and page are chosen as a user would choose
// them, and the window is grabbed into a one-page PDF (the picture format
// the guide's PDF device embeds). Writes pictures.tmac (each picture's file
// and size, for the guide's PIC macro) and pictures.txt (the manifest the
// tests compare with the guide), and blocks.ms (the blocks each shipped
// profile shows on each page, for the guide's last section).
//
//   pvguidepictures <output folder> <shipped data folder>

#include "app/formmessage.h"
#include "app/formplc.h"
#include "app/formwait.h"
#include "app/mainwindow.h"
#include "designer/blockregistry.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "platform/installsettings.h"
#include "platform/scripteddialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QSaveFile>
#include <QScrollBar>
#include <QTabWidget>

#include <cstdio>
#include <algorithm>
#include <functional>
#include <memory>
#include <tuple>

namespace {

// The window as the guide shows it: the smaller of the screens a service
// laptop has, so that the pictures read at the page's width.
constexpr QSize kWindowSize(1366, 768);

// The codes of this run's own installation; the shipped ones are hashed.
const QString kCodes[3] = {QStringLiteral("1111"), QStringLiteral("2222"), QStringLiteral("3333")};

struct Picture {
    const char *name;
    // What the user does before the grab; the widget to grab (nullptr: the
    // main window).
    std::function<QWidget *(pv::TForm_Main &)> arrange;
};

void fail(const QString &what)
{
    std::fprintf(stderr, "pvguidepictures: %s\n", qPrintable(what));
    std::exit(1);
}

// The profile picked in the box, as a user's pick (the box reacts to that alone).
void chooseProfile(pv::TForm_Main &w, const char *profile)
{
    const int index = w.Combo_SelectMode->findText(QLatin1String(profile));
    if (index < 0)
        fail(QStringLiteral("the profile %1 is not offered").arg(QLatin1String(profile)));
    w.Combo_SelectMode->setCurrentIndex(index);
    emit w.Combo_SelectMode->activated(index);
}

pv::ScriptedDialogs *g_dialogs = nullptr;

// The page turned to with the access code of slot code (0: none asked).
void turnPage(pv::TForm_Main &w, int page, int code)
{
    if (code > 0)
        g_dialogs->answerText(kCodes[code - 1]);
    w.PageControl->setCurrentIndex(page);
    if (w.PageControl->currentIndex() != page)
        fail(QStringLiteral("page %1 was not shown").arg(page));
}

QWidget *profilePage(pv::TForm_Main &w, const char *profile, int page, int code)
{
    chooseProfile(w, profile);
    if (page > 0)
        turnPage(w, page, code);
    return nullptr;
}

// The page alone, as its picture in the top bar shows it: those need an open
// connection, which a build has not, so the tabs are set as they set them.
QWidget *onlyPage(pv::TForm_Main &w, QWidget *sheet)
{
    w.Combo_SelectMode->setCurrentIndex(-1);
    for (int i = 0; i < w.PageControl->count(); ++i)
        w.PageControl->setTabVisible(i, w.PageControl->widget(i) == sheet);
    w.PageControl->setCurrentWidget(sheet);
    return nullptr;
}

// A block that the page just chosen shows; the picture is the block alone,
// whatever part of it the page has scrolled into view.
QWidget *shownBlock(QWidget *block)
{
    if (!block->isVisibleTo(block->window()))
        fail(QStringLiteral("the block %1 is not on the page").arg(block->objectName()));
    return block;
}

// The window as it rests: a page's scroll range follows its blocks an event
// round after they move, and its scroll bars follow the range, so a grab
// after one round can show a bar across that the page does not need. A
// profile's page or the Auto ID page shown that scrolls across stops the
// build: the shipped pages fit the window's width.
QImage grab(pv::TForm_Main &w, QWidget *widget)
{
    const auto sizes = [&w] {
        QList<QSize> out;
        for (const pv::VclScrollBox *box : w.findChildren<pv::VclScrollBox *>())
            out << box->surface()->size() << box->viewport()->size();
        return out;
    };
    QList<QSize> before;
    for (int round = 0; round < 10 && sizes() != before; ++round) {
        before = sizes();
        QCoreApplication::processEvents();
    }
    QList<const pv::VclScrollBox *> pages = {w.Scroll_AutoID};
    for (int page = 0; page < 7; ++page)
        pages << w.PageScrollBox(page);
    for (const pv::VclScrollBox *box : pages)
        if (box->isVisible() && box->horizontalScrollBar()->isVisible())
            fail(QStringLiteral("%1 scrolls across at %2 px").arg(box->objectName()).arg(w.width()));
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB888);
}

// One page of the picture's own size (96 pixels an inch), the picture on it
// unscaled.
void writePdf(const QImage &image, const QString &path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    {
        QPdfWriter pdf(&file);
        pdf.setResolution(96);
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        pdf.setPageSize(QPageSize(QSizeF(image.width() * 0.75, image.height() * 0.75), QPageSize::Point,
                                  QString(), QPageSize::ExactMatch));
        pdf.setCreator(QStringLiteral("pvguidepictures"));
        QPainter painter(&pdf);
        painter.drawImage(QPoint(0, 0), image);
    }
    if (!file.commit())
        fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

void writeText(const QString &path, const QByteArray &text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

// A block's title as groff text: the title the window shows, or, for the
// few in scripts the guide's fonts have no glyphs for, the block's layout
// section in constant width.
QByteArray titleText(const QString &title, const char *section)
{
    QByteArray out;
    for (const QChar c : title) {
        if (c == u'\\')
            out += "\\e";
        else if (c == QChar(0x03C6))
            out += "\\[*f]";
        else if (c == QChar(0x0394))
            out += "\\[*D]";
        else if (c.unicode() >= 0x20 && c.unicode() < 0x7F)
            out += char(c.unicode());
        else
            return "\\f(CW\\%" + QByteArray(section) + "\\fP";
    }
    return out.trimmed().isEmpty() ? "\\f(CW\\%" + QByteArray(section) + "\\fP" : "\\&" + out;
}

// The blocks the page shown holds, by their titles, column by column.
QByteArray blocksShown(pv::TForm_Main &w)
{
    struct Shown {
        int left, top;
        QByteArray title;
    };
    std::vector<Shown> shown;
    const QWidget *surface = w.PageScrollBox(w.CurrentPage)->surface();
    for (const pv::LayoutBlock &b : pv::LayoutSections) {
        const QWidget *block = w.*b.panel;
        if (block->parentWidget() != surface || !block->isVisibleTo(&w))
            continue;
        // The title bar: the label across the block's top (named Title_...
        // in most blocks).
        const QLabel *title = nullptr;
        for (const QLabel *l : block->findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
            if (l->x() == 0 && l->width() == block->width() && (!title || l->y() < title->y()))
                title = l;
        shown.push_back({block->x(), block->y(), titleText(title ? title->text() : QString(), b.section)});
    }
    std::sort(shown.begin(), shown.end(),
              [](const Shown &a, const Shown &b) { return std::tie(a.left, a.top) < std::tie(b.left, b.top); });
    QByteArray line;
    for (const Shown &s : shown)
        line += (line.isEmpty() ? "" : "; ") + s.title;
    return line.isEmpty() ? QByteArray("(none)") : line;
}

// For each shipped profile but the designer's own: its Main page, and the
// Config and Ctrl pages of each code.
QByteArray blocksOfEachPage(pv::TForm_Main &w)
{
    const pv::InstallSettings &install = pv::InstallSettings::get();
    QByteArray out = ".\\\" Written by pvguidepictures: the blocks of each shipped profile's pages.\n";
    // In the order the README's table has them, then any other one offered.
    QStringList profiles = {QStringLiteral("Monitor"), QStringLiteral("SinglePhase"), QStringLiteral("ThreePhase"),
                            QStringLiteral("Hybrid"),  QStringLiteral("Japan"),       QStringLiteral("OlderSeries"),
                            QStringLiteral("RMARepair")};
    for (int i = 0; i < w.Combo_SelectMode->count(); ++i)
        if (!profiles.contains(w.Combo_SelectMode->itemText(i)))
            profiles << w.Combo_SelectMode->itemText(i);
    for (const QString &profile : profiles) {
        if (profile == install.layoutEditName || profile == install.templateName)
            continue;
        const QByteArray name = profile.toLatin1();
        out += ".NH 2\n" + name + "\n";
        profilePage(w, name.constData(), 0, 0);
        out += ".IP \"Main\" 14\n" + blocksShown(w) + "\n";
        for (int code = 1; code <= 3; ++code) {
            for (int page = 1; page <= 2; ++page) {
                if (page == 1)
                    profilePage(w, name.constData(), 1, code);
                else
                    turnPage(w, 2, 0);
                out += ".IP \"" + QByteArray(page == 1 ? "Config" : "Ctrl") + " (code " + QByteArray::number(code)
                       + ")\"\n" + blocksShown(w) + "\n";
            }
        }
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    // No display is needed, nothing is sent anywhere.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("PVCONSOLE_LOOPBACK_ONLY", "1");
    if (argc != 3) {
        std::fprintf(stderr, "usage: pvguidepictures <output folder> <shipped data folder>\n");
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const QString data = QString::fromLocal8Bit(argv[2]);

    // A program folder of this run, as a new installation has it.
    const QString home = out + QStringLiteral("/home");
    QDir(home).removeRecursively();
    if (!QDir().mkpath(out) || QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-R"), data, home}) != 0)
        fail(QStringLiteral("cannot make the program folder %1").arg(home));
    qputenv("PVCONSOLE_HOME", home.toLocal8Bit());

    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pvconsole"));

    pv::InstallSettings install = pv::InstallSettings::load(home);
    for (int i = 0; i < 3; ++i)
        install.accessCodes[size_t(i)] = kCodes[i];
    pv::ScopedInstallSettings codes(install);
    pv::ScriptedDialogs dialogs;
    pv::ScopedDialogs scopedDialogs(dialogs);
    g_dialogs = &dialogs;

    // As the program entry builds them.
    auto window = std::make_unique<pv::TForm_Main>();
    pv::TForm_Main &w = *window;
    pv::Form_Main = window.get();
    pv::Form_Message = new pv::TForm_Message(window.get());
    pv::Form_wait = new pv::TForm_wait(window.get());
    pv::Form_PLC = new pv::TForm_PLC(window.get());
    w.setWindowState(Qt::WindowNoState);
    w.resize(kWindowSize);
    w.show();
    QCoreApplication::processEvents();

    const Picture pictures[] = {
        {"monitor-main", [](pv::TForm_Main &w) { return profilePage(w, "Monitor", 0, 0); }},
        {"dialog-logger-scan", [](pv::TForm_Main &) -> QWidget * { return pv::Form_PLC; }},
        {"hybrid-main", [](pv::TForm_Main &w) { return profilePage(w, "Hybrid", 0, 0); }},
        {"singlephase-config1", [](pv::TForm_Main &w) { return profilePage(w, "SinglePhase", 1, 1); }},
        {"singlephase-config2", [](pv::TForm_Main &w) { return profilePage(w, "SinglePhase", 1, 2); }},
        {"block-iv-curve",
         [](pv::TForm_Main &w) -> QWidget * {
             profilePage(w, "SinglePhase", 2, 2);
             return shownBlock(w.Group_IV_Curve);
         }},
        {"threephase-ctrl2", [](pv::TForm_Main &w) { return profilePage(w, "ThreePhase", 2, 2); }},
        {"autoid-page", [](pv::TForm_Main &w) { return onlyPage(w, w.Tab_AutoID); }},
        {"layout-edit",
         [](pv::TForm_Main &w) {
             g_dialogs->answerText(kCodes[0]);
             return profilePage(w, "MoonGlade", 1, 0);
         }},
        {"layout-edit-menu",
         [](pv::TForm_Main &w) -> QWidget * {
             w.ScrollPopMenu->ensurePolished();
             w.ScrollPopMenu->adjustSize();
             return w.ScrollPopMenu;
         }},
        {"upgrade-page", [](pv::TForm_Main &w) { return onlyPage(w, w.Tab_Firmware); }},
        {"dialog-result", [](pv::TForm_Main &) -> QWidget * { return pv::Form_Message; }},
        {"dialog-busy", [](pv::TForm_Main &) -> QWidget * { return pv::Form_wait; }},
    };

    QByteArray tmac = ".\\\" Written by pvguidepictures: the guide's pictures of this build.\n";
    QByteArray manifest;
    for (const Picture &p : pictures) {
        QWidget *target = p.arrange(w);
        const QImage image = grab(w, target ? target : &w);
        if (image.isNull())
            fail(QStringLiteral("%1: nothing was drawn").arg(QLatin1String(p.name)));
        const QString file = out + u'/' + QLatin1String(p.name) + QStringLiteral(".pdf");
        writePdf(image, file);
        const QByteArray name(p.name);
        tmac += ".ds pic-" + name + "-file " + file.toLocal8Bit() + "\n";
        tmac += ".nr pic-" + name + "-w " + QByteArray::number(image.width()) + "\n";
        tmac += ".nr pic-" + name + "-h " + QByteArray::number(image.height()) + "\n";
        manifest += name + ' ' + QByteArray::number(image.width()) + ' ' + QByteArray::number(image.height()) + ' '
                    + file.toLocal8Bit() + '\n';
    }
    const QByteArray blocks = blocksOfEachPage(w);
    if (!dialogs.problems().isEmpty())
        fail(QStringLiteral("unexpected dialogs: ") + dialogs.problems().join(QStringLiteral(" | ")));
    writeText(out + QStringLiteral("/pictures.tmac"), tmac);
    writeText(out + QStringLiteral("/pictures.txt"), manifest);
    writeText(out + QStringLiteral("/blocks.ms"), blocks);

    pv::Form_Message = nullptr;
    pv::Form_wait = nullptr;
    pv::Form_PLC = nullptr;
    pv::Form_Main = nullptr;
    window.reset();
    return 0;
}
