// The executor's longest fixed sequence and the older series' pass, against
// the simulator on the pseudo-terminal (wire-time model on, latency 5 ms):
// code 41 (five coils, 44 register writes, five 500 ms waits) and code 4120
// in the symmetric Q(U) variant (its mirrored pairs, 200 ms apart) and the
// service pages' codes 5412, 5426, 5427, 4858 and 8160 and the battery box's
// code 2780 (seven writes 200 ms apart, to the simulated hybrid), a DC
// voltage calibration's low and high point and the string-current gain check
// of two inverters at 9600 and 115200 baud through the executor, and three
// passes of the four older-series
// readers at 9600 baud. Each is compared with its floor: the sequence's own
// waits plus, per exchange, the 30 ms gap before the serial write and the
// time from the request to the reply on the simulator's side (its journal).
#include "app/mainwindow.h"
#include "app/steprunner.h"
#include "bench/benchkit.h"
#include "e2e/readers/showblocks.h"
#include "support/useractions.h"
#include "lib/datafile.h"
#include "lib/simulator.h"
#include "platform/clock.h"
#include "platform/installsettings.h"
#include "platform/scripteddialogs.h"

#include <QApplication>
#include <QLabel>

#include <cstdio>

namespace {

constexpr double kBar = 1.05;
constexpr int kLegacyPasses = 3;

int sequenceWaitsMs(std::span<const pv::steps::Step> steps)
{
    int ms = 0;
    for (const pv::steps::Step &s : steps)
        ms += s.op == pv::steps::Op::Wait ? s.ms : 0;
    return ms;
}

bool report(const char *what, double measured, double floorMs, int exchanges)
{
    const double ratio = measured / floorMs;
    const bool pass = ratio <= kBar;
    std::printf("%-32s %3d exchanges  %6.0f ms  floor %6.0f ms  ratio %.3f (bar %.2f)%s\n", what, exchanges,
                measured, floorMs, ratio, kBar, pass ? "" : "  MISSED");
    return pass;
}

} // namespace

int main(int argc, char **argv)
{
    benchkit::HeadlessAndLoopbackOnly();
    QApplication app(argc, argv);
    pv::ScopedInstallSettings install{pv::InstallSettings{}};

    pvsim::DeviceSpec inverter, legacy, hybrid;
    if (!benchkit::LoadDevice("inverter-1p.txt", &inverter) || !benchkit::LoadDevice("legacy-inverter.txt", &legacy) ||
        !benchkit::LoadDevice("inverter-3p.txt", &hybrid))
        return 2;
    pvsim::Simulator sim;
    const int device = sim.addDevice(inverter);
    sim.addDevice(legacy); // ID 3, 9600 baud
    const int hybridDevice = sim.addDevice(hybrid); // ID 2
    pv::TForm_Main w;
    pv::Modbus &link = w.ModbusLink;
    if (!benchkit::StartAndOpen(sim, link))
        return 2;
    bool ok = true;

    const int waits = sequenceWaitsMs(pv::steps::kReturnToDefaultCloud.steps);
    for (const benchkit::SerialRate &rate : benchkit::kSerialRates) {
        benchkit::UseRate(sim, device, link, inverter.id, rate);
        sim.clearJournal();
        link.CmdCode = 41;
        const qint64 t0 = pv::clock().monotonicMs();
        if (pv::TForm_Main::ExecuteCommand(&w) != 0) {
            std::fprintf(stderr, "transport failure at %d baud\n", rate.baud);
            return 2;
        }
        const double measured = double(pv::clock().monotonicMs() - t0);
        int exchanges = 0;
        const double floorMs = waits + benchkit::ExchangesFloorMs(sim, &exchanges);
        ok &= report(qPrintable(QStringLiteral("code 41 at %1 baud").arg(rate.baud)), measured, floorMs, exchanges);
    }

    // Code 4120 in the symmetric display variant, typed into the Q(U) edits
    // as a user does: the mirrored pairs with their 200 ms pacing.
    w.ReactivePowerMode = 3;
    sim.setValue(device, pvsim::Space::Holding, 33631, 2300);
    const struct {
        QLineEdit *edit;
        quint32 reg;
        const char *typed, *what;
    } points[] = {
        {w.Edit_KvarLow, 33627, "-30", "lower Q"},
        {w.Edit_UacUp, 33631, "230", "upper voltage"},
        {w.Edit_UacMax, 33629, "253", "maximum voltage"},
    };
    for (const benchkit::SerialRate &rate : benchkit::kSerialRates) {
        benchkit::UseRate(sim, device, link, inverter.id, rate);
        for (const auto &point : points) {
            usertest::TypeEnter(point.edit, QString::fromLatin1(point.typed));
            sim.clearJournal();
            const qint64 t0 = pv::clock().monotonicMs();
            if (link.PendingCode() != 4120 || pv::TForm_Main::ExecuteCommand(&w) != 0) {
                std::fprintf(stderr, "code 4120 did not run at %d baud\n", rate.baud);
                return 2;
            }
            const double measured = double(pv::clock().monotonicMs() - t0);
            int exchanges = 0;
            const double floorMs =
                sequenceWaitsMs(pv::steps::QofUPointSequence(3, point.reg)->steps) + benchkit::ExchangesFloorMs(sim, &exchanges);
            ok &= report(qPrintable(QStringLiteral("4120 %1 at %2").arg(QLatin1String(point.what)).arg(rate.baud)),
                         measured, floorMs, exchanges);
        }
    }

    // The service pages' sequences through the executor, as their handlers
    // queue them.
    const struct {
        quint32 code, reg;
        quint16 value, aux;
        const pv::steps::Sequence *sequence;
    } service[] = {
        {5412, 25412, 2, 2, &pv::steps::kCommProtect},
        {5426, 25426, 3, 0, &pv::steps::kFanNoiseLevel},
        {5427, 25426, 1, 0, &pv::steps::kFanNoiseSwitch},
        {4858, 24858, 1, 0, &pv::steps::kApparentPower},
        {8160, 48160, 0x8001, 0, &pv::steps::kEnergize},
        {2780, 0, 0, 0, &pv::steps::kBoxInitSetting},
    };
    for (const benchkit::SerialRate &rate : benchkit::kSerialRates) {
        sim.setDeviceBaud(hybridDevice, rate.baud);
        benchkit::UseRate(sim, device, link, inverter.id, rate);
        for (const auto &c : service) {
            // The battery box's code goes to the hybrid, the others to the single-phase inverter.
            link.SlaveId = quint8(c.code == 2780 ? hybrid.id : inverter.id);
            link.SetBaud(rate.index);
            link.CmdRegister = c.reg;
            link.CmdValue = c.value;
            link.CmdAux = c.aux;
            link.CmdCode = c.code;
            sim.clearJournal();
            const qint64 t0 = pv::clock().monotonicMs();
            if (pv::TForm_Main::ExecuteCommand(&w) != 0 || link.PendingCode() != 0) {
                std::fprintf(stderr, "code %u did not run at %d baud\n", c.code, rate.baud);
                return 2;
            }
            const double measured = double(pv::clock().monotonicMs() - t0);
            int exchanges = 0;
            const double floorMs = sequenceWaitsMs(c.sequence->steps) + benchkit::ExchangesFloorMs(sim, &exchanges);
            ok &= report(qPrintable(QStringLiteral("code %1 at %2 baud").arg(c.code).arg(rate.baud)), measured,
                         floorMs, exchanges);
        }
    }

    // Calibration through the executor: a DC voltage low point and then its
    // high point on Input1 (the source moved from 150.0 V to 400.0 V between
    // them), and the string-current gain check of two inverters, the
    // single-phase one and a second of its kind at ID 4. The waits of the
    // floor are the procedure's own, written out here rather than read from
    // the console's step tables.
    static_assert(pv::Modbus::kSerialGapMs == 30, "the floor counts the link's 30 ms before each serial write");
    constexpr double kPointSettleMs = 500;               // after selecting the channel, before the ADC read
    constexpr double kGainCheckSettleMs = 2 * 12 * 500;  // after each of the 12 channel selects, per inverter
    pvsim::DeviceSpec second = inverter;
    second.id = 4;
    const int secondDevice = sim.addDevice(second);
    pv::ScriptedDialogs dialogs;
    pv::ScopedDialogs dialogScope{dialogs};
    using Q = pvsim::CalibrationModel;
    const struct {
        quint32 code;
        int trueValue; // 0.1 V at the source, typed as the reference too
        double waitsMs;
        const char *what;
        int inverters;
    } calibration[] = {
        {1001, 1500, kPointSettleMs, "low point", 0},
        {1005, 4000, kPointSettleMs, "high point", 0},
        {928, 0, kGainCheckSettleMs, "gain check, 2 inverters", 2},
    };
    for (const benchkit::SerialRate &rate : benchkit::kSerialRates) {
        sim.setDeviceBaud(secondDevice, rate.baud);
        benchkit::UseRate(sim, device, link, inverter.id, rate);
        link.InvExist[size_t(inverter.id)] = rate.index;
        w.FoundList.count = 2;
        w.FoundList.ids[0] = inverter.id, w.FoundList.bauds[0] = rate.index;
        w.FoundList.ids[1] = second.id, w.FoundList.bauds[1] = rate.index;
        link.CmdValue = 0; // Input1
        link.CmdCode = 1000;
        pv::TForm_Main::ExecuteCommand(&w);
        for (const auto &c : calibration) {
            if (c.trueValue)
                sim.setTrueValue(device, 48, Q::Volt, c.trueValue);
            link.CmdValue = quint16(c.trueValue);
            link.CmdCode = c.code;
            dialogs.clear();
            sim.clearJournal();
            const qint64 t0 = pv::clock().monotonicMs();
            if (pv::TForm_Main::ExecuteCommand(&w) != 0 || link.PendingCode() != 0 ||
                dialogs.texts() != (c.inverters ? QStringList{QStringLiteral("Done")} : QStringList{})) {
                std::fprintf(stderr, "code %u did not run at %d baud: %s\n", c.code, rate.baud,
                             qPrintable(dialogs.texts().join(u'|')));
                return 2;
            }
            const double measured = double(pv::clock().monotonicMs() - t0);
            int exchanges = 0;
            const double floorMs = c.waitsMs + benchkit::ExchangesFloorMs(sim, &exchanges);
            ok &= report(qPrintable(QStringLiteral("%1 at %2").arg(QLatin1String(c.what)).arg(rate.baud)), measured,
                         floorMs, exchanges);
        }
        if (w.Label_ResultScGain->text() != QLatin1String("Pass") || link.SlaveId != inverter.id) {
            std::fprintf(stderr, "the gain check did not pass or did not restore the inverter\n");
            ok = false;
        }
    }

    readertest::ShowOnlyBlocks(w, {w.Group_TelvoriaTest, w.Group_TelvoriaDc1, w.Group_TelvoriaDc2,
                                   w.Group_TelvoriaAc1});
    link.SlaveId = quint8(legacy.id);
    link.SetBaud(1);
    // One pass first: the readers' descriptions are made on their first call.
    readertest::RunPass(w);
    sim.clearJournal();
    const qint64 t0 = pv::clock().monotonicMs();
    for (int pass = 0; pass < kLegacyPasses; ++pass) {
        if (readertest::RunPass(w) != 0) {
            std::fprintf(stderr, "transport failure in the older-series pass\n");
            return 2;
        }
    }
    const double measured = double(pv::clock().monotonicMs() - t0);
    int exchanges = 0;
    const double floorMs = benchkit::ExchangesFloorMs(sim, &exchanges);
    ok &= report("older series at 9600 baud", measured, floorMs, exchanges);
    if (w.Label_TelvoriaFacActual1->text() != QLatin1String("50")) {
        std::fprintf(stderr, "the older-series values did not show\n");
        ok = false;
    }

    link.Comm.Close();
    sim.stop();
    return ok ? 0 : 1;
}
