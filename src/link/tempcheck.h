#pragma once
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

// The judgement of the temperature-difference check, apart from its reads
// (Modbus::RunTempDiffCheck, tempcheck.cpp): which models it knows, and
// which spreads of a model's phase temperatures lie outside their bands.
namespace pv {

// The models the check knows, by the device word of the ID probe.
enum class TempDiffModel { Unknown, A, B };
inline constexpr uint32_t kTempDiffModelA = 52000298;
inline constexpr uint32_t kTempDiffModelB = 52000203;
TempDiffModel TempDiffModelOf(uint32_t deviceWord);

// Below this output power the check gives no verdict.
inline constexpr int kTempDiffMinPowerW = 80000;

// AMB, then the high and low readings of the phases R, S and T.
using TempReadings = std::array<int16_t, 7>;

// The labels of the spreads outside their bands, in the order of the bands,
// the upper bound tested before the lower; the bounds themselves pass.
// Empty: every spread lies inside its band.
QStringList TempDiffFailures(TempDiffModel model, const TempReadings &t);

// The report's header line.
inline constexpr char kTempDiffReportHeader[] =
    "ID,MN,SN,Vdc(V),Vac(V),Pac(W),AMB,INV_RH,INV_RL,INV_SH,INV_SL,INV_TH,INV_TL,Result";

} // namespace pv
