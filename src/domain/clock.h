#pragma once
// The one place that tells the time, so tests can fix it.

#include "domain/date_time.h"

#include <functional>

namespace tavvel {

// The current time; the system clock unless a test replaced it.
DateTime currentTime();

// Replaces the clock; an empty function restores the system clock.
void setClockForTesting(std::function<DateTime()> clock);

}  // namespace tavvel
