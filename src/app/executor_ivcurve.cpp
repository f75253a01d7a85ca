// The IV-curve codes of the executor: 9936, the sweep of every string with
// the busy dialog up, and 8931, the strings of one DC input as one byte of
// its count register (read, the byte replaced, written back).

#include "app/executorblocks.h"
#include "app/formwait.h"
#include "app/mainwindow.h"
#include "app/steprunner.h"

#include "forms/vcl.h"
#include "tools/ivcurve.h"

#include <QLabel>

namespace pv {

namespace {

constexpr quint32 kFirstCountRegister = ivreg::kCounts;
constexpr quint32 kLastCountRegister = ivreg::kCounts + IvMeasurement::kInputs / 2 - 1;
constexpr quint16 kLowHalf = 1, kHighHalf = 2;
constexpr quint16 kMaxCount = 255;

// The sweep's progress in the block.
class WindowSink : public IvSweepSink {
public:
    explicit WindowSink(TForm_Main &w) : m_w(w) {}
    void status(quint16 word) override { vcl::setCaption(m_w.Label_IVCurve_Status, QString::number(word)); }
    void stringRead(const IvMeasurement &m, int s) override { m_w.DrawIvString(m, s); }
    bool wrote(quint32 reg, quint16 value, quint32 requestResult) override
    {
        return ReportWriteResult(&m_w, reg, value, 6, requestResult);
    }
    void line(const QString &text) override
    {
        ReportCommandLine(&m_w, QStringLiteral("ID %1: %2").arg(m_w.ModbusLink.SlaveId).arg(text));
    }

private:
    TForm_Main &m_w;
};

} // namespace

int ExecIvSweep(TForm_Main *window, ExecSlot &cmd)
{
    Modbus &link = window->ModbusLink;
    IvSweepRun::Result result;
    {
        BusyDialog busy; // for the whole sweep, however it ends
        window->ClearIvCharts();
        WindowSink sink(*window);
        IvSweepRun sweep(link, sink, [window] { return window->CloseRequested != 0; });
        result = sweep.run();
        if (result == IvSweepRun::Result::Complete) {
            window->IvCurve = sweep.measurement();
        } else {
            // No curve of a sweep that did not complete stays on show, and
            // no export can mix it with the last one.
            window->ClearIvCharts();
        }
        window->Check_IV_Curve_DCClick();
        window->EnableIvExports(result == IvSweepRun::Result::Complete);
    }
    if (result == IvSweepRun::Result::LinkFailed)
        return 1;
    ClearSlotCode(link, cmd);
    return 0;
}

int ExecIvStringCount(TForm_Main *window, ExecSlot &cmd)
{
    if (cmd.reg < kFirstCountRegister || cmd.reg > kLastCountRegister || (cmd.aux != kLowHalf && cmd.aux != kHighHalf)
        || cmd.value > kMaxCount) {
        ReportCommandLine(window, QStringLiteral("ID %1: IV Curve strings: no DC input in the command (HR %2, half "
                                                 "%3, count %4), nothing written")
                                      .arg(window->ModbusLink.SlaveId)
                                      .arg(cmd.reg)
                                      .arg(cmd.aux)
                                      .arg(qint16(cmd.value)));
        ClearSlotCode(window->ModbusLink, cmd);
        return 0;
    }
    return steps::RunSequence(window, cmd, steps::kIvStringCount);
}

namespace steps {

namespace {

// The typed count into its input's byte; the other input's byte as read.
std::optional<quint16> countWord(Run &run)
{
    const quint16 held = run.words[0];
    const quint16 count = run.cmd.value & 0xFF;
    if (run.cmd.aux == kHighHalf)
        return quint16(count << 8 | (held & 0x00FF));
    return quint16((held & 0xFF00) | count);
}

const Step kIvStringCountSteps[] = {
    ReadHrAtSlot().failEnds(),
    Wait(500),
    HrAtSlot(0, From::Hook, &countWord).failEnds(),
};

} // namespace

const Sequence kIvStringCount{"IV Curve strings", kIvStringCountSteps};

} // namespace steps

} // namespace pv
