/*
 * Builds and parses the serial-number frames on bare buffers, then drives them over the link with
 * the scan table as shared state. A scan runs ClearScanTable, AutoIdScanBroadcast, then
 * QueryIdRaw, which files each new serial with the speed code in use. QueryIdBySerial asks one
 * serial for its ID, while SetId and ReadScanModelNames walk the table and work on entries whose
 * ScanId is assignable. These routines only ever zero ScanId, so the caller must store the IDs
 * before either walk.
 */
#include "link/autoid.h"

#include "common/waits.h"
#include "link/crc.h"
#include "link/modbus.h"

#include <algorithm>
#include <cstring>

// Commissioning a bus whose inverters all carry the same address: find them
// by serial number, ask each for its ID, give each its own ID and speed.
// The waits are the inverters' own timing, fixed rather than reply-driven:
// every device of the bus answers the broadcast within them.
namespace pv {

namespace {

constexpr int kScanAnswerWaitMs = 3000;
constexpr int kScanAnswerLoggerExtraMs = 4000;
constexpr int kSerialReplyWaitMs = 1000;
constexpr int kSerialQueryTries = 3;
constexpr int kSetIdTries = 5;
constexpr int kSetIdAnswerWaitMs = 500;
constexpr int kSetIdRetryPauseMs = 500;
constexpr int kAfterSetIdMs = 3000;
constexpr int kCarrierSettleMs = 3000;
constexpr int kCarrierTries = 3;

constexpr uint32_t kLoggerCarrierRegister = 60860;
constexpr uint32_t kModelNameRegister = 44032;
constexpr int kModelNameWords = 8;

bool serialByteKept(uint8_t b)
{
    return (b >= 0x30 && b <= 0xA5) || b == 0x00 || b == 0x20;
}

// The Auto-ID frame of length bytes in TxBuf, sent after the input is
// discarded: bytes from before it are no answer to it. 0 written and
// logged; 1 the port failed.
uint32_t sendAutoIdFrame(Modbus &link, int length)
{
    link.TxLen = length;
    // A failed discard skips the write, and logging follows a successful write, so no unsent frame
    // is logged.
    if (link.Comm.DiscardInput() != 0 || link.Comm.Write(length) != 0)
        return 1;
    link.LogTxRaw();
    return 0;
}

} // namespace

int BuildScanBroadcast(uint8_t *frame)
{
    frame[0] = 0x55;
    frame[1] = 0xAA;
    frame[2] = 0xAC;
    frame[3] = 0x0F;
    return AppendCrc16(frame, 4);
}

int BuildSerialQuery(uint8_t *frame, const ScanSerial &serial)
{
    frame[0] = 0x55;
    frame[1] = 0xBB;
    std::memcpy(frame + 2, serial.data(), kSerialBytes);
    return AppendCrc16(frame, 2 + kSerialBytes);
}

int BuildSetIdFrame(uint8_t *frame, int id, const ScanSerial &serial)
{
    frame[0] = 0xAA;
    frame[1] = 0x55;
    frame[2] = uint8_t(id);
    std::memcpy(frame + 3, serial.data(), kSerialBytes);
    // The serial fills bytes 3 to 18, which puts the closing 0x55 and the repeated ID at 19 and
    // 20.
    frame[19] = 0x55;
    frame[20] = uint8_t(id);
    return kSetIdLength;
}

std::vector<ScanSerial> ScanAnswersIn(const uint8_t *bytes, int count)
{
    std::vector<ScanSerial> out;
    if (!bytes)
        return out;
    // Moves one byte at a time, so stray bytes ahead of an answer do not hide it. With 45 bytes
    // the start runs from 0 to 25; fewer than 20 give an empty list.
    for (int at = 0; at + kScanAnswerLength <= count; ++at) {
        const uint8_t *f = bytes + at;
        if (f[0] != 0x55 || f[1] != 0xAA || !CrcTrailerOk(f, kScanAnswerLength))
            continue;
        // Zeroed first, so index 16 stays the terminator even when all 16 bytes are copied; the
        // CRC at 18 and 19 is not reached.
        ScanSerial s{};
        for (int i = 0; i < kSerialBytes && serialByteKept(f[2 + i]); ++i)
            s[size_t(i)] = char(f[2 + i]);
        out.push_back(s);
    }
    return out;
}

int SerialReplyId(const uint8_t *bytes, int count, const ScanSerial &serial)
{
    if (!bytes || count < kSerialReplyMinLength || bytes[0] != 0x55 || bytes[1] != 0xBB)
        return 0;
    // The shortest accepted reply has 17 bytes: three of header and 14 of serial, so the last two
    // stored bytes cannot be compared. A reply carrying ID 0 reads as no answer.
    if (std::memcmp(bytes + 3, serial.data(), 14) != 0)
        return 0;
    return bytes[2];
}

bool SetIdAnswerMatches(const uint8_t *bytes, int count, int id)
{
    return bytes && count >= kSetIdAnswerMinLength && bytes[0] == 0xAA && bytes[1] == 0x55 &&
           bytes[2] == uint8_t(id);
}

QString SerialUpToZero(const ScanSerial &serial)
{
    const auto end = std::find(serial.begin(), serial.end(), '\0');
    return QString::fromLatin1(serial.data(), int(end - serial.begin()));
}

QString SerialShown(const ScanSerial &serial)
{
    QString out;
    for (int i = 0; i < kSerialBytes; ++i) {
        const uint8_t b = uint8_t(serial[size_t(i)]);
        if (b >= 0x30 && b <= 0x7A)
            out += QChar(b);
    }
    return out;
}

// ---------------------------------------------------------------- routines

uint32_t Modbus::AutoIdScanBroadcast()
{
    ExchangeGuard guard(*this);
    if (guard.refused())
        return 1;
    return sendAutoIdFrame(*this, BuildScanBroadcast(Comm.TxBuf.data()));
}

int Modbus::QueryIdRaw(int code)
{
    ExchangeGuard guard(*this);
    if (guard.refused())
        return -1;
    // Through the logger the two waits add up to 7 s, against 3 s otherwise.
    if (ConnMode == ModeLogger)
        DelayMs(kScanAnswerLoggerExtraMs);
    DelayMs(kScanAnswerWaitMs);
    if (Comm.ReadNow() != 0)
        return -1;
    LogRxRaw();
    for (const ScanSerial &serial : ScanAnswersIn(Comm.RxBuf.data(), std::clamp<int>(Comm.RxCount, 0, Tcomm::kRxSize))) {
        // Compared as text: an empty serial number equals a free entry.
        const bool known = std::any_of(ScanSn.begin(), ScanSn.end(), [&](const ScanSerial &held) {
            // Relies on the terminating zero of both arrays. Serials that differ only after an
            // embedded zero count as the same one.
            return std::strcmp(held.data(), serial.data()) == 0;
        });
        if (known)
            continue;
        const auto free = std::find_if(ScanSn.begin(), ScanSn.end(), [](const ScanSerial &s) { return s[0] == 0; });
        if (free == ScanSn.end())
            continue;
        const size_t e = size_t(free - ScanSn.begin());
        std::memcpy(ScanSn[e].data(), serial.data(), kSerialBytes);
        ScanSn[e][kSerialBytes] = 0;
        // The code is kept as given: SetId and ReadScanModelNames later pass it to SetBaud in
        // serial mode or to the carrier choice in logger mode, so it must be in that mode's terms.
        ScanBaud[e] = code;
        ++ScanCount;
    }
    return 0;
}

// ScanBaud and ScanSetOk keep their old values: the first is rewritten when an entry is filled,
// the second when SetId runs.
uint32_t Modbus::ClearScanTable()
{
    for (ScanSerial &s : ScanSn)
        s.fill(0);
    ScanId.fill(0);
    ScanCount = 0;
    return 0;
}

uint32_t Modbus::SendSerialQuery(const ScanSerial &serial)
{
    ExchangeGuard guard(*this);
    if (guard.refused())
        return 1;
    return sendAutoIdFrame(*this, BuildSerialQuery(Comm.TxBuf.data(), serial));
}

int Modbus::ReadSerialReply(const ScanSerial &serial)
{
    ExchangeGuard guard(*this);
    if (guard.refused())
        return -1;
    DelayMs(kSerialReplyWaitMs);
    if (ConnMode == ModeLogger)
        DelayMs(kSerialReplyWaitMs);
    if (Comm.ReadNow() != 0)
        return -1;
    LogRxRaw();
    return SerialReplyId(Comm.RxBuf.data(), std::clamp<int>(Comm.RxCount, 0, Tcomm::kRxSize), serial);
}

// Returns the ID, 0 after three unanswered tries, or -1 at once when the port fails or the
// exchange is refused. Silence costs at least 3 s, or 6 s through the logger.
int Modbus::QueryIdBySerial(const ScanSerial &serial)
{
    for (int attempt = 0; attempt < kSerialQueryTries; ++attempt) {
        if (SendSerialQuery(serial) != 0)
            return -1;
        const int id = ReadSerialReply(serial);
        if (id != 0) // an ID, or the port failed
            return id;
    }
    return 0;
}

uint32_t Modbus::WriteLoggerCarrier(int carrier, int tries)
{
    // The carrier write goes to slave 1, so the address in force is put back afterwards, whether
    // or not the write was confirmed.
    const uint8_t inForce = SlaveId;
    SlaveId = 1;
    const uint32_t result = RequestRetry(kLoggerCarrierRegister, uint16_t(carrier), 6, tries) == RetryOutcome::Valid ? 0 : 1;
    SlaveId = inForce;
    return result;
}

void CarrierChoice::select(int carrier)
{
    // m_last starts at -1, so the first real carrier is written. Entries on 3, 3, 4 cost two
    // switches and two settling waits.
    if (carrier == m_last)
        return;
    m_link.WriteLoggerCarrier(carrier, m_tries);
    m_last = carrier;
    DelayMs(kCarrierSettleMs);
}

uint32_t Modbus::SetId(int choice)
{
    CarrierChoice carrier(*this, kCarrierTries);
    int total = 0;
    for (int e = 0; e < kScanEntries; ++e)
        total += AssignableId(ScanId[size_t(e)]) ? 1 : 0;
    int handled = 0;
    for (int e = 0; e < kScanEntries; ++e) {
        const size_t i = size_t(e);
        // Cleared before the ID test, so skipped entries do not keep a result from an earlier run.
        ScanSetOk[i] = 0;
        const int id = ScanId[i];
        if (!AssignableId(id))
            continue;
        View().setStatusPanel(2, QStringLiteral("Set ID %1 of %2").arg(++handled).arg(total));
        if (ConnMode == ModeSerial)
            SetBaud(ScanBaud[i]);
        else if (ConnMode == ModeLogger)
            carrier.select(ScanBaud[i]);
        // Silence costs about 1 s a try and leaves the entry at 0 while the run goes on. A refused
        // exchange or port failure ends the whole run with 1.
        for (int attempt = 0; attempt < kSetIdTries; ++attempt) {
            bool answered = false;
            {
                // This guard's block ends before SetLinkSpeed, which makes requests of its own.
                ExchangeGuard guard(*this);
                if (guard.refused())
                    return 1;
                if (sendAutoIdFrame(*this, BuildSetIdFrame(Comm.TxBuf.data(), id, ScanSn[i])) != 0)
                    return 1;
                DelayMs(kSetIdAnswerWaitMs);
                if (Comm.ReadNow() != 0)
                    return 1;
                LogRxRaw();
                answered = SetIdAnswerMatches(Comm.RxBuf.data(), std::clamp<int>(Comm.RxCount, 0, Tcomm::kRxSize), id);
            }
            if (answered) {
                // The speed change comes after the ID is confirmed because SetLinkSpeed addresses
                // the device by ScanId. On success it also updates the entry's ScanBaud, so later
                // requests use the new speed.
                View().logLine(LinkLog::Commission, QStringLiteral("Set ID:%1 OK").arg(id));
                // An unconfirmed speed leaves the device where it was: the
                // entry is not done, and its ID is not sent again.
                ScanSetOk[i] = SetLinkSpeed(e, choice) == 0 ? 1 : 0;
                DelayMs(kAfterSetIdMs);
                break;
            }
            View().logLine(LinkLog::Commission, QStringLiteral("Set ID:%1 Fail").arg(id));
            DelayMs(kSetIdRetryPauseMs);
        }
    }
    // Means the table was walked to its end; which devices were set stands in ScanSetOk.
    return 0;
}

uint32_t Modbus::ReadScanModelNames(std::array<QString, kScanEntries> *names)
{
    CarrierChoice carrier(*this, kCarrierTries);
    if (names)
        names->fill(QString());
    for (int e = 0; e < kScanEntries; ++e) {
        const size_t i = size_t(e);
        if (!AssignableId(ScanId[i]))
            continue;
        if (ConnMode == ModeSerial)
            SetBaud(ScanBaud[i]);
        else if (ConnMode == ModeLogger)
            carrier.select(ScanBaud[i]);
        SlaveId = uint8_t(ScanId[i]);
        // A failed request stops the walk, while a reply that is not accepted only leaves that
        // entry's name empty.
        if (Request(kModelNameRegister, kModelNameWords, 3) != 0)
            return 1;
        if (!Accepted(3) || !names)
            continue;
        QString name;
        // Eight registers give 16 characters, starting after the address, function and byte count
        // of the reply.
        for (int k = 0; k < 2 * kModelNameWords; ++k)
            name += QChar(RxFrame[size_t(3 + k)]);
        // A shorter name is padded with zero bytes, which no field shows.
        while (name.endsWith(QChar(0)))
            name.chop(1);
        (*names)[i] = name;
    }
    return 0;
}

} // namespace pv
