#pragma once
#include "upgrade/imageload.h"
#include "upgrade/metablock.h"

#include <QByteArray>
#include <QString>

// The loaders' own texts and their file reading, shared by both loaders.
namespace pv {

inline constexpr char AddressUnitText[] = "Hex File: address unit not found";
inline constexpr char NoRowsText[] = "Hex File: no data between Start Address and Stop Address";
inline constexpr char ImageTooLargeText[] = "Image larger than 16 MiB";
inline constexpr char AddressSpaceText[] = "Image reaches past address 0xFFFFFFFF";

// A HEX file's text may be some three times the image it describes.
inline constexpr qint64 MaxHexFileBytes = 256 * 1024 * 1024;

QString hexChecksumErrorText(const QString &addressChars, int line);
QString hexRecordTooLongText(int count, int limit, int line);
QString hexRecordTypeIgnoredText(int type, int line);
QString hexNoEndRecordText(int line);
QString hexLengthText(qint32 length10, qint32 length20);
QString hexCrcText(qint32 crc10, qint32 crc20);
QString binLengthText(qint32 length20);
QString binCrcText(qint32 crc20);
QString crcLineText(quint32 crc);

// The refusal of a decoded meta block that no device could be programmed
// with (baud rate 0, start above stop), or the empty text.
QString metaRefusal(const MetaBlock &meta);
QString programSizeRefusal(int programSize, const char *allowed);

// Records a found meta block in the load; false (with the message set) when
// none was found or it cannot be programmed with.
bool takeMetaBlock(bool found, const MetaBlock &meta, ImageLoad &out);

// Reads the whole file (refusing files above maxBytes) and hands it to the
// loader; a file that cannot be read gives a failed load of the given kind
// whose upgrade log says why.
ImageLoad loadImageFile(const QString &path, qint64 maxBytes, ImageLoad::Kind kind,
                        ImageLoad (*load)(QByteArrayView));

} // namespace pv
