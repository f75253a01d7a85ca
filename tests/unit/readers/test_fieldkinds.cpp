// A register two readers show is shown the same way by both: a temperature
// one block shows signed ("-2 °C") never reads 65534 °C in another.

#include "unit/readers/fieldkinds.h"

#include <gtest/gtest.h>

namespace {

// IR 1152 to 1155 hold the maximum temperatures for the temperature blocks
// and the first error-code counters for the error-code block: two meanings,
// each shown its own way.
bool twoMeanings(int function, quint32 reg)
{
    return function == 4 && reg >= 1152 && reg <= 1155;
}

TEST(ReaderFieldKinds, EveryRegisterIsShownOneWayByEveryReader)
{
    for (const int function : {3, 4}) {
        int registers = 0;
        for (const auto &[reg, kinds] : fieldkinds::shownKinds(function)) {
            ++registers;
            if (kinds.size() > 1 && !twoMeanings(function, reg))
                ADD_FAILURE() << (function == 3 ? "HR " : "IR ") << reg << ": signed by "
                              << kinds.at(fieldkinds::Shown::Signed) << ", unsigned by "
                              << kinds.at(fieldkinds::Shown::Unsigned);
        }
        EXPECT_GT(registers, 100) << "function " << function;
    }
}

} // namespace
