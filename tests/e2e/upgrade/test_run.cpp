// The start button's runs on a simulated bus: the procedures in their
// order, their attempts, the internal process, the version check after the
// reboot, and the status each run ends with. A run that did not verifiably
// finish must never end as completed.
#include "bootbus.h"

#include "lib/commands.h"

#include "lib/device.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

namespace {

using namespace boottest;

constexpr int kBootId = 2;  // version 2, left in its bootloader
constexpr int kV02Id = 3;   // version 2, in its application
constexpr int kV03a = 5;
constexpr int kV03b = 6;

// Devices are added and made known first, then prepare() starts the bus and loads the image, and
// run() programs with what that load left in the tool. The helpers read the recorded log and the
// simulated devices afterwards.
class Run : public BootBus {
protected:
    // The result is 0 for a completed run, 1 for an uncertain one, 2 for a failed one and
    // kNotStarted when the run was refused at the start.
    int run() { return tool.ProgramFirmware(tool.ImageInfo, load.image); }
    QStringList lines() const { return sink.texts(); }
    QString log() const { return lines().join(u'\n'); }
    // Matches whole lines only. Lines written in red are recorded with a "red:" prefix, so the
    // same text without the prefix does not count them.
    int count(const QString &line) const { return int(lines().count(line)); }
    // The run's devices read and chosen as a load leaves them.
    void prepare(const ImageSpec &spec = ImageSpec())
    {
        startBus();
        // A fatal assertion in a helper leaves only the helper; the calling test goes on, so later
        // failures in that test may just follow from this one.
        ASSERT_TRUE(loadImage(spec));
        readTable();
        // Has to come after the load, which fills ImageInfo and would overwrite the value.
        tool.ImageInfo.Delay = 0;
        // Drops the lines of loading and reading, so that the counts in a test cover the run
        // alone.
        sink.clear();
    }
    // Asks the simulated device directly instead of the tool, so it can contradict what the tool
    // believes. Version 1.23 comes back as 123, and -1 means that no bootloader was reached.
    int version(int device) const
    {
        int v = -1;
        const_cast<pvsim::Simulator &>(sim).withBootloader(
            device, [&](pvsim::Bootloader &b) { v = b.swMajor() * 100 + b.swMinor(); });
        return v;
    }
};

// Four devices that need three different procedures share one bus, at two speeds. The one left in
// its bootloader goes through the Boot procedure, the version-2 application through V02, and the
// other two together through a single V03 pass, so each heading appears once.
TEST_F(Run, BootV02AndV03DevicesAllEndProgrammedWithTheNewVersion)
{
    pvsim::BootConfig left;
    left.version = 2;
    left.startInBootloader = true;
    const int boot = addInverter(kBootId, 19200, left);
    pvsim::BootConfig v2;
    v2.version = 2;
    const int v02 = addInverter(kV02Id, 9600, v2);
    const int a = addInverter(kV03a, 9600, pvsim::BootConfig());
    const int b = addInverter(kV03b, 19200, pvsim::BootConfig());
    know(kBootId, 2);
    know(kV02Id, 1);
    know(kV03a, 1);
    know(kV03b, 2);
    prepare();
    for (int id : {kBootId, kV02Id, kV03a, kV03b})
        ASSERT_EQ(tool.Selected[size_t(id)], 1) << id;
    // Precondition of the Boot procedure: this device was read as not running its application.
    ASSERT_EQ(tool.AppRunning[kBootId], 0);

    // Marked after prepare(), whose own reading of the devices would otherwise satisfy the version
    // request count below.
    const int from = sim.journalSize();
    EXPECT_EQ(run(), 0) << log().toStdString();
    EXPECT_EQ(count(QStringLiteral("In Boot Procedure")), 1);
    EXPECT_EQ(count(QStringLiteral("In V02 Procedure")), 1);
    EXPECT_EQ(count(QStringLiteral("In V03 Procedure")), 1);
    EXPECT_EQ(sink.redCount(), 0) << log().toStdString();
    EXPECT_TRUE(lines().filter(QStringLiteral("Start Time: ")).size() == 1);
    EXPECT_TRUE(lines().filter(QStringLiteral("Total Time: ")).size() == 1);
    for (int d : {boot, v02, a, b})
        expectFlashIsTheImage(d);
    // The single-device chain programs with 0x10 frames, the V03 pass with 0x20.
    EXPECT_GT(requests(from, 0, 0x10), 0);
    for (int id : {kBootId, kV02Id, kV03a, kV03b}) {
        EXPECT_EQ(tool.Upgraded[size_t(id)], 1) << id;
        // The version was read back from the rebooted device itself.
        EXPECT_GE(requests(from, id, 0x04), 1) << id;
        EXPECT_EQ(tool.SwVersion[size_t(id)][0].Major * 100 + tool.SwVersion[size_t(id)][0].Minor, 123) << id;
        EXPECT_EQ(tool.Grid.cell(tool.GridRow[size_t(id)], 10), QStringLiteral("1.23")) << id;
    }
    // The checks above cover the tool's table and grid; this one covers the devices themselves.
    for (int d : {boot, v02, a, b})
        EXPECT_EQ(version(d), 123);
    EXPECT_EQ(sink.panels[8], QStringLiteral("Processing... 100%"));
}

// Both refusals end in a dialog and leave the bus silent. The selection is still empty at the
// second call, yet the dialog asks for the file, so the image is checked before the selection.
TEST_F(Run, ARefusalSendsNothing)
{
    addInverter(kV03a, 9600, pvsim::BootConfig());
    know(kV03a, 1);
    prepare();
    // Undoes the choice made by prepare(), leaving a loaded image with nobody to program.
    tool.Selected.fill(0);
    const int from = sim.journalSize();
    EXPECT_EQ(run(), pv::upgradeTool::kNotStarted);
    EXPECT_EQ(dialogs.texts().last(), QStringLiteral("Please Select least one inverter"));
    pv::HexInfo empty;
    EXPECT_EQ(tool.ProgramFirmware(empty, load.image), pv::upgradeTool::kNotStarted);
    EXPECT_EQ(dialogs.texts().last(), QStringLiteral("Please Load Hex File First"));
    EXPECT_EQ(receivedSince(from).size(), 0);
}

// ---- the fault table: every case ends failed or uncertain

struct RunFault {
    const char *name;
    int processor;
    // Called after prepare() and before the run, so the fault does not disturb the loading and
    // reading. The second argument is the simulator's handle of the device to spoil, not its bus
    // address.
    std::function<void(Run &, int spoilt)> inject;
    int status;
    const char *line; // a line the run must have written ("" none)
    // Not looked at when the line is empty.
    int lineCount;
};
// GoogleTest finds this overload by its name and prints the case name with it; otherwise it would
// dump the bytes of the struct.
void PrintTo(const RunFault &c, std::ostream *os)
{
    *os << c.name;
}

// The table's functions are not members and cannot reach the protected parts of the fixture, so
// these public methods pass them on. The functions receive a Run and cast it down, which is valid
// because the test below hands over itself, a RunFaults.
class RunFaults : public Run, public ::testing::WithParamInterface<RunFault> {
public:
    void change(int device, const std::function<void(pvsim::BootConfig &)> &f) { configure(device, f); }
    pvsim::Simulator &simulator() { return sim; }
    RecordingSink &recorder() { return sink; }
};

// Two equal devices are on the bus and the injected fault usually hits only the first. One good
// device must not turn the run into a completed one.
TEST_P(RunFaults, NeverCompleted)
{
    const RunFault &c = GetParam();
    pvsim::BootConfig config;
    config.processor = c.processor;
    const int spoilt = addInverter(kV03a, 9600, config);
    const int healthy = addInverter(kV03b, 9600, config);
    know(kV03a, 1);
    know(kV03b, 1);
    ImageSpec spec;
    spec.processor = c.processor;
    prepare(spec);
    c.inject(*this, spoilt);
    const int status = run();
    EXPECT_EQ(status, c.status) << log().toStdString();
    if (*c.line) {
        EXPECT_EQ(count(QString::fromLatin1(c.line)), c.lineCount) << log().toStdString();
    }
    // The closing time line is written for failed and uncertain runs too.
    EXPECT_EQ(lines().filter(QStringLiteral("Total Time: ")).size(), 1);
    (void)healthy;
}

// A device that was programmed but still reports its old version gives 1, uncertain; the rows in
// which programming itself breaks off give 2. The reboot row sets no limit on how often it
// happens, unlike the test further down that sets rebootTimes to 1.
const RunFault kRunFaults[] = {
    {"RebootMidImageEveryAttempt", 0,
     [](Run &r, int d) { static_cast<RunFaults &>(r).change(d, [](pvsim::BootConfig &b) { b.rebootAfterBlocks = 10; }); },
     2, "", 0},
    {"OldVersionAfterReboot", 0,
     [](Run &r, int d) { static_cast<RunFaults &>(r).change(d, [](pvsim::BootConfig &b) { b.keepOldVersion = true; }); },
     1, "red:   ID5: Check SV Error", 1},
    {"RefusedBankSelectOnOne", 0,
     [](Run &r, int d) { static_cast<RunFaults &>(r).change(d, [](pvsim::BootConfig &b) { b.refuse = {0x12}; }); }, 2,
     "", 0},
    {"PortUnpluggedMidImage", 0,
     [](Run &r, int) {
         // The hook fires later, in the middle of the run. It captures the fixture behind this
         // reference, not a local object, so it stays valid after the function has returned.
         auto &f = static_cast<RunFaults &>(r);
         f.recorder().onBlock = [&f](int block) {
             if (block == 20)
                 f.simulator().closePty();
         };
     },
     2, "red:Procedure Stop", 1},
};
// The case name becomes part of the test name, so it may hold only letters, digits and underscores
// and must be unique in the table.
INSTANTIATE_TEST_SUITE_P(Table, RunFaults, ::testing::ValuesIn(kRunFaults),
                         [](const ::testing::TestParamInfo<RunFault> &info) { return std::string(info.param.name); });

// The checksum command (0x13) refused through the simulator's control
// channel on every try, as an engineer types it: the run ends failed and
// the device is not counted as upgraded.
TEST_F(Run, AChecksumRefusedThroughTheControlChannelEndsTheRunFailed)
{
    addInverter(kV03a, 9600, pvsim::BootConfig());
    know(kV03a, 1);
    prepare();
    // The control channel takes the service in decimal: 19 is 0x13.
    ASSERT_TRUE(pvsim::runCommand(sim, QStringLiteral("fault exception boot=19")).reply.startsWith(u"ok"));
    EXPECT_EQ(run(), 2) << log().toStdString();
    EXPECT_EQ(tool.Upgraded[kV03a], 0);
}

// One device refuses the bank select while the other is programmed. The result is still 2, because
// it speaks for all the chosen devices; Upgraded tells them apart.
TEST_F(Run, RefusedBankSelectOnOneLeavesTheOtherProgrammed)
{
    const int spoilt = addInverter(kV03a, 9600, pvsim::BootConfig());
    const int healthy = addInverter(kV03b, 9600, pvsim::BootConfig());
    know(kV03a, 1);
    know(kV03b, 1);
    prepare();
    // Set after prepare(), so both devices are read and chosen normally before one starts to
    // refuse 0x12.
    configure(spoilt, [](pvsim::BootConfig &b) { b.refuse = {0x12}; });
    EXPECT_EQ(run(), 2);
    // The second attempt has nobody left to program after the refusal: the
    // pass fails as a whole and ends the attempts.
    EXPECT_EQ(count(QStringLiteral("In V03 Procedure")), 2);
    EXPECT_EQ(count(QStringLiteral("red:Procedure Stop")), 1);
    EXPECT_EQ(tool.Upgraded[kV03a], 0);
    EXPECT_EQ(tool.Upgraded[kV03b], 1);
    expectFlashIsTheImage(healthy);
}

// The device reboots once, after 10 blocks. The first V03 pass is lost and the second has to
// program the whole image again, hence two headings, a right flash and result 0.
TEST_F(Run, ARebootMidImageOnceIsMadeGoodByTheNextAttempt)
{
    const int d = addInverter(kV03a, 9600, pvsim::BootConfig());
    know(kV03a, 1);
    prepare();
    configure(d, [](pvsim::BootConfig &b) {
        b.rebootAfterBlocks = 10;
        b.rebootTimes = 1;
    });
    EXPECT_EQ(run(), 0) << log().toStdString();
    EXPECT_EQ(count(QStringLiteral("In V03 Procedure")), 2);
    expectFlashIsTheImage(d);
    EXPECT_EQ(version(d), 123);
}

// The device left in its bootloader refuses the processor selection (0x11) on each of the three
// attempts. The healthy version-3 device is there to show that the run gives up before reaching
// later procedures.
TEST_F(Run, BootFailingThreeTimesNeverReachesV02OrV03)
{
    pvsim::BootConfig left;
    left.version = 2;
    left.startInBootloader = true;
    left.refuse = {0x11};
    addInverter(kBootId, 9600, left);
    addInverter(kV03a, 9600, pvsim::BootConfig());
    know(kBootId, 1);
    know(kV03a, 1);
    prepare();
    // Taken from pv::clock(), the clock that a ScopedClock can replace, so the minute of waiting
    // need not be a real one.
    const qint64 t0 = pv::clock().monotonicMs();
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(count(QStringLiteral("red:Procedure Fail")), 3);
    EXPECT_EQ(count(QStringLiteral("In Boot Procedure")), 3);
    EXPECT_EQ(count(QStringLiteral("In V02 Procedure")), 0);
    EXPECT_EQ(count(QStringLiteral("In V03 Procedure")), 0);
    // 20 s after each failure.
    EXPECT_GE(pv::clock().monotonicMs() - t0, 3 * 20000);
}

// Only one "Procedure Fail" may appear: the first attempt loses its bank close, the second
// completes and the run counts as completed.
TEST_F(Run, AV02FailureOnceIsMadeGoodByTheNextAttempt)
{
    pvsim::BootConfig v2;
    v2.version = 2;
    const int d = addInverter(kV02Id, 9600, v2);
    know(kV02Id, 1);
    prepare();
    // Every bank close of the first attempt goes unanswered; the second fits.
    pvsim::Fault f(pvsim::FaultKind::NoReply);
    f.service = 0x13;
    f.count = 5;
    sim.addFault(f);
    EXPECT_EQ(run(), 0) << log().toStdString();
    EXPECT_EQ(count(QStringLiteral("red:Procedure Fail")), 1);
    expectFlashIsTheImage(d);
}

// ---- the internal process

class InternalRun : public Run {
protected:
    // Processor 9 with a processing time of 200 ms gives a device that goes on working after the
    // last block, so the run has to poll its progress. The image must name the same processor as
    // the device.
    void SetUp() override
    {
        pvsim::BootConfig c;
        c.processor = 9;
        c.processMs = 200;
        device = addInverter(kV03a, 9600, c);
        know(kV03a, 1);
        ImageSpec spec;
        spec.processor = 9;
        prepare(spec);
    }
    int device = -1;
};

TEST_F(InternalRun, ProgressToAHundredThenTheNewVersion)
{
    EXPECT_EQ(run(), 0) << log().toStdString();
    EXPECT_EQ(count(QStringLiteral("Waiting for Internal Process")), 1);
    // The colon marks the progress of the internal process; the block transfer writes
    // "Processing... " to the same panel.
    EXPECT_EQ(sink.panels[8], QStringLiteral("Processing: 100%"));
    EXPECT_EQ(version(device), 123);
}

// The device keeps answering but never gets past 99, so the polling runs out and the outcome is
// unknown rather than failed: 1, not 2.
TEST_F(InternalRun, ProgressStuckAtNinetyNineIsUncertain)
{
    configure(device, [](pvsim::BootConfig &b) { b.progressStuckAt = 99; });
    const int from = sim.journalSize();
    EXPECT_EQ(run(), 1) << log().toStdString();
    // 400 polls; a reply late under load costs a poll its second request.
    EXPECT_GE(requests(from, kV03a, 0x90), 400);
    // Leaves room for up to 39 repeated requests while still catching a loop that regularly asks
    // twice.
    EXPECT_LT(requests(from, kV03a, 0x90), 440);
    EXPECT_EQ(sink.panels[8], QStringLiteral("Processing: 99%"));
}

// Without any answer to the polls the run stops with 2, unlike the stuck device above, which still
// replies and gives 1.
TEST_F(InternalRun, SilentProgressStopsTheRun)
{
    configure(device, [](pvsim::BootConfig &b) { b.progressSilent = true; });
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(count(QStringLiteral("red:Procedure Stop")), 1);
}

// ---- the version check

TEST_F(Run, TheVersionCheckAsksTheDeviceAtItsOwnRateFirst)
{
    addInverter(kV03a, 57600, pvsim::BootConfig());
    know(kV03a, 4);
    prepare();
    const int from = sim.journalSize();
    // 1.00 is what the device runs.
    EXPECT_EQ(tool.CheckSoftwareVersion(kV03a, 100, 0), 0);
    // The known rate of 57600 is right, so the first request is answered and no second one
    // follows.
    EXPECT_EQ(requests(from, kV03a, 0x04), 1);
}

// The spoilt reply comes from a device that does run 1.00, the version asked for, so only the bad
// CRC can make the check fail.
TEST_F(Run, TheVersionCheckTakesOnlyTheAskedDevicesCorrectReply)
{
    addInverter(kV03a, 9600, pvsim::BootConfig());
    addInverter(kV03b, 9600, pvsim::BootConfig());
    know(kV03a, 1);
    know(kV03b, 1);
    prepare();
    // A spoilt reply is not a version.
    pvsim::Fault f(pvsim::FaultKind::BadCrc);
    f.service = 0x04;
    sim.addFault(f);
    EXPECT_EQ(tool.CheckSoftwareVersion(kV03a, 100, 0), 1);
    EXPECT_EQ(count(QStringLiteral("red:   ID5: Check SV Error")), 1);
}

// ---- stopping

TEST_F(Run, AClosedWindowEndsTheRunAtItsNextWait)
{
    addInverter(kV03a, 9600, pvsim::BootConfig());
    know(kV03a, 1);
    prepare();
    // Plays the window being closed while blocks are still going out; the run notices the flag at
    // its next wait.
    sink.onBlock = [this](int block) {
        if (block == 3)
            tool.StopRequested = 1;
    };
    const int from = sim.journalSize();
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(count(QStringLiteral("red:Procedure Stop")), 1);
    EXPECT_EQ(count(QStringLiteral("Step6 - Bank Close")), 0);
    // The log could leave out a step that was sent, so the bus is checked for the close request as
    // well.
    EXPECT_EQ(requests(from, kV03a, 0x13), 0);
}

// Uses a real timer, which can tick only if the wait keeps handling events. A second at 100 ms
// gives about ten ticks; asking for 8 leaves room for a slow machine.
TEST(RunWait, ALongWaitKeepsTheWindowLive)
{
    pv::upgradeTool tool;
    QTimer timer;
    int ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(100);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(tool.RunWait(1000), 0);
    EXPECT_GE(t.elapsed(), 1000);
    EXPECT_GE(ticks, 8);
}

// ---- the binary image

class BinaryRun : public Run {
protected:
    // The helper program writes the file from the values given as text, among them processor 9 and
    // 19200, which match the device set up below. The load then fills ImageInfo just as a hex
    // image would. False means that either the helper or the load failed.
    bool loadBin(int size)
    {
        imagePath = dir.path() + QStringLiteral("/image.bin");
        auto n = [](qint64 v) { return QString::number(v); };
        if (imagePeer({QStringLiteral("makebin"), imagePath, n(52000203), n(9), n(1), n(0), n(1), n(23), n(19200),
                       n(size)})
                .isEmpty())
            return false;
        load = pv::LoadBinFile(imagePath);
        if (load.result != 0)
            return false;
        load.applyTo(tool.ImageInfo);
        return true;
    }
    void SetUp() override
    {
        pvsim::BootConfig c;
        c.processor = 9;
        c.processMs = 200;
        // Separate from the speed given to addInverter; here both are 19200.
        c.bootBaud = 19200;
        device = addInverter(1, 19200, c);
        know(1, 2);
        startBus();
        ASSERT_TRUE(loadBin(1000));
        readTable();
        sink.clear();
    }
    int device = -1;
};

// The flash must hold the file followed by 0xFF up to 1024 bytes, starting at 0x80000000, and each
// program frame must have arrived at 19200.
TEST_F(BinaryRun, DeviceOneTakesThePaddedFileAt19200)
{
    const int from = sim.journalSize();
    EXPECT_EQ(tool.ProgramBinary(tool.ImageInfo, load.image), 0) << log().toStdString();
    QFile f(imagePath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray padded = f.readAll();
    padded.append(QByteArray(1024 - padded.size(), char(0xFF)));
    quint32 first = 0;
    EXPECT_EQ(flash(device, &first).left(1024).toHex(), padded.toHex());
    EXPECT_EQ(first, 0x80000000u);
    // Byte 5 is the service of a frame, here 0x20 for program data; the size test comes first
    // because at() must not go past the end.
    for (const pvsim::JournalEntry &e : sim.journalSince(from))
        if (e.kind == pvsim::JournalEntry::Received && e.bytes.size() > 5 && quint8(e.bytes.at(5)) == 0x20) {
            EXPECT_EQ(e.baud, 19200);
        }
    // The run's own copy took the procedure's values; the loaded image kept its own.
    EXPECT_EQ(tool.ImageInfo.ProgramSize, 128);
    EXPECT_EQ(tool.ImageInfo.StartAddress, QStringLiteral("0x80000000"));
    EXPECT_EQ(tool.ImageInfo.FrameDelay, 0);
}

TEST_F(BinaryRun, ADeviceOneThatDoesNotFitSeesNoProgramFrame)
{
    // Changed after loading, so the file itself is good and only the comparison with the device
    // can fail.
    tool.ImageInfo.HwVersionMajor = 7;
    const int from = sim.journalSize();
    EXPECT_EQ(tool.ProgramBinary(tool.ImageInfo, load.image), 2);
    EXPECT_EQ(count(QStringLiteral("red:ID1: HW Version No Match")), 1);
    EXPECT_EQ(count(QStringLiteral("red:Procedure Stop")), 1);
    // Service 0x05 is the request to enter the bootloader. Its absence shows that the mismatch is
    // found before the device is taken out of its application, not merely before the first block.
    EXPECT_EQ(requests(from, 0x00, 0x20) + requests(from, 0x00, 0x05) + requests(from, 1, 0x05), 0);
}

// ---- the data logger's own image, through the logger on its serial port

class LoggerRun : public Run {
protected:
    // The logger has to be on the simulated bus before it starts, and the connection mode is set
    // before any request. No device is made known here: the tests search for the logger
    // themselves.
    void SetUp() override
    {
        AddLogger(sim);
        startBus();
        link.ConnMode = pv::Modbus::ModeLogger;
        ImageSpec image;
        image.productId = 0;
        image.processor = 0x23;
        ASSERT_TRUE(loadImage(image));
        tool.InitDeviceTable();
        sink.clear();
    }
};

// Finding the logger selects entry 247 and sets the route, which the reading and programming after
// it rely on, so FindLogger has to come first.
TEST_F(LoggerRun, TheLoggerIsFoundAndProgrammedOverRoute35)
{
    ASSERT_EQ(tool.FindLogger(), 0);
    EXPECT_EQ(tool.Selected[247], 1);
    EXPECT_EQ(tool.BaudIdx[247], 3);
    EXPECT_EQ(tool.Route, 0x35);
    tool.ReadModes();
    tool.GetInformation();
    const int from = sim.journalSize();
    EXPECT_EQ(tool.ProgramLoggerFirmware(tool.ImageInfo, load.image), 0) << log().toStdString();
    int frames = 0;
    for (const QByteArray &f : receivedSince(from))
        if (f.size() > 5 && quint8(f.at(5)) == 0x20) {
            // Program frames are broadcast, and a broadcast carries the route in its first byte.
            EXPECT_EQ(quint8(f.at(0)), 0x35);
            ++frames;
        }
    // Without this the loop could pass with no program frame at all.
    EXPECT_GT(frames, 0);
    expectFlashIsTheImage(pvsim::kLoggerHandle);
}

TEST_F(LoggerRun, NoLoggerAddressSendsNoServiceFrame)
{
    sim.removeLogger();
    EXPECT_EQ(tool.FindLogger(), 1);
    // Marked after the search, so only what the programming call sends is examined.
    const int from = sim.journalSize();
    EXPECT_EQ(tool.ProgramLoggerFirmware(tool.ImageInfo, load.image), 2);
    EXPECT_EQ(dialogs.texts().last(), QStringLiteral("QTX734 - No found"));
    // A service frame is known by FF FF in its third and fourth bytes. Other traffic is allowed;
    // only this kind must be missing.
    for (const QByteArray &f : receivedSince(from))
        EXPECT_FALSE(f.size() > 3 && quint8(f.at(2)) == 0xFF && quint8(f.at(3)) == 0xFF) << f.toHex().toStdString();
}

} // namespace
