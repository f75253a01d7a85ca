// The Auto ID wizard, steps 1 and 2: find the inverters of a bus by serial
// number, ask each for its ID, give each the ID typed into its row and one
// speed (an RS-485 rate, or a carrier behind the data logger), then load the
// country table for step 3. Its own page's buttons run it, with the
// communication cycle ended and the port kept open.

#include "app/mainwindow.h"

#include "common/waits.h"
#include "forms/vcl.h"
#include "link/autoid.h"
#include "platform/dialogs.h"
#include "tools/autoidstep.h"
#include "app/formplc.h"

#include <QCoreApplication>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QTimer>

#include <map>
#include <optional>

namespace pv {

namespace {

// The scan broadcasts at one speed after another until the typed amount of inverters is found,
// gathers serial numbers and speeds in the link's scan table, and then queries each inverter for
// its ID. Setting the IDs copies them from the rows into that table, checks them, assigns them
// with the chosen speed, moves the link to that speed and loads the countries. Slot e of the table
// is row e + 1 on the page. AutoIdAmount, stored by the scan, limits the rows that the later steps
// work on, and buttons enabled one after another keep the steps in order.
constexpr int kBroadcasts = 12;
constexpr int kCarrierSettleMs = 3000;
constexpr int kAfterAssignmentMs = 1000;
constexpr int kLoggerProbeTries = 2;
constexpr int kLoggerCarrierTries = 2;
constexpr int kLoggerFinalTries = 3;
constexpr uint32_t kLoggerCarrierRegister = 60860;
// The carriers the broadcasts cycle through behind the data logger.
constexpr int kScanCarriers[3] = {4, 3, 5};

// The item order carries the speed codes: rate item i is code i + 1 and carrier item i is code i +
// 3. Reordering a list would both show and set the wrong speed.
const QStringList kRateItems = {QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400")};
const QStringList kCarrierItems = {QStringLiteral("500K"), QStringLiteral("750K"), QStringLiteral("1.2M")};

// A typed whole number, or nothing: an empty or non-numeric field is no ID
// and no amount.
std::optional<int> typedNumber(const QString &text)
{
    // " 12 " gives 12, while "" and "1.5" give nothing. A negative number passes, so callers check
    // the range themselves.
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}

// Enter in the amount field.
class EnterKeyFilter : public QObject {
public:
    // The parent owns the filter, so it goes away together with the field it watches.
    EnterKeyFilter(QObject *parent, std::function<void(int)> handler) : QObject(parent), m_handler(std::move(handler)) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            // Return and the keypad's Enter both arrive as 13, the one code the key handler acts
            // on.
            if (key == Qt::Key_Return || key == Qt::Key_Enter)
                m_handler(13);
        }
        // The event is passed on, so the field still handles the key itself.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(int)> m_handler;
};

} // namespace

// The speed and model fields are numbered r + 42 and r + 74: row 5 uses Edit47 and Edit79. Both
// numbers are spelled out because the macro pastes them into the member names.
#define PV_AUTOID_ROW(r, speed, model)                                                                                  \
    case r:                                                                                                            \
        return {Edit_AutoID_InputSN##r, Edit_AutoID_InputID##r, Edit##speed, Edit##model, Label_AutoID_Check##r};

// Rows run from 1 to 32. Any other number gives null pointers, so callers must keep r in that
// range before they use a field.
TForm_Main::AutoIdRow TForm_Main::autoIdRow(int r) const
{
    switch (r) {
        PV_AUTOID_ROW(1, 43, 75) PV_AUTOID_ROW(2, 44, 76) PV_AUTOID_ROW(3, 45, 77) PV_AUTOID_ROW(4, 46, 78)
        PV_AUTOID_ROW(5, 47, 79) PV_AUTOID_ROW(6, 48, 80) PV_AUTOID_ROW(7, 49, 81) PV_AUTOID_ROW(8, 50, 82)
        PV_AUTOID_ROW(9, 51, 83) PV_AUTOID_ROW(10, 52, 84) PV_AUTOID_ROW(11, 53, 85) PV_AUTOID_ROW(12, 54, 86)
        PV_AUTOID_ROW(13, 55, 87) PV_AUTOID_ROW(14, 56, 88) PV_AUTOID_ROW(15, 57, 89) PV_AUTOID_ROW(16, 58, 90)
        PV_AUTOID_ROW(17, 59, 91) PV_AUTOID_ROW(18, 60, 92) PV_AUTOID_ROW(19, 61, 93) PV_AUTOID_ROW(20, 62, 94)
        PV_AUTOID_ROW(21, 63, 95) PV_AUTOID_ROW(22, 64, 96) PV_AUTOID_ROW(23, 65, 97) PV_AUTOID_ROW(24, 66, 98)
        PV_AUTOID_ROW(25, 67, 99) PV_AUTOID_ROW(26, 68, 100) PV_AUTOID_ROW(27, 69, 101) PV_AUTOID_ROW(28, 70, 102)
        PV_AUTOID_ROW(29, 71, 103) PV_AUTOID_ROW(30, 72, 104) PV_AUTOID_ROW(31, 73, 105) PV_AUTOID_ROW(32, 74, 106)
    }
    return {nullptr, nullptr, nullptr, nullptr, nullptr};
}

#undef PV_AUTOID_ROW

void TForm_Main::connectAutoIdControls()
{
    vcl::onClick(Image_AutoID, this, [this] { Image_AutoIDClick(); });
    vcl::onClick(Btn_AutoID_ScanInv, this, [this] { Btn_AutoID_ScanInvClick(); });
    vcl::onClick(Btn_InvestInvID, this, [this] { Btn_InvestInvIDClick(); });
    vcl::onClick(Btn_AutoID_SetID, this, [this] { Btn_AutoID_SetIDClick(); });
    vcl::onClick(Btn_AutoID_GetModelName, this, [this] { Btn_AutoID_GetModelNameClick(); });
    vcl::onClick(Btn_AutoID_SetCountry, this, [this] { Btn_AutoID_SetCountryClick(); });
    vcl::onClick(Btn_AutoID_MaxApparentPow, this, [this] { Btn_AutoID_MaxApparentPowClick(); });
    vcl::onClick(Btn_Load_ID_SN, this, [this] { Btn_Load_ID_SNClick(); });
    vcl::onClick(Btn_ShowScanPLC, this, [this] { Btn_ShowScanPLCClick(); });
    Btn_Load_ID_SN->setToolTip(QStringLiteral("SN & ID in the Excel sheet2"));
    // The validators only keep typing to whole numbers up to 999; the real limits are checked when
    // a step runs.
    Edit_AutoID_InvNum->setValidator(new QIntValidator(0, 999, Edit_AutoID_InvNum));
    Edit_AutoID_InvNum->installEventFilter(new EnterKeyFilter(Edit_AutoID_InvNum, [this](int key) {
        vcl::guarded<>([this, key] { Edit_AutoID_InvNumKeyDown(key); })();
    }));
    for (int r = 1; r <= Modbus::kScanEntries; ++r)
        autoIdRow(r).id->setValidator(new QIntValidator(0, 999, autoIdRow(r).id));
}

void TForm_Main::setAutoIdStatus(const QString &text, bool failure)
{
    vcl::setCaption(Label_AutoID_Status, text);
    vcl::setFontColor(Label_AutoID_Status, failure ? vcl::clRed : vcl::clBlue);
}

void TForm_Main::reportAutoIdLinkFailure()
{
    dialogs().showMessage(QStringLiteral("COM Error"));
}

// The codes of the two modes overlap, so the connection mode decides: code 3 is 38400 on a serial
// link and 500K behind the logger. A code outside the mode's range, or another mode, gives an
// empty text.
QString TForm_Main::autoIdSpeedText(int code) const
{
    if (ModbusLink.ConnMode == Modbus::ModeSerial && code >= 1 && code <= 3)
        return kRateItems[code - 1];
    if (ModbusLink.ConnMode == Modbus::ModeLogger && code >= 3 && code <= 5)
        return kCarrierItems[code - 3];
    return QString();
}

// Refilling the list drops an earlier choice. The index of -1 leaves the combo unselected, which
// the Set ID step takes as item 0.
void TForm_Main::SetAutoIdSpeedWording(bool carrier)
{
    Combo_AutoID_SelectBR->clear();
    Combo_AutoID_SelectBR->addItems(carrier ? kCarrierItems : kRateItems);
    vcl::setItemIndex(Combo_AutoID_SelectBR, -1);
    vcl::setCaption(Label_Auto_SelectBR, carrier ? QStringLiteral("Freq:") : QStringLiteral("BR:"));
    vcl::setCaption(Btn_AutoID_SetID, carrier ? QStringLiteral("Set ID && Freq") : QStringLiteral("Set ID && BR"));
    for (QLabel *head : {Label_Auto_SelectBR2, Label_Auto_SelectBR3})
        vcl::setCaption(head, carrier ? QStringLiteral("Freq") : QStringLiteral("BR"));
}

void TForm_Main::Image_AutoIDClick()
{
    ShowToolPage(Tab_AutoID);
}

void TForm_Main::Edit_AutoID_InvNumKeyDown(int key)
{
    if (key == 13)
        Btn_AutoID_ScanInvClick();
}

// Fills the first count rows from the scan table, at most 32. Without withIds the ID fields stay
// untouched, which keeps the row numbers proposed by the scan; with it, an ID of 0 or less is
// shown as blank.
void TForm_Main::showAutoIdSlots(int count, bool withIds)
{
    Modbus &link = ModbusLink;
    for (int e = 0; e < std::min(count, int(Modbus::kScanEntries)); ++e) {
        const AutoIdRow row = autoIdRow(e + 1);
        vcl::setText(row.sn, SerialShown(link.ScanSn[size_t(e)]));
        vcl::setText(row.speed, autoIdSpeedText(link.ScanBaud[size_t(e)]));
        if (withIds) {
            const int id = link.ScanId[size_t(e)];
            vcl::setText(row.id, id > 0 ? QString::number(id) : QString());
        }
    }
}

// Runs the search and the ID query as one step. After the buttons are disabled, each early exit
// enables only the scan button again, so setting IDs, loading them, countries and model names stay
// locked until a scan has found the full amount.
void TForm_Main::Btn_AutoID_ScanInvClick()
{
    AutoIdStepScope step(m_autoIdRunning);
    if (step.refused())
        return;
    for (QWidget *b : {static_cast<QWidget *>(Btn_AutoID_ScanInv), static_cast<QWidget *>(Btn_AutoID_SetID),
                       static_cast<QWidget *>(Btn_Load_ID_SN), static_cast<QWidget *>(Btn_AutoID_SetCountry),
                       static_cast<QWidget *>(Btn_AutoID_GetModelName)})
        b->setEnabled(false);

    const std::optional<int> amount = typedNumber(vcl::text(Edit_AutoID_InvNum));
    // Each inverter needs a row and a table slot, so the amount cannot exceed kScanEntries.
    if (!amount || *amount < 1 || *amount > Modbus::kScanEntries) {
        dialogs().showMessage(QStringLiteral("Please input inverter amount(1~32)"));
        Btn_AutoID_ScanInv->setEnabled(true);
        return;
    }
    AutoIdAmount = *amount;

    // All rows are cleared, not just the used ones, so that a smaller amount leaves nothing behind
    // from a larger scan.
    for (int r = 1; r <= Modbus::kScanEntries; ++r) {
        const AutoIdRow row = autoIdRow(r);
        const bool used = r <= AutoIdAmount;
        for (QLineEdit *e : {row.sn, row.id, row.speed, row.model})
            vcl::setText(e, QString());
        for (QWidget *w : {static_cast<QWidget *>(row.sn), static_cast<QWidget *>(row.id),
                           static_cast<QWidget *>(row.speed), static_cast<QWidget *>(row.check)})
            vcl::setVisible(w, used);
        // Model fields stay hidden until the model names are read.
        vcl::setVisible(row.model, false);
        if (used) {
            // A proposal only; the ID query at the end of a full scan replaces it.
            vcl::setText(row.id, QString::number(r));
            vcl::setCaption(row.check, QStringLiteral("..."));
            vcl::setFontColor(row.check, vcl::clBlack);
        }
    }
    setAutoIdStatus(QStringLiteral("Scanning"));
    // Lets the page repaint before the long loop. A click on a guarded step handled here is
    // refused, since the scope is already held.
    QCoreApplication::processEvents();

    Modbus &link = ModbusLink;
    const bool logger = link.ConnMode == Modbus::ModeLogger;
    if (logger) {
        // The logger's own rate; the port stays at the last one tried when
        // none answers.
        for (int index = 2; index <= 4; ++index) {
            // The first rate with a valid reply ends the search and stays in use for the rounds
            // below.
            link.SetBaud(index);
            link.SlaveId = 1;
            if (link.RequestRetry(kLoggerCarrierRegister, 1, 3, kLoggerProbeTries) == RetryOutcome::Valid)
                break;
        }
    }
    // Must come before the first broadcast: ScanCount ends the loop, and slots left from an
    // earlier scan would count as found.
    link.ClearScanTable();
    int code = 1;
    for (int n = 0; n < kBroadcasts; ++n) {
        if (link.ConnMode == Modbus::ModeSerial) {
            // The codes run 1, 2, 3, 1 and so on, so twelve rounds give each rate four turns and
            // an inverter missed once can still be found later.
            code = n % 3 + 1;
            link.SetBaud(code);
        } else if (logger) {
            link.SlaveId = 1;
            // Here the carrier changes and the port keeps the logger's rate. Round n = 4 takes
            // entry 1, which is carrier 3.
            code = kScanCarriers[n % 3];
            link.WriteLoggerCarrier(code, kLoggerCarrierTries);
            // The new carrier gets time to settle before the broadcast goes out over it.
            DelayMs(kCarrierSettleMs);
        }
        setStatusPanel(2, QStringLiteral("Auto ID scan %1/%2, %3: %4 of %5 found")
                              .arg(n + 1)
                              .arg(kBroadcasts)
                              .arg(logger ? autoIdSpeedText(code) : QString::number(link.Comm.Baud))
                              .arg(link.ScanCount)
                              .arg(AutoIdAmount));
        // A failed broadcast skips the query. Failure of either ends the scan before any row is
        // filled.
        if (link.AutoIdScanBroadcast() != 0 || link.QueryIdRaw(code) == -1) {
            reportAutoIdLinkFailure();
            Btn_AutoID_ScanInv->setEnabled(true);
            return;
        }
        // One round can bring in several inverters, so the count may pass the amount.
        if (link.ScanCount >= AutoIdAmount)
            break;
    }
    const QString found = QStringLiteral("Auto ID scan: %1 of %2 found").arg(link.ScanCount).arg(AutoIdAmount);
    setStatusPanel(2, found);
    showAutoIdSlots(link.ScanCount, false);
    // The rows found so far are already on the page, so the missing inverters can be worked out
    // from them.
    if (link.ScanCount < AutoIdAmount) {
        setAutoIdStatus(QStringLiteral("Warning - Inverter Number"), true);
        Btn_AutoID_ScanInv->setEnabled(true);
        return;
    }
    if (!Btn_InvestInvIDClick()) {
        Btn_AutoID_ScanInv->setEnabled(true);
        return;
    }
    setStatusPanel(2, found);
    setAutoIdStatus(QStringLiteral("Next Step - Set Inverter ID"));
    for (QPushButton *b : {Btn_AutoID_SetID, Btn_Load_ID_SN, Btn_InvestInvID, Btn_AutoID_ScanInv})
        b->setEnabled(true);
}

// Asks each inverter in the table for its ID by serial number, at the speed stored in its slot,
// since the inverters of one bus may still run at different speeds. The rows are filled only after
// the last answer, so a port failure midway leaves the ID fields as they were. False tells the
// scan to stop there.
bool TForm_Main::Btn_InvestInvIDClick()
{
    Modbus &link = ModbusLink;
    CarrierChoice carrier(link, kLoggerCarrierTries);
    for (int e = 0; e < link.ScanCount && e < Modbus::kScanEntries; ++e) {
        const size_t i = size_t(e);
        setStatusPanel(2, QStringLiteral("Auto ID: ID of %1 of %2").arg(e + 1).arg(link.ScanCount));
        if (link.ConnMode == Modbus::ModeSerial)
            link.SetBaud(link.ScanBaud[i]);
        else if (link.ConnMode == Modbus::ModeLogger)
            carrier.select(link.ScanBaud[i]);
        const int id = link.QueryIdBySerial(link.ScanSn[i]);
        // A query that never went out is no inverter without an ID.
        if (id < 0) {
            reportAutoIdLinkFailure();
            return false;
        }
        link.ScanId[i] = id;
    }
    showAutoIdSlots(link.ScanCount, true);
    return true;
}

// Typed IDs are parsed and compared before SetId runs, so a bad entry changes no inverter.
void TForm_Main::Btn_AutoID_SetIDClick()
{
    AutoIdStepScope step(m_autoIdRunning);
    if (step.refused())
        return;
    Modbus &link = ModbusLink;
    // With nothing chosen the first item applies: 9600, or 500K when the list holds carriers.
    if (vcl::itemIndex(Combo_AutoID_SelectBR) < 0)
        vcl::setItemIndex(Combo_AutoID_SelectBR, 0);
    logLine(LinkLog::Commission, QStringLiteral("Set ID && BR"));
    setAutoIdStatus(QStringLiteral("Set ID"));
    QCoreApplication::processEvents();

    for (int r = 1; r <= AutoIdAmount; ++r) {
        const std::optional<int> id = typedNumber(vcl::text(autoIdRow(r).id));
        if (!id || !AssignableId(*id)) {
            setAutoIdStatus(QStringLiteral("Error - Inv ID"), true);
            return;
        }
        // Stored row by row, so an invalid ID in row 3 ends the step with rows 1 and 2 already in
        // the table.
        link.ScanId[size_t(r - 1)] = *id;
    }
    // Two inverters given one ID would answer together ever after: refused
    // before anything is sent, shown rows and further slots alike.
    std::map<int, QStringList> rowsOf;
    for (int e = 0; e < Modbus::kScanEntries; ++e)
        if (AssignableId(link.ScanId[size_t(e)]))
            rowsOf[link.ScanId[size_t(e)]] << QString::number(e + 1);
    // The IDs 1, 2, 2 give rowsOf[2] the rows 2 and 3, which are logged as "2,3" before the step
    // ends.
    for (const auto &[id, rows] : rowsOf) {
        if (rows.size() < 2)
            continue;
        logLine(LinkLog::Commission, QStringLiteral("Error - Inv ID %1 in rows %2").arg(id).arg(rows.join(u',')));
        setAutoIdStatus(QStringLiteral("Error - Inv ID"), true);
        return;
    }

    const int choice = vcl::itemIndex(Combo_AutoID_SelectBR);
    // Ends the step before the link changes speed, and locks the country step.
    if (link.SetId(choice) == 1) {
        setAutoIdStatus(QStringLiteral("Error - RS485"), true);
        Btn_AutoID_SetCountry->setEnabled(false);
        return;
    }
    Btn_AutoID_GetModelName->setEnabled(true);
    setAutoIdStatus(QStringLiteral("Completed - Set ID && BR"));
    DelayMs(kAfterAssignmentMs);

    logLine(LinkLog::Event, QStringLiteral("Load Logic country table"));
    if (link.ConnMode == Modbus::ModeSerial) {
        // The link has to follow the inverters to their new speed, or the country load below would
        // not reach them. Item 1 becomes rate code 2, which is 19200; behind the logger it becomes
        // carrier code 4, which is 750K.
        link.SetBaud(choice + 1);
    } else if (link.ConnMode == Modbus::ModeLogger) {
        link.WriteLoggerCarrier(choice + 3, kLoggerFinalTries);
        DelayMs(kCarrierSettleMs);
    }
    // Step 3 has no codes to write without this table, so its button is enabled only after the
    // load succeeded.
    if (LoadLogicCountries(1) == 1) {
        dialogs().showMessage(QStringLiteral("Error - Load Logic Country Mask"));
        Btn_AutoID_SetCountry->setEnabled(false);
        return;
    }
    Btn_AutoID_SetCountry->setEnabled(true);
    showAutoIdSlots(link.ScanCount, true);
    for (int r = 1; r <= AutoIdAmount; ++r) {
        // The result is kept per slot, so single rows can show an error although the step ran to
        // its end.
        const bool ok = link.ScanSetOk[size_t(r - 1)] == 1;
        vcl::setCaption(autoIdRow(r).check, ok ? QStringLiteral("OK") : QStringLiteral("Error"));
        vcl::setFontColor(autoIdRow(r).check, ok ? vcl::clBlue : vcl::clRed);
    }
}

// The names are collected in a local array before any row is touched. Entries that were not filled
// are empty texts and clear what their rows showed before.
void TForm_Main::Btn_AutoID_GetModelNameClick()
{
    AutoIdStepScope step(m_autoIdRunning);
    if (step.refused())
        return;
    std::array<QString, Modbus::kScanEntries> names;
    const bool portFailed = ModbusLink.ReadScanModelNames(&names) != 0;
    // The names read before a failed port are shown all the same.
    for (int r = 1; r <= AutoIdAmount; ++r) {
        vcl::setText(autoIdRow(r).model, names[size_t(r - 1)]);
        vcl::setVisible(autoIdRow(r).model, true);
    }
    if (portFailed)
        reportAutoIdLinkFailure();
}

void TForm_Main::Btn_ShowScanPLCClick()
{
    // The form may not exist; the click then does nothing.
    if (Form_PLC)
        Form_PLC->show();
}

} // namespace pv
