#pragma once
// A simulated RS-485 bus of inverters with their bootloaders, the link
// opened on its pseudo-terminal and the upgrade engine sharing the link's
// port, as the firmware page leaves them. The console and the simulator
// share one clock that skips what both would only wait out
// (support/simclock.h): waits, pacing and the devices' timed processes keep
// their length on the clock, not in real time.

#include "support/simclock.h"
#include "support/simdevice.h"
#include "unit/link/linktestkit.h"

#include "lib/bootloader.h"
#include "lib/simulator.h"
#include "lib/wire.h"
#include "link/modbus.h"
#include "platform/scripteddialogs.h"
#include "upgrade/imageload.h"
#include "upgrade/upgradetool.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace boottest {

struct SinkLine {
    QString text;
    bool red = false;
};

// The upgrade page as the engine sees it.
class RecordingSink : public pv::UpgradeSink {
public:
    QList<SinkLine> lines;
    int rxLines = 0;
    std::map<int, QString> panels;
    int progressValue = -1;

    void logLine(const QString &line, bool red) override { lines.append({line, red}); }
    void logRx(const quint8 *, int) override { ++rxLines; }
    // When panel 9 (the block just sent) was written, in real microseconds:
    // the program loop writes it as a frame's pacing ends, right before the
    // next frame goes out.
    std::vector<qint64> blockShownUs;

    // Called as each block is shown (panel 9), with the blocks shown so far.
    std::function<void(int)> onBlock;
    int blocks = 0;
    // Lines of the link's event log.
    QStringList events;
    void eventLine(const QString &line) override { events << line; }

    void statusPanel(int index, const QString &text) override
    {
        panels[index] = text;
        if (index == 9 && onBlock)
            onBlock(++blocks);
        if (index == 9)
            blockShownUs.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count());
    }
    void progress(int percent) override { progressValue = percent; }

    QStringList texts() const
    {
        QStringList out;
        for (const SinkLine &l : lines)
            out << (l.red ? QStringLiteral("red:") : QString()) + l.text;
        return out;
    }
    int redCount() const
    {
        int n = 0;
        for (const SinkLine &l : lines)
            n += l.red ? 1 : 0;
        return n;
    }
    void clear() { lines.clear(); }
};

inline QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

// Frames completed with the CRC that crcmod computes.
inline QList<QByteArray> withPeerCrc(const QList<QByteArray> &bodies)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(PVCONSOLE_SOURCE_DIR "/tests/unit/upgrade/crc_peer.py")});
    if (!p.waitForStarted(10000))
        return {};
    for (const QByteArray &b : bodies)
        p.write(b.toHex() + '\n');
    p.closeWriteChannel();
    p.waitForFinished(30000);
    QList<QByteArray> out;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            out << QByteArray::fromHex(line.trimmed());
    return out;
}

// Runs image_peer.py; its standard output, empty when it failed.
inline QByteArray imagePeer(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            QStringList{QStringLiteral(PVCONSOLE_SOURCE_DIR "/tests/e2e/upgrade/image_peer.py")} + args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QByteArray();
    return p.readAllStandardOutput() + ' ';
}

// The data logger at ID 247 and 38400 baud, with the bootloader of its own
// processor (0x23), whose internal process takes 200 ms.
inline void AddLogger(pvsim::Simulator &sim)
{
    pvsim::LoggerSpec spec;
    spec.id = 247;
    spec.baud = 38400;
    sim.setLogger(spec);
    sim.withBootloader(pvsim::kLoggerHandle, [](pvsim::Bootloader &b) {
        pvsim::BootConfig c;
        c.processor = 0x23;
        c.processMs = 200;
        b.setConfig(c);
    });
}

// An image's meta data, as the device table compares it, and its size.
struct ImageSpec {
    quint32 productId = 52000203;
    int processor = 0;
    int hwMajor = 1, hwMinor = 0;
    int swMajor = 1, swMinor = 23;
    int baud = 9600;
    int size = 0x800;
};

// Writes the test image of spec with intelhex; false when it failed.
inline bool MakeImage(const QString &path, const ImageSpec &spec)
{
    auto n = [](qint64 v) { return QString::number(v); };
    return !imagePeer({QStringLiteral("make"), path, n(spec.productId), n(spec.processor), n(spec.hwMajor),
                       n(spec.hwMinor), n(spec.swMajor), n(spec.swMinor), n(spec.baud), n(spec.size)})
                .isEmpty();
}

// Where image_peer.py puts the test image.
constexpr quint32 kImageStart = 0x1000;

// The image of a bridge run: its blocks go out 165 ms apart on the bridge's
// own real clock, so the smallest the loader takes (over 1000 bytes): 24
// numbered blocks around an erased stretch.
inline ImageSpec BridgeImage()
{
    ImageSpec spec;
    spec.size = 0x400;
    return spec;
}

// The bridge's pacing of 32-byte blocks: (32 + 12) bytes of ten bits at 9600
// baud plus 120 ms. The simulator stamps a block when its thread reads it,
// which on a loaded machine lags the block's arrival by up to a few
// milliseconds (3 ms seen); the journal's gaps are held to the pacing less
// that, the console's own gaps to the pacing itself.
constexpr qint64 kBridgePace32Us = 165000;
constexpr qint64 kSimReadLagUs = 5000;

class BootBus : public ::testing::Test {
protected:
    // Writes the test image with intelhex and loads it as the page would.
    bool loadImage(const ImageSpec &spec = ImageSpec())
    {
        imagePath = dir.path() + QStringLiteral("/image.hex");
        if (!MakeImage(imagePath, spec))
            return false;
        load = pv::LoadHexFile(imagePath);
        if (load.result != 0)
            return false;
        load.applyTo(tool.ImageInfo);
        return true;
    }
    // The image file as intelhex reads it: its lowest address and bytes.
    QByteArray peerImage(quint32 *first)
    {
        const QList<QByteArray> lines = imagePeer({QStringLiteral("dump"), imagePath}).trimmed().split('\n');
        if (lines.size() != 2)
            return QByteArray();
        *first = lines[0].trimmed().toUInt(nullptr, 16);
        return QByteArray::fromHex(lines[1].trimmed());
    }

    // An inverter of the shipped data file at id and application rate.
    int addInverter(int id, int baud, const pvsim::BootConfig &config, quint32 productId = 0)
    {
        pvsim::DeviceSpec spec = SimDevice(QStringLiteral("inverter-1p.txt"), id, baud);
        if (productId)
            spec.deviceWord = productId;
        const int h = sim.addDevice(spec);
        sim.withBootloader(h, [&](pvsim::Bootloader &b) { b.setConfig(config); });
        return h;
    }
    void configure(int device, const std::function<void(pvsim::BootConfig &)> &change)
    {
        sim.withBootloader(device, [&](pvsim::Bootloader &b) {
            pvsim::BootConfig c = b.config();
            change(c);
            b.setConfig(c);
        });
    }
    void startBus(bool wireTime = true)
    {
        QString error;
        pty = sim.openPty(QString(), &error);
        ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
        sim.setResponseLatencyUs(1000);
        sim.setWireTiming(wireTime);
        sim.start();
        ASSERT_EQ(link.OpenCom(pty), 0u);
        link.ConnMode = pv::Modbus::ModeSerial;
        link.SetBaud(1);
        tool.Link = &link;
        tool.Port = link.Comm;
        tool.SetSink(&sink);
    }
    // What the ID scan would have left for a device.
    void know(int id, int baudIndex)
    {
        link.InvIdList[size_t(id)] = id;
        link.InvExist[size_t(id)] = baudIndex;
        link.InvFlagA[size_t(id)] = 1;
    }
    void TearDown() override
    {
        link.Comm.Close();
        sim.stop();
    }
    // Frames the bus received in a journal from index on.
    static QList<QByteArray> receivedIn(const QList<pvsim::JournalEntry> &journal, int index)
    {
        QList<QByteArray> out;
        for (int i = std::max(index, 0); i < journal.size(); ++i)
            if (journal[i].kind == pvsim::JournalEntry::Received && journal[i].endpoint == pvsim::Endpoint::Pty)
                out << journal[i].bytes;
        return out;
    }
    QList<QByteArray> receivedSince(int index) const { return receivedIn(sim.journal(), index); }
    QByteArray flash(int device, quint32 *first)
    {
        QByteArray out;
        sim.withBootloader(device, [&](pvsim::Bootloader &b) { out = b.flashDump(first); });
        return out;
    }

    // The single-device chain for a version-2 device.
    int programSingle(int id)
    {
        tool.CurrentId = id;
        const pv::HexInfo &info = tool.ImageInfo;
        if (tool.EnterBootloader(id, info.BaudRate) != 0)
            return 1;
        link.SetBaud(1); // the image's rate, 9600
        if (tool.SelectProcessor(id, info.Processor) != 0 || tool.SelectBank(id, kImageStart) != 0)
            return 1;
        if (tool.ProgramImage(1, info, load.image) != 0)
            return 1;
        if (tool.CloseBank(id, info) != 0)
            return 1;
        return tool.SendDone(id, info);
    }
    // The per-device chain for the version-3 devices.
    int programEach()
    {
        const pv::HexInfo &info = tool.ImageInfo;
        if (tool.EnterBootloaderAll(info.BaudRate) != 0)
            return 1;
        link.SetBaud(1); // the image's rate, 9600
        if (tool.SelectProcessorEach(info.Processor) != 0 || tool.SelectBankEach(kImageStart) != 0)
            return 1;
        if (tool.ProgramImage(0, info, load.image) != 0)
            return 1;
        if (tool.CloseBankEach(info) != 0)
            return 1;
        return tool.SendDoneEach(info);
    }
    void expectFlashIsTheImage(int device)
    {
        quint32 fileFirst = 0, flashFirst = 0;
        const QByteArray file = peerImage(&fileFirst);
        ASSERT_FALSE(file.isEmpty()) << "intelhex did not answer";
        const QByteArray got = flash(device, &flashFirst);
        EXPECT_EQ(flashFirst, fileFirst) << "device " << device;
        ASSERT_GE(got.size(), file.size()) << "device " << device;
        EXPECT_EQ(got.left(file.size()).toHex(), file.toHex()) << "device " << device;
    }
    // The table of an image load: every device read, outdated ones selected.
    void readTable()
    {
        tool.InitDeviceTable();
        tool.ReadModes();
        tool.GetInformation();
        tool.ShowInformation();
        tool.SelectOutdated();
    }
    // Requests with this code the bus received from journal index `from` on
    // that name the device (addressed) or nobody (a broadcast: id 0).
    int requests(int from, int id, int code) const
    {
        int n = 0;
        for (const QByteArray &f : receivedSince(from))
            n += f.size() > 5 && quint8(f.at(0)) == id && quint8(f.at(5)) == code ? 1 : 0;
        return n;
    }
    int lineCount(const QString &line) const { return int(sink.texts().count(line)); }

    QTemporaryDir dir;
    QString imagePath;
    pv::ImageLoad load;
    pvsim::Simulator sim;
    testsupport::SimClock clk{sim};
    pv::ScopedClock scopedClock{clk};
    pv::ScriptedDialogs dialogs;
    pv::ScopedDialogs scopedDialogs{dialogs};
    QString pty;
    pv::Modbus link;
    pv::upgradeTool tool;
    RecordingSink sink;
};

} // namespace boottest
