// The bootloader steps on the Wi-Fi link and the Bluetooth bridge: the same
// requests, replies and lines as on the serial bus, with the TCP header (a
// 16-bit device address, no route) and one reply per exchange, gathered by
// its header and length byte.
#include "upgrade/upgradetool.h"

#include "common/convert.h"
#include "link/bridgeupgrade.h"
#include "link/modbus.h"
#include "platform/clock.h"

#include <algorithm>
#include <optional>

namespace pv {

namespace {

constexpr int kReplyMs = 5000;
constexpr int kSelectMs = 15000;
constexpr int kProgressMs = 1000;
// The client waits 10 ms beyond a command's time-out.
constexpr int kRecvSlackMs = 10;

// The bridge's acceptance of a program frame.
constexpr quint8 kAccept0 = kBridgeAcceptance[0];
constexpr quint8 kAccept1 = kBridgeAcceptance[1];
// The Wi-Fi device's acknowledgement of a program frame.
constexpr quint8 kProgramAck = 0xA0;
constexpr int kProgramAckLength = 5;
constexpr int kRetryLength = 5;

// The product IDs of a family that take each other's images.
constexpr qint32 kFamilyPid = 57000203;
constexpr qint32 kFamilyPid2 = 57000204;
constexpr qint32 kFamilyPid2Device = 59000200;
constexpr int kFamilyMinProcessor = 8;

bool inFamilyRange(qint32 d)
{
    return (d >= 57000200 && d <= 57000299) || (d >= 59000200 && d <= 59000299);
}

// How many bytes make the reply that begins b: the bridge's two-byte
// acceptance, a bootloader reply by its length byte, or, for bytes of no
// reply form, what has come.
size_t wholeLength(const std::vector<quint8> &b)
{
    if (b.empty())
        return 1;
    if (b[0] == kAccept0)
        return b.size() < 2 ? 2 : b[1] == kAccept1 ? 2 : b.size();
    if (b[0] != 0xFF)
        return b.size();
    if (b.size() < 2)
        return 2;
    if (b[1] != 0xFF)
        return b.size();
    if (b.size() < 6)
        return 6;
    return size_t(BootFrameLength(b[4], b[5]));
}

} // namespace

void upgradeTool::buildTcp(int id, quint8 code, const quint8 *data, int n)
{
    BuildRequest(quint8(id & 0xFF), quint8((id >> 8) & 0xFF), code, data, n);
}

int upgradeTool::tcpExchange(int id, int timeoutMs, TcpLines lines)
{
    m_tcpRx.clear();
    if (!Link) {
        tcpFail(lines, "Error - Send");
        return 1;
    }
    LyrClient &client = Link->TcpClient;
    // Bytes from an earlier exchange (a late or repeated reply) are no
    // reply to this request.
    m_tcpLeft.clear();
    client.Discard(id);
    if (client.Send(id, Port.TxBuf.data(), std::clamp(TxLen, 0, int(Port.TxBuf.size()))) != 0) {
        tcpFail(lines, "Error - Send");
        return 1;
    }
    m_tcpDeadline = clock().monotonicMs() + timeoutMs + kRecvSlackMs;
    return tcpGather(id, lines);
}

int upgradeTool::tcpGather(int id, TcpLines lines)
{
    LyrClient &client = Link->TcpClient;
    // What came behind the last reply is the start of this one.
    m_tcpRx.swap(m_tcpLeft);
    m_tcpLeft.clear();
    bool open = true;
    if (m_tcpRx.empty()) {
        const qint64 left = m_tcpDeadline - clock().monotonicMs();
        if (left <= 0 || client.RecvMs(id, int(left)) != 0) {
            tcpFail(lines, lines == TcpLines::Program ? "     ..." : "Error - Receive");
            return 2;
        }
        m_tcpRx.assign(client.RxBuf.begin(), client.RxBuf.begin() + client.RxLen);
        open = client.RxLen > 0;
    }
    // A reply split over segments is one reply, within the same wait.
    while (open && m_tcpRx.size() < wholeLength(m_tcpRx)) {
        const qint64 left = m_tcpDeadline - clock().monotonicMs();
        if (left <= 0 || client.RecvMs(id, int(left)) != 0 || client.RxLen == 0)
            break;
        m_tcpRx.insert(m_tcpRx.end(), client.RxBuf.begin(), client.RxBuf.begin() + client.RxLen);
    }
    const size_t whole = wholeLength(m_tcpRx);
    if (m_tcpRx.size() > whole) {
        m_tcpLeft.assign(m_tcpRx.begin() + long(whole), m_tcpRx.end());
        m_tcpRx.resize(whole);
    }
    if (lines == TcpLines::Upgrade)
        Sink().upgradeRx(m_tcpRx.data(), int(m_tcpRx.size()));
    else
        Sink().logRx(m_tcpRx.data(), int(m_tcpRx.size()));
    return 0;
}

void upgradeTool::tcpFail(TcpLines lines, const char *text)
{
    const QString line = QString::fromLatin1(text);
    if (lines == TcpLines::Event)
        Sink().eventLine(line);
    else
        log(line);
}

int upgradeTool::TcpCheckPid(int id)
{
    const size_t slot = size_t(std::clamp(id, 0, kDevices - 1));
    ProductId[slot] = 0;
    BuildRequest(quint8(id & 0xFF), 0x00, boot::ProductId, nullptr, 0);
    if (tcpExchange(id, kReplyMs, TcpLines::Upgrade) != 0)
        return 1;
    // The product ID reply is taken from any address.
    ForEachBootReply(BootForm::Tcp, m_tcpRx.data(), int(m_tcpRx.size()), [&](const BootReply &r) {
        if (r.length == 5 && r.code == boot::ProductId)
            ProductId[slot] = qint32(r.u32(0));
        return false;
    });
    const qint32 d = ProductId[slot];
    Sink().logLine(QStringLiteral("PID: ") + QString::number(d), false);
    const qint32 p = StrToIntOrZero(ImageInfo.ProductId);
    const bool fits = (p == kFamilyPid && ImageInfo.Processor >= kFamilyMinProcessor && inFamilyRange(d)) ||
                      (p == kFamilyPid2 && d == kFamilyPid2Device) || d == p;
    if (fits)
        return 0;
    log(QStringLiteral("PID don't match"));
    return 1;
}

int upgradeTool::TcpEnterBoot1(int id)
{
    buildTcp(id, boot::EnterMode1, MetaStartMarker.data(), int(MetaStartMarker.size()));
    if (tcpExchange(id, kReplyMs, TcpLines::Upgrade) != 0)
        return 1;
    QList<LogLine> lines;
    const int r = FindEnterReply(m_tcpRx.data(), int(m_tcpRx.size()), id, boot::EnterMode1, 1, lines, BootForm::Tcp);
    logLines(lines);
    return r;
}

int upgradeTool::TcpEnterBoot2(int id)
{
    buildTcp(id, boot::EnterMode2, MetaEndMarker.data(), int(MetaEndMarker.size()));
    if (tcpExchange(id, kReplyMs, TcpLines::Upgrade) != 0)
        return 1;
    QList<LogLine> lines;
    const int r = FindEnterReply(m_tcpRx.data(), int(m_tcpRx.size()), id, boot::EnterMode2, 2, lines, BootForm::Tcp);
    logLines(lines);
    return r;
}

namespace {

// One step's reply judged by its serial row, its lines logged: 0 accepted.
int judge(const ReplyFinder &finder, const std::vector<quint8> &rx, int id, QList<LogLine> &lines, quint16 pc = 0)
{
    return FindReply(finder, rx.data(), int(rx.size()), id, lines, nullptr, pc, BootForm::Tcp);
}

} // namespace

int upgradeTool::TcpSelectProcessor(int id, int processor)
{
    const quint8 code = quint8(processor);
    buildTcp(id, boot::SelectProcessor, &code, 1);
    if (tcpExchange(id, kSelectMs, TcpLines::Upgrade) != 0)
        return 1;
    QList<LogLine> lines;
    const int r = judge(SelectProcessorReply, m_tcpRx, id, lines);
    logLines(lines);
    Sink().logLine(StepLine(boot::SelectProcessor, id, r == 0, processor), r != 0);
    return r;
}

int upgradeTool::TcpSelectBank(int id, quint32 startAddress)
{
    const auto data = ZeroAndU32(startAddress);
    buildTcp(id, boot::BankSelect, data.data(), int(data.size()));
    if (tcpExchange(id, kReplyMs, TcpLines::Upgrade) != 0)
        return 1;
    QList<LogLine> lines;
    const int r = judge(BankSelectReply, m_tcpRx, id, lines);
    logLines(lines);
    Sink().logLine(StepLine(boot::BankSelect, id, r == 0), r != 0);
    return r;
}

int upgradeTool::TcpCloseBank(int id, const HexInfo &info)
{
    const auto data = ZeroAndU32(quint32(BytesSent));
    buildTcp(id, boot::BankClose, data.data(), int(data.size()));
    log(PcChecksumLine(info.Crc20));
    if (tcpExchange(id, kReplyMs, TcpLines::Upgrade) != 0)
        return 1;
    QList<LogLine> lines;
    const int r = judge(BankCloseReply, m_tcpRx, id, lines, quint16(info.Crc20));
    logLines(lines);
    if (r != 0)
        logRed(StepLine(boot::BankClose, id, false));
    return r;
}

int upgradeTool::TcpSendDone(int id)
{
    const quint8 zero = 0;
    buildTcp(id, boot::Done, &zero, 1);
    if (tcpExchange(id, kReplyMs, TcpLines::Upgrade) != 0)
        return 1;
    QList<LogLine> lines;
    const int r = judge(DoneReply, m_tcpRx, id, lines);
    logLines(lines);
    if (r != 0)
        logRed(StepLine(boot::Done, id, false));
    return r;
}

int upgradeTool::TcpReadInternalProgress(int id, int &percent)
{
    const quint8 zero = 0;
    buildTcp(id, boot::Progress, &zero, 1);
    if (tcpExchange(id, kProgressMs, TcpLines::Event) != 0)
        return 1;
    const int p = ProgressReplyPercent(m_tcpRx.data(), int(m_tcpRx.size()), id, BootForm::Tcp);
    if (p < 0)
        return 1;
    percent = p;
    return 0;
}

int upgradeTool::tcpSendBlock(int id, bool bridge, quint32 address, quint32 nextAddress, const quint8 *data, int n)
{
    std::array<quint8, boot::MaxData> payload{};
    const int len = ProgramPayload(payload.data(), address, nextAddress, data, n);
    if (bridge)
        BuildRequest(boot::BroadcastAddress, boot::BroadcastRoute, boot::Program32, payload.data(), len);
    else
        buildTcp(id, boot::Program32, payload.data(), len);
    return tcpExchange(id, kReplyMs, TcpLines::Program);
}

int upgradeTool::WifiSendProgram(int id, quint32 address, quint32 nextAddress, const quint8 *data, int n)
{
    // The address an acknowledgement names, or nothing when the reply is none.
    auto ackFor = [&]() {
        std::optional<quint32> named;
        ForEachBootReply(BootForm::Tcp, m_tcpRx.data(), int(m_tcpRx.size()), [&](const BootReply &r) {
            if (r.length == kProgramAckLength && r.code == kProgramAck && r.address16() == id)
                named = r.u32(0);
            return false;
        });
        return named;
    };
    if (tcpSendBlock(id, false, address, nextAddress, data, n) != 0)
        return 1;
    std::optional<quint32> named = ackFor();
    // A second copy of the last block's acknowledgement is no answer to this
    // block: the wait for this one's goes on.
    while (named && m_lastAck && *named == *m_lastAck && *named != address) {
        if (tcpGather(id, TcpLines::Program) != 0)
            return 1;
        named = ackFor();
    }
    const bool acked = named && *named == address;
    if (!acked) {
        logRed(StepLine(boot::Program32, id, false));
        return 1;
    }
    m_lastAck = address;
    return 0;
}

int upgradeTool::BridgeSendProgram(int id, quint32 address, quint32 nextAddress, const quint8 *data, int n)
{
    if (tcpSendBlock(id, true, address, nextAddress, data, n) != 0)
        return -1;
    const std::vector<quint8> &rx = m_tcpRx;
    if (rx.size() >= 2 && rx[0] == kAccept0 && rx[1] == kAccept1)
        return 0;
    if (rx.size() >= 10 && rx[0] == 0xFF && rx[1] == 0xFF && rx[4] == kRetryLength) {
        RetryAddress = quint32(rx[6]) | quint32(rx[7]) << 8 | quint32(rx[8]) << 16 | quint32(rx[9]) << 24;
        log(QStringLiteral("   Retry Address: 0x") + HexText(RetryAddress));
        return 1;
    }
    logRed(QStringLiteral("  Programming Error"));
    return -1;
}

} // namespace pv
