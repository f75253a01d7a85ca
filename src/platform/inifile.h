#pragma once
#include "platform/cappedfile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// INI files with the private-profile semantics the console's stored files rely
// on: names match regardless of case, a missing key gives the caller's default,
// writing a key changes that line alone (a new key goes after the last key line
// of its section, a new section at the end), and every other byte stays as it
// was. Writes reach the disk at once, like the platform's profile API, and
// atomically (temporary file and rename), unless the object stages them (see
// Writes). Every call sees the file as it is on disk now: a change by another
// object or program is picked up (a staging object reads the file once).
//
// Encoding: a file that is valid UTF-8 is read and written as UTF-8; any other
// file is taken as Windows-1252 and lines written into it stay in that code
// page (characters outside it become '?'). A new file is UTF-8 with CRLF.
// Lines keep their own line ends; new lines take the file's first line end.
//
// A file is read only within its size cap (1 MiB unless the caller gives
// another): a file over it, a folder in its place, one that cannot be read,
// holds NUL bytes or no section or key line is refused, and its reads give
// the defaults. Writes into it fail, so such a file is never rewritten,
// except into one of blanks and comments alone, which keeps every byte.
namespace pv {

class IniFile {
public:
    // Staged: the file is read once, writes change what this object holds,
    // and commit() puts every change in the file in one replace, so a save
    // of many keys, cut off by a kill or a full disk, leaves the file as it
    // was or with all of them.
    enum class Writes { Immediate, Staged };
    explicit IniFile(QString path, qint64 maxBytes = kDefaultMaxBytes, Writes writes = Writes::Immediate);

    static constexpr qint64 kDefaultMaxBytes = filecap::kProfileFile;

    const QString &path() const { return m_path; }
    qint64 maxBytes() const { return m_maxBytes; }
    // False when the file does not exist yet (reads then give defaults).
    bool exists() const;
    // Why the file as it is on disk now is refused ("Cannot read <path>:
    // <reason>"); empty when it is read or missing.
    QString refusal() const;

    // The value after the first '=', blanks around it removed and one pair of
    // enclosing quotes (single or double) dropped. A key that is present with
    // an empty value gives the empty text, not the default.
    QString readString(const QString &section, const QString &key, const QString &def = QString()) const;
    // Decimal or "0x" hexadecimal with an optional sign, read up to the first
    // character that is not a digit ("12ab" gives 12, "ab" gives 0). A missing
    // key or an empty value gives def.
    int readInteger(const QString &section, const QString &key, int def) const;
    // "true"/"false" (any case) or a number (non-zero is true); anything else,
    // a missing key or an empty value gives def.
    bool readBool(const QString &section, const QString &key, bool def) const;

    // Each returns false (with lastError()) when the file could not be written
    // or a name cannot stand in an INI file (empty, a line break, ']' in a
    // section name, '=' in a key name). Line breaks in a value become blanks,
    // so a value can never add lines of its own.
    bool writeString(const QString &section, const QString &key, const QString &value);
    // Several keys in one replace of the file: a kill or a full disk leaves
    // the file as it was before or with every one of them, never between.
    // Each entry changes its line as writeString would. Nothing is written
    // when every key already holds its value.
    struct Entry {
        QString section, key, value;
    };
    bool writeStrings(const std::vector<Entry> &entries);
    bool writeInteger(const QString &section, const QString &key, int value);
    // Written as "1" or "0".
    bool writeBool(const QString &section, const QString &key, bool value);
    // Staged writes into the file; true when there were none. On failure
    // (lastError) the changes stay held, and the file is as it was.
    bool commit();

    bool sectionExists(const QString &section) const;
    bool valueExists(const QString &section, const QString &key) const;
    // Names as the file spells them, in file order, each once.
    QStringList sections() const;
    QStringList keys(const QString &section) const;

    QString lastError() const { return m_error; }
    // The reason of the last failed write alone, without the path.
    QString lastReason() const { return m_reason; }

private:
    struct Line {
        QByteArray text; // without its line end
        QByteArray eol;  // "\r\n", "\n" or empty (last line without one)
    };
    struct Stamp {
        bool exists = false;
        quint64 dev = 0, ino = 0;
        qint64 size = 0, mtimeNs = 0;
        bool operator==(const Stamp &) const = default;
    };
    struct Found {
        int section = -1; // line of the section header
        int key = -1;     // line of the key
        int last = -1;    // last key line of the section (header when none)
    };

    void refresh() const;
    Stamp stampNow() const;
    QString decode(const QByteArray &bytes) const;
    QByteArray encode(const QString &text) const;
    Found find(const QString &section, const QString &key) const;
    bool readRaw(const QString &section, const QString &key, QString &value) const;
    // Sets the key's value in m_lines (not on disk); false when it held it.
    bool setInLines(const QString &section, const QString &key, const QString &value);
    bool fail(const QString &reason);
    bool writeLines();

    // Each line's kind and section or key name, parsed once per change of
    // the lines: a file of a few hundred keys is otherwise decoded and
    // parsed whole for every key read.
    struct Head {
        int kind = 0;
        QString name;
    };
    const std::vector<Head> &heads() const;

    QString m_path;
    qint64 m_maxBytes;
    bool m_staged;
    bool m_pending = false; // staged changes not in the file yet
    mutable std::vector<Line> m_lines;
    mutable std::vector<Head> m_heads;
    mutable bool m_headsStale = true;
    mutable QByteArray m_eol = "\r\n";
    mutable bool m_utf8 = true;
    mutable Stamp m_stamp;
    mutable bool m_loaded = false;
    mutable QString m_refused; // why the file on disk is not used
    mutable bool m_emptyOfUse = false; // refused for holding no section or key line
    QString m_error;
    QString m_reason;
};

} // namespace pv
