#pragma once
// The simulator's state and its workings, shared by the files of its
// endpoints (ptybus.cpp, directlink.cpp, modbustcp.cpp), its thread
// (connections.cpp), its replies and journal (replies.cpp) and its public
// calls (simulator.cpp). Every member runs under mx.
#include "lib/simulator.h"

#include "lib/frames.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pvsim {

// A reply that has not reached its TCP peer or the pty for this long is
// dropped rather than queued without bound; so is a flood that forms no
// frame.
constexpr int kMaxQueuedOut = 64 * 1024;

inline QString errnoText(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

struct Simulator::Impl {
    struct Conn {
        int fd = -1;
        Endpoint endpoint = Endpoint::Pty;
        int number = 0;
        int device = 0; // the device behind a Wi-Fi or bridge connection
        QByteArray in;
        qint64 inStartUs = 0;
        qint64 lastRxUs = 0;
        bool silenceArmed = false;
        QByteArray out;
    };
    struct Listener {
        int fd = -1;
        Endpoint endpoint = Endpoint::Wifi;
        int port = 0;
        int device = 0;
    };
    // One reply on its way out, with what spoils it.
    struct Reply {
        int who = 0; // device handle, kLoggerHandle or kBridgeHandle
        Outcome outcome;
        bool modbus = false;
        int address = 0;     // RTU address byte / MBAP unit
        QByteArray mbapHead; // transaction and protocol identifiers (MBAP)
        QByteArray rawHead;  // header before a raw frame on Modbus TCP
    };
    // What the faults that matched do to a reply's sending.
    struct Spoil {
        bool drop = false;
        bool close = false;
        qint64 delayUs = 0;
        int splitAt = 0;
        qint64 splitGapUs = 0;
        qint64 repeatUs = -1; // a copy goes out this much after the reply
    };

    mutable std::mutex mx;
    mutable std::condition_variable journalCv;
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    // Time a test clock skipped (advanceUs): the devices' time runs on with
    // the console's. Stopped: real time no longer counts (stoppedAtUs).
    std::atomic<qint64> skippedUs{0};
    std::atomic<bool> stopped{false};
    std::atomic<qint64> stoppedAtUs{0};

    std::vector<std::unique_ptr<Device>> devices;
    std::optional<Logger> logger;
    BridgeControl bridge;
    std::vector<Listener> listeners;
    std::map<int, Conn> conns; // by number; 0 is the pty
    int nextConn = 1;
    QString ptyPath;
    QString ptyLink;
    int ptySlaveHold = -1;

    std::multimap<qint64, std::function<void()>> tasks;
    std::map<int, Fault> faultList;
    int nextFault = 1;
    bool silent = false;
    ReplyAddress replyAddress = ReplyAddress::Echo255;
    qint64 latencyUs = 0;
    bool wireTiming = false;
    QList<JournalEntry> journal;

    int wakeFd = -1;
    std::thread thread;
    bool stopping = false;
    bool runningFlag = false;

    Impl() { wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
    ~Impl();

    qint64 realUs() const
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    }
    qint64 now() const { return (stopped ? stoppedAtUs.load() : realUs()) + skippedUs.load(); }
    void wake()
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    }
    void schedule(qint64 due, std::function<void()> fn) { tasks.emplace(due, std::move(fn)); }
    Device *device(int h) const { return h >= 0 && h < int(devices.size()) ? devices[h].get() : nullptr; }

    // ---- the journal and who is who (replies.cpp)
    void log(JournalEntry e);
    void note(Endpoint ep, int conn, const QString &text);
    void received(Endpoint ep, int conn, const QByteArray &frame, int baud, const QList<int> &heard);
    void journalWrites(int who, const Outcome &o, Endpoint ep, int conn);
    int idOf(int who) const;
    QString whoText(int who) const;

    // ---- sending (replies.cpp)
    // deliverAtOnce: bytes sent on the pseudo-terminal are readable on its
    // terminal side before the thread goes on.
    bool deliverAtOnce = false;
    int terminalQueued() const;
    void awaitTerminal(int before, int sent) const;
    void flush(Conn &c);
    void sendNow(int connNumber, const QByteArray &bytes);
    void closeConn(int number, const QString &why);
    void applyAfter(int who, const Outcome &o, Endpoint ep, int conn);
    bool matches(const Fault &f, Endpoint ep, const Reply &r) const;
    QByteArray build(Endpoint ep, int conn, Reply &r, Spoil &s);
    qint64 dispatchReply(Endpoint ep, int conn, Reply r, qint64 due, int baud);

    // ---- the endpoints: a whole frame received (ptybus.cpp, directlink.cpp,
    // modbustcp.cpp)
    int ptyBaud() const;
    void closePtyNow();
    void dispatchBus(const QByteArray &frame, FrameKind kind, qint64 startUs);
    void collide(std::vector<Reply> &replies);
    void dispatchDirect(Conn &c, const QByteArray &frame, FrameKind kind);
    // A new connection's effect on its endpoint (the bridge's session).
    void connectedDirect(const Conn &c);
    void dispatchMbap(Conn &c, const QByteArray &frame, FrameKind kind);

    // ---- the thread and its connections (connections.cpp)
    qint64 silenceUs(const Conn &c) const;
    void armSilence(int number);
    void silenceCheck(int number);
    void process(int number);
    void readable(int number);
    void accept(const Listener &l);
    void run();
    int listen(Endpoint ep, int port, int dev, QString *error, const QString &address = QStringLiteral("127.0.0.1"));
};

} // namespace pvsim
