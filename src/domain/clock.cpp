/*
 * Serves the current time from a replaceable function while one is set, otherwise from the system
 * clock in whole microseconds.
 */
#include "domain/clock.h"

#include <chrono>
#include <utility>

namespace tavvel {

namespace {
std::function<DateTime()> &clockOverride() {
    // Built on first use, so calls during static initialisation also find it ready.
    static std::function<DateTime()> clock;
    return clock;
}
}  // namespace

DateTime currentTime() {
    if (const auto &clock = clockOverride()) {
        return clock();
    }
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return DateTime::fromMicrosecondsSinceEpoch(
        std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count());
}

void setClockForTesting(std::function<DateTime()> clock) { clockOverride() = std::move(clock); }

}  // namespace tavvel
