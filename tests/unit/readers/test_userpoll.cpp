// The user poll blocks: which rows ask, how each block shows what came
// back, what a failed row does to the rest, Enter in a value edit, and
// "Clean All".

#include "unit/readers/fakelink.h"
#include "e2e/readers/showblocks.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "link/modbus.h"
#include "platform/scripteddialogs.h"
#include "readers/reader_userpoll.h"
#include "tools/datalogcolumns.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace pv;
using namespace pv::readers;
using readertest::Asked;

namespace {

// The values double as item indexes of the type combo box, where -1 is no selection, so their
// numbers must follow the order of the box's items.
enum Type { None = -1, Coil = 0, IR = 1, HR = 2 };

void setRow(TForm_Main &w, int g, int r, Type type, const QString &addr, const QString &value = QString())
{
    // The row holds pointers to members, not widgets, so one table serves whichever window is
    // passed in.
    const UserPollRowRefs &row = UserPollRow(g, r);
    vcl::setItemIndex(w.*row.type, type);
    vcl::setText(w.*row.addr, addr);
    vcl::setText(w.*row.edit, value);
}

QLabel *label(TForm_Main &w, int g, int r)
{
    return w.*UserPollRow(g, r).value;
}

// A window and a fake link with a single poll block shown. The index counts from 0 and must stay
// below 4, as it goes straight into the array of panels.
struct Fixture {
    TForm_Main w;
    readertest::FakeLink link;
    explicit Fixture(int block)
    {
        VclPanel *blocks[] = {w.Group_Poll01, w.Group_Poll02, w.Group_Poll03, w.Group_Poll04};
        readertest::ShowOnlyBlocks(w, {blocks[block]});
    }
};

TEST(UserPoll, EachBlockShowsWhatItReadItsOwnWay)
{
    struct Case {
        int block;
        Type type;
        quint16 word; // a coil is on when non-zero
        const char *text;
    };
    // The same word 0xFFFF tells the blocks apart: 65535 in blocks 0 and 1, -1 in block 2 and FFFF
    // in block 3. Hex is padded to four digits, so 500 gives "01F4". A coil shows as 1 or 0 in
    // each block, the hex one included.
    const Case cases[] = {
        {0, HR, 0xFFFF, "65535"}, {1, IR, 0xFFFF, "65535"}, {2, HR, 0xFFFF, "-1"},   {3, IR, 0xFFFF, "FFFF"},
        {3, HR, 500, "01F4"},     {2, IR, 32767, "32767"},  {2, HR, 0x8000, "-32768"}, {0, HR, 0, "0"},
        {0, Coil, 1, "1"},        {1, Coil, 0, "0"},        {2, Coil, 1, "1"},        {3, Coil, 1, "1"},
        {3, Coil, 0, "0"},
    };
    for (const Case &c : cases) {
        Fixture f(c.block);
        // Both register tables hold the same word, so the text alone can't tell which one was
        // read. The function code in the expected request does that.
        f.link.hr[33552] = f.link.ir[33552] = c.word;
        f.link.coils[33552] = c.word != 0;
        setRow(f.w, c.block, 9, c.type, QStringLiteral("33552"));
        // Red beforehand, so that blue afterwards proves the reader set the colour itself.
        vcl::setFontColor(label(f.w, c.block, 9), vcl::clRed);
        EXPECT_EQ(RunReader(UserPollReader(c.block), f.w, f.link, 0), 0);
        // Modbus function codes: 1 reads coils, 4 input registers and 3 holding registers.
        const int fc = c.type == Coil ? 1 : c.type == IR ? 4 : 3;
        EXPECT_EQ(f.link.asked, (std::vector<Asked>{{33552, 1, fc}})) << c.block << " " << c.text;
        EXPECT_EQ(vcl::caption(label(f.w, c.block, 9)), c.text) << c.block << " " << c.type;
        EXPECT_EQ(vcl::fontColor(label(f.w, c.block, 9)), vcl::clBlue);
    }
}

// Rows without a type or without a positive address send nothing and keep
// their label; a bad reply marks only its own row.
TEST(UserPoll, RowsSkipOrFailOnTheirOwn)
{
    Fixture f(1);
    f.link.setHr(100, {7, 8, 9});
    setRow(f.w, 1, 0, HR, QString());
    setRow(f.w, 1, 1, HR, QStringLiteral("0"));
    setRow(f.w, 1, 2, HR, QStringLiteral("-4"));
    setRow(f.w, 1, 3, None, QStringLiteral("100"));
    setRow(f.w, 1, 4, HR, QStringLiteral("100"));
    setRow(f.w, 1, 5, HR, QStringLiteral("101")); // its reply comes back wrong
    setRow(f.w, 1, 6, HR, QStringLiteral("102")); // too short
    setRow(f.w, 1, 7, HR, QStringLiteral("102"));
    for (int r = 0; r < 4; ++r)
        vcl::setCaption(label(f.w, 1, r), QStringLiteral("kept"));
    // These numbers count requests from 1, not rows. Rows 0 to 3 send nothing, so request 1 is row
    // 4, request 2 is row 5 and request 3 is row 6. Adding a row that asks before them shifts both
    // numbers.
    f.link.wrongFunction = {2};
    f.link.shortReplies = {3};

    // Bad replies don't count as a failed run: the result is still 0, unlike after a transport
    // failure.
    EXPECT_EQ(RunReader(UserPollReader(1), f.w, f.link, 0), 0);
    // Register 102 appears twice because rows 6 and 7 both name it, not because the short reply
    // was asked for again.
    EXPECT_EQ(f.link.asked, (std::vector<Asked>{{100, 1, 3}, {101, 1, 3}, {102, 1, 3}, {102, 1, 3}}));
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(vcl::caption(label(f.w, 1, r)), "kept") << r;
    EXPECT_EQ(vcl::caption(label(f.w, 1, 4)), "7");
    EXPECT_EQ(vcl::caption(label(f.w, 1, 5)), "Error");
    EXPECT_EQ(vcl::fontColor(label(f.w, 1, 5)), vcl::clBlue);
    EXPECT_EQ(vcl::caption(label(f.w, 1, 6)), "Error");
    EXPECT_EQ(vcl::caption(label(f.w, 1, 7)), "9");
    // Row 8 was never filled in, so its label still has the text it started with.
    EXPECT_EQ(vcl::caption(label(f.w, 1, 8)), "??");
}

TEST(UserPoll, TransportFailureEndsTheBlockAtThatRow)
{
    Fixture f(0);
    for (int r = 0; r < kUserPollRows; ++r)
        setRow(f.w, 0, r, IR, QString::number(200 + r));
    // Request 3 belongs to row 2, as all rows here ask. Rows 0 and 1 have their values by then,
    // and the run returns 1 without asking for row 3 and beyond.
    f.link.transportFails = {3};
    EXPECT_EQ(RunReader(UserPollReader(0), f.w, f.link, 0), 1);
    EXPECT_EQ(f.link.asked.size(), 3u);
    // Nothing was put into the link's registers, and the fake answers such a register with 0.
    EXPECT_EQ(vcl::caption(label(f.w, 0, 1)), "0");
    // The row that met the failure keeps its old text. "Error" is for replies that came back bad.
    EXPECT_EQ(vcl::caption(label(f.w, 0, 2)), "??");
    EXPECT_EQ(vcl::caption(label(f.w, 0, 3)), "??");
}

// Enter in a value edit: register and coil rows queue their write when both
// edits parse strictly and the value fits the row (else one message, the
// slot and the label as they were); the other rows empty the slot. The label
// turns red whenever the slot was set.
TEST(UserPoll, EnterQueuesTheRowsWriteOnlyForWhatFits)
{
    struct Case {
        int block;
        Type type;
        const char *addr, *value;
        // True means that the slot was set, not that a write is due: the IR and None rows set it
        // to code 0.
        bool queued;
        uint32_t code = 0, reg = 0;
        uint16_t sent = 0;
    };
    // Registers go out with function code 6 and coils with 5. A signed -1 is sent as 0xFFFF, and
    // "01f4" in the hex block as 500, with or without a 0x prefix. Emptying the slot clears only
    // the code, so register 77 and value 55 remain. The value 70000 must be refused, not cut to
    // its low 16 bits, which would be 4464. The highest address accepted is 65536.
    const Case cases[] = {
        {0, HR, "40001", "65535", true, 6, 40001, 0xFFFF},
        {0, HR, " 12 ", "0", true, 6, 12, 0},
        {1, HR, "65535", "4464", true, 6, 65535, 4464},
        {1, HR, "65536", "4464", true, 6, 65536, 4464},
        {2, HR, "12", "-1", true, 6, 12, 0xFFFF},
        {2, HR, "12", "-32768", true, 6, 12, 0x8000},
        {2, HR, "12", "32767", true, 6, 12, 0x7FFF},
        {3, HR, "12", "FFFF", true, 6, 12, 0xFFFF},
        {3, HR, "12", "01f4", true, 6, 12, 500},
        {3, HR, "12", "0x10", true, 6, 12, 16},
        {0, Coil, "5", "1", true, 5, 5, 1},
        {3, Coil, "5", "0", true, 5, 5, 0},
        {0, IR, "7", "3", true, 0, 77, 55},
        {0, None, "7", "3", true, 0, 77, 55},
        // What may never reach the inverter.
        {0, HR, "40001", "70000", false},
        {0, HR, "12", "-1", false},
        {1, HR, "12", "abc", false},
        {0, HR, "12", "", false},
        {0, HR, "12", "1e9", false},
        {0, HR, "12", "2.5", false},
        {2, HR, "12", "32768", false},
        {2, HR, "12", "-32769", false},
        {3, HR, "12", "10000", false},
        {3, HR, "12", "-1", false},
        {3, HR, "12", "G1", false},
        {0, HR, "", "5", false},
        {0, HR, "abc", "5", false},
        {0, HR, "0", "5", false},
        {0, HR, "-3", "5", false},
        {0, HR, "70000", "5", false},
        {0, HR, "65537", "5", false},
        {0, Coil, "", "1", false},
        {0, Coil, "5", "2", false},
        {0, Coil, "5", "x", false},
        {3, Coil, "5", "FF00", false},
    };
    // Declared before the window, so the dialogs outlive it: locals are destroyed in reverse
    // order.
    ScriptedDialogs dialogs;
    ScopedDialogs scoped(dialogs);
    TForm_Main w;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.block) + ": " + c.addr + " := '" + c.value + "'");
        // The object is shared by all cases, and a message left from an earlier refusal would
        // upset the counts below.
        dialogs.clear();
        // Whatever was pending stays unless the row queues.
        w.ModbusLink.CmdCode = 99;
        // Three different non-zero numbers, so that a change to any one field of the slot shows.
        w.ModbusLink.CmdRegister = 77;
        w.ModbusLink.CmdValue = 55;
        setRow(w, c.block, 9, c.type, QString::fromLatin1(c.addr), QString::fromLatin1(c.value));
        QLabel *shown = label(w, c.block, 9);
        // Blue first, so that red can only come from this press of Enter.
        vcl::setFontColor(shown, vcl::clBlue);
        QLineEdit *edit = w.*UserPollRow(c.block, 9).edit;
        edit->setFocus();
        // The signal is emitted directly, so the handler has run by the time the checks follow,
        // with no event loop needed.
        emit edit->returnPressed();
        if (c.queued) {
            EXPECT_EQ(w.ModbusLink.CmdCode, c.code);
            EXPECT_EQ(w.ModbusLink.CmdRegister, c.reg);
            EXPECT_EQ(w.ModbusLink.CmdValue, c.sent);
            EXPECT_EQ(vcl::fontColor(shown), vcl::clRed);
            EXPECT_TRUE(dialogs.shown().empty());
        } else {
            EXPECT_EQ(w.ModbusLink.CmdCode, 99u);
            EXPECT_EQ(w.ModbusLink.CmdRegister, 77u);
            EXPECT_EQ(w.ModbusLink.CmdValue, 55u);
            EXPECT_EQ(vcl::fontColor(shown), vcl::clBlue);
            // An assertion that ends the test, because the next line reads element 0 of the list.
            ASSERT_EQ(dialogs.texts().size(), 1);
            EXPECT_FALSE(dialogs.texts()[0].isEmpty());
        }
    }
    // The row is complete and valid, so a write handler tied to the address edit would have
    // something to queue and would change the code from 0.
    setRow(w, 0, 0, HR, QStringLiteral("1"), QStringLiteral("1"));
    w.ModbusLink.CmdCode = 0;
    emit w.Edit_PollAddr01->returnPressed();
    EXPECT_EQ(w.ModbusLink.CmdCode, 0u) << "Enter in an address edit does nothing";
}

TEST(UserPoll, CleanAllEmptiesOnlyItsOwnBlock)
{
    TForm_Main w;
    QPushButton *buttons[] = {w.Btn_Poll1CleanAll, w.Btn_Poll2CleanAll, w.Btn_Poll3ClearAll, w.Btn_Poll4ClearAll};
    for (int b = 0; b < kUserPollBlocks; ++b) {
        // All blocks are filled again on each pass, because the click of the pass before has
        // emptied one of them. Without this, a button that cleans a neighbour's block as well
        // could go unnoticed.
        for (int g = 0; g < kUserPollBlocks; ++g)
            for (int r = 0; r < kUserPollRows; ++r)
                setRow(w, g, r, HR, QStringLiteral("1"), QStringLiteral("2"));
        buttons[b]->click();
        for (int g = 0; g < kUserPollBlocks; ++g)
            for (int r = 0; r < kUserPollRows; ++r) {
                const UserPollRowRefs &row = UserPollRow(g, r);
                const bool cleaned = g == b;
                EXPECT_EQ(vcl::text(w.*row.addr), cleaned ? "" : "1") << b << g << r;
                // Cleaning takes the type back to no selection (-1), not to the first item, which
                // is Coil.
                EXPECT_EQ(vcl::itemIndex(w.*row.type), cleaned ? -1 : HR);
                EXPECT_EQ(vcl::text(w.*row.edit), cleaned ? "" : "2");
            }
    }
    // None of the four clicks may queue a write, so the slot's code is still 0.
    EXPECT_EQ(w.ModbusLink.CmdCode, 0u);
}

// The data log names a row after its type and address.
TEST(UserPoll, DataLogColumnsAreTheRows)
{
    TForm_Main w;
    const DataLogBlock *block = nullptr;
    // The block is found by its panel member, not by its position, so the order of the log's
    // blocks may change.
    for (const DataLogBlock &b : DataLogBlocks())
        if (b.panel == &ui::TForm_Main::Group_Poll02)
            block = &b;
    ASSERT_NE(block, nullptr);
    // Ends the test on a wrong size, since columns 9 and 0 are indexed below.
    ASSERT_EQ(block->columns.size(), 10u);
    setRow(w, 1, 9, HR, QStringLiteral("33552"));
    // The text has a space inside to show that the log takes the label's caption as it stands,
    // without parsing it as a number.
    vcl::setCaption(w.Label_PollVal110, QStringLiteral("12 34"));
    EXPECT_EQ(DataLogColumnName(w, block->columns[9]), "HR33552");
    EXPECT_EQ(DataLogColumnValue(w, block->columns[9]), "12 34");
    // Without a type the name has no prefix and is the bare address.
    setRow(w, 1, 0, None, QStringLiteral("7"));
    EXPECT_EQ(DataLogColumnName(w, block->columns[0]), "7");
}

} // namespace

// An address that the value edit's write would refuse is not read either:
// the low 16 bits of a larger number name another register, and a text that
// is no whole number names none. The row says "Error" without a request.
TEST(UserPoll, AddressesTheWriteRefusesAreNeverRead)
{
    // 99088 - 65536 = 33552 and 65537 - 65536 = 1, the two registers filled below, so a reader
    // that cut the address to 16 bits would show 1234 or 4321. These rows say "Error", whereas a
    // row whose address is empty, 0 or negative is skipped and keeps its label.
    const char *refused[] = {"99088", "65537", "0x10", "1.5", "12a", "1,5"};
    for (const char *text : refused) {
        Fixture f(0);
        f.link.setHr(33552, {1234});
        f.link.setHr(1, {4321});
        setRow(f.w, 0, 0, HR, QString::fromLatin1(text));
        EXPECT_EQ(RunReader(UserPollReader(0), f.w, f.link, 0), 0);
        EXPECT_TRUE(f.link.asked.empty()) << text;
        EXPECT_EQ(vcl::caption(label(f.w, 0, 0)), "Error") << text;
    }
    // The link's last register is the panel's too.
    for (const int reg : {65535, 65536}) {
        Fixture f(0);
        f.link.setHr(reg, {77});
        // The blanks around the number check that the address is trimmed before it is parsed.
        // 65536 has to reach the link uncut, as the expected request holds the full number.
        setRow(f.w, 0, 0, HR, QStringLiteral(" %1 ").arg(reg));
        EXPECT_EQ(RunReader(UserPollReader(0), f.w, f.link, 0), 0);
        EXPECT_EQ(f.link.asked, (std::vector<Asked>{{reg, 1, 3}}));
        EXPECT_EQ(vcl::caption(label(f.w, 0, 0)), "77");
    }
}
