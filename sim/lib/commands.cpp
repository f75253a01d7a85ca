/*
 * Runs one text command against a simulator and returns the reply text with a flag that asks for
 * the end of the session. The line is split into words, the first picks a branch, and the branch
 * checks its arguments before it calls the simulator, so a rejected command changes nothing.
 * Replies start with "ok" or "error", apart from the help text and the empty reply to a blank
 * line. The code here keeps no state between commands; all of it lives in the simulator.
 */
#include "lib/commands.h"

#include "lib/simulator.h"

#include <QStringList>

namespace pvsim {

namespace {

// Sent as it stands by the help command. It is not built from the branches below, so a new
// command, option or range has to be entered here by hand as well.
const char kHelp[] =
    "commands (dev is a device number from 'devices'; values decimal or 0x hex):\n"
    "  devices                          list the devices on the bus\n"
    "  get <dev> hr|ir|coil <reg> [n]   read registers as the device would answer\n"
    "  set <dev> hr|ir|coil <reg> <v>.. set registers (defines new ones)\n"
    "  baud <dev> <rate> | id <dev> <id> | carrier <dev> <3..5>\n"
    "  serial <dev> [<text>]         show or set the Auto-ID serial number (16 characters at most)\n"
    "  clock <dev> [<seconds>]          show or set the inverter clock\n"
    "  ivstring <dev> <string> <isc> <voc>  a string's curve (A, V; string from 0)\n"
    "  ivsweep <dev> <ms> [<polls>]     a sweep finishes ms after its start, at the polls-th\n"
    "                                   status read or later (-1: never)\n"
    "  fault <kind> [dev=<n>|logger|bridge] [count=<n>] [fc=<n>] [reg=<n>]\n"
    "        [on=pty|wifi|bridge|tcp] [ms=<n>] [code=<n>] [bytes=<n>] [boot=<code>] [after=<n>]\n"
    "        kinds: noreply badcrc wrongfc wrongslave short split delay drop exception\n"
    "  faults | clearfaults\n"
    "  flash <dev>|logger               the bootloader's flash, 32 bytes a line\n"
    "  silent on|off                    a bus where nobody answers\n"
    "  ownid on|off                     answer slave 255 with the device's own ID\n"
    "  latency <ms> | wiretime on|off   response latency, wire-time model\n"
    "  bridgeready <ms>                 delay to bridge readiness (-1 never)\n"
    "  journal [n] | clearjournal       the last n journal lines (default 20)\n"
    "  endpoints | help | quit";

// The prefix decides the base, so "10" is ten and "0x10" is sixteen. The whole text must parse:
// "12ms" fails, and so does an empty word.
bool number(const QString &text, qint64 *v)
{
    bool ok = false;
    *v = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toLongLong(&ok, 16)
                                                                      : text.toLongLong(&ok, 10);
    return ok;
}

// The range is checked in 64 bits before the value is narrowed to int. On failure the target keeps
// what it held, which lets callers preset a default.
bool number(const QString &text, qint64 lo, qint64 hi, int *v)
{
    qint64 n = 0;
    if (!number(text, &n) || n < lo || n > hi)
        return false;
    *v = int(n);
    return true;
}

// A reply without text is a bare "ok" with no trailing blank.
CommandResult ok(const QString &text = QString())
{
    return {text.isEmpty() ? QStringLiteral("ok") : QStringLiteral("ok ") + text, false};
}

CommandResult error(const QString &text)
{
    return {QStringLiteral("error ") + text, false};
}

// Accepts the two lower-case words only and leaves the target alone otherwise.
bool onOff(const QString &text, bool *v)
{
    if (text == QLatin1String("on"))
        *v = true;
    else if (text == QLatin1String("off"))
        *v = false;
    else
        return false;
    return true;
}

// Writes a fault back in the syntax of the fault command, leaving out fields that hold their "not
// set" value. That is a negative number for device, count and service, but zero for most others,
// so an explicit ms=0 or code=0 is not echoed.
QString faultText(const Fault &f)
{
    QString s = QLatin1String(faultKindName(f.kind));
    // The logger and the bridge have reserved handles, tested ahead of the plain device numbers so
    // that they print by name.
    if (f.device == kLoggerHandle)
        s += QStringLiteral(" dev=logger");
    else if (f.device == kBridgeHandle)
        s += QStringLiteral(" dev=bridge");
    else if (f.device >= 0)
        s += QStringLiteral(" dev=%1").arg(f.device);
    if (f.count >= 0)
        s += QStringLiteral(" count=%1").arg(f.count);
    if (f.after > 0)
        s += QStringLiteral(" after=%1").arg(f.after);
    if (f.function)
        s += QStringLiteral(" fc=%1").arg(f.function);
    // Two hex digits with the prefix, so service 5 prints as boot=0x05, a form the option parser
    // reads back.
    if (f.service >= 0)
        s += QStringLiteral(" boot=0x%1").arg(f.service, 2, 16, QLatin1Char('0'));
    if (f.reg)
        s += QStringLiteral(" reg=%1").arg(f.reg);
    if (f.endpoint)
        s += QStringLiteral(" on=%1").arg(QLatin1String(endpointName(*f.endpoint)));
    if (f.ms)
        s += QStringLiteral(" ms=%1").arg(f.ms);
    if (f.code)
        s += QStringLiteral(" code=%1").arg(f.code);
    if (f.bytes)
        s += QStringLiteral(" bytes=%1").arg(f.bytes);
    return s;
}

} // namespace

CommandResult runCommand(Simulator &sim, const QString &line)
{
    // Runs of blanks and tabs collapse to one separator, so no argument can contain a blank.
    const QStringList w = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (w.isEmpty())
        return {QString(), false};
    // Only the command word ignores case. Arguments are compared as typed, so "SILENT on" works
    // and "silent ON" is refused.
    const QString cmd = w.at(0).toLower();
    const int devices = sim.deviceCount();
    // Checks that the word exists before reading it, so branches can call this ahead of their own
    // length test. With no devices the range is 0 to -1 and every number fails.
    auto dev = [&](int i, int *h) { return i < w.size() && number(w.at(i), 0, devices - 1, h); };

    if (cmd == QLatin1String("help"))
        return {QString::fromLatin1(kHelp), false};
    // The one branch that sets the flag to end the session.
    if (cmd == QLatin1String("quit") || cmd == QLatin1String("exit"))
        return {QStringLiteral("ok bye"), true};
    if (cmd == QLatin1String("devices")) {
        QStringList out;
        for (int h = 0; h < devices; ++h)
            out << QStringLiteral("%1 id=%2 baud=%3 carrier=%4 name=%5")
                       .arg(h)
                       .arg(sim.deviceId(h))
                       .arg(sim.deviceBaud(h))
                       .arg(sim.deviceCarrier(h))
                       .arg(sim.deviceName(h));
        // The logger gets a line of its own without a number and is not part of the count in the
        // reply's first line.
        if (sim.hasLogger())
            out << QStringLiteral("logger baud=%1 carrier=%2").arg(sim.loggerBaud()).arg(sim.loggerCarrier());
        return ok(QStringLiteral("%1 devices\n").arg(devices) + out.join(QLatin1Char('\n')));
    }
    if (cmd == QLatin1String("endpoints")) {
        QStringList out;
        if (!sim.ptyPath().isEmpty())
            out << QStringLiteral("pty ") + sim.ptyPath();
        // An endpoint without a positive port is left out, so the reply may be a bare "ok".
        for (Endpoint e : {Endpoint::Wifi, Endpoint::Bridge, Endpoint::ModbusTcp})
            if (sim.port(e) > 0)
                out << QStringLiteral("%1 127.0.0.1:%2").arg(QLatin1String(endpointName(e))).arg(sim.port(e));
        return ok(out.join(QStringLiteral("; ")));
    }
    if (cmd == QLatin1String("get") || cmd == QLatin1String("set")) {
        int h = 0, reg = 0;
        Space space;
        // The length test has to stand before the reads of words 2 and 3. Register numbers start
        // at 1, which makes 65536 the last one.
        if (!dev(1, &h) || w.size() < 4 || !parseSpace(w.at(2), &space) || !number(w.at(3), 1, 65536, &reg))
            return error(QStringLiteral("usage: %1 <dev> hr|ir|coil <reg> ...").arg(cmd));
        if (cmd == QLatin1String("get")) {
            int n = 1;
            if (w.size() > 4 && !number(w.at(4), 1, 125, &n))
                return error(QStringLiteral("count is 1 to 125"));
            QStringList values;
            // Stops at the last register, so a get of 5 from 65535 returns two values. The reply
            // can be shorter than the count asked for.
            for (int r = reg; r < reg + n && r <= 65536; ++r) {
                const auto v = sim.value(h, space, r);
                // A register without a value still takes its place as "-", so the n-th word
                // belongs to the n-th register.
                values << (v ? QString::number(*v) : QStringLiteral("-"));
            }
            return ok(values.join(QLatin1Char(' ')));
        }
        if (w.size() < 5)
            return error(QStringLiteral("set needs a value"));
        // All values are parsed and the end of the range is checked before the first register is
        // written, so a bad word in the middle leaves the device as it was.
        QList<quint16> values;
        for (int i = 4; i < w.size(); ++i) {
            int v = 0;
            // Takes signed and unsigned notation for the same 16 bits: -1 and 65535 both store
            // 0xFFFF.
            if (!number(w.at(i), -32768, 65535, &v))
                return error(QStringLiteral("'%1' is not a 16-bit value").arg(w.at(i)));
            values << quint16(v);
        }
        // Two values from 65535 end exactly at 65536 and pass; three are refused.
        if (reg + values.size() - 1 > 65536)
            return error(QStringLiteral("the values run past register 65536"));
        for (int i = 0; i < values.size(); ++i)
            sim.setValue(h, space, reg + i, values.at(i));
        return ok();
    }
    if (cmd == QLatin1String("baud") || cmd == QLatin1String("id") || cmd == QLatin1String("carrier")) {
        int h = 0, v = 0;
        const bool isBaud = cmd == QLatin1String("baud");
        const bool isId = cmd == QLatin1String("id");
        // One check serves all three commands: 300 to 4000000 for the baud rate, 0 to 255 for the
        // ID and 3 to 5 for the carrier.
        if (!dev(1, &h) || w.size() < 3
            || !number(w.at(2), isBaud ? 300 : isId ? 0 : 3, isBaud ? 4000000 : isId ? 255 : 5, &v))
            return error(QStringLiteral("usage: %1 <dev> <value>").arg(cmd));
        if (isBaud)
            sim.setDeviceBaud(h, v);
        else if (isId)
            sim.setDeviceId(h, v);
        else
            sim.setDeviceCarrier(h, v);
        return ok();
    }
    if (cmd == QLatin1String("serial")) {
        int h = 0;
        if (!dev(1, &h))
            return error(QStringLiteral("usage: serial <dev> [<text>]"));
        if (w.size() > 2) {
            // Latin-1 gives one byte per character, so the size test below counts characters and
            // bytes alike.
            const QByteArray text = w.at(2).toLatin1();
            if (text.size() > 16)
                return error(QStringLiteral("a serial number has at most 16 characters"));
            sim.setDeviceSerial(h, text);
            return ok();
        }
        QByteArray shown = sim.deviceSerial(h);
        // Trailing NUL bytes are padding to the reader and are dropped; NULs further inside stay.
        while (shown.endsWith('\0'))
            shown.chop(1);
        return ok(QString::fromLatin1(shown));
    }
    if (cmd == QLatin1String("clock")) {
        int h = 0;
        if (!dev(1, &h))
            return error(QStringLiteral("usage: clock <dev> [<seconds>]"));
        if (w.size() > 2) {
            qint64 s = 0;
            // The setter comes last in the chain, so it runs only with a number that fits 32
            // unsigned bits. Its own refusal ends in the same error.
            if (!number(w.at(2), &s) || s < 0 || s > 0xFFFFFFFFLL || !sim.setDeviceClock(h, quint32(s)))
                return error(QStringLiteral("no such clock or value"));
            return ok();
        }
        const auto c = sim.deviceClock(h);
        return c ? ok(QString::number(*c)) : error(QStringLiteral("the device has no clock"));
    }
    if (cmd == QLatin1String("ivstring")) {
        int h = 0, string = 0;
        bool iscOk = false, vocOk = false;
        // Read before the word count is checked: value() yields an empty string for a missing
        // word, which then fails to convert instead of going out of bounds.
        const double isc = w.value(3).toDouble(&iscOk), voc = w.value(4).toDouble(&vocOk);
        if (w.size() != 5 || !dev(1, &h) || !number(w.at(2), 0, 255 * 12, &string) || !iscOk || !vocOk || isc < 0
            || isc > 600 || voc < 0 || voc > 6000)
            return error(QStringLiteral("usage: ivstring <dev> <string 0..3060> <isc 0..600 A> <voc 0..6000 V>"));
        sim.setIvString(h, string, isc, voc);
        return ok();
    }
    if (cmd == QLatin1String("ivsweep")) {
        int h = 0, ms = 0, polls = 0;
        // The fourth word is read only when present; without it the poll count stays 0. A time of
        // -1 is allowed and means the sweep never finishes.
        if (w.size() < 3 || w.size() > 4 || !dev(1, &h) || !number(w.at(2), -1, 3600000, &ms)
            || (w.size() == 4 && !number(w.at(3), 0, 1000, &polls)))
            return error(QStringLiteral("usage: ivsweep <dev> <ms or -1> [<polls>]"));
        sim.setIvSweepTiming(h, ms, polls);
        return ok();
    }
    if (cmd == QLatin1String("fault")) {
        // Filled option by option and handed over only after the last one passed, so a bad option
        // adds no fault. Options not given keep the defaults of the type, and a repeated one
        // overwrites the earlier.
        Fault f;
        if (w.size() < 2 || !parseFaultKind(w.at(1), &f.kind))
            return error(QStringLiteral("unknown fault kind; see help"));
        for (int i = 2; i < w.size(); ++i) {
            const QString key = w.at(i).section(QLatin1Char('='), 0, 0);
            // Everything after the first equals sign. A word without one has an empty value, which
            // the number and device options refuse.
            const QString val = w.at(i).section(QLatin1Char('='), 1);
            bool good = true;
            if (key == QLatin1String("dev")) {
                if (val == QLatin1String("logger"))
                    f.device = kLoggerHandle;
                else if (val == QLatin1String("bridge"))
                    f.device = kBridgeHandle;
                else
                    good = number(val, 0, devices - 1, &f.device);
            } else if (key == QLatin1String("count")) {
                good = number(val, 1, 1000000, &f.count);
            } else if (key == QLatin1String("fc")) {
                good = number(val, 1, 127, &f.function);
            } else if (key == QLatin1String("reg")) {
                good = number(val, 1, 65536, &f.reg);
            } else if (key == QLatin1String("on")) {
                Endpoint e;
                good = parseEndpoint(val, &e);
                // The endpoint is stored only when its name was recognised, so the field otherwise
                // stays unset and the local is never read uninitialised.
                if (good)
                    f.endpoint = e;
            } else if (key == QLatin1String("ms")) {
                good = number(val, 0, 600000, &f.ms);
            } else if (key == QLatin1String("code")) {
                good = number(val, 0, 255, &f.code);
            } else if (key == QLatin1String("bytes")) {
                good = number(val, 0, 4096, &f.bytes);
            } else if (key == QLatin1String("boot")) {
                good = number(val, 0, 255, &f.service);
            } else if (key == QLatin1String("after")) {
                good = number(val, 0, 1000000, &f.after);
            } else {
                // An unknown key is an error, so a typing mistake cannot quietly widen the fault.
                good = false;
            }
            if (!good)
                return error(QStringLiteral("bad option '%1'").arg(w.at(i)));
        }
        const int handle = sim.addFault(f);
        return ok(QStringLiteral("fault %1: %2").arg(handle).arg(faultText(f)));
    }
    if (cmd == QLatin1String("faults")) {
        QStringList out;
        for (const Fault &f : sim.faults())
            out << faultText(f);
        // The count comes first, and the line break is added only when lines follow, so an empty
        // list gives "ok 0 faults".
        return ok(QStringLiteral("%1 faults").arg(out.size()) + (out.isEmpty() ? QString() : QStringLiteral("\n") + out.join(QLatin1Char('\n'))));
    }
    if (cmd == QLatin1String("clearfaults")) {
        sim.clearFaults();
        return ok();
    }
    if (cmd == QLatin1String("silent") || cmd == QLatin1String("ownid") || cmd == QLatin1String("wiretime")) {
        bool on = false;
        if (w.size() < 2 || !onOff(w.at(1), &on))
            return error(QStringLiteral("usage: %1 on|off").arg(cmd));
        if (cmd == QLatin1String("silent"))
            sim.setSilentBus(on);
        else if (cmd == QLatin1String("ownid"))
            sim.setReplyAddress(on ? ReplyAddress::OwnId : ReplyAddress::Echo255);
        else
            sim.setWireTiming(on);
        return ok();
    }
    if (cmd == QLatin1String("latency")) {
        int ms = 0;
        if (w.size() < 2 || !number(w.at(1), 0, 60000, &ms))
            return error(QStringLiteral("usage: latency <ms>"));
        // The command counts in milliseconds and the simulator in microseconds: 250 becomes
        // 250000.
        sim.setResponseLatencyUs(qint64(ms) * 1000);
        return ok();
    }
    if (cmd == QLatin1String("bridgeready")) {
        int ms = 0;
        // -1 is part of the range, for a bridge that never becomes ready.
        if (w.size() < 2 || !number(w.at(1), -1, 600000, &ms))
            return error(QStringLiteral("usage: bridgeready <ms>"));
        sim.setBridgeReadyDelayMs(ms);
        return ok();
    }
    if (cmd == QLatin1String("flash")) {
        int h = kLoggerHandle;
        // The handle is preset to the logger, and the word "logger" skips the device check, which
        // would refuse it as a number.
        if (!(w.size() > 1 && w.at(1) == QLatin1String("logger")) && !dev(1, &h))
            return error(QStringLiteral("usage: flash <dev>|logger"));
        quint32 first = 0;
        QByteArray bytes;
        // The dump is copied out inside the callback, and the formatting below works on the copy
        // without touching the bootloader again.
        sim.withBootloader(h, [&](Bootloader &b) { bytes = b.flashDump(&first); });
        QStringList out;
        out << QStringLiteral("first 0x%1 bytes %2").arg(first, 8, 16, QLatin1Char('0')).arg(bytes.size());
        // Each line starts with its own address. For 40 bytes from 0x100 the lines are 00000100
        // with 32 bytes and 00000120 with the remaining 8.
        for (qsizetype at = 0; at < bytes.size(); at += 32)
            out << QStringLiteral("%1 %2").arg(first + quint32(at), 8, 16, QLatin1Char('0'))
                       .arg(QString::fromLatin1(bytes.mid(at, 32).toHex(' ').toUpper()));
        return ok(out.join(QLatin1Char('\n')));
    }
    if (cmd == QLatin1String("journal")) {
        int n = 20;
        if (w.size() > 1 && !number(w.at(1), 1, 100000, &n))
            return error(QStringLiteral("usage: journal [n]"));
        const QList<JournalEntry> j = sim.journal();
        QStringList out;
        // Starts n entries before the end, or at the first entry when the journal is shorter: 50
        // entries and n = 20 begin at index 30. The order of the journal is kept.
        for (qsizetype i = qMax<qsizetype>(0, j.size() - n); i < j.size(); ++i)
            out << j.at(i).toString();
        return ok(QStringLiteral("%1 entries").arg(out.size()) + (out.isEmpty() ? QString() : QStringLiteral("\n") + out.join(QLatin1Char('\n'))));
    }
    if (cmd == QLatin1String("clearjournal")) {
        sim.clearJournal();
        return ok();
    }
    // Reached only when no branch matched, since each of them returns.
    return error(QStringLiteral("unknown command '%1'; try help").arg(cmd));
}

} // namespace pvsim
