// Commissioning a bus of eight new inverters that all answer at ID 1 on
// three rates (three at 9600, three at 19200, two at 38400): the Auto ID
// page's scan (broadcasts and the ID query of each serial number) and its
// ID assignment (set ID, the new rate, the country table's read), clicked
// on the window against the simulated bus on the pseudo-terminal, with the
// waits as they are on site (nothing scaled).
//
// The floor is built from what the bus needs, per frame the simulator
// journalled, with the waits written here rather than taken from the
// console:
//   - scan broadcast: the 3000 ms in which every inverter answers;
//   - serial-number query: the 1000 ms its answer may take;
//   - set ID: the 500 ms its answer may take, then 3000 ms for the inverter
//     to take its new ID, or a 500 ms pause before the next try;
//   - the 1000 ms after the whole assignment;
//   - a Modbus exchange (the rate write, the country flags): the 30 ms gap
//     before the write plus the time from the request to the reply on the
//     simulator's side.
// These raw frames are written before their wait starts, so their wire time
// and their answers fall inside it. The bar: measured / floor at most 1.05.
#include "bench/benchkit.h"
#include "unit/app/programfolder.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "lib/datafile.h"
#include "lib/simulator.h"
#include "platform/clock.h"
#include "platform/installsettings.h"
#include "platform/scripteddialogs.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cstdio>

namespace {

constexpr double kBar = 1.05;
constexpr double kScanAnswerMs = 3000;
constexpr double kSerialAnswerMs = 1000;
constexpr double kSetIdAnswerMs = 500;
constexpr double kNewIdTakesMs = 3000;
constexpr double kSetIdRetryPauseMs = 500;
constexpr double kAfterAssignmentMs = 1000;

struct Floor {
    double ms = 0;
    int broadcasts = 0, queries = 0, setIds = 0, exchanges = 0;
};

bool startsWith(const QByteArray &frame, const char *head)
{
    return frame.startsWith(QByteArray::fromHex(head));
}

// The floor of the frames journalled since index, with the replies as the
// simulator really delivered them.
Floor floorOf(const pvsim::Simulator &sim, int index)
{
    Floor f;
    const QList<pvsim::JournalEntry> entries = sim.journalSince(index);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const pvsim::JournalEntry &e = entries[i];
        if (e.kind != pvsim::JournalEntry::Received)
            continue;
        // The first reply before the next request.
        qint64 replyUs = -1;
        for (qsizetype k = i + 1; k < entries.size() && entries[k].kind != pvsim::JournalEntry::Received; ++k) {
            if (entries[k].kind == pvsim::JournalEntry::Sent) {
                replyUs = entries[k].timeUs;
                break;
            }
        }
        if (startsWith(e.bytes, "55aaac")) {
            f.ms += kScanAnswerMs;
            ++f.broadcasts;
        } else if (startsWith(e.bytes, "55bb")) {
            f.ms += kSerialAnswerMs;
            ++f.queries;
        } else if (startsWith(e.bytes, "aa55")) {
            f.ms += kSetIdAnswerMs + (replyUs >= 0 ? kNewIdTakesMs : kSetIdRetryPauseMs);
            ++f.setIds;
        } else if (replyUs >= 0) {
            f.ms += benchkit::waits::kGapMs + (replyUs - e.timeUs) / 1e3;
            ++f.exchanges;
        }
    }
    return f;
}

bool report(const char *name, double measuredMs, const Floor &f)
{
    const double ratio = measuredMs / f.ms;
    const bool ok = ratio <= kBar;
    std::printf("%-12s %7.0f ms  floor %7.0f ms  ratio %.3f (bar %.2f)  [%d broadcasts, %d queries, %d set-ID frames, "
                "%d Modbus exchanges]%s\n",
                name, measuredMs, f.ms, ratio, kBar, f.broadcasts, f.queries, f.setIds, f.exchanges,
                ok ? "" : "  MISSED");
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    benchkit::HeadlessAndLoopbackOnly();
    QApplication app(argc, argv);

    pvsim::DeviceSpec devSpec;
    if (!benchkit::LoadDevice("inverter-1p.txt", &devSpec))
        return 2;
    pvsim::Simulator sim;
    const int rates[] = {9600, 19200, 9600, 38400, 19200, 9600, 38400, 19200};
    constexpr int kInverters = int(std::size(rates));
    for (int n = 0; n < kInverters; ++n) {
        pvsim::DeviceSpec d = devSpec;
        d.id = 1;
        d.baud = rates[n];
        sim.setDeviceSerial(sim.addDevice(d), QByteArray("S5K1P2308B01") + QByteArray::number(10 + n));
    }
    ProgramFolder home;
    home.copyShipped({"Monitor", "profile", "LogicCountry"});
    pv::ScopedInstallSettings install{pv::InstallSettings{}};
    pv::ScriptedDialogs dialogs;
    pv::ScopedDialogs dialogScope{dialogs};
    pv::TForm_Main w;
    pv::Modbus &link = w.ModbusLink;
    // As entering the Auto ID page leaves the link.
    if (!benchkit::StartAndOpen(sim, link))
        return 2;
    w.KeepPortOpen = 1;
    w.AppDir = home.root();

    std::printf("commissioning %d inverters at ID 1 on 9600, 19200 and 38400 baud to IDs 11-%d at 38400; "
                "latency %lld ms, wire-time model on, waits unscaled\n",
                kInverters, 10 + kInverters, static_cast<long long>(benchkit::kLatencyUs / 1000));

    int mark = sim.journalSize();
    qint64 t0 = pv::clock().monotonicMs();
    pv::vcl::setText(w.Edit_AutoID_InvNum, QString::number(kInverters));
    w.Btn_AutoID_ScanInv->click();
    const double scanMs = double(pv::clock().monotonicMs() - t0);
    if (link.ScanCount != kInverters || pv::vcl::caption(w.Label_AutoID_Status) != QStringLiteral("Next Step - Set Inverter ID")) {
        std::fprintf(stderr, "scan: %d of %d found, status \"%s\"\n", link.ScanCount, kInverters,
                     qPrintable(pv::vcl::caption(w.Label_AutoID_Status)));
        return 1;
    }
    bool ok = report("scan", scanMs, floorOf(sim, mark));

    for (int r = 1; r <= kInverters; ++r)
        pv::vcl::setText(w.uiForm().find<QLineEdit>(QStringLiteral("Edit_AutoID_InputID%1").arg(r)), QString::number(10 + r));
    pv::vcl::setItemIndex(w.Combo_AutoID_SelectBR, 2);
    mark = sim.journalSize();
    t0 = pv::clock().monotonicMs();
    w.Btn_AutoID_SetID->click();
    const double assignMs = double(pv::clock().monotonicMs() - t0);
    for (int e = 0; e < kInverters; ++e) {
        if (link.ScanSetOk[size_t(e)] != 1) {
            std::fprintf(stderr, "set ID: entry %d not confirmed, status \"%s\"\n", e + 1,
                         qPrintable(pv::vcl::caption(w.Label_AutoID_Status)));
            return 1;
        }
    }
    const Floor assign = floorOf(sim, mark);
    Floor withPause = assign;
    withPause.ms += kAfterAssignmentMs;
    ok &= report("set ID", assignMs, withPause);

    link.Comm.Close();
    sim.stop();
    return ok ? 0 : 1;
}
