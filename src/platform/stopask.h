#pragma once

// The one stop check of long work. Set while the window's close waits for a
// search, an Auto ID step, a sweep, a clone, an export or an upgrade to return:
// pumped waits end at once, the link refuses further exchanges and the loops
// of those procedures break, so the close follows within moments. Cleared
// when the close goes ahead.
namespace pv {

bool StopAsked();
void AskStop(bool asked);

} // namespace pv
