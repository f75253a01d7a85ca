// The bus check of an image load, on the counters an information read
// leaves: 80 % and less refuses the start. Exactly 80 % cannot come out of a
// read on the bus with 10 attempts (every command ends on its reply or after
// five misses), so the boundary's own figures are tested here; the page's
// test shows 80 % from the bus with 25 attempts.
#include "upgrade/upgradetool.h"

#include <gtest/gtest.h>

namespace {

struct Counters {
    int attempts, failures;
    const char *refusal; // "" the bus passes
};

TEST(Rs485Quality, EightyPerCentAndLessRefuses)
{
    const Counters cases[] = {
        {10, 2, "RS485 Quality:80%, Please Check RS485"},
        {10, 1, ""},
        {25, 5, "RS485 Quality:80%, Please Check RS485"},
        {3, 1, "RS485 Quality:66.6666666666667%, Please Check RS485"},
        {5, 0, ""},
        // Nothing counted (Wi-Fi, the bridge, an empty table).
        {0, 0, "RS485 Quality:0%, Please Check RS485"},
    };
    for (const Counters &c : cases) {
        SCOPED_TRACE(testing::Message() << c.attempts << " attempts, " << c.failures << " failures");
        pv::upgradeTool tool;
        tool.AttemptCount = c.attempts;
        tool.FailCount = c.failures;
        EXPECT_EQ(tool.Rs485Refusal(), QString::fromLatin1(c.refusal));
    }
}

} // namespace
