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

void fill_report(const Module& module, const LoadReport& load, WebSongReport& report) {
    report.module_name = load.module_name;
    report.repairs = load.repairs;
    report.orders = module.song_length;
    report.channels = module.channel_count;
}

// Plays `module` from its start in place of the one before; a refused
// module (null) leaves the song before playing.
int start(Module* module, const LoadReport& load, WebSongReport& report) {
    report = WebSongReport{};
    if (!module) {
        report.error = load.error.empty() ? "not a playable XM module" : load.error;
        return 0;
    }
    auto playback = std::make_unique<Playback>();
    if (!playback_start(*playback, *module, web_sound_rate)) {
        module_free(module);
        report.error = "the mixer cannot take the song";
        return 0;
    }
    WebSound& s = sound();
    s.playback = std::move(playback);
    module_free(s.module);
    s.module = module;
    fill_report(*module, load, report);
    return 1;
}

}  // namespace

int web_sound_load_embedded(WebSongReport& report) {
    LoadReport load;
    Module* module = module_load_embedded(&load);
    return start(module, load, report);
}

int web_sound_load_bytes(const uint8_t* bytes, int32_t size, WebSongReport& report) {
    LoadReport load;
    Module* module = module_load_bytes(bytes, size, &load);
    return start(module, load, report);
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
