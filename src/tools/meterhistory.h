#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

// The external power meter's histories of PacIn and PacOut as CSV files in
// the data-log folder: 30 days of quarter hours, 120 days, 60 months. Each
// kind is one row of constants; one procedure reads any of them.
namespace pv {

class Modbus;

struct MeterHistoryKind {
    enum Shape { Quarter, Day, Month };
    const char *fileBase; // "PowerMeter_Quarter_PacIn"
    const char *flow;     // "PacIn", for the progress text
    Shape shape;
    uint32_t select; // HR: the day the quarter window is to load (Quarter only)
    uint32_t ready;  // IR: its low byte the day loaded (Quarter only)
    uint32_t data;   // IR: the first data word
};

// The two kinds a command exports, PacIn first; nullptr for another code.
const std::array<MeterHistoryKind, 2> *MeterHistoryKindsOf(uint32_t code);

// base_MMDD.csv in folder (which ends in '/'), by the UTC date of utc.
QString MeterHistoryFileName(const QString &folder, const MeterHistoryKind &kind, const QDateTime &utc);

// Reads one history from the slave the link addresses and makes the file's
// lines (the last one empty), dated from startUtc back. Values come only
// from valid replies: a quarter day whose select the meter refuses, whose
// window never gets ready or whose data read fails is one line, its date
// and ",not read", and the blank line that ends every day. 0 lines made;
// 1 the link failed; 2 the meter gave no valid reply to a day or month read
// in 5 tries, or no quarter day at all (nothing to write). Progress goes to
// status panel 2.
int ReadMeterHistory(Modbus &link, const MeterHistoryKind &kind, const QDateTime &startUtc, QStringList &lines);

} // namespace pv
