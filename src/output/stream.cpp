// The output stream: one looping ring of 16-bit frames on the device, refilled
// block by block by a mixer thread that follows the device's play position,
// and one sync record per block so the pictures follow what is audible.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "output.h"
#include "platform.h"
#include "player.h"

static_assert(std::atomic<SyncRecord>::is_always_lock_free, "the sync records are shared without locks");

Song* playing_song = nullptr;
int16_t* pcm_ring = nullptr;
float* mix_buffer = nullptr;
std::atomic<SyncRecord>* sync_records = nullptr;
int32_t fill_index = 0;
std::atomic<int32_t> play_index{0};
std::atomic<uint8_t> stop_requested{0};
std::atomic<uint8_t> mixing_busy{0};
std::atomic<uint8_t> thread_exited{1};

Song* app_song = nullptr;

namespace {

const AudioDeviceOps platform_device = {
    platform_audio_open, platform_audio_start, platform_audio_frames_played,
    platform_audio_stop, platform_audio_close, platform_audio_frames_audible,
};

const AudioDeviceOps* device = &platform_device;
bool device_open = false;
PlatformThread* mixer_handle = nullptr;
void* mix_buffer_block = nullptr;  // the allocation mix_buffer is aligned in
int32_t pcm_ring_frames = 0;       // frames pcm_ring was allocated for
std::atomic<uint64_t> late_blocks{0};

void release_buffers() {
    std::free(mix_buffer_block);
    mix_buffer_block = nullptr;
    mix_buffer = nullptr;
    delete[] sync_records;
    sync_records = nullptr;
}

bool take_buffers() {
    sync_records = new (std::nothrow) std::atomic<SyncRecord>[static_cast<size_t>(block_count)];
    if (pcm_ring_frames != ring_length) {
        std::free(pcm_ring);
        pcm_ring = static_cast<int16_t*>(std::calloc(static_cast<size_t>(ring_length) * 2, sizeof(int16_t)));
        pcm_ring_frames = pcm_ring ? ring_length : 0;
    } else {
        std::memset(pcm_ring, 0, static_cast<size_t>(ring_length) * 2 * sizeof(int16_t));
    }
    mix_buffer_block = std::calloc(static_cast<size_t>(ring_length) * 8 + 256, 1);
    if (mix_buffer_block) {
        uintptr_t at = reinterpret_cast<uintptr_t>(mix_buffer_block);
        mix_buffer = reinterpret_cast<float*>((at + 15) & ~static_cast<uintptr_t>(15));
    }
    if (sync_records && pcm_ring && mix_buffer) return true;
    release_buffers();
    return false;
}

}  // namespace

void sound_set_audio_device(const AudioDeviceOps* ops) { device = ops ? ops : &platform_device; }

int sound_open_output(int32_t rate) {
    if (!file_callbacks_installed()) return 0;
    sound_close_output();
    mix_rate = rate;
    if (rate < 1 || !device->open(rate)) return 0;
    device_open = true;
    if (!sound_set_rate(rate)) {
        sound_close_output();
        return 0;
    }
    return 1;
}

void sound_close_output() {
    // The mixer thread writes into the ring: stop it before the ring goes.
    if (playing_song) song_stop(playing_song);
    if (device_open) {
        device->stop();
        device->close();
        device_open = false;
    }
    std::free(pcm_ring);
    pcm_ring = nullptr;
    pcm_ring_frames = 0;
}

void song_reset_playback(Song& song) {
    song.global_volume = song.default_global_volume;
    song.speed = song.default_speed;
    song.row = 0;
    song.order = 0;
    song.next_order = -1;
    song.next_row = -1;
    song.samples_to_tick = 0;
    song.tick = 0;
    song.pattern_delay = 0;
    song_set_bpm(song, song.default_bpm);
    const int tracks = song.channel_count < 0 ? 0
                       : song.channel_count > max_channels ? max_channels
                                                          : song.channel_count;
    for (int i = 0; i < tracks; i++) {
        channels[i] = Channel{};
        channels[i].voice = &voice_pool[i];
    }
}

int song_prepare(Song* song) {
    if (!song) return 0;
    song_stop(song);
    if (block_length < 1 || block_count < 1) return 0;
    song_reset_playback(*song);
    if (!take_buffers()) return 0;
    playing_song = song;
    fill_index = 0;
    play_index.store(0);
    late_blocks.store(0);
    return 1;
}

int song_play(Song* song) {
    if (!song || !device_open) return 0;
    // The device may still loop an earlier ring; it must let go before the
    // ring is rewritten.
    device->stop();
    if (!song_prepare(song)) return 0;
    do {
        mix_block();
    } while (fill_index != 0);
    device->start(pcm_ring, ring_length);
    stop_requested.store(0);
    thread_exited.store(0);
    mixer_handle = platform_thread_start(mixer_thread);
    if (!mixer_handle) {
        // Nothing would refill the ring: better silence than a two-second loop.
        thread_exited.store(1);
        device->stop();
        return 0;
    }
    platform_thread_set_time_critical(mixer_handle);
    return 1;
}

int song_stop(Song* song) {
    if (!song) return 0;
    stop_requested.store(1);
    while (mixing_busy.load()) {
    }
    if (mixer_handle) {
        while (!thread_exited.load()) platform_sleep_ms(50);
        platform_thread_join(mixer_handle);
        mixer_handle = nullptr;
    }
    release_buffers();
    playing_song = nullptr;
    return 1;
}

void mix_block() {
    Song* song = playing_song;
    if (!song || !mix_buffer || !pcm_ring || !sync_records || block_length < 1) return;
    const int32_t first = fill_index * block_length;
    float* block = mix_buffer + static_cast<size_t>(first) * 2;
    mix_clear(block, block_length);
    int32_t left = song->samples_to_tick > 0 ? song->samples_to_tick : 0;
    int32_t done = 0;
    // Where the last row that began inside the block began, for the pictures.
    SyncRecord record{};
    record.order_before = record.order = static_cast<uint8_t>(song->order);
    record.row_before = record.row = static_cast<uint8_t>(song->row);
    while (done < block_length) {
        if (left == 0) {
            const bool row_start = song->tick == 0;
            if (song->on_tick) song->on_tick(*song);
            if (row_start) {
                record.order_before = record.order;
                record.row_before = record.row;
                record.order = static_cast<uint8_t>(song->order);
                record.row = static_cast<uint8_t>(song->row);
                record.row_start = static_cast<uint16_t>(done);
            }
            // A tick of no frames would call the tick driver without end.
            left = song->samples_per_tick > 0 ? song->samples_per_tick : 1;
        }
        int32_t n = left;
        if (n > block_length - done) n = block_length - done;
        mix_voices(block + static_cast<size_t>(done) * 2, n);
        done += n;
        left -= n;
    }
    record.order = static_cast<uint8_t>(song->order);
    record.row = static_cast<uint8_t>(song->row);
    if (record.row_start == 0) {
        record.order_before = record.order;
        record.row_before = record.row;
    }
    sync_records[fill_index].store(record, std::memory_order_release);
    song->samples_to_tick = left;
    clip_to_pcm16(pcm_ring + static_cast<size_t>(first) * 2, block, block_length);
    fill_index = fill_index + 1 >= block_count ? 0 : fill_index + 1;
}

int mixer_thread() {
    thread_exited.store(0);
    const auto ring = static_cast<uint64_t>(ring_length);
    const auto block = static_cast<uint64_t>(block_length);
    // The device frame from which the block at fill_index is heard: the
    // prefill covered the first ring.
    uint64_t due = ring;
    while (!stop_requested.load()) {
        const uint64_t frames = device->frames_played();
        const auto b = static_cast<int32_t>(frames % ring / block);
        // Every block start the device has reached since `due` found stale sound.
        if (frames >= due) late_blocks.fetch_add((frames - due) / block + 1, std::memory_order_relaxed);
        while (fill_index != b) {
            mixing_busy.store(1);
            mix_block();
            const int32_t next = play_index.load(std::memory_order_relaxed) + 1;
            play_index.store(next >= block_count ? 0 : next, std::memory_order_release);
            mixing_busy.store(0);
        }
        // Next due: the block the device is in, one lap on.
        due = frames - frames % block + ring;
        platform_sleep_ms(5);
    }
    thread_exited.store(1);
    return 0;
}

int song_get_order(Song* song) {
    if (!song || !sync_records) return 0;
    return sync_records[play_index.load(std::memory_order_acquire)].load(std::memory_order_acquire).order;
}

int song_get_row(Song* song) {
    if (!song || !sync_records) return 0;
    return sync_records[play_index.load(std::memory_order_acquire)].load(std::memory_order_acquire).row;
}

uint64_t sound_late_blocks() { return late_blocks.load(std::memory_order_relaxed); }

SongPosition song_position_ahead(Song* song, uint64_t ahead_ns) {
    if (!song || !sync_records || ring_length < 1 || block_length < 1 || mix_rate < 1) return {0, 0};
    uint64_t now = 0;
    if (!device->frames_audible || !device->frames_audible(&now)) now = device->frames_played();
    // Blocks more than half a ring ahead may already hold the next lap.
    const auto rate = static_cast<uint64_t>(mix_rate);
    const uint64_t limit = static_cast<uint64_t>(ring_length / 2);
    uint64_t ahead = ahead_ns / 1000000000u * rate + ahead_ns % 1000000000u * rate / 1000000000u;
    if (ahead > limit) ahead = limit;
    const uint64_t at = (now + ahead) % static_cast<uint64_t>(ring_length);
    const auto b = static_cast<size_t>(at / static_cast<uint64_t>(block_length));
    const auto offset = static_cast<uint16_t>(at % static_cast<uint64_t>(block_length));
    const SyncRecord r = sync_records[b].load(std::memory_order_acquire);
    if (offset < r.row_start) return {r.order_before, r.row_before};
    return {r.order, r.row};
}

Song* sound_init() {
    sound_set_file_callbacks(memory_file_open, memory_file_close, memory_file_read, memory_file_seek,
                             memory_file_tell);
    sound_open_output(44100);
    app_song = song_load(nullptr, nullptr);
    return app_song;
}

int sound_play() { return song_play(app_song); }
