// The page's sound over the engine's offline path: one module and one
// playback, each block mixed on demand and its sync record kept, as the
// offline renderer does. No device and no thread: the page pulls the frames.
#include "web_sound.h"

#include <memory>

#include "output.h"

namespace {

struct WebSound {
    Module* module = nullptr;
    std::unique_ptr<Playback> playback;
    // Sync records of the blocks handed over, by block number modulo the
    // history: some 80 seconds, far more than the page keeps ahead.
    static constexpr uint64_t history_blocks = 4096;
    SyncRecord history[history_blocks] = {};
    uint64_t blocks_rendered = 0;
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
    s.blocks_rendered = 0;
    return 1;
}

int32_t web_sound_block_frames() { return block_length_for(web_sound_rate); }

int32_t web_sound_render(int16_t* frames, int32_t blocks) {
    WebSound& s = sound();
    if (!s.playback || !frames || blocks < 1) return 0;
    const int32_t block_length = s.playback->block_length;
    for (int32_t b = 0; b < blocks; b++) {
        int16_t* block = frames + static_cast<size_t>(b) * static_cast<size_t>(block_length) * 2;
        s.history[s.blocks_rendered % WebSound::history_blocks] = playback_render_block(*s.playback, block);
        s.blocks_rendered++;
    }
    return blocks * block_length;
}

WebSongPosition web_sound_position(uint64_t frame) {
    const WebSound& s = sound();
    const int32_t block_length = web_sound_block_frames();
    if (s.blocks_rendered == 0 || block_length < 1) return {0, 0};
    uint64_t block = frame / static_cast<uint64_t>(block_length);
    if (block >= s.blocks_rendered) {
        const SyncRecord last = s.history[(s.blocks_rendered - 1) % WebSound::history_blocks];
        return {last.order, last.row};
    }
    if (s.blocks_rendered - block > WebSound::history_blocks) block = s.blocks_rendered - WebSound::history_blocks;
    const SyncRecord record = s.history[block % WebSound::history_blocks];
    // A row that began inside the block is heard from its first frame on.
    if (frame - block * static_cast<uint64_t>(block_length) < record.row_start) {
        return {record.order_before, record.row_before};
    }
    return {record.order, record.row};
}
