// The Auto ID wizard, steps 3 and 4: one country for every inverter that
// step 2 gave an ID, with a record of each in the commissioning log, and one
// maximum-apparent-power preset for the models that take them.

#include "app/logiccountry.h"
#include "app/mainwindow.h"

#include "common/csvfield.h"
#include "common/waits.h"
#include "forms/vcl.h"
#include "link/autoid.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "tools/autoidstep.h"
#include "tools/datalogfile.h"

#include <QDir>
#include <QGroupBox>
#include <QPushButton>
#include <QFileInfo>

namespace pv {

namespace {

// Both steps walk the scan table, address each slot that has an assignable ID through the link's
// SlaveId, write one setting and read it back. A StepLink carries the register requests and
// remembers a port failure, which ends the walk early. The verdict for each slot goes into
// AutoIdCountryStatus, which the two steps share and clear before they start; showAutoIdResults
// turns it into row captions and one overall result. SlaveId goes back to 1 after the walk, and an
// AutoIdStepScope keeps the steps from overlapping.
constexpr uint32_t kModelTypeRegister = 25338;
constexpr uint32_t kCountryCodeRegister = 48161;
constexpr uint32_t kMaxApparentPowerRegister = 24858;
constexpr uint32_t kPresetCoilA = 24593;
constexpr uint32_t kPresetCoilB = 24594;
constexpr uint16_t kPresetCoilOn = 0xFF00;
// Model type words: the two that take the power presets, and one that is
// left alone by both steps.
constexpr quint16 kPresetModelA = 4610;
constexpr quint16 kPresetModelB = 4614;
constexpr quint16 kUntouchedModel = 16384;
constexpr int kCountryReadBackMs = 250;
// Indexed by the item of the preset combo, so the order here must match the items: item 1 writes
// 1242.
constexpr int kPresetValues[3] = {1241, 1242, 1243};

const char kCommissionLogName[] = "SN_ID_Country.csv";

// NotHandled is what a cleared table holds. NotRecorded means that the inverter confirmed the
// country but the log line could not be written.
enum SlotStatus { NotHandled = 0, Done = 1, ReadBackWrong = 2, NotRecorded = 3 };

// The requests of one step: after the port failed nothing more is sent, and
// the step reports the failure once instead of judging every inverter by
// replies that cannot come.
class StepLink {
public:
    explicit StepLink(Modbus &link) : m_link(link) {}
    // The first data word of an accepted reply to a one-register read, or
    // nothing.
    std::optional<quint16> readWord(uint32_t reg)
    {
        // For function 3 the value field is the register count, hence 1. A reply that is not
        // accepted gives nothing but leaves m_failed alone; only a failed request sets it.
        if (!send(reg, 1, 3) || !m_link.Accepted(3))
            return std::nullopt;
        return m_link.ReplyWord(0);
    }
    bool written(uint32_t reg, uint16_t value, int functionCode)
    {
        // True says that the reply was accepted, not that the inverter holds the value; both steps
        // read the register back for that.
        return send(reg, value, functionCode) && m_link.Accepted(functionCode);
    }
    // For a port failure noticed outside send(), as in the clock sync, so that later requests are
    // held back too.
    void fail() { m_failed = true; }
    bool failed() const { return m_failed; }

private:
    bool send(uint32_t reg, uint16_t value, int functionCode)
    {
        // Once m_failed is set, the && keeps Request from being called. The flag is never cleared,
        // so each step needs a StepLink of its own.
        if (!m_failed && m_link.Request(reg, value, functionCode) != 0)
            m_failed = true;
        return !m_failed;
    }
    Modbus &m_link;
    bool m_failed = false;
};

} // namespace

// Returns 0 when the record was appended and 1 when the folder, the header or the record failed.
int TForm_Main::AppendSnIdCountryLog(const QString &serial, int id, const QString &country)
{
    const QString folder = DataLogFolder();
    if (!QDir().mkpath(folder))
        return 1;
    const QString path = folder + QLatin1String(kCommissionLogName);
    if (!QFileInfo::exists(path) && CreateFileWithLine(path, QStringLiteral("Time,SN,ID,Country")) != 0)
        return 1;
    const QDateTime now = clock().localNow();
    const QDate d = now.date();
    const QTime t = now.time();
    // The parts are not padded with zeros: five past nine and two seconds reads 9:5:2.
    const QString time = QStringLiteral("%1/%2/%3 %4:%5:%6")
                             .arg(d.year())
                             .arg(d.month())
                             .arg(d.day())
                             .arg(t.hour())
                             .arg(t.minute())
                             .arg(t.second());
    const QString record = QStringList{time, CsvField(serial), QString::number(id), CsvField(country)}.join(u',');
    return AppendLineToExistingFile(path, record) == 0 ? 0 : 1;
}

// Rows count from 1 and the status table from 0. Slots at NotHandled keep their caption and do not
// count against the result, which is true when no handled slot has a status other than Done.
// textOf supplies the wording of the calling step.
bool TForm_Main::showAutoIdResults(const std::function<QString(int)> &textOf)
{
    bool allDone = true;
    for (int r = 1; r <= Modbus::kScanEntries; ++r) {
        const int status = AutoIdCountryStatus[size_t(r - 1)];
        if (status == NotHandled)
            continue;
        allDone = allDone && status == Done;
        vcl::setCaption(autoIdRow(r).check, textOf(status));
        vcl::setFontColor(autoIdRow(r).check, status == Done ? vcl::clBlue : vcl::clRed);
    }
    return allDone;
}

void TForm_Main::Btn_AutoID_SetCountryClick()
{
    AutoIdStepScope step(m_autoIdRunning);
    if (step.refused())
        return;
    Modbus &link = ModbusLink;
    logLine(LinkLog::Commission, QStringLiteral("Set Country"));
    Btn_AutoID_SetCountry->setEnabled(false);
    AutoIdCountryStatus.fill(NotHandled);

    // Each exit below goes through this, or the button would stay disabled and the link would keep
    // the address of the last inverter.
    const auto finish = [&] {
        Btn_AutoID_SetCountry->setEnabled(true);
        link.SlaveId = 1;
    };
    if (CountryNameTable[0] == QLatin1String("NONE")) {
        dialogs().showMessage(QStringLiteral("Error - No Country table!"));
        finish();
        return;
    }
    const int k = vcl::itemIndex(Combo_AutoID_SetCountry);
    if (k < 0 || k >= int(SortedCountryNames.size()) || SortedCountryNames[size_t(k)].isEmpty()) {
        dialogs().showMessage(QStringLiteral("Please select a country"));
        finish();
        return;
    }
    // The combo position k selects from two parallel lists: SortedCountryNames for the text and
    // SortedCountryIndex for the code that is written.
    const int code = SortedCountryIndex[size_t(k)];
    const QString name = CountryDisplayName(SortedCountryNames[size_t(k)]);

    StepLink io(link);
    int handled = 0;
    for (int e = 0; e < Modbus::kScanEntries && !io.failed(); ++e) {
        const int id = link.ScanId[size_t(e)];
        if (!AssignableId(id))
            continue;
        setStatusPanel(2, QStringLiteral("Set Country: ID %1 (%2)").arg(id).arg(++handled));
        link.SlaveId = uint8_t(id);
        // The sync does not go through StepLink, so its port failure has to be handed over. An
        // unconfirmed clock is only logged and does not hold back the country.
        const int32_t clockResult = link.SyncInverterClock();
        if (clockResult == 1) { // the port failed
            io.fail();
            break;
        }
        if (clockResult == 2)
            logLine(LinkLog::Commission, QStringLiteral("Sync Clock:%1 not confirmed").arg(id));
        // A model that could not be read equals none of the constants, so the country is still
        // written.
        const std::optional<quint16> model = io.readWord(kModelTypeRegister);
        if (model == kPresetModelA || model == kPresetModelB)
            Group_AutoID_MaxApparentPow->setVisible(true);
        // Marked Done without a country write or a log record, so that it does not spoil the
        // overall result.
        if (model == kUntouchedModel) {
            AutoIdCountryStatus[size_t(e)] = Done;
            continue;
        }
        // The read-back judges the write.
        io.written(kCountryCodeRegister, uint16_t(code), 6);
        // Tested before the wait and again after the read, so that a dead port is not taken for a
        // wrong country.
        if (io.failed())
            break;
        DelayMs(kCountryReadBackMs);
        const std::optional<quint16> back = io.readWord(kCountryCodeRegister);
        if (io.failed())
            break;
        // An empty read-back differs from every code, so a read that was not accepted counts as
        // wrong as well.
        if (back != quint16(code)) {
            AutoIdCountryStatus[size_t(e)] = ReadBackWrong;
            continue;
        }
        // The log gets only countries that the read-back confirmed.
        const bool recorded = AppendSnIdCountryLog(SerialUpToZero(link.ScanSn[size_t(e)]), id, name) == 0;
        AutoIdCountryStatus[size_t(e)] = recorded ? Done : NotRecorded;
    }
    if (io.failed())
        reportAutoIdLinkFailure();

    // The slots handled before a failed port keep their results.
    const bool allDone = showAutoIdResults([&](int status) {
        return status == Done            ? name
               : status == ReadBackWrong ? QStringLiteral("Country Error")
                                         : QStringLiteral("Report Error");
    }) && !io.failed();
    if (allDone)
        setAutoIdStatus(QStringLiteral("Completed - Set Country"));
    else
        setAutoIdStatus(QStringLiteral("Fail - Set Country"), true);
    finish();
}

void TForm_Main::Btn_AutoID_MaxApparentPowClick()
{
    AutoIdStepScope step(m_autoIdRunning);
    if (step.refused())
        return;
    const int choice = vcl::itemIndex(Combo_AutoID_MaxApparentPow);
    if (choice < 0 || choice > 2) {
        dialogs().showMessage(QStringLiteral("Please Select 'Apparent Power' Mode"));
        return;
    }
    // The check above keeps choice within the three entries of kPresetValues.
    const uint16_t value = uint16_t(kPresetValues[choice]);
    Modbus &link = ModbusLink;
    Btn_AutoID_MaxApparentPow->setEnabled(false);
    // Drops the verdicts of the country step, which would otherwise be shown as results of this
    // one.
    AutoIdCountryStatus.fill(NotHandled);
    StepLink io(link);
    for (int e = 0; e < Modbus::kScanEntries && !io.failed(); ++e) {
        const int id = link.ScanId[size_t(e)];
        if (!AssignableId(id))
            continue;
        link.SlaveId = uint8_t(id);
        if (io.readWord(kModelTypeRegister) == kUntouchedModel) {
            AutoIdCountryStatus[size_t(e)] = Done;
            continue;
        }
        // The preset is written with both coils off; they are switched on
        // again whatever happened in between but a failed port.
        bool ok = io.written(kPresetCoilA, 0, 5);
        DelayMs(200);
        // The call stands left of the && so that it is sent even when the coil before it was not
        // confirmed. The lines below keep the same order for the same reason.
        ok = io.written(kPresetCoilB, 0, 5) && ok;
        DelayMs(500);
        // The preset is skipped unless both coils were confirmed off.
        if (ok) {
            ok = io.written(kMaxApparentPowerRegister, value, 6);
            DelayMs(500);
        }
        ok = io.written(kPresetCoilA, kPresetCoilOn, 5) && ok;
        DelayMs(200);
        ok = io.written(kPresetCoilB, kPresetCoilOn, 5) && ok;
        DelayMs(250);
        // Done needs all five writes accepted and the register holding the chosen value.
        ok = io.readWord(kMaxApparentPowerRegister) == value && ok;
        // After a port failure the slot stays NotHandled, so its caption is left alone.
        if (!io.failed())
            AutoIdCountryStatus[size_t(e)] = ok ? Done : ReadBackWrong;
    }
    if (io.failed())
        reportAutoIdLinkFailure();
    const QString preset = Combo_AutoID_MaxApparentPow->currentText();
    const bool allDone =
        showAutoIdResults([&](int status) { return status == Done ? preset : QStringLiteral("Error"); }) && !io.failed();
    if (allDone)
        setAutoIdStatus(QStringLiteral("Completed - Max. Apparent Power"));
    else
        setAutoIdStatus(QStringLiteral("Fail - Max. Apparent Power"), true);
    Btn_AutoID_MaxApparentPow->setEnabled(true);
    link.SlaveId = 1;
}

} // namespace pv
