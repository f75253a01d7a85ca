#pragma once
#include "lib/device.h"
#include "lib/faults.h"
#include "lib/journal.h"
#include "lib/registers.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The simulated installation: a bus of devices behind a pseudo-terminal
// (Modbus RTU, each device at its own baud rate, a data logger in front of
// power-line inverters), one inverter's Wi-Fi access point (RTU in TCP), the
// Bluetooth bridge (RTU in TCP with its control registers) and a data logger
// on Modbus TCP. Everything listens on loopback only.
//
// The simulator runs its own thread; every call here is thread-safe and may
// be made before or after start(). Devices are named by the handle that
// addDevice returns (0, 1, ...), since slave IDs change and may repeat.
namespace pvsim {

// How a device on the Wi-Fi and bridge links addresses its reply to a
// request for slave 255.
enum class ReplyAddress {
    Echo255, // address byte 255, as the request had it
    OwnId,   // the device's own slave ID
};

// Handles of the two non-inverter parties in faults and journal entries.
constexpr int kLoggerHandle = -2;
constexpr int kBridgeHandle = -3;

class Simulator {
public:
    Simulator();
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // ---- the bus
    // The device clock starts from pv::clock().localNow() of the calling thread.
    int addDevice(const DeviceSpec &devSpec);
    // Loads a data file; id and baud (when not 0) override the file's. -1 on error.
    int addDeviceFile(const QString &path, QString *error = nullptr, int id = 0, int baud = 0);
    int deviceCount() const;
    int findDevice(int slaveId) const; // first handle with that ID, or -1
    QString deviceName(int device) const;
    void setLogger(const LoggerSpec &devSpec);
    void removeLogger();
    bool hasLogger() const;

    // ---- endpoints; each returns the port (0 picks a free one) or -1
    // Opens the pseudo-terminal of the bus; returns its path, empty on failure.
    // With linkPath a symbolic link to it is made there (and removed at the end).
    QString openPty(const QString &linkPath = QString(), QString *error = nullptr);
    QString ptyPath() const;
    // Pulls the plug: the pseudo-terminal goes away as an unplugged adapter
    // would, and a client that holds it open sees its line fail.
    void closePty();
    int listenWifi(int port = 0, int device = 0, QString *error = nullptr);
    int listenBridge(int port = 0, int device = 0, QString *error = nullptr);
    // On another loopback address (127.0.0.x), so that a range of addresses
    // can hold several data loggers, one simulator each.
    int listenModbusTcp(int port = 0, QString *error = nullptr, const QString &address = QStringLiteral("127.0.0.1"));
    int port(Endpoint endpoint) const; // -1 when not listening

    void start();
    void stop();
    bool running() const;

    // ---- device state, as the device itself would answer it
    std::optional<quint16> value(int device, Space space, int reg) const;
    // Sets (and if new, defines) a register; a window register takes the value
    // for the page now selected; the IV sweep's registers take it as a write.
    void setValue(int device, Space space, int reg, quint16 value);
    // The true value a measuring channel sees (the calibration model): in
    // 0.1 V, 0.01 A or 10 W, as a reference meter shows it.
    void setTrueValue(int device, int channel, CalibrationModel::Quantity q, int value);
    // A holding register's range: writes outside it refused or clamped.
    void setWritePolicy(int device, int reg, const WritePolicies::Rule &rule);
    int deviceId(int device) const;
    void setDeviceId(int device, int id);
    int deviceBaud(int device) const;
    void setDeviceBaud(int device, int baud);
    int deviceCarrier(int device) const;
    void setDeviceCarrier(int device, int carrier);
    // The Auto-ID serial number (16 bytes, zero padded), so that one data
    // file gives many inverters.
    QByteArray deviceSerial(int device) const;
    void setDeviceSerial(int device, const QByteArray &serial);
    // Device clock `index` (0: the inverter clock) in seconds since 1970 on its wall clock.
    std::optional<quint32> deviceClock(int device, int index = 0) const;
    bool setDeviceClock(int device, quint32 seconds, int index = 0);
    int loggerBaud() const;
    int loggerCarrier() const;
    void setLoggerBaud(int baud);
    // Milliseconds from a bridge connection until register 102 reports ready;
    // negative: never ready.
    void setBridgeReadyDelayMs(int ms);

    // ---- the IV sweep (HR 39936 to 39990, on an inverter whose data file
    // has HR 39936; see ivsweep.h)
    // A string's short-circuit current and open-circuit voltage.
    void setIvString(int device, int string, double iscA, double vocV);
    // A sweep reports finished at the first status read at least finishMs
    // after its start that is also at least the finishPolls-th; finishMs < 0:
    // never. Default: 8 s, any poll.
    void setIvSweepTiming(int device, int finishMs, int finishPolls = 0);
    // The service history (servicehistory.h): `day` refused on the select
    // register `select` (the max-record or the quarter-hour day).
    void refuseServiceDay(int device, int select, int day);

    // ---- the power meter's histories (on a meter whose data file has HR 3602;
    // see meterhistory.h): its load timing and values, under the lock.
    void withMeterHistory(int device, const std::function<void(MeterHistory &)> &fn);

    // ---- the bootloaders (kLoggerHandle: the data logger's)
    // Runs fn on the device's bootloader under the simulator's lock: set its
    // configuration and faults, read its flash.
    void withBootloader(int device, const std::function<void(Bootloader &)> &fn);
    // Bytes of another master on the bus: they go out on the pseudo-terminal.
    void sendOnPty(const QByteArray &bytes);

    // ---- faults and switches
    int addFault(const Fault &fault); // returns a handle for removeFault
    void removeFault(int handle);
    void clearFaults();
    QList<Fault> faults() const;
    void setSilentBus(bool silent); // nobody answers anything, on any endpoint
    bool silentBus() const;
    void setReplyAddress(ReplyAddress mode);
    ReplyAddress replyAddress() const;
    // The time between the end of a request and the start of its reply.
    void setResponseLatencyUs(qint64 us);
    qint64 responseLatencyUs() const;
    // On: a reply on the pseudo-terminal goes out when it would have fully
    // arrived over a real line at the current baud rate (request on the
    // wire, latency, reply on the wire). Off: after the latency alone.
    void setWireTiming(bool on);
    bool wireTiming() const;

    // ---- journal (the oldest entries go once it holds 100,000)
    QList<JournalEntry> journal() const;
    int journalSize() const;
    QList<JournalEntry> journalSince(int index) const;
    void clearJournal();
    // Waits until done(journal) holds or timeoutMs has passed; true when it holds.
    bool waitForJournal(const std::function<bool(const QList<JournalEntry> &)> &done, int timeoutMs) const;
    qint64 nowUs() const;

    // ---- time, for a test clock that skips the console's waits
    // (tests/support/simclock.h): the simulator's time jumps with it, so
    // its devices, timed replies and wire timing keep step with the console.
    void advanceUs(qint64 us);
    // Stopped: the time moves only by advanceUs, for a test clock that stands
    // still between its waits.
    void stopClock();
    struct Backlog {
        bool unread = false;  // input the thread has not yet taken (or a connection to accept)
        qint64 nextDueUs = -1; // the next timed task (a reply, a silence check), -1 none
        qint64 nowUs = 0;
    };
    // What the simulator still has to do.
    Backlog backlog() const;
    // From now on what the simulator sends on the pseudo-terminal is
    // readable on the console's side before it goes on (the kernel passes
    // those bytes on in the background otherwise, and a reader that skips
    // its wait would look too early).
    void deliverAtOnce();

    // The physical time of one exchange: request on the wire, latency, reply on the wire.
    static qint64 exchangeTimeUs(int requestBytes, int replyBytes, int baud, qint64 latencyUs);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace pvsim
