#pragma once
#include "platform/serialport.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

// The serial port object of the inverter link: opens a port by name at 4800
// baud, applies a rate by baud index, writes a frame from TxBuf and reads
// what has arrived into RxBuf, at once or after a bounded series of 40 ms
// polls. It knows nothing of frames or CRCs.
//
// A Tcomm can be copied whole: the copy shares the open device (the upgrade
// takes over the link's open port that way), and a close through either
// closes it for both.
namespace pv {

class Tcomm {
public:
    static constexpr int kRxSize = 8192;
    static constexpr int kTxSize = 512;
    // A queue this long no longer fits RxBuf with its terminating zero.
    static constexpr int kRxOverflow = kRxSize - 1;
    static constexpr int kOpenRate = 4800;
    static constexpr int kPollMs = 40;

    // The open port; closed until Open succeeds.
    SerialPort Handle;
    // The bytes of the last read, followed by a terminating zero.
    std::array<uint8_t, kRxSize> RxBuf{};
    // The frame to write; callers build it here.
    std::array<uint8_t, kTxSize> TxBuf{};
    // Bytes the last read took from the port (0 when none).
    int32_t RxCount = 0;
    // The rate last applied by SetBaud (0 before any).
    int32_t Baud = 0;

    // Opens the port by name (a device path, or a name under /dev) for
    // reading and writing, not shared, 8N1 at 4800 baud, queues purged, DTR
    // and RTS low. 0 opened; 1 not opened ("COM Can't Open: " with the
    // port's path and the system's reason shown).
    int Open(const QString &name);
    // Applies the rate of a baud index (1 9600 ... 5 115200, else 19200).
    // Baud takes the new rate even when the port refuses it. 0 applied.
    int SetBaud(int index);
    // Applies a rate itself (re-applying the rate in force after a re-open).
    int SetRate(int rate);
    // Writes the first count bytes of TxBuf. 0 written.
    int Write(int count);
    // Takes everything received so far into RxBuf. 0 done (possibly nothing).
    int ReadNow();
    // Polls every 40 ms, at most 4 times for fewer than 10 expected bytes, 6
    // for 10 to 20, 10 for more; ends as soon as the expected count has
    // arrived (waking on arrival inside a poll) or when two polls have seen
    // exactly 5 bytes (an exception reply); then takes what is there. The
    // window's messages are handled while it waits. 0 done.
    int ReadWait(int expected);
    // The whole frame's length from its first count bytes.
    using LengthOf = int (*)(const uint8_t *bytes, int count);
    // As ReadWait for a frame whose header announces its length: once bytes
    // have come, the wait goes on (with the polls the rest allows) until
    // lengthOf of them has come or the line stays quiet. 0 done.
    int ReadWaitAnnounced(int expected, LengthOf lengthOf);
    // Received bytes waiting to be read; 0 when closed or the query fails.
    int QueuedBytes();
    // Drops what has arrived and not been read: bytes of an earlier, late
    // reply must never be taken for the next one. 0 done.
    int DiscardInput();
    // Drops what arrives until the line has been quiet for quietMs, at most
    // maxMs in all (0 and 0: only what is there now). The dropped bytes are
    // appended to *dropped (when given) up to kRxSize. The window's messages
    // are handled while it waits. 0 done.
    int SettleInput(int quietMs, int maxMs, QByteArray *dropped);
    // Releases the port. Always 0.
    int Close();

    bool IsOpen() const { return Handle.isOpen(); }

    // The poll limit of ReadWait for an expected length.
    static int PollLimit(int expected);

private:
    // ReadWait for expected more bytes after the first keep of RxBuf.
    int readWait(int expected, int keep);
    // ReadNow's steps after the count is known: queued bytes after keep.
    int takeQueued(int queued, int keep);
};

} // namespace pv
