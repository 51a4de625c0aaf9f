#pragma once
// A thread's sleep to a deadline, as close to it as the system allows and without burning CPU: the
// update's next fragment goes out 1 ms after the controller's acknowledgement, where a plain sleep
// oversleeps by a large part of that (Linux's default timer slack; the 15.6 ms system tick on
// Windows).
#include "platform/clock.h"

namespace velsa::platform {

// Returns at once when the deadline has passed.
void sleepUntil(Clock::time_point deadline);

} // namespace velsa::platform
