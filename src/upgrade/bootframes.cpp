/*
 * Builds bootloader request frames, finds reply frames in received bytes and turns them into
 * results and log lines. Both reply forms pass through replyAt, which checks one offset and fills
 * a BootReply; the serial scan tries it at successive offsets, TCP at offset 0 alone. The finders
 * hand ForEachBootReply a visitor that returns true to go on and false to stop. A BootReply only
 * points at its data, so the received bytes must outlive it. Nothing is kept between calls; retry
 * counts and log lines live in objects the caller owns.
 */
#include "upgrade/bootframes.h"

#include "link/crc.h"

#include <algorithm>

namespace pv {

int BuildBootFrame(quint8 *frame, quint8 b0, quint8 b1, quint8 code, const quint8 *data, int n)
{
    // At most 246 data bytes, so n + 1 still fits the length byte. A negative n builds a frame
    // without data.
    n = std::clamp(n, 0, boot::MaxData);
    frame[0] = b0;
    frame[1] = b1;
    frame[2] = 0xFF;
    frame[3] = 0xFF;
    frame[4] = code == boot::Progress && n == 1 ? 1 : quint8(n + 1);
    frame[5] = code;
    if (n > 0)
        std::copy_n(data, n, frame + 6);
    return AppendCrc16(frame, 6 + n);
}

void ReaddressBootFrame(quint8 *frame, int len, quint8 b0, quint8 b1)
{
    if (len < 8)
        return;
    frame[0] = b0;
    frame[1] = b1;
    // The CRC covers the two bytes just changed, so it is computed anew over all but the last two
    // bytes and written over the old one.
    AppendCrc16(frame, len - 2);
}

quint32 BootReply::u32(int at) const
{
    // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
    // fit a signed int. Bytes 78 56 34 12 give 0x12345678.
    return quint32(data[at]) | quint32(data[at + 1]) << 8 | quint32(data[at + 2]) << 16 | quint32(data[at + 3]) << 24;
}

quint16 BootReply::u16(int at) const
{
    return quint16(data[at] | data[at + 1] << 8);
}

namespace {

bool replyAt(const quint8 *bytes, int count, int i, BootReply &out, BootForm form = BootForm::Serial)
{
    const bool tcp = form == BootForm::Tcp;
    if (i + (tcp ? 6 : 8) > count || bytes[i] != 0xFF || bytes[i + 1] != 0xFF)
        return false;
    const int size = BootFrameLength(bytes[i + 4], bytes[i + 5]);
    // On TCP the fields up to the CRC must have come; the CRC is not read.
    if (i + size - (tcp ? 2 : 0) > count || (!tcp && !CrcTrailerOk(bytes + i, size)))
        return false;
    out.offset = i;
    out.size = size;
    out.address = bytes[i + 2];
    out.aux = bytes[i + 3];
    out.length = bytes[i + 4];
    out.code = bytes[i + 5];
    out.data = bytes + i + 6;
    out.dataSize = size - 8;
    return true;
}

QString idText(int address)
{
    return QStringLiteral("   ID") + QString::number(address);
}

} // namespace

bool NextBootReply(const quint8 *bytes, int count, int from, BootReply &out)
{
    if (!bytes)
        return false;
    for (int i = std::max(from, 0); i + 8 <= count; ++i)
        if (replyAt(bytes, count, i, out))
            return true;
    return false;
}

void ForEachBootReply(const quint8 *bytes, int count, const std::function<bool(const BootReply &)> &visit)
{
    BootReply r;
    for (int from = 0; NextBootReply(bytes, count, from, r); from = r.offset + 1)
        if (!visit(r))
            return;
}

void ForEachBootReply(BootForm form, const quint8 *bytes, int count,
                      const std::function<bool(const BootReply &)> &visit)
{
    if (form == BootForm::Serial) {
        ForEachBootReply(bytes, count, visit);
        return;
    }
    BootReply r;
    if (bytes && replyAt(bytes, count, 0, r, form))
        visit(r);
}

int FindReply(const ReplyFinder &finder, const quint8 *bytes, int count, int address, QList<LogLine> &lines,
              BootReply *found, quint16 pcChecksum, BootForm form)
{
    int result = 1;
    const bool tcp = form == BootForm::Tcp;
    ForEachBootReply(form, bytes, count, [&](const BootReply &r) {
        // The exact length also guards the reads below: length 6 means five data bytes, enough for
        // r.data[0] and r.u32(1), and length 4 means three, enough for r.u16(1).
        if ((tcp ? r.address16() != address : r.address != quint8(address)) || r.length != finder.length)
            return true;
        if (finder.log != FinderLog::Checksum && r.code != finder.code)
            return true;
        switch (finder.log) {
        case FinderLog::Nothing: break;
        case FinderLog::BankAndStart:
            lines.append({QStringLiteral("   Bank select: ") + QString::number(r.data[0]), false});
            lines.append({QStringLiteral("   This Device Starts address: 0x") + HexText(r.u32(1)), false});
            break;
        case FinderLog::Checksum: {
            const quint16 sum = r.u16(1);
            lines.append({idText(address) + QStringLiteral(": INV_CheckSUM - 0x") + HexText(sum, 4), false});
            // A wrong checksum does not end the search; a later reply in the same bytes can still
            // match, and otherwise the result stays 1.
            if (r.code != finder.code || sum != pcChecksum)
                return true;
            break;
        }
        case FinderLog::DoneBank:
            lines.append({idText(address) + QStringLiteral(": Done - Bank = ") + QString::number(r.data[0]), false});
            break;
        }
        if (found)
            *found = r;
        result = 0;
        return false;
    });
    return result;
}

int FindEnterReply(const quint8 *bytes, int count, int address, quint8 code, int mode, QList<LogLine> &lines,
                   BootForm form)
{
    const bool tcp = form == BootForm::Tcp;
    // -1 means that no reply of this address was seen. On serial that must stay apart from a wrong
    // reply, because only the latter writes a line.
    int result = -1;
    ForEachBootReply(form, bytes, count, [&](const BootReply &r) {
        if (tcp ? r.address16() != address : r.address != quint8(address))
            return true;
        result = r.length == 1 && r.code == code ? 0 : 1;
        return false;
    });
    // On TCP the exchange's one reply decides, whatever it is.
    if (result < 0 && tcp)
        result = 1;
    if (result < 0)
        return 1;
    const QString head = idText(address) + QStringLiteral(": Enter bootloader mode") + QString::number(mode);
    lines.append(result == 0 ? LogLine{head + QStringLiteral(" - OK"), false} : LogLine{head + QStringLiteral(" - ERROR"), true});
    return result;
}

int ProgressReplyPercent(const quint8 *bytes, int count, int address, BootForm form)
{
    BootReply r;
    if (!bytes || !replyAt(bytes, count, 0, r, form))
        return -1;
    if (r.address16() != address || r.length != 1 || r.code != boot::Progress)
        return -1;
    return r.data[0];
}

int FindRetryRequest(const quint8 *bytes, int count, const RetryContext &ctx, QList<LogLine> &lines)
{
    int best = 0;
    bool pastImage = false;
    ForEachBootReply(bytes, count, [&](const BootReply &r) {
        if (r.length != 5 || (r.code != boot::Progress && r.code != boot::RetryAlt))
            return true;
        const int d = r.address;
        // The range test comes before retryCount is indexed, as that array ends at 253. Without an
        // eligible callback no request counts.
        if (d < 1 || d > 253 || !ctx.eligible || !ctx.eligible(d))
            return true;
        const quint32 address = r.u32(0);
        // Ends up with the last eligible request's address, even if that request is over the limit
        // or another row is returned.
        if (ctx.retryAddress)
            *ctx.retryAddress = address;
        lines.append({idText(d) + QStringLiteral(": Retry Address: 0x") + HexText(address), false});
        // The count goes up before the test, so the 20th request is still honoured, while the 21st
        // is only logged and counted.
        if (ctx.retryCount && ++(*ctx.retryCount)[size_t(d)] > MaxRetriesPerDevice)
            return true;
        const int row = ctx.image ? FindGridRowByValue(address, *ctx.image) : 0;
        if (row < 0)
            pastImage = true;
        else if (row > 0 && (best == 0 || row < best))
            best = row;
        return true;
    });
    // A row inside the image outranks a request past it: rows 7, 3 and -1 give 3.
    if (best > 0)
        return best;
    return pastImage ? -1 : 0;
}

QString StepLine(quint8 code, int address, bool ok, int arg)
{
    const QString a = QString::number(address);
    switch (code) {
    case boot::SelectProcessor:
        return QStringLiteral("   ID:") + a + QStringLiteral(" Select Processor ") + QString::number(arg) +
               (ok ? QStringLiteral(" OK") : QStringLiteral(" Error"));
    case boot::BankSelect: return idText(address) + (ok ? QStringLiteral(": Bank select OK") : QStringLiteral(": Bank select Error"));
    case boot::BankClose:
        return idText(address) +
               (ok ? QStringLiteral(": Check SUM CRC& Bank Close OK") : QStringLiteral(": Check SUM CRC& Bank Close Error"));
    case boot::Done: return ok ? QString() : idText(address) + QStringLiteral(": Done - ERROR");
    case boot::Program32: return ok ? QString() : idText(address) + QStringLiteral(": Programming Error");
    default: return QString();
    }
}

QString PcChecksumLine(qint32 crc)
{
    // Cut to 16 bits like the checksum in the device's reply: 0x1A2B3 shows as A2B3.
    return QStringLiteral("   PC_CheckSUM - 0x") + HexText(quint16(crc), 4);
}

std::array<quint8, 5> ZeroAndU32(quint32 v)
{
    // The value 0x00012000 becomes 00 00 20 01 00.
    std::array<quint8, 5> data{};
    PutU32(data.data() + 1, v);
    return data;
}

int ProgramPayload(quint8 *payload, quint32 address, quint32 nextAddress, const quint8 *data, int n)
{
    // The two addresses take 8 of the 246 bytes, so at most 238 remain for the block; a longer one
    // is cut.
    n = std::clamp(n, 0, boot::MaxData - 8);
    PutU32(payload, address);
    PutU32(payload + 4, nextAddress);
    std::copy_n(data, n, payload + 8);
    return n + 8;
}

QString HexText(quint32 n, int digits)
{
    // The digits are a minimum: 0xAB gives 000000AB, while 0x12345 with digits 4 keeps all five.
    return QString::number(n, 16).toUpper().rightJustified(digits, u'0');
}

} // namespace pv
