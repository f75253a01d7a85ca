// The upgrade page: loading an image (dialog or drop), the bus checks that
// must pass before the start button is enabled, the device grid, and the
// start button's run with its result dialog and log file. The handlers are
// thin: the engine (upgrade/upgradetool.h) does the work and writes into the
// page through the sink below.
#include "app/mainwindow.h"

#include "app/formmessage.h"
#include "app/formwait.h"
#include "forms/gridhelpers.h"
#include "forms/logviews.h"
#include "forms/vcl.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "upgrade/upgradelog.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTableView>
#include <QTextBlock>

namespace pv {

namespace {

// Poll count handed to DrainRx together with kListenPauseMs: 20 x 500 ms comes to 10 seconds of
// listening, and the 4 of the edit mode to 2 seconds.
constexpr int kListenPolls = 20;
constexpr int kListenPollsEditMode = 4;
constexpr int kListenPauseMs = 500;
// One foreign count still passes the listening check at the end of loadFirmware; from two on, the
// load is refused.
constexpr int kForeignLimit = 2;
// kDelayText spells this limit out for the user, so the two change together.
constexpr int kMaxDelayMs = 1000;
// Compared with the processor of the loaded image. For a hex image it picks FindLogger instead of
// the bus scan at load on a logger link, and ProgramLoggerFirmware at the start.
constexpr int kLoggerProcessor = 0x23;

// The upgrade's folder of the program folder: its logs, and where the image
// dialog starts.
QString upgradeFolder(const QString &appDir)
{
    // No separator is put in between, so appDir must already end with a slash.
    return appDir + QStringLiteral("UpgradeLog/");
}

const char kNoNetworkLoggerText[] = "Firmware upgrade is not available through the data logger on the network";
const char kDelayText[] = "Delay must be a whole number of milliseconds from 0 to 1000";

// Splits the engine's output over two logs: its own lines and upgradeRx go to the upgrade page's
// log, logRx and eventLine to the general event log. It keeps a reference to the window, so it
// must not outlive it.
class PageSink : public UpgradeSink {
public:
    explicit PageSink(TForm_Main &w) : m_w(w) {}
    void logLine(const QString &line, bool red) override
    {
        if (red)
            RichEditAddRed(LogView(m_w.List_UpgradeEvent), line);
        else
            MemoAdd(LogView(m_w.List_UpgradeEvent), line);
    }
    void logRx(const quint8 *bytes, int count) override { LogRxHex(LogView(m_w.List_Event), bytes, count); }
    void upgradeRx(const quint8 *bytes, int count) override
    {
        LogRxHex(LogView(m_w.List_UpgradeEvent), bytes, count);
    }
    void statusPanel(int index, const QString &text) override { m_w.setStatusPanel(index, text); }
    void progress(int percent) override { m_w.ProgressBar->setValue(percent); }
    void eventLine(const QString &line) override { MemoAdd(LogView(m_w.List_Event), line); }

private:
    TForm_Main &m_w;
};

// Grid_Dev's drawing: a tick in column 1 of every device the run will
// program and, for those, the version cell coloured by its text.
class DeviceGridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The engine's state is read at each paint and nothing is cached here, so code that
        // changes the selection must ask the viewport for an update to make the ticks follow.
        const upgradeTool &t = UpgradeToolInstance();
        // The model counts rows from 0, GridRow from 1.
        const int row = index.row() + 1;
        // An image version of 0.0 stands for "no image loaded": then no row is ticked or coloured.
        const bool loaded = t.ImageInfo.SwVersionMajor != 0 || t.ImageInfo.SwVersionMinor != 0;
        bool selected = false;
        // GridRow maps an ID to its row, so the way back is a search over the IDs 1 to 253, ending
        // at the first selected, known device on this row.
        for (int d = 1; d <= 253 && loaded && !selected; ++d)
            selected = t.Selected[size_t(d)] && t.Known(d) && t.GridRow[size_t(d)] == row;
        if (selected && index.column() == 10) {
            const QString text = index.data().toString();
            const QColor c = text == QLatin1String("0.00") ? Qt::red
                             : text == QLatin1String("Done") ? Qt::green
                                                              : Qt::yellow;
            // Filled before the base class paints, so that the cell's text lands on top of the
            // colour; the tick below is drawn after it for the same reason.
            p->fillRect(option.rect, c);
        }
        QStyledItemDelegate::paint(p, option, index);
        if (selected && index.column() == 1) {
            p->save();
            p->setPen(QColor(0, 128, 0));
            p->drawText(option.rect, Qt::AlignCenter, QStringLiteral("\u2714"));
            p->restore();
        }
    }
};

// Asked twice: at load to choose the file loader, and at the start to choose the way of
// programming.
bool isBinPath(const QString &path)
{
    return path.endsWith(QLatin1String(".BIN")) || path.endsWith(QLatin1String(".bin"));
}

} // namespace

void TForm_Main::connectUpgradePage()
{
    // The window owns the sink and must create it before ConnectUpgradeEngine, which lends the
    // engine a bare pointer to it.
    m_upgradeSink = std::make_unique<PageSink>(*this);
    Grid_Dev->setModel(&UpgradeToolInstance().Grid);
    Grid_Dev->setItemDelegate(new DeviceGridDelegate(Grid_Dev));
    Grid_Dev->verticalHeader()->hide();
    Grid_HEX->setModel(&m_imageGrid);
    Combo_Delay->setEditable(true);
    ProgressBar->setRange(0, 100);
    vcl::onClick(Btn_LoadHEX, this, [this] { Btn_LoadHEXClick(); });
    vcl::onClick(Btn_UpgradeStart, this, [this] { Btn_UpgradeStartClick(); });
    connect(Grid_Dev, &QTableView::doubleClicked, this,
            [this](const QModelIndex &i) { Grid_DevDblClick(i.row() + 1, i.column()); });
}

// Points the one shared engine at this window's link, port and sink. On Wi-Fi the device grid is
// hidden and the log moves up, from 560 to 230.
void TForm_Main::ConnectUpgradeEngine()
{
    upgradeTool &t = UpgradeToolInstance();
    t.Link = &ModbusLink;
    t.Port = ModbusLink.Comm;
    t.SetSink(m_upgradeSink.get());
    const bool wifi = ModbusLink.ConnMode == Modbus::ModeWifi;
    vcl::setVisible(Grid_Dev, !wifi);
    vcl::setTop(List_UpgradeEvent, wifi ? 230 : 560);
}

void TForm_Main::DisconnectUpgradeEngine()
{
    upgradeTool &t = UpgradeToolInstance();
    // The engine may meanwhile serve another link; only the one that is connected to it may take
    // the link and the sink away.
    if (t.Link != &ModbusLink)
        return;
    t.Link = nullptr;
    t.SetSink(nullptr);
}

// Puts the page back to "nothing loaded". The log is emptied too, so the file saved after a run
// starts with the lines of the load that led to it.
void TForm_Main::clearUpgradeView()
{
    for (const QString &name : MetaLabelNames())
        if (auto *label = uiForm().find<QLabel>(name))
            vcl::setCaption(label, QStringLiteral("??"));
    LogView(List_UpgradeEvent).clear();
    UpgradeImage = FirmwareImage();
    m_imageGrid.setImage(nullptr);
}

// Takes over what a file loader returned. Logs, messages, image data and labels are handled before
// the result is tested, so a failed load still shows what it found out; only a result of 0 stores
// the image and returns true.
bool TForm_Main::takeImageLoad(const ImageLoad &load, const char *errorText)
{
    upgradeTool &t = UpgradeToolInstance();
    for (const QString &line : load.eventLog)
        MemoAddLine(LogView(List_Event), line);
    for (const LogLine &line : load.upgradeLog)
        t.Sink().logLine(line.text, line.red);
    for (const QString &m : load.messages)
        dialogs().showMessage(m);
    load.applyTo(t.ImageInfo);
    if (load.meta) {
        for (const auto &[name, text] : MetaLabelTexts(*load.meta)) {
            // The one name in the list that is an input, not a label: the image's delay becomes
            // the preset, which the user may edit and the start button reads back.
            if (name == QLatin1String("Combo_Delay"))
                Combo_Delay->setCurrentText(text);
            else if (auto *label = uiForm().find<QLabel>(name))
                vcl::setCaption(label, text);
        }
    }
    if (load.result != 0) {
        dialogs().showMessage(QString::fromLatin1(errorText));
        // The earlier image went with the cleared view: nothing is left to
        // program.
        Btn_UpgradeStart->setEnabled(false);
        return false;
    }
    // Copied into the member first, because the image grid keeps a pointer to it and load is gone
    // once the caller moves on.
    UpgradeImage = load.image;
    UpgradeImageIsBin = load.kind == ImageLoad::Kind::Bin;
    m_imageGrid.setImage(&UpgradeImage);
    QCoreApplication::processEvents();
    return true;
}

void TForm_Main::Btn_LoadHEXClick()
{
    if (m_upgradeRunning)
        return;
    const QString path = dialogs().openFile(QString(), upgradeFolder(AppDir), QStringLiteral("*.hex;*.bin|*.hex;*.bin"));
    // Cancelling also switches the start button off; a load has to succeed before it comes on
    // again.
    if (path.isEmpty()) {
        Btn_UpgradeStart->setEnabled(false);
        return;
    }
    Edit_HEXPath->setText(path);
    // Zero holds for the load only: the start button sets the engine's value again from the
    // window's BypassPid.
    UpgradeToolInstance().BypassPid = 0;
    LoadFirmwareFile();
}

void TForm_Main::OnDropFiles(const QStringList &files)
{
    // Only the shown upgrade page takes a drop, and never during a run: a
    // drop elsewhere would load under the polling cycle's feet.
    if (files.isEmpty() || m_upgradeRunning || !vcl::tabVisible(Tab_Firmware) ||
        PageControl->currentWidget() != Tab_Firmware)
        return;
    const QString name = files.first();
    // The ending is compared without regard to case, so "fw.HEX" is taken, while a dropped
    // "fw.bin" is ignored.
    if (!name.right(3).toLower().endsWith(QLatin1String("hex")))
        return;
    Edit_HEXPath->setText(name);
    LoadFirmwareFile();
}

int TForm_Main::LoadFirmwareFile()
{
    if (m_upgradeRunning)
        return 1;
    // A load talks to the bus and listens to it for seconds: the page is
    // locked meanwhile, as during a run.
    lockUpgradePage(true);
    UpgradeToolInstance().StopRequested = 0;
    // loadFirmware leaves at many points; calling it from here gives every one of them the same
    // unlock.
    const int result = loadFirmware();
    lockUpgradePage(false);
    return result;
}

// A return of 0 does not mean that an image is loaded: a closed port and an unreadable file return
// 0 as well, while 1 stands for a refusal by the link or the bus.
int TForm_Main::loadFirmware()
{
    upgradeTool &t = UpgradeToolInstance();
    t.Route = 0;
    // An enabled OpenPort button is the sign that no port is open yet.
    if (OpenPort->isEnabled()) {
        dialogs().showMessage(QStringLiteral("Please Connect to Inverters first.."));
        return 0;
    }
    const int mode = ModbusLink.ConnMode;
    // Turned away before the view is cleared, so an image loaded earlier stays as it was.
    if (mode == Modbus::ModeTcp) {
        dialogs().showMessage(QString::fromLatin1(kNoNetworkLoggerText));
        return 1;
    }
    clearUpgradeView();
    QCoreApplication::processEvents();
    const QString path = Edit_HEXPath->text();
    auto scan = [&] {
        Btn_ScanIDClick();
        t.InitDeviceTable();
    };
    // Fills the device grid, selects the devices to program, and writes the table into the upgrade
    // log, where the saved file picks it up. The repaint comes after SelectOutdated, since the
    // ticks are drawn from the selection.
    auto information = [&] {
        t.GetInformation();
        t.ShowInformation();
        t.SelectOutdated();
        Grid_Dev->viewport()->update();
        const DeviceGridModel &g = t.Grid;
        // The dump asks by column and row, with row 0 as the header line; cell() takes the row
        // first.
        GridDumpToMemo(
            g.gridRowCount(),
            [&g](int col, int row) { return row == 0 ? g.headerData(col, Qt::Horizontal).toString() : g.cell(row, col); },
            LogView(List_UpgradeEvent));
    };

    const bool serial = mode == Modbus::ModeSerial || mode == Modbus::ModeLogger;
    if (isBinPath(path)) {
        // Wi-Fi and the bridge reach one device, which the run asks itself.
        if (serial) {
            scan();
            t.ReadModes();
        }
        if (!takeImageLoad(LoadBinFile(path), LoadBinErrorText))
            return 0;
        if (serial)
            information();
        Btn_UpgradeStart->setEnabled(true);
        return 0;
    }
    if (serial) {
        // Unlike a binary image, a hex image is loaded before the bus is searched: its processor
        // decides between looking for the logger and scanning for inverters.
        if (!takeImageLoad(LoadHexFile(path), LoadHexErrorText))
            return 0;
        if (mode == Modbus::ModeLogger && t.ImageInfo.Processor == kLoggerProcessor) {
            t.InitDeviceTable();
            // FindLogger returns 0 when it found the logger.
            const int found = t.FindLogger();
            if (found != 0) {
                dialogs().showMessage(QStringLiteral("QTX734 - No found"));
                return 1;
            }
        } else {
            scan();
        }
        t.ReadModes();
        information();
    } else if (!takeImageLoad(LoadHexFile(path), LoadHexErrorText)) {
        return 0;
    }
    // Enabled ahead of the bus checks, and each check that fails takes it back. A click in between
    // does nothing, because m_upgradeRunning is set during the whole load.
    Btn_UpgradeStart->setEnabled(true);
    // Wi-Fi and the bridge reach one device, with no bus to check.
    if (!serial)
        return 0;

    // An empty text means there is no objection.
    const QString refusal = t.Rs485Refusal();
    if (!refusal.isEmpty()) {
        dialogs().showMessage(refusal);
        Btn_UpgradeStart->setEnabled(false);
        return 1;
    }
    if (Form_wait)
        Form_wait->show();
    // ForeignCount is judged only after this listening has ended.
    t.DrainRx(LayoutEditMode ? kListenPollsEditMode : kListenPolls, kListenPauseMs);
    if (Form_wait)
        Form_wait->hide();
    if (t.ForeignCount >= kForeignLimit) {
        dialogs().warning(QStringLiteral("Please disconnect them to continue the FW upgrade process."),
                          QStringLiteral("The other monitoring device is detected(RS485)"));
        Btn_UpgradeStart->setEnabled(false);
        return 1;
    }
    return 0;
}

void TForm_Main::Grid_DevDblClick(int row, int column)
{
    // Column 1 is where the delegate draws the tick; the row already counts from 1 here.
    if (m_upgradeRunning || column != 1 || row < 1)
        return;
    UpgradeToolInstance().ToggleDevice(row);
    Grid_Dev->viewport()->update();
}

// Sets the flag that the handlers test and disables the controls, the tab bar included, so the
// user cannot leave the page. The start button is not in the list: its handler returns on the
// flag.
void TForm_Main::lockUpgradePage(bool locked)
{
    m_upgradeRunning = locked;
    for (QWidget *w : {static_cast<QWidget *>(Btn_LoadHEX), static_cast<QWidget *>(Btn_ScanID),
                       static_cast<QWidget *>(Combo_Delay), static_cast<QWidget *>(PageControl->tabBar())})
        w->setEnabled(!locked);
}

void TForm_Main::showUpgradeResult(int status)
{
    // Created at the first result and kept for later ones, which is why a size of 0 below shows
    // the font of the previous result.
    if (!Form_Message)
        Form_Message = new TForm_Message(this);
    struct Look {
        const char *top, *bottom;
        // Blue is in the high byte, so 0x0000B4 is a dark red.
        quint32 colour;
        int size; // 0: as the last showing left it
    };
    static const Look looks[] = {
        {"FIRMWARE UPGRADE", "COMPLETED", vcl::clGreen, 28},
        {"Uncertain Results", "(Please confirm the selected version has been correctly updated?)", 0x000000, 10},
        {"Failed", "", 0x0000B4, 0},
    };
    // The status is the index into looks; anything above 2, such as 7, shows as "Failed".
    const Look &l = looks[std::clamp(status, 0, 2)];
    vcl::setCaption(Form_Message->Label1, QString::fromLatin1(l.top));
    vcl::setCaption(Form_Message->Label2, QString::fromLatin1(l.bottom));
    vcl::setFontColor(Form_Message->Label1, l.colour);
    vcl::setFontColor(Form_Message->Label2, l.colour);
    if (l.size > 0) {
        QFont font = Form_Message->Label2->font();
        font.setPointSize(l.size);
        Form_Message->Label2->setFont(font);
    }
    Form_Message->exec();
}

void TForm_Main::Btn_UpgradeStartClick()
{
    if (m_upgradeRunning)
        return;
    upgradeTool &t = UpgradeToolInstance();
    bool ok = false;
    // Spaces around the number are fine; an empty or non-numeric text leaves ok false. 1000
    // passes, 1001 is refused.
    const int delay = Combo_Delay->currentText().trimmed().toInt(&ok);
    if (!ok || delay < 0 || delay > kMaxDelayMs) {
        dialogs().showMessage(QString::fromLatin1(kDelayText));
        return;
    }
    t.BypassPid = BypassPid;
    t.ImageInfo.Delay = delay;
    const int mode = ModbusLink.ConnMode;
    // The program loop paces for the logger from the binary image's run on.
    t.ViaDataLogger = mode == Modbus::ModeLogger || mode == Modbus::ModeTcp ? 1 : 0;
    // Covers Wi-Fi and the bridge, not ModeTcp, which the next test turns away.
    const bool tcp = mode == Modbus::ModeWifi || mode == Modbus::ModeBridge;
    if (mode != Modbus::ModeSerial && mode != Modbus::ModeLogger && !tcp)
        return;

    // Locked only after the last early return, so no refusal above can leave the page locked.
    lockUpgradePage(true);
    t.StopRequested = 0;
    // The run works on a copy of the image, so the engine may change it.
    const FirmwareImage image = UpgradeImage;
    int status = upgradeTool::kNotStarted;
    Btn_UpgradeStart->setEnabled(false);
    // Both must agree: the kind of the image in memory and the path as it stands now.
    const bool binary = UpgradeImageIsBin && isBinPath(Edit_HEXPath->text());
    // The link decides first, then the kind of file, and the processor only for a hex image on a
    // serial or logger link.
    if (tcp)
        status = t.ProgramOverTcp(t.ImageInfo, image, binary);
    else if (binary)
        status = t.ProgramBinary(t.ImageInfo, image);
    else if (t.ImageInfo.Processor == kLoggerProcessor)
        status = t.ProgramLoggerFirmware(t.ImageInfo, image);
    else
        status = t.ProgramFirmware(t.ImageInfo, image);
    const bool closing = t.StopRequested != 0;
    lockUpgradePage(false);
    // A run that never began leaves no log file and no result, and the same image can be started
    // again. After any other status the button stays off until the next load.
    if (status == upgradeTool::kNotStarted) {
        Btn_UpgradeStart->setEnabled(true);
        return;
    }
    Btn_UpgradeStart->setEnabled(false);
    Grid_Dev->viewport()->update();
    // A pulled port is closed, and the window says so, as any lost link.
    if (t.PortLost)
        ClosePortClick();

    // The log is on disk before the result is shown: a user who leaves the
    // dialog open, or a power cut, does not lose it.
    QStringList lines;
    for (QTextBlock b = LogView(List_UpgradeEvent).document()->begin(); b.isValid(); b = b.next())
        lines << b.text();
    // An error is added to the page's log after the lines were collected, and is shown in a box
    // only after the result dialog.
    const UpgradeLogSave saved = SaveUpgradeLog(upgradeFolder(AppDir), clock().localNow().date(), lines);
    if (!saved.error.isEmpty())
        RichEditAddRed(LogView(List_UpgradeEvent), saved.error);
    // A run stopped by a request still gets its log saved, but no dialog that would wait for an
    // answer.
    if (closing)
        return;
    showUpgradeResult(status);
    if (!saved.error.isEmpty())
        dialogs().showMessage(saved.error);
}

} // namespace pv
