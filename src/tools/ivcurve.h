#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <array>
#include <functional>

// The IV-curve measurement: the inverter sweeps every PV string itself and
// keeps 100 current points per string; the console starts the sweep, waits
// for it, reads the points and keeps the result of the last complete sweep.
// Nothing here knows a widget: the sweep hands each string to a sink as its
// two point windows arrive, and the window draws it.
namespace pv {

class Modbus;
class Worksheet;

// One measurement: what the charts draw and the exports write.
struct IvMeasurement {
    static constexpr int kStrings = 24; // the charts' series, the table's rows
    static constexpr int kPoints = 100;
    static constexpr int kInputs = 12;

    double vmax = 1500.0;                        // V
    double vstep = (1500.0 - 550.0) / 99;        // V
    int stringCount = 12;                        // strings measured (at most kStrings)
    int stringsReported = 12;                    // the sum of the inputs' counts
    std::array<int, kInputs> stringsPerInput{}; // DC1 .. DC12
    std::array<std::array<quint16, kPoints>, kStrings> currents{}; // 0.01 A

    // 550.0 V from a top voltage of 1000.0 V on, else 250.0 V.
    static double startVoltageFor(double vmax);
    double startVoltage() const { return startVoltageFor(vmax); }
    double voltage(int point) const { return startVoltage() + point * vstep; }
    double current(int string, int point) const { return currents[size_t(string)][size_t(point)] * 0.01; }
};

// The sweep's registers (holding registers).
namespace ivreg {
constexpr quint32 kStart = 39936;     // write 1: start; read: status, bit 4 = finished
constexpr quint32 kTopVoltage = 39938; // 0.1 V
constexpr quint32 kWindow = 39940;    // 100 x string + first point (0 or 50)
constexpr quint32 kCounts = 48931;    // six words, input 2i+1 in the low byte of word i
constexpr quint16 kFinishedBit = 0x10;
constexpr int kWindowPoints = 50;
} // namespace ivreg

// What the sweep tells the window while it runs.
class IvSweepSink {
public:
    virtual ~IvSweepSink() = default;
    // The status word of one poll.
    virtual void status(quint16 word) = 0;
    // String s (from 0) with its 100 points, in the measurement in progress.
    virtual void stringRead(const IvMeasurement &m, int s) = 0;
    // A write of the sweep went out: true when the inverter took it (the
    // window reports one that it did not).
    virtual bool wrote(quint32 reg, quint16 value, quint32 requestResult) = 0;
    // A line the user must see.
    virtual void line(const QString &text) = 0;
};

// The sweep as a state machine over the link: start, the settling wait,
// the status polls, the top voltage, the string counts, then two point
// windows per string. Waits go through the clock seam and handle window
// messages. Every read must bring an accepted reply of full length: a
// status poll without one only counts as a poll, any other ends the sweep
// with a line naming the step.
class IvSweepRun {
public:
    enum class Result {
        Complete,    // every string read: measurement() is the new result
        NotFinished, // the inverter never reported bit 4; nothing read
        Failed,      // a reply was missing or bad, or the run was stopped
        LinkFailed,  // the port or socket failed: the cycle ends
    };

    static constexpr int kSettleMs = 5000;
    static constexpr int kPollMs = 1000;
    static constexpr int kMaxPolls = 300;
    static constexpr int kWindowWaitMs = 200;

    // stop: asked between the steps; true ends the run as Failed.
    IvSweepRun(Modbus &link, IvSweepSink &sink, std::function<bool()> stop = {});

    Result run();
    // The measurement read so far (complete after Result::Complete).
    const IvMeasurement &measurement() const { return m_next; }

private:
    enum class State { Start, Settle, Poll, PollWait, TopVoltage, Counts, FirstHalf, SecondHalf, Done };
    // One state's work; the next state, or Done with m_result set.
    State step(State s);
    // An accepted reply to a read of count words from reg, or the step ends
    // the run (what names it in the line).
    bool read(quint32 reg, quint16 count, const QString &what);
    bool write(quint32 reg, quint16 value, const QString &what);
    State fail(Result r, const QString &line);

    Modbus &m_link;
    IvSweepSink &m_sink;
    std::function<bool()> m_stop;
    IvMeasurement m_next;
    Result m_result = Result::Failed;
    int m_polls = 0;
    int m_string = 0;
};

// ---- exports

// "IV_Curve_ID<id>_YYYYMMDD_HHMMSS" of a local time, without extension: the
// stamp the other files of the data-log folder carry.
QString IvCurveFileStem(int slaveId, const QDateTime &local);
// The first free name stem[_n].ext in folder: stem.ext, stem_2.ext, ...
// Empty when 999 are taken.
QString IvCurveFreeName(const QString &folder, const QString &stem, const QString &ext);
// The CSV file: "Voltage;String1;...", then one line per point with the
// voltage "%.1f" and each string's current "%.2f", ";" between fields, CR LF
// after every line.
QByteArray IvCurveCsv(const IvMeasurement &m);
// The worksheet: strings' names in row 1 from column 2, voltages in column 1
// from row 2, currents beside them; numbers rounded as the CSV prints them.
void FillIvCurveSheet(Worksheet &sheet, const IvMeasurement &m);

} // namespace pv
