// The setting handlers of the curve blocks: the Q(P) curve with ten points,
// its 24/7 twin, Q by night and the extended cos phi(P) curve with eight
// points. All are plain register writes; every Q or cos phi point takes its
// sign from the "Ind"/"Cap" list beside it. The inverter keeps the power
// points, set points and Q percentages signed (SignedWord).

#include "app/settings.h"

namespace pv::settings {

namespace {

using K = ControlKind;

// Point k of a curve: P at first + 2k, Q at first + 2k + 1, both x10.
#define PV_QOFP_POINT(k, first, s)                                                                                  \
    SignedWord(EnterFloat("Edit_QofP_P" #k s, 10, (first) + 2 * (k))),                                                          \
        EnterSigned("Edit_QofP_Q" #k s, 10, (first) + 2 * (k) + 1, "List_QofP_RangeQ" #k s)
#define PV_QOFP_CURVE(first, s)                                                                                     \
    PV_QOFP_POINT(0, first, s), PV_QOFP_POINT(1, first, s), PV_QOFP_POINT(2, first, s),                             \
        PV_QOFP_POINT(3, first, s), PV_QOFP_POINT(4, first, s), PV_QOFP_POINT(5, first, s),                         \
        PV_QOFP_POINT(6, first, s), PV_QOFP_POINT(7, first, s), PV_QOFP_POINT(8, first, s),                         \
        PV_QOFP_POINT(9, first, s)
// Point k (1 to 8) of the extended cos phi(P) curve.
#define PV_EXT_POINT(k)                                                                                             \
    SignedWord(EnterFloat("Edit_ExtendCosphiP_P" #k, 10, 48847 + 2 * (k))),                                                     \
        EnterSigned("Edit_ExtendCosphiP_CosP" #k, 10, 48848 + 2 * (k), "Combo_ExtendCosphiP_CosP" #k)

const SettingRow kReactiveCurveRows[] = {
    // Q(P) function.
    ChangeIndex("Combo_QofP_Mode", 48826),
    SignedWord(EnterInt("Edit_QofP_SetPoint", 48827)),
    PV_QOFP_CURVE(48828, ""),
    EnterFloat("Edit_QofP_LockinV", 10, 48890),
    EnterFloat("Edit_QofP_LockoutV", 10, 48891),

    // Q(P) 24/7.
    ChangeIndex("Combo_QofP_Mode_247", 48865),
    SignedWord(EnterInt("Edit_QofP_SetPoint_247", 48866)),
    PV_QOFP_CURVE(48867, "_247"),

    // Q by night.
    EnterFloat("Edit_QU247_UQ0", 10, 33646),
    SignedWord(EnterInt("Edit_QU_Upper_Start", 48690)),
    SignedWord(EnterInt("Edit_QU_Lower_Start", 48691)),
    EnterFloat("Edit_QU247_MiniCosphi", 10, 48693),
    ChangeIndex("Combo_QTMode", 48798),
    SignedWord(EnterInt("Edit_ConstQ_Percent", 48799)),
    SignedWord(EnterInt("Edit_QP_Q_Upper", 48800)),
    SignedWord(EnterInt("Edit_QP_Q_Lower", 48801)),
    SignedWord(EnterInt("Edit_QP_Upper_Limit", 48802)),
    SignedWord(EnterInt("Edit_QP_Lower_Limit", 48803)),
    EnterFloat("Edit_QP_Lockin_V", 10, 48804),
    EnterFloat("Edit_QP_Lockout_V", 10, 48805),
    SignedWord(EnterInt("Edit_QU_Upper_Limit", 48806)),
    SignedWord(EnterInt("Edit_QU_Lower_Limit", 48807)),
    EnterFloat("Edit_QU_Vmin", 10, 48808),
    EnterFloat("Edit_QU_Vmax", 10, 48809),
    EnterFloat("Edit_QU_V1", 10, 48810),
    EnterFloat("Edit_QU_V2", 10, 48811),
    SignedWord(EnterInt("Edit_QU_P_Lock_in", 48812)),
    SignedWord(EnterInt("Edit_QU_P_Lock_out", 48813)),
    EnterFloat("Edit_QU_Hysteresis", 10, 48814),
    EnterFloat("Edit_Response_Delay", 100, 48815),

    // Extended cos phi(P): its lock voltages share the cos phi(P) block's
    // registers.
    Labelled(EnterFloat("Edit_CosLockInVolt_ext", 10, 48786), "Label_CosLockInVolt_Ext"),
    EnterFloat("Edit_CosLockOutVolt_Ext", 10, 48787),
    SignedWord(EnterInt("Edit_ExtendCosphiP_SetPoint", 48848)),
    PV_EXT_POINT(1), PV_EXT_POINT(2), PV_EXT_POINT(3), PV_EXT_POINT(4),
    PV_EXT_POINT(5), PV_EXT_POINT(6), PV_EXT_POINT(7), PV_EXT_POINT(8),
};

#undef PV_QOFP_POINT
#undef PV_QOFP_CURVE
#undef PV_EXT_POINT

} // namespace

std::span<const SettingRow> ReactiveCurveRows()
{
    return kReactiveCurveRows;
}

} // namespace pv::settings
