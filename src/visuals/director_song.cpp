// The director's view of the playing song, kept apart so that the scenes can
// be drawn without the sound output.
#include "output.h"
#include "platform.h"
#include "visuals.h"

void director_frame() {
    // Two separate reads: order and row may come from neighbouring blocks.
    const int order = song_get_order(app_song);
    const int row = song_get_row(app_song);
    director_frame_at(static_cast<uint32_t>(order), static_cast<uint32_t>(row), platform_tick_count_ms());
}
