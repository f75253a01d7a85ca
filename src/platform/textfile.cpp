#include "platform/textfile.h"

#include "platform/codepage.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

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
    const bool bigEndian = data->size() >= 2 && static_cast<unsigned char>((*data)[0]) == 0xFE
        && static_cast<unsigned char>((*data)[1]) == 0xFF;
    QStringDecoder dec(bigEndian ? QStringDecoder::Utf16BE : QStringDecoder::Utf16LE,
                       QStringDecoder::Flag::Stateless);
    // The decoder skips a leading mark of its own byte order.
    return splitTextLines(dec.decode(*data));
}

bool writeTextLines(const QString &path, const QStringList &lines, QString *error)
{
    QByteArray data;
    for (const QString &line : lines) {
        data += line.toUtf8();
        data += "\r\n";
    }
    return writeFileAtomically(path, data, error);
}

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

bool writeFileAtomically(const QString &path, const QByteArray &data, QString *error, QString *reason)
{
    auto fail = [&](const QString &why) {
        setTextError(error, QStringLiteral("Cannot write %1: %2").arg(path, why));
        setTextError(reason, why);
        return false;
    };
    const QFileInfo info(path);
    if (info.exists() && !info.isWritable())
        return fail(QStringLiteral("the file is read-only"));
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return fail(f.errorString());
    // The data sits in the device's buffer until flushed; a short write
    // (full disk, size limit) shows only there, and commit() alone would
    // put the cut file in place.
    if (f.write(data) != data.size() || !f.flush()) {
        const QString why = f.errorString();
        f.cancelWriting();
        return fail(why);
    }
    if (!f.commit())
        return fail(f.errorString());
    return true;
}

} // namespace pv
