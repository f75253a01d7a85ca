// The active-power and grid-support readers. The P(f) and FSM gradients go
// through the engine's gradient text (a droop in the VDE variants), the
// per-second forms beside per-minute rates through its quotient and
// reciprocal texts; a mode word without a text keeps the label's text and
// still turns it blue.
//
// A label turns blue only after a valid read of its own register.

#include "readers/reader_activepower.h"

#include "app/mainwindow.h"

namespace pv::readers {

namespace {

using UI = ui::TForm_Main;

constexpr CodeText kPowerManageModes[] = {{0, "Disable"},    {1, "Rated"},      {2, "Actual"},
                                          {3, "Rated(PM2)"}, {4, "ZeroExport"}, {5, "Normal Ramp Rate"}};
// The table covers words 0 to 5. For a word such as 6 the earlier caption stays, so a blue mode
// label proves a valid read, not that the word was one of the listed modes.
constexpr TextTable kPowerManageModeTable{kPowerManageModes, Outside::KeepText};
constexpr CodeText kPfModes[] = {{0, "Disable"}, {1, "Limit via Rated Power"}, {2, "Limit via Current Power"}};
// Serves both mode labels in makePfCtrl, words 0 and 13 of the same block, so a changed text shows
// in both.
constexpr TextTable kPfModeTable{kPfModes, Outside::KeepText};
constexpr CodeText kFrtModes[] = {{0, "Disable"}, {1, "Enable"}, {2, "Enable(Limit Grid Supprt)"}};
// Keeps 2 apart from 1. kZeroDisablesTable would show both as a plain "Enable", so it cannot stand
// in here.
constexpr TextTable kFrtModeTable{kFrtModes, Outside::KeepText};
// 1 enables, anything else does not.
constexpr CodeText kOneEnables[] = {{1, "Enable"}};
// A word of 2 gives "Disable" here but "Enable" through kZeroDisablesTable. The two tables agree
// only on 0 and 1, so they are not interchangeable.
constexpr TextTable kOneEnablesTable{kOneEnables, Outside::Text, "Disable"};
// Any nonzero word enables.
constexpr CodeText kZeroDisables[] = {{0, "Disable"}};
// Listing only 0 and sending the rest to the outside text is what makes every nonzero word read as
// enabled. Adding an entry for 1 would change nothing.
constexpr TextTable kZeroDisablesTable{kZeroDisables, Outside::Text, "Enable"};


// Builds a description only; nothing is read here. The registers lie in four separate ranges, so
// each range is its own step, and a field's first number counts words from the start of its own
// step, not from a common base.
ReaderDesc makeActivePower()
{
    // The group and the labels are given as pointers to members of the form class, so the
    // description is tied to no form object. The pass supplies the form when the steps run.
    ReaderDesc d = DescribeReader("ReadActivePower", &UI::Group_ActivePower, QStringLiteral("Active P..."));
    // Register 798 holds the mode and 799 the limit. The limit is decoded as signed, so a word of
    // 65526 reads as -10 %.
    d.steps.push_back(ReadHR(798, 2).paint(Blue({TableField(0, &UI::Label_PowerManageMode, kPowerManageModeTable),
                                                 SignedField(1, &UI::Label_PowerManage, " %")})));
    // Both labels come from word 0, so one register is read and shown in two forms: 120 stands as
    // it is in the first label and is divided by 60 to give 2 in the second.
    d.steps.push_back(ReadHR(864, 1).paint(
        Blue({IntField(0, &UI::Label_RampUp, " %"), QuotientField(0, &UI::Label_RampUp_Sec, 60)})));
    // Again one word for two labels. The word is a time in seconds and the second label shows 100
    // divided by it, so 20 sec goes with 5.
    d.steps.push_back(ReadHR(48514, 1).paint(
        Blue({IntField(0, &UI::Label_ActiveSlope, " sec"), ReciprocalField(0, &UI::Label_ActiveSlope_Percent, 100)})));
    // Reads 48527 to 48530 in one request and shows only the first and the last. The length must
    // stay at 4, because word 3 is the last one fetched.
    d.steps.push_back(ReadHR(48527, 4).paint(Blue(
        {IntField(0, &UI::Label_ActiveSlopeFall, " sec"), Float2Field(3, &UI::Label_ActiveNormalRampRate, " %")})));
    return d;
}

ReaderDesc makePofU()
{
    ReaderDesc d = DescribeReader("ReadPofU", &UI::Group_PUFunction, QStringLiteral("P(U)..."));
    // Covers 48544 to 48558. Words 10 to 13 are fetched but not shown, and the length of 15 is
    // needed to reach the response time in word 14. The voltages are in tenths, so 2530 stands for
    // 253.0 V, while the percentages are whole numbers.
    d.steps.push_back(ReadHR(48544, 15).paint(Blue({
        TableField(0, &UI::Label_ProvrMode, kOneEnablesTable),
        IntField(1, &UI::Label_ProvrRecTime, " sec"),
        IntField(2, &UI::Label_ProvrLockInP, " %"),
        IntField(3, &UI::Label_ProvrLockOutP, " %"),
        Float1Field(4, &UI::Label_ProvrLockInV, " V"),
        Float1Field(5, &UI::Label_ProvrLockOutV, " V"),
        Float1Field(6, &UI::Label_StartVoltage_Vac, " V"),
        Float1Field(7, &UI::Label_StopVoltage_Vac, " V"),
        IntField(8, &UI::Label_PofU_Pend, " %"),
        Float1Field(9, &UI::Label_PofU_V_Recover, " V"),
        Float2Field(14, &UI::Label_PofU_ResponseTime, " Sec"),
    })));
    return d;
}

ReaderDesc makePfCtrl()
{
    ReaderDesc d = DescribeReader("ReadPfCtrl", &UI::Group_PFCtrl, QStringLiteral("PF Ctrl..."));
    // Covers 48640 to 48654, with word 5 not shown. The fields are not listed in register order:
    // word 12 stands before word 9, and the index alone decides which register a label gets.
    // Frequencies and times are in hundredths, so 5020 stands for 50.20 Hz.
    d.steps.push_back(ReadHR(48640, 15).paint(Blue({
        TableField(0, &UI::Label_PROFRMode, kPfModeTable),
        GradientField(1, &UI::Label_PROFRGradient),
        Float2Field(2, &UI::Label_FacStart, " Hz"),
        Float2Field(3, &UI::Label_FacStop, " Hz"),
        Float2Field(4, &UI::Label_FacRec, " Hz"),
        Float2Field(6, &UI::Label_PF_ReocveryTime, " sec"),
        Float1Field(7, &UI::Label_Statism, " %"),
        Float2Field(8, &UI::Label_PROFR_ResponseTime, " sec"),
        IntField(12, &UI::Label_PminPercent, " %"),
        GradientField(9, &UI::Label_PROFRGradient_Under),
        Float2Field(10, &UI::Label_FacStart_Under, " Hz"),
        Float2Field(11, &UI::Label_FacRec_Under, " Hz"),
        TableField(13, &UI::Label_PROFRMode_Under, kPfModeTable),
        Float2Field(14, &UI::Label_PF_ReocveryTime_Under, " sec"),
    })));
    // Both VDE variants show the recovery-slope row, so both read it.
    d.steps.push_back(ReadHR(48659, 1)
                          .onlyIf([](const Pass &p) {
                              // The test looks at the form's mode when the step is due, not when
                              // the description is built, so a later change of mode is respected.
                              // A new variant that shows this row has to be added here too.
                              return p.w.ReactivePowerMode == kVdeWithQref || p.w.ReactivePowerMode == kVde;
                          })
                          .paint(Blue({IntField(0, &UI::Label_PF_PoutRecoverySlope, " %")})));
    // This register lies far from the block at 48640 and so needs its own request. It carries no
    // condition and is read in every reactive-power mode.
    d.steps.push_back(ReadHR(33568, 1).paint(Blue({Float2Field(0, &UI::Label_FHighOFF1, " Hz")})));
    return d;
}

ReaderDesc makeFsm()
{
    ReaderDesc d = DescribeReader("ReadFsm", &UI::Group_FSM, QStringLiteral("FSM..."));
    // Starts at 48253, directly after the three registers of the ripple-control reader. The two
    // scales differ: 35 in word 1 is 3.5 %, while 2 in word 2 is 0.02 Hz.
    d.steps.push_back(ReadHR(48253, 4).paint(Blue({
        TableField(0, &UI::Label_FSM_Mode, kZeroDisablesTable),
        FixedScaleField(1, &UI::Label_FSM_LockinPowerPercent, Value::Word, 10, " %"),
        FixedScaleField(2, &UI::Label_FSM_FreqDeadband, Value::Word, 100, " Hz"),
        GradientField(3, &UI::Label_FSM_Gradient),
    })));
    return d;
}

ReaderDesc makeRocof()
{
    ReaderDesc d = DescribeReader("ReadRocof", &UI::Group_ROCOF, QStringLiteral("ROCOF..."));
    // The slope is in tenths, so 25 stands for 2.5 Hz, but the trip time is already in whole
    // milliseconds and is shown unscaled.
    d.steps.push_back(ReadHR(48238, 3)
                          .paint(Blue({TableField(0, &UI::Label_ROCOF_Mode, kZeroDisablesTable),
                                       FixedScaleField(1, &UI::Label_ROCOF_FreqSlope, Value::Word, 10, " Hz"),
                                       IntField(2, &UI::Label_ROCOF_TripTime, " ms")}))
                          .endOnBadReply());
    return d;
}

// A bad reply keeps the labels' colour: red stays until the value is read.
ReaderDesc makeRippleControl()
{
    ReaderDesc d = DescribeReader("ReadRippleControl", &UI::Group_RippleControl, QStringLiteral("Ripple..."));
    // Covers 48250 to 48252. A longer read would run into the FSM block, which begins at 48253.
    // Gain and phase are plain numbers without a unit.
    d.steps.push_back(ReadHR(48250, 3).paint(Blue({IntField(0, &UI::Label_RippleBandWidth, " Hz"),
                                                   IntField(1, &UI::Label_RippleGain),
                                                   IntField(2, &UI::Label_RipplePhase)})));
    return d;
}

// The three steps are separate address ranges. The first two do not end the reader on a bad reply,
// so the blocks after them are still tried.
ReaderDesc makeFrt()
{
    ReaderDesc d = DescribeReader("ReadFrt", &UI::Group_LVFR, QStringLiteral("FRT..."));
    d.steps.push_back(ReadHR(853, 9).paint(Blue({
        TableField(0, &UI::Label_FRTMode, kFrtModeTable),
        Float2Field(1, &UI::Label_T1Time, " sec"),
        IntField(2, &UI::Label_UacFault, " %"),
        IntField(3, &UI::Label_FRTU1, " %"),
        IntField(4, &UI::Label_DeadBandUmin, " %"),
        Float2Field(5, &UI::Label_T2Time, " sec"),
        Float2Field(6, &UI::Label_T3Time, " sec"),
        IntField(7, &UI::Label_DeadBandUmax, " %"),
        Float1Field(8, &UI::Label_KFactor, ""),
    })));
    // The mode here goes through kZeroDisablesTable, unlike the FRT mode above: a word of 2 shows
    // "Enable" here but has its own text there.
    d.steps.push_back(ReadHR(48905, 5).paint(Blue({
        TableField(0, &UI::Label_HVRT_Mode, kZeroDisablesTable),
        IntField(1, &UI::Label_HVRT_V1, " %"),
        IntField(2, &UI::Label_HVRT_V2, " %"),
        Float2Field(3, &UI::Label_HVRT_T1, " sec"),
        Float2Field(4, &UI::Label_HVRT_T2, " sec"),
    })));
    // Begins at 48911, while the step before ends at 48909. Register 48910 lies between them and
    // is not read, so joining the two steps would shift these indexes by 6.
    d.steps.push_back(ReadHR(48911, 4)
                          .paint(Blue({IntField(0, &UI::Label_FRT_Hysteresis, " %"),
                                       IntField(1, &UI::Label_FRT_V_CHG, " %"),
                                       Float2Field(2, &UI::Label_FRT_V_CHG_T, " sec"),
                                       Float1Field(3, &UI::Label_FRT_VunbalThreshold, " %")}))
                          .endOnBadReply());
    return d;
}

// ---- islanding and the Japanese active-power rows
//
// These paint blue only a value freshly decoded from a valid reply: a bad
// reply, or a value without a text, leaves the label's text and colour.

constexpr CodeText kIslanding[] = {{0, "OFF"}, {65535, "ON"}};
// On means all sixteen bits set. A word of 1 is neither entry and does not count as "ON".
constexpr TextTable kIslandingTable{kIslanding};
constexpr CodeText kIslanding2[] = {{0, "OFF"}, {1, "Active"}, {2, "Passive"}, {3, "Active + Passive"}};
// Bit 0 is active and bit 1 is passive, so 3 is both. Once masked with kIslandingBits, a word can
// only be 0 to 3, and each of these has a text.
constexpr TextTable kIslanding2Table{kIslanding2};
// Judged by the two islanding bits alone: the other protections of the
// mask word say nothing about anti-islanding.
constexpr CodeText kAntiIsland[] = {{0, "OFF"}, {3, "ON"}};
// With the mask applied, 0x0007 becomes 3 and shows "ON". With just one of the two bits set the
// result is 1 or 2, which has no entry, so the label stays as it was.
constexpr TextTable kAntiIslandTable{kAntiIsland};
constexpr CodeText kJapanPowerManage[] = {{0, "OFF"}, {1, "RATED"}};
constexpr TextTable kJapanPowerManageTable{kJapanPowerManage};
constexpr CodeText kRemoteModes[] = {{0, "OFF"}, {1, "ON Grid"}, {2, "Stand Alone"}};
constexpr TextTable kRemoteModeTable{kRemoteModes};
// Shared by makeIslanding2 and makeAntiIsland, which read the same register and must pick out the
// same two bits.
constexpr quint16 kIslandingBits = 0x0003;

ReaderDesc makeIslanding()
{
    ReaderDesc d = DescribeReader("ReadIslanding", &UI::Group_Islanding, QStringLiteral("Islanding..."));
    d.steps.push_back(
        ReadHR(33580, 1).paint(Blue({TableField(0, &UI::Label_IslandingMode, kIslandingTable)})).endOnBadReply());
    return d;
}

ReaderDesc makeIslanding2()
{
    ReaderDesc d = DescribeReader("ReadIslanding2", &UI::Group_Islanding2, QStringLiteral("Islanding2..."));
    d.steps.push_back(ReadHR(33648, 1)
                          .paint(Blue({TableField(0, &UI::Label_IslandingMode2, kIslanding2Table, kIslandingBits)}))
                          .endOnBadReply());
    return d;
}

ReaderDesc makeAntiIsland()
{
    ReaderDesc d = DescribeReader("ReadAntiIsland", &UI::Group_AntiIsland, QStringLiteral("Anti-Islanding..."));
    // The same register as in makeIslanding2, judged more strictly: a masked value of 1 shows
    // "Active" there but changes nothing here, since this label needs both bits for "ON".
    d.steps.push_back(ReadHR(33648, 1)
                          .paint(Blue({TableField(0, &UI::Label_AntiIslandMode, kAntiIslandTable, kIslandingBits)}))
                          .endOnBadReply());
    return d;
}

ReaderDesc makeJapanActivePower()
{
    ReaderDesc d =
        DescribeReader("ReadJapanActivePower", &UI::Group_JapanActivePower, QStringLiteral("Active Pow..."));
    // Percentage and slope are shown as bare numbers, unlike the fields of makeActivePower, which
    // add their units.
    d.steps.push_back(ReadHR(25361, 3).paint(Blue({TableField(0, &UI::Label_JapanPowerManage, kJapanPowerManageTable),
                                                   IntField(1, &UI::Label_JapanActivePercentage),
                                                   IntField(2, &UI::Label_JapanActiveSlope)})));
    return d;
}

ReaderDesc makeJapanRemoteCtrl()
{
    ReaderDesc d = DescribeReader("ReadJapanRemoteCtrl", &UI::Group_Japan_RemoteCtrl, QStringLiteral("RC J..."));
    // Only the two low bits choose the mode, so 0x0006 counts as 2, "Stand Alone". A masked value
    // of 3 has no text and leaves the label alone.
    d.steps.push_back(ReadHR(25409, 1)
                          .paint(Blue({TableField(0, &UI::Label_Japan_RemoteCtrlMode, kRemoteModeTable, 0x0003)}))
                          .endOnBadReply());
    return d;
}

} // namespace

// Each line ties a builder to the pair of functions the header declares for that name, such as
// ReadActivePower and ActivePowerReader. They have to stand outside the unnamed namespace, or
// callers that use the header would not link.
PV_READER(ActivePower, makeActivePower)
PV_READER(PofU, makePofU)
PV_READER(PfCtrl, makePfCtrl)
PV_READER(Fsm, makeFsm)
PV_READER(Rocof, makeRocof)
PV_READER(RippleControl, makeRippleControl)
PV_READER(Frt, makeFrt)
PV_READER(Islanding, makeIslanding)
PV_READER(Islanding2, makeIslanding2)
PV_READER(AntiIsland, makeAntiIsland)
PV_READER(JapanActivePower, makeJapanActivePower)
PV_READER(JapanRemoteCtrl, makeJapanRemoteCtrl)

} // namespace pv::readers
