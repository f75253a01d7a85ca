#include "designer/profilefile.h"

#include "platform/cappedfile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pv {

ProfileFileEdit::ProfileFileEdit(QString path) : m_path(std::move(path)), m_original(m_path) {}

ProfileFileEdit::~ProfileFileEdit()
{
    m_copy.reset();
    if (!m_copyPath.isEmpty())
        QFile::remove(m_copyPath);
}

const IniFile &ProfileFileEdit::current() const
{
    return m_copy ? *m_copy : m_original;
}

IniFile *ProfileFileEdit::working()
{
    if (m_copy)
        return m_copy.get();
    const QFileInfo info(m_path);
    if (!info.isFile() || !info.isWritable()) {
        m_error = QStringLiteral("Cannot write %1: the file is read-only or missing").arg(m_path);
        return nullptr;
    }
    const CappedRead source = readCappedFile(m_path, m_original.maxBytes());
    if (!source.read()) {
        m_error = refusedReadMessage(m_path, source.reason);
        return nullptr;
    }
    const QByteArray &bytes = source.bytes;
    // Beside the file, so the final rename stays on one file system.
    QTemporaryFile copy(m_path + QStringLiteral(".XXXXXX"));
    copy.setAutoRemove(false);
    if (!copy.open()) {
        m_error = QStringLiteral("Cannot write %1: %2").arg(copy.fileTemplate(), copy.errorString());
        return nullptr;
    }
    m_copyPath = copy.fileName();
    if (copy.write(bytes) != bytes.size() || !copy.flush()) {
        m_error = QStringLiteral("Cannot write %1: %2").arg(m_copyPath, copy.errorString());
        return nullptr;
    }
    copy.close();
    QFile::setPermissions(m_copyPath, QFile::permissions(m_path));
    // The copy refuses its writes as the file would (the INI layer's rule).
    m_copy = std::make_unique<IniFile>(m_copyPath, m_original.maxBytes());
    return m_copy.get();
}

bool ProfileFileEdit::put(const QString &section, const QString &key, const QString &value)
{
    const IniFile &now = current();
    if (now.valueExists(section, key) && now.readString(section, key) == value)
        return true;
    IniFile *copy = working();
    if (!copy)
        return false;
    if (!copy->writeString(section, key, value)) {
        m_error = QStringLiteral("Cannot write %1: %2").arg(m_path, copy->lastReason());
        return false;
    }
    return true;
}

bool ProfileFileEdit::commit()
{
    if (!m_copy)
        return true;
    m_copy.reset();
    if (std::rename(QFile::encodeName(m_copyPath).constData(), QFile::encodeName(m_path).constData()) != 0) {
        m_error = QStringLiteral("Cannot replace %1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_copyPath.clear();
    return true;
}

QString ProfileFileEdit::failureMessage() const
{
    return QStringLiteral("Unable to write to %1").arg(m_path);
}

} // namespace pv
