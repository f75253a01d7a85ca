#include "link/modbus.h"

#include "common/waits.h"
#include "link/bridgeupgrade.h"
#include "link/crc.h"
#include "link/endpoints.h"
#include "link/stxframe.h"
#include "platform/clock.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace pv {
namespace {

QString number(int v)
{
    return QString::number(v);
}

} // namespace

// --- frame log ----------------------------------------------------------------

QString Modbus::frameLine(const char *dir, const uint8_t *bytes, int count) const
{
    QString line = QString::fromLatin1(dir) + number(count) + QLatin1Char(':');
    static const char kHex[] = "0123456789ABCDEF";
    line.reserve(line.size() + 3 * count);
    for (int i = 0; i < count; ++i) {
        line += QLatin1Char(' ');
        line += QLatin1Char(kHex[bytes[i] >> 4]);
        line += QLatin1Char(kHex[bytes[i] & 0x0F]);
    }
    return line;
}

int Modbus::LogTx()
{
    if (View().debugBlockShown())
        View().logLine(LinkLog::Event,
                       frameLine("Tx:", Comm.TxBuf.data(), std::clamp<int>(TxLen, 0, Tcomm::kTxSize)));
    return 0;
}

int Modbus::LogRx()
{
    const int n = std::clamp<int>(Comm.RxCount, 0, Tcomm::kRxSize);
    if (n > 3 && View().debugBlockShown())
        View().logLine(LinkLog::Event, frameLine("Rx:", Comm.RxBuf.data(), n));
    return 0;
}

int Modbus::LogTxRaw()
{
    View().logLine(LinkLog::Commission,
                   frameLine("Tx:", Comm.TxBuf.data(), std::clamp<int>(TxLen, 0, Tcomm::kTxSize)));
    return 0;
}

int Modbus::LogRxRaw()
{
    const int n = std::clamp<int>(Comm.RxCount, 0, Tcomm::kRxSize);
    if (n > 3)
        View().logLine(LinkLog::Commission, frameLine("Rx:", Comm.RxBuf.data(), n));
    return 0;
}

// --- port ---------------------------------------------------------------------

uint32_t Modbus::OpenCom(const QString &portName)
{
    ComPortName = portName;
    m_lineUnsettled = false;
    m_unanswered.clear();
    m_lateSeen = false;
    if (Comm.Open(portName) != 0)
        return 1;
    View().setStatusPanel(4, QStringLiteral("COM Open"));
    ConnMode = ModeSerial;
    return 0;
}

uint32_t Modbus::SetBaud(int baudIndex)
{
    Comm.SetBaud(baudIndex);
    View().setStatusPanel(1, number(Comm.Baud));
    return 0;
}

bool Modbus::reopenPort()
{
    // The rate in force, not the table's entry: the user may have switched
    // the rate since the scan, and the port must come back the way it was.
    const int rate = Comm.Baud;
    Comm.Close();
    if (Comm.Open(ComPortName) != 0) {
        linkLost(QStringLiteral("Link lost: ") + Comm.Handle.lastError());
        Comm.Close();
        return false;
    }
    if (rate > 0) {
        Comm.SetRate(rate);
        View().setStatusPanel(1, number(Comm.Baud));
    }
    return true;
}

// --- dispatcher and link health -------------------------------------------------

uint32_t Modbus::Transact()
{
    ExchangeGuard guard(*this);
    if (guard.refused())
        return 1;
    m_expect = ReplyShape{};
    return transact();
}

uint32_t Modbus::transact()
{
    KeepQuiet();
    switch (ConnMode) {
    case ModeSerial:
    case ModeLogger: {
        const int before = FailStreak;
        if (transactCom() != 0) {
            linkLost(QStringLiteral("Link lost: ") + Comm.Handle.lastError());
            return 1;
        }
        // Every 20th silent exchange in a row (the run before this one is
        // counted) the port is opened afresh, whatever this one brought.
        if (before % 20 == 19 && !reopenPort())
            return 1;
        break;
    }
    case ModeWifi:
        if (transactSocket(ModeWifi) != 0)
            return 1;
        quietAfterExchange();
        break;
    case ModeBridge:
        if (transactSocket(ModeBridge) != 0)
            return 1;
        clock().pumpMs(0);
        break;
    case ModeTcp:
        if (transactSocket(ModeTcp) != 0)
            return 1;
        quietAfterExchange();
        break;
    default:
        // No transport: nothing went out, so there is nothing to count.
        RxLen = 0;
        ReplyOk = 0;
        return 0;
    }
    countExchange();
    return 0;
}

void Modbus::quietAfterExchange()
{
    m_quietUntilUs = m_exchangeEndUs + qint64(kAfterExchangeMs) * 1000;
    if (!m_replyFirst)
        KeepQuiet();
}

void Modbus::KeepQuiet()
{
    if (m_quietUntilUs == 0)
        return;
    // Pumped: the window's messages, the painting of what came among them,
    // are handled within the quiet instead of adding to it. Never longer
    // than the quiet, should another clock have come in meanwhile.
    const qint64 until = std::min(std::exchange(m_quietUntilUs, 0),
                                  clock().monotonicUs() + qint64(kAfterExchangeMs) * 1000);
    const ExchangeGuard guard(*this);
    PumpUntilUs(until);
}

void Modbus::countExchange()
{
    // FailStreak counts silence alone (it paces the re-opening of the port);
    // the stale mark counts every exchange that brought no value: silence, a
    // reply the checks refused, or an exception reply (an answer that holds
    // none). So values never look current while every reply is refused.
    const bool refused = ReplyOk == 1 && m_expect.strict && RxFrame[1] == (m_expect.function | 0x80);
    if (RxLen == 0) {
        ++NoRxCount;
        ++FailStreak;
        ++StaleStreak;
    } else if (refused) {
        FailStreak = 0;
        ++StaleStreak;
    } else if (ReplyOk == 1) {
        if (StaleStreak >= 9 || FailStreak >= 9)
            View().reviveValues();
        const bool serial = ConnMode == ModeSerial || ConnMode == ModeLogger;
        m_notices.recovered(View(), serial ? QStringLiteral("Replies from ID %1 again").arg(SlaveId)
                                           : QStringLiteral("Replies from %1 again").arg(m_peer));
        FailStreak = 0;
        StaleStreak = 0;
    } else {
        ++CrcErrCount;
        ++StaleStreak;
    }
    if (StaleStreak == 10)
        markStale();
    if (ConnMode == ModeSerial || ConnMode == ModeLogger)
        followSilence();
}

void Modbus::followSilence()
{
    if (RxLen > 0 || SlaveId != m_silentId) {
        m_silentId = SlaveId;
        m_silentRun = 0;
    }
    // A wrong port, a wrong rate and a silent inverter all look like this
    // from here: the ID and the rate tell the user what to check.
    if (RxLen == 0 && ++m_silentRun == kSilentRunToSay && SlaveId != 0)
        m_notices.condition(View(), QStringLiteral("No reply from ID %1 at %2 baud").arg(SlaveId).arg(Comm.Baud));
}

void Modbus::linkLost(const QString &why)
{
    if (why == m_notices.current())
        return;
    m_notices.condition(View(), why);
    markStale();
}

void Modbus::markStale()
{
    View().markValuesStale();
    View().setStatusPanel(0, QString());
}

void Modbus::ResetLinkNotices()
{
    m_notices.reset();
    m_silentId = m_silentRun = 0;
    m_peer.clear();
}

void Modbus::EndLinkNotices()
{
    m_notices.recovered(View(), QString());
}

void Modbus::showErrorPanels(bool withNoCon)
{
    View().setStatusPanel(3, number(TxCount));
    if (withNoCon)
        View().setStatusPanel(5, QStringLiteral("NoCon/NoRx/Error:") + number(NoConCount) + QLatin1Char('/') +
                                     number(NoRxCount) + QLatin1Char('/') + number(CrcErrCount));
    else
        View().setStatusPanel(5, QStringLiteral("NoRx/Error:") + number(NoRxCount) + QLatin1Char('/') +
                                     number(CrcErrCount));
}

// --- serial exchange -------------------------------------------------------------

int Modbus::serialExpectedLength() const
{
    const uint8_t fc = Comm.TxBuf[1];
    const int q = Comm.TxBuf[4] << 8 | Comm.TxBuf[5];
    if (m_expect.strict) {
        const int known = rtuReplyLength(m_expect.function, m_expect.quantity);
        if (known > 0)
            return known;
    }
    switch (fc) {
    case 1: return coilBytes(static_cast<uint16_t>(q)) + 5;
    case 3:
    case 4: return 2 * q + 5;
    default: return TxLen;
    }
}

uint32_t Modbus::TransactCom()
{
    ExchangeGuard guard(*this);
    if (guard.refused())
        return 1;
    m_expect = ReplyShape{};
    return transactCom();
}

uint32_t Modbus::transactCom()
{
    if (serialRound() != 0)
        return 1;
    if (m_expect.strict) {
        // A reply that an earlier request asking something else could have
        // brought counts for nobody on a line that carries late replies.
        // Elsewhere the earlier one was most likely never heard: asked
        // again, the same answer shows the reply is this request's own.
        bool inDoubt = ReplyOk == 1 && replyOwnerInDoubt();
        if (inDoubt && !lineCarriesLateReplies()) {
            const std::vector<uint8_t> first(RxFrame.begin(), RxFrame.begin() + RxLen);
            if (serialRound() != 0)
                return 1;
            inDoubt = ReplyOk != 1 || !std::equal(first.begin(), first.end(), RxFrame.begin(), RxFrame.begin() + RxLen);
            if (inDoubt)
                noteLateReply(); // two answers to one question
        }
        if (inDoubt)
            ReplyOk = 0;
        if (ReplyOk != 1)
            rememberUnanswered(inDoubt);
    }
    m_lineUnsettled = ReplyOk != 1;
    // The counts as they stood before this exchange is counted.
    showErrorPanels(false);
    return 0;
}

uint32_t Modbus::serialRound()
{
    // A late reply to an earlier request must not pass for this one's: after
    // an exchange without an accepted reply the line is left to fall quiet,
    // and what it still brought is dropped (and marks its request answered).
    QByteArray dropped;
    if (m_lineUnsettled && Comm.SettleInput(kSettleQuietMs, kSettleMaxMs, &dropped) != 0)
        return 1;
    DelayMs(kSerialGapMs);
    if (Comm.SettleInput(0, 0, &dropped) != 0)
        return 1;
    claimLateReplies(reinterpret_cast<const uint8_t *>(dropped.constData()), int(dropped.size()));
    m_lineUnsettled = true;
    if (Comm.Write(TxLen) != 0)
        return 1;
    LogTx();
    ++TxCount;
    View().setStatusPanel(3, number(TxCount));

    ReplyOk = 0;
    RxFrame.fill(0);
    RxLen = 0;
    const int expected = serialExpectedLength();
    if (ConnMode == ModeLogger)
        DelayMs(kLoggerExtraMs);
    const int read = m_stxReply ? Comm.ReadWaitAnnounced(expected, &StxReplyLength) : Comm.ReadWait(expected);
    if (read != 0)
        return 1;
    LogRx();

    if (Comm.RxCount > 0) {
        RxLen = std::min<int>(Comm.RxCount, kFrameSize);
        std::memcpy(RxFrame.data(), Comm.RxBuf.data(), static_cast<size_t>(RxLen));
        if (m_expect.strict) {
            ReplyOk = replyStands(checkRtuReply(m_expect, RxFrame.data(), RxLen, false)) ? 1 : 0;
        } else {
            ReplyOk = CheckReplyCrc();
            const int q = Comm.TxBuf[4] << 8 | Comm.TxBuf[5];
            if (ReplyOk == 1 && (RxFrame[1] == 3 || RxFrame[1] == 4) && RxLen != 2 * q + 5)
                ReplyOk = 0;
        }
    }
    return 0;
}

// --- late serial replies -----------------------------------------------------------
//
// RTU carries no transaction identifier: a reply that comes after its
// exchange has given up has the shape of every later request of the same
// slave, function and length. Requests without replies are remembered for
// kLateReplyMs; a reply that one of them (asking something else) could have
// produced counts for nobody.

bool Modbus::Unanswered::couldBeAnsweredBy(const uint8_t *bytes, int len) const
{
    if (len < 5 || bytes[0] != frame[0])
        return false;
    if (bytes[1] == frame[1])
        return len == replyLength;
    return bytes[1] == (frame[1] | 0x80) && len == 5;
}

void Modbus::noteLateReply()
{
    m_lateSeen = true;
    m_lateSeenMs = clock().monotonicMs();
}

bool Modbus::lineCarriesLateReplies() const
{
    return m_lateSeen && clock().monotonicMs() - m_lateSeenMs <= kLateReplyMs;
}

void Modbus::claimLateReplies(const uint8_t *bytes, int len)
{
    if (len > 0)
        noteLateReply();
    for (int at = 0; at < len && !m_unanswered.empty();) {
        int taken = 0;
        for (auto it = m_unanswered.begin(); it != m_unanswered.end() && !taken; ++it) {
            for (const int n : {it->replyLength, 5}) {
                if (at + n > len || !it->couldBeAnsweredBy(bytes + at, n) || !CrcTrailerOk(bytes + at, n))
                    continue;
                taken = n;
                // Whose reply it is, is known only when every request it
                // could answer asked the same.
                const bool one = std::all_of(m_unanswered.begin(), m_unanswered.end(), [&](const Unanswered &u) {
                    return !u.couldBeAnsweredBy(bytes + at, n) || u.frame == it->frame;
                });
                if (one)
                    m_unanswered.erase(it);
                break;
            }
        }
        at += taken ? taken : 1;
    }
}

void Modbus::forgetOldUnanswered()
{
    const qint64 now = clock().monotonicMs();
    while (!m_unanswered.empty() && now - m_unanswered.front().sentMs > kLateReplyMs)
        m_unanswered.pop_front();
}

bool Modbus::replyOwnerInDoubt()
{
    forgetOldUnanswered();
    // A write's echo names its own request; a read's data does not.
    const uint8_t fc = RxFrame[1];
    if (!(fc & 0x80) && fc > 4)
        return false;
    return std::any_of(m_unanswered.begin(), m_unanswered.end(), [&](const Unanswered &u) {
        return u.couldBeAnsweredBy(RxFrame.data(), RxLen) &&
               !std::equal(u.frame.begin(), u.frame.end(), Comm.TxBuf.begin());
    });
}

void Modbus::rememberUnanswered(bool inDoubt)
{
    Unanswered self;
    self.sentMs = clock().monotonicMs();
    std::copy_n(Comm.TxBuf.begin(), self.frame.size(), self.frame.begin());
    self.replyLength = serialExpectedLength();
    const bool ownShape = self.couldBeAnsweredBy(RxFrame.data(), RxLen);
    // Then what came was no reply of this request: earlier requests' perhaps.
    if (RxLen > 0 && !ownShape)
        claimLateReplies(RxFrame.data(), RxLen);
    // A reply of this request's own shape came: nothing of it is still to
    // come, unless it was refused in doubt on a line that carries late
    // replies, where it may well have been another's.
    if (ownShape && !(inDoubt && lineCarriesLateReplies()))
        return;
    forgetOldUnanswered();
    constexpr size_t kCap = 64;
    if (m_unanswered.size() >= kCap)
        m_unanswered.pop_front();
    m_unanswered.push_back(self);
}

// --- socket exchanges --------------------------------------------------------------

int Modbus::transactSocketAlone(int mode)
{
    ExchangeGuard guard(*this);
    if (guard.refused())
        return 1;
    m_expect = ReplyShape{};
    return transactSocket(mode);
}

int Modbus::TransactWifi()
{
    return transactSocketAlone(ModeWifi);
}

int Modbus::TransactBle()
{
    return transactSocketAlone(ModeBridge);
}

int Modbus::TransactTcp()
{
    return transactSocketAlone(ModeTcp);
}

void Modbus::WriteBridgeUpgradeMode(int slot, bool on, int replyMs)
{
    constexpr uint16_t wire = BridgeUpgradeMode::kRegister - 1;
    std::array<uint8_t, 8> frame{kOneDeviceAddress, 0x06, uint8_t(wire >> 8), uint8_t(wire & 0xFF), 0x00,
                                 uint8_t(on ? 1 : 0)};
    AppendCrc16(frame.data(), 6);
    TcpClient.Discard(slot);
    const bool sent = TcpClient.Send(slot, frame.data(), int(frame.size())) == 0;
    if (sent)
        TcpClient.RecvMs(slot, replyMs);
    // A bridge the upgrade left in its upgrade mode would frame our polls
    // as bootloader requests.
    m_bridgeUpgradeOffDue = !on && !sent;
}

void Modbus::BridgeConnected(int slot)
{
    if (m_bridgeUpgradeOffDue)
        WriteBridgeUpgradeMode(slot, false, kCleanupWaitMs);
}

bool Modbus::connectSlot(int slot, int mode, const QString &host, const QString &port)
{
    if (TcpClient.Connect(slot, host, port) == -1) {
        m_notices.repeat(View(), QStringLiteral("Error - Build Socket"));
        return false;
    }
    const QString peer = host + QLatin1Char(':') + port;
    if (TcpClient.WaitConnected(slot, kConnectWaitMs) != 0) {
        View().setStatusPanel(4, QStringLiteral("TCP Close ") + peer);
        linkLost(QStringLiteral("Cannot reach %1: %2").arg(peer, TcpClient.Reason(slot)));
        return true;
    }
    m_peer = peer;
    View().setStatusPanel(4, QStringLiteral("TCP Open ") + peer);
    if (mode == ModeBridge)
        BridgeConnected(slot);
    return true;
}

int Modbus::collectTarget(const uint8_t *bytes, int have) const
{
    if (m_stxReply)
        return std::min(StxReplyLength(bytes, have), Tcomm::kRxSize - 1);
    if (!m_expect.strict)
        return 0;
    constexpr int kCap = Tcomm::kRxSize - 1;
    if (ConnMode == ModeTcp) {
        if (have < 6)
            return 6;
        const int length = bytes[4] << 8 | bytes[5];
        // A length that no reply can have: take what came and let the
        // checks reject it.
        if (length < 2 || 6 + length > kCap)
            return 0;
        return 6 + length;
    }
    if (have >= 2 && bytes[1] == (m_expect.function | 0x80))
        return 5;
    const int full = rtuReplyLength(m_expect.function, m_expect.quantity);
    return std::min(full, kCap);
}

bool Modbus::receiveReply(int slot, int waitMs, int *count, qint64 *arrivedUs)
{
    *count = 0;
    const qint64 deadline = clock().monotonicMs() + waitMs;
    // When the bytes just taken came: a thread busy at that moment (painting
    // in the wait, say) takes them later.
    const auto arrival = [this] { return clock().monotonicUs() - TcpClient.RxAgeUs; };
    if (TcpClient.RecvMs(slot, waitMs) != 0)
        return false;
    *arrivedUs = arrival();
    constexpr int kCap = Tcomm::kRxSize - 1;
    uint8_t *buf = Comm.RxBuf.data();
    int have = std::min<int>(TcpClient.RxLen, kCap);
    std::memcpy(buf, TcpClient.RxBuf.data(), static_cast<size_t>(have));
    // A reply split across segments is collected up to the length its
    // request implies, within the same wait.
    for (int target = collectTarget(buf, have); have > 0 && have < target; target = collectTarget(buf, have)) {
        const qint64 left = deadline - clock().monotonicMs();
        if (left <= 0 || TcpClient.RecvMs(slot, static_cast<int>(left)) != 0 || TcpClient.RxLen == 0)
            break;
        *arrivedUs = arrival();
        const int n = std::min<int>(TcpClient.RxLen, kCap - have);
        std::memcpy(buf + have, TcpClient.RxBuf.data(), static_cast<size_t>(n));
        have += n;
    }
    // Bytes beyond the reply belong to no request of ours.
    const int target = collectTarget(buf, have);
    if (target > 0 && have > target)
        have = target;
    buf[have] = 0;
    *count = have;
    return true;
}

int Modbus::transactSocket(int mode)
{
    ReplyOk = 0;
    RxFrame.fill(0);
    RxLen = 0;
    // The raw count is what the gateway relays: it must never be the last
    // exchange's when this one brings nothing.
    Comm.RxCount = 0;

    int waitS = kTcpWaitS;
    if (mode == ModeWifi)
        waitS = kWifiWaitS;
    else if (mode == ModeBridge)
        waitS = kBridgeWaitS;
    // Where to connect, looked up only when a connection is made.
    const auto host = [&] {
        return mode == ModeWifi ? WifiIp : mode == ModeBridge ? bridgeHost() : PlcAddress();
    };
    const auto port = [mode] { return mode == ModeWifi ? wifiPort() : mode == ModeBridge ? bridgePort() : plcPort(); };

    const int slot = SlaveId;
    const bool held = TcpClient.HasSocket(slot);
    TcpClient.Discard(slot);
    if (held && !TcpClient.HasSocket(slot))
        linkLost(m_peer + QStringLiteral(" closed the connection"));
    // A connection that is refused, not there in time or held back while the
    // bridge program is gone leaves the slot empty, and the send below fails
    // as it would on a dead link.
    if (!TcpClient.HasSocket(slot) && !(mode == ModeBridge && View().bridgeConnectHeld())
        && !connectSlot(slot, mode, host(), port())) {
        RxLen = 0;
        return -1;
    }

    ++TxCount;
    if (TcpClient.Send(slot, Comm.TxBuf.data(), std::clamp<int>(TxLen, 0, Tcomm::kTxSize)) != 0) {
        m_notices.repeat(View(), QStringLiteral("Error - Send"));
        ++NoConCount;
        if (mode == ModeWifi) {
            // The access point answers at one of two addresses: the 6th
            // failed send of every ten tries the second one, the 10th the
            // first again.
            if (NoConCount % 10 == 6)
                WifiIp = wifiSecondHost();
            else if (NoConCount % 10 == 0)
                WifiIp = wifiFirstHost();
            m_notices.repeat(View(), QStringLiteral("Try to connect IP:") + WifiIp);
            connectSlot(slot, mode, WifiIp, port());
        }
        m_exchangeEndUs = clock().monotonicUs();
        showErrorPanels(true);
        return 0;
    }
    LogTx();

    const qint64 sentUs = clock().monotonicUs();
    int n = 0;
    const int waitMs = m_cleanup ? kCleanupWaitMs : waitS * 1000 + 10;
    qint64 arrivedUs = 0;
    const bool received = receiveReply(slot, waitMs, &n, &arrivedUs);
    // The quiet after the exchange runs from the reply's arrival.
    m_exchangeEndUs = received ? std::max(arrivedUs, sentUs) : clock().monotonicUs();
    if (!received) {
        m_notices.repeat(View(), QStringLiteral("Error - Receive"));
        showErrorPanels(true);
        return 0;
    }

    if (n == 0 && !TcpClient.HasSocket(slot))
        linkLost(m_peer + QStringLiteral(" closed the connection"));
    if (mode == ModeTcp) {
        if (n > 6) {
            RxLen = n - 6;
            Comm.RxCount = n - 6;
            ReplyOk = m_expect.strict ? (replyStands(checkMbapReply(m_expect, Comm.RxBuf.data(), n)) ? 1 : 0) : 1;
            std::memmove(Comm.RxBuf.data(), Comm.RxBuf.data() + 6, static_cast<size_t>(n - 6));
            Comm.RxBuf[static_cast<size_t>(n - 6)] = 0;
            std::memcpy(RxFrame.data(), Comm.RxBuf.data(), static_cast<size_t>(RxLen));
            LogRx();
        }
    } else if (n > 0) {
        RxLen = n;
        Comm.RxCount = n;
        std::memcpy(RxFrame.data(), Comm.RxBuf.data(), static_cast<size_t>(n));
        LogRx();
        // One device behind the link: addressed as 255, it may answer under
        // any address byte.
        const bool anyAddress = m_expect.slave == 255;
        ReplyOk = m_expect.strict
                      ? (replyStands(checkRtuReply(m_expect, RxFrame.data(), RxLen, anyAddress)) ? 1 : 0)
                      : CheckReplyCrc();
    }
    showErrorPanels(true);
    return 0;
}

} // namespace pv
