// The capture's sound: the song mixed block by block through a playback, with
// no device and no thread, keeping every block's sync record so the pictures
// can follow what a device would be playing.
#include <algorithm>
#include <memory>
#include <vector>

#include "capture.h"

bool render_song_sound(const Module& module, int64_t frames, PcmSink sink, void* context, SoundRender& render) {
    render = SoundRender{};
    auto owned = std::make_unique<Playback>();
    Playback& playback = *owned;
    if (!playback_start(playback, module, capture_rate)) return false;
    std::vector<int16_t> pcm(static_cast<size_t>(playback.block_length) * 2);

    const bool whole_song = frames <= 0;
    const int64_t wanted = whole_song ? longest_song_frames : frames;
    bool written = true;
    while (render.frames < wanted) {
        render.records.push_back(playback_render_block(playback, pcm.data()));
        int64_t take = std::min<int64_t>(playback.block_length, wanted - render.frames);
        if (whole_song && playback.end_frame >= 0) {
            take = std::clamp<int64_t>(playback.end_frame - render.frames, 0, take);
            render.song_ended = true;
        }
        if (take > 0 && sink != nullptr && !sink(pcm.data(), static_cast<int32_t>(take), context)) {
            written = false;
            break;
        }
        render.frames += take;
        if (render.song_ended) break;
    }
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
