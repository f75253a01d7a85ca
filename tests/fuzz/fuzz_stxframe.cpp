// Received bytes as the older series' reply: the length it announces and
// the data bytes of a reply that counts.
#include "fuzzcheck.h"

#include "link/stxframe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace pv;
    using fuzz::require;
    if (size < 1)
        return 0;
    const uint8_t id = data[0];
    const uint8_t *frame = data + 1;
    const int len = int(std::min<size_t>(size - 1, 1024));
    const int announced = StxReplyLength(frame, len);
    require(announced >= kStxFrameLength && announced <= 255 + 7);
    for (bool accepted : {false, true}) {
        const int n = StxReplyData(frame, len, accepted, id);
        require(n >= -1);
        if (n >= 0) {
            require(accepted && frame[1] == kStxAck && frame[2] == id);
            require(6 + n + 3 <= len && n == frame[3] - 2);
        }
    }
    uint8_t request[kStxFrameLength];
    BuildStxFrame(request, id, len > 0 ? frame[0] : 0, len > 1 ? frame[1] : 0);
    require(request[0] == 0x02 && request[8] == 0x03 && request[2] == id);
    return 0;
}
