#pragma once

// The shared helpers in one include: conversions, dates and waits, inverter
// value helpers and the built-in text tables. The widget helpers (log views,
// grids, block layouts) live with the forms layer.
#include "common/convert.h"
#include "common/datetime.h"
#include "common/foundlist.h"
#include "common/valuehelpers.h"
#include "common/waits.h"
#include "common/eventtexts.h"
