// Opening and closing a connection: the transport radios, the serial-port
// box, the open button that runs the communication cycle, and the clean-up
// when the cycle ends.

#include "app/executorblocks.h"
#include "app/formplc.h"
#include "app/mainwindow.h"
#include "app/portbox.h"

#include "forms/vcl.h"
#include "forms/widgets.h"
#include "link/loggerscan.h"
#include "platform/appdir.h"
#include "platform/dialogs.h"
#include "platform/portlist.h"
#include "platform/shell.h"

#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace pv {

namespace {

constexpr uint32_t kBridgeStopRegister = 100;
const char kBridgeProgram[] = "QRW_BLE.exe";

// Calls a handler each time the watched widget receives the focus from
// elsewhere. The focus that comes back from the box's own drop-down list is
// not such an entry: the choice is being made at that moment, and a refill
// then would drop it.
class FocusInFilter : public QObject {
public:
    FocusInFilter(QObject *parent, std::function<void()> handler) : QObject(parent), m_handler(std::move(handler)) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn
            && static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason)
            m_handler();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_handler;
};

// Unticks a radio of an exclusive group (Qt refuses to untick the checked
// one otherwise).
void untick(QRadioButton *radio)
{
    if (!radio->isChecked())
        return;
    radio->setAutoExclusive(false);
    radio->setChecked(false);
    radio->setAutoExclusive(true);
}

// A transport reached through the serial-port box: the box in place of the
// logger's address edits, open to a choice when enabled.
void showPortBox(TForm_Main &w, bool enabled)
{
    w.Combo_COM->setEnabled(enabled);
    w.Combo_COM->setVisible(true);
    for (QLineEdit *e : {w.Edit_PLC_IP1, w.Edit_PLC_IP2, w.Edit_PLC_IP3, w.Edit_PLC_IP4})
        e->setVisible(false);
}

} // namespace

void TForm_Main::connectConnectionControls()
{
    OpenPort->setToolTip(QStringLiteral("start communication"));
    ClosePort->setToolTip(QStringLiteral("stop communication"));
    Edit_PLC_IP1->setToolTip(QStringLiteral("QTX_734 IP"));
    vcl::onClick(OpenPort, this, [this] { OpenPortClick(); });
    vcl::onClick(Radio_ComWifi, this, [this] { Radio_ComWifiClick(); });
    vcl::onClick(Radio_ComRS485, this, [this] { Radio_ComRS485Click(); });
    vcl::onClick(Radio_ComBLE, this, [this] { Radio_ComBLEClick(); });
    vcl::onClick(Radio_PLC_SelectCOM, this, [this] { Radio_PLC_SelectCOMClick(); });
    vcl::onClick(Radio_PLC_SelectIP, this, [this] { Radio_PLC_SelectIPClick(); });
    Combo_COM->installEventFilter(new FocusInFilter(Combo_COM, [this] { Combo_COMEnter(); }));
    Combo_COMEnter();
}

void TForm_Main::untickLinkRadios()
{
    untick(Radio_ComRS485);
    untick(Radio_ComWifi);
    untick(Radio_ComBLE);
}

void TForm_Main::untickLoggerRadios()
{
    untick(Radio_PLC_SelectCOM);
    untick(Radio_PLC_SelectIP);
}

void TForm_Main::OpenPortClick()
{
    if (vcl::itemIndex(Combo_SelectMode) == -1) {
        dialogs().showMessage(QStringLiteral("You have to select Monitor Mode first"));
        return;
    }
    showConnectionOpen(true);
    for (int panel = 0; panel < 4; ++panel)
        setStatusPanel(panel, QString());

    Modbus &link = ModbusLink;
    link.SetPendingCode(0);
    link.SlaveId = 0;
    link.TxCount = 0;
    link.FailStreak = 0;
    link.StaleStreak = 0;
    link.CrcErrCount = 0;
    link.NoRxCount = 0;
    // Failed sends since this opening, as the status bar counts them.
    link.NoConCount = 0;
    LogicCountryCount = 0;
    BypassPid = 0;
    m_bridgeGone = m_bridgeToStart = false;
    link.ResetLinkNotices();
    link.PrepareUserCmdLog(AppDir.isEmpty() ? pv::AppDir() : AppDir);
    link.TcpClient.CloseAll();

    // The ticked radio gets its transport and a cycle (the radios are locked
    // while it runs).
    if (Radio_ComWifi->isChecked()) {
        link.ConnMode = Modbus::ModeWifi;
        link.SlaveId = Modbus::kOneDeviceAddress;
        CommLoop();
    }
    if (Radio_ComBLE->isChecked()) {
        // By its full path beside the executable, never from the current folder.
        const QString bridge = ExeDir() + QLatin1String(kBridgeProgram);
        if (QFileInfo(bridge).isFile())
            shell().startCompanion(bridge, {}, ExeDir()); // a failed start shows at the first exchange
        else
            dialogs().showMessage(QStringLiteral("Error - No QRW_BLE.exe"));
        link.ConnMode = Modbus::ModeBridge;
        link.SlaveId = Modbus::kOneDeviceAddress;
        CommLoop();
    }
    if (Radio_ComRS485->isChecked()) {
        if (link.OpenCom(chosenPort(Combo_COM)) != 0) {
            ClosePortCleanup();
        } else {
            link.ConnMode = Modbus::ModeSerial;
            selectFirstInverter();
            CommLoop();
        }
    }
    if (Radio_PLC_SelectCOM->isChecked()) {
        if (link.OpenCom(chosenPort(Combo_COM)) != 0) {
            ClosePortCleanup();
        } else {
            link.ConnMode = Modbus::ModeLogger;
            if (Form_PLC)
                Form_PLC->exec();
            selectFirstInverter();
            CommLoop();
        }
    }
    if (Radio_PLC_SelectIP->isChecked()) {
        link.ConnMode = Modbus::ModeTcp;
        if (Form_PLC)
            Form_PLC->exec();
        // Taken after the dialog: a logger picked there is the one connected to.
        if (!ParseIpv4(Edit_PLC_IP1->text())) {
            // Cut to 15 characters, such a text would still name some other host.
            dialogs().showMessage(
                QStringLiteral("Error - QTX_734 IP: \"%1\" is not an IPv4 address").arg(Edit_PLC_IP1->text()));
            ClosePortCleanup();
        } else {
            link.SetPlcIp(Edit_PLC_IP1->text());
            link.SlaveId = 1;
            CommLoop();
        }
    }
}

void TForm_Main::showConnectionOpen(bool open)
{
    OpenPort->setEnabled(!open);
    ClosePort->setEnabled(open);
    // The transport stays the one shown while the connection stands: a
    // restart of the cycle (a profile pick) goes on on the transport opened.
    for (QRadioButton *r : {Radio_ComRS485, Radio_ComWifi, Radio_ComBLE, Radio_PLC_SelectCOM, Radio_PLC_SelectIP})
        r->setEnabled(!open);
}

void TForm_Main::selectFirstInverter()
{
    // Whatever the logger dialog last addressed (a logger's own ID) is no
    // inverter to poll.
    ModbusLink.SlaveId = 0;
    ExeSelectInv(0);
    // A bus whose inverters are not known yet: the cycle polls nothing
    // (never slave 0, every inverter at once) and the port stays open for
    // the scan.
    if (ModbusLink.SlaveId == 0)
        ReportCommandLine(this, QStringLiteral("No inverter: press \"Search INV\""));
}

int TForm_Main::ClosePortCleanup()
{
    if (ReportingActive == 1)
        StopDataRecording();
    showConnectionOpen(false);
    Modbus &link = ModbusLink;
    switch (link.ConnMode) {
    case Modbus::ModeBridge:
        link.CleanupRequest(kBridgeStopRegister, 1, 6); // the bridge's stop command; it may be gone
        link.TcpClient.CloseAll();
        break;
    case Modbus::ModeTcp:
    case Modbus::ModeWifi:
        link.TcpClient.CloseAll();
        break;
    default:
        break;
    }
    if (link.ConnMode != Modbus::ModeWifi)
        link.Comm.Close();
    // Every transport shows its link's state there while open.
    setStatusPanel(4, QStringLiteral("COM Close"));
    link.EndLinkNotices();
    return 0;
}

void TForm_Main::Radio_ComWifiClick()
{
    showPortBox(*this, false);
    untickLoggerRadios();
}

void TForm_Main::Radio_ComRS485Click()
{
    showPortBox(*this, true);
    untickLoggerRadios();
    SetAutoIdSpeedWording(false);
    ModbusLink.ConnMode = Modbus::ModeSerial;
}

void TForm_Main::Radio_ComBLEClick()
{
    Radio_ComWifiClick();
}

void TForm_Main::Radio_PLC_SelectCOMClick()
{
    Group_PLC_Interface->setVisible(true);
    showPortBox(*this, true);
    untickLinkRadios();
    SetAutoIdSpeedWording(true);
    ModbusLink.ConnMode = Modbus::ModeLogger;
}

void TForm_Main::Radio_PLC_SelectIPClick()
{
    Group_PLC_Interface->setVisible(true);
    Combo_COM->setEnabled(false);
    Combo_COM->setVisible(false);
    Edit_PLC_IP1->setVisible(true);
    untickLinkRadios();
}

void TForm_Main::Combo_COMEnter()
{
    const QString current = chosenPort(Combo_COM);
    QStringList ports = listSerialPorts();
    // The port shown stays shown, even when its device has gone: opening it
    // then says why it cannot be opened.
    if (!current.isEmpty() && !ports.contains(current))
        ports.append(current);
    offerPorts(Combo_COM, ports);
}

} // namespace pv
