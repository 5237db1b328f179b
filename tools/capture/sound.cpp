// The capture's sound: the song mixed block by block through mix_block, with
// no device and no thread, keeping every block's sync record so the pictures
// can follow what a device would be playing.
#include <algorithm>
#include <vector>

#include "capture.h"
#include "player.h"

namespace {

// Follows the song's ticks to find where it starts over. Reached only from
// the tick callback, which runs inside mix_block on this thread.
struct SongWatch {
    TickFn original = nullptr;
    int64_t tick_start = 0;   // first frame of the tick being processed
    int64_t tick_length = 0;  // frames of the previous tick
    bool ended = false;
    int64_t end_frame = 0;    // first frame of the row played a second time
    std::vector<uint8_t> visited = std::vector<uint8_t>(256 * 256, 0);  // by order, row
};

SongWatch* watch = nullptr;

bool pattern_loop_counting(const Song& song) {
    const int tracks = std::clamp<int>(song.channel_count, 0, max_channels);
    for (int i = 0; i < tracks; i++) {
        if (channels[i].loop_count != 0) return true;
    }
    return false;
}

void watching_tick(Song& song) {
    SongWatch& w = *watch;
    w.tick_start += w.tick_length;
    const bool row_start = song.tick == 0;
    // Rows a pattern loop repeats are not the song starting over.
    const bool counting = pattern_loop_counting(song);
    w.original(song);
    // mix_block takes the tick's length the same way.
    w.tick_length = song.samples_per_tick > 0 ? song.samples_per_tick : 1;
    if (!row_start || w.ended) return;
    if (song.order < 0 || song.order > 255 || song.row < 0 || song.row > 255) return;
    uint8_t& seen = w.visited[static_cast<size_t>(song.order) * 256 + static_cast<size_t>(song.row)];
    if (seen && !counting) {
        w.ended = true;
        w.end_frame = w.tick_start;
        return;
    }
    seen = 1;
}

}  // namespace

bool render_song_sound(Song* song, int64_t frames, PcmSink sink, void* context, SoundRender& render) {
    render = SoundRender{};
    if (song == nullptr || song->on_tick == nullptr) return false;
    if (!sound_set_rate(capture_rate) || !song_prepare(song)) return false;
    SongWatch w;
    w.original = song->on_tick;
    watch = &w;
    song->on_tick = watching_tick;

    const bool whole_song = frames <= 0;
    const int64_t wanted = whole_song ? longest_song_frames : frames;
    bool written = true;
    while (render.frames < wanted) {
        const int32_t block = fill_index;
        mix_block();
        render.records.push_back(sync_records[block].load());
        int64_t take = std::min<int64_t>(block_length, wanted - render.frames);
        if (whole_song && w.ended) {
            take = std::clamp<int64_t>(w.end_frame - render.frames, 0, take);
            render.song_ended = true;
        }
        const int16_t* pcm = pcm_ring + static_cast<size_t>(block) * static_cast<size_t>(block_length) * 2;
        if (take > 0 && sink != nullptr && !sink(pcm, static_cast<int32_t>(take), context)) {
            written = false;
            break;
        }
        render.frames += take;
        if (render.song_ended) break;
    }

    song->on_tick = w.original;
    watch = nullptr;
    song_stop(song);
    return written;
}

namespace {

// The block length the output stream computes for the capture rate.
constexpr int64_t capture_block_length = ((capture_rate / 50) + 3) & ~3;

}  // namespace

int64_t audible_block(int64_t frame_index, int32_t fps) {
    if (frame_index < 0 || fps < 1) return 0;
    return frame_index * capture_rate / (int64_t{fps} * capture_block_length);
}

uint32_t frame_time_ms(int64_t frame_index, int32_t fps) {
    if (frame_index < 0 || fps < 1) return 0;
    return static_cast<uint32_t>(frame_index * 1000 / fps);
}

int64_t video_frames_for(int64_t sound_frames, int32_t fps) {
    if (sound_frames <= 0 || fps < 1) return 0;
    return (sound_frames * fps + capture_rate - 1) / capture_rate;
}
