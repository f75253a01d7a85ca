// QRW_BLE: the Bluetooth LE bridge. Serves 127.0.0.1:5020 to the console and
// relays its RTU frames to an inverter over BLE, or with --relay HOST:PORT to
// an RTU-in-TCP endpoint on loopback (tests and demos without a radio).
#include "lib/bridgeserver.h"
#include "lib/bridgewindow.h"
#include "lib/relaybackend.h"
#ifdef PVBRIDGE_HAS_BLE
#include "ble/blebackend.h"
#endif

#include <QApplication>
#include <QCommandLineParser>
#include <QTextStream>

namespace {

// Stands in for the radio where the bridge was built without Qt Bluetooth.
class NoLinkBackend : public pv::LinkBackend {
public:
    using LinkBackend::LinkBackend;
    void open() override {}
    void close() override {}
    bool isUp() const override { return false; }
    void send(const QByteArray &) override {}
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption relay(QStringLiteral("relay"),
                             QStringLiteral("Relay to an RTU-in-TCP endpoint on loopback instead of Bluetooth."),
                             QStringLiteral("HOST:PORT"));
    parser.addOption(relay);
    parser.process(app);
    QTextStream err(stderr);

    pv::BridgeWindow window;
    pv::LinkBackend *link = nullptr;
    // The console starts the bridge without parameters; tests that drive the
    // console end to end name the relay target in the environment instead.
    const QString relayTarget = parser.isSet(relay) ? parser.value(relay)
                                                    : qEnvironmentVariable("PVCONSOLE_BRIDGE_RELAY");
    const bool relayed = !relayTarget.isEmpty();
    if (relayed) {
        QHostAddress host;
        quint16 port = 0;
        if (!pv::parseRelayAddress(relayTarget, &host, &port)) {
            err << "QRW_BLE: --relay needs a loopback HOST:PORT\n";
            return 2;
        }
        link = new pv::RelayBackend(host, port, &app);
        window.setListVisible(false);
        window.setStatus(QStringLiteral("Relay to %1:%2").arg(host.toString()).arg(port));
    } else {
#ifdef PVBRIDGE_HAS_BLE
        link = new pv::BleBackend(&window, &app);
#else
        link = new NoLinkBackend(&app);
        window.setListVisible(false);
        window.setStatus(QStringLiteral("Built without Bluetooth support"));
#endif
    }
    QObject::connect(link, &pv::LinkBackend::statusText, &window, &pv::BridgeWindow::setStatus);

    pv::BridgeServer server(link);
    QObject::connect(&server, &pv::BridgeServer::statusText, &window, &pv::BridgeWindow::setStatus);
    if (relayed) {
        // Without a radio there is nobody at the window: the status goes to
        // stdout as well, where the program that started the relay reads it.
        const auto echo = [](const QString &text) { QTextStream(stdout) << text << Qt::endl; };
        QObject::connect(link, &pv::LinkBackend::statusText, &app, echo);
        QObject::connect(&server, &pv::BridgeServer::statusText, &app, echo);
    }
    QString error;
    const quint16 port = pv::bridgePortFromEnvironment();
    if (!server.listen(port, &error)) {
        // The console starts the bridge twice per opening: the second copy
        // finds the first holding the port and leaves quietly.
        err << "QRW_BLE: port " << port << " in use (" << error << "), another bridge runs\n";
        return 0;
    }
    QTextStream(stdout) << "listening 127.0.0.1:" << server.port() << Qt::endl;
    window.show();
    if (!relayed)
        link->open(); // BLE: scan (or report the missing adapter) at once
    return app.exec();
}
