#pragma once
#include "platform/inifile.h"

#include <QString>

#include <memory>

// One save into an existing profile or page layout file, as a whole: the
// keys are set in a working copy beside the file, and the copy replaces the
// file in one rename at the end. A key that cannot be written (a full disk,
// a read-only file) therefore leaves the file exactly as it was, never cut
// short or half updated. A key that already holds its value is not written,
// so a save that changes nothing leaves the file untouched.
namespace pv {

class ProfileFileEdit {
public:
    explicit ProfileFileEdit(QString path);
    ~ProfileFileEdit();
    ProfileFileEdit(const ProfileFileEdit &) = delete;
    ProfileFileEdit &operator=(const ProfileFileEdit &) = delete;

    const QString &path() const { return m_path; }
    // The file with the changes made so far.
    const IniFile &current() const;
    // The working copy, made on first use, for helpers that write through an
    // IniFile; nullptr (with error()) when it cannot be made.
    IniFile *working();
    // Sets one key unless it already holds the value; false on a failed write.
    bool put(const QString &section, const QString &key, const QString &value);
    // Puts the working copy in the file's place; true when nothing needed it.
    bool commit();

    QString error() const { return m_error; }
    // The message shown when a save could not be completed.
    QString failureMessage() const;

private:
    QString m_path;
    QString m_copyPath;
    IniFile m_original;
    std::unique_ptr<IniFile> m_copy;
    QString m_error;
};

} // namespace pv
