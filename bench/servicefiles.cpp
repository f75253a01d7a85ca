// The settings export of a 100-row model from two inverters ("Broadcast")
// through the executor, against the simulator on the pseudo-terminal
// (wire-time model on, latency 5 ms), at 9600 and 115200 baud, with the
// export's own 200 ms pauses. Its floor is written out here: the pauses,
// and per exchange the link's 30 ms before the serial write, the request's
// and the reply's bytes on the wire (ten bits a byte) and the latency.
#include "app/mainwindow.h"
#include "bench/benchkit.h"
#include "lib/simulator.h"
#include "platform/clock.h"
#include "platform/installsettings.h"
#include "platform/scripteddialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRadioButton>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr double kBar = 1.05;
constexpr int kRows = 100;
constexpr int kInverters = 2;
constexpr int kFirstRegister = 50001;
constexpr double kPauseMs = 200;       // after each record with a register
constexpr int kRequestBytes = 8;       // address, function, register, count, CRC
constexpr int kSerialReplyBytes = 19;  // 7 input registers
constexpr int kRowReplyBytes = 7;      // 1 holding register

} // namespace

int main(int argc, char **argv)
{
    benchkit::HeadlessAndLoopbackOnly();
    QApplication app(argc, argv);
    pv::ScopedInstallSettings install{pv::InstallSettings{}};

    pvsim::DeviceSpec first, second;
    if (!benchkit::LoadDevice("inverter-1p.txt", &first))
        return 2;
    second = first;
    second.id = 2;
    pvsim::Simulator sim;
    const int devices[] = {sim.addDevice(first), sim.addDevice(second)};
    for (int d : devices)
        for (int r = 0; r < kRows; ++r)
            sim.setValue(d, pvsim::Space::Holding, kFirstRegister + r, quint16(r * 7));
    QTemporaryDir home;
    QFile model(home.filePath("model.csv"));
    if (!model.open(QIODevice::WriteOnly))
        return 2;
    model.write("Name,Address,Value,Scale\r\n");
    for (int r = 0; r < kRows; ++r)
        model.write(QStringLiteral("Row%1,%2,,0.1\r\n").arg(r).arg(kFirstRegister + r).toLatin1());
    model.close();

    pv::TForm_Main w;
    w.AppDir = home.path() + u'/';
    pv::Modbus &link = w.ModbusLink;
    if (!benchkit::StartAndOpen(sim, link))
        return 2;
    w.Radio_CmdBroadcast->setChecked(true);
    pv::ScriptedDialogs dialogs;
    pv::ScopedDialogs dialogScope{dialogs};
    bool ok = true;
    for (const benchkit::SerialRate &rate : benchkit::kSerialRates) {
        for (int d : devices)
            sim.setDeviceBaud(d, rate.baud);
        benchkit::UseRate(sim, devices[0], link, first.id, rate);
        w.FoundList.count = kInverters;
        for (int i = 0; i < kInverters; ++i) {
            w.FoundList.ids[size_t(i)] = i + 1;
            w.FoundList.bauds[size_t(i)] = rate.index;
            link.InvExist[size_t(i + 1)] = quint8(rate.index);
        }
        QDir(home.filePath("ConfigLog")).removeRecursively();
        dialogs.clear();
        dialogs.answerPath(model.fileName());
        sim.clearJournal();
        link.SetPendingCode(420);
        const qint64 t0 = pv::clock().monotonicMs();
        pv::TForm_Main::ExecuteCommand(&w);
        const double measured = double(pv::clock().monotonicMs() - t0);
        if (dialogs.texts().last() != QLatin1String("Done")) {
            std::fprintf(stderr, "the export did not complete at %d baud: %s\n", rate.baud,
                         qPrintable(dialogs.texts().join(u'|')));
            return 2;
        }
        using namespace benchkit::waits;
        const double perSerial = kGapMs + benchkit::WireMs(kRequestBytes + kSerialReplyBytes, rate.baud) + kLatencyMs;
        const double perRow =
            kPauseMs + kGapMs + benchkit::WireMs(kRequestBytes + kRowReplyBytes, rate.baud) + kLatencyMs;
        const double floorMs = kInverters * (perSerial + kRows * perRow);
        const double ratio = measured / floorMs;
        const bool pass = ratio <= kBar;
        ok &= pass;
        std::printf("settings export, %d rows x %d inverters at %6d baud: %7.0f ms  floor %7.0f ms  ratio %.3f (bar "
                    "%.2f)%s\n",
                    kRows, kInverters, rate.baud, measured, floorMs, ratio, kBar, pass ? "" : "  MISSED");
    }
    return ok ? 0 : 1;
}
