/*
 * Reads whole files within a byte limit and puts every failure into words. openCappedFile judges
 * the open descriptor, not the path, so the file checked is the file read. readCappedFile reads
 * from that descriptor and applies the limit a second time to what arrives. Both report through
 * one CappedRead, whose bytes are filled only on success.
 */
#include "platform/cappedfile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pv {
namespace {

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Uses the largest unit that divides evenly, so no rounding occurs: 1048576 gives "1 MiB", 262144
// gives "256 KiB", 1000 gives "1000 bytes".
QString sizeText(qint64 bytes)
{
    if (bytes % (1 << 20) == 0)
        return QStringLiteral("%1 MiB").arg(bytes >> 20);
    if (bytes % (1 << 10) == 0)
        return QStringLiteral("%1 KiB").arg(bytes >> 10);
    return QStringLiteral("%1 bytes").arg(bytes);
}

void refuse(CappedRead *result, const QString &reason)
{
    result->status = CappedRead::Status::Refused;
    result->reason = reason;
}

QString tooLarge(qint64 maxBytes, qint64 size)
{
    return QStringLiteral("larger than %1 (%2 bytes)").arg(sizeText(maxBytes)).arg(size);
}

} // namespace

int openCappedFile(const QString &path, qint64 maxBytes, CappedRead *result)
{
    *result = CappedRead{};
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // Copied at once, since later calls may overwrite errno.
        const int error = errno;
        refuse(result, systemText(error));
        // Has to follow refuse(), which sets Refused; the reason text stays.
        if (error == ENOENT)
            result->status = CappedRead::Status::Missing;
        return -1;
    }
    // The first test that fails sets why, and an empty why means the file is accepted. The last
    // branch makes the descriptor blocking again, once it is known to be a regular file.
    struct stat st {};
    QString why;
    if (::fstat(fd, &st) != 0)
        why = systemText(errno);
    else if (S_ISDIR(st.st_mode))
        why = systemText(EISDIR);
    else if (!S_ISREG(st.st_mode))
        why = QStringLiteral("not a regular file");
    else if (st.st_size > maxBytes)
        why = tooLarge(maxBytes, qint64(st.st_size));
    else if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        why = systemText(errno);
    if (!why.isEmpty()) {
        ::close(fd);
        refuse(result, why);
        return -1;
    }
    result->status = CappedRead::Status::Read;
    return fd;
}

CappedRead readCappedFile(const QString &path, qint64 maxBytes)
{
    CappedRead result;
    const int fd = openCappedFile(path, maxBytes, &result);
    if (fd < 0)
        return result;
    // One byte past the limit tells a file that grew since it was sized.
    QByteArray data;
    qint64 got = 0;
    for (;;) {
        // data.size() is the room in the buffer, got the part filled. Room starts at 8192 and
        // doubles whenever less than 4096 is free, up to maxBytes + 1; for a 1 MiB limit the last
        // steps are 1048576 and 1048577. At that cap the resize changes nothing, and a full buffer
        // ends the loop below.
        if (data.size() - got < 4096)
            data.resize(qsizetype(std::min<qint64>(maxBytes + 1, std::max<qint64>(2 * data.size(), 8192))));
        if (got == data.size())
            break;
        const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
        // A signal came before any byte was read; the same read is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            refuse(&result, systemText(error));
            return result;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    // Here got is exactly maxBytes + 1, where the buffer ends, so the reason names that count and
    // not the file's full size.
    if (got > maxBytes) {
        refuse(&result, tooLarge(maxBytes, got));
        return result;
    }
    data.truncate(qsizetype(got));
    result.bytes = std::move(data);
    return result;
}

QString refusedReadMessage(const QString &path, const QString &reason)
{
    return QStringLiteral("Cannot read %1: %2").arg(path, reason);
}

QString textFileProblem(const QByteArray &bytes)
{
    if (bytes.contains('\0'))
        return QStringLiteral("holds NUL bytes, not text");
    // Spaces, control characters and DEL do not count as visible, while bytes from 0x80 up do. The
    // cast is needed for those: as a signed char they would be negative and fail the comparison.
    // Empty input has no visible byte either.
    const bool visible = std::any_of(bytes.begin(), bytes.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u != 0x7F;
    });
    return visible ? QString() : QStringLiteral("no usable line");
}

} // namespace pv
