#pragma once
#include "platform/cappedfile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Text files as the console keeps them: written UTF-8 with CRLF line ends;
// read accepting CRLF, LF (and a lone CR), UTF-8 or, when the bytes are not
// valid UTF-8, Windows-1252 so that files of older installations load.
namespace pv {

// Splits text into lines the way the class library's string list does: a line
// ends at CRLF, LF or CR; a line end at the very end adds no empty line.
QStringList splitTextLines(const QString &text);

// The whole file as lines; nullopt (with error, "Cannot read <path>: <reason>")
// when it cannot be read, is larger than maxBytes, or is no text: it holds
// NUL bytes or no line with a visible character.
std::optional<QStringList> readTextLines(const QString &path, QString *error = nullptr,
                                         qint64 maxBytes = filecap::kCsvTable);

// UTF-16 text (little-endian unless a byte-order mark says otherwise; the mark
// itself is skipped), split into lines as above.
std::optional<QStringList> readUtf16Lines(const QString &path, QString *error = nullptr,
                                          qint64 maxBytes = filecap::kProfileFile);

// Replaces the file with the lines, each ended by CRLF, UTF-8 without a mark.
// Atomic: a crash leaves either the old file or the new one.
// Makes the folder and those above it when missing; false with *error (the
// system's reason) when it cannot be made, or a file stands in its place.
bool MakeFolderPath(const QString &folder, QString *error = nullptr);

// error and reason as writeFileAtomically gives them.
bool writeTextLines(const QString &path, const QStringList &lines, QString *error = nullptr,
                    QString *reason = nullptr);

// Appends one line and CRLF, creating the file when it is missing (logs).
bool appendTextLine(const QString &path, const QString &line, QString *error = nullptr);

// Replaces the file's content by writing a temporary file beside it and
// renaming it over the old one; a crash or a kill leaves the old file or the
// new one, and at most the temporary file (which the next start removes).
// The file keeps its permissions; one the user may not write is refused.
// A failure gives error ("Cannot write <path>: <reason>") and reason, the
// system's text for the call that failed ("No space left on device").
bool writeFileAtomically(const QString &path, const QByteArray &data, QString *error = nullptr,
                         QString *reason = nullptr);

// A name for a temporary file beside path, in the form the save layer's
// temporary files take: "<path>.~" and six letters and digits.
QString temporaryNameBeside(const QString &path);

// True for the name of a temporary file that a save killed before its end
// left behind: the form above, and those of earlier versions (the settings
// files' "<name>.ZKR.Ab12Cd", once or twice over, the workbooks'
// ".<name>.xlsx.Ab12Cd", the exports' "<name>.csv.part").
bool isInterruptedSaveName(const QString &fileName);

// Makes a new temporary file beside path (named as above, with mode less
// the umask) and locks it for the life of the descriptor: the start-up
// sweep leaves a temporary file alone while its save still holds it. The
// descriptor (the caller closes it, after its rename or removal), or -1
// with errno set.
int createTemporaryBeside(const QString &path, QString *tmpPath, int mode = 0666);

// True while a save holds the temporary file at path.
bool temporaryInUse(const QString &path);

// Test seam: called before each system call of writeFileAtomically with its
// name ("open", "flock", "write", "fsync", "fchmod", "rename", "close",
// "fsync folder").
using SaveStepHook = void (*)(const char *step);
void setSaveStepHook(SaveStepHook hook);

} // namespace pv
