// The reader frame: gates in their order, the progress text, acceptance of
// a reply, transport failures and what a bad reply leaves standing.

#include "unit/readers/fakelink.h"
#include "e2e/readers/showblocks.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "readers/readers.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <utility>

using namespace pv;
using namespace pv::readers;
using readertest::Asked;
using readertest::FakeLink;
using F = ui::TForm_Main;

namespace {

struct Look {
    QString text;
    quint32 colour;
};

// Four reads, each painting one label of input 1's block and the bus block.
ReaderDesc fourReads()
{
    ReaderDesc d;
    d.name = "Four";
    d.gates = {&F::Group_GetDC1};
    d.progress = QStringLiteral("Four...");
    d.steps = {ReadHR(100, 1).paint({RawField(0, &F::Label_Vdc1)}),
               ReadHR(200, 1).paint({RawField(0, &F::Label_Idc1)}),
               ReadHR(300, 1).paint({RawField(0, &F::Label_Pdc1).paintBlue()}),
               ReadHR(400, 1).paint({RawField(0, &F::Label_TotalBus)})};
    return d;
}

class Frame : public ::testing::Test {
protected:
    void SetUp() override
    {
        readertest::SetStartScales(w);
        readertest::ShowOnlyBlocks(w, {w.Group_GetDC1});
        link.setHr(100, {11});
        link.setHr(200, {22});
        link.setHr(300, {33});
        link.setHr(400, {44});
        for (QLabel *l : labels())
            vcl::setCaption(l, QStringLiteral("old"));
        vcl::setFontColor(w.Label_Pdc1, vcl::clRed); // a write of it is queued
        w.setStatusPanel(2, QStringLiteral("before"));
    }
    std::vector<QLabel *> labels() const { return {w.Label_Vdc1, w.Label_Idc1, w.Label_Pdc1, w.Label_TotalBus}; }
    QStringList texts() const
    {
        QStringList out;
        for (QLabel *l : labels())
            out << vcl::caption(l);
        return out;
    }

    TForm_Main w;
    FakeLink link;
    ReaderDesc reader = fourReads();
};

TEST_F(Frame, StopFlagEndsAtOnceWhateverTheGates)
{
    struct Case {
        bool shown, pending;
    };
    for (Case c : {Case{true, false}, Case{false, false}, Case{true, true}, Case{false, true}}) {
        vcl::setVisible(w.Group_GetDC1, c.shown);
        link.pending = c.pending;
        EXPECT_EQ(RunReader(reader, w, link, 1), 1);
        EXPECT_TRUE(link.asked.empty());
        EXPECT_EQ(w.StatusBar->panelText(2), "before");
        EXPECT_EQ(texts(), (QStringList{"old", "old", "old", "old"}));
    }
}

TEST_F(Frame, PendingCommandOrHiddenBlockSkipsWithoutTraffic)
{
    link.pending = true;
    EXPECT_EQ(RunReader(reader, w, link, 0), 0);
    link.pending = false;
    vcl::setVisible(w.Group_GetDC1, false);
    EXPECT_EQ(RunReader(reader, w, link, 0), 0);
    EXPECT_TRUE(link.asked.empty());
    EXPECT_EQ(w.StatusBar->panelText(2), "before");
}

TEST_F(Frame, GateIsTheBlocksOwnFlagNotWhetherItIsOnScreen)
{
    // The window was never shown, so nothing is on screen, yet the block counts.
    ASSERT_FALSE(w.Group_GetDC1->isVisible());
    EXPECT_EQ(RunReader(reader, w, link, 0), 0);
    EXPECT_EQ(w.StatusBar->panelText(2), "Four...");
    EXPECT_EQ(texts(), (QStringList{"11", "22", "33", "44"}));
    EXPECT_EQ(link.asked, (std::vector<Asked>{{100, 1, 3}, {200, 1, 3}, {300, 1, 3}, {400, 1, 3}}));
}

TEST_F(Frame, BadRepliesToReadsThatNeverPaintedKeepTextAndColour)
{
    struct Case {
        const char *what;
        std::set<int> FakeLink::*fault;
    };
    for (Case c : {Case{"checks failed", &FakeLink::checkFails}, Case{"other function", &FakeLink::wrongFunction},
                   Case{"too short", &FakeLink::shortReplies}}) {
        SCOPED_TRACE(c.what);
        SetUp();
        link.asked.clear();
        (link.*c.fault) = {3};
        EXPECT_EQ(RunReader(reader, w, link, 0), 0);
        EXPECT_EQ(texts(), (QStringList{"11", "22", "old", "44"}));
        // The red of the queued write stays until a valid read of it.
        EXPECT_EQ(vcl::fontColor(w.Label_Pdc1), vcl::clRed);
        (link.*c.fault).clear();
    }
    // A measurement label keeps whatever colour it has, even after a valid read.
    vcl::setFontColor(w.Label_Vdc1, vcl::clRed);
    RunReader(reader, w, link, 0);
    EXPECT_EQ(vcl::fontColor(w.Label_Pdc1), vcl::clBlue);
    EXPECT_EQ(vcl::fontColor(w.Label_Vdc1), vcl::clRed);
}

// Whatever paints a label for a read (its field, its colour rule, its own
// code, a code step after it), a read that brings no value turns every
// label it painted to "??" in red, and so do the steps that could not paint
// afresh after it; the link's revival of red labels leaves them to their
// next value, which brings back each label's own colour and text.
TEST(FrameMarks, ABadReadMarksEveryLabelItsStepsPaintedUntilTheirNextValue)
{
    const QString name = QStringLiteral("Bus");
    struct Case {
        const char *what;
        std::set<int> FakeLink::*fault;
        bool endsReader;
    };
    for (Case c : {Case{"checks failed", &FakeLink::checkFails, false},
                   Case{"other function", &FakeLink::wrongFunction, false},
                   Case{"too short", &FakeLink::shortReplies, false},
                   Case{"ends the reader", &FakeLink::checkFails, true}}) {
        SCOPED_TRACE(c.what);
        TForm_Main w;
        FakeLink link;
        readertest::ShowOnlyBlocks(w, {w.Group_GetDC1});
        ReaderDesc d;
        d.gates = {&F::Group_GetDC1};
        Step first = ReadHR(100, 2)
                         .paint({RawField(0, &F::Label_Vdc1)})
                         .colour(BitColours(1, std::array{&F::Label_TotalBusTitle}, vcl::clGreen, vcl::clBlack))
                         .then([](Pass &p, const Reply &r) {
                             vcl::setCaption(p.w.Label_Idc1, QString::number(r.word(0) * 2));
                             vcl::setFontColor(p.w.Label_Idc1, vcl::clBlue);
                             p.word = r.word(0);
                             p.flag = true;
                         });
        if (c.endsReader)
            first.endOnBadReply();
        d.steps = {first, readers::Run([](Pass &p) { vcl::setCaption(p.w.Label_Pdc1, QString::number(p.word + 1)); }),
                   ReadHR(200, 1)
                       .onlyIf([](const Pass &p) { return p.flag; })
                       .paint(Blue({RawField(0, &F::Label_Vdc2)})),
                   ReadHR(300, 1).paint({RawField(0, &F::Label_Idc2)})};
        link.setHr(100, {11, 1});
        link.setHr(200, {22});
        link.setHr(300, {33});
        vcl::setCaption(w.Label_TotalBusTitle, name);
        for (QLabel *l : {w.Label_Vdc1, w.Label_Pdc1, w.Label_Idc2})
            vcl::setFontColor(l, vcl::clBlack); // readers that set no colour
        ASSERT_EQ(RunReader(d, w, link, 0), 0);
        const std::vector<QLabel *> stepsOfTheRead = {w.Label_Vdc1, w.Label_TotalBusTitle, w.Label_Idc1, w.Label_Pdc1,
                                                      w.Label_Vdc2};

        link.asked.clear();
        (link.*c.fault) = {1};
        EXPECT_EQ(RunReader(d, w, link, 0), 0);
        std::vector<QLabel *> marked = stepsOfTheRead;
        if (c.endsReader)
            marked.push_back(w.Label_Idc2);
        for (QLabel *l : marked) {
            EXPECT_EQ(vcl::caption(l), "??") << qPrintable(l->objectName());
            EXPECT_EQ(vcl::fontColor(l), vcl::clRed) << qPrintable(l->objectName());
        }
        if (!c.endsReader) {
            EXPECT_EQ(vcl::caption(w.Label_Idc2), "33");
            EXPECT_EQ(vcl::fontColor(w.Label_Idc2), vcl::clBlack);
        }
        w.reviveValues();
        EXPECT_EQ(vcl::fontColor(w.Label_Vdc1), vcl::clRed) << "left to its next value";

        (link.*c.fault).clear();
        link.setHr(100, {12, 0});
        EXPECT_EQ(RunReader(d, w, link, 0), 0);
        const std::vector<std::pair<QLabel *, Look>> shown = {
            {w.Label_Vdc1, {"12", vcl::clBlack}}, {w.Label_TotalBusTitle, {name, vcl::clBlack}},
            {w.Label_Idc1, {"24", vcl::clBlue}},  {w.Label_Pdc1, {"13", vcl::clBlack}},
            {w.Label_Vdc2, {"22", vcl::clBlue}},  {w.Label_Idc2, {"33", vcl::clBlack}}};
        for (const auto &[l, look] : shown) {
            EXPECT_EQ(vcl::caption(l), look.text) << qPrintable(l->objectName());
            EXPECT_EQ(vcl::fontColor(l), look.colour) << qPrintable(l->objectName());
        }
    }
}

// What a bad-reply hook paints says what became of the read, and stands.
TEST_F(Frame, WhatABadReplyHookPaintsIsNotMarked)
{
    ReaderDesc d;
    d.gates = {&F::Group_GetDC1};
    d.steps = {ReadHR(100, 1).paint(Blue({RawField(0, &F::Label_Vdc1)})).otherwise([](Pass &p) {
        vcl::setCaption(p.w.Label_Vdc1, QStringLiteral("Error"));
        vcl::setFontColor(p.w.Label_Vdc1, vcl::clBlue);
    })};
    ASSERT_EQ(RunReader(d, w, link, 0), 0);
    EXPECT_EQ(vcl::caption(w.Label_Vdc1), "11");
    link.checkFails = {2};
    EXPECT_EQ(RunReader(d, w, link, 0), 0);
    EXPECT_EQ(vcl::caption(w.Label_Vdc1), "Error");
    EXPECT_EQ(vcl::fontColor(w.Label_Vdc1), vcl::clBlue);
}

// A mark falls only on what still shows the bad read's paint: not on a
// label a valid read painted since, nor on what a step showing the
// console's own state painted.
TEST_F(Frame, AMarkSparesWhatShowsAnotherPaint)
{
    ReaderDesc d;
    d.gates = {&F::Group_GetDC1};
    d.steps = {ReadHR(100, 1).paint({RawField(0, &F::Label_Vdc1), RawField(0, &F::Label_Idc1)}),
               readers::Run([](Pass &p) { vcl::setCaption(p.w.Label_Pdc1, QStringLiteral("console")); })
                   .showsConsoleState(),
               ReadHR(200, 1).paint({RawField(0, &F::Label_Idc1)})};
    ASSERT_EQ(RunReader(d, w, link, 0), 0);
    link.checkFails = {3}; // HR 100 of the second run
    link.setHr(200, {23});
    ASSERT_EQ(RunReader(d, w, link, 0), 0);
    EXPECT_EQ(vcl::caption(w.Label_Vdc1), "??");
    EXPECT_EQ(vcl::caption(w.Label_Idc1), "23");
    EXPECT_EQ(vcl::caption(w.Label_Pdc1), "console");
}

TEST_F(Frame, TransportFailureLeavesEarlierRequestsPaintedAndEndsTheCycle)
{
    link.transportFails = {3};
    EXPECT_EQ(RunReader(reader, w, link, 0), 1);
    EXPECT_EQ(texts(), (QStringList{"11", "22", "old", "old"}));
    EXPECT_EQ(link.asked.size(), 3u);
}

TEST_F(Frame, BadReplyEndsTheReaderOnlyWhereItsStepSaysSo)
{
    reader.steps[1].endOnBadReply();
    link.checkFails = {2};
    EXPECT_EQ(RunReader(reader, w, link, 0), 0);
    EXPECT_EQ(texts(), (QStringList{"11", "old", "old", "old"}));
    EXPECT_EQ(link.asked.size(), 2u);
}

TEST_F(Frame, PageEchoDecidesAWindowReplyAndASelectWriteOnlyCountsItsTransport)
{
    ReaderDesc d;
    d.gates = {&F::Group_GetDC1};
    d.steps = {ReadPage(65, kPageWindowFirst, 2).paint({RawField(1, &F::Label_Vdc1)}),
               ReadPage(49, 1068, 1).paint({RawField(0, &F::Label_Idc1)})};
    struct Case {
        quint16 echo;
        bool accepted;
    };
    for (Case c : {Case{0x0041, true}, Case{0x0040, false}, Case{0x1241, true}}) {
        vcl::setCaption(w.Label_Vdc1, QStringLiteral("old"));
        link.setPage(65, 1056, {c.echo, 3850});
        link.setPage(49, 1068, {2850});
        link.asked.clear();
        link.checkFails = {1}; // the select write's reply is not looked at
        EXPECT_EQ(RunReader(d, w, link, 0), 0);
        // Another page's reply holds no value of this one.
        EXPECT_EQ(vcl::caption(w.Label_Vdc1), c.accepted ? "3850" : "??") << c.echo;
        EXPECT_EQ(vcl::caption(w.Label_Idc1), "2850"); // raw counts carry no echo
        EXPECT_EQ(link.asked, (std::vector<Asked>{{800, 65, 6}, {1056, 2, 4}, {800, 49, 6}, {1068, 1, 4}}));
    }
    link.transportFails = {1};
    link.asked.clear();
    EXPECT_EQ(RunReader(d, w, link, 0), 1);
    EXPECT_EQ(link.asked.size(), 1u);
}

TEST_F(Frame, ValuesSetByAReaderFireNoUserHandler)
{
    int fired = 0;
    vcl::onChange(w.Combo_PowerMeter_ID, &w, [&] { ++fired; });
    ReaderDesc d;
    d.gates = {&F::Group_GetDC1};
    d.steps = {ReadHR(100, 1).then([](Pass &p, const Reply &) { vcl::setText(p.w.Combo_PowerMeter_ID, "253"); })};
    RunReader(d, w, link, 0);
    EXPECT_EQ(vcl::text(w.Combo_PowerMeter_ID), "253");
    EXPECT_EQ(fired, 0);
}

// However a reply is spoilt, no reader of the pass touches the serial-number
// labels: they keep the number and the colour the last good read gave them.
TEST(FrameEveryReader, BadRepliesLeaveTheSerialNumberLabels)
{
    TForm_Main w;
    readertest::SetStartScales(w);
    struct Fault {
        const char *what;
        std::set<int> FakeLink::*requests;
    };
    const Fault faults[] = {{"checks failed", &FakeLink::checkFails},
                            {"other function", &FakeLink::wrongFunction},
                            {"too short", &FakeLink::shortReplies}};
    for (const ReaderDesc *d : AllReaders()) {
        for (const Fault &f : faults) {
            SCOPED_TRACE(std::string(d->name) + ", " + f.what);
            std::vector<VclPanel *> gates;
            for (BlockRef b : d->gates)
                gates.push_back(w.*b);
            readertest::ShowOnlyBlocks(w, {});
            for (VclPanel *g : gates) {
                vcl::setVisible(g, true);
                vcl::setHeight(g, vcl::tag(g));
            }
            for (QLabel *l : {w.Label_KorvoSN, w.Label_KorvoSN1}) {
                vcl::setCaption(l, QStringLiteral("T20K3P2311B004"));
                vcl::setFontColor(l, vcl::clBlue);
            }
            FakeLink link;
            for (int n = 1; n <= 400; ++n)
                (link.*f.requests).insert(n);
            RunReader(*d, w, link, 0);
            for (const QLabel *l : {w.Label_KorvoSN, w.Label_KorvoSN1}) {
                EXPECT_EQ(vcl::caption(l), "T20K3P2311B004") << qPrintable(l->objectName());
                EXPECT_EQ(vcl::fontColor(l), vcl::clBlue) << qPrintable(l->objectName());
            }
        }
    }
}

} // namespace
