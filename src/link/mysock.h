#pragma once
#include "platform/socket.h"

#include <sys/socket.h>

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// TCP for the inverter link: a client that keeps one socket per slave ID and
// exchanges whole frames with bounded waits (Wi-Fi access point, Bluetooth
// bridge, data logger), and the gateway's listening server. Every outgoing
// connection passes the loopback-only guard of the socket layer.
namespace pv {

class LyrClient;

// Start and end one use of the socket library. POSIX sockets need no
// start-up; kept so every socket transport opens and closes the same way.
int SockStartup(LyrClient *client);
int SockCleanup(LyrClient *client);

class LyrClient {
public:
    static constexpr int kSlotCount = 256;
    static constexpr int kRxSize = 1024;

    // The bytes of the last receive, followed by a terminating zero.
    std::array<uint8_t, kRxSize> RxBuf{};
    // Bytes of the last receive; 0 before one and when nothing came.
    int32_t RxLen = 0;
    // How long before the last receive returned its bytes had arrived (by
    // the kernel's stamp); 0 when not known or nothing came.
    int64_t RxAgeUs = 0;
    // One socket per slave ID; an invalid socket is an empty slot.
    std::array<TcpSocket, kSlotCount> Slot;

    // Resolves host and port and starts the connection without waiting for
    // it. 0 started (a socket is in the slot); -1 no socket could be set up
    // (the slot is empty).
    int Connect(int slot, const QString &host, const QString &port);
    // Waits, handling window messages, until the slot's connection has come
    // about, at most ms. 0 connected; 1 refused or not complete in time (the
    // slot is then emptied, so the next send fails and the next exchange
    // connects anew).
    int WaitConnected(int slot, int ms);
    // Sends every byte. 0 sent; 1 failed (the slot is emptied) or no socket.
    int Send(int slot, const uint8_t *bytes, int count);
    // Waits up to seconds (plus 10 ms) for something to receive, then takes
    // at most 1,023 bytes into RxBuf. 0 when a receive was done: RxLen bytes,
    // or 0 bytes when the peer has closed (the slot is then emptied). 1 when
    // nothing came in time or the receive failed (the slot is emptied).
    int Recv(int slot, int seconds);
    // The same with a wait in milliseconds.
    int RecvMs(int slot, int ms);
    // 0 readable, 1 not readable in time, -1 error. The window's messages
    // are handled while it waits.
    int WaitReadable(int slot, int seconds);
    // Drops bytes that arrived after the last exchange (a late reply); a
    // peer that has closed meanwhile empties the slot. Never waits.
    void Discard(int slot);
    // The same, but the bytes are appended to out (at most 64 KiB) for the
    // caller to look through.
    void Take(int slot, std::vector<uint8_t> &out);

    bool HasSocket(int slot) const;
    // The system's reason for the slot's last failure ("Connection
    // refused"), or "timed out" when it gave none (a wait ran out).
    QString Reason(int slot) const;
    void CloseSlot(int slot);
    void CloseAll();

private:
    static bool validSlot(int slot) { return slot >= 0 && slot < kSlotCount; }
};

// The accept call of the gateway server (tests install one that fails as
// the system can); nullptr restores accept4. Returns the one replaced.
using AcceptFunction = int (*)(int fd, sockaddr *addr, socklen_t *len, int flags);
AcceptFunction setAcceptFunction(AcceptFunction fn);

// One client of the gateway server.
struct SockVector {
    int Socket = -1;
    QString Address; // dotted IPv4 text
};

// Where the server's log lines go (the gateway posts them to the event log
// on the main thread).
using SockLog = std::function<void(const QString &)>;

class LyrServer {
public:
    LyrServer() = default;
    LyrServer(const LyrServer &) = delete;
    LyrServer &operator=(const LyrServer &) = delete;

    static constexpr int kAcceptRetryMs = 100;

    // Listens on every local IPv4 address (127.0.0.1 alone while
    // PVCONSOLE_LOOPBACK_ONLY=1). 0 listening; 1 failed, the reason logged
    // with its code.
    int Listen(const QString &port, const SockLog &log);
    // Waits for one client and accepts it (blocking; any thread). 0 accepted:
    // ClientSocket holds its socket, which belongs to the caller from now on,
    // ClientAddress the peer's address, and the client is listed. A failure that may pass (no descriptor or
    // memory free) is logged once and the accept tried again every 100 ms.
    // 1 failed (woken, or the socket is gone): the listening socket is closed.
    int Accept(const SockLog &log);
    // Whether a client waits to be accepted now (no wait).
    bool ClientWaiting() const;
    // A plain wait on a client socket, for any thread (it reads no clock of
    // the window). 0 readable, 1 time-out, -1 error.
    static int WaitReadable(int socket, int seconds);
    static int WaitReadableMs(int socket, int ms);
    // Closes the listening socket if it is still open; called by the thread
    // that accepts. Client sockets are left to their owners. Returns 0.
    int Close();
    // Makes an accept that waits on another thread fail, so that thread
    // ends and closes the server.
    void Wake();

    // Removes the client's entry (if listed) and closes its socket.
    void RemoveClient(int socket);
    // Closes a client turned away at once with a reset: a flood's thousands
    // of refused connections then leave no closing state in the kernel.
    void RefuseClient(int socket);
    // Shuts every listed client's connection down (its thread then sees the
    // end and removes it); the sockets stay open until their owners close
    // them, so no descriptor is closed twice or under another's feet.
    void ShutdownClients();
    // The connected clients, in the order accepted (a copy: the accepting
    // thread appends while the main thread removes).
    std::vector<SockVector> Clients() const;
    bool IsListening() const { return ListenSocket.isListening(); }
    quint16 Port() const { return ListenSocket.port(); }

    TcpListener ListenSocket;
    int ClientSocket = -1;
    QString ClientAddress; // the last accepted client's, dotted IPv4 text

private:
    void log(const SockLog &sink, const QString &line) const;

    // The listening descriptor is closed by the accepting thread and woken
    // by the main thread: both under this lock, so a wake never reaches a
    // descriptor number that has been reused meanwhile.
    mutable std::mutex m_listenLock;
    mutable std::mutex m_clientsLock;
    std::vector<SockVector> m_clients; // in the order accepted
};

// The program's one gateway server.
LyrServer &GatewayServer();

} // namespace pv
