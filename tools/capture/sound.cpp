// The capture's sound: the song rendered through the library a block of the
// output stream at a time, with no device and no thread, keeping where the
// song stands at each block's end so the pictures can follow what a device
// would be playing.
#include <algorithm>
#include <memory>
#include <vector>

#include "capture.h"

bool render_song_sound(const vq_module* module, int64_t frames, PcmSink sink, void* context, SoundRender& render) {
    render = SoundRender{};
    vq_player* player = vq_player_create(module, capture_rate);
    if (player == nullptr) return false;
    std::vector<int16_t> pcm(static_cast<size_t>(capture_block_length) * 2);
    const bool whole_song = frames <= 0;
    // Asked for a length, the song plays on past its end.
    vq_player_set_loop(player, whole_song ? 0 : 1);
    const int64_t wanted = whole_song ? longest_song_frames : frames;
    bool written = true;
    while (render.frames < wanted) {
        const auto asked = static_cast<size_t>(std::min<int64_t>(capture_block_length, wanted - render.frames));
        const long got = vq_player_render_s16(player, pcm.data(), asked);
        if (got < 0) {
            written = false;
            break;
        }
        if (got > 0) {
            vq_position at{};
            vq_player_position(player, &at);
            render.records.push_back({at.order, at.row});
            if (sink != nullptr && !sink(pcm.data(), static_cast<int32_t>(got), context)) {
                written = false;
                break;
            }
        }
        render.frames += got;
        if (static_cast<size_t>(got) < asked) {
            render.song_ended = true;
            break;
        }
    }
    vq_player_destroy(player);
    return written;
}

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
