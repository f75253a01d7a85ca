#pragma once
#include <QString>

// Where the console's files live. Every folder is returned with a trailing
// '/', so the stored relative names join on directly: AppDir() + "profile/".
namespace pv {

// The program folder: $PVCONSOLE_HOME when set, else ~/.local/share/pvconsole.
// Created on first use; a folder that is missing or empty is seeded from the
// shipped data folder. A folder that already holds files is left as it is.
QString AppDir();

// What saves killed before their end left beside their files (the save
// layer's temporary files, see isInterruptedSaveName), removed from dir and
// the folders in it; one that a save (of this console or another) still
// holds stays. AppDir() does it at the first use of a folder that holds
// files.
void RemoveInterruptedSaves(const QString &dir);

// The folder of the running executable.
QString ExeDir();

// Files that belong beside the executable (the language table, the manual):
// ExeDir() + relative when that file exists, else AppDir() + relative, which is
// also the place to write such a file when it is missing (the executable's
// folder is usually not writable).
QString ProgramFile(const QString &relative);

// The shipped data folder: <exe>/../share/pvconsole/data when installed, else
// the source tree's data folder. Empty when neither exists.
QString ShippedDataDir();

// Copies every file and folder of source into target that target does not
// hold yet; existing files are never overwritten. False (with error) when a
// folder or file could not be made.
bool SeedFolder(const QString &source, const QString &target, QString *error = nullptr);

} // namespace pv
