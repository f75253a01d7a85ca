// The total-power block: which totals it reads itself, and the signs of the
// reactive power and the power factor under both sign conventions.

#include "unit/readers/fakelink.h"
#include "e2e/readers/showblocks.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "readers/readers.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace pv;
using namespace pv::readers;
using readertest::Asked;

namespace {

// The neighbouring block decides which total is asked for. With Group_GetDC1 shown, the reader
// leaves out 45056 and asks for 49152. With Group_GetAC1 shown it is the other way round. The pair
// at 49248 is asked for both times.
TEST(TotalPower, ReadsOnlyTheTotalsNoOtherBlockShows)
{
    TForm_Main w;
    readertest::SetStartScales(w);
    readertest::FakeLink link;
    link.setIr(45056, {5114});
    link.setIr(49152, {4890});
    link.setIr(49248, {0, 100});

    readertest::ShowOnlyBlocks(w, {w.Group_TotalPower, w.Group_GetDC1});
    // A planted caption, so that a reader writing or emptying this label in the first run would
    // show.
    vcl::setCaption(w.Label_TotalInputCurrent, QStringLiteral("14.57A"));
    EXPECT_EQ(RunReader(TotalPowerReader(), w, link, 0), 0);
    EXPECT_EQ(link.reads(), (std::vector<Asked>{{49152, 1, 4}, {49248, 2, 4}}));
    EXPECT_EQ(vcl::caption(w.Label_TotalInputCurrent), "14.57A") << "the input block's reader owns it";
    EXPECT_EQ(vcl::caption(w.Label_TotalOutputPower), "4890 W");
    EXPECT_EQ(vcl::caption(w.Label_TotalOutputCurrent), "");

    // The same link serves both runs, so the first run's requests must go before the second list
    // is compared.
    link.asked.clear();
    readertest::ShowOnlyBlocks(w, {w.Group_TotalPower, w.Group_GetAC1});
    EXPECT_EQ(RunReader(TotalPowerReader(), w, link, 0), 0);
    EXPECT_EQ(link.reads(), (std::vector<Asked>{{45056, 1, 4}, {49248, 2, 4}}));
    EXPECT_EQ(vcl::caption(w.Label_TotalInputPower), "5114 W");
    EXPECT_EQ(vcl::caption(w.Label_TotalInputCurrent), "");
}

TEST(TotalPower, ReactiveAndPowerFactorSigns)
{
    struct Case {
        int convention;
        qint16 q, pf;
        int scale;
        const char *qSign, *qText, *pfSign, *pfText;
    };
    // With convention 0 a negative value reads "Cap " and zero or more "Ind ", and convention 1
    // swaps the two. The texts carry no minus sign. PowerScale multiplies only the reactive power:
    // 120 at scale 10 shows "1200", while the power factor 98 stays "0.98".
    const Case cases[] = {
        {0, -250, -95, 1, "Cap ", "250", "Cap ", "0.95"},
        {0, 0, 100, 10, "Ind ", "0", "Ind ", "1.00"},
        {0, 120, 98, 10, "Ind ", "1200", "Ind ", "0.98"},
        {1, -250, -95, 1, "Ind ", "250", "Ind ", "0.95"},
        {1, 0, 100, 1, "Cap ", "0", "Cap ", "1.00"},
    };
    TForm_Main w;
    readertest::SetStartScales(w);
    readertest::ShowOnlyBlocks(w, {w.Group_TotalPower, w.Group_GetDC1, w.Group_GetAC1});
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.convention << " " << c.q << " " << c.pf);
        readertest::FakeLink link;
        // The registers hold two's complement words, so -250 travels as 65286 and the reader has
        // to restore the sign.
        link.setIr(49248, {quint16(c.q), quint16(c.pf)});
        w.ReactiveSignConvention = c.convention;
        w.PowerScale = c.scale;
        ASSERT_EQ(RunReader(TotalPowerReader(), w, link, 0), 0);
        EXPECT_EQ(vcl::caption(w.Label_Q_Polarity), c.qSign);
        EXPECT_EQ(vcl::caption(w.Label_Q_Sum), c.qText);
        EXPECT_EQ(vcl::caption(w.Label_PF_Polarity), c.pfSign);
        EXPECT_EQ(vcl::caption(w.Label_PowerFactor), c.pfText);
    }
}

} // namespace
