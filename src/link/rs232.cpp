#include "link/rs232.h"

#include "common/waits.h"
#include "platform/clock.h"
#include "platform/dialogs.h"

#include <algorithm>

namespace pv {

int Tcomm::Open(const QString &name)
{
    // The message names the port and the system's reason, so that the user
    // can fix the permission, the cable or the choice.
    const auto refuse = [](const QString &why) {
        dialogs().showMessage(QStringLiteral("COM Can't Open: ") + why);
        return 1;
    };
    if (name.trimmed().isEmpty())
        return refuse(QStringLiteral("no serial port chosen"));
    if (!Handle.open(serialDevicePath(name)))
        return refuse(Handle.lastError());
    // configure() also purges both queues and lowers DTR and RTS. A device
    // that takes no line settings stays held; the caller's clean-up closes it.
    if (!Handle.configure(kOpenRate))
        return refuse(Handle.lastError());
    return 0;
}

int Tcomm::SetBaud(int index)
{
    return SetRate(baudRateForIndex(index));
}

int Tcomm::SetRate(int rate)
{
    Baud = rate;
    return Handle.setBaudRate(rate) ? 0 : 1;
}

int Tcomm::Write(int count)
{
    if (!Handle.isOpen())
        return 1;
    const int n = std::clamp(count, 0, kTxSize);
    return Handle.write(TxBuf.data(), n) ? 0 : 1;
}

int Tcomm::takeQueued(int queued, int keep)
{
    RxCount = keep + queued;
    if (queued == 0)
        return 0;
    if (keep + queued >= kRxOverflow) {
        dialogs().showMessage(QStringLiteral("Rx Size > Buffer %1").arg(keep + queued));
        Handle.purgeInput();
        RxBuf[0] = 0;
        return 1;
    }
    const int n = Handle.readNow(RxBuf.data() + keep, queued);
    if (n < 0) {
        RxCount = 0;
        return 1;
    }
    // What was counted is what was read: the count came from the same queue.
    RxCount = keep + n;
    RxBuf[static_cast<size_t>(RxCount)] = 0;
    return 0;
}

int Tcomm::ReadNow()
{
    RxCount = 0;
    if (!Handle.isOpen())
        return 1;
    RxBuf.fill(0);
    const int queued = Handle.queuedBytes();
    if (queued < 0)
        return 1;
    return takeQueued(queued, 0);
}

int Tcomm::PollLimit(int expected)
{
    if (expected < 10)
        return 4;
    if (expected <= 20)
        return 6;
    return 10;
}

int Tcomm::ReadWait(int expected)
{
    return readWait(expected, 0);
}

int Tcomm::ReadWaitAnnounced(int expected, LengthOf lengthOf)
{
    int rc = readWait(expected, 0);
    while (rc == 0 && RxCount > 0) {
        const int whole = std::min(lengthOf(RxBuf.data(), RxCount), kRxOverflow - 1);
        if (whole <= RxCount)
            break;
        // The rest of a reply still trickling in, with the polls its length allows.
        const int have = RxCount;
        rc = readWait(whole - have, have);
        if (RxCount == have)
            break;
    }
    return rc;
}

int Tcomm::readWait(int expected, int keep)
{
    RxCount = 0;
    if (!Handle.isOpen())
        return 1;
    std::fill(RxBuf.begin() + keep, RxBuf.end(), uint8_t(0));
    if (Handle.queuedBytes() < 0)
        return 1;

    const int limit = PollLimit(expected);
    // Each poll ends on its own deadline, to the microsecond, so the polls
    // keep their 40 ms spacing whatever the message handling took, and a
    // read that runs to its polls (an exception reply, a silent inverter)
    // ends when they do, not a rounding or two later.
    const qint64 start = clock().monotonicUs();
    const qint64 pollUs = qint64(kPollMs) * 1000;
    int queued = 0;
    int fiveSeen = 0;
    for (int poll = 1; poll <= limit; ++poll) {
        if (expected > 0 && queued == 0 && poll < limit) {
            // A poll that finds the queue empty changes nothing, so the
            // thread sleeps through such polls until the first byte comes
            // (a long reply at a low rate is still on the wire at the first
            // poll); the poll it came in goes on as before.
            queued = Handle.waitQueuedUntil(1, start + pollUs * limit, WaitMode::Pumped);
            if (queued < 0)
                return 1;
            if (queued == 0)
                break;
            const qint64 at = clock().monotonicUs() - start;
            poll = std::clamp(int((at + pollUs - 1) / pollUs), poll, limit);
        }
        const qint64 due = start + pollUs * poll;
        if (expected > 0) {
            // Wakes as soon as the whole reply is there.
            queued = Handle.waitQueuedUntil(expected, due, WaitMode::Pumped);
        } else {
            clock().pumpUs(std::max<qint64>(due - clock().monotonicUs(), 0));
            queued = Handle.queuedBytes();
        }
        if (queued < 0)
            return 1;
        if (queued >= expected)
            break;
        if (queued == 5 && ++fiveSeen == 2)
            break;
    }
    return takeQueued(queued, keep);
}

int Tcomm::QueuedBytes()
{
    if (!Handle.isOpen())
        return 0;
    return std::max(Handle.queuedBytes(), 0);
}

int Tcomm::DiscardInput()
{
    return SettleInput(0, 0, nullptr);
}

int Tcomm::SettleInput(int quietMs, int maxMs, QByteArray *dropped)
{
    if (!Handle.isOpen())
        return 1;
    std::array<uint8_t, 1024> scratch;
    const qint64 start = clock().monotonicMs();
    qint64 lastByte = start;
    for (;;) {
        // Bounded: a port that never stops talking cannot keep us here.
        for (int i = 0; i < 64; ++i) {
            const int n = Handle.readNow(scratch.data(), static_cast<int>(scratch.size()));
            if (n < 0)
                return 1;
            if (n == 0)
                break;
            if (dropped && dropped->size() < kRxSize)
                dropped->append(reinterpret_cast<const char *>(scratch.data()),
                                std::min<int>(n, kRxSize - int(dropped->size())));
            lastByte = clock().monotonicMs();
            if (i == 63)
                Handle.purgeInput();
        }
        const qint64 now = clock().monotonicMs();
        const qint64 left = std::min(lastByte + quietMs, start + maxMs) - now;
        if (left <= 0)
            return 0;
        if (Handle.waitQueued(1, static_cast<int>(left), WaitMode::Pumped) < 0)
            return 1;
    }
}

int Tcomm::Close()
{
    Handle.close();
    return 0;
}

} // namespace pv
