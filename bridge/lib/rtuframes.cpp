/*
 * Works out where RTU frames end and cuts the buffered stream there. FrameAssembler::feed appends
 * bytes and takes whole frames off the front until the rest is too short or cannot be used; poll
 * settles what is left after a silence. The caller supplies the time to both and must call poll
 * itself once the deadline has passed.
 */
#include "lib/rtuframes.h"

#include "link/bridgeupgrade.h"
#include "link/crc.h"

namespace pv {

int rtuReplyLength(const QByteArray &buf)
{
    if (buf.size() < 2)
        return 0;
    const quint8 fc = quint8(buf[1]);
    if (fc & 0x80)
        return 5;
    switch (fc) {
    case 1: case 2: case 3: case 4:
        // Three bytes of header, the data and two of CRC: two registers are 4 data bytes, 9 in
        // all.
        return buf.size() < 3 ? 0 : 5 + quint8(buf[2]);
    case 5: case 6: case 15: case 16:
        return 8;
    default:
        return -1;
    }
}

int rtuRequestLength(const QByteArray &buf)
{
    if (buf.size() < 2)
        return 0;
    switch (quint8(buf[1])) {
    case 1: case 2: case 3: case 4: case 5: case 6:
        return 8;
    case 15: case 16:
        return buf.size() < 7 ? 0 : 9 + quint8(buf[6]);
    default:
        return -1;
    }
}

QList<QByteArray> splitToMtu(const QByteArray &frame, int attMtu)
{
    // An ATT write spends 3 bytes on opcode and handle. At MTU 23 a 45-byte frame goes out as 20,
    // 20 and 5.
    const int payload = qMax(attMtu, 23) - 3;
    QList<QByteArray> parts;
    for (qsizetype at = 0; at < frame.size(); at += payload)
        parts.append(frame.mid(at, payload));
    return parts;
}

int FrameAssembler::lengthOf(const QByteArray &buf) const
{
    return m_kind == Kind::Replies ? rtuReplyLength(buf) : rtuRequestLength(buf);
}

void FrameAssembler::drop()
{
    m_dropped += int(m_buf.size());
    m_buf.clear();
}

QList<QByteArray> FrameAssembler::feed(const QByteArray &bytes, qint64 nowMs)
{
    // Stale bytes are settled before m_lastMs moves on; otherwise they would be joined to the new
    // ones.
    QList<QByteArray> out = poll(nowMs);
    m_buf += bytes;
    m_lastMs = nowMs;
    while (!m_buf.isEmpty()) {
        // 0 means wait for more bytes, a positive value is the frame's length, and a negative one
        // leaves the bytes to the Modbus rules below.
        const int boot = m_bootFraming && m_kind == Kind::Requests ? BridgeUpgradeMode::requestLength(m_buf) : -1;
        if (boot == 0)
            break;
        if (boot > 0) {
            if (m_buf.size() < boot)
                break;
            out.append(m_buf.left(boot));
            m_buf.remove(0, boot);
            continue;
        }
        const int len = lengthOf(m_buf);
        // A byte count can claim too much: 252 in a read reply makes 257, and waiting for it would
        // be pointless.
        if (len > kRtuMaxFrame) {
            drop();
            break;
        }
        if (len < 0 && m_kind == Kind::Requests) {
            // The far side is a byte stream: nothing is gained by holding
            // bytes whose end cannot be told.
            out.append(m_buf);
            m_buf.clear();
            break;
        }
        // Replies of unknown length collect until silence; this bounds the buffer meanwhile.
        if (len < 0 && m_buf.size() > kRtuMaxFrame) {
            drop();
            break;
        }
        if (len <= 0 || m_buf.size() < len)
            break;
        const QByteArray frame = m_buf.left(len);
        if (!CrcTrailerOk(reinterpret_cast<const uint8_t *>(frame.constData()), len)) {
            // No way to find the next frame start in a stream that lost
            // sync: drop everything and wait for the next request's reply.
            drop();
            break;
        }
        out.append(frame);
        m_buf.remove(0, len);
    }
    return out;
}

QList<QByteArray> FrameAssembler::poll(qint64 nowMs)
{
    QList<QByteArray> out;
    if (m_buf.isEmpty() || nowMs - m_lastMs < m_silenceMs)
        return out;
    const bool boot = m_bootFraming && m_kind == Kind::Requests && BridgeUpgradeMode::requestLength(m_buf) >= 0;
    // A Modbus frame still held here is incomplete, since feed hands out whole ones at once, so it
    // is dropped.
    if (boot || lengthOf(m_buf) < 0) {
        out.append(m_buf);
        m_buf.clear();
    } else {
        drop();
    }
    return out;
}

} // namespace pv
