#pragma once
#include "platform/inifile.h"

#include <QString>

// One save into an existing profile or page layout file, as a whole: the
// keys are set in the file as read, held in memory, and the file is
// replaced once at the end (the INI layer's staged writes). A save that
// cannot be completed (a full disk, a read-only folder) therefore leaves
// the file exactly as it was, never cut short or half updated, and a kill
// leaves the old file or the new one. A key that already holds its value is
// not written, so a save that changes nothing leaves the file untouched.
namespace pv {

class ProfileFileEdit {
public:
    explicit ProfileFileEdit(QString path);

    const QString &path() const { return m_file.path(); }
    // The file with the changes made so far, for helpers that write through
    // an IniFile.
    IniFile &file() { return m_file; }
    const IniFile &current() const { return m_file; }
    // Sets one key unless it already holds the value; false when it cannot
    // (a file that cannot be read).
    bool put(const QString &section, const QString &key, const QString &value);
    // Puts the changes in the file; true when there were none.
    bool commit();

    // Why the save failed, alone ("No space left on device").
    QString reason() const { return m_file.lastReason(); }

private:
    IniFile m_file;
};

} // namespace pv
