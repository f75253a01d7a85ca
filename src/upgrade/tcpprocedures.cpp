// One inverter programmed over its Wi-Fi access point or over the Bluetooth
// bridge: the program loop (acknowledged blocks on Wi-Fi, paced blocks with
// the bridge's upgrade mode around them on the bridge), the chain of steps
// and the start button's runs. The two links differ in a few waits, in the
// loop's pacing and in the end; everything else is one code path.
#include "upgrade/upgradetool.h"

#include "common/convert.h"
#include "link/crc.h"
#include "link/endpoints.h"
#include "link/modbus.h"
#include "platform/clock.h"
#include "upgrade/imagegrid.h"

#include <QCoreApplication>

#include <algorithm>

namespace pv {

namespace {

// The procedures talk to bootloader address 1 over slot 1.
constexpr int kDevice = 1;

constexpr int kConnectPauseMs = 50;
constexpr int kWifiEnterWaitMs = 2000;
constexpr int kBridgeWaitMs = 5000;
constexpr int kProcessorWaitMs = 5000;
constexpr int kTcpStepAttempts = 3;
constexpr int kStepRetryMs = 200;

constexpr int kDevicePolls = 100;
constexpr int kProcessPolls = 1200;
constexpr int kPollFailLimit = 10;
constexpr int kPollPauseMs = 1000;
constexpr int kPollRetryMs = 200;

constexpr int kTcpMinBlock = 32;
constexpr int kBlockAttempts = 5;
constexpr int kBlockRetryMs = 3000;
constexpr int kBlockReconnectMs = 500;
constexpr int kBridgeModeWaitMs = 2000;
constexpr int kBridgeResumeMs = 1000;
constexpr int kBridgeReplyMs = 5000;
// The bridge paces as for a 9600 baud line: (B + 12) bytes of ten bits,
// plus 120 ms.
constexpr int kPaceOverheadBytes = 12;
constexpr int kPaceBaud = 9600;
constexpr int kPaceExtraMs = 120;

// The bridge's upgrade-mode register, 103 (wire 102), at slave 255.
constexpr quint8 kBridgeSlave = 0xFF;
constexpr quint16 kBridgeModeWire = 102;

constexpr int kRuns = 3;
constexpr int kRunRetryMs = 2000;

constexpr int kResultDone = 0;
constexpr int kResultFailed = 1;
constexpr int kResultUnseen = 10;

} // namespace

int upgradeTool::tcpConnect(TcpLink link)
{
    if (!Link)
        return 1;
    const bool wifi = link == TcpLink::Wifi;
    return Link->TcpClient.Connect(kDevice, wifi ? WifiHost : bridgeHost(), wifi ? wifiPort() : bridgePort()) == 0 ? 0 : 1;
}

int upgradeTool::tcpReconnect(TcpLink link)
{
    if (tcpConnect(link) == 0)
        return 0;
    Sink().eventLine(QStringLiteral("Error - Could not connect"));
    return 1;
}

void upgradeTool::bridgeUpgradeMode(int id, int on)
{
    if (!Link)
        return;
    std::array<quint8, 8> frame{kBridgeSlave, 0x06, quint8(kBridgeModeWire >> 8), quint8(kBridgeModeWire & 0xFF), 0x00,
                                quint8(on ? 1 : 0)};
    AppendCrc16(frame.data(), 6);
    LyrClient &client = Link->TcpClient;
    client.Discard(id);
    m_tcpLeft.clear();
    // Neither the send nor the echo is judged: a bridge that missed the
    // write still relays, only without the acceptances.
    if (client.Send(id, frame.data(), int(frame.size())) == 0)
        client.RecvMs(id, kBridgeReplyMs + 10);
}

int upgradeTool::bridgeRetryRow(const std::vector<quint8> &bytes, const FirmwareImage &image)
{
    if (bytes.empty())
        return 0;
    RetryContext ctx;
    ctx.eligible = [](int) { return true; };
    ctx.retryCount = &RetryCount;
    ctx.image = &image;
    ctx.retryAddress = &RetryAddress;
    QList<LogLine> lines;
    const int row = FindRetryRequest(bytes.data(), int(bytes.size()), ctx, lines);
    logLines(lines);
    const bool tooMany = std::any_of(RetryCount.begin(), RetryCount.end(), [](qint32 n) { return n > kBridgeRetryLimit; });
    return tooMany || row < 0 ? -1 : row;
}

int upgradeTool::tcpProgramImage(int id, TcpLink link, const HexInfo &info, const FirmwareImage &image)
{
    const bool bridge = link == TcpLink::Bridge;
    const int rows = image.rowCount();
    BytesSent = 0;
    const int block = info.ProgramSize <= kTcpMinBlock ? kTcpMinBlock : info.ProgramSize;
    RetryCount.fill(0);
    m_lastAck.reset();
    // The bridge is in upgrade mode for the blocks, and out of it at every
    // end of the loop, failures included.
    auto end = [&](int r) {
        if (bridge)
            bridgeUpgradeMode(id, 0);
        return r;
    };
    if (bridge) {
        bridgeUpgradeMode(id, 1);
        if (RunWait(kBridgeModeWaitMs) != 0)
            return end(1);
    }
    const qint64 pace = (qint64(block) + kPaceOverheadBytes) * 10000 / kPaceBaud + kPaceExtraMs;
    // Each row counts once towards the sent length, however often it went.
    std::vector<bool> counted(size_t(rows) + 2, false);
    int row = 1;
    qint64 pacedFrom = -1;
    HexRow hexRow;
    while (true) {
        if (bridge) {
            if (pacedFrom >= 0) {
                paceUntil(pacedFrom, pace * 1000);
                pacedFrom = -1;
            }
            if (StopRequested)
                return end(1);
            // A device that missed a block asks for it while the next waits.
            std::vector<quint8> pending;
            pending.swap(m_tcpLeft);
            Link->TcpClient.Take(id, pending);
            const int resume = bridgeRetryRow(pending, image);
            if (resume < 0)
                return end(1);
            if (resume > 0)
                row = resume;
        }
        if (ReadGridHexRow(row, hexRow, image, block, info.StopAddress) != 0)
            break;
        if (bridge) {
            const int sent = BridgeSendProgram(id, hexRow.Address, hexRow.NextAddress, hexRow.Data.data(), block);
            if (sent < 0)
                return end(1);
            if (sent == 1) {
                // The reply itself asked for a block: resume at its row.
                const int asked = FindGridRowByValue(RetryAddress, image);
                if (++RetryCount[size_t(id)] > kBridgeRetryLimit || asked < 0)
                    return end(1);
                row = std::max(asked, 1);
                if (RunWait(kBridgeResumeMs) != 0)
                    return end(1);
                continue;
            }
        } else {
            int attempt = 0;
            for (; attempt < kBlockAttempts; ++attempt) {
                if (WifiSendProgram(id, hexRow.Address, hexRow.NextAddress, hexRow.Data.data(), block) == 0)
                    break;
                QCoreApplication::processEvents();
                if (RunWait(kBlockRetryMs) != 0)
                    return 1;
                tcpReconnect(link);
                if (RunWait(kBlockReconnectMs) != 0)
                    return 1;
            }
            if (attempt == kBlockAttempts)
                return 1;
        }
        QCoreApplication::processEvents();
        if (!counted[size_t(row)]) {
            counted[size_t(row)] = true;
            BytesSent += block;
        }
        blockProgress(hexRow.Address, block, row, rows);
        QCoreApplication::processEvents();
        ++row;
        while (row <= rows && !image.numbered(row))
            ++row;
        pacedFrom = clock().monotonicUs();
    }
    if (BytesSent < info.Length20) {
        log(QStringLiteral("TX Total Length Error(0x20)"));
        return end(1);
    }
    BytesSent = info.Length20;
    log(QStringLiteral("   Total Hex Length: ") + QString::number(BytesSent));
    end(0);
    Sink().statusPanel(8, QStringLiteral("Processing... 100%"));
    Sink().progress(100);
    return 0;
}

int upgradeTool::WifiProgramImage(int id, const HexInfo &info, const FirmwareImage &image)
{
    return tcpProgramImage(id, TcpLink::Wifi, info, image);
}

int upgradeTool::BridgeProgramImage(int id, const HexInfo &info, const FirmwareImage &image)
{
    return tcpProgramImage(id, TcpLink::Bridge, info, image);
}

int upgradeTool::tcpWaitDevice(TcpLink link, int polls, bool shown)
{
    int fails = 0;
    for (int poll = 0; poll < polls; ++poll) {
        int percent = 0;
        if (TcpReadInternalProgress(kDevice, percent) != 0) {
            tcpReconnect(link);
            ++fails;
            if (RunWait(kPollRetryMs) != 0)
                return kResultFailed;
        } else {
            if (shown) {
                Sink().progress(std::clamp(percent, 0, 100));
                Sink().statusPanel(8, QStringLiteral("Processing... ") + QString::number(percent) + u'%');
            }
            if (percent == 100) {
                if (shown)
                    log(QStringLiteral("Upgrade Finish"));
                return kResultDone;
            }
            fails = 0;
        }
        if (fails > kPollFailLimit) {
            if (!shown)
                return kResultFailed;
            Sink().eventLine(QStringLiteral("Error - Retry too much"));
            return kResultUnseen;
        }
        QCoreApplication::processEvents();
        if (RunWait(kPollPauseMs) != 0)
            return kResultFailed;
    }
    // Before programming the device is given its time; after done the end
    // was never seen.
    return shown ? kResultUnseen : kResultDone;
}

int upgradeTool::tcpAttempts(TcpLink link, const std::function<int()> &command, bool tell, bool reconnectEnds)
{
    for (int a = 0; a < kTcpStepAttempts; ++a) {
        if (command() == 0)
            return 0;
        if (tell)
            Sink().eventLine(QStringLiteral("Try to connect"));
        if (tcpReconnect(link) != 0) {
            if (reconnectEnds)
                return -1;
        } else if (tell) {
            Sink().eventLine(QStringLiteral("connect OK"));
        }
        if (RunWait(kStepRetryMs) != 0)
            return -1;
    }
    return 1;
}

int upgradeTool::tcpProcedure(TcpLink link, HexInfo &info, const FirmwareImage &image)
{
    const bool wifi = link == TcpLink::Wifi;
    if (!Link)
        return kResultFailed;
    if (wifi)
        log(QStringLiteral("IP:") + WifiHost);
    if (tcpConnect(link) != 0) {
        log(QStringLiteral("Error - Could not connect"));
        return kResultFailed;
    }
    RunWait(kConnectPauseMs);

    // Where Wi-Fi follows the device, the bridge gives it a fixed wait.
    const int bridgeWaitMs = wifi ? 0 : kBridgeWaitMs;
    const quint32 start = quint32(StrToIntOrZero(info.StartAddress));
    const std::vector<Step> steps{
        {.line = "1. Check PID", .command = [&] { return TcpCheckPid(kDevice); }, .error = "1. Check PID - Error"},
        {.line = "2. Enter Bootloader Mode",
         .command = [&] { return TcpEnterBoot1(kDevice); },
         .error = "2. Enter Bootloader Mode1 - Error"},
        {.line = nullptr,
         .command = [&] { return TcpEnterBoot2(kDevice); },
         .waitMs = wifi ? kWifiEnterWaitMs : kBridgeWaitMs,
         .error = "2. Enter Bootloader Mode2 - Error"},
        {.line = "3. Processor Select",
         .command = [&] { return TcpSelectProcessor(kDevice, info.Processor); },
         .waitMs = kProcessorWaitMs,
         .error = "3. Processor Select - Error"},
        {.line = "4. Bank Select",
         .command = [&] { return tcpAttempts(link, [&] { return TcpSelectBank(kDevice, start); }, true, true); },
         .waitMs = bridgeWaitMs,
         .error = "4. Bank Select - Error"},
        // Wi-Fi follows the erase: a device that stops answering ends the run.
        {.line = nullptr,
         .command = [&] { return !wifi || tcpWaitDevice(link, kDevicePolls, false) == kResultDone ? 0 : -1; }},
        {.line = "5. Programming Data",
         .command = [&] { return tcpProgramImage(kDevice, link, info, image); },
         .waitMs = bridgeWaitMs,
         .error = "5. Programming Data - Error"},
        {.line = "6. Bank Close",
         .command = [&] { return tcpAttempts(link, [&] { return TcpCloseBank(kDevice, info); }, false, true); },
         .waitMs = bridgeWaitMs,
         .error = "6. Bank Close - Error"},
        {.line = "7. Done",
         .command = [&] { return tcpAttempts(link, [&] { return TcpSendDone(kDevice); }, false, false); },
         .error = "7. Done - Error"},
    };
    if (runChain(steps) != 0)
        return kResultFailed;
    // The bridge never sees the device's internal process.
    if (!wifi)
        return kResultUnseen;
    log(QStringLiteral("8. Internal Procedure"));
    return tcpWaitDevice(link, kProcessPolls, true);
}

int upgradeTool::WifiProcedure(HexInfo &info, const FirmwareImage &image)
{
    return tcpProcedure(TcpLink::Wifi, info, image);
}

int upgradeTool::BridgeProcedure(HexInfo &info, const FirmwareImage &image)
{
    return tcpProcedure(TcpLink::Bridge, info, image);
}

int upgradeTool::ProgramOverTcp(HexInfo info, const FirmwareImage &image, bool binary)
{
    const bool wifi = Link && Link->ConnMode == Modbus::ModeWifi;
    if (binary)
        BinValues(info);
    const int start = runStart(true);
    int result = kResultFailed;
    for (int run = 0; run < kRuns; ++run) {
        if (wifi) {
            WifiHost = Link ? Link->WifiIp : QString();
            result = WifiProcedure(info, image);
        } else {
            result = BridgeProcedure(info, image);
        }
        if (result == kResultDone || result == kResultUnseen || StopRequested)
            break;
        log(QStringLiteral("Retry..."));
        if (RunWait(kRunRetryMs) != 0)
            break;
    }
    // Programmed without the end of the device's process seen is no
    // success, and no silence either: the run is uncertain.
    const int status = result == kResultDone ? 0 : result == kResultUnseen ? 1 : 2;
    return runEnd(status, start);
}

} // namespace pv
