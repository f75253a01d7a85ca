#pragma once
#include <QByteArray>
#include <QSet>

#include <map>
#include <optional>

// The bootloader behind every simulated inverter and the data logger: the
// service frames of the upgrade, the flash they write and the faults a test
// asks for. The device's application answers Modbus while the bootloader
// waits; enter mode1 (0x05) and mode2 (0x06) with the meta-block markers
// take it into the bootloader, where it hears its application's rate and its
// bootloader rate alike, until the done step (and its internal process) lets
// it reboot into the application with the software version of the image it
// received.
namespace pvsim {

struct Outcome;

struct BootConfig {
    int version = 3;      // told by 0x16; 2 stays silent to it
    int bootBaud = 9600;  // the bootloader's rate
    int processor = 0;    // the code 0x03 and 0x04 answer for
    int hwMajor = 1, hwMinor = 0;
    int swMajor = 1, swMinor = 0;
    QByteArray model = "SPX5000-1P-EU   "; // 16 characters
    int eraseMs = 20;     // bank select: the reply comes this much later
    int processMs = 300;  // the internal process after done (processors 8 to 12 and 35)
    bool startInBootloader = false;
    QSet<int> refuse;     // command codes answered code | 0x80 with L = 1

    // Faults.
    struct Retry {
        int afterBlock = 0;   // the n-th program frame received (from 1); 0 none
        bool lose = true;     // that block is not stored
        int times = 1;        // the same block is lost this often, each time asked for again
        qint64 address = -1;  // the address asked for (-1: the lost block's)
        int delayMs = 5;      // the request goes out this much after the block
        int code = 0x90;      // 0x90 or 0xA0
        bool ask = true;      // false: the block is lost without a request
    } retry;
    int ackOtherAt = 0;           // Wi-Fi: the n-th program frame's acknowledgement names the block two before it
    bool wrongChecksum = false;
    int rebootAfterBlocks = 0;    // back in the application after this many blocks
    int rebootTimes = 0;          // ... only the first this many times (0: every time)
    int progressStuckAt = -1;     // the progress never passes this percentage
    bool progressSilent = false;
    bool keepOldVersion = false;  // reboots with the software version it had
    int dropEvery = 0;            // every n-th reply is not sent
};

class Bootloader {
public:
    enum class Mode { Application, Mode1, Boot, Process };

    explicit Bootloader(const BootConfig &config = BootConfig());
    const BootConfig &config() const { return m_config; }
    void setConfig(const BootConfig &config);
    Mode mode() const { return m_mode; }
    bool inApplication(qint64 nowUs) const;
    // A request at this rate reaches the device (appBaud: its application's).
    bool hears(int baud, int appBaud, qint64 nowUs) const;
    // Whether a service frame is meant for this device (its ID, and whether
    // it sits behind the data logger).
    bool takes(const QByteArray &frame, int id, bool viaLogger, qint64 nowUs) const;
    // The answer to a service frame the device takes.
    Outcome serve(const QByteArray &frame, int replyAddress, quint32 productId, const QByteArray &serial,
                  qint64 nowUs);

    // What the flash holds: bytes by address.
    const std::map<quint32, quint8> &flash() const { return m_flash; }
    // The flash from its lowest address up to the highest written (or
    // reserved by a 0x20 frame's next address), blanks as 0xFF.
    QByteArray flashDump(quint32 *first) const;
    int blocksReceived() const { return m_blocks; }
    int swMajor() const { return m_swMajor; }
    int swMinor() const { return m_swMinor; }

private:
    void settle(qint64 nowUs);
    void reboot();
    quint16 checksum() const;

    BootConfig m_config;
    Mode m_mode = Mode::Application;
    std::map<quint32, quint8> m_flash;
    quint32 m_reservedEnd = 0;
    int m_blocks = 0;
    int m_replies = 0;
    int m_retriesLeft = 0;
    int m_reboots = 0;
    qint64 m_lostAddress = -1;
    qint64 m_processStartUs = -1;
    qint64 m_eraseStartUs = -1; // the bank select's erase, reported by 0x90
    bool m_processed = false;
    int m_swMajor = 1, m_swMinor = 0;
};

} // namespace pvsim
