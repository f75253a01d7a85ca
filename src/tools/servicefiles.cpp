// The pieces the service files share: the line splitter, the register model
// tables and the names of the configuration-log files.

#include "tools/servicefiles.h"

#include "common/datetime.h"
#include "platform/textfile.h"
#include "tools/datalogfile.h"

#include <QFileInfo>

namespace pv {

namespace {

// Splits CSV lines, reads a register table with checks, and makes the names of files in the
// ConfigLog folder. ReadConfigModel sends each line through SplitCsvLine, keeps the first
// non-blank one as the title and tests the numbers of the rest; a row that fails is noted in
// problems and left out of records, and reading goes on. The name makers create the folder before
// they build a name, and return 0 with name set or 1 with the reason in error, if the caller
// passed one.
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

bool pathTaken(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows a link, so a link whose target is gone reports false; the second test keeps
    // its name from being taken as free.
    return info.exists() || info.isSymLink();
}

int makeTimedName(QString &name, const QString &appDir, const QString &prefix, QString *error)
{
    const QString folder = ConfigLogFolder(appDir);
    QString reason;
    if (!MakeFolderPath(folder, &reason)) {
        if (error)
            *error = QStringLiteral("Cannot create %1: %2").arg(folder, reason);
        return 1;
    }
    // Y/M/D h:m:s without leading zeros, the separators made '_'.
    QString stamp = FormatLocalDateTime();
    // A slash would split the name into folders, and Windows allows no colon in one. 2024/3/5
    // 9:7:2 becomes 2024_3_5_9_7_2.
    stamp.replace(u'/', u'_').replace(u' ', u'_').replace(u':', u'_');
    const QString stem = folder + prefix + stamp;
    // Two runs within one second keep both files.
    QString candidate = stem + QStringLiteral(".csv");
    // The first file has no number, the second in the same second gets _2, then _3 and so on.
    for (int n = 2; pathTaken(candidate); ++n)
        candidate = stem + QStringLiteral("_%1.csv").arg(n);
    name = candidate;
    return 0;
}

} // namespace

QStringList SplitCsvLine(const QString &line)
{
    QStringList fields;
    const qsizetype n = line.size();
    qsizetype i = 0;
    auto skipBlanks = [&] {
        while (i < n && (isBlank(line[i]) || line[i] == u'\r' || line[i] == u'\n'))
            ++i;
    };
    skipBlanks();
    // A blank line gives an empty list, not one empty field, and callers use that to skip it. A
    // line with just a comma gives two empty fields.
    if (i == n)
        return fields;
    for (;;) {
        skipBlanks();
        QString field;
        if (i < n && line[i] == u'"') {
            ++i;
            // Commas in here are part of the text. If the closing quote is missing, the field runs
            // to the end of the line.
            while (i < n) {
                if (line[i] == u'"') {
                    // A doubled quote stands for one quote character: "a ""b""" gives a "b".
                    if (i + 1 < n && line[i + 1] == u'"') {
                        field += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
            // Anything between the closing quote and the comma belongs to
            // the field as well; blanks there do not.
            const qsizetype rest = i;
            while (i < n && line[i] != u',')
                ++i;
            // Only the part after the quote is trimmed, so blanks inside the quotes survive: "ab "
            // cd gives ab cd.
            field += line.mid(rest, i - rest).trimmed();
        } else {
            const qsizetype start = i;
            while (i < n && line[i] != u',')
                ++i;
            field = line.mid(start, i - start).trimmed();
        }
        fields << field;
        if (i >= n)
            break;
        ++i; // the comma: a field follows, empty when the line ends here
    }
    return fields;
}

std::optional<qint64> CellInteger(const QString &text)
{
    const QString t = text.trimmed();
    // Eighteen characters, sign included, always fit in 64 bits, so the conversion at the end
    // cannot overflow.
    if (t.isEmpty() || t.size() > 18)
        return std::nullopt;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t[i];
        // isDigit also accepts digits of other scripts, so the code is limited to ASCII.
        if (c.isDigit() && c.unicode() < 128)
            continue;
        if (i == 0 && (c == u'-' || c == u'+') && t.size() > 1)
            continue;
        return std::nullopt;
    }
    return t.toLongLong();
}

// Returns nothing only when the file cannot be read; bad rows are reported in problems. records[0]
// is the title line, so data rows start at index 1.
std::optional<ConfigModel> ReadConfigModel(const QString &path, QString *error)
{
    const std::optional<QStringList> lines = readTextLines(path, error);
    if (!lines)
        return std::nullopt;
    ConfigModel model;
    int lineNo = 0;
    for (const QString &line : *lines) {
        // Counted before blank lines are skipped, so the number in a message matches the line in
        // the file.
        ++lineNo;
        const QStringList f = SplitCsvLine(line);
        if (f.isEmpty())
            continue;
        ConfigArch r;
        // value() gives an empty string past the end of the list, so short lines need no length
        // check.
        r.Name = f.value(0);
        r.Address = f.value(1);
        r.Value = f.value(2);
        r.Scale = f.value(3);
        if (model.records.isEmpty()) {
            model.records << r; // the title line
            continue;
        }
        auto refuse = [&](const char *what, const QString &text) {
            model.problems << QStringLiteral("%1 line %2 skipped: %3 \"%4\" is no number")
                                  .arg(QFileInfo(path).fileName())
                                  .arg(lineNo)
                                  .arg(QLatin1String(what), text);
        };
        // Only rows whose name starts with Ind or * need a numeric value; other rows keep any text
        // in that column.
        const bool writes = r.Name.startsWith(QLatin1String("Ind")) || r.Name.startsWith(u'*');
        if (!r.Address.isEmpty() && !CellInteger(r.Address)) {
            refuse("address", r.Address);
            continue;
        }
        if (writes && !r.Value.isEmpty()) {
            const std::optional<qint64> v = CellInteger(r.Value);
            // The range covers a 16-bit word read as signed or unsigned: -1 and 65535 both pass,
            // 65536 does not.
            if (!v || *v < -32768 || *v > 65535) {
                refuse("value", r.Value);
                continue;
            }
        }
        // An empty scale, one that starts with U and a lone + pass as they are. Anything else must
        // be a number after an optional leading +, so +0.1 is tested as 0.1.
        if (!r.Scale.isEmpty() && !r.Scale.startsWith(u'U') && r.Scale != QLatin1String("+")) {
            bool ok = false;
            r.Scale.mid(r.Scale.startsWith(u'+') ? 1 : 0).toDouble(&ok);
            if (!ok) {
                refuse("scale", r.Scale);
                continue;
            }
        }
        model.records << r;
    }
    return model;
}

QString ConfigLogFolder(const QString &appDir)
{
    QString base = appDir;
    // An empty appDir gets no slash, which would point to the root; the result is then the
    // relative path ConfigLog/.
    if (!base.isEmpty() && !base.endsWith(u'/'))
        base += u'/';
    return base + QStringLiteral("ConfigLog/");
}

int MakeConfigLogFileName(QString &name, const QString &appDir, QString *error)
{
    return makeTimedName(name, appDir, QStringLiteral("Config_"), error);
}

int MakeGainLogFileName(QString &name, const QString &appDir, QString *error)
{
    return makeTimedName(name, appDir, QStringLiteral("Gain_"), error);
}

int MakeOnSiteRepairFileName(QString &name, const QString &appDir, QString *error)
{
    const QString folder = ConfigLogFolder(appDir);
    QString reason;
    if (!MakeFolderPath(folder, &reason)) {
        if (error)
            *error = QStringLiteral("Cannot create %1: %2").arg(folder, reason);
        return 1;
    }
    // The name is fixed and no free one is sought, because repair records are appended to one
    // file.
    name = folder + QStringLiteral("OnSiteRepair.csv");
    return 0;
}

} // namespace pv
