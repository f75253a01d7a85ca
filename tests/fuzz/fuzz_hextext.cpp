// Intel HEX text as it comes: every line, record and checksum may be wrong.
#include "fuzzcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const pv::ImageLoad r = pv::LoadHex(QByteArrayView(data, qsizetype(size)));
    pv::fuzz::checkLoad(r);
    return 0;
}
