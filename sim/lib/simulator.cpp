// The simulator's public calls: each takes the lock and acts on the state
// the endpoints share (simulatorimpl.h). The endpoints' own calls (openPty,
// listenWifi, ...) live with their endpoint.
#include "lib/simulatorimpl.h"

#include "lib/datafile.h"
#include "lib/wire.h"

#include "platform/clock.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <poll.h>
#include <pthread.h>

namespace pvsim {

// Runs once ~Simulator has stopped and joined the thread, so the descriptors are closed without
// the lock and nothing can still be polling them.
Simulator::Impl::~Impl()
{
    for (auto &[n, c] : conns)
        if (c.fd >= 0)
            ::close(c.fd);
    for (const Listener &l : listeners)
        ::close(l.fd);
    if (ptySlaveHold >= 0)
        ::close(ptySlaveHold);
    // The link goes only while it still points to this pseudo-terminal; one that has since been
    // pointed elsewhere is left in place.
    if (!ptyLink.isEmpty() && QFileInfo(ptyLink).symLinkTarget() == ptyPath)
        QFile::remove(ptyLink);
    if (wakeFd >= 0)
        ::close(wakeFd);
}

Simulator::Simulator() : d(std::make_unique<Impl>()) {}

Simulator::~Simulator()
{
    // The thread works on the Impl, so it must be joined before d is destroyed. Destroying a
    // std::thread that is still joinable would also end the program.
    stop();
}

int Simulator::addDevice(const DeviceSpec &devSpec)
{
    // The device clock starts at the console's idea of local time, read in
    // the caller's thread through the time seam; from then on it runs on the
    // simulator's own steady clock.
    const QDateTime local = pv::clock().localNow();
    // Adding the offset turns UTC seconds into wall-clock seconds: 12:00 at UTC+2 is 10:00 UTC,
    // and the added 7200 make the number read as 12:00 again.
    const qint64 wall = local.toSecsSinceEpoch() + local.offsetFromUtc();
    std::lock_guard<std::mutex> lock(d->mx);
    d->devices.push_back(std::make_unique<Device>(devSpec, wall, d->now()));
    return int(d->devices.size()) - 1;
}

// When the file fails to load, no device is added and no handle is used up.
int Simulator::addDeviceFile(const QString &path, QString *error, int id, int baud)
{
    DeviceSpec devSpec;
    if (!loadDeviceFile(path, &devSpec, error))
        return -1;
    if (id)
        devSpec.id = id;
    if (baud)
        devSpec.baud = baud;
    return addDevice(devSpec);
}

int Simulator::deviceCount() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return int(d->devices.size());
}

// Slave IDs may repeat, so the search runs in handle order and the device added first wins.
int Simulator::findDevice(int slaveId) const
{
    std::lock_guard<std::mutex> lock(d->mx);
    for (int h = 0; h < int(d->devices.size()); ++h)
        if (d->devices[h]->id() == slaveId)
            return h;
    return -1;
}

// An unknown handle, kLoggerHandle and kBridgeHandle included, finds no device and gives an empty
// name. The getters below fall back to 0, an empty array or nullopt in the same way, and the
// setters do nothing.
QString Simulator::deviceName(int device) const
{
    std::lock_guard<std::mutex> lock(d->mx);
    const Device *dev = d->device(device);
    return dev ? dev->devSpec().name : QString();
}

// emplace destroys a logger already there and builds a new one, so a rate given earlier through
// setLoggerBaud is lost.
void Simulator::setLogger(const LoggerSpec &devSpec)
{
    std::lock_guard<std::mutex> lock(d->mx);
    d->logger.emplace(devSpec);
}

void Simulator::removeLogger()
{
    std::lock_guard<std::mutex> lock(d->mx);
    d->logger.reset();
}

bool Simulator::hasLogger() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->logger.has_value();
}

int Simulator::port(Endpoint endpoint) const
{
    std::lock_guard<std::mutex> lock(d->mx);
    for (const auto &l : d->listeners)
        if (l.endpoint == endpoint)
            return l.port;
    return -1;
}

void Simulator::start()
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (d->runningFlag)
        return;
    // Cleared before the thread exists; a request left by an earlier stop() would otherwise still
    // stand when the new thread starts.
    d->stopping = false;
    // Set here and not in the thread, so running() is already true when start() returns.
    d->runningFlag = true;
    d->thread = std::thread([this] {
        // Named, so that a benchmark can leave the simulator out of the
        // console's CPU time.
        pthread_setname_np(pthread_self(), "pvsim");
        d->run();
    });
}

// Harmless before start() and when called twice, as the thread is then not joinable.
void Simulator::stop()
{
    {
        // The lock is held only to set the flag and wake the thread. Joining under it would
        // deadlock, because the thread needs mx to get on and finish.
        std::lock_guard<std::mutex> lock(d->mx);
        d->stopping = true;
        d->wake();
    }
    if (d->thread.joinable())
        d->thread.join();
}

bool Simulator::running() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->runningFlag;
}

std::optional<quint16> Simulator::value(int device, Space space, int reg) const
{
    std::lock_guard<std::mutex> lock(d->mx);
    const Device *dev = d->device(device);
    // One time serves both calls, so a register cannot be found readable at one instant and then
    // be read at a later one.
    const qint64 t = d->now();
    if (!dev || !dev->readable(space, reg, t))
        return std::nullopt;
    return dev->read(space, reg, t);
}

void Simulator::setValue(int device, Space space, int reg, quint16 value)
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (Device *dev = d->device(device))
        dev->poke(space, reg, value, d->now());
}

void Simulator::setWritePolicy(int device, int reg, const WritePolicies::Rule &rule)
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (Device *dev = d->device(device))
        dev->writePolicies().set(reg, rule);
}

void Simulator::setTrueValue(int device, int channel, CalibrationModel::Quantity q, int value)
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (Device *dev = d->device(device))
        dev->calibration().setTrue(channel, q, value);
}

int Simulator::deviceId(int device) const
{
    std::lock_guard<std::mutex> lock(d->mx);
    const Device *dev = d->device(device);
    return dev ? dev->id() : 0;
}

void Simulator::setDeviceId(int device, int id)
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (Device *dev = d->device(device))
        dev->setId(id);
}

int Simulator::deviceBaud(int device) const
{
    std::lock_guard<std::mutex> lock(d->mx);
    const Device *dev = d->device(device);
    return dev ? dev->baud() : 0;
}

void Simulator::setDeviceBaud(int device, int baud)
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (Device *dev = d->device(device))
        dev->setBaud(baud);
}

int Simulator::deviceCarrier(int device) const
{
    std::lock_guard<std::mutex> lock(d->mx);
    const Device *dev = d->device(device);
    return dev ? dev->carrier() : 0;
}

void Simulator::setDeviceCarrier(int device, int carrier)
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (Device *dev = d->device(device))
        dev->setCarrier(carrier);
}

QByteArray Simulator::deviceSerial(int device) const
{
    std::lock_guard<std::mutex> lock(d->mx);
    const Device *dev = d->device(device);
    return dev ? dev->serial() : QByteArray();
}

void Simulator::setDeviceSerial(int device, const QByteArray &serial)
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (Device *dev = d->device(device))
        dev->setSerial(serial);
}

std::optional<quint32> Simulator::deviceClock(int device, int index) const
{
    std::lock_guard<std::mutex> lock(d->mx);
    const Device *dev = d->device(device);
    return dev ? dev->clock(index, d->now()) : std::nullopt;
}

// False for an unknown handle as well as when the device does not take the clock.
bool Simulator::setDeviceClock(int device, quint32 seconds, int index)
{
    std::lock_guard<std::mutex> lock(d->mx);
    Device *dev = d->device(device);
    return dev && dev->setClock(index, seconds, d->now());
}

void Simulator::setIvString(int device, int string, double iscA, double vocV)
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (Device *dev = d->device(device))
        dev->ivSweep().setString(string, {iscA, vocV});
}

void Simulator::refuseServiceDay(int device, int select, int day)
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (Device *dev = d->device(device))
        dev->serviceHistory().refuseDay(select, day);
}

void Simulator::setIvSweepTiming(int device, int finishMs, int finishPolls)
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (Device *dev = d->device(device))
        dev->ivSweep().setTiming(finishMs, finishPolls);
}

int Simulator::loggerBaud() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->logger ? d->logger->baud() : 0;
}

int Simulator::loggerCarrier() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->logger ? d->logger->carrier() : 0;
}

void Simulator::setLoggerBaud(int baud)
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (d->logger)
        d->logger->setBaud(baud);
}

// fn runs in the caller's thread with mx held. The mutex is not recursive, so fn must not call the
// simulator's locking methods, or it deadlocks; the reference should not be used after fn returns,
// when the lock no longer covers it.
void Simulator::withBootloader(int device, const std::function<void(Bootloader &)> &fn)
{
    std::lock_guard<std::mutex> lock(d->mx);
    // Without a logger, kLoggerHandle falls through to the device lookup, which finds nothing for
    // a negative handle, and fn is not called.
    if (device == kLoggerHandle && d->logger)
        fn(d->logger->bootloader());
    else if (Device *dev = d->device(device))
        fn(dev->bootloader());
}

// The rule of withBootloader holds here too: fn runs under the lock and must not call back into
// the simulator. It is not called for an unknown handle.
void Simulator::withMeterHistory(int device, const std::function<void(MeterHistory &)> &fn)
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (Device *dev = d->device(device))
        fn(dev->meterHistory());
}

int Simulator::addFault(const Fault &fault)
{
    std::lock_guard<std::mutex> lock(d->mx);
    // The counter is not set back by removeFault or clearFaults, so an old handle cannot remove a
    // fault added later.
    const int h = d->nextFault++;
    d->faultList[h] = fault;
    return h;
}

void Simulator::removeFault(int handle)
{
    std::lock_guard<std::mutex> lock(d->mx);
    d->faultList.erase(handle);
}

void Simulator::clearFaults()
{
    std::lock_guard<std::mutex> lock(d->mx);
    d->faultList.clear();
}

QList<Fault> Simulator::faults() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    QList<Fault> out;
    // The map is ordered by handle, so the faults come out in the order they were added.
    for (const auto &[h, f] : d->faultList)
        out << f;
    return out;
}

void Simulator::setSilentBus(bool silent)
{
    std::lock_guard<std::mutex> lock(d->mx);
    d->silent = silent;
}

bool Simulator::silentBus() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->silent;
}

void Simulator::setReplyAddress(ReplyAddress mode)
{
    std::lock_guard<std::mutex> lock(d->mx);
    d->replyAddress = mode;
}

ReplyAddress Simulator::replyAddress() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->replyAddress;
}

void Simulator::setResponseLatencyUs(qint64 us)
{
    std::lock_guard<std::mutex> lock(d->mx);
    // A negative latency would place a reply before the end of its request, so it counts as 0.
    d->latencyUs = qMax<qint64>(0, us);
}

qint64 Simulator::responseLatencyUs() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->latencyUs;
}

void Simulator::setWireTiming(bool on)
{
    std::lock_guard<std::mutex> lock(d->mx);
    d->wireTiming = on;
}

bool Simulator::wireTiming() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->wireTiming;
}

QList<JournalEntry> Simulator::journal() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->journal;
}

int Simulator::journalSize() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return int(d->journal.size());
}

QList<JournalEntry> Simulator::journalSince(int index) const
{
    std::lock_guard<std::mutex> lock(d->mx);
    // The index counts from the oldest entry still held: with 5 entries, 3 gives the last two. A
    // negative index gives the whole journal, one past the end an empty list.
    return d->journal.mid(qMax(0, index));
}

void Simulator::clearJournal()
{
    std::lock_guard<std::mutex> lock(d->mx);
    d->journal.clear();
}

// done is checked at once, on each wake-up and a last time at the timeout, with mx held. It must
// use the list it is given, since calling journal() would deadlock. The timeout runs in real time,
// which advanceUs does not shorten.
bool Simulator::waitForJournal(const std::function<bool(const QList<JournalEntry> &)> &done, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(d->mx);
    return d->journalCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(d->journal); });
}

qint64 Simulator::nowUs() const
{
    // Needs no lock: now() uses the fixed start time and atomics.
    return d->now();
}

void Simulator::advanceUs(qint64 us)
{
    if (us <= 0)
        return;
    std::lock_guard<std::mutex> lock(d->mx);
    d->skippedUs += us;
    // The thread may be waiting for a task that the jump has just made due, so it is woken to look
    // at the time again.
    d->wake();
}

void Simulator::deliverAtOnce()
{
    std::lock_guard<std::mutex> lock(d->mx);
    d->deliverAtOnce = true;
}

void Simulator::stopClock()
{
    std::lock_guard<std::mutex> lock(d->mx);
    // A second call must not take a newer real time, or the stopped clock would jump forward.
    if (d->stopped)
        return;
    // Stored before the flag, because nowUs() reads both without the lock and would otherwise see
    // a stopped clock at 0. It is real time alone, as now() adds skippedUs: stopped at 5,000,000
    // with 200,000 skipped, it stays at 5,200,000.
    d->stoppedAtUs = d->realUs();
    d->stopped = true;
}

Simulator::Backlog Simulator::backlog() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    Backlog b;
    b.nowUs = d->now();
    // With no thread to take input or run tasks, only the time is reported.
    if (!d->runningFlag)
        return b;
    // Under the lock the thread is either waiting in its poll or done with
    // what it read: a readable descriptor is input it has yet to take.
    auto readable = [](int fd) {
        // A timeout of 0 makes the poll return at once. A negative descriptor is ignored by poll
        // and counts as not readable.
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
    };
    for (const auto &[n, c] : d->conns)
        b.unread = b.unread || readable(c.fd);
    // A listener is readable when a connection waits to be accepted.
    for (const Impl::Listener &l : d->listeners)
        b.unread = b.unread || readable(l.fd);
    // Tasks are sorted by due time, so the first is the earliest; it is on the same clock as
    // nowUs.
    if (!d->tasks.empty())
        b.nextDueUs = d->tasks.begin()->first;
    return b;
}

qint64 Simulator::exchangeTimeUs(int requestBytes, int replyBytes, int baud, qint64 latencyUs)
{
    return wireTimeUs(requestBytes, baud) + latencyUs + wireTimeUs(replyBytes, baud);
}

} // namespace pvsim
