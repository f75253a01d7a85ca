// The simulator's thread: one poll over the listeners, the connections and
// the wake-up descriptor; bytes read into whole frames (a silence drops what
// forms none) and handed to their endpoint; the tasks run when due.
#include "lib/simulatorimpl.h"

#include "lib/frames.h"
#include "lib/loopback.h"
#include "lib/wire.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/uio.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pvsim {

namespace {

// On TCP links the console sends whole frames; bytes that form none are
// dropped after this silence.
constexpr qint64 kTcpSilenceUs = 50000;

} // namespace

// On the pty the gap depends on the baud rate in force at the moment of the call, so callers ask
// again instead of keeping an old result.
qint64 Simulator::Impl::silenceUs(const Conn &c) const
{
    return c.endpoint == Endpoint::Pty ? interFrameGapUs(ptyBaud()) : kTcpSilenceUs;
}

// Keeps at most one silence check pending per connection. Bytes that arrive later do not move the
// task; silenceCheck notices them and waits again. The task captures the number and not the
// reference, because the connection may be gone by the time it runs.
void Simulator::Impl::armSilence(int number)
{
    Conn &c = conns[number];
    if (c.silenceArmed)
        return;
    c.silenceArmed = true;
    schedule(c.lastRxUs + silenceUs(c), [this, number]() { silenceCheck(number); });
}

void Simulator::Impl::silenceCheck(int number)
{
    const auto it = conns.find(number);
    if (it == conns.end())
        return;
    Conn &c = it->second;
    c.silenceArmed = false;
    if (c.in.isEmpty())
        return;
    // Newer bytes came after the check was armed, so the wait starts over from the last of them.
    // On TCP, armed at 0 with a byte at 30000 us, the check at 50000 finds a silence of 20000 and
    // arms again for 80000.
    const qint64 gap = silenceUs(c);
    if (now() - c.lastRxUs < gap) {
        c.silenceArmed = true;
        schedule(c.lastRxUs + gap, [this, number]() { silenceCheck(number); });
        return;
    }
    JournalEntry e;
    e.kind = JournalEntry::Dropped;
    e.endpoint = c.endpoint;
    e.connection = c.number;
    e.bytes = c.in;
    e.baud = c.endpoint == Endpoint::Pty ? ptyBaud() : 0;
    e.text = QStringLiteral("no frame");
    log(e);
    c.in.clear();
}

// Cuts complete frames off the front of c.in until it is empty or holds only the start of one. The
// connection is looked up again in each round, so a dispatch that removes it ends the loop instead
// of leaving a dangling reference.
void Simulator::Impl::process(int number)
{
    while (true) {
        const auto it = conns.find(number);
        if (it == conns.end() || it->second.in.isEmpty())
            return;
        Conn &c = it->second;
        const FrameScan scan = c.endpoint == Endpoint::ModbusTcp ? scanMbapStream(c.in) : scanRtuStream(c.in);
        if (scan.status != FrameScan::Complete) {
            armSilence(number);
            return;
        }
        // The frame is copied out and removed before the dispatch. Bytes behind it are dated to
        // the last reception, as no arrival time is kept per byte.
        const QByteArray frame = c.in.left(scan.length);
        const qint64 start = c.inStartUs;
        c.in.remove(0, scan.length);
        c.inStartUs = c.lastRxUs;
        switch (c.endpoint) {
        case Endpoint::Pty: dispatchBus(frame, scan.kind, start); break;
        case Endpoint::Wifi:
        case Endpoint::Bridge: dispatchDirect(c, frame, scan.kind, start); break;
        case Endpoint::ModbusTcp: dispatchMbap(c, frame, scan.kind, start); break;
        }
    }
}

// Reads what a connection holds. On TCP the kernel stamps each segment as
// it arrives: a busy machine may read it much later, and the frame counts
// from its arrival (the journal's gaps between a client's frames are the
// client's own, whatever the simulator's thread waited for the processor).
ssize_t Simulator::Impl::readStamped(Conn &c, char *buf, size_t size, qint64 *arrivedUs)
{
    *arrivedUs = now();
    // A pty is no socket: recvmsg and its control data do not work on it, so the time of the read
    // has to do.
    if (c.endpoint == Endpoint::Pty)
        return ::read(c.fd, buf, size);
    iovec iov{buf, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(c.fd, &m, 0);
    for (cmsghdr *h = n > 0 ? CMSG_FIRSTHDR(&m) : nullptr; h; h = CMSG_NXTHDR(&m, h)) {
        if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_TIMESTAMPNS || stopped)
            continue;
        timespec at{}, wall{};
        std::memcpy(&at, CMSG_DATA(h), sizeof at);
        ::clock_gettime(CLOCK_REALTIME, &wall);
        // Only the delay is taken from the wall clock and then subtracted from now(), so the two
        // clocks need no common origin. Stamp 2.999900 s and wall time 3.000400 s give 1000000 -
        // 999500 = 500 us. A negative delay, after the wall clock was set back, counts as 0.
        const qint64 lagUs = (qint64(wall.tv_sec) - at.tv_sec) * 1000000 + (wall.tv_nsec - at.tv_nsec) / 1000;
        // Bytes of one connection arrive in order, and never ahead of now.
        *arrivedUs = std::max(c.lastRxUs, *arrivedUs - std::max<qint64>(lagUs, 0));
    }
    return n;
}

// Reads until the descriptor has nothing more and only then looks for frames, so a frame split
// over several reads is scanned once.
void Simulator::Impl::readable(int number)
{
    const auto it = conns.find(number);
    if (it == conns.end())
        return;
    Conn &c = it->second;
    char buf[4096];
    bool got = false;
    while (true) {
        qint64 arrived = 0;
        const ssize_t n = readStamped(c, buf, sizeof buf, &arrived);
        if (n > 0) {
            // Only the first bytes of an empty buffer set the start; later pieces of the same
            // frame must not move it.
            if (c.in.isEmpty())
                c.inStartUs = arrived;
            c.in.append(buf, int(n));
            c.lastRxUs = arrived;
            got = true;
            if (c.in.size() > kMaxQueuedOut) {
                // A flood that forms no frame: drop it rather than grow.
                c.in.clear();
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes from a TCP socket mean that the peer has closed. Whole frames it sent before
        // that are still dispatched first.
        if (n == 0 && c.endpoint != Endpoint::Pty) {
            if (got)
                process(number);
            closeConn(number, QStringLiteral("closed by peer"));
            return;
        }
        // Errors on the pty do not close it: Linux reports EIO on a pty master while no process
        // holds the other side open.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && c.endpoint != Endpoint::Pty) {
            closeConn(number, errnoText("read"));
            return;
        }
        break;
    }
    if (got)
        process(number);
}

void Simulator::Impl::accept(const Listener &l)
{
    // Takes all waiting connections and stops at the first failure. The listening socket must be
    // non-blocking, or the last accept4 would hold up the thread with the mutex locked.
    while (true) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(l.fd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Asks the kernel for the arrival stamps that readStamped looks for.
        setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
        Conn c;
        c.fd = fd;
        c.endpoint = l.endpoint;
        c.number = nextConn++;
        c.device = l.device;
        conns[c.number] = c;
        note(l.endpoint, c.number, QStringLiteral("connected"));
        connectedDirect(c);
    }
}

// Holds mx except during ppoll, so other threads can change listeners, connections and tasks only
// while this one waits. The descriptor list is therefore built anew in each round, with fds and
// tags in step.
void Simulator::Impl::run()
{
    std::unique_lock<std::mutex> lock(mx);
    while (!stopping) {
        std::vector<pollfd> fds;
        std::vector<int> tags; // >= 0 connection number, -1 wake, -2 - i listener i
        fds.push_back({wakeFd, POLLIN, 0});
        tags.push_back(-1);
        for (size_t i = 0; i < listeners.size(); ++i) {
            fds.push_back({listeners[i].fd, POLLIN, 0});
            tags.push_back(-2 - int(i));
        }
        for (const auto &[n, c] : conns) {
            // POLLOUT is asked for only while output is queued; a socket with room in its buffer
            // would otherwise end every wait at once.
            fds.push_back({c.fd, short(POLLIN | (c.out.isEmpty() ? 0 : POLLOUT)), 0});
            tags.push_back(n);
        }
        timespec ts{};
        timespec *timeout = nullptr;
        if (!tasks.empty()) {
            // A task already due gives a wait of 0; 1500000 us becomes 1 s and 500000000 ns.
            // Without tasks the timeout stays null and the wait has no limit.
            const qint64 wait = qMax<qint64>(0, tasks.begin()->first - now());
            ts.tv_sec = wait / 1000000;
            ts.tv_nsec = (wait % 1000000) * 1000;
            timeout = &ts;
        }
        lock.unlock();
        const int ready = ::ppoll(fds.data(), fds.size(), timeout, nullptr);
        lock.lock();
        if (stopping)
            break;
        if (ready > 0) {
            for (size_t i = 0; i < fds.size(); ++i) {
                if (!fds[i].revents)
                    continue;
                const int tag = tags[i];
                if (tag == -1) {
                    uint64_t v;
                    [[maybe_unused]] const ssize_t n = ::read(wakeFd, &v, sizeof v);
                } else if (tag <= -2) {
                    // Reverses the tag: listener 1 was stored as -3, and -2 - (-3) gives 1.
                    const size_t li = size_t(-2 - tag);
                    if (li < listeners.size())
                        accept(listeners[li]);
                } else {
                    // An earlier event of this round, or another thread during the wait, may have
                    // closed the connection.
                    const auto it = conns.find(tag);
                    if (it == conns.end())
                        continue;
                    if (fds[i].revents & POLLOUT)
                        flush(it->second);
                    // Hang-ups and errors take the reading path too, so that bytes still pending
                    // are read before the connection closes.
                    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                        readable(tag);
                }
            }
        }
        // The time is taken once, so tasks that fall due while others run wait for the next round
        // and the connections get their turn.
        const qint64 t = now();
        while (!tasks.empty() && tasks.begin()->first <= t) {
            // Moved out and erased before the call, because the task may itself schedule others
            // and change the container.
            auto fn = std::move(tasks.begin()->second);
            tasks.erase(tasks.begin());
            fn();
        }
    }
    runningFlag = false;
}

int Simulator::Impl::listen(Endpoint ep, int port, int dev, QString *error, const QString &address)
{
    int bound = 0;
    const int fd = listenOnLoopback(port, 16, true, &bound, error, address);
    if (fd < 0)
        return -1;
    Listener l;
    l.fd = fd;
    l.endpoint = ep;
    l.port = bound;
    l.device = dev;
    listeners.push_back(l);
    // The thread may be waiting on a descriptor list without this listener; waking it makes it
    // build a new one.
    wake();
    return l.port;
}

} // namespace pvsim
