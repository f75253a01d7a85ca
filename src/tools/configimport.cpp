// The settings and gain imports: each line of a file the exports wrote is
// one holding register and its value. A value is written only where the
// inverter holds another one, and read back; the first that does not stick
// stops the import. Lines whose value is no register value (a shown value
// with decimals, "Error", a clock or energy text, a title line) are
// skipped and counted, so a text meant for reading is never written.

#include "tools/servicefiles.h"

#include "common/convert.h"
#include "link/modbus.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/textfile.h"

#include <QFileInfo>

#include <cctype>

namespace pv {

namespace {

constexpr int kAfterWriteMs = 200;
constexpr int kUncheckedWriteMs = 1000;
constexpr int kLastAddress = 65536;

// Where an import finds its three columns, and how many a line needs.
struct Columns {
    int name;
    int address;
    int value;
};
constexpr Columns kSettingsColumns{2, 3, 4};
constexpr Columns kGainColumns{0, 1, 2};

// A whole number in -32768..65535, or a bit command: b and decimal digits,
// bx and hexadecimal ones, within 16 bits.
std::optional<ImportLine> lineValue(const QString &text)
{
    if (text.startsWith(u'b') || text.startsWith(u'B')) {
        QString digits = text.mid(1);
        int base = 10;
        if (digits.startsWith(u'x') || digits.startsWith(u'X'))
            digits = digits.mid(1), base = 16;
        if (digits.isEmpty() || digits.size() > 5)
            return std::nullopt;
        for (QChar c : digits)
            if (c.unicode() >= 128 || (base == 10 ? !c.isDigit() : !isxdigit(c.toLatin1())))
                return std::nullopt;
        const uint v = digits.toUInt(nullptr, base);
        if (v > 0xFFFF)
            return std::nullopt;
        ImportLine line;
        line.word = quint16(v);
        line.bitCommand = true;
        return line;
    }
    const std::optional<qint64> v = CellInteger(text);
    if (!v || *v < -32768 || *v > 65535)
        return std::nullopt;
    ImportLine line;
    line.word = quint16(*v & 0xFFFF);
    return line;
}

bool satisfied(const ImportLine &v, quint16 held)
{
    return v.bitCommand ? TestMaskBit(v.word, held) != 0 : held == v.word;
}

} // namespace

std::optional<ImportLine> ParseImportLine(const QString &text, bool gain)
{
    const Columns cols = gain ? kGainColumns : kSettingsColumns;
    const QStringList f = SplitCsvLine(text);
    const std::optional<qint64> address = CellInteger(f.value(cols.address));
    std::optional<ImportLine> line = lineValue(f.value(cols.value));
    if (f.size() < cols.value + 1 || !address || *address < 1 || *address > kLastAddress || !line)
        return std::nullopt;
    line->name = f[cols.name];
    line->reg = uint32_t(*address);
    return line;
}

namespace {

class Importer {
public:
    Importer(TransferContext &run, const QString &file) : m_run(run), m_link(run.link), m_file(file) {}
    ~Importer()
    {
        if (m_skipped > 0)
            m_run.eventLine(QStringLiteral("%1: %2 line(s) skipped, no register and value to write")
                                .arg(QFileInfo(m_file).fileName())
                                .arg(m_skipped));
    }

    TransferResult run(bool gain, bool everyTarget)
    {
        QString error;
        const std::optional<QStringList> lines = readTextLines(m_file, &error);
        if (!lines) {
            dialogs().showMessage(error);
            return TransferResult::Stopped;
        }
        for (qsizetype n = 0; n < lines->size(); ++n) {
            m_lineNo = int(n + 1);
            if (SplitCsvLine(lines->at(n)).isEmpty())
                continue;
            const std::optional<ImportLine> line = ParseImportLine(lines->at(n), gain);
            if (!line) {
                ++m_skipped;
                continue;
            }
            const std::vector<int> targets =
                everyTarget ? m_run.targets : std::vector<int>{TransferContext::kConnected};
            for (int target : targets) {
                if (target != TransferContext::kConnected)
                    m_run.select(target);
                const TransferResult r = apply(line->name, line->reg, *line);
                if (r != TransferResult::Complete)
                    return r;
            }
        }
        return TransferResult::Complete;
    }

private:
    // One line on the current slave.
    TransferResult apply(const QString &name, uint32_t reg, const ImportLine &value)
    {
        quint16 held = 0;
        if (const std::optional<TransferResult> r = readHeld(reg, &held))
            return *r;
        if (satisfied(value, held))
            return TransferResult::Complete;
        if (m_link.Request(reg, value.word, 6) != 0)
            return TransferResult::LinkFailed;
        clock().pumpMs(kAfterWriteMs);
        if (name.startsWith(u'*')) {
            clock().pumpMs(kUncheckedWriteMs);
            return TransferResult::Complete;
        }
        if (const std::optional<TransferResult> r = readHeld(reg, &held))
            return *r;
        if (satisfied(value, held))
            return TransferResult::Complete;
        dialogs().showMessage(QStringLiteral("Value of \u201C") + name +
                              QStringLiteral("\u201D is illegal , Please check upload excel file at \u201C") +
                              QFileInfo(m_file).absoluteFilePath() +
                              QStringLiteral("\u201D, follow the setting range to correct the value."));
        return TransferResult::Stopped;
    }
    // nullopt with *held read; else how the import ends.
    std::optional<TransferResult> readHeld(uint32_t reg, quint16 *held)
    {
        if (m_link.Request(reg, 1, 3) != 0)
            return TransferResult::LinkFailed;
        if (!m_link.Accepted(3) || m_link.RxFrame[2] != 2) {
            dialogs().showMessage(QStringLiteral("Import stopped at line %1 of %2: no valid reply from inverter ID %3 "
                                                 "to the read of register %4")
                                      .arg(m_lineNo)
                                      .arg(m_file)
                                      .arg(m_link.SlaveId)
                                      .arg(reg));
            return TransferResult::Stopped;
        }
        *held = m_link.ReplyWord(0);
        return std::nullopt;
    }

    TransferContext &m_run;
    Modbus &m_link;
    QString m_file;
    int m_lineNo = 0;
    int m_skipped = 0;
};

} // namespace

TransferResult ImportConfigCsv(TransferContext &run, const QString &file)
{
    return Importer(run, file).run(false, true);
}

TransferResult ImportGainCsv(TransferContext &run, const QString &file)
{
    return Importer(run, file).run(true, false);
}

} // namespace pv
