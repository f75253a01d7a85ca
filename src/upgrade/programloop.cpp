// Streaming an image to the devices in program frames, paced by the line
// time of each frame, and honouring the devices' retry requests.
#include "upgrade/upgradetool.h"

#include "link/modbus.h"
#include "upgrade/imagegrid.h"
#include "platform/clock.h"

#include <QCoreApplication>

#include <algorithm>

namespace pv {

namespace {

constexpr int kMinBlock = 32;
// Frames sent between two flushes of the receive queue.
constexpr int kFlushEvery = 9;
// A pacing wait pumps in slices no longer than this.
constexpr qint64 kPaceSliceUs = 10000;


} // namespace

// The unnamed next address keeps the parameters equal to those of SendProgram32; this frame
// carries only the row's own address.
int upgradeTool::SendProgram16(quint32 address, quint32, const quint8 *data, int n)
{
    // The address takes the first four payload bytes, so the data is cut to what still fits into
    // MaxData.
    n = std::clamp(n, 0, boot::MaxData - 4);
    std::array<quint8, boot::MaxData> payload{};
    PutU32(payload.data(), address);
    std::copy_n(data, n, payload.data() + 4);
    BuildRequest(boot::BroadcastAddress, boot::BroadcastRoute, boot::Program16, payload.data(), n + 4);
    return writeTx();
}

int upgradeTool::SendProgram32(quint32 address, quint32 nextAddress, const quint8 *data, int n)
{
    std::array<quint8, boot::MaxData> payload{};
    const int len = ProgramPayload(payload.data(), address, nextAddress, data, n);
    BuildRequest(quint8(Route), boot::BroadcastRoute, boot::Program32, payload.data(), len);
    return writeTx();
}

// Does not look at StopRequested, so a stop takes effect when ProgramImage checks it after the
// wait. A moment already past returns at once.
void upgradeTool::paceUntil(qint64 fromUs, qint64 paceUs)
{
    for (qint64 left = fromUs + paceUs - clock().monotonicUs(); left > 0;
         left = fromUs + paceUs - clock().monotonicUs())
        clock().pumpUs(std::min<qint64>(left, kPaceSliceUs));
}

void upgradeTool::blockProgress(quint32 address, int block, int row, int rows)
{
    Sink().statusPanel(9, QStringLiteral("Addr: 0x") + HexText(address) + QStringLiteral("   Len: ") +
                              QString::number(block));
    Sink().statusPanel(8, QStringLiteral("Processing... ") + QString::number((100 * row + 200) / rows) + u'%');
    // At row 50 of 50 the sum gives 5100 / 50 = 102, hence the cap. Rows is not 0 here, because
    // ProgramImage refuses an empty image.
    Sink().progress(std::min(100, (100 * row + 100) / rows));
}

int upgradeTool::HandleRetryRequest(int firstForm, const FirmwareImage &image)
{
    logRead();
    RetryContext ctx;
    // The first form listens only to the device being programmed; the second takes requests from
    // each selected version-3 device whose steps went well so far.
    ctx.eligible = [this, firstForm](int d) {
        const size_t i = size_t(d);
        return Selected[i] && StepOk[i] && (firstForm ? d == CurrentId : BootVersion[i] >= 3);
    };
    ctx.retryCount = &RetryCount;
    ctx.image = &image;
    ctx.retryAddress = &RetryAddress;
    QList<LogLine> lines;
    const int row = FindRetryRequest(Port.RxBuf.data(), std::clamp<int>(Port.RxCount, 0, Tcomm::kRxSize), ctx, lines);
    logLines(lines);
    return row;
}

// Gives 0 when there is nothing to do and -2 when the port cannot be read, which keeps that apart
// from the -1 for a retry address error. Otherwise the result is the row to resume at.
int upgradeTool::retryCheck(int firstForm, const FirmwareImage &image, int minBytes)
{
    if (Port.QueuedBytes() < minBytes)
        return 0;
    if (readPort() != 0)
        return -2;
    if (Port.RxCount == 0)
        return 0;
    return HandleRetryRequest(firstForm, image);
}

int upgradeTool::ProgramImage(int firstForm, const HexInfo &info, const FirmwareImage &image)
{
    // Reads out what earlier steps left in the queue, so that the first retry check does not meet
    // it.
    if (readPort() != 0)
        return 1;
    const int rows = image.rowCount();
    BytesSent = 0;
    const int block = info.ProgramSize <= kMinBlock ? kMinBlock : info.ProgramSize;
    RetryCount.fill(0);

    int devices = 0;
    for (int d = 1; d <= 253; ++d)
        devices += Selected[size_t(d)] && Known(d) && StepOk[size_t(d)] ? 1 : 0;
    if (devices == 0) {
        logRed(QStringLiteral("   No Inverter to Program"));
        return 1;
    }
    // The line term takes the frame's real length at the slower of the
    // image's rate and the link's, so that no frame leaves before the one
    // before it can be off the wire.
    const int linkRate = Link ? Link->Comm.Baud : Port.Baud;
    int rate = info.BaudRate > 0 ? info.BaudRate : linkRate;
    if (linkRate > 0)
        rate = std::min(rate, linkRate);
    // Both values are divisors further on: the rate in the pace, the rows in blockProgress.
    if (rate <= 0 || rows == 0) {
        logRed(QStringLiteral("   Image Baud Rate Error"));
        return 1;
    }
    const int overhead = firstForm ? boot::Program16Overhead : boot::Program32Overhead;
    const int margin = ViaDataLogger ? (devices == 1 ? 50 : 100) : (devices == 1 ? 5 : 50);
    // In milliseconds, with ten bit times for each byte. 100 bytes at 19200 take 100 * 10000 /
    // 19200 = 52; a frame delay of 200 and a margin of 5 make that 257.
    const qint64 pace = qint64(block + overhead) * 10000 / rate + info.FrameDelay + margin;

    // A retry result: resume at the row (true), or end the loop with 1.
    int row = 1;
    int checks = 0;
    bool failed = false;
    // A result of 0 changes nothing. If row 7 is asked for while row stands at 12, sending goes
    // back to 7 and repeats the rows from there.
    auto resume = [&](int r) {
        if (r == -2) {
            failed = true;
        } else if (r == -1) {
            log(QStringLiteral("Retry Address Error"));
            failed = true;
        } else if (r >= 1) {
            row = r;
            RunWait(kRetryResumeMs);
            checks = 0;
            return true;
        }
        return false;
    };

    HexRow hexRow;
    while (true) {
        resume(retryCheck(firstForm, image, boot::RetryFrameLength));
        if (failed)
            return 1;
        // A nonzero result means that there is no further row to send. Only a retry request found
        // after the tail wait keeps the loop going.
        if (ReadGridHexRow(row, hexRow, image, block, info.StopAddress) != 0) {
            // A device that missed one of the last blocks asks in the tail.
            RunWait(kTailWaitMs);
            const bool again = resume(retryCheck(firstForm, image, boot::RetryFrameLength));
            if (failed)
                return 1;
            if (!again || ReadGridHexRow(row, hexRow, image, block, info.StopAddress) != 0)
                break;
        }
        // Sends block bytes for each row, whatever the row itself holds, which is why one pace
        // fits all frames.
        const int sent = firstForm ? SendProgram16(hexRow.Address, hexRow.NextAddress, hexRow.Data.data(), block)
                                   : SendProgram32(hexRow.Address, hexRow.NextAddress, hexRow.Data.data(), block);
        if (sent != 0)
            return 1;
        paceUntil(clock().monotonicUs(), pace * 1000);
        // A window closed meanwhile ends the image here.
        if (StopRequested)
            return 1;

        BytesSent += block;
        blockProgress(hexRow.Address, block, row, rows);
        QCoreApplication::processEvents();

        ++row;
        // The second form sends only numbered rows, the ones Length20 counts. The bound on rows
        // ends the skipping behind the last row.
        if (!firstForm)
            while (row <= rows && !image.numbered(row))
                ++row;
        // The usual check waits for a whole retry frame, so shorter leftovers stay queued until
        // this one, which reads from a single byte on.
        if (++checks == kFlushEvery) {
            checks = 0;
            // The flush looks for a request among what it throws away.
            resume(retryCheck(firstForm, image, 1));
            if (failed)
                return 1;
        }
    }

    const bool first = firstForm != 0;
    const qint32 length = first ? info.Length10 : info.Length20;
    // Repeated rows are counted again and frames have full size, so BytesSent may exceed the
    // image's length; only a smaller count is an error. The exact length then replaces it for the
    // log.
    if (length > BytesSent) {
        log(first ? QStringLiteral("TX Total Length Error(0x10") : QStringLiteral("TX Total Length Error(0x20)"));
        return 1;
    }
    BytesSent = length;
    log(QStringLiteral("   Total Hex Length: ") + QString::number(BytesSent));
    Sink().statusPanel(8, QStringLiteral("Processing... 100%"));
    Sink().progress(100);
    return 0;
}

} // namespace pv
