/*
 * Turns the text of a device description into a DeviceSpec, line by line. tokenize splits a line
 * into words, parseTextImpl follows include lines by calling itself, and parseLine chooses the
 * handling by the first word. All levels of inclusion write straight into the same DeviceSpec, so
 * a later line replaces an earlier value of the same register or key, while windows and clocks add
 * up. The first error ends the reading, and what was stored before it stays in the DeviceSpec. The
 * helpers only give a reason; parseTextImpl puts the file and line in front of it.
 */
#include "lib/datafile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace pvsim {

namespace {

// The top file has depth 0 and files at depth 0 to 7 may include others. A file that includes
// itself thus ends in an error and not in endless recursion.
constexpr int kMaxIncludeDepth = 8;

// The quoted flag keeps a text such as "12" apart from the number 12, which has the same
// characters once the quotes are gone.
struct Token {
    QString text;
    bool quoted = false;
    bool lowFirst = false; // lo"..." text
};

// Splits a line into words; "..." is one token, # starts a comment.
bool tokenize(const QString &line, QList<Token> *out, QString *why)
{
    int i = 0;
    const int n = int(line.size());
    while (i < n) {
        const QChar c = line.at(i);
        if (c.isSpace()) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('#'))
            break;
        Token t;
        // Steps over the two letters onto the quote, so the branch below reads the text as usual.
        // Without a quote right behind it, lo is an ordinary word.
        if (line.mid(i, 3) == QLatin1String("lo\"")) {
            t.lowFirst = true;
            i += 2;
        }
        if (line.at(i) == QLatin1Char('"')) {
            // There are no escapes: the next quote ends the text. A # or a blank inside the quotes
            // belongs to the text.
            const int end = int(line.indexOf(QLatin1Char('"'), i + 1));
            if (end < 0) {
                *why = QStringLiteral("unterminated text");
                return false;
            }
            t.text = line.mid(i + 1, end - i - 1);
            t.quoted = true;
            i = end + 1;
        } else {
            // A word ends at a blank or at a #, so 5#note gives the word 5. A quote in the middle
            // of a word does not start a text.
            int end = i;
            while (end < n && !line.at(end).isSpace() && line.at(end) != QLatin1Char('#'))
                ++end;
            t.text = line.mid(i, end - i);
            i = end;
        }
        out->append(t);
    }
    return true;
}

// Takes decimal or, after 0x, hexadecimal digits; a leading zero does not mean octal, so 010 is
// 10. On failure *value keeps what it held.
bool parseInt(const QString &text, qint64 *value)
{
    bool ok = false;
    qint64 v = 0;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = text.mid(2).toLongLong(&ok, 16);
    else
        v = text.toLongLong(&ok, 10);
    if (ok)
        *value = v;
    return ok;
}

// Both limits are included. *value is written only on success, so a default in the caller's struct
// survives a bad word.
bool parseRange(const QString &text, qint64 lo, qint64 hi, int *value, QString *why)
{
    qint64 v = 0;
    if (!parseInt(text, &v) || v < lo || v > hi) {
        *why = QStringLiteral("'%1' is not a number from %2 to %3").arg(text).arg(lo).arg(hi);
        return false;
    }
    *value = int(v);
    return true;
}

// Register values: numbers, N*V repeats, u32:N pairs (low word first) and
// texts packed two characters per register.
bool parseWords(const QList<Token> &tokens, int from, QList<quint16> *words, QString *why)
{
    for (int i = from; i < tokens.size(); ++i) {
        const Token &t = tokens.at(i);
        if (t.quoted) {
            const QByteArray bytes = t.text.toLatin1();
            // An odd last character is paired with a zero byte. "ABC" gives 0x4142 and 0x4300, and
            // lo"ABC" gives 0x4241 and 0x0043.
            for (int k = 0; k < bytes.size(); k += 2) {
                const quint8 first = quint8(bytes.at(k));
                const quint8 second = k + 1 < bytes.size() ? quint8(bytes.at(k + 1)) : 0;
                words->append(t.lowFirst ? quint16(first | (second << 8)) : quint16((first << 8) | second));
            }
            continue;
        }
        if (t.text.startsWith(QLatin1String("u32:"), Qt::CaseInsensitive)) {
            qint64 v = 0;
            // The limits cover both the signed and the unsigned reading of 32 bits: u32:-1 gives
            // 0xFFFF twice, and u32:65538 gives 2 and then 1.
            if (!parseInt(t.text.mid(4), &v) || v < -2147483648LL || v > 4294967295LL) {
                *why = QStringLiteral("'%1' is not a 32-bit value").arg(t.text);
                return false;
            }
            const quint32 u = quint32(v);
            words->append(quint16(u & 0xFFFF));
            words->append(quint16(u >> 16));
            continue;
        }
        int repeat = 1;
        QString valueText = t.text;
        const int star = int(t.text.indexOf(QLatin1Char('*')));
        // 3*7 gives 7 three times. A star in first place is not taken as a repeat, and the word
        // then fails as a number.
        if (star > 0) {
            if (!parseRange(t.text.left(star), 1, 65536, &repeat, why))
                return false;
            valueText = t.text.mid(star + 1);
        }
        int v = 0;
        // Signed and unsigned 16-bit values are both accepted; -1 is stored as 0xFFFF.
        if (!parseRange(valueText, -32768, 65535, &v, why))
            return false;
        for (int k = 0; k < repeat; ++k)
            words->append(quint16(v));
    }
    return true;
}

// Texts and numbers from 0 to 255 may be mixed in one value: "AB" 0 gives the bytes 41 42 00.
// Texts get no end mark or padding here.
bool parseBytes(const QList<Token> &tokens, int from, QByteArray *bytes, QString *why)
{
    for (int i = from; i < tokens.size(); ++i) {
        const Token &t = tokens.at(i);
        if (t.quoted) {
            bytes->append(t.text.toLatin1());
            continue;
        }
        int v = 0;
        if (!parseRange(t.text, 0, 255, &v, why))
            return false;
        bytes->append(char(v));
    }
    return true;
}

bool putWords(RegisterMap &map, Space space, int first, const QList<quint16> &words, QString *why)
{
    // Registers count from 1 to 65536. Two values from 65535 just fit, as 65535 + 2 - 1 = 65536.
    // The check comes before the loop, so a list that is too long stores nothing.
    if (first + words.size() - 1 > 65536) {
        *why = QStringLiteral("the values run past register 65536");
        return false;
    }
    for (int k = 0; k < words.size(); ++k)
        map.set(space, first + k, words.at(k));
    return true;
}

bool parseLine(const QList<Token> &t, const QString &baseDir, int depth, DeviceSpec *devSpec, QString *why);

// Returns false only with *error filled in, so callers on all levels can pass the failure on as it
// is. baseDir is the folder that relative include names start from.
bool parseTextImpl(const QString &text, const QString &fileName, const QString &baseDir, int depth,
                   DeviceSpec *devSpec, QString *error)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        QList<Token> tokens;
        QString why;
        bool ok = tokenize(line, &tokens, &why);
        if (ok && !tokens.isEmpty()) {
            // This word is compared exactly as written, while parseLine puts the other keywords
            // into lower case first.
            if (tokens.at(0).text == QLatin1String("include")) {
                if (tokens.size() != 2) {
                    why = QStringLiteral("include needs one file name");
                    ok = false;
                } else if (depth >= kMaxIncludeDepth) {
                    why = QStringLiteral("includes nest too deep");
                    ok = false;
                } else {
                    // A relative name is taken from the folder of the including file, not from the
                    // working directory; filePath leaves an absolute name unchanged.
                    const QString path = QDir(baseDir).filePath(tokens.at(1).text);
                    QFile f(path);
                    if (!f.open(QIODevice::ReadOnly)) {
                        why = QStringLiteral("cannot read %1").arg(path);
                        ok = false;
                    } else if (!parseTextImpl(QString::fromUtf8(f.readAll()), path,
                                              QFileInfo(path).absolutePath(), depth + 1, devSpec, error)) {
                        // The inner call has already named its own file and line; going through
                        // the message below would replace that with the place of the include line.
                        return false;
                    }
                }
            } else {
                ok = parseLine(tokens, baseDir, depth, devSpec, &why);
            }
        }
        if (!ok) {
            *error = QStringLiteral("%1:%2: %3").arg(fileName).arg(i + 1).arg(why);
            return false;
        }
    }
    return true;
}

bool parseLine(const QList<Token> &t, const QString &, int, DeviceSpec *devSpec, QString *why)
{
    const QString key = t.at(0).text.toLower();
    const int n = int(t.size());
    // The count includes the keyword itself: need(3) asks for the keyword and two values.
    auto need = [&](int count) {
        if (n >= count)
            return true;
        *why = QStringLiteral("'%1' needs more values").arg(key);
        return false;
    };
    Space space;
    // Register lines come first: space, first register, values for it and the registers after it.
    // hr 100 1 2 sets register 100 to 1 and 101 to 2.
    if (parseSpace(key, &space)) {
        int reg = 0;
        QList<quint16> words;
        if (!need(3) || !parseRange(t.at(1).text, 1, 65536, &reg, why) || !parseWords(t, 2, &words, why))
            return false;
        // A coil holds one bit, so any value other than 0 is stored as 1.
        if (space == Space::Coil)
            for (quint16 &w : words)
                w = w ? 1 : 0;
        return putWords(devSpec->registers, space, reg, words, why);
    }
    if (key == QLatin1String("name")) {
        if (!need(2))
            return false;
        // Unquoted words are joined with one blank each, whatever stood between them; a quoted
        // name keeps its spacing.
        QStringList parts;
        for (int i = 1; i < n; ++i)
            parts << t.at(i).text;
        devSpec->name = parts.join(QLatin1Char(' '));
        return true;
    }
    if (key == QLatin1String("id"))
        return need(2) && parseRange(t.at(1).text, 1, 254, &devSpec->id, why);
    if (key == QLatin1String("baud"))
        return need(2) && parseRange(t.at(1).text, 300, 4000000, &devSpec->baud, why);
    // The file gives 3 to 5 only, while a write to the carrier register in Device::write also
    // accepts 1 and 2.
    if (key == QLatin1String("carrier"))
        return need(2) && parseRange(t.at(1).text, 3, 5, &devSpec->carrier, why);
    if (key == QLatin1String("vialogger")) {
        int v = 0;
        if (!need(2) || !parseRange(t.at(1).text, 0, 1, &v, why))
            return false;
        devSpec->viaLogger = v != 0;
        return true;
    }
    if (key == QLatin1String("protocol")) {
        if (!need(2))
            return false;
        if (t.at(1).text == QLatin1String("modbus"))
            devSpec->legacy = false;
        else if (t.at(1).text == QLatin1String("legacy"))
            devSpec->legacy = true;
        else {
            *why = QStringLiteral("protocol is modbus or legacy");
            return false;
        }
        return true;
    }
    if (key == QLatin1String("serial")) {
        if (!need(2))
            return false;
        QByteArray s;
        if (!parseBytes(t, 1, &s, why))
            return false;
        // Checked before the padding, whose length would otherwise be negative. Device compares
        // all 16 bytes with those in a frame, zero padding included.
        if (s.size() > 16) {
            *why = QStringLiteral("a serial number has at most 16 bytes");
            return false;
        }
        s.append(QByteArray(16 - s.size(), '\0'));
        devSpec->serial = s;
        return true;
    }
    if (key == QLatin1String("devword")) {
        qint64 v = 0;
        if (!need(2) || !parseInt(t.at(1).text, &v) || v < 0 || v > 0xFFFFFFFFLL) {
            *why = QStringLiteral("devword needs a 32-bit value");
            return false;
        }
        devSpec->deviceWord = quint32(v);
        return true;
    }
    if (key == QLatin1String("window")) {
        WindowDef w;
        // The order is select register, space, first register, count. A window is at most 125
        // registers, which is what one Modbus read can return.
        if (!need(5) || !parseRange(t.at(1).text, 1, 65536, &w.select, why))
            return false;
        if (!parseSpace(t.at(2).text, &w.space) || w.space == Space::Coil) {
            *why = QStringLiteral("a window lies in hr or ir");
            return false;
        }
        if (!parseRange(t.at(3).text, 1, 65536, &w.first, why) || !parseRange(t.at(4).text, 1, 125, &w.count, why))
            return false;
        // mod takes the word after it as its number, hence the extra step of i. As the last word
        // of the line it has no number and is reported as an unknown option.
        for (int i = 5; i < n; ++i) {
            if (t.at(i).text == QLatin1String("echo")) {
                w.echo = true;
            } else if (t.at(i).text == QLatin1String("mod") && i + 1 < n) {
                if (!parseRange(t.at(++i).text, 2, 65535, &w.modulo, why))
                    return false;
            } else {
                *why = QStringLiteral("unknown window option '%1'").arg(t.at(i).text);
                return false;
            }
        }
        // The select register has to exist, because Device::write refuses registers that the map
        // does not have. A value given by an earlier line is kept.
        if (!devSpec->registers.has(Space::Holding, w.select))
            devSpec->registers.set(Space::Holding, w.select, 0);
        devSpec->windows.append(w);
        return true;
    }
    if (key == QLatin1String("page")) {
        int select = 0, page = 0, reg = 0;
        Space s;
        QList<quint16> words;
        if (!need(6) || !parseRange(t.at(1).text, 1, 65536, &select, why)
            || !parseRange(t.at(2).text, 0, 65535, &page, why))
            return false;
        if (!parseSpace(t.at(3).text, &s) || s == Space::Coil) {
            *why = QStringLiteral("a page lies in hr or ir");
            return false;
        }
        if (!parseRange(t.at(4).text, 1, 65536, &reg, why) || !parseWords(t, 5, &words, why))
            return false;
        // Each value is stored under select register, page number, space and register. No window
        // line has to come first, but Device looks at pages only for registers inside a window.
        for (int k = 0; k < words.size(); ++k)
            devSpec->pages[PageKey(select, page, int(s), reg + k)] = words.at(k);
        return true;
    }
    if (key == QLatin1String("clock")) {
        ClockDef c;
        if (!need(5) || !parseRange(t.at(1).text, 1, 65536, &c.high, why)
            || !parseRange(t.at(2).text, 1, 65536, &c.low, why))
            return false;
        if (!parseSpace(t.at(3).text, &c.fieldSpace) || c.fieldSpace == Space::Coil) {
            *why = QStringLiteral("clock fields lie in hr or ir");
            return false;
        }
        // Six registers follow from here, one for each part of date and time, so the last possible
        // start is 65531: 65531 + 5 = 65536.
        if (!parseRange(t.at(4).text, 1, 65531, &c.firstField, why))
            return false;
        devSpec->clocks.append(c);
        return true;
    }
    if (key == QLatin1String("legacy")) {
        int cls = 0, item = 0;
        QByteArray data;
        // The data may be empty: the class and item are then known, and Device::legacyFrame
        // answers them with ACK and no data.
        if (!need(3) || !parseRange(t.at(1).text, 0, 255, &cls, why) || !parseRange(t.at(2).text, 0, 255, &item, why)
            || !parseBytes(t, 3, &data, why))
            return false;
        // The reply carries the data size plus 2 in one byte, and 202 still fits.
        if (data.size() > 200) {
            *why = QStringLiteral("a legacy value has at most 200 bytes");
            return false;
        }
        devSpec->legacyValues[{cls, item}] = data;
        return true;
    }
    *why = QStringLiteral("unknown line '%1'").arg(key);
    return false;
}

} // namespace

// error may be null; the text then goes into a local string, so the code below can write it
// without asking.
bool parseDeviceText(const QString &text, const QString &fileName, const QString &baseDir, DeviceSpec *devSpec,
                     QString *error)
{
    QString dummy;
    return parseTextImpl(text, fileName, baseDir, 0, devSpec, error ? error : &dummy);
}

bool loadDeviceFile(const QString &path, DeviceSpec *devSpec, QString *error)
{
    QString dummy;
    QString *err = error ? error : &dummy;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *err = QStringLiteral("%1: cannot read").arg(path);
        return false;
    }
    devSpec->file = path;
    // Set before the parsing, so a name line in the file replaces it. A name the caller has
    // already given is not overwritten by the file name.
    if (devSpec->name.isEmpty())
        devSpec->name = QFileInfo(path).completeBaseName();
    return parseTextImpl(QString::fromUtf8(f.readAll()), path, QFileInfo(path).absolutePath(), 0, devSpec, err);
}

QString defaultDataDir()
{
    // The folder is fixed when the program is built, by a macro from the build.
    return QStringLiteral(PVCONSOLE_SIM_DATA_DIR);
}

} // namespace pvsim
