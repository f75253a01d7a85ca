// The serial-number and ID list import of the Auto ID wizard: the planned ID
// of every scanned inverter from a workbook (second sheet, serial numbers in
// column I, IDs in column F), written into the rows' ID fields for step 2.
// It sends nothing and leaves the scan table alone.

#include "app/mainwindow.h"

#include "forms/vcl.h"
#include "link/autoid.h"
#include "platform/dialogs.h"
#include "platform/spreadsheet.h"
#include "tools/autoidstep.h"
#include "tools/datalogfile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>

#include <cstring>
#include <vector>

namespace pv {

namespace {

constexpr int kLastRow = 6000;
constexpr int kSerialColumn = 9; // I
constexpr int kIdColumn = 6;     // F
constexpr int kSheet = 2;
constexpr int kCompared = 13;

struct SnIdPair {
    QByteArray serial;
    int id = 0;
};

// A scanned serial number matches a listed one on its first 13 bytes, or
// with one extra leading character.
bool serialsMatch(const ScanSerial &scanned, const QByteArray &listed)
{
    // A shorter listed number is filled with zero bytes, and a 14th listed character is ignored.
    // The second comparison reads bytes 1 to 13 of the scanned number, so ScanSerial must hold at
    // least 14.
    const QByteArray head = listed.left(kCompared).leftJustified(kCompared, '\0');
    return std::memcmp(scanned.data(), head.constData(), kCompared) == 0 ||
           std::memcmp(scanned.data() + 1, head.constData(), kCompared) == 0;
}

} // namespace

void TForm_Main::Btn_Load_ID_SNClick()
{
    // Refuses the click while another wizard step is running; the scope object must live until the
    // method returns.
    AutoIdStepScope step(m_autoIdRunning);
    if (step.refused())
        return;
    logLine(LinkLog::Commission, QStringLiteral("Load Excel(SN-ID)"));
    setAutoIdStatus(QStringLiteral("Load Excel(ID)"));
    // Lets the new status be painted before the file dialog opens.
    QCoreApplication::processEvents();

    const QString path = dialogs().openFile(QStringLiteral("Load ID-SN file"), DataLogFolder(),
                                            QStringLiteral("*xlsx. (*.xlsx)"));
    if (path.isEmpty()) {
        setAutoIdStatus(QStringLiteral("Completed - Load Excel(ID)"));
        return;
    }
    const QString shown = QFileInfo(path).fileName();
    QString error;
    const std::unique_ptr<Workbook> book = Workbook::open(path, &error);
    if (!book) {
        dialogs().showMessage(QStringLiteral("Cannot read %1: %2").arg(shown, error));
        return;
    }
    const Worksheet *sheet = book->sheet(kSheet);
    if (!sheet) {
        dialogs().showMessage(QStringLiteral("%1 has no second worksheet").arg(shown));
        return;
    }
    std::vector<SnIdPair> pairs;
    for (int r = 1; r <= kLastRow; ++r) {
        const QString serial = sheet->value(r, kSerialColumn);
        // The end mark must match exactly, in capitals and without blanks; without it the loop
        // runs through row 6000.
        if (serial == QLatin1String("END"))
            break;
        // Tested before the ID cell, so a heading or an empty row cannot raise the message about a
        // cell that is no number.
        if (serial.size() != 13 && serial.size() != 14)
            continue;
        const QString idText = sheet->value(r, kIdColumn).trimmed();
        bool ok = true;
        // An empty ID cell counts as 0, the same value that a serial number without a match
        // receives below.
        const int id = idText.isEmpty() ? 0 : idText.toInt(&ok);
        // All pairs are collected before the first field is set, so this return leaves the ID
        // fields as they were.
        if (!ok) {
            dialogs().showMessage(QStringLiteral("%1: cell F%2 (\"%3\") is not a whole number; nothing was changed")
                                      .arg(shown)
                                      .arg(r)
                                      .arg(idText));
            return;
        }
        pairs.push_back({serial.toLatin1(), id});
    }

    Modbus &link = ModbusLink;
    for (int k = 1; k <= AutoIdAmount; ++k) {
        const ScanSerial &scanned = link.ScanSn[size_t(k - 1)];
        int found = 0;
        // The first match wins when the list holds a serial number twice. Each comparison is
        // logged up to and including the match.
        for (const SnIdPair &p : pairs) {
            logLine(LinkLog::Commission, QStringLiteral("%1,%2,%3")
                                             .arg(SerialUpToZero(scanned), QString::fromLatin1(p.serial))
                                             .arg(p.id));
            if (serialsMatch(scanned, p.serial)) {
                found = p.id;
                break;
            }
        }
        // Rows count from 1 while ScanSn counts from 0. An earlier entry in the ID field is
        // overwritten even when nothing matched.
        vcl::setText(autoIdRow(k).id, QString::number(found));
    }
    // Goes through every possible row, so rows beyond the present amount are hidden again; the
    // model field is hidden in all of them.
    for (int r = 1; r <= Modbus::kScanEntries; ++r) {
        const AutoIdRow row = autoIdRow(r);
        const bool used = r <= AutoIdAmount;
        for (QLineEdit *e : {row.sn, row.id, row.speed})
            vcl::setVisible(e, used);
        vcl::setVisible(row.model, false);
    }
    setAutoIdStatus(QStringLiteral("Completed - Load Excel(ID)"));
}

} // namespace pv
