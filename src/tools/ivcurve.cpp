/*
 * Runs the inverter's IV sweep over a Modbus link and turns the measured points into CSV text or
 * worksheet cells. run() drives step() from state to state; apart from the status poll, requests
 * go through read() and write(), which end the run through fail() themselves, so a state that gets
 * false back just returns Done. Replies are decoded into m_next, which the sink is handed string
 * by string. The exports need only an IvMeasurement, neither the link nor the sweep.
 */
#include "tools/ivcurve.h"

#include "common/convert.h"
#include "link/modbus.h"
#include "link/replycheck.h"
#include "platform/clock.h"
#include "platform/spreadsheet.h"

#include <QFileInfo>

#include <utility>

namespace pv {

namespace {

constexpr double kHighStartFrom = 1000.0;
constexpr double kHighStart = 550.0;
constexpr double kLowStart = 250.0;
constexpr int kMaxSameSecond = 999;

QString lineOf(const QString &why, const QString &what)
{
    return QStringLiteral("IV Curve: %1 (%2)").arg(why, what);
}

QString stringStep(int s)
{
    return QStringLiteral("string %1").arg(s + 1);
}

} // namespace

// The limit itself belongs to the high range: 1000.0 V starts at 550.0 V, 999.9 V at 250.0 V.
double IvMeasurement::startVoltageFor(double vmax)
{
    return vmax >= kHighStartFrom ? kHighStart : kLowStart;
}

// ---- the sweep

IvSweepRun::IvSweepRun(Modbus &link, IvSweepSink &sink, std::function<bool()> stop)
    : m_link(link), m_sink(sink), m_stop(std::move(stop))
{
}

// stop is asked before each step, not during one, so a stop during the settling wait takes effect
// once pumpMs returns. It is not asked again after the step that returns Done, so a completed
// result stands. The poll count is not reset here: use one object per run.
IvSweepRun::Result IvSweepRun::run()
{
    State s = State::Start;
    while (s != State::Done) {
        if (m_stop && m_stop())
            s = fail(Result::Failed, QStringLiteral("IV Curve: stopped"));
        else
            s = step(s);
    }
    return m_result;
}

// Returns Done so that a state can end the run and leave in one statement.
IvSweepRun::State IvSweepRun::fail(Result r, const QString &line)
{
    m_result = r;
    if (!line.isEmpty())
        m_sink.line(line);
    return State::Done;
}

// A zero result from Request only rules out a link failure. The reply must also be accepted for
// function 3 and carry two bytes per register before ReplyWord is used.
bool IvSweepRun::read(quint32 reg, quint16 count, const QString &what)
{
    const uint32_t result = m_link.Request(reg, count, 3);
    if (result != 0) {
        fail(Result::LinkFailed, lineOf(QStringLiteral("link failure"), what));
        return false;
    }
    if (m_link.Accepted(3) && replyCarries(m_link.RxFrame.data(), m_link.RxLen, 2 * count))
        return true;
    // The wording goes from the general case to the specific. 0x83 is function 3 with the Modbus
    // exception bit set, and the byte after it is the exception code, shown as two hex digits: 2
    // reads "02".
    QString why = QStringLiteral("bad reply");
    if (m_link.RxLen == 0)
        why = QStringLiteral("no reply");
    else if (m_link.ReplyOk == 1 && m_link.RxFrame[1] == 0x83)
        why = QStringLiteral("refused, exception %1")
                  .arg(QString::number(m_link.RxFrame[2], 16).rightJustified(2, u'0').toUpper());
    fail(Result::Failed, lineOf(why, what));
    return false;
}

bool IvSweepRun::write(quint32 reg, quint16 value, const QString &what)
{
    const uint32_t result = m_link.Request(reg, value, 6);
    // The sink is told before the result is checked, so it also hears of writes that the link
    // failed to carry.
    const bool taken = m_sink.wrote(reg, value, result);
    if (result != 0) {
        fail(Result::LinkFailed, lineOf(QStringLiteral("link failure"), what));
        return false;
    }
    if (!taken) {
        fail(Result::Failed, lineOf(QStringLiteral("not taken"), what));
        return false;
    }
    return true;
}

IvSweepRun::State IvSweepRun::step(State s)
{
    switch (s) {
    case State::Start:
        return write(ivreg::kStart, 1, QStringLiteral("start")) ? State::Settle : State::Done;
    case State::Settle:
        clock().pumpMs(kSettleMs);
        return State::Poll;
    case State::Poll: {
        // Without an accepted reply a poll only counts.
        const uint32_t result = m_link.Request(ivreg::kStart, 1, 3);
        if (result != 0)
            return fail(Result::LinkFailed, lineOf(QStringLiteral("link failure"), QStringLiteral("status")));
        // Counted before the reply is looked at, so an inverter that stays silent still runs into
        // kMaxPolls.
        ++m_polls;
        if (m_link.Accepted(3) && replyCarries(m_link.RxFrame.data(), m_link.RxLen, 2)) {
            const quint16 status = m_link.ReplyWord(0);
            m_sink.status(status);
            if (status & ivreg::kFinishedBit)
                return State::TopVoltage;
        }
        // Checked after the finished bit, so a sweep that ends on the 300th poll still counts as
        // finished.
        if (m_polls >= kMaxPolls)
            return fail(Result::NotFinished, QStringLiteral("IV Curve: sweep not finished"));
        return State::PollWait;
    }
    case State::PollWait:
        clock().pumpMs(kPollMs);
        return State::Poll;
    case State::TopVoltage:
        if (!read(ivreg::kTopVoltage, 1, QStringLiteral("top voltage")))
            return State::Done;
        m_next.vmax = m_link.ReplyWord(0) * 0.1;
        // 100 points span 99 steps, which puts the last point on vmax. A word of 12000 gives
        // 1200.0 V, a start of 550.0 V and a step of 650 / 99, about 6.57 V.
        m_next.vstep = (m_next.vmax - m_next.startVoltage()) / (IvMeasurement::kPoints - 1);
        return State::Counts;
    case State::Counts: {
        if (!read(ivreg::kCounts, IvMeasurement::kInputs / 2, QStringLiteral("string counts")))
            return State::Done;
        int total = 0;
        for (int i = 0; i < IvMeasurement::kInputs / 2; ++i) {
            // Each word packs two inputs: 0x0203 in word 0 gives DC1 three strings and DC2 two,
            // adding 5 to the total.
            const quint16 w = m_link.ReplyWord(i);
            m_next.stringsPerInput[size_t(2 * i)] = w & 0xFF;
            m_next.stringsPerInput[size_t(2 * i + 1)] = w >> 8;
            total += (w & 0xFF) + (w >> 8);
        }
        m_next.stringsReported = total;
        // The limit keeps m_string inside currents. The count is set before any point is read, so
        // after a failed run it can include strings whose currents are still zero.
        m_next.stringCount = qMin(total, IvMeasurement::kStrings);
        if (total > IvMeasurement::kStrings)
            m_sink.line(QStringLiteral("IV Curve: %1 strings reported, the first %2 measured")
                            .arg(total)
                            .arg(IvMeasurement::kStrings));
        m_string = 0;
        // Without strings there is no window to read; the run is complete and stringRead is never
        // called.
        if (m_next.stringCount == 0) {
            m_result = Result::Complete;
            return State::Done;
        }
        return State::FirstHalf;
    }
    case State::FirstHalf: {
        const QString what = stringStep(m_string);
        // Selects the string's points 0 to 49: string 2 writes 200 here and 250 in the second
        // half. The largest value, 2350 for string 23, fits the register.
        if (!write(ivreg::kWindow, quint16(100 * m_string), what))
            return State::Done;
        clock().pumpMs(kWindowWaitMs);
        // Word 0 is the window register itself.
        if (!read(ivreg::kWindow, ivreg::kWindowPoints + 1, what))
            return State::Done;
        for (int j = 0; j < ivreg::kWindowPoints; ++j)
            m_next.currents[size_t(m_string)][size_t(j)] = m_link.ReplyWord(j + 1);
        return State::SecondHalf;
    }
    case State::SecondHalf: {
        const QString what = stringStep(m_string);
        if (!write(ivreg::kWindow, quint16(100 * m_string + ivreg::kWindowPoints), what))
            return State::Done;
        clock().pumpMs(kWindowWaitMs);
        // Starts one register further than the first half's read, so point words begin at index 0
        // here, not 1.
        if (!read(ivreg::kWindow + 1, ivreg::kWindowPoints, what))
            return State::Done;
        for (int j = 0; j < ivreg::kWindowPoints; ++j)
            m_next.currents[size_t(m_string)][size_t(ivreg::kWindowPoints + j)] = m_link.ReplyWord(j);
        // Called only after both halves are in, so the sink gets all 100 points of the string.
        m_sink.stringRead(m_next, m_string);
        if (++m_string < m_next.stringCount)
            return State::FirstHalf;
        m_result = Result::Complete;
        return State::Done;
    }
    case State::Done:
        break;
    }
    return State::Done;
}

// ---- exports

QString IvCurveFileStem(int slaveId, const QDateTime &local)
{
    return QStringLiteral("IV_Curve_ID%1_%2").arg(slaveId).arg(local.toString(QStringLiteral("yyyyMMdd_HHmmss")));
}

// Only looks for a name and creates nothing; an empty folder gives a name relative to the working
// directory.
QString IvCurveFreeName(const QString &folder, const QString &stem, const QString &ext)
{
    QString base = folder;
    if (!base.isEmpty() && !base.endsWith(u'/'))
        base += u'/';
    for (int n = 1; n <= kMaxSameSecond; ++n) {
        const QString name = base + stem + (n == 1 ? QString() : QStringLiteral("_%1").arg(n)) + u'.' + ext;
        // exists() follows links and reports a dangling one as missing, hence the separate link
        // test.
        if (!QFileInfo::exists(name) && !QFileInfo(name).isSymLink())
            return name;
    }
    return QString();
}

QByteArray IvCurveCsv(const IvMeasurement &m)
{
    // stringCount is a plain public field; bounding it keeps current() inside the array. With no
    // strings the file still lists the voltages.
    const int strings = qBound(0, m.stringCount, IvMeasurement::kStrings);
    QByteArray out = "Voltage";
    for (int s = 0; s < strings; ++s)
        out += ";String" + QByteArray::number(s + 1);
    out += "\r\n";
    for (int p = 0; p < IvMeasurement::kPoints; ++p) {
        out += QByteArray::number(m.voltage(p), 'f', 1);
        for (int s = 0; s < strings; ++s)
            out += ';' + QByteArray::number(m.current(s, p), 'f', 2);
        out += "\r\n";
    }
    return out;
}

// Point p goes to row p + 2, so the points fill rows 2 to 101. Cell (1, 1) is left unset, where
// the CSV has "Voltage".
void FillIvCurveSheet(Worksheet &sheet, const IvMeasurement &m)
{
    const int strings = qBound(0, m.stringCount, IvMeasurement::kStrings);
    // The numbers the CSV prints, stored as numbers.
    auto number = [](const QString &printed) { return Workbook::numberText(printed.toDouble()); };
    for (int p = 0; p < IvMeasurement::kPoints; ++p)
        sheet.setValue(p + 2, 1, number(FormatFloatN(float(m.voltage(p)), 1)));
    for (int s = 0; s < strings; ++s) {
        sheet.setValue(1, s + 2, QStringLiteral("String%1").arg(s + 1));
        for (int p = 0; p < IvMeasurement::kPoints; ++p)
            sheet.setValue(p + 2, s + 2, number(FormatFloat2(float(m.currents[size_t(s)][size_t(p)]))));
    }
}

} // namespace pv
