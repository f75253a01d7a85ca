// The program loop's pacing on the real clock: no program frame leaves
// before the one before it can be off the wire, and the gaps are what the
// pacing computes.
#include "bootbus.h"

#include <algorithm>

namespace {

using namespace boottest;

struct PacingCase {
    const char *name;
    int imageBaud; // the meta block's rate; the link runs at 9600
    int firstForm;
    int devices;
    qint64 paceMs; // the frame's line time at the slower rate + the margin
};
// The case's name, not its bytes, in test output.
void PrintTo(const PacingCase &c, std::ostream *os)
{
    *os << c.name;
}


class Pacing : public BootBus, public ::testing::WithParamInterface<PacingCase> {};

TEST_P(Pacing, FramesFollowEachOtherAtTheLineTime)
{
    const PacingCase &c = GetParam();
    for (int i = 0; i < c.devices; ++i) {
        pvsim::BootConfig b;
        b.version = c.firstForm ? 2 : 3;
        addInverter(5 + i, 9600, b);
        know(5 + i, 1);
    }
    startBus();
    ImageSpec spec;
    spec.baud = c.imageBaud;
    ASSERT_TRUE(loadImage(spec));
    readTable();
    const pv::HexInfo &info = tool.ImageInfo;
    tool.CurrentId = 5;
    for (int i = 0; i < c.devices; ++i)
        ASSERT_EQ(tool.EnterBootloader(5 + i, 9600), 0);
    link.SetBaud(1);
    ASSERT_EQ(c.firstForm ? tool.SelectBank(5, kImageStart) : tool.SelectBankEach(kImageStart), 0);

    const int from = sim.journalSize();
    {
        // Real time for the frames; only the tail's five seconds after the
        // last one, which no frame's pacing reaches, are cut short.
        linktest::QuickClock real{100};
        pv::ScopedClock scoped(real);
        ASSERT_EQ(tool.ProgramImage(c.firstForm, info, load.image), 0) << sink.texts().join(u'\n').toStdString();
    }
    std::vector<qint64> at;
    int length = 0;
    const quint8 code = c.firstForm ? 0x10 : 0x20;
    for (const pvsim::JournalEntry &e : sim.journalSince(from))
        if (e.kind == pvsim::JournalEntry::Received && e.bytes.size() > 5 && quint8(e.bytes.at(5)) == code) {
            at.push_back(e.timeUs);
            length = int(e.bytes.size());
        }
    ASSERT_GT(at.size(), 20u);
    const qint64 wireUs = pvsim::wireTimeUs(length, 9600);
    // The console's side: from one frame's write to the next no less than
    // its wire time.
    const std::vector<qint64> &shown = sink.blockShownUs;
    ASSERT_EQ(shown.size(), at.size());
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_GE(shown[i] - shown[i - 1], wireUs) << "frame " << i << " left before the one before it was off the wire";
    // The bus's side, as the simulator stamped the frames (late now and then
    // on a busy machine, so the median).
    std::vector<qint64> gaps;
    for (size_t i = 1; i < at.size(); ++i)
        gaps.push_back(at[i] - at[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    const qint64 median = gaps[gaps.size() / 2];
    EXPECT_GE(median, c.paceMs * 1000 - 1000);
    EXPECT_LE(median, c.paceMs * 1000 + 4000);
}

// 9600 baud: 44 bytes of a first-form frame take 45.8 ms, 48 of a second-form
// frame 50 ms.
INSTANTIATE_TEST_SUITE_P(Table, Pacing,
                         ::testing::Values(PacingCase{"FirstFormOneDevice", 9600, 1, 1, 45 + 5},
                                           PacingCase{"SecondFormOneDevice", 9600, 0, 1, 50 + 5},
                                           PacingCase{"SecondFormTwoDevices", 9600, 0, 2, 50 + 50},
                                           PacingCase{"ImageRateAboveTheLinks", 19200, 0, 1, 50 + 5}),
                         [](const ::testing::TestParamInfo<PacingCase> &info) { return std::string(info.param.name); });

} // namespace
