#pragma once

// The shared helpers in one include: conversions, dates and waits, log views,
// inverter value helpers and the built-in text tables.
#include "common/convert.h"
#include "common/datetime.h"
#include "common/foundlist.h"
#include "common/logviews.h"
#include "common/valuehelpers.h"
#include "common/waits.h"
#include "common/eventtexts.h"
#include "common/layouthelpers.h"
#include "common/gridhelpers.h"
