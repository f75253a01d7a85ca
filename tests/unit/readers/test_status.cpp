// The status block (remote picture and flag, operating-state tables,
// constant voltage, maximum power, the lock indication from two registers)
// and the switch readers (one bit as a radio pair, the Wi-Fi block).

#include "unit/readers/fakelink.h"
#include "e2e/readers/showblocks.h"
#include "support/switchpictures.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "readers/reader_status.h"

#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>

#include <gtest/gtest.h>

using namespace pv;
using namespace pv::readers;
using readertest::Asked;
using readertest::FakeLink;

namespace {

// Request numbers of the status reader.
constexpr int kCoil = 1, kState = 2, kConstVolt = 3, kLockFirst = 5;

// Runs the status reader against a scripted link and checks what it leaves in the main window:
// texts, colours, the check box, the remote picture and flag. A test fills the link's coils and
// registers, may name a request number that is to go wrong, and calls run(). Those numbers count
// the requests since the link's asked list was last cleared, so a fault in a later run needs a
// clear first. The switch tests further down work the same way with a window and link of their
// own.
class Status : public ::testing::Test {
protected:
    void SetUp() override
    {
        readertest::SetStartScales(w);
        readertest::ShowOnlyBlocks(w, {w.Group_Status});
        testsupport::SetSwitchPictures(w);
    }
    int run() { return RunReader(StatusReader(), w, link, 0); }
    QString text(const QLabel *l) const { return vcl::caption(l); }
    // One pixel stands for the whole picture: it is green with the coil on and gray with it off.
    QRgb remotePixel() const { return w.Image_InvRemote->canvas().pixel(30, 10); }

    TForm_Main w;
    FakeLink link;
};

TEST_F(Status, ReadsItsRegistersInOrder)
{
    ASSERT_EQ(run(), 0);
    // An entry is register, count and Modbus function code: 1 reads coils, 3 holding registers, 4
    // input registers. The positions, counted from 1, are the request numbers used by the k
    // constants, so 25411 is request 5. If the order changes, the constants must change too, or
    // the fault tests spoil the wrong reply.
    EXPECT_EQ(link.asked, (std::vector<Asked>{{24576, 1, 1}, {1048, 2, 4}, {825, 5, 3}, {33595, 1, 3},
                                              {25411, 1, 3}, {48384, 1, 3}}));
    EXPECT_EQ(w.StatusBar->panelText(2), "Status...");
}

TEST_F(Status, RemoteCoilPictureAndFlag)
{
    link.coils[24576] = true;
    run();
    EXPECT_EQ(w.RemoteOn, 1);
    EXPECT_EQ(remotePixel(), QColor(Qt::green).rgb());
    link.coils[24576] = false;
    run();
    EXPECT_EQ(w.RemoteOn, 0);
    EXPECT_EQ(remotePixel(), QColor(Qt::gray).rgb());
    // A bad reply keeps the state last read.
    link.coils[24576] = true;
    link.checkFails = {kCoil};
    // Two runs have already filled the list; clearing it makes the next coil read request 1 again.
    // The coil is on by now, so a reader that used the bad reply would set the flag to 1.
    link.asked.clear();
    run();
    EXPECT_EQ(w.RemoteOn, 0);
    EXPECT_EQ(remotePixel(), QColor(Qt::gray).rgb());
}

TEST_F(Status, OperatingStateTextsByProfileState)
{
    struct Case {
        int inverterState;
        quint16 code;
        const char *shown;
    };
    // InverterState picks the table in which the code is looked up: 2 is "On Grid(2)" in state 0
    // but "Unknown(2)" in state 1. States 2 and -1 give just the number in brackets.
    const Case cases[] = {
        {0, 2, "On Grid(2)"},          {0, 5, "Unknown(5)"},          {0, 8, "Check PV Power(8)"},
        {0, 7, "Unknown(7)"},          {1, 15, "Solar2 MPPT (15)"},   {1, 27, "Solar1 MPPT(27)"},
        {1, 4, "Check DC(4)"},         {1, 45, "Parallel MPPT(45)"},  {1, 41, "Separate MPPT(41)"},
        {1, 129, "Count Down(129)"},   {1, 2, "Unknown(2)"},          {1, 1, "Unknown(1)"},
        {2, 2, "(2)"},                 {-1, 0, "(0)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.inverterState << " " << c.code);
        w.InverterState = c.inverterState;
        link.setIr(1048, {c.code, 57});
        ASSERT_EQ(run(), 0);
        EXPECT_EQ(text(w.Label_InvStatus), c.shown);
        EXPECT_EQ(text(w.Label_ReclosureT), "57 s");
    }
    // A bad reply marks both.
    link.checkFails = {kState};
    link.asked.clear();
    // Usable values behind the bad reply: if they were taken, the labels would read "(0)" and "1
    // s".
    link.setIr(1048, {0, 1});
    run();
    EXPECT_EQ(text(w.Label_InvStatus), "??");
    EXPECT_EQ(text(w.Label_ReclosureT), "??");
}

TEST_F(Status, ConstantVoltage)
{
    struct Case {
        quint16 mode, volts;
        bool checked;
        const char *shown;
    };
    // The mode word is not judged by bit 10 alone: 1024 ticks the box, 1025 does not. The voltage
    // is in tenths, so 2455 gives "245.5V".
    for (const Case &c : {Case{1024, 2300, true, "230.0V"}, Case{1025, 2455, false, "245.5V"},
                          Case{0, 0, false, "0.0V"}}) {
        SCOPED_TRACE(c.mode);
        // The voltage is the last of the five words, register 829. The differing words between
        // expose a wrong index: taking the fourth would show "0.3V".
        link.setHr(825, {c.mode, 1, 2, 3, c.volts});
        vcl::setFontColor(w.Label_ConstVolt, vcl::clRed);
        run();
        EXPECT_EQ(vcl::checked(w.Check_ConstVolt), c.checked);
        EXPECT_EQ(text(w.Label_ConstVolt), c.shown);
        EXPECT_EQ(vcl::fontColor(w.Label_ConstVolt), vcl::clBlue);
    }
    // A bad reply leaves the box and marks the label.
    link.setHr(825, {0, 0, 0, 0, 1});
    // The last case left the box clear. It is ticked here because mode 0 would clear it if the bad
    // reply were used.
    vcl::setChecked(w.Check_ConstVolt, true);
    link.checkFails = {kConstVolt};
    link.asked.clear();
    run();
    EXPECT_TRUE(vcl::checked(w.Check_ConstVolt));
    EXPECT_EQ(text(w.Label_ConstVolt), "??");
    EXPECT_EQ(vcl::fontColor(w.Label_ConstVolt), vcl::clRed);
}

TEST_F(Status, MaximumPowerWithThousandsComma)
{
    struct Case {
        int scale;
        quint16 word;
        const char *shown;
    };
    // The number is word times scale, with a single comma before the last three digits once it
    // exceeds 1000: 100 x 10 stays "1000", 101 x 10 becomes "1,010". The last three digits keep
    // their zeros, as in "2,005", and 65535 x 1000 still gets one comma.
    const Case cases[] = {
        {10, 100, "1000 W"}, {10, 101, "1,010 W"},  {1, 1001, "1,001 W"},    {1, 25000, "25,000 W"},
        {1, 0, "0 W"},       {1, 1000, "1000 W"},   {100, 123, "12,300 W"},  {1000, 65535, "65535,000 W"},
        {1, 2005, "2,005 W"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        w.PowerScale = c.scale;
        link.hr[33595] = c.word;
        vcl::setFontColor(w.Label_MaxPower, vcl::clRed);
        run();
        EXPECT_EQ(text(w.Label_MaxPower), c.shown);
        EXPECT_EQ(vcl::fontColor(w.Label_MaxPower), vcl::clBlue);
    }
}

TEST_F(Status, LockFromEitherRegister)
{
    struct Case {
        const char *what;
        quint16 first, second;
        bool firstBad;
        const char *shown;
    };
    const Case cases[] = {
        {"first register's bit 0", 0x0001, 0, false, "Lock"},
        {"second register 1", 0x0000, 1, false, "Lock"},
        {"neither", 0x00FE, 0, false, ""},
        {"bit 0 of the high byte is not the lock", 0x0100, 2, false, ""},
        {"bad first reply: the text it painted is marked", 0x0001, 0, true, "??"},
        {"bad first reply, second adds the lock", 0x0000, 1, true, "Lock"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        link.hr[25411] = c.first;
        link.hr[48384] = c.second;
        link.asked.clear();
        // Assigned in both branches, so a fault from an earlier case cannot linger. The number 5
        // holds only because the list was cleared for this run.
        link.checkFails = c.firstBad ? std::set<int>{kLockFirst} : std::set<int>{};
        // The old text proves that the label is really emptied when neither register reports the
        // lock.
        vcl::setCaption(w.Label_WarningOccur, QStringLiteral("previous"));
        run();
        EXPECT_EQ(text(w.Label_WarningOccur), c.shown);
    }
}

TEST(Switches, OneBitAsARadioPair)
{
    struct Case {
        const char *what;
        const ReaderDesc &reader;
        VclPanel *ui::TForm_Main::*block;
        int reg;
        quint16 word;
        QRadioButton *ui::TForm_Main::*checked;
        QRadioButton *ui::TForm_Main::*unchecked;
    };
    using F = ui::TForm_Main;
    // Member pointers let the table name widgets of a window that is made later, inside the loop.
    // Night mode follows bit 6, set in 0x8040 but not in 0x8000 or 0x0008. Rapid shutdown follows
    // bit 3, the one bit missing from 0xFFF7.
    const Case cases[] = {
        {"night 0x8040", NightModeReader(), &F::Group_NightMode, 48158, 0x8040, &F::Radio_NightModeON,
         &F::Radio_NightModeOFF},
        {"night 0x8000", NightModeReader(), &F::Group_NightMode, 48158, 0x8000, &F::Radio_NightModeOFF,
         &F::Radio_NightModeON},
        {"night 0x0008", NightModeReader(), &F::Group_NightMode, 48158, 0x0008, &F::Radio_NightModeOFF,
         &F::Radio_NightModeON},
        {"rapid 0x0008", RapidShutdownReader(), &F::Group_RapidShutdown, 48173, 0x0008, &F::Radio_RapidShutdownON,
         &F::Radio_RapidShutdownOFF},
        {"rapid 0xFFF7", RapidShutdownReader(), &F::Group_RapidShutdown, 48173, 0xFFF7,
         &F::Radio_RapidShutdownOFF, &F::Radio_RapidShutdownON},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TForm_Main w;
        readertest::ShowOnlyBlocks(w, {w.*c.block});
        FakeLink link;
        link.hr[c.reg] = c.word;
        ASSERT_EQ(RunReader(c.reader, w, link, 0), 0);
        EXPECT_EQ(link.asked, (std::vector<Asked>{{c.reg, 1, 3}}));
        EXPECT_TRUE((w.*c.checked)->isChecked());
        EXPECT_FALSE((w.*c.unchecked)->isChecked());
        // A bad reply changes neither.
        link.hr[c.reg] = quint16(~c.word);
        // The list is not cleared here, so the second run's read is request 2.
        link.checkFails = {2};
        RunReader(c.reader, w, link, 0);
        EXPECT_TRUE((w.*c.checked)->isChecked());
    }
}

TEST(Switches, WifiCountdownAndEnableBit)
{
    TForm_Main w;
    readertest::ShowOnlyBlocks(w, {w.Group_WifiFunction});
    struct Case {
        quint16 countdown, enable;
        const char *countdownShown, *enabledShown;
    };
    // Bit 6 alone decides: 0xFFBF has the other fifteen bits set and still reads OFF. The
    // countdown is unsigned, so 65535 does not turn into -1.
    for (const Case &c : {Case{0, 0x0040, "0 sec", "ON"}, Case{45, 0xFFBF, "45 sec", "OFF"},
                          Case{65535, 0x0041, "65535 sec", "ON"}}) {
        SCOPED_TRACE(c.enabledShown);
        FakeLink link;
        link.hr[60753] = c.countdown;
        link.hr[60417] = c.enable;
        ASSERT_EQ(RunReader(WifiFunctionReader(), w, link, 0), 0);
        EXPECT_EQ(vcl::caption(w.Label_WifiCountdown), c.countdownShown);
        EXPECT_EQ(vcl::caption(w.Label_WifiEnabled), c.enabledShown);
        EXPECT_EQ(w.StatusBar->panelText(2), "Wifi F...");
    }
}

} // namespace
