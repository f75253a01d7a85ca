// Every reader against the simulated inverters: once it has painted its
// labels, a pass in which the inverter refuses that reader's reads (the
// older series: stays silent) leaves none of them showing an old value,
// blue or not: each shows "??" in red, whoever painted it, unless the pass
// painted it afresh from what the console holds. The next answered pass
// gives every label back the colour its reader paints.

#include "support/simclock.h"
#include "support/simdevice.h"
#include "e2e/readers/showblocks.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "lib/simulator.h"
#include "readers/readers.h"

#include <QHash>
#include <QLabel>

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>

using namespace pv;
using namespace pv::readers;

namespace {

struct Device {
    const char *file;
    quint8 id;
    int baudIndex; // 1: 9600, 2: 19200
    bool legacy;
};
// Tried in this order until the reader paints something.
constexpr Device kDevices[] = {
    {"inverter-3p.txt", 2, 2, false},       {"inverter-1p.txt", 1, 1, false},
    {"inverter-japan-3p.txt", 7, 2, false}, {"inverter-japan-1p.txt", 6, 2, false},
    {"inverter-oem.txt", 4, 2, false},      {"power-meter.txt", 252, 2, false},
    {"legacy-inverter.txt", 3, 1, true},
};
constexpr int kBaud[] = {0, 9600, 19200};

// Neither a reader's text nor its colour.
const QString kUnpainted = QStringLiteral("\u00a7unpainted");
constexpr quint32 kUnpaintedColour = 0x123456;

struct Look {
    QString text;
    quint32 colour;
    bool operator==(const Look &o) const { return text == o.text && colour == o.colour; }
};

class StaleMarkSim : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override
    {
        for (const Device &d : kDevices)
            sim.addDevice(SimDevice(d.file, d.id, kBaud[d.baudIndex]));
        QString error;
        const QString pty = readertest::StartBus(sim, &error);
        ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
        ASSERT_TRUE(readertest::OpenOnBus(w, pty, kDevices[0].id, kDevices[0].baudIndex));
        for (QLabel *l : w.findChildren<QLabel *>())
            if (!w.StatusBar->isAncestorOf(l)) // the link's counters, not values
                labels.push_back(l);
    }
    void TearDown() override
    {
        w.ModbusLink.Comm.Close();
        sim.stop();
    }
    const ReaderDesc &reader() const { return *AllReaders()[GetParam()]; }
    int pass() { return RunReader(reader(), w, w.ModbusLink, 0); }
    // The labels the reader paints in a pass like the one before.
    std::vector<QLabel *> paintedByAPass()
    {
        for (QLabel *l : labels) {
            vcl::setCaption(l, kUnpainted);
            vcl::setFontColor(l, kUnpaintedColour);
        }
        EXPECT_EQ(pass(), 0);
        std::vector<QLabel *> out;
        for (QLabel *l : labels)
            if (vcl::caption(l) != kUnpainted || vcl::fontColor(l) != kUnpaintedColour)
                out.push_back(l);
        return out;
    }
    // The reads of the journal since mark: function code, first register
    // (1-based), count.
    std::vector<std::array<int, 3>> readsSince(int mark) const
    {
        std::vector<std::array<int, 3>> out;
        for (const pvsim::JournalEntry &e : sim.journalSince(mark)) {
            if (e.kind != pvsim::JournalEntry::Received || e.bytes.size() < 6)
                continue;
            const auto b = reinterpret_cast<const uchar *>(e.bytes.constData());
            if (b[1] >= 1 && b[1] <= 4)
                out.push_back({b[1], (b[2] << 8 | b[3]) + 1, b[4] << 8 | b[5]});
        }
        return out;
    }
    void select(int device)
    {
        w.ModbusLink.SlaveId = kDevices[device].id;
        w.ModbusLink.SetBaud(kDevices[device].baudIndex);
    }
    // The registers a pass reads (and those of the passes before) hold fill:
    // what the inverter holds nowhere, or a code no table has a text for,
    // takes a value a reader may show.
    void defineWhatAPassReads(int device, quint16 fill)
    {
        select(device);
        const int mark = sim.journalSize();
        pass();
        for (const auto &[function, reg, count] : readsSince(mark)) {
            const pvsim::Space space = function == 3   ? pvsim::Space::Holding
                                       : function == 4 ? pvsim::Space::Input
                                                       : pvsim::Space::Coil;
            for (int k = 0; k < count; ++k)
                read.push_back({space, reg + k});
        }
        for (const auto &[space, reg] : read)
            sim.setValue(device, space, reg, fill);
    }
    static Look look(const QLabel *l) { return {vcl::caption(l), vcl::fontColor(l)}; }

    pvsim::Simulator sim;
    testsupport::SimFakeClock clk{sim};
    ScopedClock scopedClock{clk};
    TForm_Main w;
    std::vector<QLabel *> labels;
    std::vector<std::pair<pvsim::Space, int>> read;
};

TEST_P(StaleMarkSim, ARefusedPassLeavesNoOldValueAndTheNextBringsTheColoursBack)
{
    const ReaderDesc &d = reader();
    std::vector<VclPanel *> gates;
    for (BlockRef b : d.gates)
        gates.push_back(w.*b);
    readertest::ShowOnlyBlockRange(w, gates);

    // The first pass on a device may paint what later ones do not (a first
    // sight of a counter); the second shows what the reader keeps painting.
    // A reader that paints nothing anywhere gets its registers defined, with
    // 1s, then 0s.
    std::vector<QLabel *> painted;
    int mark = 0;
    auto paintsOn = [&](int device) {
        select(device);
        paintedByAPass();
        mark = sim.journalSize();
        painted = paintedByAPass();
        return !painted.empty();
    };
    int device = 0;
    while (device < int(std::size(kDevices)) && !paintsOn(device))
        ++device;
    if (device == int(std::size(kDevices))) {
        device = 0;
        bool paints = false;
        for (quint16 fill : {1, 0})
            if (!paints) {
                defineWhatAPassReads(device, fill);
                paints = paintsOn(device);
            }
        if (!paints)
            GTEST_SKIP() << d.name << " paints no label";
    }
    SCOPED_TRACE(kDevices[device].file);
    QHash<const QLabel *, Look> live;
    for (const QLabel *l : painted)
        live[l] = look(l);

    if (kDevices[device].legacy) {
        sim.addFault(pvsim::Fault(pvsim::FaultKind::NoReply));
    } else {
        const std::vector<std::array<int, 3>> reads = readsSince(mark);
        ASSERT_FALSE(reads.empty());
        for (const auto &[function, reg, count] : reads) {
            pvsim::Fault refused(pvsim::FaultKind::Exception);
            refused.function = function;
            refused.reg = reg;
            sim.addFault(refused);
        }
    }
    // An old value left standing shows as the unpainted text, or for a label
    // whose colour alone is its value, in the unpainted colour; what the pass
    // paints afresh (what the console itself holds) shows otherwise.
    for (QLabel *l : painted) {
        if (live[l].text == kUnpainted)
            vcl::setFontColor(l, kUnpaintedColour);
        else
            vcl::setCaption(l, kUnpainted);
    }
    // Not the link's mark after ten exchanges without a value: each label
    // by what its own read brought.
    Modbus &link = w.ModbusLink;
    link.StaleStreak = link.FailStreak = -1000;
    pass();
    link.StaleStreak = link.FailStreak = 0;
    for (const QLabel *l : painted) {
        const Look now = look(l);
        if (now == Look{QStringLiteral("??"), vcl::clRed})
            continue;
        const bool kept = live[l].text == kUnpainted ? now.colour == kUnpaintedColour : now.text == kUnpainted;
        EXPECT_FALSE(kept) << qPrintable(l->objectName()) << " keeps \"" << qPrintable(live[l].text) << "\""
                           << (now.colour == vcl::clBlue ? " in blue" : "");
    }

    sim.clearFaults();
    EXPECT_EQ(pass(), 0);
    for (const QLabel *l : painted) {
        EXPECT_EQ(vcl::fontColor(l), live[l].colour) << qPrintable(l->objectName());
        if (live[l].text != QStringLiteral("??"))
            EXPECT_NE(vcl::caption(l), QStringLiteral("??")) << qPrintable(l->objectName());
    }
}

// The form check measures what a reader declares: its fields and its
// painted texts. A label whose text a pass on any simulated inverter sets
// from elsewhere would escape it, and could be cut.
TEST_P(StaleMarkSim, EveryLabelAPassWritesIsAFieldOrDeclared)
{
    const ReaderDesc &d = reader();
    std::vector<VclPanel *> gates;
    for (BlockRef b : d.gates)
        gates.push_back(w.*b);
    readertest::ShowOnlyBlockRange(w, gates);
    std::set<const QLabel *> declared;
    for (const Step &s : d.steps)
        for (const Field &f : s.fields)
            declared.insert(w.*f.label);
    for (const readers::PaintedTexts &p : d.painted)
        for (LabelRef l : p.labels)
            declared.insert(w.*l);

    // Each label once, with the first text and inverter that showed it.
    std::map<QString, QString> undeclared;
    for (int device = 0; device < int(std::size(kDevices)); ++device) {
        select(device);
        for (QLabel *l : labels)
            vcl::setCaption(l, kUnpainted);
        pass();
        for (const QLabel *l : labels) {
            const QString text = vcl::caption(l);
            // An empty text takes no room; "??" marks a value not read.
            if (text == kUnpainted || text.isEmpty() || text == QStringLiteral("??") || declared.count(l))
                continue;
            undeclared.emplace(l->objectName(), QStringLiteral("\"%1\" on %2").arg(text, kDevices[device].file));
        }
    }
    for (const auto &[label, shown] : undeclared)
        ADD_FAILURE() << d.name << " writes " << qPrintable(label) << " " << qPrintable(shown)
                      << " and declares no texts for it";
}

INSTANTIATE_TEST_SUITE_P(EveryReader, StaleMarkSim, ::testing::Range<size_t>(0, AllReaders().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             std::string name = std::to_string(info.param) + "_" + AllReaders()[info.param]->name;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

} // namespace
