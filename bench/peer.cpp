/*
 * Replays a list of recorded request frames as a master and measures the wall time and thread CPU
 * it took. Each entry point opens its own connection before starting the clocks, then for each
 * exchange sends the request, collects the reply, compares its length with the recorded one and
 * sleeps the fixed waits. The clocks stop in a shared last step before the connection is closed.
 * Nothing is kept between calls.
 */
#include "bench/peer.h"

#include <modbus.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace benchkit {
namespace {

double nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Sleeps until the monotonic clock reads atMs (at once when it has passed).
void sleepUntil(double atMs)
{
    timespec t{};
    t.tv_sec = time_t(atMs / 1e3);
    // The deadline is absolute, so going back to sleep after a signal does not lengthen the wait.
    t.tv_nsec = long((atMs - double(t.tv_sec) * 1e3) * 1e6);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

// The reply's length of a request whose reply is not known (the console's
// read waits for it).
int expectedLength(const QByteArray &rtu)
{
    // Too short to hold a register count at bytes 4 and 5.
    if (rtu.size() < 6)
        return int(rtu.size());
    const quint8 fc = quint8(rtu.at(1));
    const int q = quint8(rtu.at(4)) << 8 | quint8(rtu.at(5));
    // Reading 40 registers gives 2 * 40 + 5 = 85 bytes; reading 10 bits gives 17 / 8 = 2 data
    // bytes, so 7. Other functions are taken to answer with as many bytes as the request has.
    return fc == 3 || fc == 4 ? 2 * q + 5 : fc == 1 ? (q + 7) / 8 + 5 : int(rtu.size());
}

// The cycle's sleep when exchange i ended a pass's readers.
void passSleep(const QList<int> &passEnds, int i)
{
    if (passEnds.contains(i))
        sleepUntil(nowMs() + waits::kPassMs);
}

// The figures of a run that started at t0 with cpu0 of the thread's time.
void finish(PeerRun &run, double t0, double cpu0)
{
    run.wallMs = nowMs() - t0;
    run.cpuMs = ThreadCpuMs() - cpu0;
    // Set even when a send failed halfway, so a caller must also compare answered with the number
    // of exchanges.
    run.ran = true;
}

} // namespace

PeerRun ReplayRtu(const QString &device, int baud, const QList<Exchange> &exchanges, bool logger,
                  const QList<int> &passEnds)
{
    PeerRun run;
    modbus_t *ctx = modbus_new_rtu(device.toLocal8Bit().constData(), baud, 'N', 8, 1);
    if (!ctx || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "libmodbus on %s: %s\n", qPrintable(device), modbus_strerror(errno));
        if (ctx)
            modbus_free(ctx);
        return run;
    }
    uint8_t rsp[MODBUS_RTU_MAX_ADU_LENGTH];
    // Both clocks start after the connect, which keeps its cost out of the figures.
    const double cpu0 = ThreadCpuMs();
    const double t0 = nowMs();
    double last = t0;
    for (int i = 0; i < exchanges.size(); ++i) {
        const Exchange &x = exchanges[i];
        // The polls of the console's read bound a missing reply.
        const int polls = x.reply.isEmpty() ? (expectedLength(x.request) < 10 ? 4 : expectedLength(x.request) <= 20 ? 6 : 10)
                                            : 10;
        // A missing reply to a 2-register read would be 9 bytes long, hence 4 polls; one to a
        // 40-register read, 85 bytes, gets 10.
        const double limitMs = polls * waits::kPollMs;
        modbus_set_response_timeout(ctx, uint32_t(limitMs / 1000), uint32_t(int(limitMs) % 1000) * 1000);
        // libmodbus takes only replies from the slave it is set to.
        modbus_set_slave(ctx, quint8(x.request.at(0)));
        // Counted from the end of the previous exchange with all its sleeps, and from t0 for the
        // first one.
        sleepUntil(last + waits::kGapMs);
        const double sent = nowMs();
        // The recorded frame's last two bytes are its CRC; libmodbus appends its own.
        if (modbus_send_raw_request(ctx, reinterpret_cast<const uint8_t *>(x.request.constData()),
                                    int(x.request.size()) - 2) < 0) {
            std::fprintf(stderr, "libmodbus send: %s\n", modbus_strerror(errno));
            break;
        }
        if (logger)
            sleepUntil(sent + waits::kLoggerMs);
        // Returns the whole frame's length, CRC included, or -1 on a timeout or a bad frame.
        const int n = modbus_receive_confirmation(ctx, rsp);
        if (n > 0 && n == x.reply.size())
            ++run.answered;
        else if (qEnvironmentVariableIsSet("BENCH_PEER_DEBUG"))
            std::fprintf(stderr, "peer: %d bytes for %d (%s)\n", n, int(x.reply.size()), modbus_strerror(errno));
        // Measured from the send, so time already spent receiving counts towards it.
        if (x.exception())
            sleepUntil(sent + waits::kExceptionPolls * waits::kPollMs);
        passSleep(passEnds, i);
        last = nowMs();
    }
    finish(run, t0, cpu0);
    modbus_close(ctx);
    modbus_free(ctx);
    return run;
}

PeerRun ReplayTcp(int port, const QList<Exchange> &exchanges, const QList<int> &passEnds)
{
    PeerRun run;
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
    if (!ctx || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "libmodbus on port %d: %s\n", port, modbus_strerror(errno));
        if (ctx)
            modbus_free(ctx);
        return run;
    }
    // One second, 0 microseconds.
    modbus_set_response_timeout(ctx, 1, 0);
    uint8_t rsp[MODBUS_TCP_MAX_ADU_LENGTH];
    const double cpu0 = ThreadCpuMs();
    const double t0 = nowMs();
    for (int i = 0; i < exchanges.size(); ++i) {
        const Exchange &x = exchanges[i];
        // Unit and PDU: libmodbus writes its own MBAP header.
        if (x.request.size() <= 6 ||
            modbus_send_raw_request(ctx, reinterpret_cast<const uint8_t *>(x.request.constData()) + 6,
                                    int(x.request.size()) - 6) < 0) {
            std::fprintf(stderr, "libmodbus send: %s\n", modbus_strerror(errno));
            break;
        }
        // The length includes the MBAP header, as the recorded reply's does.
        const int n = modbus_receive_confirmation(ctx, rsp);
        if (n > 0 && n == x.reply.size())
            ++run.answered;
        // Starts once the reply is in or has timed out, not at the send.
        sleepUntil(nowMs() + waits::kAfterExchangeMs);
        passSleep(passEnds, i);
    }
    finish(run, t0, cpu0);
    modbus_close(ctx);
    modbus_free(ctx);
    return run;
}

PeerRun ReplayRtuOverTcp(int port, const QList<Exchange> &exchanges, double afterMs, const QList<int> &passEnds)
{
    PeerRun run;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(quint16(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        std::fprintf(stderr, "socket to port %d failed\n", port);
        if (fd >= 0)
            ::close(fd);
        return run;
    }
    // Without this, small frames could be held back to be merged, which would show up as peer
    // time.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const double cpu0 = ThreadCpuMs();
    const double t0 = nowMs();
    for (int i = 0; i < exchanges.size(); ++i) {
        const Exchange &x = exchanges[i];
        // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that
        // ends the process.
        if (::send(fd, x.request.constData(), size_t(x.request.size()), MSG_NOSIGNAL) != x.request.size())
            break;
        // The reply's bytes, until its length or the 6 s receive wait.
        const int want = x.reply.isEmpty() ? expectedLength(x.request) : int(x.reply.size());
        int got = 0;
        char buf[1024];
        // One deadline for the whole reply: a frame arriving in pieces does not restart the wait.
        const double until = nowMs() + 6000;
        while (got < want) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, int(until - nowMs()) + 1) <= 0)
                break;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // 0 means the other end closed the connection.
            if (n <= 0)
                break;
            // Bytes are only counted; their content and CRC are not checked here.
            got += int(n);
        }
        if (got == x.reply.size())
            ++run.answered;
        if (afterMs > 0)
            sleepUntil(nowMs() + afterMs);
        passSleep(passEnds, i);
    }
    finish(run, t0, cpu0);
    ::close(fd);
    return run;
}

} // namespace benchkit
