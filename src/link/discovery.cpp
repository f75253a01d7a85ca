#include "link/discovery.h"

#include "common/waits.h"
#include "link/crc.h"
#include "link/modbus.h"
#include "platform/clock.h"

#include <algorithm>

// Finding the inverters of a bus: the ID probe, the scan over the baud rates
// (or the data logger's carriers), and the switch of one inverter's link
// speed for the Auto-ID page.
namespace pv {

namespace {

constexpr int kProbeTries = 2;
constexpr int kProbeGapMs = 50;
constexpr int kProbeReplyWaitMs = 200;
constexpr int kDiscoveryCarrierSettleMs = 3000;

constexpr uint32_t kDiscoveryCarrierRegister = 60860;
constexpr uint32_t kInverterRateRegister = 33821;
constexpr uint32_t kInverterCarrierRegister = 33605;

} // namespace

int BuildProbeFrame(uint8_t *frame, int id)
{
    frame[0] = static_cast<uint8_t>(id);
    frame[1] = 0x00;
    frame[2] = 0xFF;
    frame[3] = 0xFF;
    frame[4] = 0x01;
    frame[5] = 0x00;
    return AppendCrc16(frame, 6);
}

bool ProbeReplyMatches(const uint8_t *bytes, int count, int id, uint32_t *deviceWord)
{
    if (!bytes || count < 10)
        return false;
    if (bytes[0] != 0xFF || bytes[1] != 0xFF || bytes[2] != static_cast<uint8_t>(id) || bytes[4] != 0x05 ||
        bytes[5] != 0x00)
        return false;
    if (deviceWord)
        *deviceWord = uint32_t(bytes[6]) | uint32_t(bytes[7]) << 8 | uint32_t(bytes[8]) << 16 |
                      uint32_t(bytes[9]) << 24;
    return true;
}

uint32_t Modbus::ProbeId(int id, int baudIndex)
{
    View().setStatusPanel(0, QStringLiteral("ID: ") + QString::number(id));
    const bool serial = ConnMode == ModeSerial || ConnMode == ModeLogger;
    if (!serial && ConnMode != ModeTcp)
        return 1;
    if (id < 0 || id > 255)
        return 1;

    auto record = [&](const uint8_t *bytes, int count) {
        uint32_t word = 0;
        if (!ProbeReplyMatches(bytes, count, id, &word))
            return false;
        InvIdList[size_t(id)] = id;
        InvExist[size_t(id)] = baudIndex;
        InvDevInfo[size_t(id)] = word;
        return true;
    };

    if (ConnMode == ModeTcp) {
        // The frame goes out as it stands, without an MBAP header; the
        // exchange strips the first 6 bytes of whatever comes back.
        TxLen = BuildProbeFrame(Comm.TxBuf.data(), id);
        if (TransactTcp() != 0 || RxLen <= 0)
            return 1;
        return record(Comm.RxBuf.data(), std::clamp<int>(Comm.RxCount, 0, Tcomm::kRxSize)) ? 0 : 1;
    }

    // A probe of its own: the link counters and the last reply of the
    // polled registers stay as they were.
    ExchangeGuard guard(*this);
    if (guard.refused())
        return 1;
    TxLen = BuildProbeFrame(Comm.TxBuf.data(), id);
    for (int attempt = 0; attempt < kProbeTries; ++attempt) {
        DelayMs(kProbeGapMs);
        // A late answer to the previous probe must not sit in front of this one.
        if (Comm.DiscardInput() != 0)
            return 1;
        if (Comm.Write(kProbeRequestLength) != 0)
            return 1;
        LogTx();
        ++TxCount;
        View().setStatusPanel(3, QString::number(TxCount));
        if (ConnMode == ModeLogger)
            DelayMs(kLoggerExtraMs);
        // The reply's whole length ends the wait early; a silent ID costs the
        // full wait.
        if (Comm.Handle.waitQueued(kProbeReplyLength, kProbeReplyWaitMs, WaitMode::Pumped) < 0)
            return 1;
        if (Comm.ReadNow() != 0)
            return 1;
        LogRx();
        if (record(Comm.RxBuf.data(), std::clamp<int>(Comm.RxCount, 0, Tcomm::kRxSize)))
            return 0;
    }
    return 1;
}

uint32_t Modbus::ScanIds()
{
    for (size_t i = 0; i < size_t(kIdTableSize); ++i) {
        InvIdList[i] = 0;
        InvExist[i] = 0;
        InvDevInfo[i] = 0;
        InvFlagA[i] = 1;
        InvFlagB[i] = 0;
    }
    // Whatever the range edits or the previous settings hold, only real
    // inverter addresses are probed: never the broadcast address 0.
    const int first = std::max<int>(ScanStartId, kFirstScanId);
    const int last = std::min<int>(ScanEndId, kLastScanId);

    // A full scan takes minutes: the user sees where it stands at each probe.
    const auto foundSoFar = [this] {
        int n = 0;
        for (int id = kFirstScanId; id <= kLastScanId; ++id)
            n += InvIdList[size_t(id)] == id ? 1 : 0;
        return n;
    };
    const auto progress = [&](int id) {
        QString text = QStringLiteral("Search INV: ID %1 of %2").arg(id - first + 1).arg(last - first + 1);
        if (ConnMode != ModeTcp)
            text += QStringLiteral(" at %1 baud").arg(Comm.Baud);
        View().setStatusPanel(kMessagePanel, text + QStringLiteral(", %1 found").arg(foundSoFar()));
    };

    auto probeRange = [&](int baudIndex) {
        bool found = false;
        for (int id = first; id <= last && !StopAsked(); ++id) {
            progress(id);
            if (ProbeId(id, baudIndex) == 0)
                found = true;
        }
        return found;
    };

    switch (ConnMode) {
    case ModeSerial:
        for (int index = 1; index <= 3 && !StopAsked(); ++index) {
            SetBaud(index);
            probeRange(index);
        }
        break;
    case ModeLogger: {
        int loggerIndex = 0;
        for (int index = 2; index <= 4 && loggerIndex == 0; ++index) {
            SetBaud(index);
            SlaveId = 1;
            if (RequestRetry(kDiscoveryCarrierRegister, 1, 3, 2) == RetryOutcome::Valid)
                loggerIndex = index;
        }
        if (loggerIndex == 0)
            break;
        for (uint16_t carrier = 3; carrier <= 5 && !StopAsked(); ++carrier) {
            if (RequestRetry(kDiscoveryCarrierRegister, carrier, 6, 2) != RetryOutcome::Valid)
                continue;
            // The power-line modems need their time to lock onto the carrier.
            DelayMs(kDiscoveryCarrierSettleMs);
            if (probeRange(loggerIndex))
                break;
        }
        SlaveId = 1;
        break;
    }
    case ModeTcp:
        probeRange(0);
        break;
    default:
        break;
    }

    const int found = foundSoFar();
    View().setStatusPanel(kMessagePanel, QStringLiteral("Search INV: %1 found").arg(found));
    if (found > 0)
        return 1;
    View().setStatusPanel(0, QString());
    return 0;
}

uint32_t Modbus::SetLinkSpeed(int entry, int choice)
{
    if (entry < 0 || entry >= kScanEntries)
        return 0;
    const size_t e = size_t(entry);
    if (ConnMode == ModeSerial) {
        SetBaud(ScanBaud[e]);
        SlaveId = uint8_t(ScanId[e]);
        const int value = choice + 2;
        const bool ok = RequestRetry(kInverterRateRegister, uint16_t(value), 6, 3) == RetryOutcome::Valid;
        if (ok)
            ScanBaud[e] = choice + 1;
        View().logLine(LinkLog::Commission, QStringLiteral("Set BR:%1,%2 %3")
                                                .arg(ScanId[e])
                                                .arg(value)
                                                .arg(ok ? QStringLiteral("OK") : QStringLiteral("Fail")));
        return ok ? 0 : 1;
    } else if (ConnMode == ModeLogger) {
        SlaveId = uint8_t(ScanId[e]);
        const int value = choice + 3;
        const bool ok = RequestRetry(kInverterCarrierRegister, uint16_t(value), 6, 3) == RetryOutcome::Valid;
        if (ok)
            ScanBaud[e] = value;
        View().logLine(LinkLog::Commission, QStringLiteral("Set Freq:%1,%2 %3")
                                                .arg(ScanId[e])
                                                .arg(value)
                                                .arg(ok ? QStringLiteral("OK") : QStringLiteral("Fail")));
        return ok ? 0 : 1;
    }
    return 0;
}

} // namespace pv
