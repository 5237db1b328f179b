// Swaps paced to the refresh when the driver's vertical sync does not wait.
#include <gtest/gtest.h>

#include "frame_pacing.h"

namespace {

constexpr uint64_t ms = 1000000;

TEST(FramePacing, TrustsTheDriverUntilItSwapsTooFastThenPacesItself) {
    FramePacing pacing;
    pacing_start(pacing, 50, true, 0);  // 20 ms a frame
    uint64_t now = 0;
    // Swaps that wait for the display: nothing to add.
    for (int i = 0; i < 30; i++) EXPECT_EQ(pacing_after_swap(pacing, now += 20 * ms), 0u);
    // A driver that does not wait: trusted for nine quick swaps, paced from the tenth on.
    for (int i = 1; i < quick_swaps_without_vsync; i++) EXPECT_EQ(pacing_after_swap(pacing, now += ms), 0u) << i;
    EXPECT_EQ(pacing_after_swap(pacing, now += ms), 0u);
    const uint64_t paced_from = now;
    EXPECT_EQ(pacing_after_swap(pacing, now += ms), paced_from + 20 * ms);
    EXPECT_EQ(pacing_after_swap(pacing, now = paced_from + 20 * ms + ms), paced_from + 40 * ms);
}

TEST(FramePacing, AQuickSwapAmongSlowOnesDoesNotStartPacing) {
    FramePacing pacing;
    pacing_start(pacing, 60, true, 0);
    uint64_t now = 0;
    for (int i = 0; i < 40; i++) {
        // Nine quick swaps, then one at the refresh: the run starts over.
        now += (i % 10 == 9) ? 17 * ms : ms;
        EXPECT_EQ(pacing_after_swap(pacing, now), 0u) << i;
    }
    EXPECT_FALSE(pacing.pacing);
}

TEST(FramePacing, WithoutVsyncPacesAtOnceAndALateFrameStartsAfresh) {
    FramePacing pacing;
    pacing_start(pacing, 0, false, 100 * ms);  // 0: the system did not say, so 60 Hz
    EXPECT_EQ(pacing_after_swap(pacing, 101 * ms), 100 * ms + 16666666u);
    // A frame that took three refreshes: no rush to catch up.
    EXPECT_EQ(pacing_after_swap(pacing, 160 * ms), 0u);
    EXPECT_EQ(pacing_after_swap(pacing, 161 * ms), 160 * ms + 16666666u);
}

}  // namespace
