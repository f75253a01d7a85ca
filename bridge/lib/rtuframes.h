#pragma once
#include <QByteArray>
#include <QList>

// Frame boundaries on the two byte streams of the bridge. Neither TCP nor
// BLE notifications keep Modbus RTU frames whole, so the bridge finds their
// ends by the RTU length rules, checks them by CRC and falls back to a
// silence time-out where the function code does not tell the length.
namespace pv {

// The longest Modbus RTU frame; anything longer is garbage.
constexpr int kRtuMaxFrame = 256;

// Length of the RTU frame that begins buf: 0 when more bytes are needed to
// tell, -1 when the function code gives no length (such a frame ends at
// silence). Replies: exception 5, functions 1-4 5 + byte count, 5/6/15/16 8.
int rtuReplyLength(const QByteArray &buf);
// Requests: functions 1-6 8, 15/16 9 + byte count.
int rtuRequestLength(const QByteArray &buf);

// Splits a frame into GATT writes of at most attMtu - 3 bytes (an ATT MTU
// below the minimum of 23 counts as 23). An empty frame gives no writes.
QList<QByteArray> splitToMtu(const QByteArray &frame, int attMtu);

// Collects bytes arriving in pieces and hands out whole frames.
// Frames of known length are handed out once complete and only when their
// CRC passes; a bad CRC, a frame longer than kRtuMaxFrame or an incomplete
// frame at silence drops what is buffered. Bytes whose length the function
// code does not tell (bootloader frames are not Modbus) are handed out
// unchanged: replies at silence, requests at once.
class FrameAssembler {
public:
    enum class Kind { Replies, Requests };
    FrameAssembler(Kind kind, int silenceMs) : m_kind(kind), m_silenceMs(silenceMs) {}

    QList<QByteArray> feed(const QByteArray &bytes, qint64 nowMs);
    // Call when the time-out may have passed: flushes or drops stale bytes.
    QList<QByteArray> poll(qint64 nowMs);
    bool pending() const { return !m_buf.isEmpty(); }
    // When poll should next be called (only while pending).
    qint64 deadline() const { return m_lastMs + m_silenceMs; }
    int droppedBytes() const { return m_dropped; }
    void clear() { m_buf.clear(); }
    // Requests only: bootloader requests are framed by their length byte
    // (the bridge's upgrade mode). Such a frame is handed out unchanged,
    // whatever its CRC, as is one still short at silence.
    void setBootFraming(bool on) { m_bootFraming = on; }

private:
    int lengthOf(const QByteArray &buf) const;
    void drop();

    Kind m_kind;
    int m_silenceMs;
    QByteArray m_buf;
    qint64 m_lastMs = 0;
    int m_dropped = 0;
    bool m_bootFraming = false;
};

} // namespace pv
