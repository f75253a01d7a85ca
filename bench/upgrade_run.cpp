// A serial upgrade run of one device with a 16 KiB image (processor 7, so no
// internal process): the V02 procedure (a version-2 bootloader, the first
// program form, every row) and the V03 procedure (version 3, the second
// form), with the image's bootloader rate at 9600, 19200 and 38400 baud
// (the rates the link is switched to after the enter step) and a frame
// delay of 100 ms, and at 9600 with no frame delay; against the simulated
// inverter on the pseudo-terminal, wire-time model on, the waits unscaled.
//
// The floor is what the protocol itself asks for, with the waits written
// here rather than taken from the console, per frame the simulator
// journalled:
//   - enter mode1: 20 ms before, 120 ms read window; enter mode2 the same,
//     and its second sending 30 + 120 ms;
//   - select processor: 20 + 200 ms for one device; per device 1000 ms
//     before and one read a second later;
//   - bank select 20 + 4000 ms (one device) or 4000 ms (per device); bank
//     close 20 + 500 ms; done 20 + 200 ms; the version check 50 + 200 ms;
//   - a program frame: its wire time at the link's rate in whole
//     milliseconds (the pacing counts them on the tick counter), the frame
//     delay and the 5 ms margin of a single device;
// and once per run the steps' waits (5000 ms after the enter step, the
// processor and the bank select and the programming, 2000 ms after the bank
// close), the 5000 ms tail after the last block and the 15 s before the
// version check. The requests of the steps are written before their wait
// starts, so their wire time and their answers lie inside it.
//
// The bar: measured / floor at most 1.10 in every row. Printed beside it:
// the wire time of every frame alone, and the main thread's CPU share while
// the image streams.
//
// With the argument "tcp": the Wi-Fi and bridge runs of the same image
// (ProgramOverTcp) with 32- and 128-byte blocks, against the simulator's
// Wi-Fi endpoint and, for the bridge, the bridge program relaying to it.
// Their floor: the procedure's fixed waits (50 ms after the connect; Wi-Fi
// 2000 ms after the enter step and 5000 ms after the processor select;
// bridge 5000 ms after enter, processor and bank select, 2000 ms in upgrade
// mode before the first block, 5000 ms after the programming and after the
// bank close), plus per block the bridge's pacing ((B + 12) x 10000 / 9600 +
// 120 ms) or, on Wi-Fi, the simulator's time from the block to its
// acknowledgement, plus the device's time for every other reply (journal).
#include "bench/benchkit.h"
#include "unit/upgrade/imagebuilder.h"

#include "lib/bootloader.h"
#include "lib/wire.h"
#include "platform/clock.h"
#include "platform/scripteddialogs.h"
#include "upgrade/bootframes.h"
#include "upgrade/imageload.h"
#include "upgrade/upgradetool.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTcpServer>

#include <cmath>
#include <cstdio>

namespace {

constexpr double kBar = 1.10;
constexpr int kId = 5;
constexpr int kImageBytes = 16 * 1024;
constexpr quint32 kImageStart = 0x00010000;
constexpr int kProcessor = 7;
constexpr int kBlock = 32;
constexpr int kMargin = 5; // one device on the bus itself

// The protocol's waits, in ms.
constexpr double kStepGap = 20;
constexpr double kSerialGap = 30;
constexpr double kEnterWindow = 120;
constexpr double kSelectWindow = 200;
constexpr double kSelectEachBefore = 1000;
constexpr double kSelectEachRead = 1000;
constexpr double kBankWindow = 4000;
constexpr double kCloseWindow = 500;
constexpr double kDoneWindow = 200;
constexpr double kVersionBefore = 50;
constexpr double kVersionWindow = 200;
constexpr double kStepWait = 5000;
constexpr double kCloseWait = 2000;
constexpr double kTailWait = 5000;
constexpr double kSettle = 3 * 5000;

// Marks the stretch in which the image streams: panel 9 names each block
// as its pacing ends.
class PacingSink : public pv::NullUpgradeSink {
public:
    void statusPanel(int index, const QString &) override
    {
        if (index != 9)
            return;
        const qint64 now = pv::clock().monotonicMs();
        if (firstMs < 0) {
            firstMs = now;
            firstCpuMs = benchkit::ThreadCpuMs();
        }
        lastMs = now;
        lastCpuMs = benchkit::ThreadCpuMs();
    }
    void logLine(const QString &line, bool red) override
    {
        if (red)
            std::fprintf(stderr, "  %s\n", qPrintable(line));
    }
    double cpuShare() const { return lastMs > firstMs ? (lastCpuMs - firstCpuMs) / double(lastMs - firstMs) : 0; }
    qint64 firstMs = -1, lastMs = -1;
    double firstCpuMs = 0, lastCpuMs = 0;
};

struct Floor {
    double ms = 0;
    double wireMs = 0;
    int blocks = 0, requests = 0;
};

// The floor of the frames journalled since index (see the top).
Floor floorOf(const pvsim::Simulator &sim, int index, bool perDevice, int frameDelay)
{
    Floor f;
    f.ms = 4 * kStepWait + kCloseWait + kTailWait + kSettle;
    int mode2 = 0;
    for (const pvsim::JournalEntry &e : sim.journalSince(index)) {
        if (e.kind != pvsim::JournalEntry::Received && e.kind != pvsim::JournalEntry::Sent)
            continue;
        const double wire = pvsim::wireTimeUs(int(e.bytes.size()), e.baud) / 1e3;
        f.wireMs += wire;
        if (e.kind != pvsim::JournalEntry::Received || e.bytes.size() < 6 || quint8(e.bytes.at(2)) != 0xFF ||
            quint8(e.bytes.at(3)) != 0xFF)
            continue;
        switch (quint8(e.bytes.at(5))) {
        case pv::boot::Program16:
        case pv::boot::Program32:
            // The pacing counts whole milliseconds of the tick counter.
            f.ms += std::floor(wire) + frameDelay + kMargin;
            ++f.blocks;
            continue;
        case pv::boot::EnterMode1: f.ms += kStepGap + kEnterWindow; break;
        case pv::boot::EnterMode2: f.ms += (mode2++ % 2 == 0 ? kStepGap : kSerialGap) + kEnterWindow; break;
        case pv::boot::SelectProcessor:
            f.ms += perDevice ? kSelectEachBefore + kSelectEachRead : kStepGap + kSelectWindow;
            break;
        case pv::boot::BankSelect: f.ms += (perDevice ? 0 : kStepGap) + kBankWindow; break;
        case pv::boot::BankClose: f.ms += kStepGap + kCloseWindow; break;
        case pv::boot::Done: f.ms += kStepGap + kDoneWindow; break;
        case pv::boot::SwVersion: f.ms += kVersionBefore + kVersionWindow; break;
        default: break;
        }
        ++f.requests;
    }
    return f;
}

QByteArray imageText(int baud, QByteArray *bytes, int block = kBlock)
{
    QByteArray data = pv::test::filler(kImageBytes, 3);
    pv::MetaBlock m;
    m.versionMajor = 1;
    m.versionMinor = 5;
    m.productId = 52000203; // the simulated inverter's
    m.processor = kProcessor;
    m.hwMajor = 1;
    m.swMajor = 1;
    m.swMinor = 23;
    m.baudRate = quint16(baud);
    m.startAddress = kImageStart;
    m.stopAddress = kImageStart + kImageBytes - 1;
    m.programSize = quint8(block);
    m.delay = 100;
    m.fillValue = 0xFF;
    m.checksum = 0xBEEF;
    const QByteArray meta = pv::test::metaBlockBytes(m);
    data.replace(0x40, int(meta.size()), meta);
    *bytes = data;
    return pv::test::hexImage(kImageStart, data, kBlock);
}

struct Row {
    int version; // 2: V02, 3: V03
    int baud;    // the image's bootloader rate
    int delay;   // Combo_Delay
};

// ---- Wi-Fi and bridge

constexpr double kConnectPause = 50;
constexpr double kWifiEnterWait = 2000;
constexpr double kProcessorWait = 5000;
constexpr double kBridgeWait = 5000;
constexpr double kBridgeModeWait = 2000;

double bridgePace(int block)
{
    return double((block + 12) * 10000 / 9600 + 120);
}

// The floor of a Wi-Fi or bridge run from the journal since index (see the
// top): the device's time for every reply, and per block the pacing when
// the bridge sends them (it acknowledges none).
Floor tcpFloorOf(const pvsim::Simulator &sim, int index, bool bridge, int block)
{
    Floor f;
    f.ms = kConnectPause + kProcessorWait +
           (bridge ? 4 * kBridgeWait + kBridgeModeWait : kWifiEnterWait);
    qint64 rx = -1;
    for (const pvsim::JournalEntry &e : sim.journalSince(index)) {
        if (e.endpoint != pvsim::Endpoint::Wifi)
            continue;
        if (e.kind == pvsim::JournalEntry::Received) {
            rx = e.timeUs;
            if (e.bytes.size() > 5 && quint8(e.bytes.at(5)) == pv::boot::Program32) {
                ++f.blocks;
                if (bridge) {
                    f.ms += bridgePace(block);
                    rx = -1; // answered by the bridge, not the device
                }
            } else {
                ++f.requests;
            }
        } else if (e.kind == pvsim::JournalEntry::Sent && rx >= 0) {
            f.ms += (e.timeUs - rx) / 1e3;
            rx = -1;
        }
    }
    return f;
}

// The bridge program in relay mode to the Wi-Fi endpoint, on a free port.
bool startBridge(QProcess &bridge, int wifiPort)
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return false;
    const QString port = QString::number(probe.serverPort());
    probe.close();
    qputenv("PVCONSOLE_BRIDGE_PORT", port.toLatin1());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    bridge.setProcessEnvironment(env);
    bridge.start(QStringLiteral(PVCONSOLE_BRIDGE_EXE), {QStringLiteral("--relay"), QStringLiteral("127.0.0.1:%1").arg(wifiPort)});
    QByteArray out;
    for (int i = 0; i < 100 && !out.contains("listening"); ++i) {
        bridge.waitForReadyRead(50);
        out += bridge.readAllStandardOutput();
    }
    return out.contains("listening");
}

int runTcp()
{
    pvsim::DeviceSpec devSpec;
    if (!benchkit::LoadDevice("inverter-1p.txt", &devSpec))
        return 2;
    devSpec.id = 1; // the bootloader address of these links
    pvsim::Simulator sim;
    const int device = sim.addDevice(devSpec);
    const int wifiPort = sim.listenWifi(0, device);
    sim.setResponseLatencyUs(benchkit::kLatencyUs);
    sim.start();
    qputenv("PVCONSOLE_WIFI_PORT", QByteArray::number(wifiPort));
    QProcess bridge;
    if (wifiPort <= 0 || !startBridge(bridge, wifiPort)) {
        std::fprintf(stderr, "the endpoints did not start\n");
        return 2;
    }
    pv::Modbus link;
    link.WifiIp = QStringLiteral("127.0.0.1");
    pv::upgradeTool tool;
    PacingSink sink;
    tool.Link = &link;
    tool.SetSink(&sink);
    std::printf("one inverter behind the Wi-Fi endpoint, a %d KiB image of processor %d; latency %lld ms, "
                "waits unscaled\n",
                kImageBytes / 1024, kProcessor, static_cast<long long>(benchkit::kLatencyUs / 1000));
    bool ok = true;
    for (const bool viaBridge : {false, true}) {
        for (const int block : {32, 128}) {
            pvsim::BootConfig c;
            c.processor = kProcessor;
            sim.withBootloader(device, [&](pvsim::Bootloader &b) { b.setConfig(c); });
            QByteArray bytes;
            const pv::ImageLoad load = pv::LoadHex(imageText(9600, &bytes, block));
            if (load.result != 0) {
                std::fprintf(stderr, "the image did not load\n");
                return 2;
            }
            load.applyTo(tool.ImageInfo);
            link.ConnMode = viaBridge ? pv::Modbus::ModeBridge : pv::Modbus::ModeWifi;
            sink = PacingSink();
            const int mark = sim.journalSize();
            const qint64 t0 = pv::clock().monotonicMs();
            const int status = tool.ProgramOverTcp(tool.ImageInfo, load.image, false);
            const double measured = double(pv::clock().monotonicMs() - t0);
            link.TcpClient.CloseAll();
            quint32 first = 0;
            QByteArray flash;
            sim.withBootloader(device, [&](pvsim::Bootloader &b) { flash = b.flashDump(&first); });
            // The bridge never sees the process end: uncertain is its best.
            const bool written = status == (viaBridge ? 1 : 0) && first == kImageStart && flash.left(bytes.size()) == bytes;
            const Floor f = tcpFloorOf(sim, mark, viaBridge, block);
            const double ratio = measured / f.ms;
            const bool pass = written && ratio <= kBar;
            ok &= pass;
            std::printf("%-6s %3d-byte blocks  %4d blocks %3d requests  %7.0f ms  floor %7.0f ms  ratio %.3f (bar %.2f)"
                        "  cpu programming %.2f %%%s%s\n",
                        viaBridge ? "bridge" : "Wi-Fi", block, f.blocks, f.requests, measured, f.ms, ratio, kBar,
                        100 * sink.cpuShare(), written ? "" : "  NOT WRITTEN", pass ? "" : "  MISSED");
            std::fflush(stdout);
        }
    }
    bridge.kill();
    bridge.waitForFinished(3000);
    sim.stop();
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    benchkit::HeadlessAndLoopbackOnly();
    QCoreApplication app(argc, argv);
    pv::ScriptedDialogs dialogs;
    pv::ScopedDialogs dialogScope{dialogs};
    if (argc > 1 && QByteArray(argv[1]) == "tcp")
        return runTcp();

    pvsim::DeviceSpec devSpec;
    if (!benchkit::LoadDevice("inverter-1p.txt", &devSpec))
        return 2;
    devSpec.id = kId;
    devSpec.baud = 9600;
    pvsim::Simulator sim;
    const int device = sim.addDevice(devSpec);
    pv::Modbus link;
    if (!benchkit::StartAndOpen(sim, link))
        return 2;
    link.InvIdList[kId] = kId;
    link.InvExist[kId] = 1;
    link.InvFlagA[kId] = 1;
    pv::upgradeTool tool;
    PacingSink sink;
    tool.Link = &link;
    tool.Port = link.Comm;
    tool.SetSink(&sink);

    std::printf("one inverter, a %d KiB image of processor %d in %d-byte blocks; latency %lld ms, wire-time model on, "
                "waits unscaled\n",
                kImageBytes / 1024, kProcessor, kBlock, static_cast<long long>(benchkit::kLatencyUs / 1000));
    const Row rows[] = {{2, 9600, 100}, {2, 19200, 100}, {2, 38400, 100}, {2, 9600, 0},
                        {3, 9600, 100}, {3, 19200, 100}, {3, 38400, 100}, {3, 9600, 0}};
    bool ok = true;
    for (const Row &r : rows) {
        pvsim::BootConfig c;
        c.version = r.version;
        c.bootBaud = r.baud;
        c.processor = kProcessor;
        sim.withBootloader(device, [&](pvsim::Bootloader &b) { b.setConfig(c); });
        QByteArray bytes;
        const pv::ImageLoad load = pv::LoadHex(imageText(r.baud, &bytes));
        if (load.result != 0) {
            std::fprintf(stderr, "the image did not load\n");
            return 2;
        }
        load.applyTo(tool.ImageInfo);
        // As the page's load leaves the table.
        link.SetBaud(1);
        tool.InitDeviceTable();
        tool.ReadModes();
        tool.GetInformation();
        tool.ShowInformation();
        tool.SelectOutdated();
        if (!tool.Selected[kId]) {
            std::fprintf(stderr, "the device was not chosen\n");
            return 2;
        }
        tool.ImageInfo.Delay = r.delay;
        sink = PacingSink();

        const int mark = sim.journalSize();
        const qint64 t0 = pv::clock().monotonicMs();
        const int status = tool.ProgramFirmware(tool.ImageInfo, load.image);
        const double measured = double(pv::clock().monotonicMs() - t0);

        quint32 first = 0;
        QByteArray flash;
        int version = 0;
        sim.withBootloader(device, [&](pvsim::Bootloader &b) {
            flash = b.flashDump(&first);
            version = b.swMajor() * 100 + b.swMinor();
        });
        const bool written = status == 0 && first == kImageStart && flash.left(bytes.size()) == bytes && version == 123;
        const Floor f = floorOf(sim, mark, r.version >= 3, r.delay);
        const double ratio = measured / f.ms;
        const bool pass = written && ratio <= kBar;
        ok &= pass;
        std::printf("V0%d %5d baud delay %3d ms  %4d blocks %3d requests  %7.0f ms  floor %7.0f ms  ratio %.3f (bar %.2f)"
                    "  wire %6.0f ms  cpu pacing %.2f %%%s%s\n",
                    r.version, r.baud, r.delay, f.blocks, f.requests, measured, f.ms, ratio, kBar, f.wireMs,
                    100 * sink.cpuShare(), written ? "" : "  NOT WRITTEN", pass ? "" : "  MISSED");
        std::fflush(stdout);
    }
    link.Comm.Close();
    sim.stop();
    return ok ? 0 : 1;
}
