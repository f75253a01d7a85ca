#pragma once
#include <QtGlobal>

#include <map>

// The inverter's own sweep of its PV strings' current-voltage curves, behind
// a few holding registers:
//
//   39936  write 1: start a sweep; read: the status word (0 idle, 0x0001
//          sweeping, 0x0010 finished)
//   39938  top voltage of the sweep, 0.1 V (a plain register of the data file)
//   39940  point window: 100 x string index + first point (0 or 50)
//   39941  ... 39990: the window's 50 currents, 0.01 A each
//
// Point p (0 to 99) lies at the start voltage (550.0 V from a top voltage of
// 1000.0 V on, else 250.0 V) plus p steps of (top - start) / 99. Each string
// has its own short-circuit current and open-circuit voltage; its current
// falls from about Isc to 0 at Voc with the knee of a crystalline module, so
// a shaded string (a lower Isc) lies below the others.
namespace pvsim {

constexpr int kIvStartRegister = 39936;
constexpr int kIvTopVoltageRegister = 39938;
constexpr int kIvWindowRegister = 39940;
constexpr int kIvWindowPoints = 50;
constexpr int kIvPoints = 100;
constexpr quint16 kIvIdle = 0x0000;
constexpr quint16 kIvSweeping = 0x0001;
constexpr quint16 kIvFinished = 0x0010;

struct IvString {
    double iscA = 0;
    double vocV = 0;
};

class IvSweep {
public:
    // The registers the sweep answers itself (the start/status word and the
    // point window).
    static bool owns(int reg);

    // When a sweep reports finished: at the first status read that comes at
    // least finishMs after the start and is at least the finishPolls-th read
    // since the start. finishMs < 0: never.
    void setTiming(int finishMs, int finishPolls);
    int finishMs() const { return m_finishMs; }
    int finishPolls() const { return m_finishPolls; }
    void setString(int index, IvString s);
    // String index's parameters: as set, else a default that depends on the
    // sweep's top voltage (Voc at 90 % of it, Isc a little lower string by
    // string).
    IvString string(int index, double topVolts) const;

    // topWord: HR 39938 as the device holds it. A status read counts as a
    // poll of the sweep.
    quint16 read(int reg, quint16 topWord, qint64 nowUs) const;
    // 0 when taken, else a Modbus exception code (03: a value the register
    // does not take; 02: a read-only register).
    int write(int reg, quint16 value, qint64 nowUs);

    static double startVolts(quint16 topWord);
    static double pointVolts(quint16 topWord, int point);
    // The current at a voltage, 0.01 A, as the point words carry it.
    static quint16 currentWord(const IvString &s, double volts);

private:
    int m_finishMs = 8000;
    int m_finishPolls = 0;
    bool m_started = false;
    qint64 m_startUs = 0;
    mutable int m_polls = 0;
    mutable bool m_finished = false;
    quint16 m_window = 0;
    std::map<int, IvString> m_strings;
};

} // namespace pvsim
