#pragma once
#include "link/mysock.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

// The Modbus TCP gateway: outside Modbus TCP clients connect, and each of
// their requests is performed on the inverter the window talks to, over
// whatever transport is open. The gateway never talks to the inverter: a
// client thread places the request in the protocol object's pending-command
// slot and the communication cycle performs it at the end of its pass. The
// threads meet the main thread only there, under Modbus::GatewayLock; their
// log lines leave through a sink that must never block (the window posts
// them to its event log).
namespace pv {

class Modbus;

// ---- requests and answers (no sockets, no threads) --------------------------

// Why the gateway answers a request itself, with a Modbus exception.
enum class GatewayFault {
    None,
    NotRelayed,   // a function the gateway does not relay
    BadValue,     // quantity or coil value outside the Modbus limits, malformed PDU
    WriteLocked,  // the profile locks writes
    NoConnection, // no connection open: nothing performs requests
    NoPath,       // a unit identifier that no device on the bus can have
    NoAnswer,     // not performed in time, or no accepted reply from the inverter
};

// The Modbus exception code of a fault (0 for None).
uint8_t gatewayExceptionCode(GatewayFault fault);

// The bus address a request for this unit identifier is performed at, or
// -1 when no device can answer for it. Behind Wi-Fi, the bridge and the
// network data logger stands one device, which takes every unit. On a
// serial bus unit 1 to 247 is that inverter, and 0 and 255 (clients that
// name no unit) the inverter the console polls: 0 is never broadcast, since
// a broadcast has no reply to hand back. 248 to 254 are reserved.
int gatewayTargetAddress(uint8_t unit, bool serialBus, uint8_t polled);

// The pending-command codes of relayed requests lie in this range.
constexpr uint32_t kGatewayFirstCode = 5020;
constexpr uint32_t kGatewayLastCode = 5030;

// A function the gateway relays, with its own command code and the values
// its second field may take (a quantity for reads, the value for writes).
struct RelayedFunction {
    uint8_t function;
    uint32_t code;
    uint16_t minValue;
    uint16_t maxValue;
    bool coilState; // only 0x0000 and 0xFF00
};

// nullptr for a function (or code) that is not relayed.
const RelayedFunction *relayedByFunction(uint8_t function);
const RelayedFunction *relayedByCode(uint32_t code);

// One MBAP request as the client framed it.
struct MbapRequest {
    uint16_t transaction = 0;
    uint16_t protocol = 0;
    uint8_t unit = 0;
    QByteArray pdu; // function code and data

    uint8_t function() const { return pdu.isEmpty() ? 0 : uint8_t(pdu[0]); }
    // The two 16-bit fields after the function code (0 when missing).
    uint16_t address() const { return word(1); }
    uint16_t value() const { return word(3); }

private:
    uint16_t word(int at) const;
};

// Collects what a client sends into whole MBAP frames: a frame split over
// several receives waits for its rest, several frames in one receive come
// out one after another. A header that is not Modbus TCP (protocol other
// than 0, a length that no request can have) ends the collection: the
// stream can no longer be framed.
class MbapCollector {
public:
    enum class Next { Frame, More, Bad };
    // Unit identifier and PDU: the largest Modbus TCP frame is 260 bytes.
    static constexpr int kMaxLength = 254;

    void append(const uint8_t *bytes, int count);
    Next next(MbapRequest *out);
    int pending() const { return int(m_buf.size()); }
    // Bytes still to come before next() can say more than More: to the
    // length field, then to the frame's end; 0 when it can say now.
    int missing() const;

private:
    QByteArray m_buf;
    bool m_bad = false;
};

// The request's own answer when the gateway does not relay it (None: relay).
GatewayFault checkRequest(const MbapRequest &request);
// Exception reply: the request's transaction, protocol and unit identifiers,
// function code + 0x80 and the fault's code.
QByteArray exceptionReply(const MbapRequest &request, GatewayFault fault);
// The inverter's answer (a reply or its own exception) under the request's
// identifiers.
QByteArray relayReply(const MbapRequest &request, const QByteArray &pdu);
// "Rx: " / "Tx: " followed by two upper-case hex digits and a blank per byte.
QString gatewayHexText(const char *prefix, const uint8_t *bytes, int count);

// ---- the server and its threads ---------------------------------------------

using GatewayLog = std::function<void(const QString &)>;

class Gateway {
public:
    struct Timing {
        int idleMs = 2000; // a client silent this long is disconnected
        int pollMs = 100;  // the client thread looks at the slot this often
        int polls = 50;    // and gives up after this many looks
        int frameMs = 2000; // a request must be whole this long after its first byte
        // Served at once. When all are taken, a newcomer from an address that
        // holds fewer slots takes the slot of the longest-silent client of the
        // address that holds the most; otherwise it is closed at once.
        int maxClients = 32;
        // A slot is given up only by a client that has held it and asked
        // nothing whole for this long, and only one slot each evictGapMs:
        // a flood that reconnects at once costs an accept and a close, never
        // a storm of threads taking each other's slots.
        int evictAfterMs = 250;
        int evictGapMs = 100;
        // While it turns connections away, the accepting thread takes those
        // queued meanwhile together this often, not each as it comes: a
        // flood that reconnects at once costs a wake-up per batch, and a
        // newcomer waits at most this long for its turn.
        int refusedBatchMs = 20;
        // Closed and refused connections are said at most this often per
        // peer address.
        int refusedLineMs = 60000;
    };
    // Starts a client's thread; throws what std::thread throws when the
    // system has no thread to give (tests stand in such a system).
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;
    // The inverter's answer to one relayed request.
    struct Outcome {
        GatewayFault fault = GatewayFault::NoAnswer;
        QByteArray pdu; // function code and data, when fault is None
    };
    enum class StartResult { Listening, Failed, AlreadyRunning };

    Gateway(Modbus &link, LyrServer &server);
    ~Gateway();
    Gateway(const Gateway &) = delete;
    Gateway &operator=(const Gateway &) = delete;

    // Main thread, before Start.
    void SetLog(GatewayLog log);
    void SetTiming(const Timing &timing);
    void SetThreadStarter(ThreadStarter starter);

    // Listens on every local IPv4 address and starts accepting. Failed: the
    // reason is logged and *err holds the system's code.
    StartResult Start(const QString &port, int *err = nullptr);
    // Shuts the listening socket and every client's connection, ends and
    // joins every thread. Main thread; nothing of it waits for the window.
    void Stop();
    bool Running() const;
    quint16 Port() const;
    int ClientThreads() const;

    // ---- the main thread's side
    // The cycle runs (requests can be performed) or has ended.
    void SetLinkOpen(bool open);
    // The cycle has cleared the slot at the end of its pass: a waiting
    // request may go in now.
    void PassEnded();
    // The unit identifier the request with this ticket was sent to (0 when
    // it is no longer waiting).
    uint8_t UnitOf(uint32_t ticket);
    // After the link's exchange for the request with this ticket: keeps the
    // link's reply in the reply buffer, hands the client its answer and
    // clears the slot, in one step under the lock.
    void Served(uint32_t ticket, uint8_t function);
    // The request with this ticket is answered with the fault's exception
    // and never performed (the write lock, a unit nothing answers for).
    void Refused(uint32_t ticket, GatewayFault fault);

    // ---- a client thread's side
    // Places the request once the slot is empty and this request's turn has
    // come, and waits for its answer, all within polls x pollMs.
    Outcome Relay(uint8_t function, uint16_t address, uint16_t value, uint8_t unit);
    // The full answer of one framed request.
    QByteArray Answer(const MbapRequest &request);

private:
    class AcceptThread;
    class SelectThread;

    void log(const QString &line) const;
    void acceptLoop();
    void serveClient(SelectThread &thread);
    void reapFinished();
    bool admit(const QString &address);
    void refuse(const QString &key, const std::function<QString()> &started, const std::function<QString()> &more);
    void endRefusals(bool all);

    Modbus &m_link;
    LyrServer &m_server;
    GatewayLog m_log;
    Timing m_timing;
    ThreadStarter m_startThread;

    // Under m_threadsLock.
    mutable std::mutex m_threadsLock;
    std::unique_ptr<AcceptThread> m_accept;
    std::list<std::unique_ptr<SelectThread>> m_clients;
    // Refusals and closings, by what and whose (a key per kind and peer
    // address), counted so that a flood of connections is no flood of log lines.
    struct Refusing {
        int unsaid = 0; // refused since the last line about them
        std::chrono::steady_clock::time_point said, last;
        QString more; // the count's line, %1 the count
    };
    std::map<QString, Refusing> m_refusing;
    std::chrono::steady_clock::time_point m_lastEviction{};
    std::atomic<bool> m_acceptDone{true};
    std::atomic<bool> m_stopping{false};
    std::condition_variable m_stopped; // ends the accepting thread's pause

    // Under m_link.GatewayLock.
    bool m_linkOpen = false;
    uint32_t m_lastTicket = 0;
    std::deque<uint32_t> m_queue;               // waiting requests, first come first placed
    std::map<uint32_t, Outcome> m_results;      // answers not yet taken
    std::map<uint32_t, uint8_t> m_units;        // the unit of each waiting request
    std::condition_variable m_changed;
};

} // namespace pv
