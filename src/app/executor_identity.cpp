// The identity writes of the executor: the serial number in the layout the
// inverter keeps (codes 24832), the model name (44032) and the key serial
// number (311). Each packs the text typed in its edit, as it stands when
// the code runs, two characters a register, and commits it with its guard
// word only when every register was taken.

#include "app/calibration.h"

#include "app/mainwindow.h"
#include "platform/dialogs.h"

#include <QLineEdit>
#include <QRadioButton>

namespace pv {

QString IdentityTextProblem(const QString &text, int maxChars, bool exact)
{
    if (text.isEmpty())
        return QStringLiteral("Nothing typed: nothing written");
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return QStringLiteral("\"%1\" holds a character that is not printable ASCII: nothing written").arg(text);
    if (exact && text.size() != maxChars)
        return QStringLiteral("\"%1\" has %2 characters, not %3: nothing written").arg(text).arg(text.size()).arg(maxChars);
    if (text.size() > maxChars)
        return QStringLiteral("\"%1\" has %2 characters, more than %3: nothing written")
            .arg(text)
            .arg(text.size())
            .arg(maxChars);
    return QString();
}

namespace steps {

namespace {

constexpr quint32 kSerialFirst = 24832;
constexpr quint32 kModelFirst3P = 44032;
constexpr quint32 kModelFirst1P = 24840;
constexpr quint32 kIdentityStoreRegister = 24665;
constexpr quint16 kSerialMarker = 0xA5;
constexpr int kSerialRegisters = 7;
constexpr int kModelRegisters = 8;
// Run::words: the marker read in 0, the packed registers from 1 on.
constexpr int kPacked = 1;

bool threePhase(Run &run)
{
    return run.window.Radio_CS_SN3P->isChecked();
}

bool singlePhase(Run &run)
{
    return run.window.Radio_CS_SN1P->isChecked();
}

// The text as bytes, zero past its end; nullopt (with the message shown)
// when it cannot be written.
std::optional<QByteArray> textFor(const QLineEdit *edit, int maxChars, bool exact = false)
{
    const QString text = edit->text();
    const QString problem = IdentityTextProblem(text, maxChars, exact);
    if (!problem.isEmpty()) {
        dialogs().showMessage(problem);
        return std::nullopt;
    }
    return text.toLatin1().leftJustified(kModelNameChars, '\0');
}

quint16 pair(const QByteArray &c, int high, int low)
{
    return quint16(quint8(c.at(high)) << 8 | quint8(c.at(low)));
}

void pack(Run &run, int k, quint16 word)
{
    run.words[size_t(kPacked + k)] = word;
}

// With "3P" the low byte of the first serial register (just read) tells
// the marked layout (the marker, then 13 characters) from 14 characters
// low byte first; "1P" keeps 14 characters high byte first.
bool packSerial(Run &run)
{
    const bool marked = threePhase(run) && (run.words[0] & 0xFF) == kSerialMarker;
    const std::optional<QByteArray> c =
        textFor(run.window.Edit_CS_WriteSN, marked ? kSerialMarkedChars : kSerialChars);
    if (!c)
        return false;
    for (int k = 0; k < kSerialRegisters; ++k) {
        if (marked)
            pack(run, k, k == 0 ? quint16(quint8(c->at(0)) << 8 | kSerialMarker) : pair(*c, 2 * k, 2 * k - 1));
        else if (threePhase(run))
            pack(run, k, pair(*c, 2 * k + 1, 2 * k));
        else
            pack(run, k, pair(*c, 2 * k, 2 * k + 1));
    }
    return true;
}

bool packModelName(Run &run)
{
    const std::optional<QByteArray> c = textFor(run.window.Edit_CS_WriteMN, kModelNameChars);
    if (!c)
        return false;
    for (int k = 0; k < kModelRegisters; ++k)
        pack(run, k, pair(*c, 2 * k, 2 * k + 1));
    return true;
}

// Thirteen characters high byte first, the last alone in the high byte.
bool packKeySerial(Run &run)
{
    const std::optional<QByteArray> c = textFor(run.window.Edit_KeySN, kKeySerialChars, true);
    if (!c)
        return false;
    for (int k = 0; k < kSerialRegisters; ++k)
        pack(run, k, k < 6 ? pair(*c, 2 * k, 2 * k + 1) : quint16(quint8(c->at(12)) << 8));
    return true;
}

template <int K>
std::optional<quint16> packed(Run &run)
{
    return run.words[size_t(kPacked + K)];
}

// Registers first..first + N - 1 from the packed words, in ascending order.
template <int... K>
constexpr std::array<Step, sizeof...(K)> packedWrites(quint32 first, CheckHook when, bool endCycle,
                                                      std::integer_sequence<int, K...>)
{
    return {(endCycle ? HrHook(first + K, &packed<K>).failEnds() : HrHook(first + K, &packed<K>))
                .mustBeTaken()
                .onlyWhen(when)...};
}

constexpr auto kSerialWrites = packedWrites(kSerialFirst, nullptr, true, std::make_integer_sequence<int, 7>{});
constexpr auto kModel3PWrites = packedWrites(kModelFirst3P, &threePhase, true, std::make_integer_sequence<int, 8>{});
constexpr auto kModel1PWrites = packedWrites(kModelFirst1P, &singlePhase, true, std::make_integer_sequence<int, 8>{});
constexpr auto kKeyWrites = packedWrites(kSerialFirst, nullptr, false, std::make_integer_sequence<int, 7>{});

constexpr std::array<Step, 2> kCommit{Wait(500), Hr(kIdentityStoreRegister, From::SaveGuard).failEnds().mustBeTaken()};

// The marker is taken only from an accepted reply of the read.
constexpr auto kWriteSerialSteps =
    JoinSteps(std::array{ReadHr(kSerialFirst, 1).failEnds().onlyWhen(&threePhase), Check(&packSerial)},
              kSerialWrites, kCommit);

constexpr auto kWriteModelNameSteps =
    JoinSteps(std::array{Check(&packModelName)}, kModel3PWrites, kModel1PWrites, kCommit);

// The key serial's sequence never ends the cycle: a lost link shows in the
// link counters.
constexpr auto kWriteKeySerialSteps = JoinSteps(std::array{Check(&packKeySerial)}, kKeyWrites,
                                                std::array{Hr(kIdentityStoreRegister, From::SerialGuard).mustBeTaken()});

} // namespace

const Sequence kWriteSerial{"Serial number", kWriteSerialSteps};
const Sequence kWriteModelName{"Model name", kWriteModelNameSteps};
const Sequence kWriteKeySerial{"Key serial number", kWriteKeySerialSteps};

} // namespace steps

} // namespace pv
