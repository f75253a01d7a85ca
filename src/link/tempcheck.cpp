/*
 * Reads an inverter's name, serial number, temperatures, DC voltage and output one after another,
 * then judges the temperature spreads against the limits of its model. A request that returns
 * nonzero ends the check at once, while a reply that is not accepted only leaves its value empty
 * or zero. Each reply must be decoded before the next request, because they share one receive
 * buffer. Progress goes to the optional view callback, the result to the report line.
 */
#include "link/tempcheck.h"

#include "common/convert.h"
#include "common/csvfield.h"
#include "link/modbus.h"

// The temperature-difference check of one inverter: its identity, the
// temperatures and the output, a verdict, and the report line.
namespace pv {

namespace {

// Both limits are themselves allowed: with upper 25, a spread of 25 passes and 26 fails.
struct Band {
    int hi, lo;  // indices into the readings: the spread is t[hi] - t[lo]
    int upper, lower;
    const char *above, *below;
};

// T1/T2 belong to phase R, T3/T4 to S, T5/T6 to T.
constexpr Band kModelA[] = {
    {1, 2, 25, 9, "RR>25", "RR<9"},
    {3, 4, 13, 2, "SS>13", "SS<2"},
    {5, 6, 2, -5, "TT>2", "TT<-5"},
};
// Compares the phases with each other through their first sensors, where the other table compares
// the two sensors within a phase.
constexpr Band kModelB[] = {
    {3, 1, 5, -6, "S-R>5", "S-R<-6"},
    {5, 3, 8, -4, "T-S>8", "T-S<-4"},
    {5, 1, 6, -4, "T-R>6", "T-R<-4"},
};

constexpr uint32_t kTempModelNameRegister = 44032;
constexpr uint32_t kTempSerialRegister = 40975;
constexpr uint32_t kTemperatureRegister = 1232;
constexpr uint32_t kDcVoltageRegister = 45056;
constexpr uint32_t kOutputRegister = 49152;

} // namespace

TempDiffModel TempDiffModelOf(uint32_t deviceWord)
{
    if (deviceWord == kTempDiffModelA)
        return TempDiffModel::A;
    if (deviceWord == kTempDiffModelB)
        return TempDiffModel::B;
    return TempDiffModel::Unknown;
}

// Returns one label per broken limit, in table order. For model A, t[1] = 40 and t[2] = 10 spread
// by 30 and give "RR>25". An Unknown model has no bands and also gives an empty list, so the
// caller must rule it out before reading empty as a pass.
QStringList TempDiffFailures(TempDiffModel model, const TempReadings &t)
{
    QStringList out;
    auto judge = [&](const auto &bands) {
        for (const Band &b : bands) {
            const int spread = int(t[size_t(b.hi)]) - int(t[size_t(b.lo)]);
            if (spread > b.upper)
                out << QLatin1String(b.above);
            if (spread < b.lower)
                out << QLatin1String(b.below);
        }
    };
    if (model == TempDiffModel::A)
        judge(kModelA);
    else if (model == TempDiffModel::B)
        judge(kModelB);
    return out;
}

// Returns 0 with line filled, 1 when a request failed, 2 when the table has no device word for id,
// 3 for an unknown model; line is untouched unless the result is 0. The requests go to SlaveId,
// while id only selects the table entry and is printed, so the caller must keep the two in step.
int32_t Modbus::RunTempDiffCheck(int id, const std::function<void(const QString &)> &view, QString &line)
{
    auto show = [&](const QString &text) {
        if (view)
            view(text);
    };
    const uint32_t word = id >= 0 && id < kIdTableSize ? InvDevInfo[size_t(id)] : 0;
    show(QStringLiteral("ID:%1 ; %2").arg(id).arg(word));
    if (word == 0) {
        show(QStringLiteral(".."));
        return 2;
    }
    const TempDiffModel model = TempDiffModelOf(word);
    if (model == TempDiffModel::Unknown) {
        show(QStringLiteral("..."));
        return 3;
    }

    // Skips address, function code and byte count.
    auto dataByte = [&](int i) { return RxFrame[size_t(3 + i)]; };

    QString modelName;
    if (Request(kTempModelNameRegister, 8, 3) != 0)
        return 1;
    if (Accepted(3)) {
        // Eight registers bring 16 characters; a zero byte ends a shorter name.
        for (int i = 0; i < 16 && dataByte(i) != 0; ++i)
            modelName += QChar(char16_t(dataByte(i)));
    }
    show(modelName);

    QString serial;
    if (Request(kTempSerialRegister, 7, 4) != 0)
        return 1;
    if (Accepted(4)) {
        for (int i = 0; i < 14; ++i) {
            const uint8_t b = dataByte(i);
            // Keeps '0' to 'Z', which drops padding such as spaces and zeros but also lowercase
            // letters.
            if (b >= 0x30 && b <= 0x5A)
                serial += QChar(char16_t(b));
        }
    }

    TempReadings temps{};
    if (Request(kTemperatureRegister, 8, 4) != 0)
        return 1;
    // Kept in a variable because the requests below replace the reply that Accepted judges.
    const bool tempsValid = Accepted(4);
    // The cast restores the sign: a register of 0xFFFB becomes -5.
    if (tempsValid)
        for (int i = 0; i < 7; ++i)
            temps[size_t(i)] = int16_t(ReplyWord(i));

    uint16_t dcVoltage = 0;
    if (Request(kDcVoltageRegister, 1, 4) != 0)
        return 1;
    if (Accepted(4))
        dcVoltage = ReplyWord(0);

    uint16_t power = 0, acVoltage = 0;
    if (Request(kOutputRegister, 2, 4) != 0)
        return 1;
    if (Accepted(4)) {
        power = ReplyWord(0);
        acVoltage = ReplyWord(1);
    }
    // The register counts in steps of 10 W; widened first, since 65535 becomes 655350.
    const int pac = int(power) * 10;
    show(QStringLiteral("Power:%1W").arg(pac));

    QStringList fields{QString::number(id),
                       CsvField(modelName),
                       CsvField(serial),
                       FormatScaled(float(dcVoltage), 10),
                       FormatScaled(float(acVoltage), 10),
                       QString::number(pac)};
    // Without a valid reading the temperature columns stay empty rather
    // than show values the inverter never sent.
    for (int16_t t : temps)
        fields << (tempsValid ? QString::number(t) : QString());

    QString verdict;
    // Comes before the validity test, so a low output gives "None" even when the temperatures are
    // missing. An unaccepted output reply counts as 0 W here.
    if (pac < kTempDiffMinPowerW) {
        verdict = QStringLiteral("None");
    } else if (!tempsValid) {
        // Nothing was measured, so nothing may pass.
        show(QStringLiteral("No valid temperatures"));
        verdict = QStringLiteral("Fail");
    } else {
        const QStringList failures = TempDiffFailures(model, temps);
        for (const QString &f : failures)
            show(f);
        verdict = failures.isEmpty() ? QStringLiteral("Pass") : QStringLiteral("Fail");
    }
    show(QStringLiteral("Result: ") + verdict);
    fields << verdict;
    line = fields.join(u',');
    return 0;
}

} // namespace pv
