// Sound output: mixer voices, the resampling mixer, the output stream with
// its mixer thread and the per-block sync records the pictures follow.
#pragma once

#include <atomic>
#include <cstdint>

struct Song;
struct Sample;
struct Channel;

// ---------------------------------------------------------------------------
// Voices.

// The step last worked out from a track's period: the same period, delta,
// frequency table and mixing rate give the same step, without the power of
// two the linear table needs.
struct StepCache {
    int32_t valid;   // 1 once a step is kept (whole words: a voice has no padding)
    int32_t linear;  // the frequency table: 1 linear, 0 Amiga
    int32_t period;
    int32_t period_delta;
    int32_t rate;
    uint32_t speed_int;
    uint32_t speed_frac;
};

struct MixChannel {
    int32_t slot;          // own index in voice_pool
    int32_t mix_volume;    // 0..127 (up to 508 after a large set volume)
    int32_t mix_panning;   // 0..255
    uint32_t start_offset; // samples, consumed by the next trigger
    Sample* sample;        // null while silent
    int32_t left_volume;
    int32_t right_volume;
    uint32_t position;       // 32.32 play position, integer part
    uint32_t position_frac;  // fraction, units of 2^-32
    uint32_t speed_frac;     // 32.32 step per frame, fraction
    uint32_t speed_int;      // integer part
    int32_t direction;       // 1 forward, 2 backward
    int32_t ramp_target_left;
    int32_t ramp_target_right;
    int32_t ramp_left;   // applied gain x 256
    int32_t ramp_right;
    float ramp_step_left;
    float ramp_step_right;
    int32_t ramp_count;  // frames of the ramp still to go
    StepCache step_cache;
};

constexpr int voice_pool_size = 256;
constexpr int mixed_voices = 64;
extern MixChannel voice_pool[voice_pool_size];

void voice_pool_reset();
void channel_update_voice(Channel& channel, Sample& sample, Song& song);

// ---------------------------------------------------------------------------
// Output settings, computed when the device is opened.

extern int32_t mix_rate;      // Hz
extern int32_t buffer_ms;     // 1000
extern int32_t block_length;  // frames, 884 at 44,100 Hz
extern int32_t ring_length;   // frames, 88,400
extern int32_t block_count;   // 100
extern int32_t ramp_length;   // frames, 128
extern float ramp_length_reciprocal;

// ---------------------------------------------------------------------------
// The resampling mixer.

// A 32.32 fixed-point sample position or step: integer part in the upper
// word, fraction in units of 2^-32 in the lower.
struct Fixed32 {
    uint64_t raw;
    static constexpr Fixed32 of(uint32_t integer, uint32_t fraction) {
        return {(static_cast<uint64_t>(integer) << 32) | fraction};
    }
    constexpr uint32_t integer() const { return static_cast<uint32_t>(raw >> 32); }
    constexpr uint32_t fraction() const { return static_cast<uint32_t>(raw); }
};

void mix_voices(float* buffer, int32_t frames);
void mix_voice(MixChannel* voice, float* buffer, int32_t frames);
void clip_to_pcm16(int16_t* destination, const float* source, int32_t frames);
// Zeroes `frames` stereo frames of floats.
void mix_clear(float* buffer, int32_t frames);
// The mixer takes four frames at a time where the processor allows; the
// result is the same either way. Tests switch it off to compare.
void mixer_allow_vector_path(bool allowed);

// ---------------------------------------------------------------------------
// Output stream and sync records.

// Where the song stood in one block of the ring: its order and row at the
// block's end and, when that row began inside the block, the frame of the
// block it began at and the position before it. One aligned word, so the
// mixer thread stores it without a lock.
struct alignas(8) SyncRecord {
    uint8_t order;
    uint8_t row;
    uint8_t order_before;  // the position up to `row_start`
    uint8_t row_before;
    uint16_t row_start;    // 0 when order and row already held at the block's start
};

// The device as the output stream sees it: one ring played in a loop from
// its first frame, and a count of the frames played since it started. The
// platform's device is the default; tests put a scripted one in its place.
struct AudioDeviceOps {
    int (*open)(int32_t rate);  // 1 when open
    void (*start)(const int16_t* ring, int32_t frames);
    uint64_t (*frames_played)();  // 64-bit: no wrap in any lifetime
    void (*stop)();   // stop reading the ring; it may then be rewritten
    void (*close)();
    // Optional (may be null): 1 and the frames that have reached the speaker,
    // from the sound server's own timing; 0 where the device has no such
    // timing, and frames_played stands in.
    int (*frames_audible)(uint64_t* frames);
};
// Null restores the platform's device. Only while nothing plays.
void sound_set_audio_device(const AudioDeviceOps* device);

int sound_open_output(int32_t rate);
void sound_close_output();
// Computes the output settings for `rate` and resets the voices, without a
// device (sound_open_output does this once the device is open). 0 for a
// rate that gives no block.
int sound_set_rate(int32_t rate);
// Resets the song's playback, takes the buffers and points the stream at
// the song, without prefill, device or thread: the offline renderer then
// calls mix_block itself. 0 for a null song or before the settings exist.
// Play start for the player: playback fields, tempo and fresh tracks on
// their first voices. song_prepare does this and takes the buffers.
void song_reset_playback(Song& song);
int song_prepare(Song* song);
int song_play(Song* song);
int song_stop(Song* song);
int song_get_order(Song* song);
int song_get_row(Song* song);
// The order and row audible `ahead_ns` nanoseconds from now (at most half a
// ring ahead), to the frame: for a picture that will be shown then.
struct SongPosition {
    int order;
    int row;
};
SongPosition song_position_ahead(Song* song, uint64_t ahead_ns);
// Blocks the device reached before the mixer thread had refilled them, since
// the song started playing.
uint64_t sound_late_blocks();
void mix_block();
int mixer_thread();

// Stream state. Only the sync records, play_index and the three flags are
// shared between the threads; everything else belongs to the thread that
// mixes.
extern Song* playing_song;
extern int16_t* pcm_ring;   // ring_length frames, left then right
extern float* mix_buffer;   // ring_length frames, 16-byte aligned
extern std::atomic<SyncRecord>* sync_records;  // block_count records
extern int32_t fill_index;  // the block mix_block fills next
extern std::atomic<int32_t> play_index;  // the block the device plays
extern std::atomic<uint8_t> stop_requested;
extern std::atomic<uint8_t> mixing_busy;
extern std::atomic<uint8_t> thread_exited;

Song* sound_init();
int sound_play();
extern Song* app_song;
