// The engine's serial exchange of service frames: building requests,
// SendRecv, the bus listener and the reply finders over the last read.
#include "upgrade/upgradetool.h"

#include "link/crc.h"
#include "link/modbus.h"
#include "platform/clock.h"

#include <QCoreApplication>

#include <algorithm>

namespace pv {

upgradeTool::upgradeTool() = default;

upgradeTool &UpgradeToolInstance()
{
    static upgradeTool instance;
    return instance;
}

UpgradeSink &upgradeTool::Sink() const
{
    // Stands in while no sink is set, so callers can log without a null test.
    static NullUpgradeSink none;
    return m_sink ? *m_sink : none;
}

void upgradeTool::logLines(const QList<LogLine> &lines)
{
    for (const LogLine &l : lines)
        Sink().logLine(l.text, l.red);
}

void upgradeTool::logRead()
{
    // The count is held within the buffer, so an odd RxCount cannot make the log read outside it.
    Sink().logRx(Port.RxBuf.data(), std::clamp<int>(Port.RxCount, 0, Tcomm::kRxSize));
}

int upgradeTool::writeTx()
{
    if (Port.Write(TxLen) == 0)
        return 0;
    // Tells a failed port apart from a missing reply, as callers get 1 for both. Nothing in these
    // methods clears it.
    PortLost = true;
    return 1;
}

int upgradeTool::readPort()
{
    if (Port.ReadNow() == 0)
        return 0;
    PortLost = true;
    return 1;
}

void upgradeTool::BuildRequest(quint8 b0, quint8 b1, quint8 code, const quint8 *data, int n)
{
    // The frame is built in the port's own send buffer and replaces the one before; build it
    // before SendRecv or exchange, which send whatever stands there.
    TxLen = BuildBootFrame(Port.TxBuf.data(), b0, b1, code, data, n);
}

void upgradeTool::BuildAddressed(int address, quint8 code, const quint8 *data, int n)
{
    BuildRequest(quint8(address), quint8(Route), code, data, n);
}

void upgradeTool::BuildBroadcast(quint8 code, const quint8 *data, int n)
{
    BuildRequest(boot::BroadcastAddress, boot::BroadcastRoute, code, data, n);
}

bool upgradeTool::tcpMode() const
{
    return Link && Link->ConnMode == Modbus::ModeTcp;
}

void upgradeTool::setLinkBaud(int index)
{
    if (Link)
        Link->SetBaud(index);
    else
        Port.SetBaud(index);
}

// Returns 0 once a read has at least six bytes and a correct CRC. It does not look at who answered
// or what; the reply finders do that on the same buffer. 1 means that no attempt succeeded or the
// port failed, and a port failure ends the attempts at once.
int upgradeTool::SendRecv(int attempts, int badCrcPauseMs)
{
    // No relay format carries a service frame over the data logger's Modbus
    // TCP connection: nothing is sent, and nothing counts as a reply.
    if (tcpMode())
        return 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        ++AttemptCount;
        RunWait(Modbus::kSerialGapMs);
        if (writeTx() != 0)
            return 1;
        // Later attempts listen longer: the third waits two extra steps before the usual reply
        // time.
        if (attempt > 0)
            RunWait(kRetryStepMs * attempt);
        RunWait(kReplyWaitMs);
        if (readPort() != 0)
            return 1;
        logRead();
        if (Port.RxCount < 6) {
            ++FailCount;
            continue;
        }
        const bool ok = CrcTrailerOk(Port.RxBuf.data(), Port.RxCount);
        QCoreApplication::processEvents();
        if (ok)
            return 0;
        RunWait(badCrcPauseMs);
        ++FailCount;
    }
    return 1;
}

int upgradeTool::DrainRx(int polls, int pauseMs)
{
    // Counts the polls that brought bytes, not the bytes or frames, so it lies between 0 and
    // polls.
    ForeignCount = 0;
    for (int i = 0; i < polls; ++i) {
        if (readPort() != 0)
            return 1;
        logRead();
        if (Port.RxCount > 0)
            ++ForeignCount;
        RunWait(pauseMs);
    }
    return 0;
}

int upgradeTool::drain()
{
    // One read that is neither logged nor counted, unlike DrainRx.
    return readPort();
}

// Sends once and reads once without judging the reply: 0 says only that the port worked, even if
// nothing arrived.
int upgradeTool::exchange(int beforeMs, int afterMs)
{
    RunWait(beforeMs);
    if (writeTx() != 0)
        return 1;
    RunWait(afterMs);
    if (readPort() != 0)
        return 1;
    logRead();
    return 0;
}

namespace {

int findIn(const Tcomm &port, const ReplyFinder &finder, int address, QList<LogLine> &lines, quint16 pc = 0)
{
    // Searches the last read only, so a finder must be called before the next read. Only the bank
    // close passes a checksum; the others leave pc at 0.
    return FindReply(finder, port.RxBuf.data(), std::clamp<int>(port.RxCount, 0, Tcomm::kRxSize), address, lines,
                     nullptr, pc);
}

} // namespace

int upgradeTool::IsSelectProcessorReply(int address)
{
    // The finder's lines are dropped here, while the three methods below pass theirs to the log.
    QList<LogLine> lines;
    return findIn(Port, SelectProcessorReply, address, lines);
}

int upgradeTool::IsBankSelectReply(int address)
{
    QList<LogLine> lines;
    const int r = findIn(Port, BankSelectReply, address, lines);
    logLines(lines);
    return r;
}

int upgradeTool::IsBankCloseReply(int address, quint16 pcChecksum)
{
    QList<LogLine> lines;
    const int r = findIn(Port, BankCloseReply, address, lines, pcChecksum);
    logLines(lines);
    return r;
}

int upgradeTool::IsDoneReply(int address)
{
    QList<LogLine> lines;
    const int r = findIn(Port, DoneReply, address, lines);
    logLines(lines);
    return r;
}

} // namespace pv
