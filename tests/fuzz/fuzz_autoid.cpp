// Received bytes as the Auto-ID scan answers, a serial query's reply and a
// set-ID answer, against a serial number and an ID from the input.
#include "fuzzcheck.h"

#include "link/autoid.h"
#include "link/crc.h"

#include <algorithm>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace pv;
    using fuzz::require;
    const int count = int(std::min<size_t>(size, 4096));
    const std::vector<ScanSerial> found = ScanAnswersIn(data, count);
    // Every position where a whole answer fits is looked at, so answers may
    // overlap: at most one per such position.
    require(int(found.size()) <= std::max(0, count - kScanAnswerLength + 1));
    for (const ScanSerial &s : found) {
        require(s[kSerialBytes] == 0);
        for (int i = 0; i < kSerialBytes; ++i) {
            const uint8_t b = uint8_t(s[size_t(i)]);
            require((b >= 0x30 && b <= 0xA5) || b == 0x20 || b == 0);
        }
        require(SerialUpToZero(s).size() <= kSerialBytes && SerialShown(s).size() <= kSerialBytes);
        // What the scan found is asked for by a query that carries it.
        uint8_t query[kSerialQueryLength];
        require(BuildSerialQuery(query, s) == kSerialQueryLength && CrcTrailerOk(query, kSerialQueryLength));
    }

    ScanSerial serial{};
    if (count > kSerialBytes)
        std::memcpy(serial.data(), data + count - kSerialBytes, kSerialBytes);
    const int id = SerialReplyId(data, count, serial);
    require(id >= 0 && id <= 255);
    if (id != 0)
        require(count >= kSerialReplyMinLength);
    const int asked = count > 0 ? data[0] : 1;
    if (SetIdAnswerMatches(data, count, asked))
        require(count >= kSetIdAnswerMinLength && data[0] == 0xAA && data[1] == 0x55 && data[2] == asked);
    uint8_t setId[kSetIdLength];
    require(BuildSetIdFrame(setId, asked, serial) == kSetIdLength);
    return 0;
}
