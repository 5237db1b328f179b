// The page's sound over the output stream's offline path: the stream is
// prepared for a song without a device or a thread, and each block is mixed
// on demand with mix_block, its frames read from the ring and its sync record
// kept, as the offline renderer does.
#include "web_sound.h"

#include <cstring>

#include "output.h"
#include "player.h"

namespace {

Song* playing = nullptr;

// Sync records of the blocks handed over, by block number modulo the
// history: some 80 seconds, far more than the page keeps ahead.
constexpr uint64_t history_blocks = 4096;
SyncRecord history[history_blocks];
uint64_t blocks_rendered = 0;

void fill_report(const Song& song, const LoadReport& load, WebSongReport& report) {
    report.module_name = load.module_name;
    report.repairs = load.repairs;
    report.orders = song.song_length;
    report.channels = song.channel_count;
}

// Plays `song` from its start in place of the song before.
int start(Song* song, const LoadReport& load, WebSongReport& report) {
    report = WebSongReport{};
    if (!song) {
        report.error = load.error.empty() ? "not a playable XM module" : load.error;
        return 0;
    }
    // Freeing a song stops the stream whichever song it plays: the song
    // before goes first.
    song_free(playing);
    playing = nullptr;
    blocks_rendered = 0;
    if (!sound_set_rate(web_sound_rate) || !song_prepare(song)) {
        song_free(song);
        report.error = "the mixer cannot take the song";
        return 0;
    }
    playing = song;
    fill_report(*song, load, report);
    return 1;
}

}  // namespace

int web_sound_load_embedded(WebSongReport& report) {
    install_memory_source();
    LoadReport load;
    Song* song = song_load(nullptr, nullptr, &load);
    return start(song, load, report);
}

int web_sound_load_bytes(const uint8_t* bytes, int32_t size, WebSongReport& report) {
    install_span_source();
    const ByteSpan span{bytes, size};
    LoadReport load;
    Song* song = song_load(&span, nullptr, &load);
    if (!song) {
        // Refused: the song before plays on.
        report = WebSongReport{};
        report.error = load.error.empty() ? "not a playable XM module" : load.error;
        return 0;
    }
    return start(song, load, report);
}

int32_t web_sound_block_frames() { return block_length; }

int32_t web_sound_render(int16_t* frames, int32_t blocks) {
    if (!playing || !frames || blocks < 1 || block_length < 1) return 0;
    const size_t block_values = static_cast<size_t>(block_length) * 2;
    for (int32_t b = 0; b < blocks; b++) {
        const int32_t index = fill_index;
        mix_block();
        std::memcpy(frames + static_cast<size_t>(b) * block_values, pcm_ring + static_cast<size_t>(index) * block_values,
                    block_values * sizeof(int16_t));
        history[blocks_rendered % history_blocks] = sync_records[index].load();
        blocks_rendered++;
    }
    return blocks * block_length;
}

WebSongPosition web_sound_position(uint64_t frame) {
    if (blocks_rendered == 0 || block_length < 1) return {0, 0};
    uint64_t block = frame / static_cast<uint64_t>(block_length);
    if (block >= blocks_rendered) block = blocks_rendered - 1;
    if (blocks_rendered - block > history_blocks) block = blocks_rendered - history_blocks;
    const SyncRecord record = history[block % history_blocks];
    return {record.order, record.row};
}
