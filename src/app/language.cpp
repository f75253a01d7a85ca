// The language table applied to the window, the three flags that choose a
// language for the next start, and the help button's user guide.

#include "app/executorblocks.h"
#include "app/mainwindow.h"

#include "forms/logviews.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "platform/appdir.h"
#include "platform/dialogs.h"
#include "platform/shell.h"
#include "platform/textfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>

namespace pv {

namespace {

const QString kTableFile = QStringLiteral("profile/LangTable.ZKR");
const QString kGuideFile = QStringLiteral("LYR_Guide.pdf");
const QString kGuideResource = QStringLiteral(":/File_CMD/SRC1");

enum class Flag { USA, Germany, France };

// Our own small flags: stripes and a canton, three bars, three columns.
QImage drawFlag(Flag flag, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    const int w = size.width(), h = size.height();
    switch (flag) {
    case Flag::USA:
        // The height is cut into thirteen bands and the even ones are painted red over the white
        // fill. With h = 26 the stripes start at 0, 4, 8 up to 24, each 26 / 13 + 1 = 3 pixels
        // high; the extra pixel makes up for the integer division.
        for (int i = 0; i < 7; ++i)
            p.fillRect(QRect(0, i * h * 2 / 13, w, h / 13 + 1), QColor(178, 34, 52));
        // Painted after the stripes, because it has to cover their left ends.
        p.fillRect(QRect(0, 0, w * 2 / 5, h * 7 / 13), QColor(60, 59, 110));
        break;
    case Flag::Germany:
        // The bars overlap by a pixel so that rounding leaves no white row. With h = 20 black
        // fills rows 0 to 6, red 6 to 12 and gold 13 to 19; without the + 1, row 12 would stay
        // white.
        p.fillRect(QRect(0, 0, w, h / 3 + 1), Qt::black);
        p.fillRect(QRect(0, h / 3, w, h / 3 + 1), QColor(221, 0, 0));
        p.fillRect(QRect(0, 2 * h / 3, w, h - 2 * h / 3), QColor(255, 206, 0));
        break;
    case Flag::France:
        p.fillRect(QRect(0, 0, w / 3, h), QColor(0, 35, 149));
        // The width is what remains after 2 * w / 3, so the column reaches the right edge whatever
        // the rounding; the middle one is the white fill.
        p.fillRect(QRect(2 * w / 3, 0, w - 2 * w / 3, h), QColor(237, 41, 57));
        break;
    }
    p.setPen(QColor(120, 120, 120));
    p.drawRect(0, 0, w - 1, h - 1);
    return image;
}

} // namespace

void TForm_Main::connectLanguageControls()
{
    Grid_MultiLang->setModel(&m_languageTable);
    struct Choice {
        VclImage *image;
        Flag flag;
        int language;
    };
    for (const Choice &c : {Choice{Image_Country_USA, Flag::USA, 0}, Choice{Image_Country_Genman, Flag::Germany, 1},
                            Choice{Image_Country_French, Flag::France, 2}}) {
        c.image->setPicture(drawFlag(c.flag, c.image->size()));
        c.image->setCursor(Qt::PointingHandCursor);
    }
    vcl::onClick(Image_Country_USA, this, [this] { Image_Country_USAClick(); });
    vcl::onClick(Image_Country_Genman, this, [this] { Image_Country_GenmanClick(); });
    vcl::onClick(Image_Country_French, this, [this] { Image_Country_FrenchClick(); });
    vcl::onClick(Btn_Help, this, [this] { Btn_HelpClick(); });
}

QString LanguageTablePath()
{
    // A table in the program folder wins over the shipped one. With neither there, the installed
    // path is still returned, and ApplyLanguageTable then finds it Missing.
    const QString installed = ProgramFile(kTableFile);
    if (QFileInfo::exists(installed))
        return installed;
    const QString shipped = ShippedDataDir();
    if (!shipped.isEmpty() && QFileInfo::exists(shipped + kTableFile))
        return shipped + kTableFile;
    return installed;
}

void TForm_Main::LanguageChange(int language) { ApplyLanguageTable(language, LanguageTablePath()); }

// Both early returns come before setLines, so a missing or damaged file leaves the captions and
// the table already in the grid as they were.
void TForm_Main::ApplyLanguageTable(int language, const QString &path)
{
    LanguageTableFile file = ReadLanguageTable(path);
    if (file.status == LanguageTableFile::Status::Missing)
        return;
    if (file.status == LanguageTableFile::Status::Damaged) {
        ReportCommandLine(this, file.problem);
        return;
    }
    m_languageTable.setLines(std::move(file.lines));
    const LogView log(List_Event);
    // In creation order, the window's own controls only: the dialogs it
    // owns are forms of their own.
    for (QWidget *control : uiForm().widgets()) {
        if (vcl::tag(control) != 1 || !(qobject_cast<QLabel *>(control) || qobject_cast<QRadioButton *>(control)))
            continue;
        // The caption on the window is itself the key into column 0, so this works from the
        // English texts only. Run again over translated captions, it would look up the German or
        // French text there; choosing a language therefore goes through a restart.
        const QString caption = vcl::caption(control);
        const int row = m_languageTable.findCaption(caption);
        if (row < 0) {
            MemoAddLine(log, caption + QStringLiteral(" Search Error"));
            continue;
        }
        // A missing or empty translation keeps the English caption.
        const QString text = m_languageTable.field(row, language);
        if (!text.isEmpty())
            vcl::setCaption(control, text);
    }
}

void TForm_Main::Image_Country_USAClick() { ChooseLanguage(0); }
void TForm_Main::Image_Country_GenmanClick() { ChooseLanguage(1); }
void TForm_Main::Image_Country_FrenchClick() { ChooseLanguage(2); }

void TForm_Main::ChooseLanguage(int language)
{
    // Kept so that a failed save puts the running window back to the language it had.
    const int previous = Language;
    Language = language;
    // Saved now, so the restart finds the language even when the close
    // waits for a pass to end; the close saves once more.
    const QString path = AppDir + QStringLiteral("profile/PreviousSet.ZKR");
    QString reason = QStringLiteral("no program folder");
    // An empty AppDir skips the save and leaves the preset reason for the report. Any result but 0
    // stops the restart, whereas FormClose reports only a 2.
    if (AppDir.isEmpty() || SavePreviousSet(this, path, &reason) != 0) {
        Language = previous;
        ReportSaveFailure(this, path, reason);
        return;
    }
    // Set before close(), since closeEvent reads it. If work is still running that close is
    // ignored and retried by a timer, and the flag stays set until a close goes through.
    m_restartAfterClose = true;
    close();
}

bool TForm_Main::RestartProgram()
{
    const QString program = QCoreApplication::applicationFilePath();
    // The first argument is the program's own name, which is passed separately, so only those
    // after it are handed on.
    if (shell().startProgram(program, QCoreApplication::arguments().mid(1), QDir::currentPath()))
        return true;
    dialogs().showMessage(QStringLiteral("Unable to start ") + program);
    return false;
}

void TForm_Main::Btn_HelpClick()
{
    const QString path = ProgramFile(kGuideFile);
    // The guide is written out only when no file is there; an existing one is opened as it is.
    if (!QFileInfo(path).isFile()) {
        QFile resource(kGuideResource);
        // Written beside the target and renamed: no partial guide is ever
        // left at the path.
        QString reason = QStringLiteral("the guide is not built into the program");
        if (!resource.open(QIODevice::ReadOnly) || !writeFileAtomically(path, resource.readAll(), nullptr, &reason)) {
            ReportSaveFailure(this, path, reason);
            return;
        }
    }
    if (!shell().openDocument(path))
        dialogs().showMessage(QStringLiteral("Unable to open ") + path);
}

} // namespace pv
