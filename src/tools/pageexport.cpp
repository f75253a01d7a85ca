// The "RMA Log" sheet: a snapshot of what 43 blocks of the window show,
// each control placed by its Tag (row = Tag div 100 - 10 below the block's
// base row, column = the Tag's last digit + 1).

#include "tools/pageexport.h"

#include "app/mainwindow.h"
#include "common/datetime.h"
#include "forms/gridhelpers.h"
#include "forms/vcl.h"
#include "platform/spreadsheet.h"

#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>

#include <typeinfo>

namespace pv {

namespace {
using M = ui::TForm_Main;
} // namespace

// Copies what the window's blocks show onto one sheet, stacked from top to bottom in the order of
// this table. ExportPageToExcel writes a two-row head, then hands each block to ExportBlockToExcel
// together with the row it starts on. That method finds the tagged controls, place turns each Tag
// into a cell, and the number of column-A cells comes back to move the start row for the next
// block. The layout therefore follows the controls found at run time, and the row numbers in this
// table do not steer it.
const PageExportBlock PageExportBlocks[43] = {
    {"Group_InvTime", &M::Group_InvTime, "Inverter Time", 2, false},
    {"Group_Version", &M::Group_Version, "Version", 6, false},
    {"Group_OutputPower", &M::Group_OutputPower, "Output Energy", 7, false},
    {"Group_MaxOutputValue", &M::Group_MaxOutputValue, "", 0, true},
    {"Group_MaxOutputOccurTime", &M::Group_MaxOutputOccurTime, "Max Output Occur Time", 15, false},
    {"Group_MaxInputValue", &M::Group_MaxInputValue, "Max Input Value 1", 19, false},
    {"Group_MaxInputValue2", &M::Group_MaxInputValue2, "Max Input Value 2", 19, false},
    {"Group_UacProtection", &M::Group_UacProtection, "Uac Protection", 13, false},
    {"Group_FreqProtection", &M::Group_FreqProtection, "Freq. Protection", 15, false},
    {"Group_DailyEnergy", &M::Group_DailyEnergy, "Energy - Day", 33, false},
    {"Group_MonthlyEnergy", &M::Group_MonthlyEnergy, "Energy - Month", 25, false},
    {"Group_DeratingRecordsOPV", &M::Group_DeratingRecordsOPV, "Derating Records for OPV", 13, false},
    {"Group_DeratingRecordsOPVLo", &M::Group_DeratingRecordsOPVLo, "Derating Records for OPV_Lo", 13, false},
    {"Group_DeratingRecordsPM", &M::Group_DeratingRecordsPM, "Derating Records for PM", 13, false},
    {"Group_DeratingRecordsRampUp", &M::Group_DeratingRecordsRampUp, "Derating Records for Ramp Up", 13, false},
    {"Group_DeratingRecordsVin", &M::Group_DeratingRecordsVin, "Derating Records for Vin", 13, false},
    {"Group_DeratingRecordsThermal", &M::Group_DeratingRecordsThermal, "Derating Records for Thermal", 13, false},
    {"Group_DeratingRecordsPF", &M::Group_DeratingRecordsPF, "Derating Records for PF", 13, false},
    {"Group_ActivePower", &M::Group_ActivePower, "Active Power", 9, false},
    {"Group_ReactivePower", &M::Group_ReactivePower, "Reactive Power", 5, false},
    {"Group_QUCtrl", &M::Group_QUCtrl, "Q(U) Ctrl", 15, false},
    {"Group_QofP", &M::Group_QofP, "Q(P) Function Setting", 25, false},
    {"Group_QbyNight", &M::Group_QbyNight, "Q by Night", 16, false},
    {"Group_QofP_247", &M::Group_QofP_247, "Q(P) 24/7 Function Setting", 23, false},
    {"Group_PFCtrl", &M::Group_PFCtrl, "P-F Control", 16, false},
    {"Group_CosPCtrl", &M::Group_CosPCtrl, "cos(φ) of P Ctrl", 7, false},
    {"Group_LVFR", &M::Group_LVFR, "FRT", 19, false},
    {"Group_CosphiOfU", &M::Group_CosphiOfU, "Cosphi (U)", 9, false},
    {"Group_Temper2", &M::Group_Temper2, "Temperature NTC", 9, false},
    {"Group_InvRelayTimes", &M::Group_InvRelayTimes, "Comm Protection", 6, false},
    {"Group_Status", &M::Group_Status, "Max Power", 1, false},
    {"Group_Country", &M::Group_Country, "Country", 2, false},
    {"Group_Insulation", &M::Group_Insulation, "Insulation", 5, false},
    {"Group_DcInj", &M::Group_DcInj, "DC Injection", 4, false},
    {"Group_ARCTest", &M::Group_ARCTest, "ARC", 1, false},
    {"Group_K340TR_DeratingType", &M::Group_K340TR_DeratingType, "K340TR Derating Type", 1, false},
    {"Group_NightMode", &M::Group_NightMode, "Night Mode(JP)", 1, false},
    {"Group_FanNoiseCtrl", &M::Group_FanNoiseCtrl, "Fan Noise Control", 2, false},
    {"Group_EPO", &M::Group_EPO, "EPO1", 2, false},
    {"Group_DryContact", &M::Group_DryContact, "Dry Contact1", 2, false},
    {"Group_VDE4110Rescue", &M::Group_VDE4110Rescue, "VDE4110 Rescue Mode", 7, false},
    {"Group_AntiPid", &M::Group_AntiPid, "Anti-PID", 3, false},
    {"Group_NightTimeReactive", &M::Group_NightTimeReactive, "Night Time Reactive Power", 1, false},
};

namespace {

// Only four-digit Tags from 1000 to 4999 name a cell, which gives rows 0 to 39 below the base. A
// control left at Tag 0 is not exported.
bool inRange(int tag) { return tag >= 1000 && tag <= 4999; }

// Exactly the class, not one derived from it: a picture or chart built on
// a label is no cell.
template <class W>
bool isExactly(const QObject *o)
{
    // typeid of the dereferenced pointer gives the run-time class, while a cast test would accept
    // derived classes too. o must not be null.
    return typeid(*o) == typeid(W);
}

// Writes a control's caption where its Tag places it; true when it is a
// column-A cell, which the block counts as one of its rows.
bool place(Worksheet *sheet, int base, int tag, const QString &caption)
{
    // Tag 1203 with base 10 goes to row 12 - 10 + 10 = 12 and column 3 + 1 = 4. The tens digit
    // plays no part, so 1213 would land on the same cell.
    GridToExcel(sheet, tag / 100 - 10 + base, tag % 10 + 1, caption);
    return tag % 10 == 0;
}

} // namespace

// Returns the number of column-A cells written, which the caller takes as the rows used. That
// holds when each row has exactly one such cell: a row without one is not counted, and two
// controls on the same column-A cell count twice.
int TForm_Main::ExportBlockToExcel(const QWidget *block, Worksheet *sheet, int base)
{
    int count = 0;
    for (const QObject *child : block->children()) {
        // children() also lists layouts and other objects that are not widgets; they have no
        // caption to copy.
        if (!child->isWidgetType())
            continue;
        const int tag = vcl::tag(child);
        if (isExactly<QLabel>(child)) {
            if (inRange(tag) && place(sheet, base, tag, vcl::caption(static_cast<const QWidget *>(child))))
                ++count;
        } else if (isExactly<QRadioButton>(child)) {
            const auto *radio = static_cast<const QRadioButton *>(child);
            // Only the checked button is written, so the buttons of one choice can share a Tag.
            // The result of place is ignored: a radio button never adds a row, even in column A.
            if (inRange(tag) && radio->isChecked())
                place(sheet, base, tag, radio->text());
        } else if (isExactly<QGroupBox>(child)) {
            const auto *box = static_cast<const QGroupBox *>(child);
            if (inRange(tag) && place(sheet, base, tag, box->title()))
                ++count;
            // Labels inside a nested group box are placed from the same base as the block, not
            // from the box, and are read even when the box's own Tag is out of range. The search
            // stops at this level: radio buttons and boxes further in are not copied.
            for (const QObject *inner : box->children()) {
                const int innerTag = vcl::tag(inner);
                if (inner->isWidgetType() && isExactly<QLabel>(inner) && inRange(innerTag)
                    && place(sheet, base, innerTag, vcl::caption(static_cast<const QWidget *>(inner))))
                    ++count;
            }
        }
    }
    return count;
}

int TForm_Main::ExportPageToExcel(TForm_Main *window, Workbook &book)
{
    Worksheet *sheet = book.sheet(1);
    if (!sheet)
        return 0;
    sheet->activate();
    GridToExcel(sheet, 1, 1, QStringLiteral("ID:") + QString::number(window->ModbusLink.SlaveId));
    GridToExcel(sheet, 2, 1, QStringLiteral("PC Time:"));
    // The leading apostrophe is the spreadsheet mark for text, so that the time is kept as written
    // and not turned into a date value.
    GridToExcel(sheet, 2, 2, QStringLiteral("'") + FormatLocalDateTime());
    // Rows 1 and 2 hold the head, so Tag 1000 of the first block lands on row 3.
    int base = 3;
    for (const PageExportBlock &b : PageExportBlocks) {
        // The table holds member pointers, so it can be constant and is bound here to the window
        // passed in.
        const int n = ExportBlockToExcel(window->*b.panel, sheet, base);
        // The extra row leaves a gap: six rows from base 3 fill rows 3 to 8, and the next block
        // starts at 10. A block that shares its rows adds only its count, so it must have no
        // column-A cells for the next one to start on the same row.
        base += b.sharesRows ? n : n + 1;
    }
    return 0;
}

} // namespace pv
