#pragma once
// Test tooling, not shipped: the fault ride-through block's settings as the
// user makes them, what the inverter then holds and what the next pass
// shows (for RoundTrip of reactivelegs.h).

#include "e2e/readers/reactivelegs.h"

namespace reactivetest {

inline std::vector<Leg> FrtLegs()
{
    return {
        Plain("Combo_FRTMode", "Enable", 853, 1, "Label_FRTMode", "Enable"),
        Plain("Edit_T1Time", "0.5", 854, 50, "Label_T1Time", "0.50 sec"),
        Plain("Edit_KFactor", "3", 861, 30, "Label_KFactor", "3.0"),
        Plain("Combo_HVRT_Mode", "Disable", 48905, 0, "Label_HVRT_Mode", "Disable"),
        Plain("Edit_HVRT_V1", "115", 48906, 115, "Label_HVRT_V1", "115 %"),
        Plain("Edit_FRT_V_CHG_T", "1.25", 48913, 125, "Label_FRT_V_CHG_T", "1.25 sec"),
        Plain("Edit_FRT_VunbalThreshold", "3", 48914, 30, "Label_FRT_VunbalThreshold", "3.0 %"),
        Plain("Edit_UacFault", "25", 855, 25, "Label_UacFault", "25 %"),
        Plain("Edit_T3Time", "1.5", 859, 150, "Label_T3Time", "1.50 sec"),
        Plain("Edit_HVRT_T1", "0.1", 48908, 10, "Label_HVRT_T1", "0.10 sec"),
        Plain("Edit_FRT_Hysteresis", "3", 48911, 3, "Label_FRT_Hysteresis", "3 %"),
    };
}

} // namespace reactivetest
