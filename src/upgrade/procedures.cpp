// The serial procedures: the bootloader steps chained for one device (Boot
// and V02, the first program form) or for every version-3 device at once
// (V03 and binary images, the second form), and the version check of a
// device after its reboot.
#include "upgrade/upgradetool.h"

#include "common/convert.h"
#include "link/modbus.h"
#include "platform/clock.h"

#include <QCoreApplication>

#include <algorithm>

namespace pv {

namespace {

constexpr int kStepWaitMs = 5000;
constexpr int kProcedureCloseWaitMs = 2000;
// A wait of this length or less is a plain sleep; longer ones pump.
constexpr int kPlainWaitMs = 250;
// A closed window ends a pumped wait within this much.
constexpr int kPumpSliceMs = 1000;

// Twenty tries go through four rate indexes five times. The three waits add up to 550 ms a try, so
// with the extra first try a silent device takes at least 21 * 550 = 11,550 ms.
constexpr int kVersionTries = 20;
constexpr int kVersionBeforeMs = 50;
constexpr int kVersionReplyMs = 200;
constexpr int kVersionPauseMs = 300;

// What the BIN procedure gives the image of a binary file.
constexpr int kBinProgramSize = 128;
constexpr int kBinBaudRate = 19200;
// The index that bootBaud gives 19200; it has to change together with kBinBaudRate.
constexpr int kBinBaudIndex = 2;
constexpr int kBinProcessor = 9;
constexpr int kBinFrameDelay = 200;
constexpr int kBinDevice = 1;

// HexInfo keeps the address as text, so it is parsed when the step runs and handed on unsigned, as
// an address such as 0x80000000 needs.
quint32 startOf(const HexInfo &info)
{
    return quint32(StrToIntOrZero(info.StartAddress));
}

} // namespace

// Gives 1 when a stop was requested, so that callers can end their chain. A short wait sleeps
// without pumping and looks at the request only afterwards.
int upgradeTool::RunWait(int ms)
{
    if (ms <= kPlainWaitMs) {
        clock().sleepMs(ms);
        return StopRequested ? 1 : 0;
    }
    const qint64 end = clock().monotonicMs() + ms;
    // The time left comes from the clock on each turn, so a slice that overruns shortens the
    // following ones instead of lengthening the wait. A wait of 5000 ms takes about five slices.
    for (qint64 left = ms; left > 0 && !StopRequested; left = end - clock().monotonicMs())
        clock().pumpMs(int(std::min<qint64>(left, kPumpSliceMs)));
    return StopRequested ? 1 : 0;
}

void upgradeTool::bootBaud(const HexInfo &info)
{
    // Through the data logger on a serial port the logger keeps its rate.
    if (Link && Link->ConnMode == Modbus::ModeLogger)
        return;
    // Only these three rates have an index here; with another value the link keeps its present
    // rate.
    const int index = info.BaudRate == 9600 ? 1 : info.BaudRate == 19200 ? 2 : info.BaudRate == 38400 ? 3 : 0;
    if (index != 0)
        setLinkBaud(index);
}

// Runs the steps strictly in order and gives 1 at the first failure or stop, so a later step can
// rely on the earlier ones having succeeded.
int upgradeTool::runChain(const std::vector<Step> &steps)
{
    for (const Step &s : steps) {
        if (s.line)
            log(QString::fromLatin1(s.line));
        // A negative result ends the chain just like a positive one, but without logging the
        // step's error text.
        if (const int r = s.command(); r != 0) {
            if (r > 0 && s.error)
                log(QString::fromLatin1(s.error));
            return 1;
        }
        if (s.waitMs > 0 && RunWait(s.waitMs) != 0)
            return 1;
        // Comes after the wait on purpose: in step 2 the link changes its rate only when the
        // bootloader has had its 5000 ms.
        if (s.after)
            s.after();
    }
    return 0;
}

int upgradeTool::RunSteps(int id, HexInfo &info, const FirmwareImage &image)
{
    // Must be set before the chain runs: in the first program form HandleRetryRequest accepts
    // requests from this device only.
    CurrentId = id;
    return runChain({
        {"Step1 - Check Device", [&] { return CheckDevice(info, id); }},
        {"Step2 - Enter bootloader mode", [&] { return EnterBootloader(id, info.BaudRate); }, kStepWaitMs,
         [&] { bootBaud(info); }},
        {"Step3 - Select Processor", [&] { return SelectProcessor(id, info.Processor); }, kStepWaitMs},
        {"Step4 - Select Bank", [&] { return SelectBank(id, startOf(info)); }, kStepWaitMs},
        {"Step5 - Programming", [&] { return ProgramImage(1, info, image); }, kStepWaitMs},
        {"Step6 - Bank Close", [&] { return CloseBank(id, info); }, kProcedureCloseWaitMs},
        {"Step7 - Done", [&] { return SendDone(id, info); }},
    });
}

// Programs the matching devices one after another, each with the whole image. The first failure
// ends the run and leaves the higher ids untouched; with no matching device the result is 0. With
// bootOnly set, devices whose AppRunning is not 0 are passed over.
int upgradeTool::v2Devices(const char *line, bool bootOnly, HexInfo &info, const FirmwareImage &image)
{
    for (int i = 1; i <= 253; ++i) {
        const size_t k = size_t(i);
        if (!Selected[k] || !Known(i) || BootVersion[k] != 2 || (bootOnly && AppRunning[k] != 0))
            continue;
        log(QString::fromLatin1(line));
        if (RunSteps(i, info, image) != 0)
            return 1;
    }
    return 0;
}

int upgradeTool::BootProcedure(HexInfo &info, const FirmwareImage &image)
{
    return v2Devices("In Boot Procedure", true, info, image);
}

int upgradeTool::V02Procedure(HexInfo &info, const FirmwareImage &image)
{
    return v2Devices("In V02 Procedure", false, info, image);
}

// Appends steps 3 to 7 to the caller's opening steps and runs them all, so a vector must be handed
// over only once. The 0 given to ProgramImage selects the second form, one stream for all devices.
int upgradeTool::eachSteps(HexInfo &info, const FirmwareImage &image, std::vector<Step> &steps)
{
    steps.push_back({"Step3 - Select Processor", [&] { return SelectProcessorEach(info.Processor); }, kStepWaitMs});
    steps.push_back({"Step4 - Select Bank", [&] { return SelectBankEach(startOf(info)); }, kStepWaitMs});
    steps.push_back({"Step5 - Programming", [&] { return ProgramImage(0, info, image); }, kStepWaitMs});
    steps.push_back({"Step6 - Bank Close", [&] { return CloseBankEach(info); }, kProcedureCloseWaitMs});
    steps.push_back({"Step7 - Done", [&] { return SendDoneEach(info); }});
    return runChain(steps);
}

int upgradeTool::V03Procedure(HexInfo &info, const FirmwareImage &image)
{
    bool any = false;
    for (int i = 1; i <= 253 && !any; ++i)
        any = Selected[size_t(i)] && Known(i) && BootVersion[size_t(i)] >= 3;
    // Having no version-3 device is no failure: the result is 0 and nothing is logged.
    if (!any)
        return 0;
    log(QStringLiteral("In V03 Procedure"));
    std::vector<Step> steps{
        {"Step1 - Check Device",
         [&] {
             // The first selected device that fails its check ends the procedure before
             // EnterBootloaderAll is called.
             for (int i = 1; i <= 253; ++i)
                 if (Selected[size_t(i)] && CheckDevice(info, i) != 0)
                     return 1;
             return 0;
         }},
        {"Step2 - Enter bootloader mode", [&] { return EnterBootloaderAll(info.BaudRate); }, kStepWaitMs,
         [&] { bootBaud(info); }},
    };
    return eachSteps(info, image, steps);
}

// Overwrites values that the image itself brought, so a check against those has to come first. The
// frame delay adds 200 ms to the pace of each program frame.
void upgradeTool::BinValues(HexInfo &info)
{
    info.ProgramSize = kBinProgramSize;
    info.StopAddress = QStringLiteral("0xF000000");
    info.BaudRate = kBinBaudRate;
    info.StartAddress = QStringLiteral("0x80000000");
    info.Processor = kBinProcessor;
    info.FrameDelay = kBinFrameDelay;
}

int upgradeTool::BinProcedure(HexInfo &info, const FirmwareImage &image)
{
    log(QStringLiteral("In BIN Procedure"));
    // Device 1 takes a binary image only when the image is meant for it: the
    // check runs on the image's own fields, before they are replaced below.
    log(QStringLiteral("Step1 - Check Device"));
    const size_t d = size_t(kBinDevice);
    if (!Selectable(kBinDevice)) {
        logRed(QStringLiteral("ID%1: No Device Information").arg(kBinDevice));
        return 1;
    }
    if (CheckDevice(info, kBinDevice) != 0)
        return 1;

    Selected[d] = 1;
    DevId[d] = quint8(kBinDevice);
    // In the second form HandleRetryRequest takes requests only from devices with boot version 3
    // or above.
    BootVersion[d] = 3;
    BinValues(info);
    setLinkBaud(kBinBaudIndex);
    // Kept in step with the link, because CheckSoftwareVersion starts at this index for a known
    // device.
    BaudIdx[d] = kBinBaudIndex;

    // The rate is set directly here and not through bootBaud, so it is also set when the link runs
    // through the logger.
    std::vector<Step> steps{
        {"Step2 - Enter bootloader mode", [&] { return EnterBootloaderAll(info.BaudRate); }, kStepWaitMs,
         [&] { setLinkBaud(kBinBaudIndex); }},
    };
    return eachSteps(info, image, steps);
}

// Builds the request once and sends it again on each try. A reply with another version is not a
// failure yet; the polling goes on until the tries are used up. On success the link stays at the
// rate that answered.
int upgradeTool::CheckSoftwareVersion(int id, int expected, int processor)
{
    const quint8 code = quint8(processor);
    BuildAddressed(id, boot::SwVersion, &code, 1);
    // The device's own rate first: a rebooted device answers there, also at
    // a rate that the cycle below never tries.
    const int own = Known(id) ? BaudIdx[size_t(id)] : 0;
    // Try -1 uses the device's own rate; tries 0 to 19 then take the indexes 0, 1, 2, 3 in turn.
    for (int t = -1; t < kVersionTries; ++t) {
        setLinkBaud(t < 0 ? own : t % 4);
        RunWait(kVersionBeforeMs);
        if (writeTx() != 0)
            return 1;
        RunWait(kVersionReplyMs);
        if (readPort() != 0)
            return 1;
        logRead();
        bool match = false;
        ForEachBootReply(Port.RxBuf.data(), std::clamp<int>(Port.RxCount, 0, Tcomm::kRxSize),
                         [&](const BootReply &r) {
                             if (r.address != id || r.length != 4 || r.code != boot::SwVersion || r.data[0] != code)
                                 return true;
                             // The expected version is major * 100 + minor: 1.05 is 105, which
                             // matches data[2] = 1 and data[1] = 5.
                             match = r.data[2] * 100 + r.data[1] == expected;
                             if (match)
                                 SwVersion[size_t(std::clamp(id, 0, 253))][code] = {r.data[2], r.data[1]};
                             return !match;
                         });
        if (match)
            return 0;
        // A stop request ends the check at this wait. The two shorter waits ignore it, so a try
        // that has begun still reads its answer.
        if (RunWait(kVersionPauseMs) != 0)
            return 1;
    }
    logRed(QStringLiteral("   ID") + QString::number(id) + QStringLiteral(": Check SV Error"));
    return 1;
}

} // namespace pv
