/*
 * Answers requests for the simulated inverter, the logger and the bridge's control registers.
 * serveModbus checks a Modbus PDU and turns it into readable, read and write calls on a
 * RegisterHost, so the three hosts share one set of protocol rules. Device lays sweeps, histories,
 * clocks, calibration and paged windows over a plain register map, and its access methods must
 * agree on who owns a register. An Outcome carries the reply, the writes made and any new speed,
 * carrier or id; these last are reported and not applied here. Time comes in as nowUs, so no
 * method asks a clock itself.
 */
#include "lib/device.h"
#include "lib/commandwords.h"

#include "lib/frames.h"
#include "lib/wire.h"

#include "link/crc.h"

#include <QDateTime>

namespace pvsim {

namespace {

// Makes the byte unsigned: where char is signed, 0x90 would otherwise come out negative. The index
// is not checked, so the caller must know the frame is long enough.
quint8 byteAt(const QByteArray &b, int i)
{
    return quint8(b.at(i));
}

// One existing register is enough for a range to be answered; serveModbus fills the gaps with 0
// and refuses only a range with none at all.
bool anyReadable(const RegisterHost &host, Space space, int first, int count, qint64 nowUs)
{
    for (int r = first; r < first + count; ++r)
        if (host.readable(space, r, nowUs))
            return true;
    return false;
}

// A frame outside Modbus that the device does not answer.
Outcome silentFrame()
{
    Outcome out;
    out.function = -1;
    return out;
}

// The answer to a frame outside Modbus: the bytes as sent, with their CRC.
Outcome frameReply(const QByteArray &bytes)
{
    Outcome out = silentFrame();
    out.answered = true;
    out.frame = appendCrc(bytes);
    return out;
}

} // namespace

// The function code comes back with its top bit set, followed by the reason: function 3 with code
// 2 gives 83 02.
QByteArray exceptionPdu(int function, int code)
{
    QByteArray p;
    p.append(char((function | 0x80) & 0xFF));
    p.append(char(code));
    return p;
}

// Takes the PDU without address and checksum. An unknown function gets exception 1, a wrong length
// or quantity 3, a range that does not exist 2, tested in this order. An empty PDU gets no answer.
Outcome serveModbus(RegisterHost &host, const QByteArray &pdu, qint64 nowUs)
{
    Outcome out;
    if (pdu.isEmpty())
        return out;
    out.answered = true;
    const int fc = byteAt(pdu, 0);
    out.function = fc;
    if (fc != 1 && fc != 3 && fc != 4 && fc != 5 && fc != 6) {
        out.pdu = exceptionPdu(fc, 0x01);
        return out;
    }
    // The five functions served here have the same request form: function, two bytes of address,
    // two bytes of quantity or value.
    if (pdu.size() != 5) {
        out.pdu = exceptionPdu(fc, 0x03);
        return out;
    }
    const int address = word(pdu, 1);
    const int arg = word(pdu, 3);
    // The wire counts from 0 and the hosts count from 1, so address 831 is register 832.
    const int reg = address + 1;
    out.firstReg = reg;
    // For a write, arg is the value and not a quantity. These fields are set before the range
    // checks, so a refused request also tells what it asked for.
    out.count = (fc == 5 || fc == 6) ? 1 : arg;

    switch (fc) {
    case 1: {
        if (arg < 1 || arg > 2000) {
            out.pdu = exceptionPdu(fc, 0x03);
            break;
        }
        // The sum is the number of the last register asked for. Address 65535 with a quantity of 1
        // reaches 65536 and passes; a quantity of 2 does not.
        if (address + arg > 65536 || !anyReadable(host, Space::Coil, reg, arg, nowUs)) {
            out.pdu = exceptionPdu(fc, 0x02);
            break;
        }
        // Rounds up to whole bytes: 10 coils take 2 bytes, and the coil with index 9 is bit 1 of
        // the second. Unused bits and missing coils stay 0.
        const int nbytes = (arg + 7) / 8;
        QByteArray data(nbytes, '\0');
        for (int i = 0; i < arg; ++i)
            if (host.readable(Space::Coil, reg + i, nowUs) && host.read(Space::Coil, reg + i, nowUs))
                data[i / 8] = char(quint8(data.at(i / 8)) | (1 << (i % 8)));
        out.pdu.append(char(fc));
        out.pdu.append(char(nbytes));
        out.pdu.append(data);
        break;
    }
    case 3:
    case 4: {
        const Space space = fc == 3 ? Space::Holding : Space::Input;
        if (arg < 1 || arg > 125) {
            out.pdu = exceptionPdu(fc, 0x03);
            break;
        }
        if (address + arg > 65536 || !anyReadable(host, space, reg, arg, nowUs)) {
            out.pdu = exceptionPdu(fc, 0x02);
            break;
        }
        out.pdu.append(char(fc));
        out.pdu.append(char(2 * arg));
        // Missing registers inside the range read 0, so the reply has the length its byte count
        // announces.
        for (int i = 0; i < arg; ++i)
            putWord(out.pdu, host.readable(space, reg + i, nowUs) ? host.read(space, reg + i, nowUs) : 0);
        break;
    }
    case 5: {
        // Modbus knows just these two values for a single coil, on and off.
        if (arg != 0xFF00 && arg != 0x0000) {
            out.pdu = exceptionPdu(fc, 0x03);
            break;
        }
        if (!host.readable(Space::Coil, reg, nowUs)) {
            out.pdu = exceptionPdu(fc, 0x02);
            break;
        }
        const int code = host.write(Space::Coil, reg, arg ? 1 : 0, nowUs, out);
        // A successful write is answered with the request itself.
        out.pdu = code ? exceptionPdu(fc, code) : pdu;
        break;
    }
    case 6: {
        // There is no readable check as for coils: the host's write decides and returns the
        // exception code, or 0.
        const int code = host.write(Space::Holding, reg, quint16(arg), nowUs, out);
        out.pdu = code ? exceptionPdu(fc, code) : pdu;
        break;
    }
    }
    return out;
}

// ---------------------------------------------------------------- Device

Device::Device(const DeviceSpec &devSpec, qint64 wallSecs, qint64 nowUs)
    : m_spec(devSpec), m_id(devSpec.id), m_baud(devSpec.baud), m_carrier(devSpec.carrier)
{
    setSerial(m_spec.serial);
    // Each clock of the description starts at the same wall time, tied to the same nowUs.
    for (int i = 0; i < m_spec.clocks.size(); ++i)
        m_clocks.push_back({wallSecs, nowUs});
    // The latest window of each history is what the data file gives.
    auto words = [this](int first, int count) {
        // Stops at the first register the data file does not give, so the result may be short or
        // empty; fill is told the length really found.
        std::vector<quint16> w;
        for (int r = first; r < first + count && m_spec.registers.has(Space::Input, r); ++r)
            w.push_back(m_spec.registers.value(Space::Input, r).value_or(0));
        return w;
    };
    const std::vector<quint16> day = words(kDayWindowRegister, kDayWindowWords);
    const std::vector<quint16> month = words(kMonthWindowRegister, kMonthWindowWords);
    m_history.fill(m_id, day.data(), int(day.size()), month.data(), int(month.size()));
}

// Cuts or pads to exactly 16 bytes, the length the id frames carry and compare.
void Device::setSerial(const QByteArray &serial)
{
    m_spec.serial = serial.leftJustified(16, '\0', true);
}

// The flags hold 16 codes per register, lowest bit first: code 37 is bit 5 of the third register.
// Codes past the last flag word are refused, and so are codes whose flag register does not exist.
bool Device::countryAllowed(int code, qint64 nowUs) const
{
    if (code >= 16 * kCountryFlagWords)
        return false;
    const int reg = kCountryFlagsRegister + code / 16;
    return readable(Space::Input, reg, nowUs) && (read(Space::Input, reg, nowUs) >> (code % 16)) & 1;
}

quint32 Device::clockNow(const ClockState &c, qint64 nowUs) const
{
    // Counts whole seconds since the base was set, and none for a time before it. Base 500 set at
    // 1000000 us gives 502 at 3900000 us.
    const qint64 elapsed = nowUs >= c.baseUs ? (nowUs - c.baseUs) / 1000000 : 0;
    return quint32(c.baseSeconds + elapsed);
}

// With a modulo, only the remainder of the select value chooses the page: 1027 with modulo 256
// gives page 3. A modulo of 0 means the value is used as it is.
int Device::pageOf(const WindowDef &w) const
{
    const int v = m_spec.registers.value(Space::Holding, w.select).value_or(0);
    return w.modulo ? v % w.modulo : v;
}

// If windows overlap, the one given first in the data file wins. The pointer leads into
// m_spec.windows and holds only while that list stays unchanged.
const WindowDef *Device::windowAt(Space space, int reg) const
{
    for (const WindowDef &w : m_spec.windows)
        if (w.contains(space, reg))
            return &w;
    return nullptr;
}

// The start register in the data file switches the sweep on. Without it the same register numbers
// are treated like ordinary ones.
bool Device::sweeps(Space space, int reg) const
{
    return space == Space::Holding && IvSweep::owns(reg) && m_spec.registers.has(Space::Holding, kIvStartRegister);
}

// Holding and input registers both qualify. As with the sweep, a register in the data file, here
// the day select, decides whether the device has this history.
bool Device::keepsHistory(Space space, int reg) const
{
    return space != Space::Coil && EnergyHistory::owns(reg) && m_spec.registers.has(Space::Holding, kDaySelectRegister);
}

bool Device::metersHistory(Space space, int reg) const
{
    return space != Space::Coil && MeterHistory::owns(space == Space::Holding, reg) &&
           m_spec.registers.has(Space::Holding, MeterHistory::kSelect[0]);
}

// Has to cover whatever read and write handle specially: serveModbus takes a register that is not
// readable for missing and returns 0 without calling read. A legacy device has no Modbus registers
// at all.
bool Device::readable(Space space, int reg, qint64) const
{
    if (m_spec.legacy)
        return false;
    if (sweeps(space, reg) || keepsHistory(space, reg) || metersHistory(space, reg))
        return true;
    if (space == Space::Holding && (reg == kLinkSpeedRegister || reg == kCarrierRegister))
        return true;
    if (m_calib.takes(space, reg) || m_service.takes(space, reg))
        return true;
    for (const ClockDef &c : m_spec.clocks) {
        if (space == Space::Holding && (reg == c.high || reg == c.low))
            return true;
        if (space == c.fieldSpace && reg >= c.firstField && reg < c.firstField + 6)
            return true;
    }
    // A window is readable over its whole length, even on pages for which the data file gives no
    // values.
    return windowAt(space, reg) || m_spec.registers.has(space, reg);
}

// The order of the tests is the order of precedence: a register claimed by a special part hides a
// map entry with the same number. The map comes last and gives 0 for what it lacks.
quint16 Device::read(Space space, int reg, qint64 nowUs) const
{
    // A speed without a code would give a negative number; it reads as 0.
    if (space == Space::Holding && reg == kLinkSpeedRegister)
        return quint16(qMax(0, linkSpeedCodeFromBaud(m_baud)));
    if (space == Space::Holding && reg == kCarrierRegister)
        return quint16(m_carrier);
    if (sweeps(space, reg))
        return m_iv.read(reg, m_spec.registers.value(Space::Holding, kIvTopVoltageRegister).value_or(0), nowUs);
    if (keepsHistory(space, reg))
        return m_history.read(reg, holding(kDaySelectRegister), holding(kMonthSelectRegister));
    if (metersHistory(space, reg))
        return m_meter.read(space == Space::Holding, reg, nowUs);
    for (int i = 0; i < m_spec.clocks.size(); ++i) {
        const ClockDef &c = m_spec.clocks.at(i);
        // The count is one 32-bit number of seconds spread over two registers: 0x6543210F reads
        // 0x6543 in the high one and 0x210F in the low one.
        const quint32 v = clockNow(m_clocks[i], nowUs);
        if (space == Space::Holding && reg == c.high)
            return quint16(v >> 16);
        if (space == Space::Holding && reg == c.low)
            return quint16(v & 0xFFFF);
        if (space == c.fieldSpace && reg >= c.firstField && reg < c.firstField + 6) {
            // The device shows its count as a date and time without any zone.
            const QDateTime t = QDateTime::fromSecsSinceEpoch(v, Qt::UTC);
            // One register per part, in this order from firstField on; the year is given in full.
            const int fields[6] = {t.date().year(), t.date().month(), t.date().day(),
                                   t.time().hour(), t.time().minute(), t.time().second()};
            return quint16(fields[reg - c.firstField]);
        }
    }
    // The calibration's answer can depend on the page selected, so the select value is fetched
    // first and passed along.
    const int measuringPage = m_spec.registers.value(Space::Holding, CalibrationModel::kWindowSelect).value_or(0);
    if (const std::optional<quint16> v = m_calib.read(space, reg, measuringPage))
        return *v;
    if (const std::optional<quint16> v = m_service.read(space, reg))
        return *v;
    if (const WindowDef *w = windowAt(space, reg)) {
        const int page = pageOf(*w);
        const auto it = m_spec.pages.find(PageKey(w->select, page, int(space), reg));
        if (it != m_spec.pages.end())
            return it->second;
        // A page without a stored value reads 0, except that an echo window shows the page number,
        // after any modulo, in its first register.
        return w->echo && reg == w->first ? quint16(page) : 0;
    }
    return m_spec.registers.value(space, reg).value_or(0);
}

// Returns 0 or a Modbus exception code, and adds an entry to out.writes only on success. A new
// speed or carrier is only reported in out: m_baud and m_carrier keep their values, so a read
// gives the old ones until they are set elsewhere.
int Device::write(Space space, int reg, quint16 value, qint64 nowUs, Outcome &out)
{
    if (space == Space::Input || m_spec.legacy)
        return 0x02;
    // Taken before anything changes, as both the record of the write and the bit-command words
    // need the old value.
    const quint16 previous = readable(space, reg, nowUs) ? read(space, reg, nowUs) : 0;
    if (space == Space::Holding)
        if (const int refused = m_policies.apply(reg, value))
            return refused;
    if (space == Space::Holding && reg == kLinkSpeedRegister) {
        const int baud = baudFromLinkSpeedCode(value);
        if (!baud)
            return 0x03;
        out.newBaud = baud;
    } else if (space == Space::Holding && reg == kCarrierRegister) {
        if (value < kCarrierLowest || value > kCarrierHighest)
            return 0x03;
        out.newCarrier = value;
    } else if (space == Space::Holding && reg == kCountryRegister && !countryAllowed(value, nowUs)) {
        // Only a refused code ends here. An allowed one fails the condition and goes on through
        // the branches below like any other value.
        return 0x03;
    } else if (sweeps(space, reg)) {
        if (const int code = m_iv.write(reg, value, nowUs))
            return code;
    } else if (keepsHistory(space, reg)) {
        if (const int code = m_history.write(reg, value, holding(kDaySelectRegister), holding(kMonthSelectRegister)))
            return code;
    } else if (metersHistory(space, reg)) {
        if (const int code = m_meter.write(reg, value, nowUs))
            return code;
    } else if (m_calib.write(space, reg, value)) {
    } else if (const std::optional<int> code = m_service.write(space, reg, value)) {
        // An empty result means the register is not one of the service's and the chain goes on; a
        // result of 0 means it was taken.
        if (*code)
            return *code;
    } else {
        bool done = false;
        for (int i = 0; i < m_spec.clocks.size() && !done; ++i) {
            const ClockDef &c = m_spec.clocks.at(i);
            if (space != Space::Holding || (reg != c.high && reg != c.low))
                continue;
            // Only one half is written; the other is kept as it stands at this moment, and the
            // count runs on from nowUs. With the clock at 0x00010005, writing 2 to the high
            // register gives 0x00020005, and a write to the low one completes the new time.
            const quint32 now = clockNow(m_clocks[i], nowUs);
            const quint32 v = reg == c.high ? (quint32(value) << 16) | (now & 0xFFFF)
                                            : (now & 0xFFFF0000u) | value;
            m_clocks[i] = {qint64(v), nowUs};
            done = true;
        }
        if (!done) {
            const WindowDef *w = windowAt(space, reg);
            if (w) {
                // Goes to the page selected now, so the same register keeps a value of its own on
                // each page.
                m_spec.pages[PageKey(w->select, pageOf(*w), int(space), reg)] = value;
            } else if (m_spec.registers.has(space, reg)) {
                // held is what the register keeps afterwards; for a command it differs from the
                // value written.
                quint16 held = value;
                if (space == Space::Holding) {
                    if (reg == kStoreRegister) {
                        held = 0;
                        // The history's transfer commands, else the guard-word commit.
                        if (!m_history.command(value)) {
                            storeCommand(value);
                            storeCounters();
                        }
                    } else if (reg == kStringValue) {
                        // The value goes to the input register of the selected string, and the
                        // written register keeps it as well.
                        setStringCurrent(value);
                    } else if (const auto result = commandWordResult(reg, value, previous)) {
                        // For a word without a time field, held 0x0005 and a write of 0x8002 give
                        // 0x0007; a write of 0x0004 after that gives 0x0003.
                        held = *result;
                    } else if (reg == kRecordSelect && value == kRecordClear) {
                        clearRideThroughRecord();
                    }
                }
                m_spec.registers.set(space, reg, held);
                // Remembers that counters were written, so that the next store command copies them
                // to the input side.
                if (space == Space::Holding && reg >= kCounterWriteRegister && reg < kCounterWriteRegister + kCounterWords)
                    m_countersWritten = true;
            } else {
                // A write does not create registers: what neither a special part, a window nor the
                // map has is refused.
                return 0x02;
            }
        }
    }
    // Records the value as it was sent, not what a command word left in the register.
    out.writes.append({space, reg, value, previous});
    return 0;
}

// Any value but the two guard words does nothing. Only the input registers of the identity block
// change; m_spec.serial, which the id frames compare, stays as it is.
void Device::storeCommand(quint16 value)
{
    const GuardWords &guards = guardWords();
    if (value != guards.save && value != guards.serial)
        return;
    QByteArray bytes;
    // Seven registers become 14 bytes, low byte first; the branches below bring them into reading
    // order.
    for (int k = 0; k < kSerialRegisters; ++k) {
        const quint16 w = m_spec.registers.value(Space::Holding, kSerialRegister + k).value_or(0);
        bytes.append(char(w & 0xFF));
        bytes.append(char(w >> 8));
    }
    QByteArray text;
    // A register of 0x4142 stands in bytes as 42 41, and swapping the pair gives "AB".
    if (value == guards.serial) {
        // The key serial number: high byte first.
        for (int i = 0; i + 1 < bytes.size(); i += 2)
            text.append(bytes.at(i + 1)).append(bytes.at(i));
    } else if (quint8(bytes.at(0)) == kSerialMarker) {
        // The marker takes the first low byte, so the text starts in the high byte of the same
        // register: 0x41A5 and 0x4342 give "ABC".
        text = bytes.mid(1);
    } else {
        text = bytes; // the serial number low byte first, as this inverter keeps it
    }
    // The text ends at the first zero byte, and what follows is replaced by zeros, so leftovers of
    // a longer number do not get through. The padding also ensures the 14 bytes the loop below
    // reads.
    const int end = text.indexOf('\0');
    text = text.left(end < 0 ? text.size() : end).leftJustified(2 * kSerialRegisters, '\0', true);
    for (int k = 0; k < kSerialRegisters; ++k)
        m_spec.registers.set(Space::Input, kIdentitySerial + k,
                             quint16(quint8(text.at(2 * k)) << 8 | quint8(text.at(2 * k + 1))));
}

void Device::setStringCurrent(quint16 value)
{
    // Channel 5 sets input register 53781. A channel of 48 or more selects no string, and no
    // current changes.
    const int string = m_spec.registers.value(Space::Holding, kStringChannel).value_or(0);
    if (string >= 0 && string < kStringCurrents)
        m_spec.registers.set(Space::Input, kFirstStringCurrent + string, value);
}

void Device::storeCounters()
{
    // The accumulated counters take effect with the store command and read
    // back on the input side.
    if (!m_countersWritten)
        return;
    // Without this flag a store command for something else would overwrite the input counters with
    // whatever the write registers hold.
    m_countersWritten = false;
    for (int k = 0; k < kCounterWords; ++k)
        m_spec.registers.set(Space::Input, kCounterReadRegister + k, holding(kCounterWriteRegister + k));
}

void Device::clearRideThroughRecord()
{
    // erase gives the iterator to go on with, as the erased one is no longer valid. Afterwards the
    // registers of these pages read like pages that were never given.
    for (auto it = m_spec.pages.begin(); it != m_spec.pages.end();) {
        const auto [select, page, space, reg] = it->first;
        if (select == kRecordSelect && page >= kRideThroughFirstPage && page <= kRideThroughLastPage)
            it = m_spec.pages.erase(it);
        else
            ++it;
    }
}

// Sets a value from the simulator's side, with no exception code: a speed or carrier that is not
// valid is ignored. Unlike write, it puts these two into effect at once, and for plain registers
// it passes by the policies and command words.
void Device::poke(Space space, int reg, quint16 value, qint64 nowUs)
{
    // The sweep's registers take a value from outside as a write.
    if (sweeps(space, reg)) {
        m_iv.write(reg, value, nowUs);
        return;
    }
    if (space == Space::Holding) {
        for (int i = 0; i < m_spec.clocks.size(); ++i) {
            const ClockDef &c = m_spec.clocks.at(i);
            if (reg == c.high || reg == c.low) {
                Outcome ignored;
                // Goes through write because that joins the new half with the running other half;
                // the record of the write is dropped.
                write(space, reg, value, nowUs, ignored);
                return;
            }
        }
        if (reg == kLinkSpeedRegister) {
            if (const int baud = baudFromLinkSpeedCode(value))
                m_baud = baud;
            return;
        }
        if (reg == kCarrierRegister) {
            if (value >= kCarrierLowest && value <= kCarrierHighest)
                m_carrier = value;
            return;
        }
    }
    if (keepsHistory(space, reg)) {
        m_history.poke(reg, value, holding(kDaySelectRegister), holding(kMonthSelectRegister));
        return;
    }
    if (const WindowDef *w = windowAt(space, reg)) {
        // As with a write, only the page selected now gets the value.
        m_spec.pages[PageKey(w->select, pageOf(*w), int(space), reg)] = value;
        return;
    }
    // Creates the register if the map lacks it, so a register can be added this way while the
    // simulator runs.
    m_spec.registers.set(space, reg, value);
}

// The index follows the order of the clock lines in the data file. The count runs on from seconds
// at nowUs; an index out of range changes nothing and gives false.
bool Device::setClock(int index, quint32 seconds, qint64 nowUs)
{
    if (index < 0 || index >= int(m_clocks.size()))
        return false;
    m_clocks[index] = {qint64(seconds), nowUs};
    return true;
}

std::optional<quint32> Device::clock(int index, qint64 nowUs) const
{
    if (index < 0 || index >= int(m_clocks.size()))
        return std::nullopt;
    return clockNow(m_clocks[index], nowUs);
}

Outcome Device::service(const QByteArray &frame, int replyAddress, qint64 nowUs)
{
    // Shorter frames are turned away before the boot part sees them, as is anything sent to a
    // legacy device.
    if (m_spec.legacy || frame.size() < 8)
        return Outcome();
    return m_boot.serve(frame, replyAddress, m_spec.deviceWord, m_spec.serial, nowUs);
}

// The reply is 20 bytes: two fixed ones, the 16 of the serial number and the checksum. It does not
// contain the id.
Outcome Device::autoIdScan() const
{
    if (m_spec.legacy)
        return silentFrame();
    return frameReply(QByteArray::fromHex("55AA") + m_spec.serial);
}

Outcome Device::serialQuery(const QByteArray &frame) const
{
    // All 16 bytes must match, padding included. A frame that is too short yields fewer bytes and
    // so matches no serial number, which makes a separate length check unnecessary.
    if (m_spec.legacy || frame.mid(2, 16) != m_spec.serial)
        return silentFrame();
    return frameReply(QByteArray::fromHex("55BB") + char(m_id) + m_spec.serial);
}

// The new id stands in byte 2 and the serial number from byte 3 on, so the frame needs at least 3
// bytes. The reply already carries the new id, but m_id is not changed here: the id goes out in
// newId.
Outcome Device::setIdFrame(const QByteArray &frame) const
{
    const int newId = byteAt(frame, 2);
    if (m_spec.legacy || frame.mid(3, 16) != m_spec.serial || newId < 1 || newId > 254)
        return silentFrame();
    Outcome out = frameReply(QByteArray::fromHex("AA55") + char(newId) + m_spec.serial);
    out.newId = newId;
    return out;
}

// The older series' reply, our form (the link accepts it by its one CRC rule):
//   02 (STX), 06 (ACK) or 15 (NAK), address, L, class, item,
//   L - 2 data bytes, 03 (ETX), CRC-16/MODBUS of everything before it, low byte first.
// L counts class, item and the data. An unknown class/item gets NAK with no data.
Outcome Device::legacyFrame(const QByteArray &frame, int replyAddress) const
{
    if (!m_spec.legacy)
        return silentFrame();
    // Class and item lie at bytes 4 and 5, so the caller must pass at least 6 bytes.
    const int cls = byteAt(frame, 4);
    const int item = byteAt(frame, 5);
    const auto it = m_spec.legacyValues.find({cls, item});
    const QByteArray data = it != m_spec.legacyValues.end() ? it->second : QByteArray();
    QByteArray r;
    r.append(char(0x02));
    // Whether the entry exists decides, not its size, so a known value without data still gets
    // ACK. Two data bytes for class 1, item 2 give 02 06, the address, 04 01 02, the data and 03.
    r.append(char(it != m_spec.legacyValues.end() ? 0x06 : 0x15));
    r.append(char(replyAddress));
    r.append(char(data.size() + 2));
    r.append(char(cls));
    r.append(char(item));
    r.append(data);
    r.append(char(0x03));
    Outcome out = frameReply(r);
    out.legacy = true;
    return out;
}

// A function-3 read or function-6 write (pdu of 5 bytes) whose registers
// all lie in first..last: what the logger and the bridge answer themselves.
static bool readsOrWritesWithin(const QByteArray &pdu, int first, int last)
{
    const int fc = byteAt(pdu, 0);
    if (fc != 3 && fc != 6)
        return false;
    const int reg = word(pdu, 1) + 1;
    const int count = fc == 3 ? word(pdu, 3) : 1;
    // The whole range has to lie inside. A read that reaches beyond either end, or asks for 0
    // registers, does not count.
    return count >= 1 && reg >= first && reg + count - 1 <= last;
}

// ---------------------------------------------------------------- Logger

Logger::Logger(const LoggerSpec &devSpec) : m_spec(devSpec)
{
    BootConfig boot;
    boot.processor = kProcessor;
    boot.model = "DATALOGGER      ";
    m_boot.setConfig(boot);
}

// Requests to the logger's own id are all its own. At address 1 it takes only those that stay
// within its registers, and other requests there are left for a device with that address.
bool Logger::claims(int slave, const QByteArray &pdu) const
{
    if (slave == m_spec.id)
        return true;
    if (slave != 1 || pdu.size() != 5)
        return false;
    return readsOrWritesWithin(pdu, kBaudRegister, kLastRegister) ||
           readsOrWritesWithin(pdu, kAddressRegister, kAddressRegister);
}

bool Logger::readable(Space space, int reg, qint64) const
{
    return space == Space::Holding && ((reg >= kBaudRegister && reg <= kLastRegister) || reg == kAddressRegister);
}

bool Logger::takesService(const QByteArray &frame, qint64 nowUs) const
{
    if (frame.size() < 8)
        return false;
    // Broadcasts (the program frames) and the progress request, whose first
    // two bytes are its 16-bit address, as its bootloader takes them.
    const bool progress = quint8(frame.at(5)) == 0x90 && quint8(frame.at(4)) == 1;
    // These frames are judged by the boot part, which knows its state; any other must carry the
    // logger's own address and function 0x35. The size check above covers the highest byte looked
    // at, index 5.
    if (quint8(frame.at(1)) == 0xE0 || progress)
        return m_boot.takes(frame, m_spec.id, true, nowUs);
    return quint8(frame.at(0)) == m_spec.id && quint8(frame.at(1)) == 0x35;
}

Outcome Logger::service(const QByteArray &frame, qint64 nowUs)
{
    return m_boot.serve(frame, m_spec.id, 0, m_spec.serial, nowUs);
}

quint16 Logger::read(Space, int reg, qint64) const
{
    if (reg == kAddressRegister)
        return quint16(m_spec.id);
    if (reg == kBaudRegister)
        return quint16(indexFromBaud(m_spec.baud));
    if (reg == kCarrierRegister)
        return quint16(m_spec.carrier);
    if (reg >= kSerialRegister && reg <= kLastRegister) {
        // Seven registers hold 14 bytes, high byte first. The string is brought to this length so
        // that s.at(k + 1) stays inside it, which also means kLastRegister may lie at most 6 above
        // kSerialRegister.
        const QByteArray s = m_spec.serial.leftJustified(14, '\0', true);
        const int k = 2 * (reg - kSerialRegister);
        return quint16((quint8(s.at(k)) << 8) | quint8(s.at(k + 1)));
    }
    // Registers between the known ones are readable and give 0.
    return 0;
}

int Logger::write(Space space, int reg, quint16 value, qint64 nowUs, Outcome &out)
{
    // Only speed and carrier can be written; the address and the serial number can only be read.
    // As in Device::write, the new values are reported in out and m_spec keeps the old ones.
    if (space != Space::Holding || (reg != kBaudRegister && reg != kCarrierRegister))
        return 0x02;
    const quint16 previous = read(space, reg, nowUs);
    if (reg == kBaudRegister) {
        const int baud = baudFromIndex(value);
        if (!baud)
            return 0x03;
        out.newBaud = baud;
    } else {
        if (value < kCarrierLowest || value > kCarrierHighest)
            return 0x03;
        out.newCarrier = value;
    }
    out.writes.append({space, reg, value, previous});
    return 0;
}

// ---------------------------------------------------------------- Bridge

bool BridgeControl::claims(int slave, const QByteArray &pdu) const
{
    // The bridge answers at address 255, and only if the whole request lies within its own
    // registers.
    if (slave != 255 || pdu.size() != 5)
        return false;
    return readsOrWritesWithin(pdu, kStopRegister, kSignalRegister);
}

void BridgeControl::connected(qint64 nowUs)
{
    // Only the first connection of a session sets the time, so further ones do not start the delay
    // again. A negative time means that no session has begun.
    if (m_connectedUs < 0)
        m_connectedUs = nowUs;
}

bool BridgeControl::ready(qint64 nowUs) const
{
    // A negative delay means never ready. With 2000 ms and a connection at 1000000 us the bridge
    // is ready from 3000000 us on.
    return m_readyDelayMs >= 0 && m_connectedUs >= 0 && nowUs - m_connectedUs >= qint64(m_readyDelayMs) * 1000;
}

bool BridgeControl::readable(Space space, int reg, qint64) const
{
    return space == Space::Holding && reg >= kStopRegister && reg <= kSignalRegister;
}

quint16 BridgeControl::read(Space, int reg, qint64 nowUs) const
{
    switch (reg) {
    case kStopRegister: return m_stop;
    case kStartRegister: return m_start;
    // Worked out at the moment of the read, so nothing has to run when the delay ends.
    case kReadyRegister: return ready(nowUs) ? 1 : 0;
    case kSignalRegister: return quint16(m_signal);
    }
    return 0;
}

int BridgeControl::write(Space space, int reg, quint16 value, qint64 nowUs, Outcome &out)
{
    if (space != Space::Holding || (reg != kStopRegister && reg != kStartRegister && reg != kSignalRegister))
        return 0x02;
    // Recorded before the assignments below, so that read still gives the previous value.
    out.writes.append({space, reg, value, read(space, reg, nowUs)});
    if (reg == kSignalRegister) {
        // The value goes to the upgrade part, and the text it returns is kept in modeText.
        // m_signal is not changed, so a read of this register does not return what was written.
        modeText = upgrade.write(value);
    } else if (reg == kStopRegister) {
        m_stop = value;
        // Only a 1 ends the session, and the ready register then reads 0 until a new connection
        // has waited out the delay. Other values are just stored.
        if (value == 1) {
            // Stopped: the next connection starts a new session.
            m_connectedUs = -1;
            m_start = 0;
        }
    } else {
        m_start = value;
    }
    return 0;
}

} // namespace pvsim
