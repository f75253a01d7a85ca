/*
 * Carries the outcome of an image load into HexInfo, builds the log texts and holds the steps
 * loaders share. loadImageFile reads a file within a size limit and hands its bytes to the given
 * loader. That loader passes its meta block search result to takeMetaBlock, which decides whether
 * loading goes on. Failures travel as log lines or messages inside ImageLoad.
 */
#include "upgrade/imageload.h"
#include "upgrade/imageloadtexts.h"

#include <QFile>

namespace pv {
namespace {

// Only the low 16 bits are shown, padded to four digits: 0x1A gives 001A and -1 gives FFFF.
QString hex4(qint32 v)
{
    return QString::number(quint32(v) & 0xFFFF, 16).toUpper().rightJustified(4, u'0');
}

QString atLine(int line)
{
    return QStringLiteral(" (line %1)").arg(line);
}

} // namespace

// The meta block is applied even when the load failed later, but lengths and CRCs only when result
// is 0. The 0x10 pair is written for Hex images alone, so another kind leaves the values already
// in info.
void ImageLoad::applyTo(HexInfo &info) const
{
    if (meta)
        ApplyMetaBlock(*meta, info);
    if (result != 0)
        return;
    if (kind == Kind::Hex) {
        info.Length10 = length10;
        info.Crc10 = crc10;
    }
    info.Length20 = length20;
    info.Crc20 = crc20;
}

QString hexChecksumErrorText(const QString &addressChars, int line)
{
    return QStringLiteral("CheckSUM Error: ") + addressChars + atLine(line);
}

QString hexRecordTooLongText(int count, int limit, int line)
{
    return QStringLiteral("%1: record of %2 bytes, more than %3").arg(QLatin1String(LoadHexErrorText)).arg(count).arg(limit)
        + atLine(line);
}

QString hexRecordTypeIgnoredText(int type, int line)
{
    return QStringLiteral("Record type %1 ignored").arg(QString::number(type, 16).toUpper().rightJustified(2, u'0'))
        + atLine(line);
}

QString hexNoEndRecordText(int line)
{
    return QStringLiteral("%1: the file ends before its end-of-file record").arg(QLatin1String(LoadHexErrorText))
        + atLine(line);
}

QString hexLengthText(qint32 length10, qint32 length20)
{
    return QStringLiteral("Hex Length: %1(0x10) / %2(0x20)").arg(length10).arg(length20);
}

QString hexCrcText(qint32 crc10, qint32 crc20)
{
    return QStringLiteral("Hex SUM CRC: 0x%1(0x10) / 0x%2(0x20)").arg(hex4(crc10), hex4(crc20));
}

QString binLengthText(qint32 length20)
{
    return QStringLiteral("Hex Length: %1(0x20)").arg(length20);
}

QString binCrcText(qint32 crc20)
{
    return QStringLiteral("Hex SUM CRC: 0x%1(0x20)").arg(hex4(crc20));
}

QString crcLineText(quint32 crc)
{
    return hex4(qint32(crc));
}

// An empty string means the block is accepted; equal start and stop addresses pass.
QString metaRefusal(const MetaBlock &meta)
{
    if (meta.baudRate == 0)
        return QStringLiteral("Meta Block: Baud Rate 0");
    if (meta.startAddress > meta.stopAddress)
        return QStringLiteral("Meta Block: Start Address above Stop Address");
    return QString();
}

QString programSizeRefusal(int programSize, const char *allowed)
{
    return QStringLiteral("Meta Block: Program Size %1 not supported (%2)").arg(programSize).arg(QLatin1String(allowed));
}

bool takeMetaBlock(bool found, const MetaBlock &meta, ImageLoad &out)
{
    if (!found) {
        out.messages << QString::fromLatin1(NoMetaBlockText);
        return false;
    }
    // Stored before the check, so applyTo also passes on the values of a refused block.
    out.meta = meta;
    if (const QString refusal = metaRefusal(meta); !refusal.isEmpty()) {
        out.messages << refusal;
        return false;
    }
    return true;
}

ImageLoad loadImageFile(const QString &path, qint64 maxBytes, ImageLoad::Kind kind,
                        ImageLoad (*load)(QByteArrayView))
{
    auto failed = [kind](const QString &why) {
        ImageLoad out;
        out.kind = kind;
        out.upgradeLog << LogLine{why, true};
        return out;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()));
    // Checked before reading, so an oversized file is never brought into memory.
    if (file.size() > maxBytes)
        return failed(QStringLiteral("Cannot load %1: file larger than %2 MiB").arg(path).arg(maxBytes / (1024 * 1024)));
    const QByteArray contents = file.readAll();
    // readAll can return the bytes it got before an error, so the error state is checked before
    // they are parsed.
    if (file.error() != QFileDevice::NoError)
        return failed(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    return load(contents);
}

} // namespace pv
