#pragma once

// How the Japanese user-setting block codes its four frequency-trip
// registers: the register holds an item index, and item i stands for a
// frequency in steps of 0.1 Hz. The extended lists (variant E) keep the
// older firmware's indices for the entries the older lists had and append
// the lower frequencies after them, so one coding serves the reader and the
// item lists the variant applier builds.
namespace pv {

enum class JapanFreqRow { Ofr60, Ufr60, Ofr50, Ufr50 };

struct JapanFreqCoding {
    double first;       // item 0
    int split = 0;      // from this item on the list goes on at `rest`; 0: never
    double rest = 0;
    int items = 0;      // the length of the list that codes it
};

// The designed lists (and variant O's) and the extended ones.
inline JapanFreqCoding JapanFreqCodingOf(JapanFreqRow row, bool extended)
{
    switch (row) {
    case JapanFreqRow::Ofr60:
        return extended ? JapanFreqCoding{60.6, 0, 0, 13} : JapanFreqCoding{60.5, 0, 0, 16};
    case JapanFreqRow::Ufr60:
        return extended ? JapanFreqCoding{58.2, 14, 57.0, 26} : JapanFreqCoding{57.0, 0, 0, 26};
    case JapanFreqRow::Ofr50:
        return extended ? JapanFreqCoding{50.5, 0, 0, 11} : JapanFreqCoding{50.5, 0, 0, 16};
    case JapanFreqRow::Ufr50:
        return extended ? JapanFreqCoding{48.5, 11, 47.0, 26} : JapanFreqCoding{47.0, 0, 0, 26};
    }
    return {};
}

// The frequency a register value stands for; every index has one.
inline double JapanFrequency(const JapanFreqCoding &c, int index)
{
    if (c.split > 0 && index >= c.split)
        return c.rest + 0.1 * (index - c.split);
    return c.first + 0.1 * index;
}

// The variants the option names: 10 A, 0 N, 1 O, 2 AC Coupling, 3 E.
inline bool IsJapanVariant(int mode)
{
    return mode == 10 || mode == 0 || mode == 1 || mode == 2 || mode == 3;
}
inline constexpr int kJapanVariantExtended = 3;

} // namespace pv
