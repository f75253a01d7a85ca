#pragma once
#include "lib/bootloader.h"
#include "lib/energyhistory.h"
#include "link/bridgeupgrade.h"
#include "lib/ivsweep.h"
#include "lib/meterhistory.h"
#include "lib/calibration.h"
#include "lib/registers.h"
#include "lib/writepolicy.h"
#include "lib/servicehistory.h"

#include <QByteArray>
#include <QList>

#include <vector>

// The simulated devices behind the endpoints: inverters (and the older
// series), the data logger's own registers and the Bluetooth bridge's control
// registers. Each answers a request with an Outcome; the bus decides who hears
// what and when the answer goes out.
namespace pvsim {

struct AppliedWrite {
    Space space = Space::Holding;
    int reg = 0;
    quint16 value = 0;
    quint16 previous = 0;
};

struct Outcome {
    bool answered = false;  // false: the device stays silent
    QByteArray pdu;         // Modbus reply: function code and data (no address, no CRC)
    QByteArray frame;       // any other reply: the whole frame as sent
    bool legacy = false;    // frame is the older series' reply
    QList<AppliedWrite> writes;
    // Applied once the reply has gone out (0 = no change).
    int newBaud = 0;
    int newCarrier = 0;
    int newId = 0;
    // The reply goes out this much later than it otherwise would.
    qint64 delayUs = 0;
    // What the request asked, for fault filters and the journal.
    int function = 0;
    int firstReg = 0;
    int count = 0;
};

// Register access that the Modbus function codes work on.
class RegisterHost {
public:
    virtual ~RegisterHost() = default;
    virtual bool readable(Space space, int reg, qint64 nowUs) const = 0;
    virtual quint16 read(Space space, int reg, qint64 nowUs) const = 0;
    // 0 when applied (recorded in out.writes), else a Modbus exception code.
    virtual int write(Space space, int reg, quint16 value, qint64 nowUs, Outcome &out) = 0;
};

// Function codes 1, 3, 4, 5 and 6 on host; anything else gets exception 01.
Outcome serveModbus(RegisterHost &host, const QByteArray &pdu, qint64 nowUs);
QByteArray exceptionPdu(int function, int code);

// Registers with a meaning of their own on every inverter.
constexpr int kLinkSpeedRegister = 33821; // 0 = 2400 ... 4 = 38400 baud
constexpr int kCarrierRegister = 33605;   // power-line carrier 3 to 5
// The country code; a code whose flag in the country bitmap (input
// registers from 41269, bit n of word n / 16) is clear is refused (03).
constexpr int kCountryRegister = 48161;
constexpr int kCountryFlagsRegister = 41269;
constexpr int kCountryFlagWords = 20;
// The accumulated counters: written at HR 44224, read at IR 1076.
constexpr int kCounterWriteRegister = 44224;
constexpr int kCounterReadRegister = 1076;
constexpr int kCounterWords = 4;

class Device : public RegisterHost {
public:
    // wallSecs: the device clock at creation (its local wall clock as seconds
    // since 1970); nowUs: the simulator's monotonic time then.
    Device(const DeviceSpec &devSpec, qint64 wallSecs, qint64 nowUs);

    const DeviceSpec &devSpec() const { return m_spec; }
    int id() const { return m_id; }
    void setId(int id) { m_id = id; }
    int baud() const { return m_baud; }
    void setBaud(int baud) { m_baud = baud; }
    int carrier() const { return m_carrier; }
    void setCarrier(int carrier) { m_carrier = carrier; }
    bool viaLogger() const { return m_spec.viaLogger; }
    bool legacy() const { return m_spec.legacy; }
    const QByteArray &serial() const { return m_spec.serial; }
    // The Auto-ID serial number, zero padded (or cut) to 16 bytes.
    void setSerial(const QByteArray &serial);

    bool readable(Space space, int reg, qint64 nowUs) const override;
    quint16 read(Space space, int reg, qint64 nowUs) const override;
    int write(Space space, int reg, quint16 value, qint64 nowUs, Outcome &out) override;

    // Sets a register from outside (tests, command channel): defines it when
    // new; a window register takes the value for the page now selected.
    void poke(Space space, int reg, quint16 value, qint64 nowUs);
    // Sets clock `index` (0 = the first clock line of the data file).
    bool setClock(int index, quint32 seconds, qint64 nowUs);
    std::optional<quint32> clock(int index, qint64 nowUs) const;

    // Only the application answers Modbus; the bootloader does not.
    Outcome modbus(const QByteArray &pdu, qint64 nowUs)
    {
        return m_boot.inApplication(nowUs) ? serveModbus(*this, pdu, nowUs) : Outcome();
    }
    // Service frames [address, route, FF, FF, length, command, ...]: the ID
    // probe (command 0x00) and the bootloader's commands.
    Outcome service(const QByteArray &frame, int replyAddress, qint64 nowUs = 0);
    // A request at this rate reaches the device (in its bootloader, also at
    // the bootloader's rate).
    bool hears(int baud, qint64 nowUs) const { return m_boot.hears(baud, m_baud, nowUs); }
    bool takesService(const QByteArray &frame, qint64 nowUs) const
    {
        return !m_spec.legacy && m_boot.takes(frame, m_id, m_spec.viaLogger, nowUs);
    }
    Bootloader &bootloader() { return m_boot; }
    const Bootloader &bootloader() const { return m_boot; }
    // The IV sweep, on an inverter whose data file has HR 39936.
    IvSweep &ivSweep() { return m_iv; }
    CalibrationModel &calibration() { return m_calib; }
    const EnergyHistory &history() const { return m_history; }
    WritePolicies &writePolicies() { return m_policies; }
    ServiceHistory &serviceHistory() { return m_service; }
    // The power meter's histories, on a device whose data file has HR 3602.
    MeterHistory &meterHistory() { return m_meter; }
    Outcome autoIdScan() const;
    Outcome serialQuery(const QByteArray &frame) const;
    Outcome setIdFrame(const QByteArray &frame) const;
    Outcome legacyFrame(const QByteArray &frame, int replyAddress) const;

private:
    int pageOf(const WindowDef &w) const;
    void clearRideThroughRecord();
    // HR 24665 after a guard word: the serial registers become the serial
    // number the identity block shows.
    void storeCommand(quint16 value);
    // The measured current of the string HR 48929 selects := the reference.
    void setStringCurrent(quint16 value);
    void storeCounters();
    bool countryAllowed(int code, qint64 nowUs) const;
    const WindowDef *windowAt(Space space, int reg) const;
    bool sweeps(Space space, int reg) const;
    // The energy history answers its windows on a device whose data file has
    // the day select.
    bool keepsHistory(Space space, int reg) const;
    bool metersHistory(Space space, int reg) const;
    quint16 holding(int reg) const { return m_spec.registers.value(Space::Holding, reg).value_or(0); }

    struct ClockState {
        qint64 baseSeconds = 0;
        qint64 baseUs = 0;
    };
    quint32 clockNow(const ClockState &c, qint64 nowUs) const;

    DeviceSpec m_spec;
    int m_id;
    int m_baud;
    int m_carrier;
    std::vector<ClockState> m_clocks;
    Bootloader m_boot;
    IvSweep m_iv;
    CalibrationModel m_calib;
    EnergyHistory m_history;
    MeterHistory m_meter;
    bool m_countersWritten = false; // since the last store command
    WritePolicies m_policies;
    ServiceHistory m_service;
};

// The data logger's own registers: its serial baud index (60858), carrier
// selection (60860) and serial number (60863, 14 characters). It answers
// them as slave 1 and under its own ID (240 to 249).
struct LoggerSpec {
    int id = 247;
    int baud = 38400;
    int carrier = 3;
    QByteArray serial = "QTX7342405A017";
};

class Logger : public RegisterHost {
public:
    static constexpr int kBaudRegister = 60858;
    static constexpr int kCarrierRegister = 60860;
    static constexpr int kSerialRegister = 60863;
    static constexpr int kLastRegister = kSerialRegister + 6;
    // Reads back the logger's own address.
    static constexpr int kAddressRegister = 60891;
    // The bootloader's processor code.
    static constexpr int kProcessor = 0x23;

    explicit Logger(const LoggerSpec &devSpec);
    const LoggerSpec &devSpec() const { return m_spec; }
    int id() const { return m_spec.id; }
    int baud() const { return m_spec.baud; }
    void setBaud(int baud) { m_spec.baud = baud; }
    int carrier() const { return m_spec.carrier; }
    void setCarrier(int carrier) { m_spec.carrier = carrier; }

    // True when a Modbus request (pdu = function code and data) to slave is
    // the logger's own business rather than one to relay.
    bool claims(int slave, const QByteArray &pdu) const;

    bool readable(Space space, int reg, qint64 nowUs) const override;
    quint16 read(Space space, int reg, qint64 nowUs) const override;
    int write(Space space, int reg, quint16 value, qint64 nowUs, Outcome &out) override;
    Outcome modbus(const QByteArray &pdu, qint64 nowUs) { return serveModbus(*this, pdu, nowUs); }
    // Its bootloader is reached by route-0x35 frames to its own address.
    bool takesService(const QByteArray &frame, qint64 nowUs = 0) const;
    Outcome service(const QByteArray &frame, qint64 nowUs);
    Bootloader &bootloader() { return m_boot; }

private:
    LoggerSpec m_spec;
    Bootloader m_boot;
};

// The Bluetooth bridge's control registers at slave 255: 100 stop (the
// console writes 1 at close), 101 start (it writes 2 once ready), 102
// readiness (low byte 1 = ready), 103 the signal strength in dBm (signed).
class BridgeControl : public RegisterHost {
public:
    static constexpr int kStopRegister = 100;
    static constexpr int kStartRegister = 101;
    static constexpr int kReadyRegister = 102;
    static constexpr int kSignalRegister = 103;

    bool claims(int slave, const QByteArray &pdu) const;
    // A client connected: readiness follows after the set delay.
    void connected(qint64 nowUs);
    // Milliseconds from a connection to readiness; negative: never ready.
    void setReadyDelayMs(int ms) { m_readyDelayMs = ms; }
    int readyDelayMs() const { return m_readyDelayMs; }
    bool ready(qint64 nowUs) const;

    bool readable(Space space, int reg, qint64 nowUs) const override;
    quint16 read(Space space, int reg, qint64 nowUs) const override;
    int write(Space space, int reg, quint16 value, qint64 nowUs, Outcome &out) override;
    Outcome modbus(const QByteArray &pdu, qint64 nowUs) { return serveModbus(*this, pdu, nowUs); }

    // Writing register 103 switches the upgrade mode, as the bridge program
    // does; the last change's line is in modeText until taken.
    pv::BridgeUpgradeMode upgrade;
    QString modeText;

private:
    int m_readyDelayMs = 0;
    qint64 m_connectedUs = -1;
    quint16 m_stop = 0;
    quint16 m_start = 0;
    qint16 m_signal = -58;
};

} // namespace pvsim
