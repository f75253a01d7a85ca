/*
 * Finds the meta block in a firmware image by its two markers and takes the software version from
 * fixed places in the fields before the end marker.
 */
#include "lib/imageversion.h"

#include "common/imagemarkers.h"

namespace pvsim {

namespace {

// The software version's two bytes among the fields: minor, then major.
constexpr int kSwMinorAt = 9;
constexpr int kSwMajorAt = 10;

template <size_t N>
QByteArray bytes(const std::array<quint8, N> &m)
{
    return QByteArray(reinterpret_cast<const char *>(m.data()), int(N));
}

} // namespace

QByteArray metaStartMarker()
{
    return bytes(pv::MetaStartMarker);
}

QByteArray metaEndMarker()
{
    return bytes(pv::MetaEndMarker);
}

std::optional<ImageVersion> imageSoftwareVersion(const QByteArray &image)
{
    const QByteArray start = metaStartMarker();
    const qsizetype from = image.indexOf(start);
    if (from < 0)
        return std::nullopt;
    const qsizetype fieldsFrom = from + start.size();
    const qsizetype end = image.indexOf(metaEndMarker(), fieldsFrom);
    // Also catches a missing end marker, since indexOf() then gives -1.
    if (end < fieldsFrom + pv::MetaFieldBytes)
        return std::nullopt;
    // Counted back from the end marker, so extra bytes after the start marker do no harm. With 27
    // field bytes, major lies 17 bytes before the end marker and minor 18.
    const qsizetype fields = end - pv::MetaFieldBytes;
    return ImageVersion{quint8(image.at(fields + kSwMajorAt)), quint8(image.at(fields + kSwMinorAt))};
}

} // namespace pvsim
