#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

// INI files with the private-profile semantics the console's stored files rely
// on: names match regardless of case, a missing key gives the caller's default,
// writing a key changes that line alone (a new key goes after the last key line
// of its section, a new section at the end), and every other byte stays as it
// was. Writes reach the disk at once, like the platform's profile API.
namespace pv {

class IniFile {
public:
    explicit IniFile(QString path);

    const QString &path() const { return m_path; }
    // False when the file does not exist yet (reads then give defaults).
    bool exists() const;

    QString readString(const QString &section, const QString &key, const QString &def = QString()) const;
    int readInteger(const QString &section, const QString &key, int def) const;
    bool readBool(const QString &section, const QString &key, bool def) const;

    // Each returns false (with lastError()) when the file could not be written.
    bool writeString(const QString &section, const QString &key, const QString &value);
    bool writeInteger(const QString &section, const QString &key, int value);
    bool writeBool(const QString &section, const QString &key, bool value);

    bool sectionExists(const QString &section) const;
    bool valueExists(const QString &section, const QString &key) const;
    QStringList sections() const;
    QStringList keys(const QString &section) const;

    QString lastError() const { return m_error; }

private:
    void reload() const;

    QString m_path;
    mutable std::vector<QByteArray> m_lines; // raw lines without line ends
    mutable QByteArray m_eol = "\r\n";
    mutable bool m_utf8 = true;
    mutable bool m_trailingEol = true;
    QString m_error;
};

} // namespace pv
