/*
 * Reads and edits an INI file as a list of raw lines, so a write changes only the lines it
 * concerns. Public calls that need the content start with refresh(), which reloads the lines when
 * the file's stamp has changed; find() then locates section and key through the cached heads, and
 * the one line needed is parsed for its value. Writes go through writeStrings(), which checks the
 * names, edits the lines in memory and either replaces the file at once or, in a staging object,
 * leaves that to commit(). Whoever changes m_lines must mark the heads stale.
 */
#include "platform/inifile.h"

#include "platform/cappedfile.h"
#include "platform/codepage.h"
#include "platform/textfile.h"

#include <QFile>

#include <algorithm>
#include <optional>

#include <sys/stat.h>

namespace pv {
namespace {

// Other is a line without '=' or a '[' without its ']'. No lookup matches it, but it still counts
// as content of its section.
enum class Kind { Blank, Comment, Section, Key, Other };

struct Parsed {
    Kind kind = Kind::Blank;
    QString name;
    QString value;
};

Parsed parseLine(QString line)
{
    // trimmed() does not take a byte order mark for a blank, so one left in place would hide a '['
    // or ';' behind it.
    if (line.startsWith(QChar(0xFEFF)))
        line.remove(0, 1);
    const QString t = line.trimmed();
    Parsed p;
    if (t.isEmpty())
        return p;
    // Only ';' starts a comment: "# a=b" is read as a key named "# a".
    if (t.startsWith(u';')) {
        p.kind = Kind::Comment;
        return p;
    }
    if (t.startsWith(u'[')) {
        const qsizetype close = t.indexOf(u']');
        if (close < 0) {
            p.kind = Kind::Other;
            return p;
        }
        p.kind = Kind::Section;
        // Text after the ']' is ignored: "[ Main ] x" names the section "Main".
        p.name = t.mid(1, close - 1).trimmed();
        return p;
    }
    // The first '=' splits the line, so "a=b=c" is key "a" with value "b=c".
    const qsizetype eq = t.indexOf(u'=');
    if (eq < 0) {
        p.kind = Kind::Other;
        return p;
    }
    p.kind = Kind::Key;
    p.name = t.left(eq).trimmed();
    p.value = t.mid(eq + 1).trimmed();
    // The size check keeps a lone quote from counting as both ends of a pair. Blanks inside the
    // quotes survive, since trimming came before.
    if (p.value.size() >= 2) {
        const QChar q = p.value.front();
        if ((q == u'"' || q == u'\'') && p.value.back() == q)
            p.value = p.value.mid(1, p.value.size() - 2);
    }
    return p;
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Parses like the platform's integer reading: blanks, a sign, "0x" for hex,
// then digits up to the first other character. nullopt when no digit follows.
std::optional<int> parseInteger(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    int base = 10;
    if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    quint32 result = 0; // wraps like the platform's 32-bit accumulator
    bool any = false;
    for (; i < n; ++i) {
        const int d = text[i].isDigit() ? text[i].digitValue()
            : (base == 16 && text[i].toLower() >= u'a' && text[i].toLower() <= u'f')
            ? text[i].toLower().unicode() - u'a' + 10
            : -1;
        // isDigit() also accepts digits of other scripts; the test against 0x7F ends the number at
        // those.
        if (d < 0 || d >= base || text[i].unicode() > 0x7F)
            break;
        // Unsigned arithmetic makes overflow well defined: "4294967295" comes out as -1 and
        // "4294967296" as 0.
        result = result * static_cast<quint32>(base) + static_cast<quint32>(d);
        any = true;
    }
    if (!any)
        return std::nullopt;
    if (negative)
        result = 0u - result;
    return static_cast<int>(result);
}

QString noLineBreaks(QString s)
{
    s.replace(u'\r', u' ');
    s.replace(u'\n', u' ');
    return s;
}

} // namespace

IniFile::IniFile(QString path, qint64 maxBytes, Writes writes)
    : m_path(std::move(path)), m_maxBytes(maxBytes), m_staged(writes == Writes::Staged)
{
}

bool IniFile::exists() const
{
    return QFile::exists(m_path);
}

// Device and inode are part of the stamp because a replacement by rename brings a new inode, which
// shows the change even when size and time are equal. A failed stat gives the stamp of a missing
// file.
IniFile::Stamp IniFile::stampNow() const
{
    Stamp s;
    struct stat st {};
    if (::stat(QFile::encodeName(m_path).constData(), &st) != 0)
        return s;
    s.exists = true;
    s.dev = static_cast<quint64>(st.st_dev);
    s.ino = static_cast<quint64>(st.st_ino);
    s.size = static_cast<qint64>(st.st_size);
    s.mtimeNs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

void IniFile::refresh() const
{
    // A staging object must not reload: its lines may hold changes that are not in the file yet.
    if (m_loaded && m_staged)
        return;
    const Stamp now = stampNow();
    if (m_loaded && now == m_stamp)
        return;
    m_loaded = true;
    // The stamp was taken before the read, so a change made during the read differs from it and
    // the next call loads again.
    m_stamp = now;
    m_lines.clear();
    m_headsStale = true;
    m_eol = "\r\n";
    m_utf8 = true;
    m_refused.clear();
    m_emptyOfUse = false;
    if (!now.exists)
        return;
    const CappedRead file = readCappedFile(m_path, m_maxBytes);
    if (!file.read()) {
        if (file.status == CappedRead::Status::Refused)
            m_refused = file.reason;
        return;
    }
    const QByteArray &data = file.bytes;
    // Blanks alone are judged below, with the lines: no section or key.
    if (const QString why = textFileProblem(data); !why.isEmpty() && data.contains('\0')) {
        m_refused = why;
        return;
    }
    // Must be settled before heads() is called below, because decode() chooses the code page by
    // it.
    m_utf8 = isValidUtf8(data);
    bool eolSeen = false;
    qsizetype start = 0;
    while (start < data.size()) {
        const qsizetype nl = data.indexOf('\n', start);
        Line line;
        // A last line without a line end keeps an empty one, so writing the lines back gives the
        // same bytes.
        if (nl < 0) {
            line.text = data.mid(start);
            start = data.size();
        } else {
            // nl > start keeps the look at the byte before within this line; an empty line ended
            // by "\n" has none.
            const bool crlf = nl > start && data[nl - 1] == '\r';
            line.text = data.mid(start, nl - start - (crlf ? 1 : 0));
            line.eol = crlf ? QByteArray("\r\n") : QByteArray("\n");
            if (!eolSeen) {
                m_eol = line.eol;
                eolSeen = true;
            }
            start = nl + 1;
        }
        m_lines.push_back(std::move(line));
    }
    // "[]" and "=x" have empty names and do not count as usable. An empty file also ends up here,
    // refused for reading but still open to writes.
    const std::vector<Head> &h = heads();
    const bool usable = std::any_of(h.begin(), h.end(), [](const Head &head) {
        return (Kind(head.kind) == Kind::Section || Kind(head.kind) == Kind::Key) && !head.name.isEmpty();
    });
    if (!usable) {
        m_refused = QStringLiteral("no usable line");
        m_emptyOfUse = true;
    }
}

QString IniFile::refusal() const
{
    refresh();
    return m_refused.isEmpty() ? QString() : refusedReadMessage(m_path, m_refused);
}

bool IniFile::fail(const QString &reason)
{
    m_reason = reason;
    m_error = QStringLiteral("Cannot write %1: %2").arg(m_path, reason);
    return false;
}

QString IniFile::decode(const QByteArray &bytes) const
{
    return m_utf8 ? QString::fromUtf8(bytes) : decodeCp1252(bytes);
}

QByteArray IniFile::encode(const QString &text) const
{
    return m_utf8 ? text.toUtf8() : encodeCp1252(text);
}

const std::vector<IniFile::Head> &IniFile::heads() const
{
    if (m_headsStale) {
        m_heads.clear();
        m_heads.reserve(m_lines.size());
        for (const Line &l : m_lines) {
            Parsed p = parseLine(decode(l.text));
            m_heads.push_back({int(p.kind), std::move(p.name)});
        }
        m_headsStale = false;
    }
    return m_heads;
}

// Looks only in the first section of that name, and the first of several equal keys wins. An empty
// key finds just the section and its extent. Positions that were not found stay -1.
IniFile::Found IniFile::find(const QString &section, const QString &key) const
{
    Found f;
    const QString sec = section.trimmed();
    const QString k = key.trimmed();
    const std::vector<Head> &h = heads();
    const int n = static_cast<int>(h.size());
    auto kindOf = [&](int i) { return Kind(h[i].kind); };
    int i = 0;
    for (; i < n; ++i) {
        if (kindOf(i) == Kind::Section && sameName(h[i].name, sec))
            break;
    }
    if (i == n)
        return f;
    f.section = f.last = i;
    for (++i; i < n; ++i) {
        const Kind kind = kindOf(i);
        if (kind == Kind::Section)
            break;
        // Blank and comment lines do not move the end, so a new key is placed before those that
        // trail the section.
        if (kind == Kind::Key || kind == Kind::Other)
            f.last = i;
        if (kind == Kind::Key && f.key < 0 && !k.isEmpty() && sameName(h[i].name, k))
            f.key = i;
    }
    return f;
}

bool IniFile::readRaw(const QString &section, const QString &key, QString &value) const
{
    refresh();
    const Found f = find(section, key);
    if (f.key < 0)
        return false;
    // The heads hold names only, so the value is parsed from the line itself.
    value = parseLine(decode(m_lines[f.key].text)).value;
    return true;
}

QString IniFile::readString(const QString &section, const QString &key, const QString &def) const
{
    QString v;
    return readRaw(section, key, v) ? v : def;
}

int IniFile::readInteger(const QString &section, const QString &key, int def) const
{
    QString v;
    if (!readRaw(section, key, v) || v.isEmpty())
        return def;
    // Text without a leading number gives 0 here, not def; readBool() gives def for the same text.
    return parseInteger(v).value_or(0);
}

bool IniFile::readBool(const QString &section, const QString &key, bool def) const
{
    QString v;
    if (!readRaw(section, key, v) || v.isEmpty())
        return def;
    if (sameName(v, QStringLiteral("true")))
        return true;
    if (sameName(v, QStringLiteral("false")))
        return false;
    const auto n = parseInteger(v);
    return n ? *n != 0 : def;
}

bool IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    return writeStrings({Entry{section, key, value}});
}

// Works on encoded bytes, so an unchanged line is never decoded and encoded again.
bool IniFile::setInLines(const QString &section, const QString &key, const QString &value)
{
    const QByteArray v = encode(noLineBreaks(value));
    const Found f = find(section, key);
    if (f.key >= 0) {
        // Keep the line up to the value: key spelling, blanks around '='.
        QByteArray &text = m_lines[size_t(f.key)].text;
        // '=' is a single byte in both encodings and never part of a longer character, so the raw
        // search is sound. With value "new", "Name = old" becomes "Name = new".
        qsizetype at = text.indexOf('=') + 1;
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
        // Compares with everything after the blanks, quotes included: k="a" set to a counts as a
        // change and loses its quotes.
        if (text.mid(at) == v)
            return false;
        text = text.left(at) + v;
    } else if (f.section >= 0) {
        // Without this, a new line after an unterminated last line would be joined to it.
        if (m_lines[size_t(f.last)].eol.isEmpty())
            m_lines[size_t(f.last)].eol = m_eol;
        m_lines.insert(m_lines.begin() + f.last + 1, Line{encode(key) + '=' + v, m_eol});
    } else {
        if (!m_lines.empty() && m_lines.back().eol.isEmpty())
            m_lines.back().eol = m_eol;
        m_lines.push_back(Line{'[' + encode(section) + ']', m_eol});
        m_lines.push_back(Line{encode(key) + '=' + v, m_eol});
    }
    // The next entry of the same batch looks up its place through the heads and must see the lines
    // just added.
    m_headsStale = true;
    return true;
}

bool IniFile::writeStrings(const std::vector<Entry> &entries)
{
    m_error.clear();
    m_reason.clear();
    auto bad = [](const QString &s) { return s.contains(u'\r') || s.contains(u'\n'); };
    // Every name is checked before any line changes, so one bad entry rejects the whole batch. A
    // key starting with '[' or ';' would read back as a section or a comment.
    for (const Entry &e : entries) {
        const QString sec = e.section.trimmed();
        const QString k = e.key.trimmed();
        if (sec.isEmpty() || k.isEmpty() || bad(sec) || bad(k) || sec.contains(u']') || k.contains(u'=')
            || k.startsWith(u'[') || k.startsWith(u';'))
            return fail(QStringLiteral("invalid section or key name \"%1\" / \"%2\"").arg(e.section, e.key));
    }
    refresh();
    // Written over, a file that could not be read would lose what it holds;
    // one of blanks and comments alone keeps every byte.
    if (!m_refused.isEmpty() && !m_emptyOfUse)
        return fail(QStringLiteral("the file on disk cannot be read (%1)").arg(m_refused));
    const std::vector<Line> before = m_lines;
    // A missing file counts as a change.
    bool changed = !m_stamp.exists;
    for (const Entry &e : entries)
        changed = setInLines(e.section.trimmed(), e.key.trimmed(), e.value) || changed;
    if (!changed)
        return true;
    if (m_staged) {
        m_pending = true;
        return true;
    }
    if (!writeLines()) {
        // The stamp still matches the file, so refresh() would not reload; without the old lines,
        // later reads would show values that never reached the disk.
        m_lines = before;
        m_headsStale = true;
        return false;
    }
    return true;
}

bool IniFile::writeLines()
{
    QByteArray data;
    for (const Line &l : m_lines)
        data += l.text + l.eol;
    if (QString why; !writeFileAtomically(m_path, data, &m_error, &why))
        return fail(why);
    // Stamped anew so that the object's own write does not cause a reload.
    m_stamp = stampNow();
    // The file holds a key now.
    m_refused.clear();
    m_emptyOfUse = false;
    return true;
}

bool IniFile::commit()
{
    m_error.clear();
    m_reason.clear();
    if (!m_pending)
        return true;
    // m_pending stays set on failure, so commit() can be called again with the same changes.
    if (!writeLines())
        return false;
    m_pending = false;
    return true;
}

bool IniFile::writeInteger(const QString &section, const QString &key, int value)
{
    return writeString(section, key, QString::number(value));
}

bool IniFile::writeBool(const QString &section, const QString &key, bool value)
{
    return writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool IniFile::sectionExists(const QString &section) const
{
    refresh();
    return find(section, QString()).section >= 0;
}

bool IniFile::valueExists(const QString &section, const QString &key) const
{
    refresh();
    return find(section, key).key >= 0;
}

QStringList IniFile::sections() const
{
    refresh();
    QStringList out;
    for (const Line &l : m_lines) {
        const Parsed p = parseLine(decode(l.text));
        // Sections that differ only in case are listed once, in the first spelling.
        if (p.kind == Kind::Section && !out.contains(p.name, Qt::CaseInsensitive))
            out.append(p.name);
    }
    return out;
}

QStringList IniFile::keys(const QString &section) const
{
    refresh();
    QStringList out;
    const Found f = find(section, QString());
    if (f.section < 0)
        return out;
    // f.last is the section's last key or unrecognised line, so no key lies beyond it.
    for (int i = f.section + 1; i <= f.last; ++i) {
        const Parsed p = parseLine(decode(m_lines[i].text));
        if (p.kind == Kind::Key && !p.name.isEmpty() && !out.contains(p.name, Qt::CaseInsensitive))
            out.append(p.name);
    }
    return out;
}

} // namespace pv
