// The page's sound over the engine's offline path: one module and one
// playback, each block mixed on demand as the offline renderer does; the
// playback knows where its rows begin. No device and no thread: the page
// pulls the frames.
#include "web_sound.h"

#include <memory>

#include "output.h"

namespace {

struct WebSound {
    Module* module = nullptr;
    std::unique_ptr<Playback> playback;
};

WebSound& sound() {
    static WebSound the_sound;  // the page has one
    return the_sound;
}

}  // namespace

int web_sound_play(Module* module) {
    if (!module) return 0;
    auto playback = std::make_unique<Playback>();
    if (!playback_start(*playback, *module, web_sound_rate)) {
        module_free(module);
        return 0;
    }
    WebSound& s = sound();
    s.playback = std::move(playback);
    module_free(s.module);
    s.module = module;
    return 1;
}

int32_t web_sound_block_frames() { return block_length_for(web_sound_rate); }

int32_t web_sound_render(int16_t* frames, int32_t blocks) {
    WebSound& s = sound();
    if (!s.playback || !frames || blocks < 1) return 0;
    const int32_t block_length = s.playback->block_length;
    for (int32_t b = 0; b < blocks; b++) {
        int16_t* block = frames + static_cast<size_t>(b) * static_cast<size_t>(block_length) * 2;
        playback_render_block(*s.playback, block);
    }
    return blocks * block_length;
}

WebSongPosition web_sound_position(uint64_t frame) {
    const WebSound& s = sound();
    if (!s.playback || s.playback->frame == 0) return {0, 0};
    // Frames not handed over yet: the last one handed over.
    const int64_t last = s.playback->frame - 1;
    const int64_t at = frame > static_cast<uint64_t>(last) ? last : static_cast<int64_t>(frame);
    RowStart row{};
    if (!playback_row_at(*s.playback, at, row)) return {0, 0};
    return {row.order, row.row};
}
