#pragma once
// A small file system of a test's own, mounted over a folder: one that can
// be made read-only or filled to the last byte, so that a save meets the
// system's own failure ("Read-only file system", "No space left on device")
// rather than one made up for the test. Mounting needs privileges: where
// the test may not mount, ok() is false and the test skips.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace testfiles {

class ScratchDisk {
public:
    // A tmpfs of sizeKb over folder (made when missing).
    ScratchDisk(const QString &folder, int sizeKb) : m_folder(folder)
    {
        QDir().mkpath(folder);
        const QByteArray options = "size=" + QByteArray::number(sizeKb) + "k,mode=0755";
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) == 0)
            m_mounted = true;
        else
            m_why = std::strerror(errno);
    }
    ~ScratchDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    ScratchDisk(const ScratchDisk &) = delete;
    ScratchDisk &operator=(const ScratchDisk &) = delete;

    bool ok() const { return m_mounted; }
    // Why it could not be mounted.
    const std::string &why() const { return m_why; }

    // From now on every write is refused (EROFS); what it holds stays readable.
    bool makeReadOnly()
    {
        const QByteArray f = QFile::encodeName(m_folder);
        return ::mount(nullptr, f.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

    // Fills the disk to its last byte with one file (named filler), so that
    // nothing new finds room (ENOSPC).
    bool fill(const QString &filler)
    {
        const int fd = ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        const QByteArray block(64 << 10, 'f');
        // Large pieces first, then single bytes to the end of the last page.
        for (qsizetype size : {block.size(), qsizetype(1)})
            while (::write(fd, block.constData(), size_t(size)) == size) {
            }
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }

private:
    QString m_folder;
    bool m_mounted = false;
    std::string m_why;
};

} // namespace testfiles
