// The inverter service workbook: one inverter's service history, read from
// its registers, written into its column band of the six sheets.

#include "app/executorblocks.h"
#include "app/mainwindow.h"
#include "common/convert.h"
#include "common/datetime.h"
#include "common/eventtexts.h"
#include "forms/gridhelpers.h"
#include "common/waits.h"
#include "platform/spreadsheet.h"

namespace pv {

namespace {

// Modbus function codes: 3 reads holding registers, 4 reads input registers, 6 writes one
// register. In the requests below the value is a word count for a read and the word itself for a
// write.
constexpr int kRead = 3, kReadInput = 4, kWrite = 6;

// Where the report of one inverter stands and why it stopped.
class Report {
public:
    Report(TForm_Main *window, Workbook &book, int index) : w(window), link(window->ModbusLink), m_book(book), m_index(index) {}

    // Takes the sheet at position and makes it the active one.
    Worksheet *take(int position, const char *sheetName)
    {
        // Kept before the sheet is looked up, so that a later stop names the sheet in work. Only
        // the pointer is stored: pass a literal or other text that outlives the report.
        m_sheetName = sheetName;
        Worksheet *s = m_book.sheet(position);
        if (s)
            s->activate();
        sheet = s;
        return s;
    }
    // A cell of the band: column 1, 2 or 3 of it (4 on "Quarter").
    void cell(int row, int column, const QString &text, int width = 3)
    {
        // The bands lie side by side: with width 3, index 2 and column 1 give sheet column 7. One
        // sheet needs the same width in all its calls, or the bands of neighbouring inverters
        // overlap.
        GridToExcel(sheet, row, width * m_index + column, text);
    }
    void idCell(int width = 3) { cell(1, 1, QStringLiteral("ID:") + QString::number(link.SlaveId), width); }

    // One request; false after a transport failure (the report stops).
    bool request(uint32_t reg, uint16_t value, int function)
    {
        // 0 means only that the exchange took place. Whether the reply can be used is a second
        // question, put to valid() before any word is taken.
        if (link.Request(reg, value, function) == 0)
            return true;
        return stop(QStringLiteral("link failure"));
    }
    bool valid(int function) const { return link.Accepted(function); }
    // Reads from the link's latest reply, so words needed later must be copied before the next
    // request.
    quint16 word(int n) const { return link.ReplyWord(n); }
    // Up to five tries, 200 ms apart, until a valid reply; false after a
    // transport failure. *ok: a valid reply came.
    bool tries(uint32_t reg, uint16_t value, int function, bool *ok)
    {
        const RetryOutcome outcome = link.RequestRetry(reg, value, function, 5, 200);
        *ok = outcome == RetryOutcome::Valid;
        // Tries that end without a valid reply are no stop here: the method returns true with *ok
        // false, and the caller chooses between skipping and stopping.
        return outcome != RetryOutcome::LinkFailed || stop(QStringLiteral("link failure"));
    }
    // A retried request (three tries); false when it failed one way or the other.
    bool retried(uint32_t reg, uint16_t value, int function)
    {
        if (link.RequestRetry(reg, value, function, 3) == RetryOutcome::Valid)
            return true;
        return stop(QStringLiteral("no valid reply to %1 %2").arg(function == kWrite ? "HR" : "read HR").arg(reg));
    }
    // Returns false so that a failing step can record its reason and hand back its result in one
    // expression.
    bool stop(const QString &why)
    {
        m_why = why;
        return false;
    }
    void progress(const QString &what)
    {
        w->setStatusPanel(2, QStringLiteral("Kvf: ID %1, %2").arg(link.SlaveId).arg(what));
    }
    QString stopped() const { return m_sheetName + QStringLiteral(" (") + m_why + u')'; }

    TForm_Main *w;
    Modbus &link;
    Worksheet *sheet = nullptr;

private:
    Workbook &m_book;
    int m_index;
    const char *m_sheetName = "";
    QString m_why;
};

// A time of two words as the workbook shows it (UTC, empty for 0).
QString timeText(quint16 high, quint16 low)
{
    // The low word goes in first, each word high byte first: high 0x1234 and low 0x5678 are passed
    // as 0x56, 0x78, 0x12, 0x34.
    return FormatTimestamp4(quint8(low >> 8), quint8(low), quint8(high >> 8), quint8(high), 0);
}

QString workbookVersionText(quint16 word)
{
    // The low byte is a decimal number of at least two digits: 0x0105 gives V1.05, 0x010C gives
    // V1.12.
    const int low = word & 0xFF;
    return QStringLiteral("V%1.%2%3").arg(word >> 8).arg(low / 10).arg(low % 10);
}

} // namespace

// Returns 0 after all six sheets and 1 after a stop. Cells written before a stop stay in the book,
// and nothing is saved here.
int TForm_Main::ExportInverterReportToExcel(TForm_Main *window, Workbook &book, int index)
{
    Report r(window, book, index);
    // Holds r by reference and reads the reason when called, so r must have recorded its stop
    // before this runs.
    const auto stopped = [&] {
        ReportCommandLine(window, QStringLiteral("Kvf: the report of ID %1 stopped at %2").arg(r.link.SlaveId).arg(r.stopped()));
        return 1;
    };

    // "Information"
    r.progress(QStringLiteral("Information"));
    r.take(1, "Information");
    r.idCell();
    if (!r.request(40975, 7, kReadInput))
        return stopped();
    QString serial;
    if (r.valid(kReadInput)) {
        // Seven words are 14 characters, starting after the three reply bytes for address,
        // function and byte count. The range test drops zero bytes, blanks and lower-case letters.
        // After an invalid reply the SN row is still written, with an empty number.
        for (int i = 0; i < 14; ++i) {
            const char c = char(r.link.RxFrame[size_t(3 + i)]);
            if (c >= '0' && c <= 'Z')
                serial += QLatin1Char(c);
        }
    }
    r.cell(2, 1, QStringLiteral("SN"));
    r.cell(2, 2, serial);
    if (!r.request(40963, 10, kReadInput))
        return stopped();
    if (r.valid(kReadInput)) {
        const char *names[] = {"COMM:", "DSP:", "RED:"};
        // The three versions stand in words 0, 2 and 4 of the reply; k = 2 takes word 4 into row
        // 5.
        for (int k = 0; k < 3; ++k) {
            r.cell(3 + k, 1, QString::fromLatin1(names[k]));
            r.cell(3 + k, 2, workbookVersionText(r.word(2 * k)));
        }
    }
    if (!r.request(48161, 1, kRead))
        return stopped();
    if (r.valid(kRead)) {
        const int code = r.word(0);
        QString name;
        if (code == 0) {
            name = QStringLiteral("DEFAULT");
        } else if (code == 1) {
            name = QStringLiteral("CUSTOM");
        } else {
            // Codes 0 and 1 have fixed names, so the country list is loaded only for another code,
            // and before its name is asked for.
            window->LoadLogicCountries(0);
            name = window->CountryNameShown(code);
        }
        r.cell(6, 1, QStringLiteral("Country:"));
        r.cell(6, 2, name);
    }
    if (!r.request(1072, 8, kReadInput))
        return stopped();
    if (r.valid(kReadInput)) {
        // In 64 bits: a large total times the scale stays a total.
        const qint64 energy = (qint64(r.word(5)) << 16 | r.word(4)) * qint64(window->EnergyScale);
        // Both totals arrive low word first. 3725 seconds are shown as '1:2:5, without leading
        // zeros, and the hours run on past 24. An energy of 65536 at scale 1 becomes 65.536 KWh.
        const quint32 seconds = quint32(r.word(7)) << 16 | r.word(6);
        r.cell(7, 1, QStringLiteral("Life Energy:"));
        r.cell(7, 2, QString::asprintf("%.3f", double(energy) * 0.001) + QStringLiteral(" KWh"));
        r.cell(8, 1, QStringLiteral("Life Time:"));
        r.cell(8, 2, QStringLiteral("'%1:%2:%3").arg(seconds / 3600).arg(seconds % 3600 / 60).arg(seconds % 60));
    }

    // "Max Record": no ID row; a refused day select ends the days.
    r.take(5, "Max Record");
    int row = 2;
    for (int d = 0; d <= 27; ++d) {
        r.progress(QStringLiteral("Max Record day %1/28").arg(d + 1));
        // Writing the register selects the day and reading the same register then returns its
        // record, so the write and the pause must come before the read.
        if (!r.request(24356, quint16(d), kWrite))
            return stopped();
        if (!r.valid(kWrite))
            break;
        DelayMs(500);
        if (!r.request(24356, 15, kRead))
            return stopped();
        if (!r.valid(kRead))
            continue;
        const auto signedWord = [&](int n) { return QString::number(qint16(r.word(n))); };
        // The label takes the day from the reply, not from d, so it names the record that the
        // inverter actually sent.
        r.cell(row, 1, QStringLiteral("Day -") + QString::number(r.word(0)));
        r.cell(row + 1, 1, QStringLiteral("DC_RCMU_Max"));
        // Word 0 is the day; then come two groups of value, time high and time low, in words 1 to
        // 3 and 4 to 6. Those two values are signed, the eight maxima from word 7 on are not.
        r.cell(row + 1, 2, timeText(r.word(2), r.word(3)));
        r.cell(row + 1, 3, signedWord(1));
        r.cell(row + 2, 1, QStringLiteral("AC_RCMU_Max"));
        r.cell(row + 2, 2, timeText(r.word(5), r.word(6)));
        r.cell(row + 2, 3, signedWord(4));
        const char *names[] = {"Ipv_Offset MAX", "Iac_Offset MAX", "IODC_Offset MAX", "R_leakage MAX",
                               "ARC_Zone1 MAX",  "ARC_Zone2 MAX",  "ARC_Zone3 MAX",   "ARC_Zone4 MAX"};
        for (int k = 0; k < 8; ++k) {
            r.cell(row + 3 + k, 1, QString::fromLatin1(names[k]));
            r.cell(row + 3 + k, 2, QString::number(r.word(7 + k)));
        }
        // One title row, two timed rows and eight maxima make 11. A day without a valid reply
        // never gets here, so it leaves no gap.
        row += 11;
    }

    // "Event": three pages of ten.
    r.take(6, "Event");
    r.idCell();
    for (int p = 0; p < 3; ++p) {
        r.progress(QStringLiteral("Event page %1/3").arg(p + 1));
        if (!r.request(801, quint16(p), kWrite))
            return stopped();
        if (!r.request(1088, 11, kReadInput))
            return stopped();
        // The low byte of word 0 tells which page the reply holds. Fault texts of another page
        // would land in the wrong rows, so they are left out. Entry 3 of page 1 goes to row 14.
        if (r.valid(kReadInput) && (r.word(0) & 0xFF) == p) {
            for (int k = 1; k <= 10; ++k)
                r.cell(1 + 10 * p + k, 2, FaultText(r.word(k) >> 8, r.word(k) & 0xFF));
        }
        if (!r.request(1184, 20, kReadInput))
            return stopped();
        if (r.valid(kReadInput)) {
            // Here the low word of each time comes first, the reverse of "Max Record": entry 1 has
            // its high word in word 1 and its low word in word 0.
            for (int k = 1; k <= 10; ++k)
                r.cell(1 + 10 * p + k, 1, u'\'' + timeText(r.word(2 * k - 1), r.word(2 * k - 2)));
        }
    }

    // "Quarter": 31 days back from the inverter's date.
    r.take(4, "Quarter");
    r.idCell(4);
    // Stands in when the inverter gives no valid date; the 31 day labels then count back from it.
    QDate start(2000, 1, 1);
    if (!r.request(1033, 3, kReadInput))
        return stopped();
    if (r.valid(kReadInput)) {
        const QDate date(r.word(0), r.word(1), r.word(2));
        if (date.isValid())
            start = date;
    }
    // Steps of 86400 seconds from 01:01:01 still land on the day before when local time shifts by
    // an hour, at 00:01:01 or 02:01:01. A start at midnight could skip a date.
    QDateTime moment(start, QTime(1, 1, 1), Qt::LocalTime);
    for (int d = 0; d <= 30; ++d) {
        r.progress(QStringLiteral("Quarter day %1/31").arg(d + 1));
        const QDate day = moment.date();
        const QString dateText = QStringLiteral("%1/%2/%3").arg(day.year()).arg(day.month()).arg(day.day());
        bool selected = false, read = false;
        if (!r.tries(808, quint16(d), kWrite, &selected))
            return stopped();
        // A refused select leaves the window on another day: its values are
        // not this day's, so they are not read.
        if (selected && !r.tries(2160, 96, kReadInput, &read))
            return stopped();
        for (int q = 0; q < 96; ++q) {
            // Each day owns 96 fixed rows whether it was read or not: d = 1 and q = 5 give row 103
            // and the time 01:15.
            const int at = 96 * d + q + 2;
            r.cell(at, 1, dateText, 4);
            r.cell(at, 2, QString::asprintf("%02d:%02d", q / 4, q % 4 * 15), 4);
            r.cell(at, 3, read ? QString::number(r.word(q)) : QStringLiteral("not read"), 4);
        }
        moment = moment.addSecs(-86400);
    }

    // "Kvf": the 24 protection counters.
    r.take(3, "Kvf");
    r.idCell();
    row = 2;
    // The number of entries is found by trial: 30 words are two leading words and 14 pairs. If
    // that read is not accepted, the counters are read with 7 pairs, 16 words each.
    int entries = 7;
    if (!r.request(24240, 30, kRead))
        return stopped();
    if (r.valid(kRead))
        entries = 14;
    for (int p = 0; p < 24; ++p) {
        r.progress(QStringLiteral("Kvf counter %1/24").arg(p + 1));
        bool ok = false;
        if (!r.tries(24240, quint16(p), kWrite, &ok))
            return stopped();
        DelayMs(500);
        if (!r.tries(24240, quint16(2 * entries + 2), kRead, &ok))
            return stopped();
        // Without a page of this counter nothing after it can be trusted.
        if (!ok)
            return r.stop(QStringLiteral("no valid reply for counter %1").arg(p)), stopped();
        // The reply must carry the counter asked for. This also catches a select that got no valid
        // reply, because ok holds only the result of the read by now.
        if ((r.word(0) & 0xFF) != p)
            return r.stop(QStringLiteral("counter %1 answered as %2").arg(p).arg(r.word(0) & 0xFF)), stopped();
        r.cell(row, 1, CounterNames[p]);
        r.cell(row + 1, 1, QStringLiteral("Total Count"));
        r.cell(row + 1, 2, QString::number(r.word(1)));
        for (int e = 0; e < entries; ++e) {
            // Words 0 and 1 are the counter number and the total; from word 2 on, day number and
            // count alternate.
            r.cell(row + 2 + e, 1, FormatDayNumber(r.word(2 + 2 * e)));
            r.cell(row + 2 + e, 2, QString::number(r.word(3 + 2 * e)));
        }
        // Name, total and the entries fill entries + 2 rows; the extra one stays blank between
        // counters.
        row += entries + 3;
    }

    // "Error code": six records of 300 words.
    r.take(2, "Error code");
    r.idCell();
    row = 2;
    // A record covers six consecutive select values: k = 12 is the third record and uses 12 to 17.
    for (int k = 0; k <= 30; k += 6) {
        r.progress(QStringLiteral("Error code record %1/6").arg(k / 6 + 1));
        if (!r.retried(24301, quint16(k), kWrite))
            return stopped();
        DelayMs(500);
        if (!r.retried(24301, 5, kRead))
            return stopped();
        // Copied now, since the page requests below replace the reply.
        const quint16 timeHigh = r.word(1), timeLow = r.word(2), comm = r.word(3), dsp = r.word(4);
        std::array<quint16, 300> data{};
        for (int j = 0; j < 6; ++j) {
            // A Modbus read carries at most 125 words, so the 300 words come as six pages of 50,
            // each selected first. Page j = 2, word 7 becomes DATA_107.
            if (!r.retried(24301, quint16(k + j), kWrite))
                return stopped();
            DelayMs(500);
            if (!r.retried(24306, 50, kRead))
                return stopped();
            for (int n = 0; n < 50; ++n)
                data[size_t(50 * j + n)] = r.word(n);
        }
        // Cells are written only after all six pages have arrived, so a stop leaves no half-filled
        // record.
        r.cell(row, 1, QStringLiteral("Index"));
        r.cell(row, 2, QString::number(k));
        r.cell(row + 1, 1, QStringLiteral("RTC"));
        r.cell(row + 1, 2, u'\'' + timeText(timeHigh, timeLow));
        r.cell(row + 2, 1, QStringLiteral("Code COMM"));
        r.cell(row + 2, 2, QString::number(comm));
        r.cell(row + 3, 1, QStringLiteral("Code DSP"));
        r.cell(row + 3, 2, QString::number(dsp));
        for (int n = 0; n < 300; ++n) {
            r.cell(row + 4 + n, 1, QStringLiteral("DATA_") + QString::number(n));
            r.cell(row + 4 + n, 2, QString::number(data[size_t(n)]));
        }
        // Four head rows and 300 data rows, then one blank row.
        row += 305;
    }

    r.take(1, "Information");
    return 0;
}

} // namespace pv
