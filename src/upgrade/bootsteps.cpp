// The bootloader steps: enter, select processor, select bank, close bank,
// done, in a single-device form (broadcast requests, one device looked for)
// and a per-device form (addressed requests to every device of the run),
// and the progress request of a device's internal process.
#include "upgrade/upgradetool.h"

#include "link/modbus.h"
#include "platform/clock.h"

#include <QCoreApplication>

namespace pv {

namespace {

constexpr int kStepAttempts = 5;
constexpr int kEnterAttempts = 5;
constexpr int kEnterRetryMs = 2000;
constexpr int kStepGapMs = 20;
constexpr int kSelectWaitMs = 200;
constexpr int kSelectFailMs = 2000;
constexpr int kSelectEachBeforeMs = 1000;
// The first of these reads comes without a wait, so a silent device costs about 59 seconds of
// waiting per attempt.
constexpr int kSelectEachReads = 60;
constexpr int kSelectEachReadMs = 1000;
constexpr int kBankWaitMs = 4000;
constexpr int kBankFailMs = 6000;
constexpr int kCloseWaitMs = 500;
constexpr int kDoneWaitMs = 200;
constexpr int kProgressAttempts = 7;
constexpr int kProgressBeforeMs = 1000;
constexpr int kProgressWaitMs = 200;
constexpr int kEnter2PauseMs = 200;
constexpr int kBaudIndex9600 = 1;

QString processorLine(int address, int processor, bool ok)
{
    return StepLine(boot::SelectProcessor, address, ok, processor);
}


} // namespace

// Decides whether a device takes part in a per-device step. needStepOk adds that its previous step
// succeeded, so a device that fails one step drops out of the following ones; entering the
// bootloader passes false because it sets StepOk itself.
bool upgradeTool::perDevice(int address, bool needStepOk) const
{
    const size_t i = size_t(address);
    return Known(address) && Selected[i] && BootVersion[i] >= 3 && (!needStepOk || StepOk[i]);
}

// Runs a step for one device: sends the frame the caller has already built, up to five times,
// until accept finds the reply in the received bytes. Returns 0 on acceptance, else 1, and leaves
// the outcome in StepOk.
int upgradeTool::singleStep(int address, int beforeMs, int afterMs, int failWaitMs, const std::function<bool()> &accept,
                            const QString &okLine, const QString &failLine, bool failRed)
{
    if (drain() != 0)
        return 1;
    const size_t i = size_t(std::clamp(address, 0, 253));
    for (int attempt = 0; attempt < kStepAttempts; ++attempt) {
        // A link error ends the step at once without touching StepOk; only a missing or wrong
        // reply uses up an attempt.
        if (exchange(beforeMs, afterMs) != 0)
            return 1;
        if (accept()) {
            StepOk[i] = 1;
            if (!okLine.isEmpty())
                log(okLine);
            return 0;
        }
        StepOk[i] = 0;
        Sink().logLine(failLine, failRed);
        // Also runs after the fifth failure, so a processor select that never succeeds waits 5 x
        // 2000 ms here.
        RunWait(failWaitMs);
    }
    return 1;
}

// Runs a step on each participating device in ascending address order, with its own addressed
// frame and up to five attempts. Returns 0 even if devices failed, since their outcome is in
// StepOk; 1 means TCP or a link error, which also gives up the devices still to come. accept may
// change device state, so it is called once per exchange.
int upgradeTool::eachStep(quint8 code, const quint8 *data, int n, int failWaitMs,
                          const std::function<int(int)> &tryOnce, const std::function<bool(int)> &accept,
                          const std::function<QString(int)> &okLine, const std::function<QString(int)> &failLine,
                          bool failRed)
{
    if (tcpMode())
        return 1;
    if (drain() != 0)
        return 1;
    for (int d = 1; d <= 253; ++d) {
        if (!perDevice(d, true))
            continue;
        BuildAddressed(d, code, data, n);
        for (int attempt = 0; attempt < kStepAttempts; ++attempt) {
            if (tryOnce(d) != 0)
                return 1;
            if (accept(d)) {
                StepOk[size_t(d)] = 1;
                const QString line = okLine(d);
                if (!line.isEmpty())
                    log(line);
                break;
            }
            StepOk[size_t(d)] = 0;
            Sink().logLine(failLine(d), failRed);
            RunWait(failWaitMs);
        }
    }
    return 0;
}

// ---- enter

int upgradeTool::enterStep(int address, int mode)
{
    if (tcpMode())
        return 1;
    // The guards are the image's meta-block markers, which the bootloader knows.
    const quint8 code = mode == 1 ? boot::EnterMode1 : boot::EnterMode2;
    const auto &marker = mode == 1 ? MetaStartMarker : MetaEndMarker;
    BuildAddressed(address, code, marker.data(), int(marker.size()));
    if (exchange(kStepGapMs, kReplyWaitMs) != 0)
        return 1;
    // The second command goes out twice; the later reply decides.
    if (mode == 2)
        SendRecv(1, kEnter2PauseMs);
    QList<LogLine> lines;
    const int r = FindEnterReply(Port.RxBuf.data(), Port.RxCount, address, code, mode, lines);
    logLines(lines);
    return r;
}

int upgradeTool::EnterBoot1(int address)
{
    return enterStep(address, 1);
}

int upgradeTool::EnterBoot2(int address)
{
    return enterStep(address, 2);
}

// Tries both enter commands in order, up to five times. StepOk is cleared before each try and set
// only when both were confirmed, so it is 0 after five failures.
int upgradeTool::enterAttempts(int address)
{
    const size_t i = size_t(std::clamp(address, 0, 253));
    for (int attempt = 0; attempt < kEnterAttempts; ++attempt) {
        // Attempts 0, 2 and 4 use the device's own baud index, 1 and 3 the one for 9600, which
        // reaches a device that listens only at that speed. The baud of the successful attempt is
        // still set on return.
        setLinkBaud(attempt % 2 == 0 ? BaudIdx[i] : kBaudIndex9600);
        StepOk[i] = 0;
        // Without the first confirmation the second command is not sent, and the next try follows
        // without the two-second pause.
        if (EnterBoot1(address) != 0)
            continue;
        if (EnterBoot2(address) == 0) {
            StepOk[i] = 1;
            return 0;
        }
        RunWait(kEnterRetryMs);
    }
    return 1;
}

int upgradeTool::EnterBootloader(int address, int)
{
    if (tcpMode() || drain() != 0)
        return 1;
    return enterAttempts(address);
}

int upgradeTool::EnterBootloaderAll(int)
{
    if (tcpMode() || drain() != 0)
        return 1;
    for (int d = 1; d <= 253; ++d) {
        if (!perDevice(d, false))
            continue;
        QCoreApplication::processEvents();
        // The return value is not needed: StepOk carries each device's result to the later steps,
        // and this method returns 0 even if no device entered.
        enterAttempts(d);
    }
    return 0;
}

// ---- select processor

void upgradeTool::processorEffects(int address)
{
    const int row = GridRow[size_t(address)];
    Grid.setCell(row, 10, QStringLiteral("0.00"));
    Grid.setCell(row, 4, QStringLiteral("Boot"));
}

// The request is a broadcast, but only a reply from address is looked for. The grid changes once
// the step has succeeded, not per attempt.
int upgradeTool::SelectProcessor(int address, int processor)
{
    const quint8 code = quint8(processor);
    BuildBroadcast(boot::SelectProcessor, &code, 1);
    const int r = singleStep(
        address, kStepGapMs, kSelectWaitMs, kSelectFailMs, [&] { return IsSelectProcessorReply(address) == 0; },
        processorLine(address, processor, true), processorLine(address, processor, false), true);
    if (r == 0)
        processorEffects(address);
    return r;
}

int upgradeTool::SelectProcessorEach(int processor)
{
    const quint8 code = quint8(processor);
    // Takes the place of exchange: one write, then repeated reads. Silence is not a link error, so
    // after the last read it still returns 0 and accept turns the missing reply into a failed
    // attempt.
    auto tryOnce = [this](int) {
        RunWait(kSelectEachBeforeMs);
        if (writeTx() != 0)
            return 1;
        // A device may take its time: read once a second until a reply's
        // worth has come.
        for (int read = 0; read < kSelectEachReads; ++read) {
            QCoreApplication::processEvents();
            if (read > 0)
                RunWait(kSelectEachReadMs);
            if (readPort() != 0)
                return 1;
            if (Port.RxCount >= 6)
                break;
        }
        logRead();
        return 0;
    };
    auto accept = [this](int d) {
        if (IsSelectProcessorReply(d) != 0)
            return false;
        // Done here because eachStep reports no result per device to its caller.
        processorEffects(d);
        return true;
    };
    return eachStep(
        boot::SelectProcessor, &code, 1, kSelectFailMs, tryOnce, accept,
        [&](int d) { return processorLine(d, processor, true); },
        [&](int d) { return processorLine(d, processor, false); }, true);
}

// ---- bank select

int upgradeTool::SelectBank(int address, quint32 startAddress)
{
    const auto data = ZeroAndU32(startAddress);
    BuildBroadcast(boot::BankSelect, data.data(), int(data.size()));
    return singleStep(
        address, kStepGapMs, kBankWaitMs, kBankFailMs, [&] { return IsBankSelectReply(address) == 0; },
        StepLine(boot::BankSelect, address, true), StepLine(boot::BankSelect, address, false), true);
}

int upgradeTool::SelectBankEach(quint32 startAddress)
{
    const auto data = ZeroAndU32(startAddress);
    return eachStep(
        boot::BankSelect, data.data(), int(data.size()), kBankFailMs, [this](int) { return exchange(0, kBankWaitMs); },
        [this](int d) { return IsBankSelectReply(d) == 0; },
        [](int d) { return StepLine(boot::BankSelect, d, true); },
        [](int d) { return StepLine(boot::BankSelect, d, false); }, true);
}

// ---- close bank

int upgradeTool::CloseBank(int address, HexInfo image)
{
    // The request carries BytesSent as it stands now, so nothing may reset it between programming
    // the image and this call.
    const auto data = ZeroAndU32(quint32(BytesSent));
    BuildBroadcast(boot::BankClose, data.data(), int(data.size()));
    log(PcChecksumLine(image.Crc10));
    // Only the low 16 bits can be compared, since the device reports a 16-bit checksum. This form
    // takes Crc10, the per-device form Crc20.
    const quint16 pc = quint16(image.Crc10);
    return singleStep(
        address, kStepGapMs, kCloseWaitMs, 0, [&] { return IsBankCloseReply(address, pc) == 0; },
        QStringLiteral("   ID") + QString::number(address) + QStringLiteral(": Check SUM CRC & Bank Close OK"),
        StepLine(boot::BankClose, address, false), true);
}

int upgradeTool::CloseBankEach(HexInfo image)
{
    // Tested here as well as in eachStep, so that a refused step writes no checksum line.
    if (tcpMode())
        return 1;
    const auto data = ZeroAndU32(quint32(BytesSent));
    log(PcChecksumLine(image.Crc20));
    const quint16 pc = quint16(image.Crc20);
    return eachStep(
        boot::BankClose, data.data(), int(data.size()), 0,
        [this](int) { return exchange(kStepGapMs, kCloseWaitMs); },
        [this, pc](int d) { return IsBankCloseReply(d, pc) == 0; },
        [](int d) { return StepLine(boot::BankClose, d, true); },
        [](int d) { return StepLine(boot::BankClose, d, false); }, true);
}

// ---- done

void upgradeTool::doneEffects(int address, const HexInfo &image)
{
    const size_t i = size_t(address);
    const int row = GridRow[i];
    Grid.setCell(row, 10 + 2 * image.Processor, QStringLiteral("Done"));
    Grid.setCell(row, 4, QStringLiteral("Normal"));
    // Takes the device out of the per-device steps, since perDevice asks for Selected; it
    // therefore has to come after the device's last step.
    Selected[i] = 0;
    Upgraded[i] = 1;
}

int upgradeTool::SendDone(int address, HexInfo image)
{
    const quint8 zero = 0;
    BuildBroadcast(boot::Done, &zero, 1);
    const int r = singleStep(
        address, kStepGapMs, kDoneWaitMs, 0, [&] { return IsDoneReply(address) == 0; }, QString(),
        StepLine(boot::Done, address, false), false);
    if (r == 0)
        doneEffects(address, image);
    return r;
}

int upgradeTool::SendDoneEach(HexInfo image)
{
    if (tcpMode())
        return 1;
    // Cleared so that an earlier run's device is not polled when no device finishes in this one.
    LastDoneId = 0;
    const quint8 zero = 0;
    return eachStep(
        boot::Done, &zero, 1, 0, [this](int) { return exchange(kStepGapMs, kDoneWaitMs); },
        [this, &image](int d) {
            if (IsDoneReply(d) != 0)
                return false;
            doneEffects(d, image);
            // Addresses ascend, so the last one accepted remains: if 3, 7 and 12 answer, it is 12.
            LastDoneId = d;
            return true;
        },
        [](int) { return QString(); }, [](int d) { return StepLine(boot::Done, d, false); }, false);
}

// ---- internal progress

int upgradeTool::ReadInternalProgress(int &percent)
{
    // Relies on SendDoneEach having run before; if no device finished there, the id is 0 and the
    // call fails with a log line.
    return ReadInternalProgressOf(LastDoneId, percent);
}

int upgradeTool::ReadInternalProgressOf(int address, int &percent)
{
    if (address == 0) {
        log(QStringLiteral("Error - No Inv ID"));
        return 1;
    }
    if (tcpMode())
        return 1;
    const quint8 zero = 0;
    // Low address byte first, then the high one, matching how address16 joins them: 0x0102 goes
    // out as 02 01.
    BuildRequest(quint8(address & 0xFF), quint8((address >> 8) & 0xFF), boot::Progress, &zero, 1);
    for (int attempt = 0; attempt < kProgressAttempts; ++attempt) {
        if (exchange(kProgressBeforeMs, kProgressWaitMs) != 0)
            return 1;
        // Only a reply with a right CRC counts: a spoilt byte must not read
        // as 100 %.
        const int p = ProgressReplyPercent(Port.RxBuf.data(), Port.RxCount, address);
        // 0 is a valid percentage and -1 means no usable reply. percent is written only here, so
        // the caller's value survives a failure.
        if (p >= 0) {
            percent = p;
            return 0;
        }
    }
    return 1;
}

} // namespace pv
