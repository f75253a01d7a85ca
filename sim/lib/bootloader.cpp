/*
 * Plays a device's bootloader, and the part its application has in an update. hears() and takes()
 * tell whether a frame concerns it; serve() brings the state up to date with settle(), handles the
 * frame by its code and returns an Outcome with or without a reply. An update goes through 0x05
 * and 0x06 to enter, 0x12 to erase, 0x10 or 0x20 for blocks, 0x13 for the checksum and 0x14 to
 * finish. No clock runs here: time is the nowUs passed in, so the state moves on only when a call
 * comes.
 */
#include "lib/bootloader.h"

#include "lib/device.h"
#include "lib/frames.h"
#include "lib/imageversion.h"

#include "link/crc.h"

#include <algorithm>

namespace pvsim {

namespace {

constexpr quint8 kBroadcastRoute = 0xE0;
constexpr quint8 kRouteLogger = 0x35;

quint8 bootByteAt(const QByteArray &b, int i)
{
    return quint8(b.at(i));
}

// Low byte first: 78 56 34 12 reads as 0x12345678. putU32() writes the same order.
quint32 u32(const QByteArray &b, int i)
{
    return quint32(bootByteAt(b, i)) | quint32(bootByteAt(b, i + 1)) << 8 | quint32(bootByteAt(b, i + 2)) << 16 | quint32(bootByteAt(b, i + 3)) << 24;
}

void putU32(QByteArray &b, quint32 v)
{
    for (int k = 0; k < 4; ++k)
        b.append(char(v >> (8 * k)));
}

// FF FF, address, aux, L, code, data, CRC.
QByteArray reply(int address, quint8 code, const QByteArray &data, int aux = 0)
{
    QByteArray r;
    r.append(char(0xFF));
    r.append(char(0xFF));
    r.append(char(address));
    r.append(char(aux));
    // The length counts the code and the data, except in a one-byte progress reply, where it is 1.
    // A refused 0x10 also carries code 0x90, but with no data, so it gets 1 either way.
    r.append(char(code == 0x90 && data.size() == 1 ? 1 : data.size() + 1));
    r.append(char(code));
    r.append(data);
    return appendCrc(r);
}

// Decides what 0x14 does: these processors pass through Mode::Process, the others reboot at once.
bool hasInternalProcess(int processor)
{
    return (processor >= 8 && processor <= 12) || processor == 35;
}

} // namespace

Bootloader::Bootloader(const BootConfig &config)
{
    setConfig(config);
}

void Bootloader::setConfig(const BootConfig &config)
{
    m_config = config;
    m_swMajor = config.swMajor;
    m_swMinor = config.swMinor;
    m_mode = config.startInBootloader ? Mode::Boot : Mode::Application;
    m_retriesLeft = config.retry.afterBlock > 0 ? config.retry.times : 0;
    m_lostAddress = -1;
    m_eraseStartUs = -1;
    m_reboots = 0;
}

// Ends the processing stage once processMs has passed. With progressStuckAt set it never ends by
// time.
void Bootloader::settle(qint64 nowUs)
{
    if (m_mode != Mode::Process || m_config.progressStuckAt >= 0)
        return;
    if (nowUs - m_processStartUs >= qint64(m_config.processMs) * 1000)
        reboot();
}

// Being const it cannot call settle(), so it repeats that time test and gives the right answer
// before the mode has been changed. Mode1 still counts as the application.
bool Bootloader::inApplication(qint64 nowUs) const
{
    if (m_mode == Mode::Process && m_config.progressStuckAt < 0 &&
        nowUs - m_processStartUs >= qint64(m_config.processMs) * 1000)
        return true;
    return m_mode == Mode::Application || m_mode == Mode::Mode1;
}

// The application's rate is heard in every mode, the bootloader's own rate only outside the
// application.
bool Bootloader::hears(int baud, int appBaud, qint64 nowUs) const
{
    return baud == appBaud || (!inApplication(nowUs) && baud == m_config.bootBaud);
}

// If no version can be read from the flash, the old one stays.
void Bootloader::reboot()
{
    m_mode = Mode::Application;
    m_processed = true;
    if (m_config.keepOldVersion)
        return;
    // The application now runs the image's version, as its meta block says.
    if (const std::optional<ImageVersion> v = imageSoftwareVersion(flashDump(nullptr))) {
        m_swMajor = v->major;
        m_swMinor = v->minor;
    }
}

bool Bootloader::takes(const QByteArray &frame, int id, bool viaLogger, qint64 nowUs) const
{
    if (frame.size() < 8)
        return false;
    const quint8 code = bootByteAt(frame, 5);
    // The progress request spreads the ID over two bytes, low byte first, so 0x34 0x12 means
    // 0x1234. It must be tested before the route, which sits in that second byte in other frames.
    if (code == 0x90 && bootByteAt(frame, 4) == 1)
        return (bootByteAt(frame, 0) | bootByteAt(frame, 1) << 8) == id;
    if (bootByteAt(frame, 1) == kBroadcastRoute) {
        if (inApplication(nowUs))
            return false;
        // The second program form names the path in its first byte.
        if (code == 0x20)
            return bootByteAt(frame, 0) == (viaLogger ? kRouteLogger : 0x00);
        return bootByteAt(frame, 0) == 0x00;
    }
    return bootByteAt(frame, 0) == id;
}

// Runs over the written bytes in address order, whatever order the blocks came in. Gaps are
// skipped here, while flashDump() fills them with 0xFF.
quint16 Bootloader::checksum() const
{
    quint32 crc = 0xFFFF;
    for (const auto &[address, byte] : m_flash)
        crc = pv::Crc16Continue(&byte, 1, quint8(crc & 0xFF), quint8(crc >> 8));
    return quint16(crc);
}

QByteArray Bootloader::flashDump(quint32 *first) const
{
    if (m_flash.empty()) {
        if (first)
            *first = 0;
        return QByteArray();
    }
    const quint32 lo = m_flash.begin()->first;
    // The end may lie past the last written byte: with data from 0x1000 to 0x10FF and a reserved
    // end of 0x1200 the dump is 0x200 bytes, the second half 0xFF.
    const quint32 hi = std::max(m_flash.rbegin()->first + 1, m_reservedEnd);
    QByteArray out(int(hi - lo), char(0xFF));
    for (const auto &[address, byte] : m_flash)
        out[int(address - lo)] = char(byte);
    if (first)
        *first = lo;
    return out;
}

Outcome Bootloader::serve(const QByteArray &frame, int replyAddress, quint32 productId, const QByteArray &serial,
                          qint64 nowUs)
{
    settle(nowUs);
    Outcome out;
    out.function = bootByteAt(frame, 5);
    const quint8 code = bootByteAt(frame, 5);
    const int length = bootByteAt(frame, 4);
    // Leaves out the six header bytes and the two CRC bytes. The frame must have at least 8 bytes,
    // which takes() checks.
    const QByteArray data = frame.mid(6, frame.size() - 8);
    const bool app = inApplication(nowUs);
    auto answer = [&](const QByteArray &d, int aux = 0) {
        out.answered = true;
        out.frame = reply(replyAddress, code, d, aux);
    };

    // What the application answers; the bootloader answers everything.
    const bool appCommand = code <= 0x06 || code == 0x16 || code == 0x90;
    if (app && !appCommand)
        return out;
    // A refused command is not carried out, so mode and flash stay as they were.
    if (m_config.refuse.contains(code)) {
        out.answered = true;
        out.frame = reply(replyAddress, quint8(code | 0x80), QByteArray());
    } else {
        switch (code) {
        case 0x00:
            if (length == 1) {
                QByteArray d;
                putU32(d, productId);
                answer(d, 0x01);
            }
            break;
        case 0x01: answer(serial.leftJustified(16, '\0', true)); break;
        case 0x02: answer(m_config.model.leftJustified(16, ' ', true)); break;
        case 0x03:
        case 0x04:
            if (data.size() == 1 && bootByteAt(data, 0) == m_config.processor) {
                QByteArray d;
                d.append(char(m_config.processor));
                d.append(char(code == 0x03 ? m_config.hwMinor : m_swMinor));
                d.append(char(code == 0x03 ? m_config.hwMajor : m_swMajor));
                answer(d);
            } else {
                out.answered = true;
                out.frame = reply(replyAddress, quint8(code | 0x80), QByteArray());
            }
            break;
        case 0x05:
        case 0x06: {
            const QByteArray guard = code == 0x05 ? metaStartMarker() : metaEndMarker();
            // A wrong marker gets no answer and changes nothing. The right ones lead from
            // Application to Mode1 with 0x05 and on to Boot with 0x06.
            if (data != guard)
                break;
            if (code == 0x05 && m_mode == Mode::Application)
                m_mode = Mode::Mode1;
            else if (code == 0x06 && m_mode == Mode::Mode1)
                m_mode = Mode::Boot;
            else if (code == 0x06 && m_mode == Mode::Application)
                break; // mode2 without mode1
            answer(QByteArray());
            break;
        }
        case 0x11:
            if (data.size() == 1)
                answer(data);
            break;
        case 0x12:
            if (data.size() == 5) {
                // Forgets the old image and restarts the block count, but not the retries left.
                // The reply is delayed by the erase time.
                m_flash.clear();
                m_reservedEnd = 0;
                m_blocks = 0;
                m_eraseStartUs = nowUs;
                QByteArray d(1, char(1));
                putU32(d, u32(data, 1));
                answer(d);
                out.delayUs = qint64(m_config.eraseMs) * 1000;
            }
            break;
        case 0x10:
        case 0x20: {
            // 0x10 has only the address before its bytes; 0x20 adds the end of the reserved range.
            // A block that is taken normally gets no reply.
            const int head = code == 0x10 ? 4 : 8;
            if (data.size() < head)
                break;
            const quint32 address = u32(data, 0);
            ++m_blocks;
            const BootConfig::Retry &rf = m_config.retry;
            // With afterBlock 3 and times 2, the third block is hit, its address is remembered,
            // and its first repeat is hit too. The second repeat finds no retries left and is
            // stored.
            const bool lostNow = m_retriesLeft > 0 &&
                                 (m_blocks == rf.afterBlock || (m_lostAddress >= 0 && address == quint32(m_lostAddress)));
            if (lostNow && !rf.ask) {
                --m_retriesLeft;
                m_lostAddress = address;
            } else if (lostNow) {
                --m_retriesLeft;
                m_lostAddress = address;
                QByteArray d;
                putU32(d, rf.address >= 0 ? quint32(rf.address) : address);
                out.answered = true;
                out.frame = reply(replyAddress, quint8(rf.code), d);
                out.delayUs = qint64(rf.delayMs) * 1000;
            }
            if (!lostNow || !rf.lose) {
                for (int k = head; k < data.size(); ++k)
                    m_flash[address + quint32(k - head)] = bootByteAt(data, k);
                if (code == 0x20)
                    m_reservedEnd = std::max(m_reservedEnd, u32(data, 4));
            }
            if (m_config.rebootAfterBlocks > 0 && m_blocks >= m_config.rebootAfterBlocks &&
                (m_config.rebootTimes == 0 || m_reboots < m_config.rebootTimes)) {
                // Drops back without reboot(), so the version stays the old one. A rebootTimes of
                // 0 sets no limit.
                m_mode = Mode::Application;
                ++m_reboots;
            }
            break;
        }
        case 0x13:
            if (data.size() == 5) {
                // The size must equal the number of distinct addresses written, so a repeated
                // block is not counted twice.
                if (u32(data, 1) != quint32(m_flash.size())) {
                    out.answered = true;
                    out.frame = reply(replyAddress, quint8(code | 0x80), QByteArray());
                    break;
                }
                const quint16 sum = m_config.wrongChecksum ? quint16(checksum() ^ 0x5A5A) : checksum();
                QByteArray d(1, char(0));
                d.append(char(sum & 0xFF));
                d.append(char(sum >> 8));
                answer(d);
            }
            break;
        case 0x14:
            answer(QByteArray(1, char(1)));
            m_eraseStartUs = -1;
            if (hasInternalProcess(m_config.processor)) {
                m_mode = Mode::Process;
                m_processStartUs = nowUs;
            } else {
                reboot();
            }
            break;
        case 0x16:
            if (m_config.version >= 3) {
                QByteArray d(1, char(m_config.version));
                d.append(QByteArray(4, '\0'));
                answer(d);
            }
            break;
        case 0x90: {
            // With eraseMs 4000, one second after the erase began gives 1000000 * 100 / 4000000 =
            // 25 percent.
            if (m_mode == Mode::Boot && m_eraseStartUs >= 0) {
                // Between bank select and done the request reports the erase.
                const qint64 erase = qint64(std::max(1, m_config.eraseMs)) * 1000;
                const int percent = int(std::min<qint64>(100, (nowUs - m_eraseStartUs) * 100 / erase));
                answer(QByteArray(1, char(percent)), (replyAddress >> 8) & 0xFF);
                break;
            }
            if (m_config.progressSilent || (m_mode != Mode::Process && !m_processed))
                break;
            int percent = 100;
            if (m_mode == Mode::Process) {
                // Microseconds over 10 times the milliseconds give percent: 500000 / 10 / 2000 =
                // 25 for processMs 2000.
                percent = int(std::min<qint64>(100, (nowUs - m_processStartUs) / 10 / std::max(1, m_config.processMs)));
                if (m_config.progressStuckAt >= 0)
                    percent = std::min(percent, m_config.progressStuckAt);
            }
            answer(QByteArray(1, char(percent)), (replyAddress >> 8) & 0xFF);
            if (percent >= 100)
                reboot();
            break;
        }
        default: break;
        }
    }
    // Only frames that would be answered are counted, so 3 drops the third, sixth and so on. The
    // command has taken effect by then; just its reply is lost.
    if (out.answered && m_config.dropEvery > 0 && ++m_replies % m_config.dropEvery == 0)
        out.answered = false;
    return out;
}

} // namespace pvsim
