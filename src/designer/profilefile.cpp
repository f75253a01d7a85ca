/*
 * Wraps an IniFile opened for staged writes; put tests existence as well as equality, so a missing
 * key is written even when its reading equals value.
 */
#include "designer/profilefile.h"

namespace pv {

ProfileFileEdit::ProfileFileEdit(QString path)
    : m_file(std::move(path), IniFile::kDefaultMaxBytes, IniFile::Writes::Staged)
{
}

bool ProfileFileEdit::put(const QString &section, const QString &key, const QString &value)
{
    if (m_file.valueExists(section, key) && m_file.readString(section, key) == value)
        return true;
    return m_file.writeString(section, key, value);
}

bool ProfileFileEdit::commit()
{
    return m_file.commit();
}

} // namespace pv
