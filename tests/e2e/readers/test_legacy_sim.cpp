// The older series' readers against the simulated older inverter on the
// pseudo-terminal: identification and actual values, a refused value, a
// reply that trickles in, and replies that must paint nothing (another ID,
// an L beyond what came). The decoder is also fed random replies.

#include "support/simclock.h"
#include "support/simdevice.h"
#include "e2e/readers/startonbus.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "lib/simulator.h"
#include "link/stxframe.h"
#include "readers/reader_legacy.h"

#include <QLabel>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace pv;

namespace {

constexpr int kLegacyId = 3;

class LegacySim : public ::testing::Test {
protected:
    void SetUp() override
    {
        spec = SimDevice("legacy-inverter.txt");
        // The key is class and item. It is erased before the device is added, so the simulated
        // inverter has no such value from its first exchange.
        spec.legacyValues.erase({16, 3}); // input 1 power: answered with a refusal
        dev = sim.addDevice(spec);
        ASSERT_TRUE(readertest::StartOnBus(sim, w, kLegacyId, 1, {w.Group_TelvoriaTest, w.Group_TelvoriaDc1,
                                                                  w.Group_TelvoriaDc2, w.Group_TelvoriaAc1,
                                                                  w.Group_TelvoriaAc2}));
    }
    void TearDown() override
    {
        w.ModbusLink.Comm.Close();
        sim.stop();
    }
    static QString text(const QLabel *l) { return vcl::caption(l); }
    // What bytes and ms mean depends on the kind of fault; a kind that needs neither leaves them
    // 0. The fault is bound to the device added in SetUp, so SetUp must have run.
    void addFault(pvsim::FaultKind kind, int bytes = 0, int ms = 0)
    {
        pvsim::Fault f(kind);
        f.device = dev;
        f.bytes = bytes;
        f.ms = ms;
        sim.addFault(f);
    }

    // The order of these members matters: the clock refers to the simulator, the scoped clock
    // installs it, and the window comes last, so it is built with that clock in force and
    // destroyed before any of them.
    pvsim::Simulator sim;
    testsupport::SimFakeClock clk{sim};
    ScopedClock scopedClock{clk};
    pvsim::DeviceSpec spec;
    int dev = -1;
    TForm_Main w;
};

TEST_F(LegacySim, OnePassShowsIdentificationAndActualValues)
{
    ASSERT_EQ(readertest::RunPass(w), 0);
    const std::pair<const QLabel *, const char *> shown[] = {
        {w.Label_TelvoriaType, "TLV 3000"},      {w.Label_TelvoriaSN, "TLV0401123456"},
        {w.Label_TelvoriaSAP, "SAP-4711-02"},    {w.Label_TelvoriaDate, "15/3/2009"},
        {w.Label_TelvoriaTime, "9:5:30"},        {w.Label_TelvoriaVdcActual1, "360"},
        {w.Label_TelvoriaIdcActual1, "12.3"},    {w.Label_TelvoriaPdcActual1, "??"}, // refused: left alone
        {w.Label_TelvoriaIsoActual1, "2000"},    {w.Label_TelvoriaVdcActual2, "350"},
        {w.Label_TelvoriaIdcActual2, "10.0"},    {w.Label_TelvoriaPdcActual2, "3500"},
        {w.Label_TelvoriaIsoActual2, "2000"},    {w.Label_TelvoriaVacActual1, "230"},
        {w.Label_TelvoriaIacActual1, "14.0"},    {w.Label_TelvoriaPacActual1, "3200"},
        {w.Label_TelvoriaFacActual1, "50"},      {w.Label_TelvoriaVdcAverage1, "??"},
        {w.Label_TelvoriaVacActual2, "??"},
    };
    for (const auto &[label, want] : shown)
        EXPECT_EQ(text(label), QString::fromUtf8(want)) << qPrintable(label->objectName());
}

// The inverter sends its serial number whole, however long: a text wider
// than its label is shown cut with "…", and whole as the tooltip and when
// read back.
TEST(LegacyLongText, ASerialWiderThanItsLabelIsCutWithItsWholeAsTheTooltip)
{
    // Built without the fixture, because the long serial has to be in the spec before the device
    // is added.
    pvsim::Simulator sim;
    testsupport::SimFakeClock clk{sim};
    ScopedClock scopedClock{clk};
    pvsim::DeviceSpec spec = SimDevice("legacy-inverter.txt");
    // 14 characters eight times over, 112 in all.
    const QByteArray serial = QByteArray("TLV0401123456-").repeated(8);
    spec.legacyValues[{0, 1}] = serial;
    sim.addDevice(spec);
    TForm_Main w;
    ASSERT_TRUE(readertest::StartOnBus(sim, w, kLegacyId, 1, {w.Group_TelvoriaTest}));
    ASSERT_EQ(readertest::RunPass(w), 0);
    // The cast gives access to shownText(), the cut text as painted, while caption() returns the
    // whole. The assertion after it stops the test before a null label is used.
    const auto *label = qobject_cast<const VclEllipsisLabel *>(w.Label_TelvoriaSN);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(vcl::caption(label), QString::fromLatin1(serial));
    EXPECT_EQ(label->toolTip(), QString::fromLatin1(serial));
    // Only the two ends are compared, so the test does not depend on how many characters fit the
    // label.
    EXPECT_TRUE(label->shownText().startsWith(QStringLiteral("TLV04"))) << qPrintable(label->shownText());
    EXPECT_TRUE(label->shownText().endsWith(QChar(0x2026))) << qPrintable(label->shownText());
    EXPECT_EQ(vcl::caption(w.Label_TelvoriaType), QStringLiteral("TLV 3000")) << "a text that fits is shown whole";
    EXPECT_TRUE(w.Label_TelvoriaType->toolTip().isEmpty());
    w.ModbusLink.Comm.Close();
    sim.stop();
}

TEST_F(LegacySim, InputTwoIsReadWhileInputOneIsHidden)
{
    readertest::ShowOnlyBlocks(w, {w.Group_TelvoriaDc2});
    ASSERT_EQ(readertest::RunPass(w), 0);
    EXPECT_EQ(text(w.Label_TelvoriaVdcActual2), "350");
    EXPECT_EQ(text(w.Label_TelvoriaVdcActual1), "??");
}

// A reply that arrives in two parts, the second well after the first nine
// bytes, is waited for until every byte it announces has come.
TEST_F(LegacySim, AReplyTricklingInIsNotCut)
{
    readertest::ShowOnlyBlocks(w, {w.Group_TelvoriaTest});
    addFault(pvsim::FaultKind::SplitReply, 10, 60);
    ASSERT_EQ(readertest::RunPass(w), 0);
    EXPECT_EQ(text(w.Label_TelvoriaType), "TLV 3000");
    EXPECT_EQ(text(w.Label_TelvoriaSN), "TLV0401123456");
}

TEST_F(LegacySim, RepliesThatDoNotCountPaintNothing)
{
    struct Spoilt {
        const char *name;
        pvsim::FaultKind kind;
        int bytes;
    } const spoilt[] = {
        {"another ID", pvsim::FaultKind::WrongSlave, 0},
        {"an L beyond the bytes sent", pvsim::FaultKind::OverLength, 3},
        {"cut short", pvsim::FaultKind::ShortReply, 8},
    };
    for (const Spoilt &s : spoilt) {
        SCOPED_TRACE(s.name);
        // Each case must meet its own fault alone; one left over from the case before could spoil
        // the reply in its place.
        sim.clearFaults();
        addFault(s.kind, s.bytes);
        // A reply that does not count is passed over and does not end the pass, hence 0. The
        // window is the same for all cases, so a value painted in one would still show in the
        // next.
        ASSERT_EQ(readertest::RunPass(w), 0);
        for (const QLabel *l : {w.Label_TelvoriaType, w.Label_TelvoriaSN, w.Label_TelvoriaDate,
                                w.Label_TelvoriaVdcActual1, w.Label_TelvoriaIdcActual2, w.Label_TelvoriaFacActual1})
            EXPECT_EQ(text(l), "??") << qPrintable(l->objectName());
    }
}

// Random replies to every frame of the four readers: no crash, and a label
// takes a value only from a reply that counts (the others at most mark it).
class RandomLegacyLink : public readers::ReaderLink {
public:
    // The seed fixes the whole sequence of replies, so a failure that names its seed can be
    // repeated.
    explicit RandomLegacyLink(quint32 seed) : m_rng(seed) {}
    // Replies are made in legacy() alone; this one fills no frame and answers 1.
    uint32_t request(uint32_t, uint16_t, int) override { return 1; }
    bool accepted(int fc) const override { return m_ok && m_frame[1] == fc; }
    const uint8_t *frame() const override { return m_frame.data(); }
    int frameLength() const override { return m_len; }
    bool commandPending() const override { return false; }
    uint8_t slaveId() const override { return kLegacyId; }
    uint32_t legacy(uint8_t cls, uint8_t item) override
    {
        // Cleared so that bytes of the previous reply cannot linger beyond the new length, which
        // is 0 to 39.
        m_frame.fill(0);
        m_len = int(m_rng.bounded(40));
        for (int i = 0; i < m_len; ++i)
            m_frame[size_t(i)] = quint8(m_rng.bounded(256));
        // Often well formed enough to reach the decoders.
        if (m_len >= 4 && m_rng.bounded(2)) {
            m_frame[1] = kStxAck;
            m_frame[2] = kLegacyId;
            // Half of these frames announce a length that agrees with the frame, for instance 13
            // for 20 bytes. With 4 to 6 bytes the subtraction goes below zero and wraps, so 5
            // bytes announce 254, far more than came.
            m_frame[3] = quint8(m_rng.bounded(2) ? m_len - 7 : m_rng.bounded(256));
            m_frame[4] = cls;
            m_frame[5] = item;
        }
        // Three replies in four are accepted; the rest are refused whatever their bytes say.
        m_ok = m_rng.bounded(4) != 0;
        ++exchanges;
        // Counted with the readers' own kind of check, where a result below zero means the reply
        // does not count. m_ok must be set by now, since accepted() reads it.
        counted += StxReplyData(m_frame.data(), m_len, accepted(kStxAck), kLegacyId) >= 0;
        // Reports success even for a spoilt frame, so the reader has to judge the bytes itself.
        return 0;
    }
    int exchanges = 0, counted = 0;

private:
    QRandomGenerator m_rng;
    std::array<uint8_t, 512> m_frame{};
    int m_len = 0;
    bool m_ok = false;
};

TEST(LegacyFuzz, RandomRepliesNeverCrashAndPaintOnlyWhenTheyCount)
{
    // No simulator and no bus here; the blocks are shown because a reader skips a hidden one.
    TForm_Main w;
    readertest::ShowOnlyBlocks(w, {w.Group_TelvoriaTest, w.Group_TelvoriaDc1, w.Group_TelvoriaDc2,
                                   w.Group_TelvoriaAc1});
    const readers::ReaderDesc *readers[] = {&readers::LegacyInfoReader(), &readers::LegacyDc1Reader(),
                                            &readers::LegacyDc2Reader(), &readers::LegacyAc1Reader()};
    const QList<QLabel *> labels = {w.Label_TelvoriaType, w.Label_TelvoriaSN, w.Label_TelvoriaDate,
                                    w.Label_TelvoriaTime, w.Label_TelvoriaIdcActual1, w.Label_TelvoriaFacActual1};
    auto captions = [&labels] {
        QStringList out;
        for (const QLabel *l : labels)
            out << vcl::caption(l);
        return out;
    };
    int counted = 0;
    // The window lives through all 400 seeds and its labels keep earlier values, so each round is
    // compared with the captions taken just before it. The link is new each time and its counter
    // starts at 0.
    for (quint32 seed = 1; seed <= 400; ++seed) {
        RandomLegacyLink link(seed);
        const QStringList before = captions();
        for (const readers::ReaderDesc *d : readers)
            ASSERT_EQ(readers::RunReader(*d, w, link, 0), 0);
        counted += link.counted;
        if (link.counted == 0) {
            const QStringList after = captions();
            for (qsizetype i = 0; i < after.size(); ++i)
                EXPECT_TRUE(after[i] == before[i] || after[i] == "??")
                    << "seed " << seed << ": " << qPrintable(after[i]);
        }
    }
    // Keeps the test from passing emptily, as it would if every reply were thrown out before
    // decoding.
    EXPECT_GT(counted, 50) << "the random replies reached the decoders";
}

} // namespace
