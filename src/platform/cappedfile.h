#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Every file the console reads from the program folder, or that the user
// picks for an import, is read through here, within a size fitting its
// kind: a damaged or padded file is refused before it is read, so it cannot
// take the console's memory, and the refusal says why (the system's own
// text for a failure of the system).
namespace pv {

// The largest file of each kind, in bytes. The shipped files are a few kB.
namespace filecap {
// Profile options, page layouts, the previous-settings file, the language table.
inline constexpr qint64 kProfileFile = 1 << 20;
inline constexpr qint64 kInstallSettings = 256 << 10; // pvconsole.ini
inline constexpr qint64 kLogicCountries = 256 << 10;  // LogicID.ZKR
// Model tables, settings and gain files (CSV).
inline constexpr qint64 kCsvTable = 16 << 20;
inline constexpr qint64 kWorkbook = 64 << 20; // .xlsx, packed
} // namespace filecap

struct CappedRead {
    enum class Status { Read, Missing, Refused };
    Status status = Status::Missing;
    QByteArray bytes;
    // Why the file was not read: "Is a directory", "larger than 1 MiB (...)",
    // the system's text for a failed open or read ("No such file or
    // directory" when Missing).
    QString reason;
    bool read() const { return status == Status::Read; }
};

// Opens a regular file of at most maxBytes for reading: its descriptor
// (the caller closes it), or -1 with *result saying why (Missing or
// Refused). A FIFO or a device is refused without waiting on it.
int openCappedFile(const QString &path, qint64 maxBytes, CappedRead *result);

// The whole file, when it is a regular file of at most maxBytes; a file
// that grows past the limit while it is read is refused too.
CappedRead readCappedFile(const QString &path, qint64 maxBytes);

// The message of a refused read: "Cannot read <path>: <reason>".
QString refusedReadMessage(const QString &path, const QString &reason);

// Why text read from a file is of no use, or empty when it is: a NUL byte
// (no text file holds one), or no line with a visible character.
QString textFileProblem(const QByteArray &bytes);

} // namespace pv
