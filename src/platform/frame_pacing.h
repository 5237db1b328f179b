// Paces buffer swaps to the display's refresh when the driver does not: some
// accept vertical sync and ignore it, some (offscreen ones) never wait.
#pragma once

#include <cstdint>

struct FramePacing {
    uint64_t refresh_ns = 1000000000u / 60u;
    uint64_t last_swap_ns = 0;
    int32_t quick_swaps = 0;  // swaps in a row that came faster than half a refresh
    bool pacing = false;      // we wait ourselves
    uint64_t next_frame_ns = 0;
};

// A driver that waits for the vertical blank never swaps much faster than the
// display refreshes once its few queued buffers are full.
constexpr int32_t quick_swaps_without_vsync = 10;

// Starts afresh at `now_ns` for a display of `refresh_rate` Hz (60 when the
// system does not say); `vsync_granted` is whether the driver accepted it.
void pacing_start(FramePacing& pacing, int refresh_rate, bool vsync_granted, uint64_t now_ns);

// Called after each swap at `now_ns`: the time to sleep until before the next
// frame, or 0 when the driver's own wait is trusted or the frame is late.
uint64_t pacing_after_swap(FramePacing& pacing, uint64_t now_ns);
