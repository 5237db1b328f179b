// Sound output: the voices that sound the player's tracks, the resampling
// mixer, a playback (a player and its voices mixed block by block, with the
// song position of each block), the block server that hands its frames out
// in any slices, and the feeder that keeps a device's ring filled ahead of
// what is heard, with the watch that alone waits on the device. Everything
// is an instance: nothing here is shared between two playbacks or two feeders.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "player.h"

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

// Which way a voice walks its sample (backward only in a ping-pong loop).
enum class Direction : int32_t { forward = 1, backward = 2 };

struct Voice {
    const Sample* sample;  // null while silent
    int32_t slot;          // own index in the mixer's voices
    int32_t mix_volume;    // x 256: 0..127.5 (up to 508 after a large set volume)
    int32_t mix_panning;   // 0..255, 0 left
    int32_t left_volume;   // x 256, as mix_volume: the gains the ramps lead to
    int32_t right_volume;
    uint32_t position;       // 32.32 play position, integer part
    uint32_t position_frac;  // fraction, units of 2^-32
    uint32_t speed_frac;     // 32.32 step per frame, fraction
    uint32_t speed_int;      // integer part
    Direction direction;
    int32_t ramp_target_left;
    int32_t ramp_target_right;
    int32_t ramp_left;   // applied gain, x 256 as left_volume; during a ramp, the one it began from
    int32_t ramp_right;
    float ramp_step_left;
    float ramp_step_right;
    int32_t ramp_count;  // frames of the ramp still to go
    StepCache step_cache;
};

// Each track sounds on voice t or its partner t + max_channels (a new note
// moves it, leaving the old one to fade out): two voices a track, all mixed.
constexpr int voice_count = 2 * max_channels;
constexpr int mixed_voices = voice_count;

// How the mixer reads between two sample values: linear interpolation (the
// player's own sound), a four-value cubic (Catmull-Rom) or an eight-value
// Kaiser-windowed sinc. The two better ones cost more and go frame by frame.
enum class Interpolation : int32_t { linear = 0, cubic = 1, sinc = 2 };

// Each track's gain at full volume.
constexpr std::array<float, max_channels> full_track_volumes() {
    std::array<float, max_channels> volumes{};
    volumes.fill(1.0f);
    return volumes;
}

// The work a mixer did, for those who measure it.
struct MixCounters {
    int64_t voice_frames = 0;   // frames resampled for voices that add something
    int64_t passes_jumped = 0;  // loop passes a silent voice skipped at once
};

// The voices of one playback and the settings they are mixed with.
struct Mixer {
    Voice voices[voice_count];
    int32_t rate;          // Hz
    int32_t ramp_length;   // frames, 128 at 44,100 Hz
    float ramp_length_reciprocal;
    bool vector_path;      // eight frames at a time where the processor allows
    bool wide_path;        // and the steady runs in 512-bit registers where it allows
    // Silent looping voices moved over many loop passes at once (the same
    // result as pass by pass; tests compare both).
    bool ghost_jumps;
    // Where a benchmark or a test counts the mixer's work; none in play.
    MixCounters* counters = nullptr;
    std::vector<float> rows;  // the sums as rows of left and right while mixing
    uint32_t muted_tracks = 0;  // bit t: track t sounds at no gain
    // Track t's gain (0..1) on its voices' gains, so a change ramps like a
    // mute; 1 leaves them exactly as they are.
    std::array<float, max_channels> track_volumes = full_track_volumes();
    // Stereo width, percent (0..200): each voice's two gains keep their mid
    // and have their side scaled; 100 leaves them exactly as they are.
    int32_t stereo_separation = 100;
    // The playing module's panning law (panning_law_*), as the last voice
    // update found it.
    uint8_t panning_law = panning_law_linear;
    Interpolation interpolation = Interpolation::linear;
    // Told of every trigger after its voice started (a playback that keeps
    // its tracks notes the strike); no update when none.
    TrackHook on_trigger{nullptr, nullptr};
    // The voice that sounds each track now: t or its partner.
    uint8_t track_voices[max_channels];
};

// Silent voices and the settings for `rate`; the track mutes, volumes,
// stereo separation and interpolation stay. 0 for a rate that gives no ramp.
int mixer_start(Mixer& mixer, int32_t rate);
// Mutes or restores track 0..max_channels-1: its voices fade to no gain, or
// back to their own, over a ramp.
void mixer_set_track_mute(Mixer& mixer, int32_t track, bool muted);
// Track 0..max_channels-1's gain, 0..1 (clamped), reached over a ramp.
void mixer_set_track_volume(Mixer& mixer, int32_t track, float volume);
// The stereo width, percent 0..200 (clamped), reached over a ramp: a
// voice's gains l and r become mid + side x percent / 100 and mid - side x
// percent / 100 (mid (l + r) / 2, side (l - r) / 2), never below zero, so
// 0 gives both sides the same gain and 100 the gains as they were.
void mixer_set_stereo_separation(Mixer& mixer, int32_t percent);
// How the voices are read between sample values from the next mixed frame
// on (no ramp: the change is small). Builds the sinc's table the first time.
void mixer_set_interpolation(Mixer& mixer, Interpolation mode);

// The hook the player calls after each track's row or tick: triggers (on
// the track's partner voice when its own still sounds), gains from volume
// and panning, the step from the period. `context` is the Mixer.
void voice_update(void* context, const Player& player, const TrackUpdate& update);
inline TrackHook mixer_hook(Mixer& mixer) { return TrackHook{voice_update, &mixer}; }

// ---------------------------------------------------------------------------
// The resampling mixer.

// A 32.32 fixed-point sample position or step as a voice stores it: integer
// part in the upper word, fraction in units of 2^-32 in the lower.
struct Fixed32 {
    uint64_t raw;
    static constexpr Fixed32 of(uint32_t integer, uint32_t fraction) {
        return {(static_cast<uint64_t>(integer) << 32) | fraction};
    }
    constexpr uint32_t integer() const { return static_cast<uint32_t>(raw >> 32); }
    constexpr uint32_t fraction() const { return static_cast<uint32_t>(raw); }
};

// A 32.32 sample position while the mixer walks a voice, in units of 2^-32
// sample: signed, since a reflection at the first value lands a little
// below 0, and wide enough for any step times any count of frames.
class Position {
public:
    constexpr Position() = default;
    // A voice's stored position, its 64 bits read as signed (so one of 2^31
    // samples or more, which no sample reaches, stands below 0).
    static constexpr Position stored(Fixed32 f) { return Position(static_cast<int64_t>(f.raw)); }
    static constexpr Position samples(uint32_t n) {
        return Position(static_cast<Wide>(static_cast<uint64_t>(n) << 32));  // shifted in 64 bits: it fits
    }
    static constexpr Position units(int64_t n) { return Position(n); }

    constexpr Position plus(Position d) const { return Position(raw + d.raw); }
    constexpr Position minus(Position d) const { return Position(raw - d.raw); }
    constexpr Position times(int64_t n) const {
        // One 64-by-64-bit multiplication where this fits 64 bits.
        if (fits_64(raw)) return Position(static_cast<Wide>(static_cast<int64_t>(raw)) * n);
        return Position(raw * n);
    }
    // Moved by `frames` (>= 0) steps of `step` units, backward or forward.
    constexpr Position moved(uint64_t step, int64_t frames, bool backward) const {
        __extension__ typedef unsigned __int128 Product;
        const auto travel = static_cast<Wide>(static_cast<Product>(step) * static_cast<uint64_t>(frames));
        return Position(backward ? raw - travel : raw + travel);
    }
    // Reflected at `mirror`: one unit below it for a position exactly on it.
    constexpr Position reflected_at(Position mirror) const { return Position(2 * mirror.raw - raw - 1); }
    // Half of an even value.
    constexpr Position halved() const { return Position(raw / 2); }
    // In [0, length) and equal to this modulo `length` (> 0).
    constexpr Position modulo(Position length) const {
        const Wide r = raw % length.raw;
        return Position(r < 0 ? r + length.raw : r);
    }
    // How many whole `length`s (> 0) fit below this, rounded toward minus
    // infinity (a count that fits 64 bits).
    constexpr int64_t count_of(Position length) const {
        if (fits_64(raw) && fits_64(length.raw)) {  // the usual case, without a 128-bit division
            const auto a = static_cast<int64_t>(raw), b = static_cast<int64_t>(length.raw);
            return a / b - (a % b < 0 ? 1 : 0);
        }
        const Wide q = raw / length.raw;
        return static_cast<int64_t>(q - (raw % length.raw < 0 ? 1 : 0));
    }
    // Frames of `step` (> 0) units from here to `target` or beyond; 0 when
    // it lies behind.
    constexpr int64_t frames_to_reach(Position target, uint64_t step) const {
        if (target.raw <= raw) return 0;
        const Wide d = target.raw - raw;
        if (fits_64(d)) {
            const auto d64 = static_cast<uint64_t>(d);
            return static_cast<int64_t>(d64 / step + (d64 % step != 0 ? 1 : 0));
        }
        return static_cast<int64_t>(d / step + (d % step != 0 ? 1 : 0));
    }
    // Units from here up to `above`; 0 when it does not lie above. The two
    // are less than 2^64 units apart.
    constexpr uint64_t units_up_to(Position above) const {
        return above.raw > raw ? static_cast<uint64_t>(above.raw - raw) : 0;
    }
    // The same fraction at sample `integer`.
    constexpr Position at_sample(uint32_t integer) const {
        return Position(static_cast<Wide>((static_cast<uint64_t>(integer) << 32) | fraction()));
    }
    // The integer part's low 32 bits and the fraction.
    constexpr uint32_t sample() const { return static_cast<uint32_t>(static_cast<uint64_t>(raw >> 32)); }
    constexpr uint32_t fraction() const { return static_cast<uint32_t>(raw); }
    // The low 64 bits: what a voice stores, and the position the inner loops
    // step in 64-bit arithmetic.
    constexpr uint64_t bits() const { return static_cast<uint64_t>(raw); }

    friend constexpr bool operator==(Position a, Position b) { return a.raw == b.raw; }
    friend constexpr bool operator<(Position a, Position b) { return a.raw < b.raw; }
    friend constexpr bool operator<=(Position a, Position b) { return a.raw <= b.raw; }
    friend constexpr bool operator>(Position a, Position b) { return a.raw > b.raw; }
    friend constexpr bool operator>=(Position a, Position b) { return a.raw >= b.raw; }

private:
    __extension__ typedef __int128 Wide;
    constexpr explicit Position(Wide r) : raw(r) {}
    static constexpr bool fits_64(Wide x) { return x == static_cast<int64_t>(x); }
    Wide raw = 0;
};

// Where the mixer adds its sums: a row of left and a row of right sums,
// `stride` floats from frame to frame (1 in rows of their own, 2 in an
// interleaved buffer, left then right).
struct Frames {
    float* left;
    float* right;
    ptrdiff_t stride;
    Frames after(int32_t frames) const { return {left + frames * stride, right + frames * stride, stride}; }
};

// Adds the mixed voices (0..63) into `frames` stereo frames of floats.
void mix_voices(Mixer& mixer, float* buffer, int32_t frames);
// The same into rows of sums.
void mix_voices_into(Mixer& mixer, Frames sums, int32_t frames);
// As mix_voices_into, and each track's voices once more into rows of its
// own (for levels): track t's left row at track_rows + 2 t row_length, its
// right row row_length after it, both from frame `first`. Bit t of `mixed`
// is set for a track (below `tracks`) that put anything there; the rows of
// the others are left as they were, to be read as silence. The sums are the
// same bits as without.
void mix_voices_into_tracks(Mixer& mixer, Frames sums, float* track_rows, int32_t row_length, int32_t first,
                            int32_t tracks, int32_t frames, uint32_t& mixed);
// Adds one voice.
void mix_voice(Mixer& mixer, Voice* voice, float* buffer, int32_t frames);
// Frames a voice sounds on from where it stands before its sample runs out:
// INT64_MAX for a looping one, 0 for none.
int64_t voice_frames_left(const Voice& voice);
// Whether a voice adds nothing: zero gains and no ramp left to run. Only its
// position moves.
inline bool voice_silent(const Voice& v) {
    return v.left_volume == 0 && v.right_volume == 0 && v.ramp_left == 0 && v.ramp_right == 0 && v.ramp_count == 0;
}
// Whether this processor takes the eight-frame path (the result is the same
// either way; tests compare both).
bool vector_path_available();
// Whether it has the 512-bit registers of the wide path (the same result).
bool wide_path_available();

// Sums as rows: the interleaved buffer's frames copied into `rows` (grown as
// needed) with the eight-frame path, else the buffer itself; give_rows copies
// them back.
Frames take_rows(std::vector<float>& rows, float* buffer, int32_t frames, bool vector_path);
void give_rows(const Frames& sums, float* buffer, int32_t frames);
// Zeroes `frames` stereo frames of floats.
void mix_clear(float* buffer, int32_t frames, bool vector_path = vector_path_available());
// Rounds, clamps and packs `frames` stereo frames to 16 bits.
void clip_to_pcm16(int16_t* destination, const float* source, int32_t frames,
                   bool vector_path = vector_path_available());
// The same from rows of sums of stride 1, into interleaved frames.
void clip_rows_to_pcm16(int16_t* destination, const Frames& sums, int32_t frames,
                        bool vector_path = vector_path_available());

// ---------------------------------------------------------------------------
// Playback: a player and its voices, the one place where ticks run and turn
// into mixed frames, and where the frames at which rows begin are kept.

// Frames of one block at `rate`: a fiftieth of a second, a multiple of 4.
// The block every caller that mixes ahead hands out (stream, page, tools);
// 0 for a rate below 1.
constexpr int32_t block_length_for(int32_t rate) { return rate < 1 ? 0 : ((rate / 50) + 3) & ~3; }

// Frames of `elapsed_ns` at `rate`, exactly, without overflow for centuries.
inline uint64_t frames_in(uint64_t elapsed_ns, int32_t rate) {
    const auto r = static_cast<uint64_t>(rate);
    return elapsed_ns / 1000000000u * r + elapsed_ns % 1000000000u * r / 1000000000u;
}

// Where the song stood from a row start on: the frame of the playback at
// which the row's first tick ran, counted from playback_start (seeks move
// no frame count), its order and row, the tempo, and the song time there.
struct RowStart {
    int64_t frame;
    int32_t order;
    int32_t row;
    int32_t speed;
    int32_t bpm;
    int64_t song_frame;
    bool song_end;  // the row start where the song came back to a row it had played
};

// Recent row starts, a ring written by the thread that mixes and read by
// any other without a lock: each entry is three atomic words, and a reader
// takes an entry only while the ring has not come round over it.
struct RowStartRing {
    static constexpr int64_t length = 4096;  // over 30 s of rows at the fastest tempo
    static constexpr int words_per_row = 3;
    std::unique_ptr<std::atomic<uint64_t>[]> words =
        std::make_unique<std::atomic<uint64_t>[]>(static_cast<size_t>(words_per_row * length));
    std::atomic<int64_t> written{0};
};

// A track's voice as a tick left it, for the state at any frame of that tick.
struct TrackTick {
    const Sample* sample;  // null while silent
    uint32_t position;     // the 32.32 position and step after the tick
    uint32_t position_frac;
    uint32_t speed_int;
    uint32_t speed_frac;
    int32_t volume;   // 0..64, envelope, fade-out and global volume applied
    int32_t panning;  // 0..255, envelope applied
};

// A note a track struck.
struct TrackStrike {
    int64_t frame;  // the first frame of the tick that struck it
    int16_t note;   // 1..96
    int16_t instrument;
    int16_t sample;  // in the instrument
};

// When an instrument or sample was struck last: `last`, and `settled` as it
// stood before mix call `call` (a note struck later in a call than the
// frames handed out so far is not heard yet).
struct Strike {
    int64_t last = -1;
    int64_t settled = -1;
    int64_t call = -1;
};

// The tracks tick by tick over the last ticks, the notes each struck, and
// the strikes of every instrument and sample: kept by a playback once
// playback_keep_tracks has made room (written and read by the thread that
// mixes).
struct TrackHistory {
    static constexpr int64_t length = 64;        // ticks: many blocks at any tempo a tracker writes
    static constexpr int64_t strikes_kept = 16;  // notes a track
    int32_t tracks = 0;                          // the module's, 0 while nothing is kept
    int64_t written = 0;                         // ticks noted
    int64_t tick_frames[length];
    // The tracks' voices are noted tick by tick only once asked for (it
    // costs a little every tick), from tick `ticks_from` on; before that
    // the voices as they stand now stand in.
    bool keep_ticks = false;
    int64_t ticks_from = 0;
    std::vector<TrackTick> ticks;  // length x tracks
    TrackStrike strikes[max_channels][strikes_kept];
    int64_t struck[max_channels];  // notes struck by each track
    std::vector<Strike> instruments;
    std::vector<Strike> samples;  // max_instrument_samples per instrument
    int64_t call = 0;             // mix calls so far
    int64_t call_start = 0;       // the frame the current one began at
    int64_t tick_frame = 0;       // the frame of the tick running
};

struct Playback {
    Player player;
    Mixer mixer;
    int32_t block_length;  // frames
    int64_t frame;         // frames mixed since the start
    int64_t song_frame;    // the song time of the next frame: a seek and the song's end move it back
    int64_t end_frame;     // the frame (as `frame`) of the song's first end; -1 before it
    std::vector<float> block;  // one block of sums: a row of left, then a row of right
    RowStartRing row_starts;
    // A second player that finds the song time a song's end goes back to,
    // made at the start so that mixing never allocates.
    std::unique_ptr<Player> finder;
    // The master gain, reached over a ramp as the frames are handed out.
    float gain;
    float gain_target;
    float gain_step;      // per frame while the fade runs
    int32_t gain_frames;  // frames of the fade still to go
    TrackHistory history;
};

// Play start at `rate` (fresh player and voices). 0 for a rate that gives
// no block.
int playback_start(Playback& playback, const Module& module, int32_t rate);

// Adds the next `frames` frames into rows of sums (ticks run as they fall
// due; no sums: the ticks run and nothing is mixed).
void playback_mix_rows(Playback& playback, Frames sums, int32_t frames);
// With `track_rows` (not null): each track's own share of the sums into its
// rows too, as mix_voices_into_tracks with a row length of `frames`; returns
// the bits of the tracks that put anything there (the others' rows are not
// written).
uint32_t playback_mix_rows(Playback& playback, Frames sums, int32_t frames, float* track_rows);
// The same into an interleaved buffer.
void playback_mix(Playback& playback, float* buffer, int32_t frames);
// The next block into `pcm` (block_length frames, left then right).
void playback_render_block(Playback& playback, int16_t* pcm);

// Moves to the row start at (order, row), or to the last row start at or
// before `song_frame` frames of play, with the tempo, volumes, loop counters
// and effect memories playing from the start gives there; the voices
// sounding before fade out. 0 for a position outside the song.
int playback_seek(Playback& playback, int32_t order, int32_t row);
int playback_seek_frame(Playback& playback, int64_t song_frame);

// The master gain (0 to 4), reached over one ramp of the frames handed
// out after the call: playback_apply_gain scales them (in the order they
// go out), where playback_gain_applies says it changes anything.
void playback_set_gain(Playback& playback, float gain);
bool playback_gain_applies(const Playback& playback);
void playback_apply_gain(Playback& playback, Frames sums, int32_t frames);

// The row sounding at frame `frame` of the playback: the last row start at
// or before it that the ring still holds (the oldest it holds for a frame
// before that). False before any row start. Safe from any thread.
bool playback_row_at(const Playback& playback, int64_t frame, RowStart& at);
// The first song end in frames [from, before) that the ring still holds.
bool playback_next_end(const Playback& playback, int64_t from, int64_t before, int64_t& frame);
// The latest row start: where the row mixed last began. Safe from any thread.
bool playback_last_row_start(const Playback& playback, RowStart& at);

// Makes room to keep the tracks tick by tick and the strikes (allocates),
// and notes the strikes from then on; 0 when memory runs out. The playback
// must then stay where it is (its mixer points to it).
int playback_keep_tracks(Playback& playback);
// Notes each track's voice tick by tick from the next tick on, so that
// playback_track_at answers for any frame of the ticks after it (before,
// the voices as they stand after the last tick stand in).
void playback_keep_ticks(Playback& playback);
// Track `track` (0..channels-1) as it stood at frame `frame`: the tick at or
// before it, and the frame that tick began at. False when the history holds
// no such tick (before the first). A tick before playback_keep_ticks reads
// as the voices stand now, with the frame of the last tick.
bool playback_track_at(const Playback& playback, int32_t track, int64_t frame, TrackTick& at, int64_t& tick_frame);
// Whether the track's voice still plays its sample at `frame` (of the tick
// `at` was taken at, frame `tick_frame`): a sample without a loop runs out.
bool track_tick_playing(const TrackTick& at, int64_t tick_frame, int64_t frame);
// The last note track `track` struck at or before `frame`; false for none.
bool playback_track_strike(const Playback& playback, int32_t track, int64_t frame, TrackStrike& strike);
// The frame instrument `instrument` / its sample `sample` was struck last at
// or before `frame`, which lies no earlier than the start of the last mix
// call; -1 never (also for an index out of range).
int64_t playback_instrument_struck(const Playback& playback, int32_t instrument, int64_t frame);
int64_t playback_sample_struck(const Playback& playback, int32_t instrument, int32_t sample, int64_t frame);
// Forgets what was mixed from `frame` on (no earlier than the start of the
// last mix call), as if mixing had stopped there: the frame count, row
// starts, ticks and strikes. Only before a seek, and only where no other
// thread reads the row starts.
void playback_forget_from(Playback& playback, int64_t frame);

// ---------------------------------------------------------------------------
// The block server: a playback mixed in whole blocks, exactly as the offline
// renderer mixes them, handed out in any number of frames, so that every
// caller hears the same bits however it slices the song. It counts the
// returns to a played row (the song's ends), keeps the song position of the
// last frame handed out and, on request, each track's level over a call.

// Where the song stands: a row, the tempo there and the song time.
struct SongSpot {
    int32_t order;
    int32_t pattern;
    int32_t row;
    int32_t speed;  // ticks per row
    int32_t bpm;
    double seconds;  // the song time of the frames handed out so far
};

// One track's level over the frames of a call, full scale 1.0.
struct TrackLevel {
    float peak_left;
    float peak_right;
    float rms_left;
    float rms_right;
};

// What a track sounds at a frame: its last strike, its voice, its level.
struct TrackState {
    int32_t note;        // 1..96, 0 none yet
    int32_t instrument;  // of that note, -1 none
    int32_t sample;      // in the instrument, -1 none
    int32_t volume;      // 0..64
    int32_t panning;     // 0..255
    double frequency;    // Hz the sample plays at, 0 when none plays
    bool sounding;
    bool muted;
    int64_t struck_frame;  // -1 none
    TrackLevel level;      // of the last call
};

// The returns to a played row that rendering goes on through without end.
constexpr int32_t repeat_forever = -1;

struct BlockServer {
    const Module* module = nullptr;
    std::unique_ptr<Playback> playback;
    std::vector<float> block;   // the current block's sums: a row of left, then a row of right
    std::vector<float> scaled;  // a slice of them times the master gain
    // Each track's share of the block's sums, a row of left and a row of
    // right per track, while levels are measured.
    std::vector<float> track_rows;
    int64_t block_start = 0;  // the playback's frame at the block's first
    int32_t filled = 0;       // frames in the block
    int32_t served = 0;       // frames of it handed out
    int64_t served_total = 0;  // frames handed out since the start: the server's clock
    SongSpot position{};
    int32_t repeat = 0;   // the returns to play through, or repeat_forever
    int32_t returns = 0;  // returns played through since the start or the last seek
    bool ended = false;
    bool levels = false;           // measure the tracks' levels
    bool block_levels = false;     // the block was mixed with the tracks' rows
    bool levels_read_zero = true;  // every track's levels of the last call are 0
    uint32_t block_tracks = 0;     // and these tracks put anything there
    struct LevelSums {
        float peak_left;
        float peak_right;
        double squares_left;
        double squares_right;
    };
    LevelSums level_sums[max_channels];
    TrackLevel track_levels[max_channels];  // of the last call
};

// Starts `module` at `rate` (allocates; may throw std::bad_alloc). 0 for a
// rate the playback cannot start at or when the history finds no memory.
int server_start(BlockServer& server, const Module& module, int32_t rate);
// Hands out up to `count` frames, interleaved left then right: 16-bit as the
// offline renderer writes them, or floats at full scale 1.0, unclipped.
// Fewer only at a song's end the repeat count does not play through.
size_t server_render_s16(BlockServer& server, int16_t* frames, size_t count);
size_t server_render_f32(BlockServer& server, float* frames, size_t count);
// Starts over at the row start of (order, row), or at the last row start at
// or before `seconds` of song time; the count of returns starts again.
// 0 for a position outside the song.
int server_seek(BlockServer& server, int32_t order, int32_t row);
int server_seek_seconds(BlockServer& server, double seconds);
// The position at `frame` of the frames handed out (0..served_total-1);
// false for a frame the row starts no longer reach.
bool server_position_at(const BlockServer& server, int64_t frame, SongSpot& at);
// Track `track` (0..channels-1) at the last frame handed out. From the call
// on the tracks are noted tick by tick (the playback's own bookkeeping).
TrackState server_track(const BlockServer& server, int32_t track);
// Measures the tracks' levels over each call from the next on, or stops.
void server_set_levels(BlockServer& server, bool on);
// The returns to a played row to play through (repeat_forever: no end).
void server_set_repeat(BlockServer& server, int32_t count);
// When instrument `instrument` (or its sample `sample`) was struck last at
// or before the last frame handed out; -1 never.
int64_t server_instrument_struck(const BlockServer& server, int32_t instrument);
int64_t server_sample_struck(const BlockServer& server, int32_t instrument, int32_t sample);

// ---------------------------------------------------------------------------
// The sound device.

// The device as the feeder sees it: one ring played in a loop from its first
// frame, and a count of the frames played since it started. Every operation
// but the thread's gets the device's own context (see device_watch_begin).
struct AudioDeviceOps {
    int (*open)(void* device, int32_t rate);  // 1 when open
    // Loops the ring from ring frame `from` on (0..frames-1), its count from 0.
    void (*start)(void* device, const int16_t* ring, int32_t frames, int32_t from);
    uint64_t (*frames_played)(void* device);  // 64-bit: no wrap in any lifetime
    void (*stop)(void* device);   // stop reading the ring; it may then be rewritten
    void (*close)(void* device);
    void (*mixer_thread_started)();  // may be null: called on the thread that fills the ring (priority)
    // May be null: 1 and the frames that have reached the speaker, from the
    // sound server's own timing; 0 where the device has no such timing, and
    // frames_played stands in.
    int (*frames_audible)(void* device, uint64_t* frames);
    // May be null (such a device is never lost): why the device failed (its
    // server went away, it was removed), or null while it plays. Quick: it
    // only reads what the device has noted.
    const char* (*lost)(void* device);
    // May be null (never found again): once lost, opens the device afresh
    // (to be started next). 1 when it is open; 0, without a word, while it
    // is still gone. May take as long as the device's own connecting does.
    int (*reopen)(void* device);
};

// ---------------------------------------------------------------------------
// The device watch: a thread of its own that alone waits on a device, and a
// count of frames played that never stops. While the device plays, the
// count is the device's (polled every few milliseconds, carried on between
// two polls by the clock); once the device is lost, or stops answering, the
// clock carries the count on from where it stood, the device is tried again
// every half second, and when it plays again it picks the ring up at the
// frame the count has reached, so that sound and pictures stay in step. Its
// owner and the threads that mix read the count without ever waiting on the
// device; the watch says in a line when the device is lost and found.

// The steady clock the watch counts by, in ns.
uint64_t watch_now_ns();

// How the watch's count stood when it was last noted.
struct WatchClock {
    enum class Mode : int32_t { stopped, device, clock };
    Mode mode = Mode::stopped;
    uint64_t played = 0;     // frames, at `at_ns`
    uint64_t audible = 0;    // frames at the speaker then, where the device knows them
    bool has_audible = false;
    bool moving = false;     // the device's count moved at the last poll: the clock carries it on
    uint64_t at_ns = 0;      // steady clock
};

// What a watch has to say of its device.
enum class DeviceNews : int32_t { lost, found };

struct DeviceWatch {
    const AudioDeviceOps* ops = nullptr;
    void* device = nullptr;
    int32_t rate = 0;
    // Timings a test may shorten while the watch's and the mixer's threads
    // read them, hence atomic.
    std::atomic<uint64_t> poll_ns{5'000'000};
    uint64_t retry_ns = 500'000'000;  // between two tries of a lost device
    std::atomic<uint64_t> stall_ns{1'000'000'000};  // a poll that took longer: the device is taken for lost
    // The steady clock, ns; a test may swap in its own while the mixer
    // thread reads it, hence atomic.
    std::atomic<uint64_t (*)()> now{watch_now_ns};
    // Told, on the watch's thread, each line worth saying ("the sound device
    // was lost ...", "... is back ...: the sound plays on") with the count
    // then (where it was lost, where the sound goes on); may be null.
    void (*say)(void* context, DeviceNews news, const char* line, uint64_t frames) = nullptr;
    void* say_context = nullptr;
    // The device and what the owner wants of it: under `mutex`, which the
    // watch's thread holds while it calls the device.
    std::mutex mutex;
    std::condition_variable wake;
    bool quit = false;
    const int16_t* ring = nullptr;  // the ring to loop; null while stopped
    int32_t ring_frames = 0;
    bool lost = false;
    uint64_t offset = 0;      // the count at the device's frame 0
    uint64_t next_try_ns = 0;
    std::thread thread;
    // What readers take: under `clock_mutex`, held only to copy it.
    mutable std::mutex clock_mutex;
    WatchClock clock;
    char lost_reason[160] = {};  // while lost
    uint64_t lost_ns = 0;        // since when
    std::atomic<uint64_t> polls{0};  // the thread's rounds, for those who wait for one
};

// Watches `device` (open; `ops` over it must outlive the watch) at `rate`,
// from a thread of its own unless `threaded` is false (then
// device_watch_step does its rounds). 0 when no thread can be started.
int device_watch_begin(DeviceWatch& watch, const AudioDeviceOps& ops, void* device, int32_t rate,
                       bool threaded = true);
// Stops the thread (the device stays as it is). Harmless when not begun.
void device_watch_end(DeviceWatch& watch);
// Starts the device looping `ring` (which stays valid until the next stop)
// and the count from 0; on a lost device, the clock counts and the device
// is tried again at once.
void device_watch_play(DeviceWatch& watch, const int16_t* ring, int32_t frames);
// Stops the device reading the ring (it may then be rewritten) and holds
// the count where it stands.
void device_watch_stop(DeviceWatch& watch);
// The count: frames played since device_watch_play. Never waits on the
// device; safe from any thread.
uint64_t device_watch_played(const DeviceWatch& watch);
// The frames at the speaker, where the device knows them from its own
// timing (or the clock counts): true and `frames`; false otherwise, and
// device_watch_played stands in.
bool device_watch_audible(const DeviceWatch& watch, uint64_t& frames);
// True while the device is lost, with why and since when (steady clock ns).
bool device_watch_lost(const DeviceWatch& watch, std::string& reason, uint64_t& since_ns);
// One round of the watch on the calling thread (polls the device, or tries
// a lost one again when that is due): what its thread does every few
// milliseconds, for a watch begun without one.
void device_watch_step(DeviceWatch& watch);

// ---------------------------------------------------------------------------
// The feeder: the ring a device loops, kept filled a lead ahead of what is
// heard, block by block, from a source, with where the song stood at each
// block's end. Frames are counted from the song's start ("feeder frames");
// the device counts from its last start, at `base`. It reaches the device
// only through its watch: filling reads the watch's count and never waits
// on the device, so a lost or stalled device leaves the song going (silent)
// until the watch finds it again where the song is then. Driven either by
// its owner (feeder_pump every few milliseconds, with pause and seek) or by
// a thread of its own (feeder_run).

// Where the song stood after a block.
struct FeedMark {
    int64_t end;  // the feeder frame after the block's last
    SongSpot spot;
    std::array<float, max_channels> levels;  // each track's peak in the block (0..1), where the source measures them
};

// What a feeder renders from: up to `frames` frames (left then right) into
// `pcm`, fewer only at the song's end, and in `mark` (its `end` aside)
// where the song stands after them.
struct FeedSource {
    int32_t (*render)(void* context, int16_t* pcm, int32_t frames, FeedMark& mark);
    void* context;
};

struct Feeder {
    DeviceWatch* watch = nullptr;
    FeedSource source{};
    int32_t rate = 0;
    int32_t block = 0;        // frames rendered at once
    int32_t lead = 0;         // frames kept rendered ahead of what is heard
    int32_t ring_frames = 0;
    std::vector<int16_t> ring;     // ring_frames frames, left then right
    std::vector<int16_t> scratch;  // one block
    int64_t base = 0;      // the feeder frame at ring frame 0
    int64_t filled = 0;    // feeder frames rendered from the song
    int64_t silent = 0;    // after the song's end: silence written up to here
    int64_t song_end = -1; // the feeder frame where the song ended, -1 while it plays
    int64_t held = -1;     // paused at this feeder frame, -1 while playing
    // The marks of the blocks not yet heard and the one being heard, oldest
    // first: a ring of fixed size, so that filling never allocates.
    std::vector<FeedMark> marks;
    size_t first_mark = 0;
    size_t mark_count = 0;
    // Owned by the thread while feeder_run drives it.
    std::thread thread;
    std::atomic<bool> quit{false};
    void (*thread_started)() = nullptr;  // called on the thread first (its priority); may be null
    std::atomic<uint64_t> late_blocks{0};  // reached by the device before they were rendered
    std::atomic<uint64_t> rounds{0};       // the thread's rounds, for those who wait for one
    std::atomic<int64_t> rendered{0};      // `filled`, for readers on other threads
};

// A feeder over the watched `watch` at `rate` from `source`: a ring of
// `ring_blocks` blocks, kept `lead` frames ahead (at most the ring less a
// block). Allocates; nothing starts yet.
void feeder_init(Feeder& feeder, DeviceWatch& watch, FeedSource source, int32_t rate, int32_t ring_blocks,
                 int32_t lead);
// Renders the lead from the source's start and starts the device.
void feeder_start(Feeder& feeder);
// Renders what the lead asks for from the frame heard on: a round of the
// owner's loop (or of the thread's).
void feeder_pump(Feeder& feeder);
// Pumps every few milliseconds on a thread of its own until feeder_halt.
// 0 when no thread can be started.
int feeder_run(Feeder& feeder);
void feeder_halt(Feeder& feeder);
// The feeder frame being heard (where it is held while paused).
int64_t feeder_heard(const Feeder& feeder);
// The mark of the block that holds feeder frame `frame` (the last block's
// after them); null before any block.
const FeedMark* feeder_mark_at(const Feeder& feeder, int64_t frame);
// Where the song stands at feeder frame `frame`: the block's mark, its
// seconds taken back to the frame. False before any block.
bool feeder_spot_at(const Feeder& feeder, int64_t frame, SongSpot& spot);
// Frames rendered but not heard yet.
int64_t feeder_ahead(const Feeder& feeder);
// True once everything up to the song's end has been heard.
bool feeder_finished(const Feeder& feeder);
// Pause holds the frame being heard; resume plays on from it.
void feeder_pause(Feeder& feeder);
void feeder_resume(Feeder& feeder);
// After the source moved (a seek): what was rendered ahead is dropped and
// play goes on (or stays paused) from the source's new position at once.
void feeder_restart(Feeder& feeder);
// The source plays on after its end was rendered (a loop switched on): render on.
void feeder_continue(Feeder& feeder);
// Stops the device reading the ring and the thread, if any.
void feeder_stop(Feeder& feeder);

// ---------------------------------------------------------------------------
// The show's stream: a device under its watch, fed from a playback by a
// feeder on a thread of its own; the pictures ask the playback which row
// begins where, to the frame.

struct Stream {
    const AudioDeviceOps* device = nullptr;
    void* device_context = nullptr;  // the caller's, handed to every operation
    bool device_open = false;
    // The device is called from the watch's thread (and by play and stop);
    // the feeder's thread and the pictures read its count.
    std::unique_ptr<DeviceWatch> watch;
    // What the watch says of the device (lost, back), on its thread; set
    // before stream_open. May be null.
    void (*say)(void* context, DeviceNews news, const char* line, uint64_t frames) = nullptr;
    void* say_context = nullptr;
    Playback* playback = nullptr;  // what plays; the caller's
    int64_t first_frame = 0;       // the playback's frame at the feeder's frame 0
    int32_t rate = 0;
    int32_t block_length = 0;  // frames, 884 at 44,100 Hz
    std::unique_ptr<Feeder> feeder;  // while it plays
};

// Opens the device (`ops` over `device`, which must outlive the stream's
// use of it) at `rate`. 0 when the device or the rate fails.
int stream_open(Stream& stream, const AudioDeviceOps& ops, void* device, int32_t rate);
// Stops the feeder and closes the device.
void stream_close(Stream& stream);
// Fills the ring from the playback, starts the device and the feeder's
// thread. 0 when nothing can play (no device, or no thread: then silence).
int stream_play(Stream& stream, Playback& playback);
// Stops the feeder; the device stops reading the ring.
void stream_stop(Stream& stream);
// Blocks rendered after the device had reached them, since the last play.
uint64_t stream_late_blocks(const Stream& stream);

// The order and row audible `ahead_ns` nanoseconds from now (at most half a
// ring ahead), to the frame: for a picture that will be shown then. 0, 0
// when nothing plays.
struct SongPosition {
    int order;
    int row;
};
SongPosition stream_position_ahead(const Stream& stream, uint64_t ahead_ns);
// The song time (seconds) at device frame `frames` of the stream: the time
// the row sounding there began, plus the frames since. 0 when nothing plays.
double stream_song_seconds(const Stream& stream, uint64_t frames);

