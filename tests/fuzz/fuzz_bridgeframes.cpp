// Bytes reaching the bridge program, in pieces and at times the input's
// first bytes give: its request and reply splitters with and without the
// upgrade mode's boot framing, and the upgrade mode's own request rule.
#include "fuzzcheck.h"

#include "lib/rtuframes.h"
#include "link/bridgeupgrade.h"
#include "link/crc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace pv;
    using fuzz::require;
    if (size < 3)
        return 0;
    const int piece = data[0] % 64 + 1;
    const int stepMs = data[1] % 64;
    const bool boot = data[2] & 1;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 3), qsizetype(std::min<size_t>(size - 3, 4096)));

    for (const auto kind : {FrameAssembler::Kind::Requests, FrameAssembler::Kind::Replies}) {
        FrameAssembler a(kind, 20);
        a.setBootFraming(boot && kind == FrameAssembler::Kind::Requests);
        qint64 now = 0;
        qsizetype out = 0;
        auto check = [&](const QList<QByteArray> &frames) {
            for (const QByteArray &f : frames) {
                require(!f.isEmpty());
                out += f.size();
                const int known = kind == FrameAssembler::Kind::Requests ? rtuRequestLength(f) : rtuReplyLength(f);
                // A Modbus frame of known length comes out whole and sound.
                if (!boot && known > 0 && f.size() <= kRtuMaxFrame && f.size() == known)
                    require(CrcTrailerOk(reinterpret_cast<const uint8_t *>(f.constData()), int(f.size())));
            }
        };
        for (qsizetype at = 0; at < bytes.size(); at += piece) {
            check(a.feed(bytes.mid(at, piece), now));
            now += stepMs;
            check(a.poll(now));
        }
        check(a.poll(now + 1000));
        require(!a.pending());
        require(out + a.droppedBytes() == bytes.size());
    }

    const int length = BridgeUpgradeMode::requestLength(bytes);
    require(length == -1 || length == 0 || length >= 7);
    BridgeUpgradeMode mode;
    mode.write(1);
    require(mode.on());
    mode.accepts(bytes);
    for (int mtu : {0, 23, 185, 517}) {
        qsizetype total = 0;
        for (const QByteArray &w : splitToMtu(bytes, mtu)) {
            require(!w.isEmpty() && w.size() <= std::max(mtu, 23) - 3);
            total += w.size();
        }
        require(total == bytes.size());
    }
    return 0;
}
