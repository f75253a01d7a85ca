// Received bytes as they come, through every reply finder and the
// retry-request search of the upgrade engine.
#include "fuzzcheck.h"
#include "upgrade/bootframes.h"

namespace {

const pv::FirmwareImage &image()
{
    // Built once on first use and shared by later inputs. The addresses 0x1000 to 0x13E0 in steps
    // of 32 give 32 rows, and the flag changes every two rows: true for 0x1000 and 0x1020, false
    // for 0x1040 and 0x1060.
    static const pv::FirmwareImage img = [] {
        pv::FirmwareImage i(32);
        quint8 row[32] = {};
        for (quint32 a = 0x1000; a < 0x1400; a += 32)
            i.appendRow(a, row, (a & 0x40) == 0);
        return i;
    }();
    return img;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace pv;
    const int count = int(std::min<size_t>(size, 8191));
    const int address = count > 0 ? data[0] : 0;
    QList<LogLine> lines;
    for (const ReplyFinder *f : {&SelectProcessorReply, &BankSelectReply, &BankCloseReply, &DoneReply}) {
        BootReply r;
        // A result of 0 means a reply was found, and only then are the fields of r checked.
        if (FindReply(*f, data, count, address, lines, &r, 0x1234) == 0)
            fuzz::require(r.offset >= 0 && r.offset + r.size <= count && r.address == address);
    }
    FindEnterReply(data, count, address, boot::EnterMode1, 1, lines);
    const int percent = ProgressReplyPercent(data, count, address);
    fuzz::require(percent >= -1 && percent <= 255);

    std::array<qint32, 254> retries{};
    quint32 last = 0;
    // The context points at retries and last, so both start from zero for each input and must
    // outlive the search.
    RetryContext ctx{[](int d) { return d % 2 == 1; }, &retries, &image(), &last};
    const int row = FindRetryRequest(data, count, ctx, lines);
    fuzz::require(row >= -1 && row <= image().rowCount());
    for (qint32 n : retries)
        fuzz::require(n >= 0 && n <= count / boot::RetryFrameLength + 1);
    return 0;
}
