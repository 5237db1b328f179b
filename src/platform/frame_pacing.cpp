/*
 * pacing_start sets the refresh period and trusts vsync if the driver granted it;
 * pacing_after_swap counts swaps arriving less than half a period apart and, after enough in a
 * row, returns deadlines one period apart.
 */
#include "frame_pacing.h"

void pacing_start(FramePacing& pacing, int refresh_rate, bool vsync_granted, uint64_t now_ns) {
    pacing.refresh_ns = 1000000000u / static_cast<uint64_t>(refresh_rate > 0 ? refresh_rate : 60);
    pacing.last_swap_ns = now_ns;
    pacing.quick_swaps = 0;
    pacing.pacing = !vsync_granted;
    pacing.next_frame_ns = now_ns;
}

uint64_t pacing_after_swap(FramePacing& pacing, uint64_t now_ns) {
    if (!pacing.pacing) {
        // At 60 Hz the period is 16666666 ns, so a swap within 8333333 ns of the last one counts,
        // and a slower one resets the run.
        pacing.quick_swaps = (now_ns - pacing.last_swap_ns < pacing.refresh_ns / 2) ? pacing.quick_swaps + 1 : 0;
        pacing.last_swap_ns = now_ns;
        if (pacing.quick_swaps >= quick_swaps_without_vsync) {
            pacing.pacing = true;
            pacing.next_frame_ns = now_ns;
        }
        return 0;
    }
    pacing.next_frame_ns += pacing.refresh_ns;
    if (pacing.next_frame_ns < now_ns) {
        // Slower than the display: start afresh rather than rush to catch up.
        pacing.next_frame_ns = now_ns;
        return 0;
    }
    return pacing.next_frame_ns;
}
