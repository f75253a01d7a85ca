// The steps and the program loop under the simulated bootloader's faults:
// what each step logs, how often it asks, how long it waits, and which
// devices still finish.
#include "bootbus.h"

namespace {

using namespace boottest;

// Drives the upgrade steps against simulated devices and checks that a faulty one fails alone
// while its neighbour ends with the image in flash. The step tests add one reply fault and run the
// whole chain; the loop tests change the faulty device's bootloader and call the steps one by one
// through ProgramImage, CloseBankEach and SendDoneEach. A step over several devices can return 0
// although one of them failed, so the result per device is read from StepOk. Later tests use a
// single device with processor 8 for the progress read after an upgrade, and disturbances on the
// bus.
constexpr int kSpoilt = 5;  // the device the faults hit
constexpr int kHealthy = 6; // the one that must finish all the same

// Two version-3 devices in their application, the image read and both
// selected.
class TwoDevices : public BootBus {
protected:
    void SetUp() override
    {
        spoilt = addInverter(kSpoilt, 9600, pvsim::BootConfig());
        healthy = addInverter(kHealthy, 9600, pvsim::BootConfig());
        startBus();
        know(kSpoilt, 1);
        know(kHealthy, 1);
        ASSERT_TRUE(loadImage());
        readTable();
        // Each selected device counts 1, so a sum of 2 means that neither was left out; an
        // unselected device would make the fault tests meaningless.
        ASSERT_EQ(tool.Selected[kSpoilt] + tool.Selected[kHealthy], 2);
        // Drops the lines of the table read, so that the line counts in the tests cover the
        // upgrade alone.
        sink.clear();
    }
    void expectHealthyFinished()
    {
        EXPECT_EQ(tool.StepOk[kHealthy], 1);
        EXPECT_EQ(tool.Upgraded[kHealthy], 1);
        expectFlashIsTheImage(healthy);
    }
    // Simulator handles, used for faults, configuration and flash checks. The tool and the log go
    // by the bus IDs kSpoilt and kHealthy instead.
    int spoilt = -1, healthy = -1;
};

// ---- a reply fault on one step of one of two devices

struct StepFault {
    const char *name;
    int code;
    pvsim::FaultKind kind;
    int requests;      // the device's requests of that code
    const char *line;  // its line after each failed attempt ("" none)
    bool red;
    int lineCount;
    // Summed from the waits of one attempt, times five attempts. It is a lower bound only, as the
    // exchanges themselves add time.
    qint64 minMs;      // the clock time the chain took at least
};
// The case's name, not its bytes, in test output.
void PrintTo(const StepFault &c, std::ostream *os)
{
    *os << c.name;
}


class EachStepFaults : public TwoDevices, public ::testing::WithParamInterface<StepFault> {};

// The journal index and the clock are taken just before the run, so requests and waits of the
// table read do not count. programEach must return 0 in spite of the failed device, because the
// healthy one carries on to the end.
TEST_P(EachStepFaults, TheDeviceFailsTheStepAndTheOtherFinishes)
{
    const StepFault &c = GetParam();
    pvsim::Fault f(c.kind);
    f.device = spoilt;
    f.service = c.code;
    sim.addFault(f);
    const int from = sim.journalSize();
    const qint64 t0 = pv::clock().monotonicMs();
    EXPECT_EQ(programEach(), 0) << sink.texts().join(u'\n').toStdString();
    const qint64 took = pv::clock().monotonicMs() - t0;

    EXPECT_EQ(tool.StepOk[kSpoilt], 0);
    EXPECT_EQ(tool.Upgraded[kSpoilt], 0);
    EXPECT_EQ(requests(from, kSpoilt, c.code), c.requests);
    // Puts the ID into the expected line: "   ID%1: Done - ERROR" becomes "   ID5: Done - ERROR".
    // The sink marks red lines with a "red:" prefix, added below.
    const QString line = QString::fromLatin1(c.line).arg(kSpoilt);
    if (!line.isEmpty()) {
        EXPECT_EQ(lineCount((c.red ? QStringLiteral("red:") : QString()) + line), c.lineCount)
            << sink.texts().join(u'\n').toStdString();
    }
    EXPECT_GE(took, c.minMs);
    expectHealthyFinished();
}

using K = pvsim::FaultKind;
// An exception fault makes a bootloader reply its refusal of the command
// (code | 0x80, L = 1).
const K kRefused = K::Exception;
// One request per attempt gives 5. EnterMode2Silent expects 10 because each attempt sends mode 2
// twice, and its line is the OK of mode 1, seen 5 times since every attempt starts again at mode
// 1. Its least time is 5 * 2430 = 12150 ms.
INSTANTIATE_TEST_SUITE_P(
    Table, EachStepFaults,
    ::testing::Values(
        StepFault{"EnterMode1Silent", 0x05, K::NoReply, 5, "", false, 0, 5 * 140},
        StepFault{"EnterMode1BadCrc", 0x05, K::BadCrc, 5, "", false, 0, 5 * 140},
        StepFault{"EnterMode1Refused", 0x05, kRefused, 5, "   ID%1: Enter bootloader mode1 - ERROR", true, 5, 5 * 140},
        StepFault{"EnterMode2Silent", 0x06, K::NoReply, 10, "   ID%1: Enter bootloader mode1 - OK", false, 5,
                  5 * (140 + 140 + 150 + 2000)},
        StepFault{"SelectProcessorBadCrc", 0x11, K::BadCrc, 5, "   ID:%1 Select Processor 0 Error", true, 5,
                  5 * (1000 + 2000)},
        StepFault{"BankSelectSilent", 0x12, K::NoReply, 5, "   ID%1: Bank select Error", true, 5, 5 * (4000 + 6000)},
        StepFault{"BankSelectBadCrc", 0x12, K::BadCrc, 5, "   ID%1: Bank select Error", true, 5, 5 * (4000 + 6000)},
        StepFault{"BankSelectRefused", 0x12, kRefused, 5, "   ID%1: Bank select Error", true, 5, 5 * (4000 + 6000)},
        StepFault{"BankCloseSilent", 0x13, K::NoReply, 5, "   ID%1: Check SUM CRC& Bank Close Error", true, 5,
                  5 * 520},
        StepFault{"BankCloseBadCrc", 0x13, K::BadCrc, 5, "   ID%1: Check SUM CRC& Bank Close Error", true, 5, 5 * 520},
        StepFault{"DoneSilent", 0x14, K::NoReply, 5, "   ID%1: Done - ERROR", false, 5, 5 * 220},
        StepFault{"DoneBadCrc", 0x14, K::BadCrc, 5, "   ID%1: Done - ERROR", false, 5, 5 * 220}),
    [](const ::testing::TestParamInfo<StepFault> &info) { return std::string(info.param.name); });

// Silence costs far more than a bad reply here. An attempt without any answer takes 1000 + 59 *
// 1000 + 2000 = 62000 ms, five of them 310000 ms; the table's bad CRC case is bounded by only 3000
// ms an attempt.
TEST_F(TwoDevices, ASilentDeviceCostsSelectProcessorItsSixtyReads)
{
    pvsim::Fault f(pvsim::FaultKind::NoReply);
    f.device = spoilt;
    f.service = 0x11;
    sim.addFault(f);
    ASSERT_EQ(tool.EnterBootloaderAll(9600), 0);
    // Rate index 1 is 9600, the rate both devices were added at.
    link.SetBaud(1);
    const qint64 t0 = pv::clock().monotonicMs();
    EXPECT_EQ(tool.SelectProcessorEach(0), 0);
    EXPECT_GE(pv::clock().monotonicMs() - t0, 5 * (1000 + 59 * 1000 + 2000));
    EXPECT_EQ(lineCount(QStringLiteral("red:   ID:5 Select Processor 0 Error")), 5);
    EXPECT_EQ(tool.StepOk[kSpoilt], 0);
    EXPECT_EQ(tool.StepOk[kHealthy], 1);
}

// ---- the program loop

quint32 lastRow(const pv::FirmwareImage &image)
{
    // Rows count from 1. Walks back over trailing rows that are not numbered; the bound r > 1
    // stops at row 1, whose address is returned if no later row is numbered.
    int r = image.rowCount();
    while (r > 1 && !image.numbered(r))
        --r;
    return image.address(r);
}

// The cases use this count as the number of the block after which the device asks again, which
// puts the request at the end of the image.
int blocksFor(const pv::FirmwareImage &image)
{
    int n = 0;
    for (int r = 1; r <= image.rowCount(); ++r)
        n += image.numbered(r) ? 1 : 0;
    return n;
}

struct LoopFault {
    const char *name;
    // Gets the loaded image as well, so that a case can work out block counts and row addresses
    // from it. It runs in the test body, after SetUp has loaded the image.
    std::function<void(pvsim::BootConfig &, const pv::FirmwareImage &)> set;
    // 0 means the loop ran to its end, even if the faulty device will not close its bank; 1 means
    // it gave up for both devices.
    int programResult;
    bool spoiltFinishes; // closes its bank with the right checksum
    int retryLines;      // "Retry Address" lines of the spoilt device
    const char *line;    // a line the run must show ("" none)
};
// The case's name, not its bytes, in test output.
void PrintTo(const LoopFault &c, std::ostream *os)
{
    *os << c.name;
}


class LoopFaults : public TwoDevices, public ::testing::WithParamInterface<LoopFault> {};

// The steps are called one by one, in the order the bootloader needs them, so that ProgramImage's
// own result can be checked. A device that lost data is not found out by the loop but at
// CloseBankEach, where the checksum is compared.
TEST_P(LoopFaults, RetriesResumeAtTheirRowOrEndTheRun)
{
    const LoopFault &c = GetParam();
    configure(spoilt, [&](pvsim::BootConfig &b) { c.set(b, load.image); });
    const pv::HexInfo &info = tool.ImageInfo;
    ASSERT_EQ(tool.EnterBootloaderAll(info.BaudRate), 0);
    link.SetBaud(1);
    ASSERT_EQ(tool.SelectProcessorEach(info.Processor), 0);
    ASSERT_EQ(tool.SelectBankEach(kImageStart), 0);
    EXPECT_EQ(tool.ProgramImage(0, info, load.image), c.programResult) << sink.texts().join(u'\n').toStdString();
    int retries = 0;
    // Matches the start of the line only, because the address differs from case to case.
    for (const QString &l : sink.texts())
        retries += l.startsWith(QStringLiteral("   ID5: Retry Address: 0x")) ? 1 : 0;
    EXPECT_EQ(retries, c.retryLines);
    if (*c.line) {
        EXPECT_TRUE(sink.texts().contains(QString::fromLatin1(c.line))) << sink.texts().join(u'\n').toStdString();
    }
    // After an aborted loop no bank is closed and no Done is sent, so neither device can be
    // expected to finish.
    if (c.programResult != 0)
        return;
    ASSERT_EQ(tool.CloseBankEach(info), 0);
    EXPECT_EQ(tool.StepOk[kSpoilt], c.spoiltFinishes ? 1 : 0);
    EXPECT_EQ(lineCount(QStringLiteral("   ID5: Check SUM CRC& Bank Close OK")), c.spoiltFinishes ? 1 : 0);
    ASSERT_EQ(tool.SendDoneEach(info), 0);
    if (c.spoiltFinishes)
        expectFlashIsTheImage(spoilt);
    expectHealthyFinished();
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoopFaults,
    ::testing::Values(
        LoopFault{"LostBlockResumed", [](pvsim::BootConfig &b, const pv::FirmwareImage &) { b.retry.afterBlock = 10; },
                  0, true, 1, ""},
        LoopFault{"LostBlockAskedForAgainAndAgain",
                  [](pvsim::BootConfig &b, const pv::FirmwareImage &) {
                      b.retry.afterBlock = 10;
                      b.retry.times = 3;
                      // 0xA0 is the program code 0x20 with its top bit set. A request under this
                      // code must count as a retry just like one under the default code.
                      b.retry.code = 0xA0;
                  },
                  0, true, 3, ""},
        LoopFault{"LostLastBlockAskedForInTheTail",
                  [](pvsim::BootConfig &b, const pv::FirmwareImage &img) {
                      // Later than the pacing: the request comes in the tail.
                      b.retry.afterBlock = blocksFor(img);
                      b.retry.delayMs = 150;
                  },
                  0, true, 1, ""},
        LoopFault{"AddressInsideTheLastRow",
                  [](pvsim::BootConfig &b, const pv::FirmwareImage &img) {
                      b.retry.afterBlock = blocksFor(img);
                      b.retry.delayMs = 150;
                      // Three bytes past the start of a row, so it matches no row address exactly.
                      // The loop must resume at the row that contains it.
                      b.retry.address = lastRow(img) + 3;
                  },
                  0, true, 1, ""},
        LoopFault{"AddressBeforeTheFirstRowIgnored",
                  [](pvsim::BootConfig &b, const pv::FirmwareImage &) {
                      b.retry.afterBlock = 10;
                      // The device keeps the block, so nothing is missing when its request is
                      // ignored. With a lost block it could not finish.
                      b.retry.lose = false;
                      b.retry.address = kImageStart - 0x100;
                  },
                  0, true, 1, ""},
        LoopFault{"TheTwentyFirstRequestIgnored",
                  [](pvsim::BootConfig &b, const pv::FirmwareImage &) {
                      b.retry.afterBlock = 10;
                      // One more than the loop serves. The last request is still logged, hence 21
                      // lines, but nothing is sent again, the block stays missing and the bank
                      // does not close.
                      b.retry.times = 21;
                  },
                  0, false, 21, ""},
        LoopFault{"AddressPastTheImage",
                  [](pvsim::BootConfig &b, const pv::FirmwareImage &) {
                      b.retry.afterBlock = 10;
                      // Beyond the last row there is nothing to resume at, so the loop stops with
                      // 1 for both devices instead of skipping the request.
                      b.retry.address = 0x00090000;
                  },
                  1, false, 1, "Retry Address Error"},
        LoopFault{"RebootMidImage", [](pvsim::BootConfig &b, const pv::FirmwareImage &) { b.rebootAfterBlocks = 10; },
                  0, false, 0, ""},
        LoopFault{"WrongChecksumAtClose", [](pvsim::BootConfig &b, const pv::FirmwareImage &) { b.wrongChecksum = true; },
                  0, false, 0, ""}),
    [](const ::testing::TestParamInfo<LoopFault> &info) { return std::string(info.param.name); });

TEST_F(TwoDevices, TheFirstFormTakesRequestsOfTheCurrentDeviceOnly)
{
    // Device 6 asks too, but only device 5 is being programmed.
    for (int h : {spoilt, healthy})
        configure(h, [](pvsim::BootConfig &b) {
            b.retry.afterBlock = 10;
            b.retry.lose = false;
        });
    // Set by hand: the devices were added with the default configuration and read as version 3,
    // while this test needs the first form.
    tool.BootVersion[kHealthy] = 2;
    tool.BootVersion[kSpoilt] = 2;
    // Puts device 6 in its bootloader too, so that it can answer the program frames meant for
    // device 5.
    ASSERT_EQ(tool.EnterBootloader(kHealthy, 9600), 0);
    ASSERT_EQ(programSingle(kSpoilt), 0) << sink.texts().join(u'\n').toStdString();
    // The request after block 10 names the address of row 10. Exactly one line shows that device 5
    // was served once.
    EXPECT_EQ(lineCount(QStringLiteral("   ID5: Retry Address: 0x") + pv::HexText(load.image.address(10))), 1);
    EXPECT_EQ(tool.RetryCount[kHealthy], 0);
    expectFlashIsTheImage(spoilt);
}

// ---- the device's internal process and its reboot

class InternalProcess : public TwoDevices {
protected:
    // Left empty on purpose of the fixture: the two default devices must not be added, as start()
    // builds its own single device. healthy therefore stays -1 here.
    void SetUp() override {}
    void start(const std::function<void(pvsim::BootConfig &)> &change)
    {
        pvsim::BootConfig c;
        c.processor = 8;
        c.processMs = 200;
        // Applied after the defaults and before the device is added, so a test can override them,
        // such as processMs = 0.
        change(c);
        spoilt = addInverter(kSpoilt, 9600, c);
        startBus();
        know(kSpoilt, 1);
        ImageSpec spec;
        spec.processor = 8;
        ASSERT_TRUE(loadImage(spec));
        readTable();
        ASSERT_EQ(tool.Selected[kSpoilt], 1);
        ASSERT_EQ(programEach(), 0) << sink.texts().join(u'\n').toStdString();
        // ReadInternalProgress asks the device that was done last, so this must be set before any
        // progress test goes on.
        ASSERT_EQ(tool.LastDoneId, kSpoilt);
    }
};

TEST_F(InternalProcess, ProgressRunsToAHundredAndTheDeviceRebootsNew)
{
    start([](pvsim::BootConfig &) {});
    int percent = -1;
    // The limit of 20 reads ends the loop if the progress never gets to 100; the check after it
    // then fails.
    for (int i = 0; i < 20 && percent < 100; ++i)
        ASSERT_EQ(tool.ReadInternalProgress(percent), 0);
    EXPECT_EQ(percent, 100);
    tool.InitDeviceTable();
    tool.ReadModes();
    ASSERT_EQ(tool.GetInformation(), 0);
    // Index 8 is the processor the image was built for. The minor version was 0 before the upgrade
    // and 23 comes from the image.
    EXPECT_EQ(tool.SwVersion[kSpoilt][8].Minor, 23);
    EXPECT_EQ(tool.AppRunning[kSpoilt], 1);
}

// 99 must be passed on as it is with a successful read; only the device itself may report 100.
TEST_F(InternalProcess, StuckAtNinetyNine)
{
    start([](pvsim::BootConfig &c) { c.progressStuckAt = 99; });
    int percent = -1;
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(tool.ReadInternalProgress(percent), 0);
    EXPECT_EQ(percent, 99);
}

TEST_F(InternalProcess, SilentProgressFailsAfterSevenAttempts)
{
    start([](pvsim::BootConfig &c) { c.progressSilent = true; });
    const int from = sim.journalSize();
    int percent = -1;
    // percent is written only on success. It keeps its -1 here, so a caller cannot take a failed
    // read for progress.
    EXPECT_EQ(tool.ReadInternalProgress(percent), 1);
    EXPECT_EQ(percent, -1);
    EXPECT_EQ(requests(from, kSpoilt, 0x90), 7);
}

TEST_F(InternalProcess, ASpoiltProgressByteDoesNotReadAsDone)
{
    start([](pvsim::BootConfig &c) { c.progressStuckAt = 99; });
    pvsim::Fault f(pvsim::FaultKind::BadCrc);
    f.service = 0x90;
    sim.addFault(f);
    int percent = -1;
    EXPECT_EQ(tool.ReadInternalProgress(percent), 1);
    EXPECT_EQ(percent, -1);
}

// The upgrade itself succeeds, as start() checks. Only reading the table again reveals that the
// device still runs 1.00.
TEST_F(InternalProcess, ADeviceThatRebootsWithItsOldVersion)
{
    start([](pvsim::BootConfig &c) {
        c.keepOldVersion = true;
        c.processMs = 0;
    });
    tool.InitDeviceTable();
    tool.ReadModes();
    ASSERT_EQ(tool.GetInformation(), 0);
    EXPECT_EQ(tool.SwVersion[kSpoilt][8].Minor, 0);
    EXPECT_EQ(tool.SwVersion[kSpoilt][8].Major, 1);
}

// Without a finished device or a current one both calls return 1 early; the tool has been given a
// sink but no link.
TEST(NoDevice, ProgressWithoutADoneDevice)
{
    pv::upgradeTool tool;
    RecordingSink sink;
    tool.SetSink(&sink);
    int percent = 0;
    EXPECT_EQ(tool.ReadInternalProgress(percent), 1);
    EXPECT_EQ(sink.texts(), QStringList{"Error - No Inv ID"});
    pv::HexInfo info;
    EXPECT_EQ(tool.ProgramImage(0, info, pv::FirmwareImage(32)), 1);
}

// ---- the bus

TEST_F(TwoDevices, AnotherMasterOnTheBusIsHeard)
{
    EXPECT_EQ(tool.DrainRx(2, 20), 0);
    EXPECT_EQ(tool.ForeignCount, 0);
    // Bytes that answer no request of the tool. DrainRx still returns 0; they show up in
    // ForeignCount alone.
    sim.sendOnPty(hex("0103000000010A84"));
    EXPECT_EQ(tool.DrainRx(3, 20), 0);
    EXPECT_GE(tool.ForeignCount, 1);
}

TEST_F(TwoDevices, RepliesLostNowAndThenCostAttemptsOnly)
{
    configure(spoilt, [](pvsim::BootConfig &b) { b.dropEvery = 2; });
    tool.InitDeviceTable();
    tool.ReadModes();
    EXPECT_EQ(tool.GetInformation(), 0);
    // Every second reply is dropped, so the read succeeds through repeated attempts, and the
    // counter proves that they took place.
    EXPECT_GT(tool.AttemptCount, 10);
    EXPECT_EQ(tool.SwVersion[kSpoilt][0].Major, 1);
}

TEST_F(TwoDevices, ADelayedSelectReplyCountsAtTheNextAttempt)
{
    tool.BootVersion[kSpoilt] = 2;
    ASSERT_EQ(tool.EnterBootloader(kSpoilt, 9600), 0);
    link.SetBaud(1);
    pvsim::Fault f(pvsim::FaultKind::Delay);
    f.service = 0x11;
    f.ms = 300;
    // Delays one reply only. The first attempt gives up and logs its error, then the late reply is
    // accepted during the second, so the call returns 0 with both lines in the log.
    f.count = 1;
    sim.addFault(f);
    EXPECT_EQ(tool.SelectProcessor(kSpoilt, 0), 0);
    EXPECT_EQ(sink.texts().filter(QStringLiteral("Select Processor")),
              (QStringList{"red:   ID:5 Select Processor 0 Error", "   ID:5 Select Processor 0 OK"}));
}

} // namespace
