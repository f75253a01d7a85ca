#pragma once
// Test tooling for the inverter link: a window fake, clocks that make the
// long waits short, and small peers (a pseudo-terminal pair and a loopback
// TCP server) that answer each request by a script.

#include "link/linkview.h"
#include "link/modbus.h"
#include "platform/clock.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace linktest {

// --- the window ------------------------------------------------------------

class FakeLinkView : public pv::LinkView {
public:
    std::map<int, QString> panels;
    std::map<int, int> panelWrites; // how often each panel was written
    QStringList events;
    QStringList commission;
    int staleMarks = 0;
    int revivals = 0;
    bool debugShown = true;

    void setStatusPanel(int index, const QString &text) override
    {
        panels[index] = text;
        ++panelWrites[index];
    }
    void markValuesStale() override { ++staleMarks; }
    void reviveValues() override { ++revivals; }
    void logLine(pv::LinkLog log, const QString &line) override
    {
        (log == pv::LinkLog::Event ? events : commission).append(line);
    }
    bool debugBlockShown() const override { return debugShown; }
    QString panel(int index) const
    {
        const auto it = panels.find(index);
        return it == panels.end() ? QStringLiteral("<unset>") : it->second;
    }
};

// --- clocks ----------------------------------------------------------------

// Real time, except that a wait longer than capMs which nothing ends early
// is cut to capMs and the rest skipped: 6-second receive waits and 500 ms
// retry sleeps pass in a blink, while short delays, polls and replies keep
// their real timing.
class QuickClock : public pv::Clock {
public:
    explicit QuickClock(int capMs = 60) : m_cap(capMs) {}
    qint64 monotonicMs() const override { return m_sys.monotonicMs() + m_skipped; }
    QDateTime localNow() const override { return m_sys.localNow().addMSecs(m_skipped); }
    void sleepMs(int ms) override
    {
        if (ms <= m_cap) {
            m_sys.sleepMs(ms);
            return;
        }
        m_sys.sleepMs(m_cap);
        m_skipped += ms - m_cap;
    }
    void pumpMs(int ms, int wakeFd = -1) override
    {
        if (ms <= m_cap) {
            m_sys.pumpMs(ms, wakeFd);
            return;
        }
        const qint64 t0 = m_sys.monotonicMs();
        m_sys.pumpMs(m_cap, wakeFd);
        if (wakeFd >= 0) {
            pollfd p{wakeFd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0)
                return;
        }
        m_skipped += std::max<qint64>(0, ms - (m_sys.monotonicMs() - t0));
    }
    // Microseconds of the system clock, so that paced gaps come out whole.
    qint64 monotonicUs() const override { return m_sys.monotonicUs() + m_skipped * 1000; }
    int monotonicStepUs() const override { return m_sys.monotonicStepUs(); }
    void sleepUs(qint64 us) override { m_sys.sleepUs(us); }
    qint64 skippedMs() const { return m_skipped; }
    void setCap(int capMs) { m_cap = capMs; }

private:
    pv::SystemClock m_sys;
    int m_cap;
    qint64 m_skipped = 0;
};

// A fake clock that runs actions when its time reaches them (bytes that
// "arrive" between two polls). A pumped wait that an action falls into ends
// at the action, as data arriving would wake it.
class ScriptedClock : public pv::FakeClock {
public:
    void at(qint64 ms, std::function<void()> fn) { m_actions.emplace(ms, std::move(fn)); }
    void sleepMs(int ms) override
    {
        FakeClock::sleepMs(ms);
        run();
    }
    void pumpMs(int ms, int wakeFd = -1) override
    {
        if (!m_actions.empty() && m_actions.begin()->first < monotonicMs() + ms) {
            FakeClock::pumpMs(int(std::max<qint64>(0, m_actions.begin()->first - monotonicMs())), wakeFd);
            run();
            return;
        }
        FakeClock::pumpMs(ms, wakeFd);
        run();
    }

private:
    void run()
    {
        while (!m_actions.empty() && m_actions.begin()->first <= monotonicMs()) {
            auto fn = std::move(m_actions.begin()->second);
            m_actions.erase(m_actions.begin());
            fn();
        }
    }
    std::multimap<qint64, std::function<void()>> m_actions;
};

// Fake time that still lets a peer's bytes arrive. A pumped wait on a
// descriptor first waits up to sliceMs of real time for it: when it wakes,
// time moves by the real time waited; otherwise by the whole wait. Other
// waits cost a millisecond of real time. Silent polls and 6-second receive
// waits thus pass at once, while replies are taken as they come.
class HybridClock : public pv::FakeClock {
public:
    explicit HybridClock(int sliceMs = 20) : m_slice(sliceMs) {}
    HybridClock(int sliceMs, QDateTime start) : FakeClock(std::move(start)), m_slice(sliceMs) {}
    // Tells that the peer has done all it will do for now (it has answered
    // every request it got): a wait on its descriptor that nothing has ended
    // by then passes at once instead of after its real slice, and the other
    // waits cost no real time at all.
    std::function<bool()> quiet;
    // A peer that a busy machine may run late, but that always answers,
    // gets a longer slice: its late reply is still taken, as on a line.
    void setSliceMs(int ms) { m_slice = ms; }
    void sleepMs(int ms) override
    {
        if (!(quiet && quiet()))
            realSleep(ms);
        FakeClock::sleepMs(ms);
    }
    void pumpMs(int ms, int wakeFd = -1) override
    {
        if (wakeFd >= 0 && ms > 0) {
            const auto t0 = std::chrono::steady_clock::now();
            pollfd p{wakeFd, POLLIN, 0};
            if (arrives(p, std::min(ms, m_slice))) {
                const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - t0)
                                      .count();
                FakeClock::pumpMs(int(std::min<qint64>(real, ms)), wakeFd);
                return;
            }
        } else if (!(quiet && quiet())) {
            realSleep(ms);
        }
        FakeClock::pumpMs(ms, wakeFd);
    }

private:
    static void realSleep(int ms)
    {
        if (ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Whether the descriptor becomes readable within sliceMs of real time,
    // or before the peer falls quiet. A look with no time-out also hands
    // over what a pseudo-terminal still holds in flight.
    bool arrives(pollfd &p, int sliceMs) const
    {
        if (!quiet)
            return ::poll(&p, 1, sliceMs) > 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(sliceMs);
        for (;;) {
            const bool done = quiet();
            if (::poll(&p, 1, 0) > 0)
                return true;
            if (done || std::chrono::steady_clock::now() >= end)
                return false;
            if (::poll(&p, 1, 1) > 0)
                return true;
        }
    }
    int m_slice;
};

// A test clock whose waits first let a peer catch up: while settled() says
// a frame the link wrote is still unanswered, or its answer has not reached
// the link, the wait holds (real time, at most 5 s) before its time passes.
// A peer that a busy machine runs late then still answers within the
// link's wait, as a device on the line would.
template <class Base>
class Paced : public Base {
public:
    using Base::Base;
    std::function<bool()> settled;
    void sleepMs(int ms) override
    {
        hold();
        Base::sleepMs(ms);
    }
    void pumpMs(int ms, int wakeFd = -1) override
    {
        hold();
        Base::pumpMs(ms, wakeFd);
    }

private:
    void hold()
    {
        if (!settled)
            return;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!settled()) {
            if (std::chrono::steady_clock::now() >= end) {
                // A condition that never comes true ends the pacing rather
                // than slowing every later wait.
                settled = nullptr;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};
using PeerPacedClock = Paced<HybridClock>;

// Sets an environment variable for a scope (the endpoint seams).
class ScopedEnv {
public:
    ScopedEnv(const char *name, const QString &value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        qputenv(name, value.toLatin1());
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

// The PC's time zone for one test (TZ, taken up at once by the C library).
class ZoneScope {
public:
    explicit ZoneScope(const char *tz) { m_env.emplace("TZ", QString::fromLatin1(tz)); ::tzset(); }
    ~ZoneScope()
    {
        m_env.reset();
        ::tzset();
    }
    ZoneScope(const ZoneScope &) = delete;
    ZoneScope &operator=(const ZoneScope &) = delete;

private:
    std::optional<ScopedEnv> m_env;
};

// A plain TCP client of a loopback port, for what no Modbus library sends;
// -1 when nobody listens.
// A client of 127.0.0.1:port; from (host order) names another loopback
// address the connection comes from, as a second host would.
inline int connectLoopback(quint16 port, in_addr_t from = INADDR_LOOPBACK)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from != INADDR_LOOPBACK) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(from);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Entries of a /proc/self folder: the process's descriptors or threads.
inline int procEntries(const char *folder)
{
    DIR *d = ::opendir(folder);
    if (!d)
        return -1;
    int n = 0;
    while (const dirent *e = ::readdir(d))
        n += e->d_name[0] != '.';
    ::closedir(d);
    return n - (std::strcmp(folder, "/proc/self/fd") == 0 ? 1 : 0); // opendir's own
}

inline qint64 realMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// --- frames ----------------------------------------------------------------

inline QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

inline QByteArray withCrc(QByteArray f)
{
    quint16 crc = 0xFFFF;
    for (char ch : f) {
        crc ^= quint8(ch);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    f.append(char(crc & 0xFF));
    f.append(char(crc >> 8));
    return f;
}

// The first count words of the link's last read reply.
inline std::vector<quint16> ReplyWords(const pv::Modbus &link, int count)
{
    std::vector<quint16> w;
    for (int i = 0; i < count; ++i)
        w.push_back(quint16(link.RxFrame[size_t(3 + 2 * i)] << 8 | link.RxFrame[size_t(4 + 2 * i)]));
    return w;
}

// The normal reply to a read request (RTU, with CRC), words 1, 2, 3, ...
// unless given.
inline QByteArray readReply(const QByteArray &request, std::vector<quint16> words = {})
{
    const int fc = quint8(request.at(1));
    const int q = quint8(request.at(4)) << 8 | quint8(request.at(5));
    QByteArray f;
    f.append(request.at(0));
    f.append(char(fc));
    f.append(char(2 * q));
    for (int i = 0; i < q; ++i) {
        const quint16 w = i < int(words.size()) ? words[size_t(i)] : quint16(i + 1);
        f.append(char(w >> 8));
        f.append(char(w & 0xFF));
    }
    return withCrc(f);
}

// --- peers -----------------------------------------------------------------

// What a peer sends back: chunks, each after a pause.
struct Chunk {
    QByteArray bytes;
    int delayMs = 0;
};
using Script = std::function<std::vector<Chunk>(const QByteArray &request, int index)>;

// Reads one request: bytes until a short silence, at most waitMs for the
// first. Empty on time-out or when stop says so.
inline QByteArray readRequest(int fd, int waitMs, const std::atomic<bool> &stop, bool *closed = nullptr)
{
    QByteArray got;
    const qint64 end = realMs() + waitMs;
    while (!stop) {
        // A frame arrives in one burst on these links: a short silence ends it.
        const int wait = got.isEmpty() ? int(std::max<qint64>(0, std::min<qint64>(end - realMs(), 20))) : 2;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, wait);
        if (r == 0) {
            if (!got.isEmpty() || realMs() >= end)
                return got;
            continue;
        }
        if (r < 0)
            return got;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            if (n == 0 && closed)
                *closed = true;
            if (n < 0 && errno == EAGAIN)
                continue;
            return got;
        }
        got.append(buf, int(n));
    }
    return got;
}

// Base of the two peers: a thread that reads requests on a descriptor and
// answers them by the script.
class ScriptedPeer {
public:
    virtual ~ScriptedPeer() { stopThread(); }

    void setScript(Script s)
    {
        std::lock_guard<std::mutex> l(m_mx);
        m_script = std::move(s);
    }
    std::vector<QByteArray> requests() const
    {
        std::lock_guard<std::mutex> l(m_mx);
        return m_requests;
    }
    int requestCount() const
    {
        std::lock_guard<std::mutex> l(m_mx);
        return int(m_requests.size());
    }
    void clearRequests()
    {
        std::lock_guard<std::mutex> l(m_mx);
        m_requests.clear();
    }
    // Requests answered since the peer started (clearRequests keeps the
    // count), and how many bytes the last answer sent.
    int served() const
    {
        std::lock_guard<std::mutex> l(m_mx);
        return m_served;
    }
    int lastAnswerBytes() const
    {
        std::lock_guard<std::mutex> l(m_mx);
        return m_lastAnswerBytes;
    }

protected:
    void stopThread()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Answers requests on fd until it closes or the peer stops.
    void serve(int fd)
    {
        while (!m_stop) {
            bool closed = false;
            const QByteArray req = readRequest(fd, 50, m_stop, &closed);
            if (closed)
                return;
            if (req.isEmpty())
                continue;
            Script script;
            int index;
            {
                std::lock_guard<std::mutex> l(m_mx);
                index = int(m_requests.size());
                m_requests.push_back(req);
                script = m_script;
            }
            int answered = 0;
            for (const Chunk &c : script ? script(req, index) : std::vector<Chunk>{}) {
                if (c.delayMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
                if (c.bytes.isEmpty())
                    continue;
                if (c.bytes == "CLOSE")
                    return;
                [[maybe_unused]] ssize_t n = ::send(fd, c.bytes.constData(), size_t(c.bytes.size()), MSG_NOSIGNAL);
                if (n < 0)
                    n = ::write(fd, c.bytes.constData(), size_t(c.bytes.size()));
                answered += int(c.bytes.size());
            }
            std::lock_guard<std::mutex> l(m_mx);
            ++m_served;
            m_lastAnswerBytes = answered;
        }
    }

    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mx;
    Script m_script;
    std::vector<QByteArray> m_requests;
    int m_served = 0;
    int m_lastAnswerBytes = 0;
};

// A pseudo-terminal pair: the link opens the slave path, the peer answers
// on the master.
class PtyPeer : public ScriptedPeer {
public:
    PtyPeer()
    {
        int slave = -1;
        if (::openpty(&m_master, &slave, nullptr, nullptr, nullptr) == 0) {
            termios t{};
            ::tcgetattr(m_master, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(m_master, TCSANOW, &t);
            m_path = QString::fromLocal8Bit(::ttyname(slave));
            // Keep a slave descriptor so the master never sees a hang-up
            // while the link closes and re-opens its side.
            m_slaveHold = slave;
        }
    }
    ~PtyPeer() override
    {
        stopThread();
        if (m_master >= 0)
            ::close(m_master);
        if (m_slaveHold >= 0)
            ::close(m_slaveHold);
    }
    void start()
    {
        m_thread = std::thread([this] { serve(m_master); });
    }
    QString path() const { return m_path; }
    int master() const { return m_master; }

private:
    int m_master = -1;
    int m_slaveHold = -1;
    QString m_path;
};

// A loopback TCP server that answers every connection by the script; counts
// connections. Port 0 takes a free one; port() is 0 when the bind failed.
class TcpPeer : public ScriptedPeer {
public:
    explicit TcpPeer(const char *address = "127.0.0.1", quint16 port = 0)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        a.sin_port = htons(port);
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(m_listen, 8) == 0) {
            socklen_t len = sizeof a;
            ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
            m_port = ntohs(a.sin_port);
        }
    }
    ~TcpPeer() override
    {
        stopThread();
        if (m_listen >= 0)
            ::close(m_listen);
    }
    void start()
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd p{m_listen, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0)
                    continue;
                const int fd = ::accept(m_listen, nullptr, nullptr);
                if (fd < 0)
                    continue;
                ++m_connections;
                serve(fd);
                ::close(fd);
            }
        });
    }
    int port() const { return m_port; }
    QString portText() const { return QString::number(m_port); }
    int connections() const { return m_connections; }

private:
    int m_listen = -1;
    int m_port = 0;
    std::atomic<int> m_connections{0};
};

} // namespace linktest
