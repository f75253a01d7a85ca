#pragma once
#include <QString>
#include <QStringList>

#include "platform/textfile.h"

// The files of the "DataLog" folder: numbered names per day and prefix, a
// new file with its first line, and lines appended to an existing file.
// Text goes out as UTF-8 with CRLF line ends, handed to the disk before a
// routine returns. Only ReplaceFileWithLines replaces an existing file; none
// sleeps or retries: a failure is reported at once.
namespace pv {

// The program folder's "DataLog" folder, with a trailing '/'.
QString DataLogFolder();

// The first free name of today in folder (created when missing):
// prefix_Y.M.D_NNN.csv with the date unpadded and NNN from 001 to 998.
// 0: stored in name; 1: all 998 taken (*error empty) or the folder cannot be
// made (*error "Cannot create <folder>: <reason>"); name unchanged.
int MakeDataLogFileName(QString &name, const QString &prefix, const QString &folder, QString *error = nullptr);
// The same in DataLogFolder().
int MakeDataLogFileName(QString &name, const QString &prefix, QString *error = nullptr);

// Creates fileName, which must not exist yet, holding firstLine and a line
// end. 0 written; 1 the file exists already or could not be written whole
// (error says why).
int CreateFileWithLine(const QString &fileName, const QString &firstLine, QString *error = nullptr);

// Appends line and a line end to the existing file fileName and flushes it;
// a line that cannot be written whole is cut off again. 0 written, or no file of that name (nothing is created); 1 the file could
// not be opened or written (error says why).
int AppendLineToFile(const QString &fileName, const QString &line, QString *error = nullptr);
// The same for a writer that must notice a file gone meanwhile: a missing
// file is a failure too (still nothing is created).
int AppendLineToExistingFile(const QString &fileName, const QString &line, QString *error = nullptr);

// Replaces fileName with the lines, each with a line end, as one whole: the
// new file or, when it cannot be written, the earlier one as it was (the
// folder is made when missing). 0 written; 1 not (error says why).
int ReplaceFileWithLines(const QString &fileName, const QStringList &lines, QString *error = nullptr);

// The words of the message that ends a recording whose file cannot be
// written, before the file's name.
inline constexpr const char *kDataLogWriteFailed = "Data recording stopped: cannot write";

} // namespace pv
