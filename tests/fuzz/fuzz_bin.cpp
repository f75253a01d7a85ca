// Binary images as they come.
#include "fuzzcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    pv::fuzz::checkLoad(pv::LoadBin(QByteArrayView(data, qsizetype(size))));
    return 0;
}
