#pragma once
#include "upgrade/firmwareimage.h"
#include "upgrade/metablock.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The two image loaders. They read a file (or its bytes), check it, and
// return what the upgrade page then shows and keeps: no widget is touched,
// so the fuzz targets and the benchmark call them directly.
namespace pv {

// Texts the caller shows when a load fails (result 1).
inline constexpr char LoadHexErrorText[] = "Error - Load Hex File";
inline constexpr char LoadBinErrorText[] = "Error - Load BIN File";
inline constexpr char NoMetaBlockText[] = "No Meta Block";

// Images above this many bytes of rows (or binary files above it) are
// refused; the devices hold far less.
inline constexpr qint64 MaxImageBytes = 16 * 1024 * 1024;

struct LogLine {
    QString text;
    bool red = false; // RichEditAddRed instead of MemoAdd
};

struct ImageLoad {
    enum class Kind { Hex, Bin };
    Kind kind = Kind::Hex;
    int result = 1; // 0 loaded, 1 refused

    // Set once the meta block was decoded, also when a later check refused
    // the image: the page shows its fields either way.
    std::optional<MetaBlock> meta;
    // The rows to program; empty unless result is 0.
    FirmwareImage image;
    qint32 length10 = 0, crc10 = 0; // HEX only
    qint32 length20 = 0, crc20 = 0;

    QStringList eventLog;     // lines for List_Event, in order
    QList<LogLine> upgradeLog; // lines for List_UpgradeEvent, in order
    QStringList messages;     // message boxes, in order

    // Writes what this load decides into info: the decoded fields when a
    // meta block was decoded, and on success the lengths and CRCs (a binary
    // load keeps the 0x10 pair of an earlier HEX load).
    void applyTo(HexInfo &info) const;
};

ImageLoad LoadHex(QByteArrayView fileBytes);
ImageLoad LoadBin(QByteArrayView fileBytes);

// Reading the file first. A file that cannot be opened or read is refused
// with a red line naming it.
ImageLoad LoadHexFile(const QString &path);
ImageLoad LoadBinFile(const QString &path);

} // namespace pv
