#pragma once
#include "platform/fdwait.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

// A serial device under termios: raw 8N1 without flow control, a rate from
// the link's baud table, both queues purged, DTR and RTS low. Reads never
// block: they take what has arrived, after an optional bounded wait.
//
// Copies of a SerialPort share the one open device, the way two port records
// holding the same handle do: a baud change or a close made through either
// applies to both, and a closed port is seen as closed by every copy (its
// descriptor number is never reused behind a copy's back).
namespace pv {

// The rate of a link baud index: 1 9600, 2 19200, 3 38400, 4 57600,
// 5 115200; any other index 19200.
int baudRateForIndex(int index);
// True for the rates the port can apply (1200 to 230400 in the usual steps).
bool isSupportedBaudRate(int rate);
// The output rate of a terminal's line settings, 0 when unknown. On a
// pseudo-terminal master it reports the rate set on the slave side.
int terminalBaudRate(int fd);
// The device path of a port name: a path is kept, a bare name ("ttyUSB0")
// is looked up under /dev.
QString serialDevicePath(const QString &name);

class SerialPort {
public:
    // Bytes the port holds back for the next read at most (a read that is
    // told more is only ever given what arrived).
    static constexpr int kMaxBuffered = 16384;

    SerialPort();

    // Opens the device for reading and writing, exclusively (a port that
    // another program holds is refused). Non-blocking; the line is not yet
    // configured. False with lastError() when it cannot be opened; the port
    // is then closed.
    bool open(const QString &path);
    // Raw 8N1, no flow control, the given rate, both queues purged, DTR and
    // RTS cleared. False with lastError() when the device takes no line
    // settings; the port stays open (the caller closes it).
    bool configure(int baudRate = 4800);
    // open() then configure(); closes again when configuring fails.
    bool openConfigured(const QString &path, int baudRate = 4800);

    bool isOpen() const;
    int fd() const; // -1 when closed
    QString path() const;

    // Applies a rate to the open port (8N1 kept). False for a rate outside
    // the table or when the device refuses it.
    bool setBaudRate(int rate);
    // The rate the device's line settings hold now; 0 when closed or unknown.
    int baudRate() const;

    // Drops everything received and not yet read, and everything not yet sent.
    bool purge();
    // Drops everything received and not yet read.
    bool purgeInput();
    // DTR and RTS low. A device without modem lines (a pseudo-terminal) is
    // not a failure.
    bool clearDtrRts();

    // Writes every byte, waiting for room in the driver's queue as long as
    // the bytes take on the wire plus a second at most. False on any error
    // (EIO: the device was unplugged) or when the bytes cannot get out.
    bool write(const uint8_t *data, int count);
    bool write(const QByteArray &bytes);

    // Bytes received and not yet read; -1 when the device fails (EIO).
    int queuedBytes();
    // Takes at most max of the bytes that have arrived; never waits. The
    // count taken (0 when none), or -1 when the device fails.
    int readNow(uint8_t *buf, int max);
    QByteArray readNow(int max = kMaxBuffered);
    // Waits until at least minBytes have arrived (clamped to kMaxBuffered)
    // or ms milliseconds have passed, waking on every arrival. Returns the
    // number queued at the end (possibly fewer than minBytes), -1 when the
    // device fails or hangs up.
    int waitQueued(int minBytes, int ms, WaitMode mode = WaitMode::Pumped);
    // The same until the clock reads deadlineUs (monotonic microseconds).
    int waitQueuedUntil(int minBytes, qint64 deadlineUs, WaitMode mode = WaitMode::Pumped);
    // Waits until something has arrived (at most ms) and takes at most max
    // of what is there. The count taken, 0 on silence, -1 on failure.
    int readTimed(uint8_t *buf, int max, int ms, WaitMode mode = WaitMode::Pumped);

    // Releases the device for every copy. Closing a closed port does nothing.
    void close();

    // The reason of the last failure, with the device path and errno text.
    QString lastError() const { return m_error; }

private:
    struct Device;
    bool fail(const QString &what, int err);
    bool failText(const QString &text);
    bool requireOpen();
    // Moves what the driver holds into the device's own buffer; false when
    // the device fails or hung up.
    bool drain();

    std::shared_ptr<Device> m_dev;
    QString m_error;
};

} // namespace pv
