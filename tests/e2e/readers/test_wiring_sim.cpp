// The PV-array wiring view against the simulated inverter: what a pass
// draws from the string words in each layout, a click's toggle of its
// string with the busy dialog up until the next drawing, and what a silent
// inverter leaves.

#include "support/simclock.h"
#include "support/cycle.h"
#include "support/simdevice.h"
#include "e2e/readers/startonbus.h"
#include "unit/link/linktestkit.h"

#include "app/formwait.h"
#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "lib/simulator.h"

#include <QLabel>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <initializer_list>

using namespace pv;
using pvsim::Space;

namespace {

// Opens the window on a simulated single-phase inverter with both PV-array blocks on show, and
// gives the tests helpers that fill the inverter's registers and look up what was drawn by tag.
// The drawing tests set words, run a pass and compare pictures, positions and captions. The toggle
// tests queue command 944, by a click or directly, let it run, then check the string's register in
// the simulator and whether the busy dialog is up.
class WiringSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim.addDevice(SimDevice("inverter-1p.txt")); // ID 1, 9600 baud
        ASSERT_TRUE(readertest::StartOnBus(sim, w, 1, 1, {w.Group_PVArrayWiring, w.Group_PVArrayDisplay}));
        // The application reaches its busy dialog through this global pointer; aimed at the
        // fixture's own dialog, it lets the tests ask whether that one is visible.
        Form_wait = &wait;
    }
    void TearDown() override
    {
        // The dialog dies with the fixture, so the global must not keep pointing at it into the
        // next test.
        Form_wait = nullptr;
        w.ModbusLink.Comm.Close();
        sim.stop();
    }
    void set(Space space, int reg, std::initializer_list<quint16> words)
    {
        // Consecutive registers from reg on: {0x0403, 0x0002} at 48931 puts 0x0002 into 48932.
        for (quint16 v : words)
            sim.setValue(0, space, reg++, v);
    }
    VclImage *picture(int tag)
    {
        // Pictures are tagged 101 plus the string's number from 0, so 101 to 164 stand for 64
        // strings. Callers use the result unchecked, so they must ask for a tag that exists.
        for (VclImage *i : w.Group_PVArrayWiring->findChildren<VclImage *>())
            if (vcl::tag(i) == tag)
                return i;
        return nullptr;
    }
    QLabel *display(int tag)
    {
        // These tags start at 100, one lower than the pictures': string 0 is display(100) but
        // picture(101).
        for (QLabel *l : w.Group_PVArrayDisplay->findChildren<QLabel *>())
            if (vcl::tag(l) == tag)
                return l;
        return nullptr;
    }
    // The template the picture's switch rectangle was drawn from; the
    // canvas and the templates need not share a pixel format.
    enum Drawn { Neither, On, Off };
    Drawn drawnAs(int tag)
    {
        // Only the top left 60 by 20 pixels count, brought to one format because images of
        // different formats do not compare equal. Neither keeps a picture that was not drawn from
        // a template from passing as Off.
        const auto rect = [](const QImage &i) { return i.copy(0, 0, 60, 20).convertToFormat(QImage::Format_ARGB32); };
        const QImage drawn = rect(picture(tag)->picture());
        return drawn == rect(w.Image_StringSwitchON->picture())    ? On
               : drawn == rect(w.Image_StringSwitchOFF->picture()) ? Off
                                                                    : Neither;
    }
    QStringList shownPictures()
    {
        QStringList out;
        // Walks by tag, not by position, so expected lists are in tag order whatever the layout;
        // an entry reads tag@left,top.
        for (int tag = 101; tag <= 164; ++tag)
            if (vcl::visible(picture(tag)))
                out << QStringLiteral("%1@%2,%3").arg(tag).arg(vcl::left(picture(tag))).arg(vcl::top(picture(tag)));
        return out;
    }
    int writesTo(int reg, int since)
    {
        int n = 0;
        for (const pvsim::JournalEntry &e : sim.journalSince(since))
            n += e.kind == pvsim::JournalEntry::Write && e.reg == reg;
        return n;
    }
    int pass() { return readertest::RunPass(w); }

    pvsim::Simulator sim;
    testsupport::SimFakeClock clk{sim};
    ScopedClock scopedClock{clk};
    TForm_wait wait;
    TForm_Main w;
};

TEST_F(WiringSim, APassDrawsEachInputsStringsFromTheInvertersWords)
{
    set(Space::Holding, 48931, {0x0403, 0x0002, 0, 0, 0, 0, 0, 0});
    set(Space::Holding, 48944, {0x0005, 0, 0, 0});
    set(Space::Input, 53305, {0x0002, 0, 0, 0});
    set(Space::Holding, 48948, {15});
    // The low byte of 48931 is input 1's count and the high byte input 2's: 3 and 4 strings, then
    // 2 on input 3. That gives tags 101 to 103, 104 to 107 and 108 to 109, one row per input.
    // 0x0005 in 48944 sets bits 0 and 2, strings 101 and 103; 0x0002 in 53305 sets bit 1, the
    // display label DC1_2.
    ASSERT_EQ(pass(), 0);

    EXPECT_EQ(shownPictures(), QStringList({"101@50,80", "102@120,80", "103@190,80", "104@50,105", "105@120,105",
                                            "106@190,105", "107@260,105", "108@50,130", "109@120,130"}));
    // Covers all 64 pictures, the hidden ones too: they must have been drawn as Off, not left
    // undrawn.
    for (int tag = 101; tag <= 164; ++tag)
        EXPECT_EQ(drawnAs(tag), tag == 101 || tag == 103 ? On : Off) << tag;
    EXPECT_EQ(vcl::width(w.Group_PVArrayWiring), 340);
    EXPECT_EQ(vcl::width(w.Group_PVArrayDisplay), 250);
    EXPECT_EQ(vcl::caption(display(101)), "DC1_2");
    EXPECT_EQ(vcl::fontColor(display(101)), vcl::clRed);
    EXPECT_EQ(vcl::fontColor(display(100)), vcl::clSilver);
    EXPECT_EQ(vcl::caption(display(104)), "DC2_2");
    EXPECT_TRUE(vcl::visible(display(108)));
    EXPECT_FALSE(vcl::visible(display(109)));
    EXPECT_TRUE(vcl::visible(w.Label_WiringDC3));
    EXPECT_FALSE(vcl::visible(w.Label_WiringDC4));
    EXPECT_EQ(vcl::caption(w.Label_PVArray_TripTime), "15 min");
    EXPECT_EQ(vcl::fontColor(w.Label_PVArray_TripTime), vcl::clBlue);

    // A pass without replies keeps what the last one read.
    sim.setSilentBus(true);
    // The pass returns 0 even though nothing answered, so only the pictures and colours tell what
    // it did.
    ASSERT_EQ(pass(), 0);
    EXPECT_EQ(drawnAs(101), On);
    EXPECT_EQ(drawnAs(103), On);
    EXPECT_EQ(drawnAs(102), Off);
    EXPECT_EQ(vcl::fontColor(display(101)), vcl::clRed);
}

TEST_F(WiringSim, TheModelWordPicksTheLayout)
{
    struct Case {
        quint16 model;
        QStringList shown;
        int width;
        QString firstHead;
    };
    QStringList box, eighteen;
    // Two columns of nine: 109 stands at 50,280 and 110 starts the second column at 120,80.
    for (int tag = 101; tag <= 118; ++tag)
        box << QStringLiteral("%1@%2,%3").arg(tag).arg(tag <= 109 ? 50 : 120).arg(80 + 25 * (tag <= 109 ? tag - 101 : tag - 110));
    // Three to a column, so 104 starts the second at 120,80. Tags 110 to 112 and 116 to 118 are
    // expected to be hidden.
    for (int tag = 101; tag <= 109; ++tag)
        eighteen << QStringLiteral("%1@%2,%3").arg(tag).arg(50 + 70 * ((tag - 101) / 3)).arg(80 + 25 * ((tag - 101) % 3));
    eighteen << "113@260,80" << "114@260,105" << "115@260,130";
    QStringList perInput; // one row per input, as long as its count
    for (int i = 0; i < 12; ++i)
        perInput << QStringLiteral("%1@%2,80").arg(101 + i).arg(50 + 70 * i);
    for (int i = 0; i < 6; ++i)
        perInput << QStringLiteral("%1@%2,105").arg(113 + i).arg(50 + 70 * i);
    const Case cases[] = {
        {16384, eighteen, 490, "1~3"},
        {4096, box, 250, "DC1"},
        {0x1203, perInput, 480, "1"},
    };
    set(Space::Holding, 48931, {0x060C, 0, 0, 0, 0, 0, 0, 0}); // 12 strings on input 1, 6 on input 2
    // Only the model word changes between cases, and the window stays the same, so each layout
    // must also undo the one before: 113 moves from 260,80 to 120,155 when the second case follows
    // the first.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        set(Space::Holding, 25338, {c.model});
        ASSERT_EQ(pass(), 0);
        EXPECT_EQ(shownPictures(), c.shown);
        EXPECT_EQ(vcl::width(w.Group_PVArrayWiring), c.width);
        EXPECT_EQ(vcl::caption(w.Label_PvArrayWiringPos1), c.firstHead);
    }
}

TEST_F(WiringSim, AClickTogglesItsStringAndTheBusyDialogWaitsForTheNextDrawing)
{
    ASSERT_EQ(pass(), 0);
    // Tag 120 is string 19: word 19 / 16 = 1 after 48944, bit 19 % 16 = 3, hence 0x0008 in 48945.
    // The second round clears the same bit.
    for (const quint16 expected : {0x0008, 0x0000}) {
        SCOPED_TRACE(expected);
        emit picture(120)->clicked();
        // The click only queues the command; the register is written when ExecuteCommand runs.
        EXPECT_EQ(w.ModbusLink.PendingCode(), 944u);
        EXPECT_EQ(w.ModbusLink.CmdValue, 19);
        ASSERT_EQ(TForm_Main::ExecuteCommand(&w), 0);
        EXPECT_EQ(sim.value(0, Space::Holding, 48945), expected);
        // The neighbouring word must stay as it was, which a wrong word index would break.
        EXPECT_EQ(sim.value(0, Space::Holding, 48944), 0);
        EXPECT_TRUE(wait.isVisible());
        ASSERT_EQ(pass(), 0);
        EXPECT_FALSE(wait.isVisible());
        EXPECT_EQ(drawnAs(120), expected != 0 ? On : Off);
    }
}

// Off the page the view is never drawn: the cycle's pass end closes the
// dialog of the toggle that the previous pass ran.
TEST_F(WiringSim, WithTheViewOffThePageThePassAfterTheToggleClosesTheDialog)
{
    readertest::ShowOnlyBlocks(w, {w.Group_PVArrayDisplay});
    std::vector<bool> shownAtStart;
    // The first callback notes the dialog's state as each pass starts. The second clicks once,
    // while only one start has been noted, and asks for more passes until there are three.
    cycletest::RunPasses(
        w, {}, [&](int) { shownAtStart.push_back(wait.isVisible()); },
        [&](int) {
            if (shownAtStart.size() == 1)
                emit picture(120)->clicked();
            return shownAtStart.size() < 3;
        });
    EXPECT_EQ(shownAtStart, std::vector<bool>({false, true, false}));
    // Also shows that the toggle ran once; a second run would have cleared the bit again.
    EXPECT_EQ(sim.value(0, Space::Holding, 48945), 0x0008);
}

TEST_F(WiringSim, AToggleThatCannotReadItsWordWritesNothingAndClosesTheDialog)
{
    ASSERT_EQ(pass(), 0);
    struct Case {
        const char *what;
        quint16 value;
        bool silent;
        const char *line;
    };
    // Strings run from 0 to 63, so 64 is the first number past the four words, and 0xFFFF is
    // reported as -1. No picture stands for either, so the command is set directly instead of by a
    // click.
    const Case cases[] = {
        {"silent", 19, true, "String switch: HR 48945 not read"},
        {"no such string", 64, false, "String switch: no string 64"},
        {"negative", 0xFFFF, false, "String switch: no string -1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Set for each case, so the two bad numbers meet an inverter that answers and are refused
        // for the number alone.
        sim.setSilentBus(c.silent);
        const int mark = sim.journalSize();
        {
            // Held over both assignments, so that whoever takes the lock to fetch the command
            // cannot see the code with an older value.
            std::lock_guard<std::mutex> lock(w.ModbusLink.GatewayLock);
            w.ModbusLink.CmdValue = c.value;
            w.ModbusLink.CmdCode = 944;
        }
        // Returns 0 for a failed toggle as well; the failure shows in the event list and in the
        // absence of writes.
        ASSERT_EQ(TForm_Main::ExecuteCommand(&w), 0);
        for (int reg = 48944; reg <= 48947; ++reg)
            EXPECT_EQ(writesTo(reg, mark), 0);
        EXPECT_FALSE(wait.isVisible());
        EXPECT_TRUE(w.List_Event->toPlainText().contains(c.line)) << qPrintable(w.List_Event->toPlainText());
        // A failed command is used up too, not left pending for another try.
        EXPECT_EQ(w.ModbusLink.PendingCode(), 0u);
    }
}

} // namespace
