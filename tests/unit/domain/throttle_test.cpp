/*
 * Checks a limiter that runs a callback at once for a burst of requests and then gathers the rest
 * into one later run. A counter in the callback shows how often it ran.
 */
#include "domain/throttle.h"

#include "coro_test.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tavvel {
namespace {

using namespace std::chrono_literals;
using test::spinFor;

// Of 50 requests, 2 run at once and the other 48 share a single run, which makes 3.
TEST(ThrottleTest, AFloodRunsTheBurstAtOnceAndTheRestOnceWhenTheWindowEnds) {
    int runs = 0;
    Throttle throttle(150ms, 2, [&] { ++runs; });
    for (int i = 0; i < 50; ++i) {
        throttle.request();
    }
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(throttle.isWaiting());
    // Twice the window leaves room for a late timer.
    spinFor(300ms);
    EXPECT_EQ(runs, 3) << "the requests past the burst were lost or each ran";
    EXPECT_FALSE(throttle.isWaiting());
}

TEST(ThrottleTest, FlushRunsAWaitingRunNowAndRanNowCancelsIt) {
    int runs = 0;
    // The window outlasts the test, so no timed run can disturb the counts.
    Throttle throttle(10s, 1, [&] { ++runs; });
    throttle.flush();
    EXPECT_EQ(runs, 0) << "flush ran although nothing was waiting";
    throttle.request();
    throttle.request();
    ASSERT_EQ(runs, 1);
    throttle.flush();
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(throttle.isWaiting());

    throttle.request();
    EXPECT_TRUE(throttle.isWaiting()) << "a request within the window ran at once";
    // Once the wait is cancelled, the last flush finds nothing to run and the count stays at 2.
    throttle.ranNow();
    EXPECT_FALSE(throttle.isWaiting());
    throttle.flush();
    EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace tavvel
