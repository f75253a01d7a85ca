/*
 * Reads text files into lists of lines, and writes them back either by replacing the whole file or
 * by adding one line at its end. Both readers take the bytes through one size-capped read, decode
 * them and share one line splitter. A full write goes to a new locked file in the target's folder,
 * which is flushed to disk and then renamed over the target, so a reader finds the old content or
 * the new, not a mixture. The lock lasts until after the rename, and that is how a temporary file
 * still being written is told from one left behind. Failures come back as text through optional
 * pointers.
 */
#include "platform/textfile.h"

#include "platform/codepage.h"
#include "platform/fdwait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pv {
namespace {

void setTextError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

std::optional<QByteArray> readAll(const QString &path, qint64 maxBytes, QString *error)
{
    CappedRead file = readCappedFile(path, maxBytes);
    if (file.read())
        return std::move(file.bytes);
    setTextError(error, refusedReadMessage(path, file.reason));
    return std::nullopt;
}

} // namespace

// Takes "\n", "\r" and "\r\n" each as one break, mixed freely. A break at the very end adds no
// empty line, while an empty line in between is kept: "a\r\n\nb\n" gives "a", "", "b". Empty text
// gives an empty list.
QStringList splitTextLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != u'\n' && c != u'\r')
            continue;
        lines.append(text.mid(start, i - start));
        // Steps over the second half of a pair, which would otherwise count as a break of its own
        // and add an empty line.
        if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

std::optional<QStringList> readTextLines(const QString &path, QString *error, qint64 maxBytes)
{
    const auto data = readAll(path, maxBytes, error);
    if (!data)
        return std::nullopt;
    if (const QString why = textFileProblem(*data); !why.isEmpty()) {
        setTextError(error, refusedReadMessage(path, why));
        return std::nullopt;
    }
    return splitTextLines(decodeText(*data));
}

std::optional<QStringList> readUtf16Lines(const QString &path, QString *error, qint64 maxBytes)
{
    const auto data = readAll(path, maxBytes, error);
    if (!data)
        return std::nullopt;
    // Only the bytes FE FF choose big-endian; a file with no mark, or shorter than two bytes, is
    // read as little-endian.
    const bool bigEndian = data->size() >= 2 && static_cast<unsigned char>((*data)[0]) == 0xFE
        && static_cast<unsigned char>((*data)[1]) == 0xFF;
    QStringDecoder dec(bigEndian ? QStringDecoder::Utf16BE : QStringDecoder::Utf16LE,
                       QStringDecoder::Flag::Stateless);
    // The decoder skips a leading mark of its own byte order.
    return splitTextLines(dec.decode(*data));
}

bool MakeFolderPath(const QString &folder, QString *error)
{
    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QString at;
    for (const QString &part : path.split(u'/', Qt::SkipEmptyParts)) {
        at += u'/' + part;
        // Goes from the root down: for /a/b it makes /a, then /a/b. EEXIST is the normal answer
        // for the upper folders, but a plain file gives it too, hence the isDir check after the
        // loop. Folders made before a failure stay.
        if (::mkdir(QFile::encodeName(at).constData(), 0777) != 0 && errno != EEXIST) {
            setTextError(error, errnoText(errno));
            return false;
        }
    }
    if (!QFileInfo(path).isDir()) {
        setTextError(error, errnoText(ENOTDIR));
        return false;
    }
    return true;
}

// The last line gets its "\r\n" as well, which splitTextLines reads back without an extra empty
// line. An empty list writes an empty file.
bool writeTextLines(const QString &path, const QStringList &lines, QString *error, QString *reason)
{
    QByteArray data;
    for (const QString &line : lines) {
        data += line.toUtf8();
        data += "\r\n";
    }
    return writeFileAtomically(path, data, error, reason);
}

// Adds to the file in place, creating it if missing, with no temporary file. QFile buffers what it
// is given, so a full disk may show only at the flush; both results are checked.
bool appendTextLine(const QString &path, const QString &line, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        setTextError(error, QStringLiteral("Cannot write %1: %2").arg(path, f.errorString()));
        return false;
    }
    const QByteArray data = line.toUtf8() + "\r\n";
    // One write call, so lines of two writers never interleave mid-line.
    if (f.write(data) != data.size() || !f.flush()) {
        setTextError(error, QStringLiteral("Cannot write %1: %2").arg(path, f.errorString()));
        return false;
    }
    return true;
}

namespace {

SaveStepHook g_stepHook = nullptr;

// Called just before the system call it names, so a hook cannot disturb the errno read after that
// call.
void step(const char *name)
{
    if (g_stepHook)
        g_stepHook(name);
}

// Writes all of data; 0, or the errno of the call that failed.
int writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    // A short write goes on from where it stopped: if 4 of 10 bytes were taken, the next call
    // offers 6. EINTR matches no branch below and simply retries; a result of 0 ends as ENOSPC, or
    // the loop might never finish.
    while (done < data.size()) {
        step("write");
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EINTR)
            return errno;
        else if (n == 0)
            return ENOSPC;
    }
    return 0;
}

// The rename is on disk only once the folder is: without it a power cut
// after the save could bring the old file back. What the folder says is
// not the save's concern.
void syncFolder(const QByteArray &file)
{
    const qsizetype slash = file.lastIndexOf('/');
    // "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".".
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : file.left(slash);
    step("fsync folder");
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

QString temporaryNameBeside(const QString &path)
{
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString name = path + QStringLiteral(".~");
    // sizeof counts the closing NUL, so the 1 taken off leaves indexes 0 to 61.
    for (int i = 0; i < 6; ++i)
        name += QLatin1Char(kChars[QRandomGenerator::global()->bounded(int(sizeof kChars - 1))]);
    return name;
}

// Judges by the name alone; the first form is the ending temporaryNameBeside makes. Whether a
// writer still holds the file is for temporaryInUse to tell.
bool isInterruptedSaveName(const QString &fileName)
{
    static const QRegularExpression forms(QStringLiteral("\\.~[A-Za-z0-9]{6}$"
                                                         "|\\.(zkr|ini)(\\.[A-Za-z0-9]{6}){1,2}$"
                                                         "|^\\..+\\.xlsx\\.[A-Za-z0-9]{6}$"
                                                         "|\\.csv\\.part$"),
                                          QRegularExpression::CaseInsensitiveOption);
    return forms.match(fileName).hasMatch();
}

void setSaveStepHook(SaveStepHook hook)
{
    g_stepHook = hook;
}

// Returns an open, locked descriptor that the caller must close, or -1 with errno from the open.
// tmpPath is set only on success. O_EXCL refuses a name already taken, and a fresh one is then
// drawn, for at most 101 tries.
int createTemporaryBeside(const QString &path, QString *tmpPath, int mode)
{
    for (int attempt = 0;; ++attempt) {
        const QString name = temporaryNameBeside(path);
        step("open");
        const int fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              mode_t(mode));
        if (fd < 0) {
            if (errno == EEXIST && attempt < 100)
                continue;
            return -1;
        }
        step("flock");
        // Only a new file of our own: no one else can hold it yet.
        ::flock(fd, LOCK_EX | LOCK_NB);
        *tmpPath = name;
        return fd;
    }
}

bool temporaryInUse(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    // A flock belongs to the open that took it, so this second open is refused even within the
    // process that is writing. If the lock is granted instead, the close gives it up again.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

bool writeFileAtomically(const QString &path, const QByteArray &data, QString *error, QString *reason)
{
    QString tmpPath;
    // tmpPath is empty before the temporary file exists and again after the rename, so the unlink
    // can only hit a file still under its temporary name.
    auto fail = [&](int err) {
        if (!tmpPath.isEmpty())
            ::unlink(QFile::encodeName(tmpPath).constData());
        const QString why = errnoText(err);
        setTextError(error, QStringLiteral("Cannot write %1: %2").arg(path, why));
        setTextError(reason, why);
        return false;
    };
    // A link is followed: the file it points at is replaced, the link stays.
    QString target = path;
    if (const QFileInfo info(path); info.isSymLink() && info.exists())
        target = info.canonicalFilePath();
    const QByteArray targetName = QFile::encodeName(target);
    struct stat st {};
    const bool exists = ::stat(targetName.constData(), &st) == 0;
    // The folder would let a rename replace a file the user may not write.
    if (exists && ::access(targetName.constData(), W_OK) != 0)
        return fail(errno);
    // An existing 0664 file under umask 022 is first created as 0644, and fchmod then restores
    // 0664. Bits above 0777, such as setuid, are also left to fchmod.
    const mode_t mode = exists ? (st.st_mode & 07777) : 0666;
    // The kernel takes the umask off a new file's mode; an existing file's
    // mode is set whole below.
    const int fd = createTemporaryBeside(target, &tmpPath, int(mode & 0777));
    if (fd < 0)
        return fail(errno);
    int err = writeAll(fd, data);
    if (!err) {
        // Must come before the rename: otherwise a power cut could leave the target's name on data
        // that never reached the disk.
        step("fsync");
        if (::fsync(fd) != 0)
            err = errno;
    }
    if (!err && exists) {
        step("fchmod");
        if (::fchmod(fd, mode) != 0)
            err = errno;
    }
    if (!err) {
        step("rename");
        if (::rename(QFile::encodeName(tmpPath).constData(), targetName.constData()) == 0)
            tmpPath.clear();
        else
            err = errno;
    }
    // Closed only now: until its rename the temporary file holds its lock.
    step("close");
    ::close(fd);
    if (err)
        return fail(err);
    syncFolder(targetName);
    return true;
}

} // namespace pv
