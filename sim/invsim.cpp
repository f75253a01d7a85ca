// invsim: the simulated inverter installation as a program, for trying the
// console without hardware (scripts/run --sim) and for tests that want a
// separate process. See sim/README.md.

#include "lib/commands.h"
#include "lib/datafile.h"
#include "lib/loopback.h"
#include "lib/simulator.h"

#include <QDir>
#include <QStringList>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Printed to standard output by --help and to standard error for an unknown option. The defaults
// named here are written out by hand and are set again at the top of main(), so the two must be
// changed together.
const char kUsage[] =
    "usage: invsim [options]\n"
    "  --data <dir>               folder of the data files (default: the source tree's sim/data)\n"
    "  --device <file>[:id[:baud[:serial]]] a device on the bus (repeatable); the serial\n"
    "                             number replaces the data file's, so one file gives many\n"
    "                             inverters; the default bus is\n"
    "                             inverter-1p.txt, inverter-3p.txt, legacy-inverter.txt and\n"
    "                             inverter-plc.txt (behind the data logger)\n"
    "  --logger <id>:<baud>       the data logger's ID (240-249) and rate (default 247:38400)\n"
    "  --no-logger                no data logger\n"
    "  --pty-link <path>          make a symbolic link to the pseudo-terminal there\n"
    "  --no-pty                   no pseudo-terminal\n"
    "  --wifi-port <n>            RTU-in-TCP Wi-Fi endpoint (default 5001; 0 any free, -1 off)\n"
    "  --wifi-device <n>          the device behind it (default 0)\n"
    "  --bridge-port <n>          Bluetooth bridge endpoint (default 5020; 0 any free, -1 off)\n"
    "  --bridge-device <n>        the device behind it (default 1, or 0 with one device)\n"
    "  --tcp-port <n>             Modbus TCP data-logger endpoint (default 1502; 0 any free, -1 off)\n"
    "  --control-port <n>         command channel on a loopback port (default off; 0 any free)\n"
    "  --stdin-control            read commands from standard input; end when it ends\n"
    "  --latency <ms>             response latency (default 5)\n"
    "  --no-wire-time             answer after the latency alone, not at wire speed\n"
    "  --own-id                   answer slave 255 with the device's own ID\n"
    "Everything listens on 127.0.0.1 only. Ends on SIGTERM or SIGINT.\n";

// Returns the exit status, so that main() can report a setup error and end in one statement.
int fail(const QString &text)
{
    std::fprintf(stderr, "invsim: %s\n", qPrintable(text));
    return 2;
}

// Flushes after each line, because standard output into a pipe is buffered in blocks and a program
// waiting there for a port number or "ready" would not see it in time.
void say(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

// Sends the whole of bytes, going on after a short write, and returns false once the other end
// takes no more. The descriptor may be a control connection or standard output: send() is tried
// first, and ENOTSOCK leads to a plain write().
bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) {
            const ssize_t m = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (m <= 0)
                return false;
            done += m;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// A reply is its lines followed by one empty line, so that a client knows
// where it ends.
QByteArray replyBytes(const QString &reply)
{
    // The first newline ends the reply's last line and the second makes the empty line: "ok" goes
    // out as "ok", newline, newline. A reply with an empty line inside it would seem to end there.
    return (reply + QStringLiteral("\n\n")).toUtf8();
}

struct DeviceArg {
    QString file;
    // The id and baud stay 0 when the argument leaves them out, and go to addDeviceFile() as they
    // are.
    int id = 0;
    int baud = 0;
    QByteArray serial = {}; // empty: the data file's
};

} // namespace

// Builds the whole installation before anything runs: options, devices, logger, pseudo-terminal,
// endpoints, signals and control port, then start(). A failure on the way returns 2. After that
// one poll loop serves the commands until a signal, a quitting command or the end of standard
// input.
int main(int argc, char **argv)
{
    QString dataDir = pvsim::defaultDataDir();
    QList<DeviceArg> deviceArgs;
    bool withLogger = true;
    pvsim::LoggerSpec loggerSpec;
    QString ptyLink;
    bool withPty = true;
    int wifiPort = 5001, bridgePort = 5020, tcpPort = 1502, controlPort = -1;
    // These tell a port that was asked for from a default one, which the number alone cannot:
    // --wifi-port 5001 counts as asked for.
    bool wifiPortGiven = false, bridgePortGiven = false, tcpPortGiven = false;
    // The bridge's -1 means not chosen. It is settled once the devices are added, since it depends
    // on their number.
    int wifiDevice = 0, bridgeDevice = -1;
    bool stdinControl = false;
    int latencyMs = 5;
    bool wireTime = true;
    bool ownId = false;

    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args.at(i);
        // Takes the next argument as the option's value. It moves the loop's own i forward, so the
        // loop does not then read the value as an option. With nothing left it returns false and
        // leaves out alone.
        auto value = [&](QString *out) {
            if (i + 1 >= args.size())
                return false;
            *out = args.at(++i);
            return true;
        };
        // The bounds are inclusive, and toInt() refuses trailing text, so "5x" fails just as a
        // number out of range does. The target is written only on success.
        auto intValue = [&](int *out, int lo, int hi) {
            QString v;
            bool ok = false;
            if (!value(&v))
                return false;
            const int n = v.toInt(&ok);
            if (!ok || n < lo || n > hi)
                return false;
            *out = n;
            return true;
        };
        QString v;
        bool ok = true;
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == QLatin1String("--data")) {
            ok = value(&dataDir);
        } else if (a == QLatin1String("--device")) {
            ok = value(&v);
            if (ok) {
                // split() gives at least one part, so at(0) exists. For "inverter-1p.txt:3::ABC"
                // the parts give ID 3, baud 0 because the third part is empty, and serial ABC. An
                // empty baud is accepted this way, but an empty ID fails in toInt().
                const QStringList parts = v.split(QLatin1Char(':'));
                DeviceArg d;
                d.file = parts.at(0);
                if (parts.size() > 1)
                    d.id = parts.at(1).toInt(&ok);
                if (ok && parts.size() > 2 && !parts.at(2).isEmpty())
                    d.baud = parts.at(2).toInt(&ok);
                if (parts.size() > 3)
                    d.serial = parts.at(3).toLatin1();
                // Keeps an earlier parse failure in ok while adding the limits: at most four
                // parts, and a serial number of no more than 16 bytes.
                ok = ok && parts.size() <= 4 && d.id >= 0 && d.id <= 254 && d.baud >= 0 && d.serial.size() <= 16;
                deviceArgs << d;
            }
        } else if (a == QLatin1String("--logger")) {
            ok = value(&v);
            const QStringList parts = v.split(QLatin1Char(':'));
            ok = ok && parts.size() == 2;
            if (ok) {
                loggerSpec.id = parts.at(0).toInt(&ok);
                if (ok)
                    loggerSpec.baud = parts.at(1).toInt(&ok);
                ok = ok && loggerSpec.id >= 1 && loggerSpec.id <= 254 && loggerSpec.baud > 0;
            }
        } else if (a == QLatin1String("--no-logger")) {
            withLogger = false;
        } else if (a == QLatin1String("--pty-link")) {
            ok = value(&ptyLink);
        } else if (a == QLatin1String("--no-pty")) {
            withPty = false;
        } else if (a == QLatin1String("--wifi-port")) {
            ok = intValue(&wifiPort, -1, 65535);
            wifiPortGiven = true;
        } else if (a == QLatin1String("--wifi-device")) {
            ok = intValue(&wifiDevice, 0, 1000);
        } else if (a == QLatin1String("--bridge-port")) {
            ok = intValue(&bridgePort, -1, 65535);
            bridgePortGiven = true;
        } else if (a == QLatin1String("--bridge-device")) {
            ok = intValue(&bridgeDevice, 0, 1000);
        } else if (a == QLatin1String("--tcp-port")) {
            ok = intValue(&tcpPort, -1, 65535);
            tcpPortGiven = true;
        } else if (a == QLatin1String("--control-port")) {
            ok = intValue(&controlPort, -1, 65535);
        } else if (a == QLatin1String("--stdin-control")) {
            stdinControl = true;
        } else if (a == QLatin1String("--latency")) {
            ok = intValue(&latencyMs, 0, 60000);
        } else if (a == QLatin1String("--no-wire-time")) {
            wireTime = false;
        } else if (a == QLatin1String("--own-id")) {
            ownId = true;
        } else {
            std::fputs(kUsage, stderr);
            return fail(QStringLiteral("unknown option %1").arg(a));
        }
        // One check serves all the options. ok starts true on each round, so options without a
        // value pass.
        if (!ok)
            return fail(QStringLiteral("bad or missing value for %1").arg(a));
    }

    pvsim::Simulator sim;
    // With even one --device given, none of these is added.
    if (deviceArgs.isEmpty())
        deviceArgs = {{QStringLiteral("inverter-1p.txt"), 0, 0},
                      {QStringLiteral("inverter-3p.txt"), 0, 0},
                      {QStringLiteral("legacy-inverter.txt"), 0, 0},
                      {QStringLiteral("inverter-plc.txt"), 0, 0}};
    for (const DeviceArg &d : deviceArgs) {
        QString error;
        const QString path = QDir(dataDir).filePath(d.file);
        // The handle is the device number that --wifi-device and --bridge-device refer to. The
        // line printed below reads ID and baud back from the simulator, as the argument may have
        // held only 0.
        const int h = sim.addDeviceFile(path, &error, d.id, d.baud);
        if (h < 0)
            return fail(error);
        if (!d.serial.isEmpty())
            sim.setDeviceSerial(h, d.serial);
        say(QStringLiteral("device %1 id %2 baud %3 %4")
                .arg(h)
                .arg(sim.deviceId(h))
                .arg(sim.deviceBaud(h))
                .arg(sim.deviceName(h)));
    }
    // Device numbers start at 0, so 1 is the second device on the bus.
    if (bridgeDevice < 0)
        bridgeDevice = sim.deviceCount() > 1 ? 1 : 0;
    // With the four default devices the numbers 0 to 3 pass and 4 is refused, even if the endpoint
    // itself is turned off.
    if (wifiDevice >= sim.deviceCount() || bridgeDevice >= sim.deviceCount())
        return fail(QStringLiteral("--wifi-device and --bridge-device name a device number"));
    if (withLogger) {
        sim.setLogger(loggerSpec);
        say(QStringLiteral("logger id %1 baud %2 serial %3")
                .arg(loggerSpec.id)
                .arg(loggerSpec.baud)
                .arg(QString::fromLatin1(loggerSpec.serial)));
    }
    // The option is in milliseconds and the simulator takes microseconds: the default 5 becomes
    // 5000.
    sim.setResponseLatencyUs(qint64(latencyMs) * 1000);
    sim.setWireTiming(wireTime);
    sim.setReplyAddress(ownId ? pvsim::ReplyAddress::OwnId : pvsim::ReplyAddress::Echo255);

    if (withPty) {
        QString error;
        const QString path = sim.openPty(ptyLink, &error);
        if (path.isEmpty())
            return fail(error);
        say(QStringLiteral("pty %1").arg(path));
        if (!ptyLink.isEmpty())
            say(QStringLiteral("link %1").arg(ptyLink));
    }
    // A default port that is taken only costs that endpoint; one that was
    // asked for ends the program.
    struct Ep {
        // The name does double duty: it picks the listen call below and starts the line printed
        // for the endpoint, so renaming one here changes both.
        const char *name;
        int port;
        bool given;
    };
    for (const Ep &e : {Ep{"wifi", wifiPort, wifiPortGiven}, Ep{"bridge", bridgePort, bridgePortGiven},
                        Ep{"tcp", tcpPort, tcpPortGiven}}) {
        if (e.port < 0)
            continue;
        QString error;
        int p = -1;
        if (!std::strcmp(e.name, "wifi"))
            p = sim.listenWifi(e.port, wifiDevice, &error);
        else if (!std::strcmp(e.name, "bridge"))
            p = sim.listenBridge(e.port, bridgeDevice, &error);
        else
            p = sim.listenModbusTcp(e.port, &error);
        if (p < 0) {
            if (e.given)
                return fail(QStringLiteral("%1 endpoint on port %2: %3").arg(QLatin1String(e.name)).arg(e.port).arg(error));
            std::fprintf(stderr, "invsim: %s endpoint on port %d not opened: %s\n", e.name, e.port, qPrintable(error));
            continue;
        }
        // Prints the port returned by the listen call, not the one requested, since a request for
        // port 0 leaves the choice to the system.
        say(QStringLiteral("%1 127.0.0.1:%2").arg(QLatin1String(e.name)).arg(p));
    }

    // The simulator's thread must not take the signals: block them first.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    // say() and the write() in writeAll() have no MSG_NOSIGNAL, so without this a reader closing
    // our standard output would kill the program.
    std::signal(SIGPIPE, SIG_IGN);
    // Turns the signals into a readable descriptor, so the poll loop can end in order. This works
    // only while they are blocked; otherwise their default action would end the process first.
    const int sigFd = signalfd(-1, &mask, SFD_CLOEXEC);

    int controlFd = -1;
    if (controlPort >= 0) {
        int bound = 0;
        QString error;
        // Failure here always ends the program, unlike at the endpoints above, because the control
        // port is off unless asked for.
        controlFd = pvsim::listenOnLoopback(controlPort, 4, false, &bound, &error);
        if (controlFd < 0)
            return fail(QStringLiteral("control port %1: %2").arg(controlPort).arg(error));
        say(QStringLiteral("control 127.0.0.1:%1").arg(bound));
    }

    sim.start();
    // Comes after the lines with the addresses and after start(), so a launcher that has read this
    // far knows them all.
    say(QStringLiteral("ready"));

    std::map<int, QByteArray> clients; // fd -> unfinished line
    QByteArray stdinPending;
    bool quit = false;
    while (!quit) {
        // Built anew each round because clients come and go. Being a copy, it is not disturbed
        // when an accepted connection is added to clients during the walk.
        std::vector<pollfd> fds;
        fds.push_back({sigFd, POLLIN, 0});
        if (stdinControl)
            fds.push_back({STDIN_FILENO, POLLIN, 0});
        if (controlFd >= 0)
            fds.push_back({controlFd, POLLIN, 0});
        for (const auto &[fd, pending] : clients)
            fds.push_back({fd, POLLIN, 0});
        // Waits without a time limit; nothing in this loop is done on a timer.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        std::vector<int> closed;
        for (const pollfd &p : fds) {
            // Hangups and errors count too, not only POLLIN: the read below then returns 0 or less
            // and ends that channel.
            if (!p.revents)
                continue;
            // The signal is not read, as its arrival is enough. The other descriptors of this
            // round are still served before the loop ends.
            if (p.fd == sigFd) {
                quit = true;
            } else if (p.fd == controlFd) {
                const int c = ::accept4(controlFd, nullptr, nullptr, SOCK_CLOEXEC);
                // Naming the key is what adds the client, with an empty pending buffer.
                if (c >= 0)
                    clients[c];
            } else {
                char buf[4096];
                const ssize_t n = ::read(p.fd, buf, sizeof buf);
                // Commands from standard input are answered on standard output, among the
                // program's own lines; a socket client gets its replies on its own connection.
                const int out = p.fd == STDIN_FILENO ? STDOUT_FILENO : p.fd;
                if (n <= 0) {
                    if (p.fd == STDIN_FILENO)
                        quit = true; // the command channel ended
                    else
                        closed.push_back(p.fd);
                    continue;
                }
                QByteArray &pending = p.fd == STDIN_FILENO ? stdinPending : clients[p.fd];
                pending.append(buf, int(n));
                // Bounds the memory a client can take by sending without ever ending a line.
                if (pending.size() > 65536) {
                    pending.clear(); // not a line-based client
                    continue;
                }
                int nl;
                // One read may bring several lines or part of one: from "a", newline, "b",
                // newline, "c" the first two are run and "c" waits for its newline. trimmed() also
                // removes a carriage return, so CRLF line ends work.
                while ((nl = int(pending.indexOf('\n'))) >= 0) {
                    const QString line = QString::fromUtf8(pending.left(nl)).trimmed();
                    pending.remove(0, nl + 1);
                    if (line.isEmpty())
                        continue;
                    // Commands run here one after another, so replies leave in the order the
                    // commands came on a channel.
                    const pvsim::CommandResult r = pvsim::runCommand(sim, line);
                    if (!writeAll(out, replyBytes(r.reply)) && out != STDOUT_FILENO)
                        closed.push_back(p.fd);
                    if (r.quit)
                        quit = true;
                }
            }
        }
        for (int fd : closed) {
            ::close(fd);
            clients.erase(fd);
        }
    }
    for (const auto &[fd, pending] : clients)
        ::close(fd);
    sim.stop();
    say(QStringLiteral("stopped"));
    return 0;
}
