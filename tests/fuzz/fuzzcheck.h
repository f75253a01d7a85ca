#pragma once
// What every fuzz target checks after a load, beyond "no crash": a loaded
// image is consistent with what the loader reported about it.
#include "upgrade/imageload.h"

#include <cstdlib>

namespace pv::fuzz {

inline void require(bool ok)
{
    if (!ok)
        std::abort();
}

inline void checkLoad(const ImageLoad &r)
{
    if (r.result != 0) {
        require(r.image.isEmpty());
        return;
    }
    const FirmwareImage &img = r.image;
    require(!img.isEmpty() && r.meta.has_value());
    require(qint64(img.rowCount()) * img.rowSize() <= MaxImageBytes);
    require(r.length20 <= qint64(img.rowCount()) * img.rowSize());
    if (r.kind == ImageLoad::Kind::Hex)
        require(r.length10 == img.rowCount() * img.rowSize());

    HexRow row;
    qint64 numbered = 0;
    for (int i = 1; i <= img.rowCount(); ++i) {
        require(i == 1 || img.address(i) > img.address(i - 1));
        require(ReadGridHexRow(i, row, img, img.rowSize(), r.meta->stopAddress) == 0);
        require(row.Address == img.address(i));
        require(FindGridRowByValue(row.Address, img) == i);
        numbered += img.numbered(i) ? img.rowSize() : 0;
    }
    require(numbered == r.length20);
    require(ReadGridHexRow(img.rowCount() + 1, row, img, img.rowSize(), 0) == 1);
}

} // namespace pv::fuzz
