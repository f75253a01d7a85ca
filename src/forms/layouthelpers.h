#pragma once
#include <QString>
#include <QtGlobal>

#include <array>

class QWidget;

// Storing block panels in a profile's page-layout files, finding the profile
// folders, and making sure an output folder exists.
//
// A layout section holds "Height" (the height code), and "Top" and "Left" for
// a block that stands at its full height (its Tag) on its page. The height
// code mixes in the section's name so that a section copied under another
// name does not load as a plausible height.
namespace pv {

class IniFile;

// The height code's name multiplier, one for every layout file the console
// writes or ships.
inline constexpr int LayoutHeightMultiplier = 7;
// The height of a collapsed block (not on the current page).
inline constexpr int CollapsedBlockHeight = 40;
// The file that makes a folder a profile folder.
inline constexpr char ProfileSettingsFileName[] = "MonitorSet.ZKR";
inline constexpr int LayoutFolderSlots = 30;

// The sum of the name's Windows-1252 bytes, each read as a signed byte.
qint32 LayoutNameSum(const QString &name);

// 40 when the panel is not at its full height or does not stand on the page
// (a scroll box counts as the surface it scrolls); else its height plus the
// multiplier times the name sum.
qint32 LayoutEncodeHeight(const QString &name, const QWidget *panel, const QWidget *page);
// 40 gives 40; any other code gives code - multiplier * name sum.
qint32 LayoutDecodeHeight(qint32 code, const QString &name);

// Writes "Height" and, unless the block is collapsed, "Top" then "Left" into
// the section; no other line of the file changes. Returns 0, or 1 when the
// file could not be written (the remaining keys are then not tried).
qint32 SaveControlLayout(const QString &section, const QWidget *panel, const QWidget *page, IniFile &layoutFile);
// Sets the panel's height from "Height" and, when that is its full height
// (its Tag), moves it to "Left" and "Top" (missing keys read as 0). A
// missing "Height", or one that does not decode to the full height (a code
// written under another name, a damaged value), collapses the panel to 40
// and leaves its position alone. A code of earlierFullHeight (when not 0),
// the full height the block had when older files were written, counts as
// its full height. Returns 0.
qint32 LoadControlLayout(const QString &section, QWidget *panel, const IniFile &layoutFile, int earlierFullHeight = 0);

// Empties all 30 names, then puts, sorted by name case-insensitively, the
// name of each entry of the folder ("." and ".." included) that holds a
// MonitorSet.ZKR file; the first 30. The caller keeps names of three
// characters or more.
void ListLayoutFolders(const QString &folder, std::array<QString, LayoutFolderSlots> &names);

// Creates the folder when it does not exist (one level: the parent must
// exist). A failure is not reported; the writers that call it find out when
// they open their file. Returns 0.
qint32 EnsureFolder(const QString &path);

} // namespace pv
