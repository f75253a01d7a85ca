// What each reader does beyond the frame, on a scripted link: the identity
// reader's members and panels, the paged window's readers, the AC and DC
// totals, and the output voltage captions.

#include "unit/readers/fakelink.h"
#include "e2e/readers/showblocks.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "readers/readers.h"

#include <QGroupBox>
#include <QLabel>

#include <gtest/gtest.h>

#include <algorithm>

using namespace pv;
using namespace pv::readers;
using readertest::Asked;
using readertest::FakeLink;
using readertest::hiFirst;
using F = ui::TForm_Main;

namespace {

QString captionOf(const QWidget *w)
{
    return vcl::caption(w);
}

// The link starts without registers here, and run does not clear the list of requests. A test that
// fails a request by its number has to count the earlier ones, clear the list or put in a new
// link.
class Readers : public ::testing::Test {
protected:
    void SetUp() override { readertest::SetStartScales(w); }
    void show(std::initializer_list<VclPanel *> blocks) { readertest::ShowOnlyBlocks(w, blocks); }
    int run(const ReaderDesc &d) { return RunReader(d, w, link, 0); }

    // An identity block: revisions, dates, serial bytes, counts, scale word.
    void identity(std::vector<quint16> serial, quint16 strings, quint16 phases, quint16 scale)
    {
        // A revision word holds the major number in its high byte and the minor in its low byte,
        // both shown in decimal: 0x0132 is V1.50. A date word holds year and week the same way, so
        // 0x170C is Y23W12. The revision 0xFF00 is shown as ".".
        link.setIr(40963, {0x0132, 0x170C, 0x0207, 0x1709, 0x0203, 0x1705, 0xFF00, 0, 0xFF00});
        // Always writes seven words, 14 characters. A shorter serial number is filled up with
        // zeros, so that it also replaces the end of one loaded earlier in the test.
        serial.resize(7, 0);
        link.setIr(40975, serial);
        link.setIr(40986, {strings, phases});
        link.setIr(40995, {scale});
    }

    TForm_Main w;
    FakeLink link;
};

TEST_F(Readers, VersionProtocolWord)
{
    show({w.Group_Version});
    struct Case {
        quint16 word;
        const char *protocol, *thisSunSpec;
        bool ownLogo;
    };
    for (Case c : {Case{0, "Korvo", "", true}, Case{5, "SunSpec", "SunSpec", false}, Case{7, "???", "keep", false}}) {
        // Set again for each case, since the row for 7 expects to find "keep" still there.
        vcl::setCaption(w.Label_ThisSunSpec, QStringLiteral("keep"));
        link.setHr(802, {c.word});
        run(VersionReader());
        EXPECT_EQ(captionOf(w.Label_InvProtocol), c.protocol);
        EXPECT_EQ(captionOf(w.Label_ThisSunSpec), c.thisSunSpec);
        EXPECT_EQ(vcl::visible(w.Image_KorvoSun), c.ownLogo);
        EXPECT_EQ(vcl::visible(w.Image_SunKorvo), !c.ownLogo);
        EXPECT_EQ(vcl::fontColor(w.Label_InvProtocol), vcl::clGreen);
    }
}

// Reads a full identity block twice: first with a module fitted and date codes on, then without
// the module and with date codes off. The second pass proves that labels shown by the first are
// hidden again.
TEST_F(Readers, VersionIdentityBlock)
{
    show({w.Group_Version});
    identity(hiFirst("S5K1P2308A0017"), 2, 1, 0);
    // Replaces the 0xFF00 from identity. 0x0105 must give V1.05 and the 0x1722 after it Y23W34,
    // since 0x22 is 34.
    link.ir[40969] = 0x0105; // an arc-detection module
    link.ir[40970] = 0x1722;
    w.VersionShowDateCode = 1;
    EXPECT_EQ(run(VersionReader()), 0);
    EXPECT_EQ(captionOf(w.Label_Display_Rev), "V1.50");
    EXPECT_EQ(captionOf(w.Label_COMM_Date), "Y23W12");
    EXPECT_EQ(captionOf(w.Label_DSP_Rev), "V2.07");
    EXPECT_EQ(captionOf(w.Label_RED_Date), "Y23W05");
    EXPECT_EQ(captionOf(w.Label_ARC_Rev), "V1.05");
    EXPECT_EQ(captionOf(w.Label_ARC_Date), "Y23W34");
    EXPECT_TRUE(vcl::visible(w.Label482));
    // The last word of the identity block is still 0xFF00, so this part counts as not fitted: a
    // dot for the revision, and its title is hidden.
    EXPECT_EQ(captionOf(w.Label_SCM_Rev), ".");
    EXPECT_FALSE(vcl::visible(w.Label486));
    for (QLabel *l : {w.Label_DSP_Date, w.Label1022, w.Label1426})
        EXPECT_TRUE(vcl::visible(l));
    EXPECT_EQ(captionOf(w.Label_KorvoSN), "S5K1P2308A0017");
    EXPECT_EQ(vcl::fontColor(w.Label_KorvoSN), vcl::clBlue);
    EXPECT_EQ(captionOf(w.Label_KorvoSN1), "S5K1P2308A0017");
    EXPECT_EQ(w.StringNumTotal, 2);
    EXPECT_EQ(w.PhaseCount, 1);
    // 14 kept characters: the second source is not read.
    for (const Asked &a : link.asked)
        EXPECT_NE(a.reg, 24832);

    // The date word 0x1722 stays in place. Its label must be empty all the same, because the date
    // is shown only with a valid revision.
    link.ir[40969] = 0xFF00;
    w.VersionShowDateCode = 0;
    run(VersionReader());
    EXPECT_EQ(captionOf(w.Label_ARC_Rev), ".");
    EXPECT_EQ(captionOf(w.Label_ARC_Date), "");
    EXPECT_FALSE(vcl::visible(w.Label482));
    for (QLabel *l : {w.Label_DSP_Date, w.Label_RED_Date, w.Label_COMM_Date, w.Label_ARC_Date, w.Label1022,
                      w.Label1023, w.Label1024, w.Label1426})
        EXPECT_FALSE(vcl::visible(l));
}

// The serial number comes from the identity block if at least 13 of its characters are kept,
// otherwise from a second source with the bytes of each word swapped. Model type 0x1107 uses the
// second source whatever the identity block holds.
TEST_F(Readers, VersionSerialNumberSources)
{
    show({w.Group_Version});
    struct Case {
        const char *what;
        std::vector<quint16> identitySerial; // IR 40975.., high byte first
        std::vector<quint16> second;         // HR 24832.., low byte first
        quint16 modelType;
        bool secondBad;
        const char *shown;
        bool secondRead;
    };
    // The second source replaces the first and is not added to it. Low byte first, 0x3041 and
    // 0x4243 read "A0CB". For type 0x1107 the 13 characters start at the second byte, so the
    // leading "A" falls away and the text begins "0CB". A first low byte of 0x20 is dropped, yet a
    // blank in the high byte is kept.
    const std::vector<Case> cases = {
        {"13 kept: no second read", hiFirst("ABCDEFGHIJKLM"), {0x3041}, 0, false, "ABCDEFGHIJKLM", false},
        {"12 kept: replaced", hiFirst("ABCDEFGHIJKL"), {0x3041, 0x4243, 0x4544, 0x4746, 0x4948, 0x4B4A, 0x4D4C},
         0, false, "A0CBDEFGHIJKLM", true},
        {"a blank high byte is kept", {}, {0x2041, 0x4243}, 0, false, "A CB", true},
        {"zero high byte ends the text", {}, {0x0041, 0x4243}, 0, false, "A", true},
        {"unlisted first low byte dropped", {}, {0x4120, 0x4243}, 0, false, "ACB", true},
        {"bad second reply: the number is not whole", hiFirst("AB-12 x"), {0x3041}, 0, true, "??", true},
        {"type 1107 takes 13 unfiltered", hiFirst("ABCDEFGHIJKLMN"), {0x3041, 0x4243, 0x4544, 0x4746, 0x4948, 0x4B4A,
                                                                       0x4D4C}, 0x1107, false, "0CBDEFGHIJKLM", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new link clears the registers, the failures and the request list together. The list
        // matters here: the failing request is given by number and must be counted from this run.
        link = FakeLink();
        identity(c.identitySerial, 2, 1, 0);
        link.setHr(24832, c.second);
        link.hr[25338] = c.modelType;
        // Requests: 802, 40963, then 24832 (when read), 44032, 25338, ...
        if (c.secondBad)
            link.checkFails = {3};
        run(VersionReader());
        EXPECT_EQ(captionOf(w.Label_KorvoSN), c.shown);
        // Adds a bool for each request, so this is the number of reads at 24832. The check below
        // asks only whether there was one.
        int secondReads = 0;
        for (const Asked &a : link.asked)
            secondReads += a.reg == 24832;
        EXPECT_EQ(secondReads > 0, c.secondRead);
    }
}

TEST_F(Readers, VersionBadIdentityKeepsTheSerialAndStillShowsThePanels)
{
    show({w.Group_Version});
    w.PowerScale = 7;
    // Request 1 is the protocol word at 802 and 4 the model name at 44032. These two succeed,
    // which shows that the reader carries on between and after the bad replies.
    link.checkFails = {2, 3, 5}; // identity, second source, model type
    w.PowerSigned = 1;
    for (QLabel *l : {w.Label_KorvoSN, w.Label_KorvoSN1}) {
        vcl::setCaption(l, QStringLiteral("old"));
        vcl::setFontColor(l, vcl::clRed);
    }
    EXPECT_EQ(run(VersionReader()), 0);
    for (const QLabel *l : {w.Label_KorvoSN, w.Label_KorvoSN1}) {
        EXPECT_EQ(captionOf(l), "old") << "no source answered: nothing to show";
        EXPECT_EQ(vcl::fontColor(l), vcl::clRed);
    }
    // The scale survives a bad identity block and panel 6 still shows it as P:7. The model type
    // does not survive its own bad reply: it counts as 0, which also clears PowerSigned.
    EXPECT_EQ(w.PowerScale, 7);
    EXPECT_EQ(w.PowerSigned, 0);
    EXPECT_EQ(w.StatusBar->panelText(6), "Idc:100 ; P:7 ; E:10 ; Iac:100 ; V:10 ; EL:0");
    EXPECT_EQ(w.StatusBar->panelText(7), "Type:0x0000");
}

// Checks how the scale word, the phase count and the model type turn into the factors in status
// panel 6 and the sign flag, and that ScaleFactorWork 1 puts the window's own factors in their
// place.
TEST_F(Readers, VersionScaleFactorsSignFlagAndModelName)
{
    show({w.Group_Version});
    struct Case {
        quint16 scaleWord, phases, modelType;
        int work;
        const char *panel6, *panel7;
        quint8 signedFlag;
    };
    // The first two rows share scale word 0, and only the phase count and model type differ, yet E
    // and EL go from 1 to 10. The third and last rows share 0x0158, and ScaleFactorWork alone
    // swaps the factors. The sign flag does not follow the first digit of the type: 0x2105 sets it
    // and 0x2205 does not.
    const std::vector<Case> cases = {
        {0, 1, 0x1203, 0, "Idc:100 ; P:1 ; E:1 ; Iac:100 ; V:10 ; EL:1", "Type:0x1203", 0},
        {0, 3, 0x2105, 0, "Idc:100 ; P:1 ; E:10 ; Iac:100 ; V:10 ; EL:10", "Type:0x2105", 1},
        {0x0158, 3, 0x31AB, 0, "Idc:100 ; P:10 ; E:10 ; Iac:100 ; V:10 ; EL:10", "Type:0x31AB", 1},
        {0x1004 | 0x0C00, 3, 0x2205, 0, "Idc:10 ; P:1 ; E:10 ; Iac:1 ; V:100 ; EL:10", "Type:0x2205", 0},
        {0x0158, 3, 0x3000, 1, "Idc:1 ; P:2 ; E:3 ; Iac:4 ; V:5 ; EL:6", "Type:0x3000", 1},
    };
    // Six different values, so that two factors swapped in the panel text would show. The panel
    // lists them as Idc, P, E, Iac, V, EL, which gives 1 to 6 in order.
    w.ScaleFactorPower = 2;
    w.ScaleFactorIdc = 1;
    w.ScaleFactorEnergy = 3;
    w.ScaleFactorIac = 4;
    w.ScaleFactorVoltage = 5;
    w.ScaleFactorEnergyLog = 6;
    for (const Case &c : cases) {
        identity({}, 4, c.phases, c.scaleWord);
        link.hr[25338] = c.modelType;
        w.ScaleFactorWork = c.work;
        run(VersionReader());
        EXPECT_EQ(w.StatusBar->panelText(6), c.panel6) << c.scaleWord;
        EXPECT_EQ(w.StatusBar->panelText(7), c.panel7);
        EXPECT_EQ(w.PowerSigned, c.signedFlag) << c.modelType;
    }
    // The register block holds 16 characters and the labels show the first 13, so "DEF" is cut
    // off.
    link.setHr(44032, hiFirst("TPX20K-3P-ABCDEF"));
    run(VersionReader());
    EXPECT_EQ(captionOf(w.Label_ModelName), "TPX20K-3P-ABC");
    EXPECT_EQ(captionOf(w.Label_ModelName2), "TPX20K-3P-ABC");
}

TEST_F(Readers, VersionPowerMeterLayoutAndModules)
{
    show({w.Group_Version});
    identity({}, 2, 1, 0);
    // Mode 3 widens the meter groups and shows the second output, and mode 1 narrows them and
    // hides the third. Mode 2 does not set the width: the 99 put there by hand survives the run.
    w.PowerMeterMode = 3;
    run(VersionReader());
    EXPECT_TRUE(vcl::visible(w.Group_PowerMeterOutput2));
    EXPECT_EQ(vcl::width(w.Group_PowerMeterGainReocrd), 500);
    EXPECT_EQ(vcl::width(w.Group_PowerMeterInfo), 510);
    EXPECT_EQ(vcl::width(w.Label_PowerMeterInfo), 510);
    w.PowerMeterMode = 1;
    run(VersionReader());
    EXPECT_FALSE(vcl::visible(w.Group_PowerMeterOutput3));
    EXPECT_EQ(vcl::width(w.Group_PowerMeterGainReocrd), 168);
    EXPECT_EQ(vcl::width(w.Group_PowerMeterInfo), 270);
    w.PowerMeterMode = 2;
    vcl::setWidth(w.Group_PowerMeterGainReocrd, 99);
    run(VersionReader());
    EXPECT_EQ(vcl::width(w.Group_PowerMeterGainReocrd), 99);

    // Both modules answer here. The valid Wi-Fi revision takes the shared label: 0x0121 is V1.33
    // and 0x1720 is week 32, while V1.03 from 60673 must not remain.
    link.hr[60673] = 0x0103;
    link.setHr(60434, {0x0121, 0x1720});
    run(VersionReader());
    EXPECT_EQ(captionOf(w.Label783), "Wi-Fi FW Version");
    EXPECT_EQ(captionOf(w.Label_Sub1G_Rev), "V1.33");
    EXPECT_EQ(captionOf(w.Label_Sub1G_Date), "Y23W32");
    EXPECT_TRUE(vcl::visible(w.Label_Sub1G_Date));
    // A good reply of zeros hides the shared revision and the date, even though 60673 still holds
    // a revision. The title stays visible.
    link.setHr(60434, {0, 0});
    run(VersionReader());
    EXPECT_FALSE(vcl::visible(w.Label_Sub1G_Rev));
    EXPECT_FALSE(vcl::visible(w.Label_Sub1G_Date));
    EXPECT_TRUE(vcl::visible(w.Label783));
}

// The Sub-1G and Wi-Fi reads share one label. Under the Wi-Fi caption the
// Sub-1G revision never stands there, beside the module's date: a garbled
// Wi-Fi reply shows "??" in red, a lost one (the pass ends) keeps the
// module's own last values. Under the Sub-1G caption that revision is the
// right one and stays.
TEST_F(Readers, VersionFailedWifiReadShowsNoOtherModulesRevision)
{
    show({w.Group_Version});
    identity({}, 2, 1, 0);
    link.hr[60673] = 0x0688;
    link.setHr(60434, {0, 0});
    run(VersionReader());
    // Finds the number of the Wi-Fi request from a good pass instead of fixing it in the test, so
    // that an added read before it does not break the count. Requests are numbered from 1, hence
    // the 1 added to the index.
    const auto at = std::find(link.asked.begin(), link.asked.end(), Asked{60434, 2, 3});
    // If the read was not made, the position would be the end of the list and the number would
    // name no request. The failures below would then not happen at all, so the test stops here.
    ASSERT_NE(at, link.asked.end());
    const int wifiRead = int(at - link.asked.begin()) + 1;
    // One pass in which the Wi-Fi read fails so; what the reader returned.
    const auto failWifiRead = [&](std::set<int> FakeLink::*failure) {
        link.asked.clear();
        link.*failure = {wifiRead};
        const int result = run(VersionReader());
        (link.*failure).clear();
        return result;
    };

    // The Wi-Fi module had answered zeros, so the label belongs to the Sub-1G module. Its 0x0688
    // is V6.136, and a bad Wi-Fi reply must leave it visible and blue.
    EXPECT_EQ(failWifiRead(&FakeLink::checkFails), 0);
    EXPECT_EQ(captionOf(w.Label783), "Sub-1G FW Version");
    EXPECT_EQ(captionOf(w.Label_Sub1G_Rev), "V6.136");
    EXPECT_TRUE(vcl::visible(w.Label_Sub1G_Rev));
    EXPECT_EQ(vcl::fontColor(w.Label_Sub1G_Rev), vcl::clBlue);
    // A good pass in between, so that the lost reply is tested from the same starting state as the
    // garbled one. That failure then ends the reader with 1.
    run(VersionReader());
    EXPECT_EQ(failWifiRead(&FakeLink::transportFails), 1);
    EXPECT_EQ(captionOf(w.Label_Sub1G_Rev), "V6.136");
    EXPECT_TRUE(vcl::visible(w.Label_Sub1G_Rev));

    // Now the Wi-Fi module owns the label: 0x0599 is V5.153. The Sub-1G word would give V6.136, so
    // either revision can be told from its text.
    link.setHr(60434, {0x0599, 0x1720});
    run(VersionReader());
    ASSERT_EQ(captionOf(w.Label_Sub1G_Rev), "V5.153");
    // The lost reply ends the pass before anything is painted from it. Title, revision and date
    // must still belong together afterwards.
    EXPECT_EQ(failWifiRead(&FakeLink::transportFails), 1);
    EXPECT_EQ(captionOf(w.Label783), "Wi-Fi FW Version");
    EXPECT_EQ(captionOf(w.Label_Sub1G_Rev), "V5.153");
    EXPECT_EQ(captionOf(w.Label_Sub1G_Date), "Y23W32");
    EXPECT_EQ(failWifiRead(&FakeLink::checkFails), 0);
    EXPECT_EQ(captionOf(w.Label783), "Wi-Fi FW Version");
    for (QLabel *l : {w.Label_Sub1G_Rev, w.Label_Sub1G_Date}) {
        EXPECT_EQ(captionOf(l), "??") << qPrintable(l->objectName());
        EXPECT_EQ(vcl::fontColor(l), vcl::clRed) << qPrintable(l->objectName());
    }
    // Read again: the module's own revision in blue.
    run(VersionReader());
    EXPECT_EQ(captionOf(w.Label_Sub1G_Rev), "V5.153");
    EXPECT_EQ(vcl::fontColor(w.Label_Sub1G_Rev), vcl::clBlue);
    EXPECT_EQ(vcl::fontColor(w.Label_Sub1G_Date), vcl::clBlue);
}

TEST_F(Readers, AdcEnablesItsCoilOnlyWhenReadOff)
{
    show({w.Group_ADC});
    struct Case {
        bool on, bad;
        bool written;
    };
    // The coil is written only if a valid reply says that it is off. After a bad reply its state
    // is unknown, and the reader must not write on a guess.
    for (Case c : {Case{true, false, false}, Case{false, false, true}, Case{false, true, false}}) {
        link = FakeLink();
        link.coils[24609] = c.on;
        if (c.bad)
            link.checkFails = {1};
        // Page and register together name a value. The three words at page 48 are voltage, current
        // and power of the first input, so only the first and third are compared below.
        link.setPage(48, 1068, {2876, 1120, 1500});
        link.setPage(65, 1068, {2005});
        EXPECT_EQ(run(AdcReader()), 0);
        int writes = 0;
        // Function 5 with 0xFF00 is the Modbus request that switches one coil on. The comparison
        // counts 1 for each such request.
        for (const Asked &a : link.asked)
            writes += a == Asked{24609, 0xFF00, 5};
        EXPECT_EQ(writes, c.written ? 1 : 0);
        EXPECT_EQ(link.asked[0], (Asked{24609, 1, 1}));
    }
    // The last case had a bad coil reply, and its link was new. The values show that the pages are
    // read all the same.
    EXPECT_EQ(captionOf(w.Label_Input1AdcVolt), "2876");
    EXPECT_EQ(captionOf(w.Label_Input1AdcPower), "1500");
    EXPECT_EQ(captionOf(w.Label_NbusAdcVolt), "2005");
    // Pages in order, each followed by its own read.
    std::vector<int> pages;
    // A page is chosen by writing its number to register 800, and the values then stand at the
    // same addresses for each page. Another request between the two could fetch the wrong page, so
    // the read must follow at once. The loop stops one short because it looks at the next entry.
    for (size_t i = 0; i + 1 < link.asked.size(); ++i)
        if (link.asked[i].reg == 800) {
            pages.push_back(link.asked[i].valueOrCount);
            EXPECT_EQ(link.asked[i + 1].reg, 1068);
        }
    EXPECT_EQ(pages, (std::vector<int>{0, 1, 2, 16, 17, 18, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 64, 65}));
}

TEST_F(Readers, BusAndTotalBus)
{
    show({w.Group_GetVbus, w.Group_GetTotalBus});
    link.setPage(64, 1057, {3850});
    // Register 1056 gives back the page number, here 0x0040, which is 64. The 3840 after it would
    // be taken as the wrong page's voltage, so it is rejected and the label keeps "old".
    link.setPage(65, 1056, {0x0040, 3840}); // does not echo 65
    // Both values come from one read: 7690 at 1057 is 769.0 V, and 3999 stands eleven words on, at
    // 1068.
    link.setPage(66, 1057, {7690, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3999});
    vcl::setCaption(w.Label_NBus, QStringLiteral("old"));
    w.VoltageScale = 10;
    EXPECT_EQ(run(BusVoltageReader()), 0);
    EXPECT_EQ(run(TotalBusReader()), 0);
    EXPECT_EQ(captionOf(w.Label_PBus), "385.0 V");
    EXPECT_EQ(captionOf(w.Label_NBus), "old");
    EXPECT_EQ(captionOf(w.Label_TotalBus), "769.0 V");
    EXPECT_EQ(captionOf(w.Label_PbusAdcVolt), "3999");
}

TEST_F(Readers, OutputBlockLineToLineAndTotals)
{
    show({w.Group_GetAC2});
    // Word 0 is the total power. Four words follow for each phase, voltage, current, power and
    // frequency, at 1, 5 and 9. The last three words are the line-to-line voltages.
    std::vector<quint16> block(30, 0);
    block[0] = 1632;
    block[1] = 2305, block[2] = 0xFFFF, block[3] = 0xFFF6, block[4] = 5000;
    block[5] = 2310, block[6] = 0xFFFF;
    block[9] = 2298, block[10] = 0xFFFF;
    block[27] = 4000, block[28] = 4001, block[29] = 4002;
    link.setIr(49152, block);
    w.PowerSigned = 1;
    // The coil selects line-to-line voltages. The reader must turn ShowAcMode from 2 to 1, change
    // the captions and take the voltages from words 27 to 29 instead of 1, 5 and 9.
    link.coils[24649] = true;
    w.ShowAcMode = 2;
    EXPECT_EQ(run(OutputReader()), 0);
    EXPECT_EQ(w.ShowAcMode, 1);
    EXPECT_EQ(captionOf(w.Label19), "Voltage(L-L)");
    EXPECT_EQ(captionOf(w.Label_VacR_Grid), "400.0 V");
    EXPECT_EQ(captionOf(w.Label_VacT_Grid), "400.2 V");
    EXPECT_EQ(captionOf(w.Label_IacR), "-0.01 A");
    EXPECT_EQ(captionOf(w.Label_PacR), "-10 W");
    EXPECT_EQ(captionOf(w.Label_FacR), "50.00 Hz");
    EXPECT_EQ(captionOf(w.Label_TotalOutputPower), "1632W");
    // The three phase currents are 0xFFFF, or -1 each when signed, and add up to -3 hundredths.
    EXPECT_EQ(captionOf(w.Label_TotalOutputCurrent), "-0.03A");
    EXPECT_FALSE(vcl::visible(w.Label_VacR_Out));

    link.coils[24649] = false;
    run(OutputReader());
    EXPECT_EQ(w.ShowAcMode, 0);
    EXPECT_EQ(captionOf(w.Label153), "Voltage(L-N)");
    EXPECT_EQ(captionOf(w.Label_VacR_Grid), "230.5 V");
    // The same words read as unsigned: the sum is 3 * 65535 = 196605, or 1966.05 A, so it needs
    // more than 16 bits.
    w.PowerSigned = 0;
    run(OutputReader());
    EXPECT_EQ(captionOf(w.Label_PacR), "65526 W");
    EXPECT_EQ(captionOf(w.Label_TotalOutputCurrent), "1966.05A");
}

TEST_F(Readers, PhaseReadersThroughTheWindow)
{
    show({w.Group_GetAC1, w.Group_GetAC2, w.Group_TotalPower});
    // Phase R uses page 0 for the grid side and page 16 for the output side, and phase S pages 1
    // and 17. The words from the sixth on are the second, "Red" set: 2299 and 4999.
    link.setPage(0, 1057, {2301, 2125, 4890, 5000, 0, 2299, 4999});
    link.setPage(16, 1057, {2302, 0, 0, 0, 0, 2300});
    link.setPage(1, 1056, {0}); // phase S's grid page echoes page 0
    link.setPage(1, 1057, {2310});
    link.setPage(17, 1057, {2311, 0, 0, 0, 0, 2309});
    // The total current is the sum of the phase currents in this block, not of those on the pages:
    // 2125 and 3 make 21.28 A, while phase R alone shows 21.25 A.
    link.setIr(49152, {4890, 2301, 2125, 4890, 5000, 0, 0, 0, 0, 0, 3});
    vcl::setCaption(w.Label_VacS_Grid, QStringLiteral("old"));
    EXPECT_EQ(run(AcPhaseReader(1)), 0);
    EXPECT_EQ(run(AcPhaseReader(2)), 0);
    EXPECT_EQ(captionOf(w.Label_VacR_Grid), "230.1 V");
    EXPECT_EQ(captionOf(w.Label_IacR), "21.25 A");
    EXPECT_EQ(captionOf(w.Label_FacR_Red), "49.99 Hz");
    EXPECT_EQ(captionOf(w.Label_VacR_OutRed), "230.0 V");
    EXPECT_EQ(captionOf(w.Label_TotalOutputPower), "4890 W");
    EXPECT_EQ(captionOf(w.Label_TotalOutputCurrent), "21.28A") << "the output block's sum, as ReadOutput shows it";
    // Phase S has its grid page rejected and its output page accepted. One page with a wrong echo
    // must not hold back the other.
    EXPECT_EQ(captionOf(w.Label_VacS_Grid), "old");
    EXPECT_EQ(captionOf(w.Label_VacS_Out), "231.1 V");

    // Phase R goes on past a rejected output page to the total power, and
    // reads it only while that block is shown.
    link.setPage(16, 1056, {0});
    link.asked.clear();
    run(AcPhaseReader(1));
    EXPECT_EQ(link.reads().size(), 3u);
    readertest::ShowOnlyBlocks(w, {w.Group_GetAC1});
    link.asked.clear();
    run(AcPhaseReader(1));
    EXPECT_EQ(link.reads().size(), 2u);
}

// PowerSigned is 0, yet negative values are expected below: these three readers take their
// currents and powers as signed whatever that flag says.
TEST_F(Readers, StandAloneSplitPhaseAndInternalMeter)
{
    show({w.Group_StandAlone3P, w.Group_LN_ST, w.Group_InternalMeterPhaseUW});
    w.PowerSigned = 0;
    w.PowerScale = 10;
    // 0xFFEC is -20, or -0.20 A. 0xFFF6 is -10, which PowerScale 10 turns into -100 W.
    link.setIr(49167, {2300, 0xFFEC, 0xFFF6, 5000});
    // L1 to neutral is the second word, and L2 to neutral is the first less the second: 2300 -
    // 2310 = -10, so "-1.0 V" must keep its sign.
    link.setIr(3328, {2300, 2310, 0, 0, 0, 1150});
    // Two-word values have the low word first, with two ways to mark a negative one. Power keeps
    // its sign in the top bit: 0x0064 with 0x8000 is -100 W. Energy is two's complement: 0xFFFF
    // twice is -1, or -0.1 kWh.
    link.setIr(26176, {2301, 512, 0x0064, 0x8000, 0, 5000, 2299, 498, 0x00C8, 0, 0, 4999, 100, 0, 0xFFFF, 0xFFFF, 50,
                       0, 10, 0});
    run(StandAloneReader());
    run(LnStReader());
    run(InternalMeterReader());
    EXPECT_EQ(captionOf(w.Label_UW_current), "-0.20 A");
    EXPECT_EQ(captionOf(w.Label_UW_Power), "-100 W");
    EXPECT_EQ(captionOf(w.Label_UW_frequency), "50.00 Hz");
    EXPECT_EQ(captionOf(w.Label_OutL1_N), "231.0 V");
    EXPECT_EQ(captionOf(w.Label_OutL2_N), "-1.0 V");
    EXPECT_EQ(captionOf(w.Label_Out_ST), "115.0 V");
    EXPECT_EQ(captionOf(w.Label_IMU_Pac), "-100 W");
    EXPECT_EQ(captionOf(w.Label_IMW_Pac), "200 W");
    // Combined power, voltage and energy are sums: -100 + 200 = 100 W, 230.1 + 229.9 = 460.0 V,
    // 10.0 + 5.0 = 15.0 kWh and -0.1 + 1.0 = 0.9 kWh. Current and frequency are not added: 5.12 A
    // and 50.00 Hz are the first phase's own values.
    EXPECT_EQ(captionOf(w.Label_IMUW_Pac), "100 W");
    EXPECT_EQ(captionOf(w.Label_IMUW_Vac), "460.0 V");
    EXPECT_EQ(captionOf(w.Label_IMUW_Iac), "5.12 A");
    EXPECT_EQ(captionOf(w.Label_IMUW_Fac), "50.00 Hz");
    EXPECT_EQ(captionOf(w.Label_IMU_WacIn), "10.0 kWh");
    EXPECT_EQ(captionOf(w.Label_IMUW_WacIn), "15.0 kWh");
    EXPECT_EQ(captionOf(w.Label_IMU_WacOut), "-0.1 kWh");
    EXPECT_EQ(captionOf(w.Label_IMUW_WacOut), "0.9 kWh");
}

// Two readers build one total through the window's InputCurrentSum, so they must run in this
// order, inputs 1 to 6 first. The total has to be right when only one of them has a visible block
// and when the first reply is bad.
TEST_F(Readers, InputCurrentTotalAcrossTheTwoReaders)
{
    std::vector<quint16> low(19, 0), high(18, 0);
    low[2] = 0xFFFF; // input 1: -0.01 A when signed
    low[5] = 1000;   // input 2: 10.00 A
    high[1] = 500;   // input 7
    link.setIr(45056, low);
    link.setIr(45093, high);
    struct Case {
        const char *what;
        std::vector<VclPanel *ui::TForm_Main::*> blocks;
        quint8 powerSigned;
        bool lowBad;
        const char *total, *idc1;
    };
    // The order of the rows matters. With inputs 7 to 12 only, Label_Idc1 still shows the 655.35 A
    // painted by the row before. The sums are -1 + 1000 = 999, unsigned 65535 + 1000 = 66535, and
    // 999 + 500 = 1499.
    const std::vector<Case> cases = {
        {"inputs 1-6 only", {&F::Group_GetDC3}, 1, false, "9.99A", "-0.01 A"},
        {"inputs 1-6 only, unsigned", {&F::Group_GetDC3}, 0, false, "665.35A", "655.35 A"},
        {"inputs 7-12 only", {&F::Group_GetDC8}, 1, false, "5.00A", "655.35 A"},
        {"both", {&F::Group_GetDC1, &F::Group_GetDC7}, 1, false, "14.99A", "-0.01 A"},
        {"both, first reply bad", {&F::Group_GetDC1, &F::Group_GetDC7}, 1, true, "5.00A", "??"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        readertest::ShowOnlyBlocks(w, {});
        for (auto b : c.blocks)
            vcl::setVisible(w.*b, true);
        w.PowerSigned = c.powerSigned;
        // A total that started from this value would be 123.45 A too high, so each pass must begin
        // a new sum, even if the first block is hidden or its reply bad.
        w.InputCurrentSum = 12345; // left from an earlier pass
        vcl::setCaption(w.Label_TotalInputCurrent, QStringLiteral("old"));
        link.asked.clear();
        link.checkFails = c.lowBad ? std::set<int>{1} : std::set<int>{};
        run(Input1to6Reader());
        run(Input7to12Reader());
        EXPECT_EQ(captionOf(w.Label_TotalInputCurrent), c.total);
        EXPECT_EQ(captionOf(w.Label_Idc1), c.idc1);
    }

    // Twelve currents of 6000: the whole 32-bit sum, not cut to 16 bits.
    std::fill(low.begin(), low.end(), 0);
    std::fill(high.begin(), high.end(), 0);
    // The currents stand three words apart, from word 2 in the first block and from word 1 in the
    // second. Twelve times 6000 is 72000; cut to 16 bits it would be 6464 and show 64.64A.
    for (int n = 0; n < 6; ++n)
        low[2 + 3 * n] = high[1 + 3 * n] = 6000;
    link.setIr(45056, low);
    link.setIr(45093, high);
    link.checkFails.clear();
    w.PowerSigned = 0;
    run(Input1to6Reader());
    run(Input7to12Reader());
    EXPECT_EQ(captionOf(w.Label_TotalInputCurrent), "720.00A");
}

TEST_F(Readers, AcVoltageCaptions)
{
    struct Case {
        int mode;
        const char *caption;
        bool engineer;
    };
    vcl::setCaption(w.Label19, QStringLiteral("design"));
    // Mode 2 has the same caption as mode 0 but is the only one here that shows the additional
    // labels. Mode -1 gives the caption without a kind.
    for (Case c : {Case{2, "Voltage(L-N)", true}, Case{-1, "Voltage", false}, Case{1, "Voltage(L-L)", false},
                   Case{0, "Voltage(L-N)", false}}) {
        w.ApplyAcVoltageCaptions(c.mode);
        for (QLabel *l : {w.Label19, w.Label153, w.Label54})
            EXPECT_EQ(captionOf(l), c.caption) << c.mode;
        for (QLabel *l : {w.Label_VacR_Out, w.Label45, w.Label227, w.Label_FacS_Red, w.Label241, w.Label_VacT_OutRed,
                          w.Label64, w.Label65, w.Label244})
            EXPECT_EQ(vcl::visible(l), c.engineer) << c.mode << " " << qPrintable(l->objectName());
    }
    // The loop ended in mode 0 with these labels hidden, so mode 2 shows them first. Mode 3 is not
    // a known mode and must then change neither caption nor visibility.
    w.ApplyAcVoltageCaptions(2);
    w.ApplyAcVoltageCaptions(3);
    EXPECT_EQ(captionOf(w.Label54), "Voltage(L-N)");
    EXPECT_TRUE(vcl::visible(w.Label_VacS_GridRed));
}

// Each input's string count is one byte: input 1 low, input 2 high.
TEST_F(Readers, IvCurveStringCountsAndTheirSum)
{
    show({w.Group_IV_Curve});
    // Six words hold twelve inputs. 0x0302 is 2 for input 1 and 3 for input 2, 0x0A01 is 1 for
    // input 11 and 10 for input 12, and the sum is 2 + 3 + 1 + 10 = 16.
    link.setHr(48931, {0x0302, 0, 0, 0, 0, 0x0A01});
    ASSERT_EQ(run(IvCurveInfoReader()), 0);
    EXPECT_EQ(captionOf(w.Label_IVCurve_DC1), "2");
    EXPECT_EQ(captionOf(w.Label_IVCurve_DC2), "3");
    EXPECT_EQ(captionOf(w.Label_IVCurve_DC3), "0");
    EXPECT_EQ(captionOf(w.Label_IVCurve_DC11), "1");
    EXPECT_EQ(captionOf(w.Label_IVCurve_DC12), "10");
    EXPECT_EQ(captionOf(w.Label_IVCurve_Strings), "16");
    EXPECT_EQ(vcl::fontColor(w.Label_IVCurve_DC12), vcl::clBlue);
    EXPECT_NE(vcl::fontColor(w.Label_IVCurve_Strings), vcl::clBlue);

    // A bad reply marks them whatever their colours; the next reply brings
    // each colour back.
    vcl::setFontColor(w.Label_IVCurve_DC1, vcl::clGreen);
    // The sum has a colour of its own that is not blue. It is remembered here because the red of a
    // bad reply has to give way to this colour and not to the blue of the counts.
    const quint32 stringsColour = vcl::fontColor(w.Label_IVCurve_Strings);
    link.setHr(48931, {0, 0, 0, 0, 0, 0});
    // The list of requests was not cleared, so the single read of the first run was number 1 and
    // this one is number 2.
    link.checkFails = {2};
    ASSERT_EQ(run(IvCurveInfoReader()), 0);
    for (QLabel *l : {w.Label_IVCurve_DC1, w.Label_IVCurve_Strings}) {
        EXPECT_EQ(captionOf(l), "??") << qPrintable(l->objectName());
        EXPECT_EQ(vcl::fontColor(l), vcl::clRed) << qPrintable(l->objectName());
    }
    link.checkFails.clear();
    // The good reply must also clear what the bad one left: the counts turn blue, not back to the
    // green set above, and the sum shows "0" in its earlier colour.
    ASSERT_EQ(run(IvCurveInfoReader()), 0);
    EXPECT_EQ(captionOf(w.Label_IVCurve_Strings), "0");
    EXPECT_EQ(vcl::fontColor(w.Label_IVCurve_Strings), stringsColour);
    EXPECT_EQ(vcl::fontColor(w.Label_IVCurve_DC1), vcl::clBlue);
}

} // namespace
