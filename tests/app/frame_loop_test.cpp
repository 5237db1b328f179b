// The frame loop on a scripted clock: it stops before drawing, each frame is
// drawn for the middle of its time on the screen as the frame before
// foretells, a frame quicker than foretold waits for its moment, and the
// moments never go back.
#include <gtest/gtest.h>

#include <vector>

#include "app.h"

namespace {

// The clock moves only when the scripted operations say so.
struct Script {
    static inline uint64_t clock = 0;
    static inline int frames_before_stop = 0;
    static inline std::vector<uint64_t> draw_costs;  // ns per frame, drawing
    static inline uint64_t swap_cost = 0;
    static inline std::vector<uint64_t> aheads;      // what each draw was told
    static inline std::vector<uint64_t> shown;       // when each frame was shown
    static inline int draws = 0;

    static int stop() { return draws >= frames_before_stop ? 1 : 0; }
    static void draw(void*, uint64_t ahead) {
        aheads.push_back(ahead);
        clock += draw_costs[static_cast<size_t>(draws) % draw_costs.size()];
        draws++;
    }
    static void finish() {}
    static uint64_t swap() {
        clock += swap_cost;
        shown.push_back(clock);
        return clock;
    }
    static uint64_t now() { return clock; }
    static void sleep_until(uint64_t deadline) {
        if (deadline > clock) clock = deadline;
    }
    static void reset(int frames, std::vector<uint64_t> costs, uint64_t swap_ns) {
        clock = 1000000000;
        frames_before_stop = frames;
        draw_costs = std::move(costs);
        swap_cost = swap_ns;
        aheads.clear();
        shown.clear();
        draws = 0;
    }
};

const FrameLoopOps scripted{Script::stop, Script::draw, Script::finish, Script::swap, Script::now, Script::sleep_until};

constexpr uint64_t ms = 1000000;

TEST(FrameLoop, AStopRequestedBeforeTheFirstFrameDrawsNothing) {
    Script::reset(0, {10 * ms}, 0);
    EXPECT_EQ(frame_loop(scripted), 0u);
    EXPECT_TRUE(Script::aheads.empty());
    EXPECT_TRUE(Script::shown.empty());
}

TEST(FrameLoop, AStopEndsTheLoopBeforeTheNextFrame) {
    Script::reset(3, {10 * ms}, 0);
    EXPECT_EQ(frame_loop(scripted), 3u);
    EXPECT_EQ(Script::shown.size(), 3u);
}

TEST(FrameLoop, EachFrameIsDrawnForTheMiddleOfItsTimeOnTheScreen) {
    // Steady 58 ms frames (56 drawing, 2 showing): each is shown 58 ms after
    // it starts and stays 58 ms. The guess reaches that 20 ms a frame.
    Script::reset(10, {56 * ms}, 2 * ms);
    frame_loop(scripted);
    const uint64_t expected[] = {0, 20, 40, 60, 80, 87, 87, 87, 87, 87};
    for (size_t i = 0; i < Script::aheads.size(); i++) {
        EXPECT_EQ(Script::aheads[i], expected[i] * ms) << "frame " << i;
    }
}

TEST(FrameLoop, AQuickerFrameWaitsForItsMomentAndMomentsNeverGoBack) {
    // Slow, slow, then a frame that draws nothing (a beat), then quick ones.
    Script::reset(6, {60 * ms, 60 * ms, 1 * ms, 1 * ms, 1 * ms, 1 * ms}, 0);
    frame_loop(scripted);
    // The quick third frame was drawn after a 60 ms one: it is shown 60 ms
    // after its start, not 1 ms, so it does not show early what it was drawn for.
    const uint64_t third_start = Script::shown[1];
    EXPECT_EQ(Script::shown[2], third_start + 60 * ms);
    // The moments drawn for (start + ahead) never go back, and move on by no
    // more than the clock did plus 20 ms.
    uint64_t start = 1000000000;
    uint64_t last_start = start;
    uint64_t last_moment = start;
    for (size_t i = 0; i < Script::aheads.size(); i++) {
        const uint64_t moment = start + Script::aheads[i];
        EXPECT_GE(moment, last_moment) << "frame " << i;
        EXPECT_LE(moment, last_moment + (start - last_start) + 20 * ms) << "frame " << i;
        last_moment = moment;
        last_start = start;
        start = Script::shown[i];
    }
}

TEST(FrameLoop, AFrameAlmostAsSlowAsTheLastIsShownAtOnce) {
    // Drawing times wobble: a frame need not wait for a slightly slower one.
    Script::reset(3, {60 * ms, 40 * ms, 60 * ms}, 0);
    frame_loop(scripted);
    EXPECT_EQ(Script::shown[1], Script::shown[0] + 40 * ms);
    EXPECT_EQ(Script::shown[2], Script::shown[1] + 60 * ms);
}

}  // namespace
