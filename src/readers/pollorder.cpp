// The readers of one pass in the cycle's fixed order. Positions of readers
// that do not exist yet are left out; a new reader is one line at its
// place, with its cycle-level condition if it has one.

#include "readers/reader_activepower.h"
#include "readers/reader_battery.h"
#include "readers/reader_batteryinfo.h"
#include "readers/reader_country.h"
#include "readers/reader_derating.h"
#include "readers/reader_energy.h"
#include "readers/reader_errorcounts.h"
#include "readers/reader_events.h"
#include "readers/reader_hybrid.h"
#include "readers/reader_invtime.h"
#include "readers/reader_japan.h"
#include "readers/reader_legacy.h"
#include "readers/reader_maxima.h"
#include "readers/reader_monitor.h"
#include "readers/reader_powermeter.h"
#include "readers/reader_protection.h"
#include "readers/reader_protectioninfo.h"
#include "readers/reader_reactive.h"
#include "readers/reader_serialpanel.h"
#include "readers/reader_servicepages.h"
#include "readers/reader_status.h"
#include "readers/reader_strings.h"
#include "readers/reader_testvalues.h"
#include "readers/reader_userpoll.h"
#include "readers/reader_wiring.h"
#include "readers/readers.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"

#include <QComboBox>

namespace pv::readers {

namespace {

using Reader = int (*)(TForm_Main &, Modbus &, quint8);

// Adapts a plain reader function, which takes the window as its first argument, to the
// two-argument form the pass list stores. The window is captured by reference and the function
// pointer by value, so the result may be copied freely but must not be called once the window is
// gone. The list it goes into is a member of that same window.
TForm_Main::PollReader bind(TForm_Main &w, Reader reader)
{
    // The link and the stop value are passed in with each call and not stored, so one installed
    // entry serves whichever link the pass hands it. The reader's result goes back unchanged.
    return [&w, reader](Modbus &link, quint8 stop) { return reader(w, link, stop); };
}

// Called only while the condition holds at the reader's turn in the pass.
TForm_Main::PollReader bindIf(TForm_Main &w, Reader reader, bool (*condition)(const TForm_Main &))
{
    // The condition is captured as a function, not as its result. It is asked again at each call,
    // so a mode that changes between passes, or earlier in the same pass, takes effect without
    // building the list anew.
    return [&w, reader, condition](Modbus &link, quint8 stop) {
        // A reader whose condition fails is not called at all, so it sends nothing over the link,
        // and the entry answers 0, the same value the drawing-only entries below return.
        return condition(w) ? reader(w, link, stop) : 0;
    };
}

// Modes 0 and 1 both come from the line-to-line coil that ReadOutput itself reads and stores in
// ShowAcMode. That reader can therefore switch between the two but never out of this condition.
// The three mode conditions here exclude each other, and a ShowAcMode of -1 meets none of them, so
// positions 5 to 9 are all skipped then.
bool outputBlockMode(const TForm_Main &w)
{
    return w.ShowAcMode == 0 || w.ShowAcMode == 1;
}
bool threePhasePagedMode(const TForm_Main &w)
{
    // Mode 2 lets positions 6, 7 and 8 run, one paged reader for each phase. Position 9 stays
    // idle, so phase 1 is not read twice in one pass.
    return w.ShowAcMode == 2;
}
bool singlePhasePagedMode(const TForm_Main &w)
{
    // Mode 3 lets only position 9 run, which is the phase 1 reader again. Phases 2 and 3 are not
    // polled in this mode.
    return w.ShowAcMode == 3;
}

// The MPP mode block's drawing follows its reader, whatever its replies.
TForm_Main::PollReader refreshStringNumSet(TForm_Main &w)
{
    // This entry stands in the list like a reader but leaves the link and the stop value unnamed,
    // since it only draws from what the window already holds. Being an entry of its own, it runs
    // even when the reader before it got no good reply.
    return [&w](Modbus &, quint8) {
        // Visibility is checked at the entry's turn, so a block hidden since the list was
        // installed costs no drawing, and one shown since then is drawn on the next pass.
        if (vcl::visible(w.Group_StringNumSet))
            w.RefreshStringNumSet();
        // There is no exchange whose result could be reported, so the answer is always 0, whether
        // or not the block was drawn.
        return 0;
    };
}

// The wiring view is drawn after its reader, whatever its replies; the
// drawing is what code 944's busy dialog waits for.
TForm_Main::PollReader refreshPvArrayWiring(TForm_Main &w)
{
    // Only the window is captured. The drawing uses the state the wiring reader left there, which
    // is why this entry has to stay directly behind position 34: placed before it, the view would
    // show the values of the previous pass.
    return [&w](Modbus &, quint8) {
        // Both the drawing and the closing of the wait depend on the block being visible. While it
        // is hidden, this entry leaves a waiting dialog as it is.
        if (vcl::visible(w.Group_PVArrayWiring)) {
            // Draw first, then end the wait. In the other order the dialog would close while the
            // old wiring was still on view.
            w.RefreshPvArrayWiring();
            w.CloseStringSwitchWait();
        }
        // Always 0, as for the other drawing-only entry.
        return 0;
    };
}

// The serial-number block reads in the layout its buttons chose.
TForm_Main::PollReader serialPanel(TForm_Main &w)
{
    // The layout choice is not captured but looked up when the entry runs, so a press of a layout
    // button counts from the next turn of this reader. Binding the value here would freeze the
    // layout in use at installation.
    return [&w](Modbus &link, quint8 stop) { return ReadSerialPanel(w, link, stop, SnPanelSinglePhase); };
}

// The relay block reads the relay its selector shows at the reader's turn.
TForm_Main::PollReader multiRelay(TForm_Main &w)
{
    // The selector's index is taken at each call and handed on as it stands. Qt gives -1 when the
    // combo box has no current item, so ReadMultiRelay must be able to take that value as well as
    // the real positions.
    return [&w](Modbus &link, quint8 stop) { return ReadMultiRelay(w, link, w.Combo_SelectRelay->currentIndex(), stop); };
}

// The user-setting block reads by the profile's variant option.
TForm_Main::PollReader japanUserSetting(TForm_Main &w)
{
    // The variant is read from the window at each call, so loading another profile changes how the
    // block is read without installing the list again. The variant numbers are those
    // IsJapanVariant accepts: 10, 0, 1, 2 and 3.
    return [&w](Modbus &link, quint8 stop) { return ReadJapanUserSetting(w, link, w.JapanUserSettingMode, stop); };
}

} // namespace

// Fills the window's pass list. The assignment replaces the whole list, so calling this again
// yields the same entries and no duplicates. Each entry refers back to the window passed in, so a
// list must not be copied to another window: its entries would still read into the first one.
void InstallPollReaders(TForm_Main &w)
{
    // The order of the entries is the order of the pass. The numbers at the right are cycle
    // positions, not indices, because the two drawing entries carry none: position 19 is at index
    // 18, position 20 at index 20, position 34 at index 34 and position 35 at index 36. When
    // adding a reader, keep each drawing entry right after the reader it follows. ReadAcPhase1
    // appears twice on purpose, under conditions that cannot both hold.
    w.PollReaders = {
        bind(w, ReadVersion),                               // 1
        bind(w, ReadTemperature1),                          // 2
        bind(w, ReadTemperatureNtc),                        // 3
        bind(w, ReadOutputEnergy),                          // 4
        bindIf(w, ReadOutput, outputBlockMode),             // 5
        bindIf(w, ReadAcPhase1, threePhasePagedMode),       // 6
        bindIf(w, ReadAcPhase2, threePhasePagedMode),       // 7
        bindIf(w, ReadAcPhase3, threePhasePagedMode),       // 8
        bindIf(w, ReadAcPhase1, singlePhasePagedMode),      // 9
        bind(w, ReadMaxOutput),                             // 10
        bind(w, ReadMaxInputOccurTime1to6),                 // 11
        bind(w, ReadMaxInputOccurTime7to12),                // 12
        bind(w, ReadInternalMeter),                         // 13
        bind(w, ReadLnSt),                                  // 14
        bind(w, ReadInput1to6),                             // 15
        bind(w, ReadInput7to12),                            // 16
        bind(w, ReadStringCurrent1to24),                    // 17
        bind(w, ReadStringCurrent25to48),                   // 18
        bind(w, ReadStringConnection),                      // 19
        refreshStringNumSet(w),                             // after 19
        bind(w, ReadTestValuePage6),                        // 20
        bind(w, ReadErrorCount),                            // 21
        bind(w, ReadErrorCountMonitor),                     // 22
        bind(w, ReadDeratingType),                          // 23
        bind(w, ReadAdc),                                   // 24
        bind(w, ReadBusVoltage),                            // 25
        bind(w, ReadTotalBus),                              // 26
        bind(w, ReadTotalPower),                            // 27
        bind(w, ReadTestValue),                             // 28
        bind(w, ReadTestValueSpecify),                      // 29
        bind(w, ReadDcRelayAccTimes),                       // 30
        bind(w, ReadAntiPid),                               // 31
        bind(w, ReadWarnings),                              // 32
        bind(w, ReadMpptSwitch),                            // 33
        bind(w, ReadPvArrayWiring),                         // 34
        refreshPvArrayWiring(w),                            // after 34
        bind(w, ReadFanCleanMode),                          // 35
        bind(w, ReadRideThrough),                           // 36
        bind(w, ReadCalibrateAll),                          // 37
        serialPanel(w),                                     // 38
        bind(w, ReadFsm),                                   // 39
        bind(w, ReadRocof),                                 // 40
        bind(w, ReadMaxApparentPower),                      // 41
        bind(w, ReadMaxMinFreqRecord),                      // 42
        bind(w, ReadRepoweringMode),                        // 43
        bind(w, ReadBatteryDcDcVersion),                    // 44
        bind(w, ReadEvVersion),                             // 45
        bind(w, ReadEvInfo),                                // 46
        bind(w, ReadDarkCurrent),                           // 47
        bind(w, ReadInvRelayTimes),                         // 48
        bind(w, ReadCountry),                               // 49
        bind(w, ReadEventLog),                              // 50
        bind(w, ReadExtendedEventLog),                      // 51
        bind(w, ReadMaxOutputOccurTime),                    // 52
        bind(w, ReadHybridBatteryInfo),                     // 53
        bind(w, ReadHybridSystemSet),                       // 54
        bind(w, ReadBatteryModuleTest),                     // 55
        bind(w, ReadShadowMppt),                            // 56
        bind(w, ReadUacProtection),                         // 57
        bind(w, ReadFreqProtection),                        // 58
        bind(w, ReadAcTerminal),                            // 59
        bind(w, ReadReactivePower),                         // 60
        bind(w, ReadQofU),                                  // 61
        bind(w, ReadCosPCtrl),                              // 62
        bind(w, ReadExtendCosphiP),                         // 63
        bind(w, ReadActivePower),                           // 64
        bind(w, ReadPfCtrl),                                // 65
        bind(w, ReadPofU),                                  // 66
        bind(w, ReadCosphiOfU),                             // 67
        bind(w, ReadFrt),                                   // 68
        bind(w, ReadVoltageSuppression),                    // 69
        bind(w, ReadIslanding),                             // 70
        bind(w, ReadIslanding2),                            // 71
        bind(w, ReadAntiIsland),                            // 72
        bind(w, ReadArcTest),                               // 73
        bind(w, ReadFactory),                               // 74
        bind(w, ReadVipGain),                               // 75
        bind(w, ReadFanTest),                               // 76
        bind(w, ReadFanFail),                               // 77
        bind(w, ReadFanNoiseCtrl),                          // 78
        bind(w, ReadEnterService),                          // 79
        bind(w, ReadVde4110RescueSettings),                 // 80
        bind(w, ReadDcSwitchState),                         // 81
        bind(w, ReadNightTimeReactive),                     // 82
        bind(w, ReadAcCouplingTest),                        // 83
        bind(w, ReadRippleControl),                         // 84
        bind(w, ReadDeratingFlags),                         // 85
        bind(w, ReadEpo),                                   // 86
        bind(w, ReadStatus),                                // 87
        bind(w, ReadInsulation),                            // 88
        bind(w, ReadGroundCurrent),                         // 89
        bind(w, ReadDcInjection),                           // 90
        bind(w, ReadEuSetting),                             // 91
        bind(w, ReadJapanSet),                              // 92
        japanUserSetting(w),                                // 93
        bind(w, ReadJapanUserSettingOld),                   // 94
        bind(w, ReadJapanRemoteCtrl),                       // 95
        bind(w, ReadJapanPopf),                             // 96
        bind(w, ReadHybridDebugMode),                       // 97
        bind(w, ReadJapanProtectMask),                      // 98
        bind(w, ReadJapanVersion),                          // 99
        bind(w, ReadShipmentTest),                          // 100
        bind(w, ReadBatteryInfo),                           // 101
        bind(w, ReadBatteryControl),                        // 102
        bind(w, ReadSubsidy),                               // 103
        bind(w, ReadBatteryModule1),                        // 104
        bind(w, ReadBatteryModule2),                        // 105
        bind(w, ReadLoad1),                                 // 106
        bind(w, ReadLoad2),                                 // 107
        bind(w, ReadLoad3),                                 // 108
        bind(w, ReadStandAlone),                            // 109
        bind(w, ReadDeratingRecordsOpv),                    // 110
        bind(w, ReadDeratingRecordsVin),                    // 111
        bind(w, ReadDeratingRecordsOpvLo),                  // 112
        bind(w, ReadDeratingRecordsThermal),                // 113
        bind(w, ReadDeratingRecordsPm),                     // 114
        bind(w, ReadDeratingRecordsPf),                     // 115
        bind(w, ReadDeratingRecordsRampUp),                 // 116
        bind(w, ReadDeratingRecordsOthers),                 // 117
        bind(w, ReadMaxInput1to6),                          // 118
        bind(w, ReadMaxInput7to12),                         // 119
        bind(w, ReadIvCurveInfo),                           // 120
        bind(w, ReadStringCurrentCal),                      // 121
        bind(w, ReadInvTime),                               // 122
        bind(w, ReadPlcSetting),                            // 123
        bind(w, ReadDryContact),                            // 124
        bind(w, ReadWifiFunction),                          // 125
        bind(w, ReadVde4110RescueMode),                     // 126
        bind(w, ReadDailyEnergyPanel),                      // 127
        bind(w, ReadMonthlyEnergyPanel),                    // 128
        bind(w, ReadNightMode),                             // 129
        bind(w, ReadAntiIslandingSetting),                  // 130
        bind(w, ReadBatteryPackInfo),                       // 131
        bind(w, ReadMasterDcb),                             // 132
        bind(w, ReadSlaveDcb),                              // 133
        bind(w, ReadRapidShutdown),                         // 134
        bind(w, PollPowerMeter),                            // 135, at the meter's ID and rate
        bind(w, ReadPoll01),                                // 136
        bind(w, ReadPoll02),                                // 137
        bind(w, ReadPoll03),                                // 138
        bind(w, ReadPoll04),                                // 139
        bind(w, ReadErrorCodeCounters),                     // 140
        bind(w, ReadJapanEventLog),                         // 141
        bind(w, ReadJapanSet3P),                            // 142
        bind(w, ReadJapanUserSet3P),                        // 143
        bind(w, ReadMonitorSummary),                        // 144
        bind(w, ReadThermalEvents),                         // 145
        bind(w, ReadOvpEvents),                             // 146
        bind(w, ReadVinEvents),                             // 147
        bind(w, ReadOvpLowEvents),                          // 148
        bind(w, ReadMonitorSetPoint),                       // 149
        bind(w, ReadMonitorEnergy),                         // 150
        multiRelay(w),                                      // 151
        bind(w, ReadJapanActivePower),                      // 152
        bind(w, ReadLegacyInfo),                            // 153
        bind(w, ReadLegacyDc1),                             // 154
        bind(w, ReadLegacyDc2),                             // 155
        bind(w, ReadLegacyAc1),                             // 156
        bind(w, ReadCommProtection),                        // 157
        bind(w, ReadAustraliaSet),                          // 158
        bind(w, ReadQbyNight),                              // 159
        bind(w, ReadQofP),                                  // 160
        bind(w, ReadQofP247),                               // 161
        bind(w, ReadRprOvgr),                               // 162
    };
}

// Collects the descriptions of the readers, as opposed to the callable entries of the pass list.
// The order here has no link to the order of the pass. Each call builds a new vector, but the
// descriptions behind the pointers are shared objects that the caller must not delete.
std::vector<const ReaderDesc *> AllReaders()
{
    // The service page readers come as a list of their own, which serves as the start of the
    // result. A page added to that list turns up here with no change to this function.
    std::vector<const ReaderDesc *> all = ServicePageReaders();
    // The accessors return references, and their addresses are kept, so each description has to
    // outlive the vector; AcPhaseReader, for one, hands out function-local statics. Families with
    // a parameter are listed once per variant, even where the pass has a single entry that picks
    // one at run time: both serial panel layouts and both forms of the Japanese user setting are
    // here. In turn, AcPhaseReader(1) is listed once although the pass holds it at two positions.
    // A new reader with its own accessor needs a line here as well as in InstallPollReaders.
    const std::vector<const ReaderDesc *> others = {&ErrorCountReader(), &ErrorCountMonitorReader(), &EventLogReader(), &ExtendedEventLogReader(),
            &JapanEventLogReader(),
            &StringConnectionReader(), &BatteryDcDcVersionReader(), &EvVersionReader(), &EvInfoReader(),
            &BatteryModuleReader(1), &BatteryModuleReader(2), &BatteryPackInfoReader(), &MasterDcbReader(),
            &SlaveDcbReader(), &BatteryInfoReader(), &HybridBatteryInfoReader(),
            &BatteryModuleTestReader(), &InvTimeReader(), &DailyEnergyPanelReader(),
            &MonthlyEnergyPanelReader(), &DeratingRecordsReader(1), &DeratingRecordsReader(2), &DeratingRecordsReader(3),
            &DeratingRecordsReader(4), &DeratingRecordsReader(5), &DeratingRecordsReader(6),
            &DeratingRecordsReader(7), &DeratingRecordsReader(8),
            &SerialPanelReader(0), &SerialPanelReader(1), &StatusReader(),
            &WifiFunctionReader(), &NightModeReader(), &RapidShutdownReader(),
            &MaxInput1to6Reader(), &MaxInput7to12Reader(), &MaxOutputReader(), &MaxOutputOccurTimeReader(),
            &MaxInputOccurTime1to6Reader(), &MaxInputOccurTime7to12Reader(),
            &WarningsReader(), &TestValueReader(), &TestValuePage6Reader(), &TestValueSpecifyReader(),
            &Temperature1Reader(), &TemperatureNtcReader(), &OutputEnergyReader(),
            &StringCurrent1to24Reader(), &StringCurrent25to48Reader(), &StringCurrentCalReader(),
            &VersionReader(),    &OutputReader(),      &AcPhaseReader(1),     &AcPhaseReader(2),
            &AcPhaseReader(3),   &InternalMeterReader(), &LnStReader(),       &Input1to6Reader(),
            &Input7to12Reader(), &AdcReader(),          &BusVoltageReader(),   &TotalBusReader(),
            &StandAloneReader(), &CountryReader(),      &UacProtectionReader(), &FreqProtectionReader(),
            &AustraliaSetReader(), &TotalPowerReader(), &IvCurveInfoReader(),
            &PowerMeterReader(), &InsulationReader(), &GroundCurrentReader(), &DcInjectionReader(),
            &CommProtectionReader(), &DryContactReader(),
            &UserPollReader(0), &UserPollReader(1), &UserPollReader(2), &UserPollReader(3),
            &LegacyInfoReader(), &LegacyDc1Reader(), &LegacyDc2Reader(), &LegacyAc1Reader(),
            &MonitorSummaryReader(), &MonitorEventsReader(1), &MonitorEventsReader(2), &MonitorEventsReader(3),
            &MonitorEventsReader(4), &MonitorSetPointReader(), &MonitorEnergyReader(),
            &ActivePowerReader(), &PofUReader(), &PfCtrlReader(), &FsmReader(), &RocofReader(),
            &RippleControlReader(), &FrtReader(), &IslandingReader(), &Islanding2Reader(), &AntiIslandReader(),
            &JapanActivePowerReader(), &JapanRemoteCtrlReader(),
            &JapanUserSettingReader(false), &JapanUserSettingReader(true), &JapanUserSettingOldReader(),
            &JapanUserSet3PReader(), &JapanSetReader(), &JapanSet3PReader(), &JapanVersionReader(),
            &ShipmentTestReader(), &JapanPopfReader(), &JapanProtectMaskReader(), &AntiIslandingSettingReader(),
            &ReactivePowerReader(), &NightTimeReactiveReader(), &QbyNightReader(), &QofUReader(), &CosphiOfUReader(),
            &QofPReader(), &QofP247Reader(), &ExtendCosphiPReader(), &CosPCtrlReader(), &VoltageSuppressionReader(),
            &PvArrayWiringReader()};
    // Only pointers are copied. Nothing filters duplicates, so a reader that already comes with
    // the service pages or the hybrid list must not be named in the fixed list too, or callers
    // would meet it twice.
    all.insert(all.end(), others.begin(), others.end());
    // Kept in a named variable because the insertion needs the begin and end of one and the same
    // vector; two separate calls would give iterators of two different ones.
    const std::vector<const ReaderDesc *> hybrid = HybridReaders();
    all.insert(all.end(), hybrid.begin(), hybrid.end());
    // The result is in three runs: service pages, the fixed list, then the hybrid readers.
    return all;
}

} // namespace pv::readers
