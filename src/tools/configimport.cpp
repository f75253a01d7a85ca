// The settings and gain imports: each line of a file the exports wrote is
// one holding register and its value. A value is written only where the
// inverter holds another one, and read back; the first that does not stick
// stops the import. Lines whose value is no register value (a shown value
// with decimals, "Error", a clock or energy text) are not written, each
// said in the event log with its line, register and why, so a text meant
// for reading is never written and the user knows what did not reach the
// inverter; the result counts both.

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

void say(QString *why, const QString &text)
{
    if (why)
        *why = text;
}

// A whole number in -32768..65535, or a bit command: b and decimal digits,
// bx and hexadecimal ones, within 16 bits.
std::optional<ImportLine> wordOf(const QString &text)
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

// The word of a value text, or nullopt with why it has none.
std::optional<ImportLine> lineValue(const QString &text, QString *why)
{
    if (text.trimmed().isEmpty())
        return say(why, QStringLiteral("no value")), std::nullopt;
    const std::optional<ImportLine> line = wordOf(text);
    if (line)
        return line;
    bool number = false;
    const double v = text.trimmed().toDouble(&number);
    if (!number)
        say(why, QStringLiteral("'%1' is not a number").arg(text.left(40)));
    else if (CellInteger(text))
        say(why, QStringLiteral("%1 is out of range (-32768 to 65535)").arg(text.trimmed()));
    else
        say(why, QStringLiteral("%1 is a shown value, not a register value: scaled and input-register rows are "
                                "never written").arg(v));
    return std::nullopt;
}

bool satisfied(const ImportLine &v, quint16 held)
{
    return v.bitCommand ? TestMaskBit(v.word, held) != 0 : held == v.word;
}

} // namespace

std::optional<ImportLine> ParseImportLine(const QString &text, bool gain, QString *why, uint32_t *reg)
{
    const Columns cols = gain ? kGainColumns : kSettingsColumns;
    const QStringList f = SplitCsvLine(text);
    const std::optional<qint64> address = CellInteger(f.value(cols.address));
    if (reg)
        *reg = address && *address >= 1 && *address <= kLastAddress ? uint32_t(*address) : 0;
    if (!address)
        return say(why, QStringLiteral("no register")), std::nullopt;
    if (*address < 1 || *address > kLastAddress)
        return say(why, QStringLiteral("register %1 out of range (1 to %2)").arg(*address).arg(kLastAddress)),
               std::nullopt;
    std::optional<ImportLine> line = lineValue(f.value(cols.value), why);
    if (!line)
        return std::nullopt;
    line->name = f.value(cols.name);
    line->reg = uint32_t(*address);
    return line;
}

bool IsImportTitleLine(const QString &text, bool gain)
{
    const QString address = SplitCsvLine(text).value((gain ? kGainColumns : kSettingsColumns).address).trimmed();
    return !address.isEmpty() && !CellInteger(address) && !address.front().isDigit();
}

namespace {

class Importer {
public:
    Importer(TransferContext &run, const QString &file) : m_run(run), m_link(run.link), m_file(file) {}

    TransferResult run(bool gain, bool everyTarget)
    {
        QString error;
        const std::optional<QStringList> lines = readTextLines(m_file, &error);
        if (!lines) {
            dialogs().showMessage(error);
            return TransferResult::Stopped;
        }
        const QString name = QFileInfo(m_file).fileName();
        std::vector<std::pair<int, ImportLine>> toWrite;
        int notWritten = 0;
        for (qsizetype n = 0; n < lines->size(); ++n) {
            const QString &text = lines->at(n);
            if (SplitCsvLine(text).isEmpty() || (n == 0 && IsImportTitleLine(text, gain)))
                continue;
            QString why;
            uint32_t reg = 0;
            const std::optional<ImportLine> line = ParseImportLine(text, gain, &why, &reg);
            if (line) {
                toWrite.push_back({int(n + 1), *line});
                continue;
            }
            ++notWritten;
            m_run.eventLine(reg ? QStringLiteral("%1 line %2: register %3 not written: %4").arg(name).arg(n + 1).arg(reg).arg(why)
                                : QStringLiteral("%1 line %2: not written: %3").arg(name).arg(n + 1).arg(why));
        }
        // A file of another form (another separator, other columns) is no
        // settings file: nothing of it is written, and the user is told.
        if (toWrite.empty()) {
            dialogs().showMessage(QStringLiteral("%1: no line in the form %2, nothing written")
                                      .arg(m_file, gain ? QStringLiteral("Name,Address,Value")
                                                        : QStringLiteral("ID,SN,Name,Address,Value")));
            return TransferResult::Stopped;
        }
        const std::vector<int> targets = everyTarget ? m_run.targets : std::vector<int>{TransferContext::kConnected};
        for (const auto &[lineNo, line] : toWrite) {
            m_lineNo = lineNo;
            for (int target : targets) {
                if (target != TransferContext::kConnected)
                    m_run.select(target);
                const TransferResult r = apply(line.name, line.reg, line);
                if (r != TransferResult::Complete)
                    return r;
            }
        }
        m_run.result = QStringLiteral("%1: %2 written, %3 not written").arg(name).arg(toWrite.size()).arg(notWritten);
        m_run.eventLine(m_run.result);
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
