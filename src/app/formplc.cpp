/*
 * Finds loggers either over TCP, address by address, or on the serial link, rate by rate and ID by
 * ID, and lists them in rows of controls matched by Tag. FormShow picks the layout from the link's
 * ConnMode. In the network layout a row's button hands its address to the main window; in the
 * serial one a row's combo box rewrites that logger's baud rate. That handler relies on the serial
 * scan before it, which leaves the ID in the button caption and the rate in m_rowBaud. The scans
 * run inside their click handlers and use the title as a progress counter.
 */
#include "app/formplc.h"

#include "app/mainwindow.h"
#include "common/convert.h"
#include "forms/logviews.h"
#include "forms/vcl.h"
#include "link/endpoints.h"
#include "link/loggerscan.h"
#include "link/modbus.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/host.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace pv {

TForm_PLC *Form_PLC = nullptr;

namespace {

constexpr int kScanSlot = 1;
constexpr int kConnectSettleMs = 200;
// A connection still coming about gets as long as a send would wait for it.
constexpr int kConnectWaitMs = 1000;
constexpr int kReceiveWaitS = 1;
constexpr int kBaudReadBackMs = 200;
constexpr int kPlcRows = 10;
constexpr int kNetworkFinds = 20;

// The controls of one layout with a Tag in [from, to), by Tag.
template <class W>
std::array<W *, kPlcRows> byTag(const QWidget *group, int from)
{
    // With from = 100, Tag 103 lands at index 3. A row without a matching control stays null.
    // Buttons, edits and combo boxes can share a Tag, since W keeps them apart.
    std::array<W *, kPlcRows> out{};
    for (W *w : group->findChildren<W *>())
        if (vcl::tag(w) >= from && vcl::tag(w) < from + kPlcRows)
            out[size_t(vcl::tag(w) - from)] = w;
    return out;
}

} // namespace

TForm_PLC::TForm_PLC(QWidget *parent) : QDialog(parent)
{
    setupUi(this);
    setAttribute(Qt::WA_QuitOnClose, false);
    vcl::onClick(Btn_Scan_QTX734_IP, this, [this] { Btn_Scan_QTX734_IPClick(); });
    vcl::onClick(Btn_Scan_QTX734_COM, this, [this] { Btn_Scan_QTX734_COMClick(); });
    for (QPushButton *b : byTag<QPushButton>(Group_ForIP, 100))
        vcl::onClick(b, this, [this, b] { Button_Select_IP_SNClick(b); });
    for (QPushButton *b : byTag<QPushButton>(Group_ForCOM, 100))
        vcl::onClick(b, this, [this] { Button_Select_COM_IDClick(); });
    for (QComboBox *c : byTag<QComboBox>(Group_ForCOM, 100))
        vcl::onChange(c, this, [this, c] { Combo_BR_MasterToQTX734Change(c); });
    // textEdited fires for the user's typing but not for setText, so filling in the default range
    // doesn't count as a typed one.
    for (QLineEdit *e : {Edit_ScanIP_Start, Edit_ScanIP_End})
        connect(e, &QLineEdit::textEdited, this, [this] { m_rangeTyped = true; });
}

TForm_PLC::~TForm_PLC() = default;

Modbus *TForm_PLC::link() const
{
    // Null while there is no main window; callers must check before use.
    return Form_Main ? &Form_Main->ModbusLink : nullptr;
}

void TForm_PLC::log(const QString &line)
{
    MemoAddLine(LogView(List_Event), line);
}

void TForm_PLC::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TForm_PLC::FormShow()
{
    // Modes other than the two below leave both groups as they were; only the title's width is set
    // again.
    const int mode = link() ? link()->ConnMode : Modbus::ModeNone;
    if (mode == Modbus::ModeLogger) {
        vcl::setLeft(Group_ForCOM, 8);
        Group_ForCOM->setVisible(true);
        Group_ForIP->setVisible(false);
        vcl::setWidth(this, 450);
        vcl::setCaption(Label_Title, QStringLiteral("QTX_734(COM)"));
    } else if (mode == Modbus::ModeTcp) {
        // The PC's own network, until the user types a range.
        if (!m_rangeTyped)
            FillDefaultScanRange();
        Group_ForCOM->setVisible(false);
        Group_ForIP->setVisible(true);
        vcl::setWidth(this, 330);
        vcl::setCaption(Label_Title, QStringLiteral("QTX_734(NET)"));
    }
    vcl::setWidth(Label_Title, vcl::width(this));
}

void TForm_PLC::FillDefaultScanRange()
{
    // Without a usable IPv4 address the fields keep their text. A host address ending in 37 gives
    // a range ending in 1 to 254 on the same first three numbers.
    const std::optional<std::array<int, 4>> own = ParseIpv4(host().firstIPv4());
    if (!own)
        return;
    const QString net = QStringLiteral("%1.%2.%3.").arg((*own)[0]).arg((*own)[1]).arg((*own)[2]);
    vcl::setText(Edit_ScanIP_Start, net + QStringLiteral("1"));
    vcl::setText(Edit_ScanIP_End, net + QStringLiteral("254"));
}

void TForm_PLC::Btn_Scan_QTX734_IPClick()
{
    // Only dotted IPv4 addresses: anything else would name no address.
    const std::optional<std::array<int, 4>> start = ParseIpv4(vcl::text(Edit_ScanIP_Start));
    if (!start) {
        dialogs().showMessage(QStringLiteral("Error - Start IP"));
        return;
    }
    const std::optional<std::array<int, 4>> end = ParseIpv4(vcl::text(Edit_ScanIP_End));
    if (!end) {
        dialogs().showMessage(QStringLiteral("Error - End IP"));
        return;
    }
    const int first = (*start)[3], last = (*end)[3];
    if (first > last) {
        dialogs().showMessage(QStringLiteral("Error - Start IP > End IP"));
        return;
    }
    SockStartup(&PlcScanClient);
    uint8_t request[12];
    BuildLoggerScanRequest(request);
    QStringList serials, addresses;
    // The title counts the addresses meanwhile.
    const QString title = vcl::caption(Label_Title);
    for (int n = first; n <= last; ++n) {
        const QString address = QStringLiteral("%1.%2.%3.%4").arg((*start)[0]).arg((*start)[1]).arg((*start)[2]).arg(n);
        // Position within the range, not the address number: from 3 to 12, address 5 shows "3/10".
        vcl::setCaption(Label_Title, QStringLiteral("%1/%2").arg(n - first + 1).arg(last - first + 1));
        const int connected = PlcScanClient.Connect(kScanSlot, address, plcPort());
        // The pause comes before the result is tested, so failed attempts cost it too: 254
        // addresses take at least 50.8 seconds.
        clock().sleepMs(kConnectSettleMs);
        log(QStringLiteral("Try to connect IP:") + address);
        if (connected != 0)
            continue;
        // A refusal shows here, not as a failed send.
        TcpSocket &socket = PlcScanClient.Slot[size_t(kScanSlot)];
        // 1 means connected and 0 that the time ran out; for other values the socket's own error
        // text is logged.
        const int state = socket.waitConnected(kConnectWaitMs);
        if (state != 1) {
            log(state == 0 ? QStringLiteral("Error - Connect: no connection within %1 ms").arg(kConnectWaitMs)
                           : QStringLiteral("Error - Connect: ") + socket.lastError());
            PlcScanClient.CloseSlot(kScanSlot);
            continue;
        }
        if (PlcScanClient.Send(kScanSlot, request, 12) != 0) {
            log(QStringLiteral("Error - Send"));
            continue;
        }
        if (PlcScanClient.Recv(kScanSlot, kReceiveWaitS) != 0) {
            log(QStringLiteral("Error - Receive"));
            continue;
        }
        // The serial starts at byte 8, so a reply this short carries none; the check also keeps
        // the length below positive.
        if (PlcScanClient.RxLen <= 8)
            continue;
        // Reads no further than what arrived: a 15-byte reply gives 7 characters, one of 22 bytes
        // or more gives 14.
        const QString serial = LoggerSerialChars(PlcScanClient.RxBuf.data() + 8, std::min(14, PlcScanClient.RxLen - 8));
        if (serial.size() >= kLoggerSerialMinLength && serials.size() < kNetworkFinds) {
            // Both lists grow together, so one index names the same logger in each when the rows
            // are filled.
            serials << serial;
            addresses << address;
        }
    }
    PlcScanClient.CloseSlot(kScanSlot);
    vcl::setCaption(Label_Title, title);
    const auto buttons = byTag<QPushButton>(Group_ForIP, 100);
    const auto edits = byTag<QLineEdit>(Group_ForIP, 100);
    // Rows past the last find are blanked, so nothing of an earlier scan remains in them.
    for (int k = 0; k < kPlcRows; ++k) {
        vcl::setCaption(buttons[size_t(k)], k < serials.size() ? serials[k] : QString());
        vcl::setText(edits[size_t(k)], k < addresses.size() ? addresses[k] : QString());
    }
}

void TForm_PLC::Btn_Scan_QTX734_COMClick()
{
    Modbus *m = link();
    if (!m)
        return;
    // Set before the first request; FormShow also reads it after the scan to choose the serial
    // layout.
    m->ConnMode = Modbus::ModeLogger;
    QStringList serials, ids;
    std::array<int, kPlcRows> bauds{};
    int found = 0;
    for (int b = 1; b <= 5; ++b) {
        m->SetBaud(b);
        for (int id = kFirstLoggerId; id <= kLastLoggerId; ++id) {
            // At the second rate the fourth ID shows (2 - 1) * 10 + 3 + 1 = "14/50". The 10 and
            // the 50 are fixed, so they must change along with the ID range or the number of
            // rates.
            vcl::setCaption(Label_Title, QStringLiteral("%1/50").arg((b - 1) * 10 + id - kFirstLoggerId + 1));
            m->SlaveId = uint8_t(id);
            m->Request(kLoggerSerialRegister, kLoggerSerialWords, 3);
            // Once ten loggers are kept the scan still runs to its end, but further replies are
            // dropped; this also keeps the index into bauds within bounds.
            if (!m->Accepted(3) || found >= kPlcRows)
                continue;
            // A Modbus read reply opens with slave ID, function code and byte count, so the data
            // starts at byte 3, two bytes per register.
            serials << LoggerSerialChars(m->RxFrame.data() + 3, 2 * kLoggerSerialWords);
            ids << QString::number(id);
            bauds[size_t(found++)] = b;
        }
    }
    // Brings back the layout's title, which the counter has overwritten.
    FormShow();
    const auto buttons = byTag<QPushButton>(Group_ForCOM, 100);
    const auto serialEdits = byTag<QLineEdit>(Group_ForCOM, 100);
    const auto rateEdits = byTag<QLineEdit>(Group_ForCOM, 200);
    for (int k = 0; k < kPlcRows; ++k) {
        const bool find = k < found;
        // The caption is also where the ID is kept: the combo box handler parses it back into a
        // number.
        vcl::setCaption(buttons[size_t(k)], find ? ids[k] : QStringLiteral("0"));
        if (find) {
            vcl::setText(serialEdits[size_t(k)], serials[k]);
            vcl::setText(rateEdits[size_t(k)], LoggerRateText(bauds[size_t(k)]));
        }
        // Rows without a find get 0, which tells the combo box handler to leave the link's rate
        // alone.
        m_rowBaud[size_t(k)] = bauds[size_t(k)];
    }
}

void TForm_PLC::Button_Select_IP_SNClick(QWidget *sender)
{
    const int row = vcl::tag(sender) - 100;
    const auto edits = byTag<QLineEdit>(Group_ForIP, 100);
    // Only the copy depends on these checks; the dialog closes either way.
    if (row >= 0 && row < kPlcRows && Form_Main)
        vcl::setText(Form_Main->Edit_PLC_IP1, vcl::text(edits[size_t(row)]));
    close();
}

void TForm_PLC::Button_Select_COM_IDClick()
{
    close();
}

void TForm_PLC::Combo_BR_MasterToQTX734Change(QWidget *sender)
{
    Modbus *m = link();
    const int row = vcl::tag(sender) - 100;
    if (!m || row < 0 || row >= kPlcRows)
        return;
    const auto buttons = byTag<QPushButton>(Group_ForCOM, 100);
    const int id = StrToIntOrZero(vcl::caption(buttons[size_t(row)]));
    if (id < kFirstLoggerId || id > kLastLoggerId) {
        dialogs().showMessage(QStringLiteral("Error - QTX_734 ID"));
        return;
    }
    // The write goes out at the rate this row's logger answered at.
    if (m_rowBaud[size_t(row)] > 0)
        m->SetBaud(m_rowBaud[size_t(row)]);
    m->SlaveId = uint8_t(id);
    // Rate codes count from 1, list positions from 0: the third item gives 3, the numbering the
    // scan passes to SetBaud.
    const int index = vcl::itemIndex(static_cast<QComboBox *>(sender)) + 1;
    m->Request(kLoggerBaudRegister, uint16_t(index), 6);
    clock().sleepMs(kBaudReadBackMs);
    // The logger answers at its new rate from now on.
    const bool moved = m->Accepted(6);
    // The link follows only after an accepted write. After a refusal it stays at the old rate,
    // where the read below can still reach the logger.
    if (moved) {
        m->SetBaud(index);
        m_rowBaud[size_t(row)] = index;
    }
    // With function 3 the second argument is the number of registers to read; in the function 6
    // request above it was the value to write.
    m->Request(kLoggerBaudRegister, 1, 3);
    QString text;
    if (m->Accepted(3)) {
        const int read = m->ReplyWord(0);
        text = read >= 1 && read <= 5 ? LoggerRateText(read) : QStringLiteral("??");
    }
    const auto rateEdits = byTag<QLineEdit>(Group_ForCOM, 200);
    vcl::setText(rateEdits[size_t(row)], text);
}

} // namespace pv
