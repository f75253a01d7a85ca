// The runs of the start button on the serial transports: the procedures in
// their order with their attempts, the wait for the devices' internal
// process, the check of the version they report, and the run's times.
#include "upgrade/upgradetool.h"

#include "link/modbus.h"
#include "platform/clock.h"
#include "platform/dialogs.h"

#include <QTime>

namespace pv {

namespace {

constexpr int kAttempts = 3;
constexpr int kFrameDelayStep = 20;
constexpr int kBootRetryMs = 20000;
constexpr int kProgressPolls = 400;
constexpr int kProgressPauseMs = 3000;
constexpr int kSettleWaits = 3;
constexpr int kSettleMs = 5000;
constexpr int kLoggerSettleWaits = 7;
constexpr int kLoggerSettleMs = 2000;
constexpr int kLoggerRegister = 60891;
constexpr int kLoggerRetryMs = 500;
constexpr int kLoggerTries = 2;
constexpr int kLoggerBaudIndices[] = {2, 3, 4};
constexpr int kLoggerBaudPauseMs = 250;
constexpr int kMinImageLength = 1000;

const char kRunBanner[] =
    "||-----------------------------------------Programming Begin---------------------------------------||";

// Numbers are not padded: three seconds past 09:05 reads 9:5:3.
QString timeText(const QTime &t)
{
    return QStringLiteral("%1:%2:%3").arg(t.hour()).arg(t.minute()).arg(t.second());
}

int secondsOfDay(const QTime &t)
{
    return t.hour() * 3600 + t.minute() * 60 + t.second();
}

bool hasInternalProcess(int processor)
{
    return (processor >= 8 && processor <= 12) || processor == 35;
}

} // namespace

// Logs why the run ended and returns 2, so a caller can pass the result on as its own status. A
// port without an error text is named by its path.
int upgradeTool::stopped()
{
    // Which port went and why, in the system's words.
    if (PortLost) {
        const QString why = Port.Handle.lastError();
        logRed(QStringLiteral("Port lost: ") + (why.isEmpty() ? Port.Handle.path() : why));
    }
    logRed(QStringLiteral("Procedure Stop"));
    return 2;
}

// Clears the mark of a port lost in an earlier run, which stopped() would otherwise report again.
// The seconds returned are what runEnd needs for the total.
int upgradeTool::runStart(bool bannerInLog)
{
    PortLost = false;
    const QTime now = clock().localNow().time();
    const QString start = QStringLiteral("Start Time: ") + timeText(now);
    if (bannerInLog) {
        log(QString::fromLatin1(kRunBanner));
    } else {
        Sink().eventLine(QString::fromLatin1(kRunBanner));
        Sink().eventLine(start);
    }
    // The saved log tells when the run began as well.
    log(start);
    return secondsOfDay(now);
}

int upgradeTool::runEnd(int status, int startSeconds)
{
    const QTime now = clock().localNow().time();
    // A run over midnight comes out negative: from 86390 to 10 is -86380, and a day's 86400 added
    // gives 20 seconds.
    int total = secondsOfDay(now) - startSeconds;
    if (total < 0)
        total += 86400;
    log(QStringLiteral("End Time: ") + timeText(now));
    log(QStringLiteral("Total Time: ") + QString::number(total) + QStringLiteral(" S"));
    return status;
}

// Returns 0 at the procedure's first success, and 2 when it was stopped or failed three times. A
// pause of 0 retries at once.
int upgradeTool::v2Attempts(Procedure procedure, int pauseMs, HexInfo &info, const FirmwareImage &image)
{
    for (int a = 0; a < kAttempts; ++a) {
        // A Delay of 10 gives 10, 30 and 50 over the attempts. The sum starts from Delay, not from
        // the last FrameDelay, so the next procedure begins at the low value again.
        info.FrameDelay = info.Delay + kFrameDelayStep * a;
        if ((this->*procedure)(info, image) == 0)
            return 0;
        if (halted())
            return stopped();
        logRed(QStringLiteral("Procedure Fail"));
        if (pauseMs > 0 && RunWait(pauseMs) != 0)
            return stopped();
    }
    return 2;
}

// Unlike in v2Attempts, a non-zero result ends the run without another attempt. What is repeated
// is a procedure that returned 0 but left a selected device with StepOk at 0; it then runs again
// as a whole.
int upgradeTool::v03Attempts(HexInfo &info, const FirmwareImage &image)
{
    for (int a = 0; a < kAttempts; ++a) {
        info.FrameDelay = info.Delay + kFrameDelayStep * a;
        if (V03Procedure(info, image) != 0 || halted())
            return stopped();
        bool failedOne = false;
        for (int d = 1; d <= 253 && !failedOne; ++d)
            failedOne = Selected[size_t(d)] && StepOk[size_t(d)] == 0;
        if (!failedOne)
            return 0;
    }
    return 2;
}

// Follows the devices one after another: 0 when each reached 100, 1 when one did not, 2 when
// stopped. The pauses alone give a device 400 times 3 seconds, 20 minutes, before the next has its
// turn.
int upgradeTool::waitInternalProcess()
{
    log(QStringLiteral("Waiting for Internal Process"));
    // Every device that finished in this run runs its process; none at all
    // leaves nobody to ask.
    std::vector<int> devices;
    for (int d = 1; d <= 253; ++d)
        if (Upgraded[size_t(d)])
            devices.push_back(d);
    if (devices.empty())
        devices.push_back(0);
    int status = 0;
    for (const int d : devices) {
        int percent = 0;
        for (int poll = 0; poll < kProgressPolls; ++poll) {
            if (ReadInternalProgressOf(d, percent) != 0)
                return stopped();
            // Only the bar is clamped; the text and the test for the end use the number as
            // reported.
            Sink().progress(std::clamp(percent, 0, 100));
            Sink().statusPanel(8, QStringLiteral("Processing: ") + QString::number(percent) + u'%');
            if (percent == 100)
                break;
            if (RunWait(kProgressPauseMs) != 0)
                return stopped();
        }
        // A process never seen to end is no success.
        if (percent != 100)
            status = 1;
    }
    return status;
}

// Only a status of 0 goes through the internal process, the settling wait and the version check,
// which may turn it into 1 or 2. Another status skips them, so a failed run can still have its
// information shown.
int upgradeTool::finishRun(int status, const HexInfo &info, bool showInformation)
{
    if (status == 0 && hasInternalProcess(info.Processor))
        status = waitInternalProcess();
    if (status == 0) {
        for (int k = 0; k < kSettleWaits; ++k)
            if (RunWait(kSettleMs) != 0)
                return stopped();
        // Major 2 and minor 5 become 205.
        const int v = info.SwVersionMajor * 100 + info.SwVersionMinor;
        for (int d = 1; d <= 253; ++d) {
            if (!Upgraded[size_t(d)])
                continue;
            if (CheckSoftwareVersion(d, v, info.Processor) != 0) {
                // A stop is looked for first, so that it ends as 2 and is not taken for a version
                // that does not fit.
                if (halted())
                    return stopped();
                status = 1;
                break;
            }
        }
    }
    if (showInformation && !halted())
        ShowInformation();
    return status;
}

// Each of the three stages runs only after the one before returned 0. HexInfo is taken by value,
// so the FrameDelay written by the attempts stays out of the caller's copy. A refusal returns
// before runStart and logs no times.
int upgradeTool::ProgramFirmware(HexInfo info, const FirmwareImage &image)
{
    if (info.Length10 < kMinImageLength && info.Length20 < kMinImageLength) {
        dialogs().showMessage(QStringLiteral("Please Load Hex File First"));
        return kNotStarted;
    }
    bool any = false;
    for (int d = 1; d <= 253 && !any; ++d)
        any = Selected[size_t(d)] != 0;
    if (!any) {
        dialogs().showMessage(QStringLiteral("Please Select least one inverter"));
        return kNotStarted;
    }
    const int start = runStart();
    int status = v2Attempts(&upgradeTool::BootProcedure, kBootRetryMs, info, image);
    if (status == 0)
        status = v2Attempts(&upgradeTool::V02Procedure, 0, info, image);
    if (status == 0)
        status = v03Attempts(info, image);
    if (!halted())
        status = finishRun(status, info, true);
    return runEnd(status, start);
}

// Returns an address from 1 to 253, 0 when no usable answer came or a wait was broken off, and -1
// without a link or when the request failed. Callers give up on -1 and take 0 as not found.
int upgradeTool::ReadLoggerAddress(int tries)
{
    if (!Link)
        return -1;
    // Nobody answers slave 0.
    if (Link->SlaveId == 0)
        Link->SlaveId = 1;
    for (int t = 0; t < tries; ++t) {
        if (t > 0 && RunWait(kLoggerRetryMs) != 0)
            return 0;
        const uint32_t failed = Link->Request(kLoggerRegister, 1, 3);
        // The link may have opened its port afresh after silent exchanges.
        Port.Handle = Link->Comm.Handle;
        if (failed != 0)
            return -1;
        if (Link->Accepted(3)) {
            const int a = Link->ReplyWord(0);
            // An address without a slot in the table names no device.
            return a >= 1 && a <= 253 ? a : 0;
        }
    }
    return 0;
}

// Empties the device table, then asks at one baud index after another. Returns 0 when found, 1
// when not or when a pause was broken off, -1 when the read failed. Only success fills a slot and
// sets Route, and the link then stays at the index that answered.
int upgradeTool::FindLogger()
{
    for (size_t i = 0; i < size_t(kDevices); ++i) {
        DevId[i] = 0;
        Selected[i] = 0;
    }
    for (const int index : kLoggerBaudIndices) {
        if (index != kLoggerBaudIndices[0] && RunWait(kLoggerBaudPauseMs) != 0)
            return 1;
        setLinkBaud(index);
        const int a = ReadLoggerAddress(kLoggerTries);
        if (a < 0)
            return -1;
        if (a > 0) {
            const size_t i = size_t(a);
            Selected[i] = 1;
            DevId[i] = quint8(a);
            BaudIdx[i] = index;
            Route = boot::RouteLogger;
            return 0;
        }
    }
    return 1;
}

// Asks once for the address at the link's present baud rate, then goes straight to v03Attempts
// without the two earlier stages of ProgramFirmware.
int upgradeTool::ProgramLoggerFirmware(HexInfo info, const FirmwareImage &image)
{
    if (info.Length10 < kMinImageLength && info.Length20 < kMinImageLength) {
        dialogs().showMessage(QStringLiteral("Please Load Hex File First"));
        return kNotStarted;
    }
    const int start = runStart();
    const int a = ReadLoggerAddress(1);
    if (a < 0) {
        // Without this, stopped() could log the stop alone and leave out the port's error.
        PortLost = true;
        return runEnd(stopped(), start);
    }
    if (a == 0) {
        logRed(QStringLiteral("QTX734 - No found"));
        dialogs().showMessage(QStringLiteral("QTX734 - No found"));
        return runEnd(2, start);
    }
    const size_t i = size_t(a);
    DevId[i] = quint8(a);
    Selected[i] = 1;
    BootVersion[i] = 3;
    Route = boot::RouteLogger;
    LastDoneId = a;

    int status = v03Attempts(info, image);
    // Seven waits of 2 seconds, 14 in all, follow even failed attempts; on success finishRun adds
    // its own 15.
    for (int k = 0; k < kLoggerSettleWaits && !halted(); ++k)
        if (RunWait(kLoggerSettleMs) != 0)
            status = stopped();
    if (!halted())
        status = finishRun(status, info, false);
    return runEnd(status, start);
}

// Makes a single attempt and tests neither the image's length nor the selection here; a procedure
// that fails is logged as a stop and ends as 2.
int upgradeTool::ProgramBinary(HexInfo info, const FirmwareImage &image)
{
    const int start = runStart();
    int status = 0;
    if (BinProcedure(info, image) != 0)
        status = stopped();
    else if (!halted())
        status = finishRun(status, info, true);
    return runEnd(status, start);
}

} // namespace pv
