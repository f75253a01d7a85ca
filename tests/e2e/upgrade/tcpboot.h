#pragma once
// One inverter behind the simulator's Wi-Fi endpoint, its bootloader at
// address 1, and the upgrade engine on a link in Wi-Fi or bridge mode. For
// the bridge the real bridge program runs in relay mode to that endpoint.
// Wi-Fi runs share the simulator's skipping clock. The bridge program paces
// on its own real clock, so bridge runs keep real time: waits above 100 ms
// are cut short (the clock counts them whole); the exchanges and the
// bridge's pacing keep their real timing.

#include "bootbus.h"
#include "support/relaybridge.h"

#include <QProcess>
#include <QTcpSocket>
#include <QThread>

#include <optional>

namespace boottest {

class TcpBoot : public BootBus {
protected:
    // The device (id 1, the image's product ID unless told) and the Wi-Fi
    // endpoint; the image loaded.
    void startWifi(const pvsim::BootConfig &config = pvsim::BootConfig(), const ImageSpec &spec = ImageSpec(),
                   quint32 devicePid = 0)
    {
        device = addInverter(1, 9600, config, devicePid ? devicePid : spec.productId);
        wifiPort = sim.listenWifi(0, device);
        ASSERT_GT(wifiPort, 0);
        sim.setResponseLatencyUs(1000);
        sim.start();
        portEnv = std::make_unique<linktest::ScopedEnv>("PVCONSOLE_WIFI_PORT", QString::number(wifiPort));
        link.ConnMode = pv::Modbus::ModeWifi;
        link.WifiIp = QStringLiteral("127.0.0.1");
        tool.Link = &link;
        tool.SetSink(&sink);
        ASSERT_TRUE(loadImage(spec));
    }
    // The same, with the bridge program relaying to the Wi-Fi endpoint.
    void startBridge(const pvsim::BootConfig &config = pvsim::BootConfig(), const ImageSpec &spec = BridgeImage())
    {
        quick.emplace(100);
        quickScope.emplace(*quick);
        startWifi(config, spec);
        link.ConnMode = pv::Modbus::ModeBridge;
        ASSERT_TRUE(testsupport::StartRelayBridge(bridge, wifiPort, &bridgePort, &bridgeOut)) << bridgeOut.constData();
        bridgeEnv = std::make_unique<linktest::ScopedEnv>("PVCONSOLE_BRIDGE_PORT", QString::number(bridgePort));
    }
    void TearDown() override
    {
        if (quick)
            quick->settled = nullptr;
        link.TcpClient.CloseAll();
        if (bridge.state() != QProcess::NotRunning) {
            bridge.kill();
            bridge.waitForFinished(3000);
        }
        BootBus::TearDown();
    }
    // What the bridge wrote on its standard output so far.
    QByteArray bridgeStdout()
    {
        bridge.waitForReadyRead(100);
        bridgeOut += bridge.readAllStandardOutput();
        return bridgeOut;
    }

    int run(bool binary = false) { return tool.ProgramOverTcp(tool.ImageInfo, load.image, binary); }
    QString log() const { return sink.texts().join(u'\n'); }
    int count(const QString &line) const { return int(sink.texts().count(line)); }

    // Program frames (0x20) the Wi-Fi endpoint received from journal index
    // from on, with when they came.
    struct Block {
        quint32 address;
        qint64 timeUs;
        int connection;
    };
    std::vector<Block> blocksSince(int from) const
    {
        std::vector<Block> out;
        for (const pvsim::JournalEntry &e : sim.journalSince(from))
            if (e.kind == pvsim::JournalEntry::Received && e.endpoint == pvsim::Endpoint::Wifi && e.bytes.size() > 10 &&
                quint8(e.bytes.at(5)) == 0x20)
                out.push_back({quint32(quint8(e.bytes.at(6))) | quint32(quint8(e.bytes.at(7))) << 8 |
                                   quint32(quint8(e.bytes.at(8))) << 16 | quint32(quint8(e.bytes.at(9))) << 24,
                               e.timeUs, e.connection});
        return out;
    }
    // Acknowledgements (A0) the Wi-Fi endpoint sent, by block address.
    std::map<quint32, int> acksSince(int from) const
    {
        std::map<quint32, int> out;
        for (const pvsim::JournalEntry &e : sim.journalSince(from))
            if (e.kind == pvsim::JournalEntry::Sent && e.endpoint == pvsim::Endpoint::Wifi)
                for (int i = 0; i + 10 <= e.bytes.size(); i += 12)
                    if (quint8(e.bytes.at(i + 5)) == 0xA0)
                        ++out[quint32(quint8(e.bytes.at(i + 6))) | quint32(quint8(e.bytes.at(i + 7))) << 8 |
                              quint32(quint8(e.bytes.at(i + 8))) << 16 | quint32(quint8(e.bytes.at(i + 9))) << 24];
        return out;
    }
    // Numbered rows of the loaded image: the blocks a run sends.
    int numberedRows() const
    {
        int n = 0;
        for (int r = 1; r <= load.image.rowCount(); ++r)
            n += r == 1 || load.image.numbered(r) ? 1 : 0;
        return n;
    }

    // A bridge run's clock, in force over the base's shared one.
    std::optional<linktest::Paced<linktest::QuickClock>> quick;
    std::optional<pv::ScopedClock> quickScope;

    int device = -1;
    int wifiPort = 0;
    quint16 bridgePort = 0;
    std::unique_ptr<linktest::ScopedEnv> portEnv, bridgeEnv;
    QProcess bridge;
    QByteArray bridgeOut;
};

} // namespace boottest
