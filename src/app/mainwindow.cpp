#include "app/mainwindow.h"
#include "app/executorblocks.h"
#include "app/settings.h"

#include "forms/layouthelpers.h"
#include "forms/gridhelpers.h"
#include "forms/logviews.h"
#include "forms/qtdialogs.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "platform/appdir.h"
#include "platform/dialogs.h"
#include "platform/installsettings.h"
#include "platform/shell.h"
#include "platform/stopask.h"
#include "readers/reader_serialpanel.h"
#include "readers/reader_wiring.h"
#include "readers/readers.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>

namespace pv {

TForm_Main *Form_Main = nullptr;
QString SettingFilePath;
int PollRoundCounter = 0;
quint8 ReportingActive = 0;
int ReportRowCount = 0;
QString DataLogFileName;

namespace {

const QString kPreviousSetFile = QStringLiteral("profile/PreviousSet.ZKR");

// The controls of this window alone: the dialogs it owns are windows of
// their own and keep their pictures and labels.
template <class T>
QList<T *> ownControls(const QWidget *window)
{
    QList<T *> out;
    for (T *w : window->findChildren<T *>())
        if (w->window() == window)
            out << w;
    return out;
}

} // namespace

TForm_Main::TForm_Main(QWidget *parent) : QWidget(parent)
{
    setupUi(this);
    AccessCode.clear();
    AppDir.clear();
    ModbusLink.SetView(this);

    // The edits that take digits only.
    auto *digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    for (QLineEdit *e : {Edit_StartID, Edit_EndID, Edit_PLC_IP2, Edit_PLC_IP3, Edit_PLC_IP4})
        e->setValidator(digits);
    TreeView->setHeaderHidden(true);

    Timer_Record = new QTimer(this);
    Timer_Record->setInterval(2000);
    connect(Timer_Record, &QTimer::timeout, this, &TForm_Main::Timer_RecordTimer);
    m_paintPacer = new PaintPacer(this);
    m_closeRetry = new QTimer(this);
    m_closeRetry->setInterval(20);
    connect(m_closeRetry, &QTimer::timeout, this, [this] {
        if (!LongWorkRunning())
            close();
    });
    vcl::onClick(ClosePort, this, [this] { ClosePortClick(); });
    vcl::onClick(Image_DataLog, this, [this] { Image_DataLogClick(); });
    vcl::onClick(Image_Firmware, this, [this] { Image_FirmwareClick(); });
    connectConnectionControls();
    settings::BindSettingRows(*this);
    connectChrome();
    connectLanguageControls();
    connectTreeControls();
    connectAutoIdControls();
    connectIvCurveControls();
    connectProfileControls();
    connectLayoutEdit();
    connectUpgradePage();
    // The readers of a pass; tests may put their own in its place.
    readers::InstallPollReaders(*this);
    readers::ConnectSerialPanelControls(*this);
    readers::ConnectPvArrayWiring(*this);

    FormCreate();
}

TForm_Main::~TForm_Main()
{
    // A close that never went ahead leaves no stop behind for the next window.
    AskStop(false);
    ModbusGateway.Stop();
    DisconnectUpgradeEngine();
    ModbusLink.SetView(nullptr);
}

void TForm_Main::FormCreate()
{
    // Files dropped from the desktop reach OnDropFiles.
    setAcceptDrops(true);
}

void TForm_Main::setVisible(bool visible)
{
    // Blocks stay collapsed until a page layout places them. They are
    // collapsed before the window's first show rather than in its show
    // handler, so that showing the window does not show, polish and lay out
    // every control of every block only to hide them again.
    if (visible && !m_started && isHidden())
        CollapseBlocks();
    QWidget::setVisible(visible);
}

void TForm_Main::CollapseBlocks()
{
    for (VclPanel *block : ownControls<VclPanel>(this)) {
        if (vcl::tag(block) != 0) {
            vcl::setVisible(block, false);
            vcl::setHeight(block, CollapsedBlockHeight);
        }
    }
}

void TForm_Main::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_started || event->spontaneous())
        return;
    m_started = true;
    FormShow();
}

bool TForm_Main::LongWorkRunning() const
{
    return m_cycleDepth > 0 || m_workDepth > 0 || m_autoIdRunning || m_upgradeRunning;
}

void TForm_Main::closeEvent(QCloseEvent *event)
{
    if (LongWorkRunning()) {
        // Entered from a pump inside that work: stop it, and close once it
        // has returned. A box the work shows would hold it up: it is closed,
        // and the work's later boxes answer at once.
        AskStop(true);
        RejectOpenBoxes();
        UpgradeToolInstance().StopRequested = 1;
        ClosePortClick();
        m_closeRetry->start();
        event->ignore();
        return;
    }
    m_closeRetry->stop();
    AskStop(false);
    FormClose();
    if (m_restartAfterClose) {
        m_restartAfterClose = false;
        // The language stays chosen; without a new instance the console
        // stays on screen instead of ending unasked.
        if (!RestartProgram()) {
            event->ignore();
            show();
            return;
        }
    }
    QWidget::closeEvent(event);
}

TForm_Main::CycleScope::CycleScope(TForm_Main &window) : m_window(window)
{
    ++m_window.m_cycleDepth;
    m_window.ModbusGateway.SetLinkOpen(true);
    // Each exchange changes a few values: their paints are paced.
    m_window.m_paintPacer->setOn(true);
}

TForm_Main::CycleScope::~CycleScope()
{
    if (m_window.m_cycleDepth == 1) {
        m_window.ModbusGateway.SetLinkOpen(false);
        m_window.m_paintPacer->setOn(false);
    }
    // A close that waited for the cycle goes ahead as soon as the handler
    // that ran it has returned.
    if (--m_window.m_cycleDepth == 0 && m_window.m_closeRetry->isActive()) {
        TForm_Main *w = &m_window;
        QMetaObject::invokeMethod(w, [w] { if (!w->LongWorkRunning()) w->close(); }, Qt::QueuedConnection);
    }
}

void TForm_Main::FormShow()
{
    CloseRequested = 1;
    CurrentPage = -1;

    // No page is shown until a profile is chosen. Each hidden tab moves the
    // page control on to the next page, which turns the updates of all nine
    // pages off and on again; held off once around the loop, that happens
    // once.
    vcl::setTabIndex(PageControl, 0);
    {
        QWidget *stack = TabSheet1->parentWidget();
        stack->setUpdatesEnabled(false);
        for (QWidget *sheet : {TabSheet1, TabSheet2, TabSheet3, TabSheet4, TabSheet5, TabSheet6, TabSheet7,
                               Tab_Firmware, Tab_AutoID})
            vcl::setTabVisible(sheet, false);
        stack->setUpdatesEnabled(true);
    }

    ReclosureTimeRate = 10;
    ReactiveSignConvention = 0;
    PowerScale = 1;
    EnergyScale = 10;
    VoltageScale = 10;
    IdcScale = 100;
    IacScale = 100;

    ResetScrollPages();
    ScrollPopMenuAutoPopup = false;

    AppDir = pv::AppDir();
    // A settings file that is there but cannot be read would otherwise only
    // show later, as "Password Error" for a right code.
    if (const QString problems = InstallSettings::get().startupProblems(); !problems.isEmpty()) {
        ReportCommandLine(this, problems);
        dialogs().showMessage(problems);
    }
    SettingFilePath = AppDir + kPreviousSetFile;
    if (LoadPreviousSet(this, SettingFilePath) == 1) {
        dialogs().showMessage(QStringLiteral("No Config File :") + SettingFilePath);
        const QString folder =
            dialogs().chooseFolder(QStringLiteral("Please Select a LYR Folder"), AppDir, QString());
        // Without a previous-settings file the window stays bare: no tabs,
        // no tree, no profiles, so no connection can be opened.
        if (folder.isEmpty())
            return;
        AppDir = folder.endsWith(u'/') ? folder : folder + u'/';
        SettingFilePath = AppDir + kPreviousSetFile;
        if (LoadPreviousSet(this, SettingFilePath) == 1)
            return;
    }

    if (Language > 0) {
        LanguageChange(Language);
        if (Language == 1)
            vcl::setCaption(Label_SelectLanguage, QStringLiteral("German"));
        else if (Language == 2)
            vcl::setCaption(Label_SelectLanguage, QStringLiteral("French"));
    }

    TreeRoot = new QTreeWidgetItem(TreeView, QStringList{QStringLiteral("Inverters")});
    SetTreeNodeImage(TreeView->topLevelItem(0), TreeImageRoot);
    BuildIdTree();

    std::array<QString, LayoutFolderSlots> names;
    try {
        ListLayoutFolders(AppDir, names);
    } catch (...) {
        dialogs().showMessage(QStringLiteral("Load Directory of Config Error"));
    }
    for (const QString &name : names)
        if (name.size() > 2)
            Combo_SelectMode->addItem(name);
    // Adding items selects the first in Qt; no profile is chosen yet.
    vcl::setItemIndex(Combo_SelectMode, -1);

    DrawTitleImages();

    vcl::setWidth(Group_PVArrayWiring, 260);
    vcl::setWidth(Label_PvArrayTitle, 260);
    vcl::setWidth(Group_PVArrayDisplay, 250);
    vcl::setWidth(Label_PvArrayDisplay, 250);

    SaveHoverPixels();

    vcl::setCaption(Label_DomainName, IsInMakerDomain() ? InstallSettings::get().makerDomain : QString());
}

void TForm_Main::DrawTitleImages()
{
    for (VclImage *image : ownControls<VclImage>(this)) {
        const QWidget *parent = image->parentWidget();
        if (!parent)
            continue;
        const int tag = vcl::tag(image);
        if (tag == 0) {
            image->setGeometry(0, 0, std::max(0, parent->width() - 1), 30);
            QImage &canvas = image->canvas();
            // A picture in a container not laid out yet has no pixels to draw on.
            if (canvas.isNull())
                continue;
            QPainter p(&canvas);
            for (int y = 0; y < 30; ++y) {
                p.setPen(QColor(200 - 2 * y, 250 - 2 * y, 255));
                p.drawLine(0, y, image->width() - 1, y);
            }
            image->update();
        } else if (tag == 2) {
            image->setGeometry(2, 2, std::max(0, parent->width() - 4), std::max(0, parent->height() - 4));
            QImage &canvas = image->canvas();
            if (canvas.isNull())
                continue;
            QPainter p(&canvas);
            // The colours wrap as 8-bit values do.
            for (int y = 0; y < image->height(); ++y) {
                p.setPen(QColor(quint8(200 - y), quint8(250 - y), 255));
                p.drawLine(0, y, image->width() - 1, y);
            }
            image->update();
        }
    }
}

void TForm_Main::SaveHoverPixels()
{
    auto save = [](VclImage *image, std::array<std::array<QRgb, 48>, 47> &pixels) {
        const QImage &canvas = image->canvas();
        const int w = std::min<int>({image->width(), canvas.width(), int(pixels.size())});
        const int h = std::min<int>({image->height(), canvas.height(), int(pixels[0].size())});
        for (int x = 0; x < w; ++x)
            for (int y = 0; y < h; ++y)
                pixels[x][y] = canvas.pixel(x, y);
    };
    save(Image_AutoID, AutoIdHoverPixels);
    save(Image_QuarterLog, QuarterLogHoverPixels);
}

void TForm_Main::FormClose()
{
    hide();
    ResetScrollPages();
    CloseRequested = 1;
    ClosePortClick();
    // No gateway thread and no bridge program outlives the window.
    ModbusGateway.Stop();
    shell().endCompanions();
    // A window that never started has no program folder to save into.
    if (AppDir.isEmpty())
        return;
    if (vcl::itemIndex(Combo_SelectMode) != -1) {
        SaveCurrentPageLayout();
        SettingFilePath = AppDir + vcl::text(Combo_SelectMode) + u'/' + QLatin1String(ProfileSettingsFileName);
        SaveMonitorSet(this, SettingFilePath, LayoutEditMode);
    }
    SettingFilePath = AppDir + kPreviousSetFile;
    // A missing file is the installation's choice; one that cannot take the
    // settings is the user's to know of.
    if (QString reason; SavePreviousSet(this, SettingFilePath, &reason) == 2)
        ReportSaveFailure(this, SettingFilePath, reason);
}

void TForm_Main::ResetScrollPages()
{
    for (VclScrollBox *box :
         {Scroll_Page1, Scroll_Page2, Scroll_Page3, Scroll_Page4, Scroll_Page5, Scroll_Page6, Scroll_Page7}) {
        box->horizontalScrollBar()->setValue(0);
        box->verticalScrollBar()->setValue(0);
    }
}

void TForm_Main::ClosePortClick()
{
    // The cycle sees the flag at its next reader and ends by itself; a close
    // wins over a restart asked for earlier in the same pass.
    CloseRequested = 1;
    m_restartRequested = false;
    // A port the ended cycle left open (the upgrade and Auto ID pages) has
    // no cycle to close it: closed here, once no work uses it.
    if (KeepPortOpen == 1 && !LongWorkRunning() && ClosePort->isEnabled()) {
        KeepPortOpen = 0;
        ClosePortCleanup();
    }
}

void TForm_Main::Timer_RecordTimer() {}

void TForm_Main::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TForm_Main::dropEvent(QDropEvent *event)
{
    QStringList files;
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile())
            files << url.toLocalFile();
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    OnDropFiles(files);
}

// ---- the link's view of the window

namespace {

// The link's counters and the running reader's name change on every
// exchange; the error counts' panel reads "NoRx/Error:0/0" or
// "NoCon/NoRx/Error:-1/0/0".
constexpr int kReaderPanel = 2, kSentPanel = 3, kErrorPanel = 5;

bool showsError(const QString &counts)
{
    const QStringList numbers = counts.section(QLatin1Char(':'), 1).split(QLatin1Char('/'));
    return std::any_of(numbers.begin(), numbers.end(), [](const QString &n) { return n.toInt() > 0; });
}

} // namespace

void TForm_Main::setStatusPanel(int index, const QString &text)
{
    // Painted on every exchange, these texts were half the cycle's CPU: they
    // are paced to four paints a second. The first error is shown at once.
    // Most exchanges leave most texts as they were.
    if (StatusBar->panel(index) && StatusBar->panelText(index) == text)
        return;
    const bool firstError =
        index == kErrorPanel && showsError(text) && !showsError(StatusBar->panelText(kErrorPanel));
    const bool paced = index == kReaderPanel || index == kSentPanel || (index == kErrorPanel && !firstError);
    StatusBar->setPanelText(index, text, paced ? VclStatusBar::Paint::Paced : VclStatusBar::Paint::Now);
}

void TForm_Main::MarkLabels(quint32 from, quint32 to)
{
    for (QLabel *label : ownControls<QLabel>(this)) {
        // A label marked on its own already shows "??", and its next value
        // brings back the colour its reader paints.
        if (vcl::fontColor(label) == from && !vcl::isStale(label)) {
            vcl::setCaption(label, QStringLiteral("??"));
            vcl::setFontColor(label, to);
        }
    }
}

void TForm_Main::MarkValuesNotLive()
{
    for (QLabel *label : ownControls<QLabel>(this))
        if (vcl::fontColor(label) == vcl::clBlue)
            vcl::setStale(label);
}

void TForm_Main::markValuesStale()
{
    // Each label keeps its own mark, so that its next value brings back its
    // colour, whether or not the link's counts see a revival (a reopening
    // starts them afresh).
    QSet<QLabel *> current;
    for (QLabel *label : ownControls<QLabel>(this))
        if (vcl::fontColor(label) == vcl::clBlue)
            current.insert(label);
    markStale(current);
}

void TForm_Main::markStale(const QSet<QLabel *> &labels)
{
    for (QLabel *label : labels)
        vcl::setStaleText(label, QStringLiteral("??"), vcl::clRed);
}

void TForm_Main::reviveValues()
{
    MarkLabels(vcl::clRed, vcl::clBlue);
}

void TForm_Main::logLine(LinkLog log, const QString &line)
{
    if (log == LinkLog::Event) {
        MemoAddLine(LogView(List_Event), line);
        return;
    }
    MemoAddLine(LogView(List_CommissionEvent), line);
}

void TForm_Main::setCloneProgress(const QString &text)
{
    vcl::setCaption(Label_EnergyDsp, text);
}

bool TForm_Main::debugBlockShown() const
{
    // On the page means shown at more than a collapsed block's height.
    return vcl::visible(Group_Debug) && vcl::height(Group_Debug) >= 50;
}

} // namespace pv
