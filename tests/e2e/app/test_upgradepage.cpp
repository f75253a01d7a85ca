// The upgrade page as a service engineer uses it: the shipped window on a
// copied program folder, the simulated bus with its bootloaders on a
// pseudo-terminal, the mouse on the firmware icon, the open button, the
// device grid and the start button. Waits above 100 ms are cut short (the
// clock counts them whole); exchanges and pacing keep their real timing.

#include "e2e/upgrade/bootbus.h"
#include "support/testfiles.h"

#include "app/formmessage.h"
#include "app/formwait.h"
#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "lib/simulator.h"
#include "platform/installsettings.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <memory>

using namespace pv;
using boottest::ImageSpec;
using linktest::ScopedEnv;

namespace {

// The quick clock that also remembers the longest plain sleep: a plain
// sleep is a frozen window.
class WatchedClock : public linktest::QuickClock {
public:
    using QuickClock::QuickClock;
    void sleepMs(int ms) override
    {
        longestPlain = std::max(longestPlain, ms);
        QuickClock::sleepMs(ms);
    }
    int longestPlain = 0;
};

// What the result dialog showed.
struct Result {
    QString top, bottom;
    quint32 colour = 0;
};

class UpgradePage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QProcess::execute("cp", {"-R", QStringLiteral(PVCONSOLE_SOURCE_DIR "/data"), home}), 0);
    }
    void TearDown() override
    {
        if (w) {
            Form_Message = nullptr;
            Form_wait = nullptr;
            w->ModbusLink.Comm.Close();
            w.reset();
        }
        sim.stop();
    }

    int addInverter(int id, int baud, const pvsim::BootConfig &config, int productId = 0)
    {
        pvsim::DeviceSpec spec = SimDevice(QStringLiteral("inverter-1p.txt"), id, baud);
        if (productId)
            spec.deviceWord = quint32(productId);
        const int h = sim.addDevice(spec);
        sim.withBootloader(h, [&](pvsim::Bootloader &b) { b.setConfig(config); });
        return h;
    }
    static pvsim::BootConfig boot(int version, bool inBootloader = false)
    {
        pvsim::BootConfig c;
        c.version = version;
        c.startInBootloader = inBootloader;
        return c;
    }

    // The bus started, the window shown with the profile "Monitor", the
    // simulator's port picked.
    void startConsole()
    {
        QString error;
        pty = sim.openPty(QString(), &error);
        ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
        sim.setResponseLatencyUs(1000);
        sim.setWireTiming(true);
        sim.start();
        ports = std::make_unique<ScopedEnv>("PVCONSOLE_EXTRA_PORTS", pty);
        w = std::make_unique<TForm_Main>();
        // As the program's entry makes them.
        Form_Message = new TForm_Message(w.get());
        Form_wait = new TForm_wait(w.get());
        w->show();
        QApplication::setActiveWindow(w.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
        const int monitor = w->Combo_SelectMode->findText("Monitor");
        ASSERT_GE(monitor, 0);
        w->Combo_SelectMode->setCurrentIndex(monitor);
        emit w->Combo_SelectMode->activated(monitor);
        w->Combo_COMEnter();
        w->Combo_COM->setCurrentIndex(w->Combo_COM->findText(pty));
        ASSERT_EQ(w->Combo_COM->currentText(), pty);
    }
    // "Open", then the firmware icon from inside the cycle: the cycle ends
    // with the port kept open and the page shown.
    void openUpgradePage(int lastId = 8, int firstId = 1)
    {
        QTimer watch;
        int passes = 0;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (++passes == 10)
                QTest::mouseClick(w->Image_Firmware, Qt::LeftButton);
            if (passes > 1000)
                w->ClosePort->click();
        });
        watch.start(20);
        QTest::mouseClick(w->OpenPort, Qt::LeftButton);
        watch.stop();
        ASSERT_TRUE(vcl::tabVisible(w->Tab_Firmware));
        if (w->ModbusLink.ConnMode != Modbus::ModeTcp)
            ASSERT_TRUE(w->ModbusLink.Comm.IsOpen());
        vcl::setText(w->Edit_StartID, QString::number(firstId));
        vcl::setText(w->Edit_EndID, QString::number(lastId));
    }

    QString makeImage(const QString &name, const ImageSpec &spec = ImageSpec())
    {
        const QString path = dir.path() + u'/' + name;
        auto n = [](qint64 v) { return QString::number(v); };
        EXPECT_FALSE(boottest::imagePeer({QStringLiteral("make"), path, n(spec.productId), n(spec.processor),
                                          n(spec.hwMajor), n(spec.hwMinor), n(spec.swMajor), n(spec.swMinor),
                                          n(spec.baud)})
                         .isEmpty());
        return path;
    }
    void loadByDialog(const QString &path)
    {
        dialogs.answerPath(path);
        QTest::mouseClick(w->Btn_LoadHEX, Qt::LeftButton);
    }
    void drop(const QStringList &paths)
    {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString &p : paths)
            urls << QUrl::fromLocalFile(p);
        mime.setUrls(urls);
        const QPointF at(w->width() / 2, w->height() / 2);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w.get(), &enter);
        QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w.get(), &dropped);
    }

    // The grid row of a device, 0 when it is not listed.
    int gridRow(int id) const
    {
        const upgradeTool &t = UpgradeToolInstance();
        return t.Known(id) ? t.GridRow[size_t(id)] : 0;
    }
    QRect cellRect(int row, int column) const
    {
        return w->Grid_Dev->visualRect(w->Grid_Dev->model()->index(row - 1, column));
    }
    // Whether the grid draws the tick in column 1 of the row.
    bool tickShown(int row)
    {
        w->Grid_Dev->scrollTo(w->Grid_Dev->model()->index(row - 1, 1));
        const QImage img = w->Grid_Dev->viewport()->grab().toImage();
        const QRect r = cellRect(row, 1);
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (QColor(img.pixel(x, y)) == QColor(0, 128, 0))
                    return true;
        return false;
    }
    void doubleClick(int row, int column)
    {
        w->Grid_Dev->scrollTo(w->Grid_Dev->model()->index(row - 1, column));
        // A double click begins with a click.
        const QPoint at = cellRect(row, column).center();
        QTest::mouseClick(w->Grid_Dev->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(w->Grid_Dev->viewport(), Qt::LeftButton, {}, at);
    }

    // The console on the upgrade page with an image loaded for device id
    // alone, and no extra frame delay.
    void readyFor(int id)
    {
        startConsole();
        openUpgradePage(id, id);
        loadByDialog(makeImage(QStringLiteral("image.hex")));
        ASSERT_TRUE(w->Btn_UpgradeStart->isEnabled()) << dialogs.texts().join(" | ").toStdString();
        w->Combo_Delay->setEditText(QStringLiteral("0"));
    }
    // Runs action once, when the bus has heard `blocks` program frames
    // (0x20) since journal index from.
    std::function<void()> onceAfterBlocks(int from, int blocks, std::function<void()> action)
    {
        return [this, from, blocks, action, done = std::make_shared<bool>(false)] {
            if (!*done && serviceFrames(from, 0x20) >= blocks) {
                *done = true;
                action();
            }
        };
    }

    // Presses "Upgrade"; the result dialog is read and closed as it shows.
    std::optional<Result> upgrade(const std::function<void()> &during = {})
    {
        std::optional<Result> result;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (during)
                during();
            if (QApplication::activeModalWidget() != Form_Message || !Form_Message->isVisible())
                return;
            result = Result{vcl::caption(Form_Message->Label1), vcl::caption(Form_Message->Label2),
                            vcl::fontColor(Form_Message->Label1)};
            Form_Message->reject();
        });
        watch.start(20);
        QTest::mouseClick(w->Btn_UpgradeStart, Qt::LeftButton);
        watch.stop();
        return result;
    }

    QString upgradeLog() const
    {
        QStringList out;
        const auto *view = w->List_UpgradeEvent;
        for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next())
            out << b.text();
        return out.join(u'\n');
    }
    QStringList logFiles() const
    {
        return QDir(home + QStringLiteral("/UpgradeLog")).entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    }
    QString logName(int n) const
    {
        return QStringLiteral("Log") + clk.localNow().date().toString(QStringLiteral("yyyyMMdd")) + u'_' +
               QString::number(n) + QStringLiteral(".txt");
    }
    QByteArray flash(int device, quint32 *first)
    {
        QByteArray out;
        sim.withBootloader(device, [&](pvsim::Bootloader &b) { out = b.flashDump(first); });
        return out;
    }
    void expectFlashIsTheImage(int device, const QString &image)
    {
        const QList<QByteArray> lines = boottest::imagePeer({QStringLiteral("dump"), image}).trimmed().split('\n');
        ASSERT_EQ(lines.size(), 2) << "intelhex did not answer";
        const QByteArray file = QByteArray::fromHex(lines[1].trimmed());
        quint32 first = 0;
        const QByteArray got = flash(device, &first);
        EXPECT_EQ(first, lines[0].trimmed().toUInt(nullptr, 16)) << "device " << device;
        EXPECT_EQ(got.left(file.size()).toHex(), file.toHex()) << "device " << device;
    }
    int version(int device)
    {
        int v = -1;
        sim.withBootloader(device, [&](pvsim::Bootloader &b) { v = b.swMajor() * 100 + b.swMinor(); });
        return v;
    }
    // Service frames the bus heard from journal index `from` on.
    int serviceFrames(int from, int code = -1) const
    {
        int n = 0;
        for (const pvsim::JournalEntry &e : sim.journalSince(from))
            if (e.kind == pvsim::JournalEntry::Received && e.bytes.size() > 5 && quint8(e.bytes.at(2)) == 0xFF &&
                quint8(e.bytes.at(3)) == 0xFF && (code < 0 || quint8(e.bytes.at(5)) == code))
                ++n;
        return n;
    }

    // The frames the bus heard from journal index from on.
    int framesSince(int from) const { return int(sim.journalSince(from).size()); }
    // Every text the dialogs showed from index from on.
    QStringList shownSince(int from) const { return dialogs.texts().mid(from); }

    QTemporaryDir dir;
    QString home = dir.path() + QStringLiteral("/home");
    ScopedEnv homeEnv{"PVCONSOLE_HOME", home};
    WatchedClock clk{100};
    ScopedClock scopedClock{clk};
    ScopedInstallSettings install{InstallSettings{}};
    ScriptedDialogs dialogs;
    ScopedDialogs dialogScope{dialogs};
    pvsim::Simulator sim;
    QString pty;
    std::unique_ptr<ScopedEnv> ports;
    std::unique_ptr<TForm_Main> w;
};

constexpr int kBootId = 2; // version 2, left in its bootloader
constexpr int kV02Id = 3;  // version 2, in its application
constexpr int kV03a = 5;
constexpr int kV03b = 6;
constexpr int kCurrentId = 7; // already runs the image's version
constexpr int kOtherHwId = 8; // hardware the image does not fit

TEST_F(UpgradePage, LoadByDialogTicksTheOutdatedDevicesAndUpgradeProgramsThemAll)
{
    const int boot = addInverter(kBootId, 19200, UpgradePage::boot(2, true));
    const int v02 = addInverter(kV02Id, 9600, UpgradePage::boot(2));
    const int a = addInverter(kV03a, 9600, UpgradePage::boot(3));
    const int b = addInverter(kV03b, 19200, UpgradePage::boot(3));
    pvsim::BootConfig current = UpgradePage::boot(3);
    current.swMajor = 1;
    current.swMinor = 23;
    addInverter(kCurrentId, 9600, current);
    pvsim::BootConfig otherHw = UpgradePage::boot(3);
    otherHw.hwMajor = 2;
    addInverter(kOtherHwId, 9600, otherHw);
    startConsole();
    openUpgradePage();
    EXPECT_FALSE(w->CycleRunning());
    EXPECT_EQ(w->KeepPortOpen, 1);

    const QString image = makeImage(QStringLiteral("image.hex"));
    loadByDialog(image);
    EXPECT_EQ(w->Edit_HEXPath->text(), image);
    ASSERT_TRUE(w->Btn_UpgradeStart->isEnabled()) << dialogs.texts().join(" | ").toStdString();
    EXPECT_TRUE(dialogs.shown().size() == 1) << dialogs.texts().join(" | ").toStdString(); // the file dialog

    struct Listed {
        int id;
        bool ticked;
    };
    for (const Listed &l : {Listed{kBootId, true}, Listed{kV02Id, true}, Listed{kV03a, true}, Listed{kV03b, true},
                            Listed{kCurrentId, false}, Listed{kOtherHwId, false}}) {
        SCOPED_TRACE(l.id);
        ASSERT_GE(gridRow(l.id), 1) << "the device is listed";
        EXPECT_EQ(tickShown(gridRow(l.id)), l.ticked);
    }

    // A double click in column 1 takes the tick away and gives it back; one
    // elsewhere changes nothing.
    doubleClick(gridRow(kV03b), 1);
    EXPECT_FALSE(tickShown(gridRow(kV03b)));
    doubleClick(gridRow(kV03b), 1);
    EXPECT_TRUE(tickShown(gridRow(kV03b)));
    doubleClick(gridRow(kV03a), 4);
    EXPECT_TRUE(tickShown(gridRow(kV03a)));

    w->Combo_Delay->setEditText(QStringLiteral("0"));
    // A timer of the window keeps its pace through the run.
    QElapsedTimer since;
    qint64 last = -1, longestGap = 0;
    QTimer live(w.get());
    QObject::connect(&live, &QTimer::timeout, [&] {
        const qint64 now = since.elapsed();
        if (last >= 0)
            longestGap = std::max(longestGap, now - last);
        last = now;
    });
    since.start();
    live.start(50);
    clk.longestPlain = 0;
    const int from = sim.journalSize();
    const std::optional<Result> result = upgrade();
    live.stop();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->top, QStringLiteral("FIRMWARE UPGRADE")) << upgradeLog().toStdString();
    EXPECT_EQ(result->bottom, QStringLiteral("COMPLETED"));
    EXPECT_EQ(result->colour, vcl::clGreen);
    EXPECT_LE(clk.longestPlain, 250) << "no plain wait froze the window";
    EXPECT_LT(longestGap, 1000);
    EXPECT_EQ(w->StatusBar->panelText(8), QStringLiteral("Processing... 100%"));
    EXPECT_FALSE(w->Btn_UpgradeStart->isEnabled());

    const QString log = upgradeLog();
    for (const char *line : {"In Boot Procedure", "In V02 Procedure", "In V03 Procedure", "End Time: "})
        EXPECT_TRUE(log.contains(QLatin1String(line))) << line;
    EXPECT_GT(serviceFrames(from, 0x10), 0);
    EXPECT_GT(serviceFrames(from, 0x20), 0);
    for (int d : {boot, v02, a, b}) {
        expectFlashIsTheImage(d, image);
        EXPECT_EQ(version(d), 123) << d;
    }
    for (int id : {kBootId, kV02Id, kV03a, kV03b})
        EXPECT_EQ(UpgradeToolInstance().Grid.cell(gridRow(id), 10), QStringLiteral("1.23")) << id;

    // The log file: the view's lines as UTF-8 text with CRLF.
    ASSERT_EQ(logFiles(), QStringList{logName(1)});
    const QByteArray saved = testfiles::readBytes(home + QStringLiteral("/UpgradeLog/") + logName(1));
    EXPECT_TRUE(saved.contains("Start Time: "));
    EXPECT_TRUE(saved.contains("In V03 Procedure\r\n"));
    EXPECT_FALSE(saved.contains("{\\rtf"));
}

TEST_F(UpgradePage, ADroppedNewerImageProgramsTheTickedDevicesIntoTheNextLogFile)
{
    const int a = addInverter(kV03a, 9600, UpgradePage::boot(3));
    const int b = addInverter(kV03b, 19200, UpgradePage::boot(3));
    startConsole();
    openUpgradePage(kV03b, kV03a);
    const QString image = makeImage(QStringLiteral("image.hex"));
    loadByDialog(image);
    ASSERT_TRUE(w->Btn_UpgradeStart->isEnabled()) << dialogs.texts().join(" | ").toStdString();
    w->Combo_Delay->setEditText(QStringLiteral("0"));
    std::optional<Result> result = upgrade();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->bottom, QStringLiteral("COMPLETED")) << upgradeLog().toStdString();
    EXPECT_EQ(logFiles(), QStringList{logName(1)});

    // The newer image, dropped with another file: the first is taken, both
    // devices are ticked again, the user leaves one out.
    ImageSpec newer;
    newer.swMinor = 24;
    const QString image2 = makeImage(QStringLiteral("image2.HeX"), newer);
    drop({image2, image});
    EXPECT_EQ(w->Edit_HEXPath->text(), image2);
    ASSERT_TRUE(w->Btn_UpgradeStart->isEnabled());
    ASSERT_TRUE(tickShown(gridRow(kV03a)));
    ASSERT_TRUE(tickShown(gridRow(kV03b)));
    doubleClick(gridRow(kV03b), 1);
    EXPECT_FALSE(tickShown(gridRow(kV03b)));
    w->Combo_Delay->setEditText(QStringLiteral("0"));
    result = upgrade();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->bottom, QStringLiteral("COMPLETED")) << upgradeLog().toStdString();
    EXPECT_EQ(version(a), 124);
    EXPECT_EQ(version(b), 123);
    expectFlashIsTheImage(a, image2);
    EXPECT_EQ(logFiles(), (QStringList{logName(1), logName(2)}));
}

// ---- bad input

TEST_F(UpgradePage, BadInputGivesItsMessageAndSendsNothing)
{
    addInverter(kV03a, 9600, UpgradePage::boot(3));
    startConsole();
    const QString image = makeImage(QStringLiteral("image.hex"));

    // Before the page is shown a drop does nothing.
    int journal = sim.journalSize();
    drop({image});
    EXPECT_TRUE(w->Edit_HEXPath->text().isEmpty());
    EXPECT_TRUE(dialogs.texts().isEmpty());

    openUpgradePage(kV03a);
    const QString notes = dir.path() + QStringLiteral("/notes.txt");
    testfiles::writeBytes(notes, "not an image\r\n");
    const QString bin = dir.path() + QStringLiteral("/firmware.bin");
    testfiles::writeBytes(bin, QByteArray(300, '\x11'));
    journal = sim.journalSize();
    for (const QString &path : {notes, bin}) {
        SCOPED_TRACE(path.toStdString());
        drop({path});
        EXPECT_TRUE(w->Edit_HEXPath->text().isEmpty());
        EXPECT_TRUE(dialogs.texts().isEmpty());
    }
    EXPECT_EQ(framesSince(journal), 0);

    // Files the loader refuses: its own message, then the page's.
    const QString badSum = dir.path() + QStringLiteral("/badsum.hex");
    QByteArray text = testfiles::readBytes(image);
    const int at = text.indexOf('\n') - 2; // the first record's checksum
    text[at] = text[at] == '0' ? '1' : '0';
    testfiles::writeBytes(badSum, text);
    const QString empty = dir.path() + QStringLiteral("/empty.hex");
    testfiles::writeBytes(empty, QByteArray());
    const QString missing = dir.path() + QStringLiteral("/missing.hex");
    struct Refused {
        QString path;
        const char *reason; // in a box or the upgrade log
    };
    for (const Refused &r : {Refused{badSum, "CheckSUM Error: "}, Refused{empty, "end-of-file record"},
                             Refused{missing, "Cannot open "}}) {
        const QString &path = r.path;
        SCOPED_TRACE(path.toStdString());
        const int shown = int(dialogs.texts().size());
        journal = sim.journalSize();
        loadByDialog(path);
        const QStringList said = shownSince(shown);
        EXPECT_TRUE((said.join(u'\n') + upgradeLog()).contains(QLatin1String(r.reason)))
            << said.join(" | ").toStdString() << "\n" << upgradeLog().toStdString();
        ASSERT_FALSE(said.isEmpty());
        EXPECT_EQ(said.last(), QStringLiteral("Error - Load Hex File"));
        EXPECT_FALSE(w->Btn_UpgradeStart->isEnabled());
        EXPECT_EQ(serviceFrames(journal), 0);
    }

    // A good image; then delays the start refuses before any frame goes out.
    loadByDialog(image);
    ASSERT_TRUE(w->Btn_UpgradeStart->isEnabled()) << dialogs.texts().join(" | ").toStdString();
    for (const char *delay : {"abc", "-5", "99999", "", "1001", "12.5"}) {
        SCOPED_TRACE(delay);
        w->Combo_Delay->setEditText(QString::fromLatin1(delay));
        const int shown = int(dialogs.texts().size());
        journal = sim.journalSize();
        EXPECT_FALSE(upgrade().has_value());
        EXPECT_EQ(shownSince(shown),
                  QStringList{QStringLiteral("Delay must be a whole number of milliseconds from 0 to 1000")});
        EXPECT_EQ(framesSince(journal), 0);
        EXPECT_TRUE(w->Btn_UpgradeStart->isEnabled());
    }
    EXPECT_TRUE(logFiles().isEmpty());
}

// ---- bus checks

struct LostReplies {
    const char *name;
    int lost;          // replies to the serial-number request that never come
    const char *refusal; // "" the load passes
};
void PrintTo(const LostReplies &c, std::ostream *os)
{
    *os << c.name;
}

class Rs485Quality : public UpgradePage, public ::testing::WithParamInterface<LostReplies> {};

TEST_P(Rs485Quality, LostRepliesBelowTheFloorKeepTheStartDisabled)
{
    const LostReplies &c = GetParam();
    addInverter(kV03a, 9600, UpgradePage::boot(3));
    startConsole();
    openUpgradePage(kV03a);
    pvsim::Fault f(pvsim::FaultKind::NoReply);
    f.service = 0x01;
    f.count = c.lost;
    if (c.lost > 0)
        sim.addFault(f);
    loadByDialog(makeImage(QStringLiteral("image.hex")));
    const QStringList said = shownSince(1);
    if (*c.refusal) {
        EXPECT_EQ(said, QStringList{QString::fromLatin1(c.refusal)});
        EXPECT_FALSE(w->Btn_UpgradeStart->isEnabled());
    } else {
        EXPECT_TRUE(said.isEmpty()) << said.join(" | ").toStdString();
        EXPECT_TRUE(w->Btn_UpgradeStart->isEnabled());
    }
}

// One device answers five requests; each lost reply costs an attempt more.
const LostReplies kLostReplies[] = {
    {"NoneLost", 0, ""},
    {"OneOfSix", 1, ""},
    {"TwoOfSeven", 2, "RS485 Quality:71.4285714285714%, Please Check RS485"},
};
INSTANTIATE_TEST_SUITE_P(Table, Rs485Quality, ::testing::ValuesIn(kLostReplies),
                         [](const ::testing::TestParamInfo<LostReplies> &info) { return std::string(info.param.name); });

struct Master {
    const char *name;
    int polls; // listening polls that hear another master's bytes
    bool warned;
};
void PrintTo(const Master &c, std::ostream *os)
{
    *os << c.name;
}

class OtherMaster : public UpgradePage, public ::testing::WithParamInterface<Master> {};

TEST_P(OtherMaster, BytesInTwoListeningPollsGiveTheWarning)
{
    const Master &c = GetParam();
    addInverter(kV03a, 9600, UpgradePage::boot(3));
    startConsole();
    openUpgradePage(kV03a);
    // Another master's request while the page listens, 600 ms apart (the
    // polls are 100 ms apart under the quick clock).
    QElapsedTimer listening;
    int sent = 0;
    QTimer bus;
    QObject::connect(&bus, &QTimer::timeout, [&] {
        if (!Form_wait->isVisible())
            return;
        if (!listening.isValid())
            listening.start();
        if (sent < c.polls && listening.elapsed() >= 200 + 600 * sent) {
            sim.sendOnPty(QByteArray::fromHex("0103000000010A84"));
            ++sent;
        }
    });
    bus.start(10);
    loadByDialog(makeImage(QStringLiteral("image.hex")));
    bus.stop();
    EXPECT_EQ(sent, c.polls);
    EXPECT_FALSE(Form_wait->isVisible());
    if (c.warned) {
        ASSERT_EQ(dialogs.shown().size(), 2u) << dialogs.texts().join(" | ").toStdString();
        const ShownDialog &box = dialogs.shown().back();
        EXPECT_EQ(box.caption, QStringLiteral("The other monitoring device is detected(RS485)"));
        EXPECT_EQ(box.text, QStringLiteral("Please disconnect them to continue the FW upgrade process."));
        EXPECT_EQ(box.icon, MessageIcon::Warning);
        EXPECT_FALSE(w->Btn_UpgradeStart->isEnabled());
    } else {
        EXPECT_EQ(dialogs.shown().size(), 1u) << dialogs.texts().join(" | ").toStdString();
        EXPECT_TRUE(w->Btn_UpgradeStart->isEnabled());
    }
}

const Master kMasters[] = {
    {"Silent", 0, false},
    {"InOnePoll", 1, false},
    {"InTwoPolls", 2, true},
};
INSTANTIATE_TEST_SUITE_P(Table, OtherMaster, ::testing::ValuesIn(kMasters),
                         [](const ::testing::TestParamInfo<Master> &info) { return std::string(info.param.name); });

// ---- the transport and the window

TEST_F(UpgradePage, ThroughTheLoggerOnTheNetworkALoadIsRefusedAndNothingSent)
{
    addInverter(kV03a, 9600, UpgradePage::boot(3));
    const int tcp = sim.listenModbusTcp(0);
    ASSERT_GT(tcp, 0);
    ScopedEnv plc("PVCONSOLE_PLC_PORT", QString::number(tcp));
    startConsole();
    w->Radio_PLC_SelectIP->click();
    ASSERT_TRUE(w->Radio_PLC_SelectIP->isChecked());
    w->Edit_PLC_IP1->setText(QStringLiteral("127.0.0.1"));
    openUpgradePage(kV03a);
    ASSERT_EQ(w->ModbusLink.ConnMode, Modbus::ModeTcp);
    const int shown = int(dialogs.texts().size());
    const int from = sim.journalSize();
    loadByDialog(makeImage(QStringLiteral("image.hex")));
    EXPECT_EQ(shownSince(shown + 1),
              QStringList{QStringLiteral("Firmware upgrade is not available through the data logger on the network")});
    EXPECT_FALSE(w->Btn_UpgradeStart->isEnabled());
    EXPECT_EQ(framesSince(from), 0);
}

TEST_F(UpgradePage, ClosingTheWindowMidRunEndsTheRunSavesTheLogAndCloses)
{
    const int a = addInverter(kV03a, 9600, UpgradePage::boot(3));
    readyFor(kV03a);
    const int from = sim.journalSize();
    bool closed = false;
    const std::optional<Result> result = upgrade(onceAfterBlocks(from, 10, [&] {
        closed = true;
        w->close();
    }));
    ASSERT_TRUE(closed);
    EXPECT_FALSE(result.has_value()) << "no dialog for a closed window";
    QTest::qWait(50);
    EXPECT_FALSE(w->isVisible()) << "the window closed once the run had ended";
    EXPECT_TRUE(upgradeLog().contains(QStringLiteral("Procedure Stop"))) << upgradeLog().toStdString();
    EXPECT_EQ(logFiles(), QStringList{logName(1)});
    EXPECT_EQ(serviceFrames(from, 0x13), 0) << "nothing sent after the stop";
    EXPECT_EQ(version(a), 100);
}

TEST_F(UpgradePage, ABinaryImageFlashesDeviceOneAt19200AndEndsWithItsOwnResult)
{
    pvsim::BootConfig c = UpgradePage::boot(3);
    c.processor = 9;
    c.processMs = 200;
    c.bootBaud = 19200;
    const int d = addInverter(1, 19200, c);
    startConsole();
    openUpgradePage(1);
    const QString path = dir.path() + QStringLiteral("/image.bin");
    auto n = [](qint64 v) { return QString::number(v); };
    ASSERT_FALSE(boottest::imagePeer({QStringLiteral("makebin"), path, n(52000203), n(9), n(1), n(0), n(1), n(23),
                                      n(19200), n(1000)})
                     .isEmpty());
    loadByDialog(path);
    ASSERT_TRUE(w->Btn_UpgradeStart->isEnabled()) << dialogs.texts().join(" | ").toStdString();
    const int from = sim.journalSize();
    const std::optional<Result> result = upgrade();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->bottom, QStringLiteral("COMPLETED")) << upgradeLog().toStdString();
    QByteArray padded = testfiles::readBytes(path);
    padded.append(QByteArray(1024 - padded.size(), char(0xFF)));
    quint32 first = 0;
    EXPECT_EQ(flash(d, &first).left(1024).toHex(), padded.toHex());
    EXPECT_EQ(first, 0x80000000u);
    for (const pvsim::JournalEntry &e : sim.journalSince(from))
        if (e.kind == pvsim::JournalEntry::Received && e.bytes.size() > 5 && quint8(e.bytes.at(5)) == 0x20)
            EXPECT_EQ(e.baud, 19200);
    EXPECT_EQ(upgradeLog().count(QStringLiteral("In V03 Procedure")), 0) << "no serial run after it";
    EXPECT_EQ(logFiles(), QStringList{logName(1)});
}

// ---- runs that must not end as completed

struct PageFault {
    const char *name;
    std::function<void(pvsim::BootConfig &)> config;
    bool unplug; // the pty is pulled mid-image
    const char *top;
};
void PrintTo(const PageFault &c, std::ostream *os)
{
    *os << c.name;
}

class PageFaults : public UpgradePage, public ::testing::WithParamInterface<PageFault> {};

TEST_P(PageFaults, TheDialogSaysSoAndTheLogIsSaved)
{
    const PageFault &c = GetParam();
    pvsim::BootConfig config = UpgradePage::boot(3);
    if (c.config)
        c.config(config);
    addInverter(kV03a, 9600, config);
    readyFor(kV03a);
    const int from = sim.journalSize();
    const std::optional<Result> result =
        upgrade(c.unplug ? onceAfterBlocks(from, 20, [this] { sim.closePty(); }) : std::function<void()>());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->top, QString::fromLatin1(c.top)) << upgradeLog().toStdString();
    EXPECT_EQ(logFiles(), QStringList{logName(1)});
    EXPECT_FALSE(w->Btn_UpgradeStart->isEnabled());
}

const PageFault kPageFaults[] = {
    {"RebootMidImageEveryAttempt", [](pvsim::BootConfig &b) { b.rebootAfterBlocks = 10; }, false, "Failed"},
    {"OldVersionAfterReboot", [](pvsim::BootConfig &b) { b.keepOldVersion = true; }, false, "Uncertain Results"},
    {"RefusedBankSelect", [](pvsim::BootConfig &b) { b.refuse = {0x12}; }, false, "Failed"},
    {"PtyUnpluggedMidImage", {}, true, "Failed"},
};
INSTANTIATE_TEST_SUITE_P(Table, PageFaults, ::testing::ValuesIn(kPageFaults),
                         [](const ::testing::TestParamInfo<PageFault> &info) { return std::string(info.param.name); });

} // namespace
