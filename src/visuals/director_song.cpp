// The director's view of the playing song, kept apart so that the scenes can
// be drawn without the sound output.
#include "output.h"
#include "platform.h"
#include "visuals.h"

void director_frame(uint64_t ahead_ns) {
    const SongPosition at = song_position_ahead(app_song, ahead_ns);
    const auto ahead_ms = static_cast<uint32_t>(ahead_ns / 1000000u);
    director_frame_at(static_cast<uint32_t>(at.order), static_cast<uint32_t>(at.row),
                      platform_tick_count_ms() + ahead_ms);
}
