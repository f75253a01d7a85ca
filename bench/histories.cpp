// The energy-history clone and the power meter's quarter-hour export against
// the simulator on the pseudo-terminal (wire-time model on, latency 5 ms),
// with the real waits: a full clone (the read of every page, counters and
// serial, then about a thousand writes into a second inverter) at 9600 and
// 115200 baud, and the 30-day quarter export of both flows from the meter
// at its 19200 baud while the inverter stands at each rate. Each is compared
// with its floor from first principles: per exchange in the simulator's
// journal the gap before the serial write, both frames' wire time at the
// rate of the device addressed and the simulator's latency, plus the
// export's 500 ms pause after each ready-word read that found the day not
// loaded yet.
#include "app/mainwindow.h"
#include "bench/benchkit.h"
#include "lib/simulator.h"
#include "platform/clock.h"
#include "platform/installsettings.h"
#include "platform/scripteddialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr double kBar = 1.05;
// The export's pause after a ready word that does not show the day yet,
// written here and not taken from the console.
constexpr double kReadyPauseMs = 500;
constexpr int kMeterId = 252, kMeterBaud = 19200;

bool report(const QString &what, double measured, double floorMs, int exchanges)
{
    const double ratio = measured / floorMs;
    const bool pass = ratio <= kBar;
    std::printf("%-40s %4d exchanges  %7.0f ms  floor %7.0f ms  ratio %.3f (bar %.2f)%s\n", qPrintable(what), exchanges,
                measured, floorMs, ratio, kBar, pass ? "" : "  MISSED");
    return pass;
}

// Ready-word reads that found the day not loaded yet: each is followed by
// the export's pause.
int readyMisses(const pvsim::Simulator &sim)
{
    int reads = 0, days = 0;
    for (const pvsim::JournalEntry &e : sim.journal()) {
        if (e.kind != pvsim::JournalEntry::Received || e.bytes.size() < 6)
            continue;
        const auto b = reinterpret_cast<const uchar *>(e.bytes.constData());
        const int reg = (b[2] << 8 | b[3]) + 1;
        reads += b[1] == 4 && (reg == 4608 || reg == 4864);
        days += b[1] == 4 && (reg == 4609 || reg == 4865);
    }
    return reads - days;
}

} // namespace

int main(int argc, char **argv)
{
    benchkit::HeadlessAndLoopbackOnly();
    QApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("PVCONSOLE_HOME", home.path().toLocal8Bit());
    pv::ScopedInstallSettings install{pv::InstallSettings{}};
    pv::ScriptedDialogs dialogs;
    pv::ScopedDialogs scopedDialogs{dialogs};

    pvsim::DeviceSpec a, b, meter;
    if (!benchkit::LoadDevice("inverter-1p.txt", &a) || !benchkit::LoadDevice("inverter-1p.txt", &b) ||
        !benchkit::LoadDevice("power-meter.txt", &meter))
        return 2;
    b.id = 2;
    pvsim::Simulator sim;
    const int devA = sim.addDevice(a);
    const int devB = sim.addDevice(b);
    sim.addDevice(meter); // ID 252, 19200 baud
    pv::TForm_Main w;
    pv::Modbus &link = w.ModbusLink;
    if (!benchkit::StartAndOpen(sim, link))
        return 2;
    w.Combo_SelectMode->addItem(QStringLiteral("Bench"));
    w.Combo_SelectMode->setCurrentIndex(0);
    bool ok = true;
    int inverterBaud = 0;

    // An optional argument runs only the rows whose name holds it.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    auto run = [&](quint32 code, int slave, const QString &what, double waitsMs) {
        if (!what.contains(only))
            return true;
        link.SlaveId = quint8(slave);
        sim.clearJournal();
        dialogs.clear();
        link.SetPendingCode(code);
        const qint64 t0 = pv::clock().monotonicMs();
        if (pv::TForm_Main::ExecuteCommand(&w) != 0 || !dialogs.texts().isEmpty()) {
            std::fprintf(stderr, "%s failed: %s\n", qPrintable(what), qPrintable(dialogs.texts().join(u'|')));
            return false;
        }
        const double measured = double(pv::clock().monotonicMs() - t0);
        const QList<benchkit::Exchange> xs = benchkit::JournalExchanges(sim);
        double floorMs = (waitsMs < 0 ? readyMisses(sim) * kReadyPauseMs : waitsMs);
        for (const benchkit::Exchange &x : xs) {
            const bool meter = !x.request.isEmpty() && quint8(x.request.at(0)) == kMeterId;
            floorMs += benchkit::SerialFloorMs(x, meter ? kMeterBaud : inverterBaud);
        }
        return report(what, measured, floorMs, int(xs.size()));
    };
    for (const benchkit::SerialRate &rate : benchkit::kSerialRates) {
        benchkit::UseRate(sim, devA, link, a.id, rate);
        inverterBaud = rate.baud;
        sim.setDeviceBaud(devB, rate.baud);
        link.InvExist[a.id] = link.InvExist[b.id] = quint8(rate.index);
        ok &= run(410, a.id, QStringLiteral("clone read at %1 baud").arg(rate.baud), 0);
        ok &= run(411, b.id, QStringLiteral("clone write at %1 baud").arg(rate.baud), 0);
        ok &= run(4608, a.id, QStringLiteral("meter quarter export, inverter at %1").arg(rate.baud), -1);
    }
    return ok ? 0 : 1;
}
