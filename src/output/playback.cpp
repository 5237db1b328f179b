// A playback: the player's ticks and the mixing of its voices, the row
// starts to the frame, the song time and the master gain. Every surface
// (renderer, capture, library, page, output stream) plays through here.
#include <algorithm>
#include <iterator>
#include <new>

#include "output.h"

namespace {

// A row start packed into the ring's three words: the frame; order, row,
// the end mark and the song time; speed and bpm.
constexpr int words_per_row = RowStartRing::words_per_row;
// The packed word holds order in bits 0-7, row in bits 8-15, the end mark in bit 16 and the song
// time from bit 17 up; 17 + 47 fills all 64 bits, so the mask keeps only as much song time as fits
// there.
constexpr uint64_t song_frame_mask = (uint64_t{1} << 47) - 1;

// Fills the three words of slot `written % length`, then publishes `written + 1` with a release
// store. A reader that acquires `written` therefore sees the words of each entry below it. Order
// and row keep only their low byte each. Example: order 3, row 10, no end, song time 1000 packs as
// 3 | 10 << 8 | 1000 << 17.
void note_row_start(Playback& playback, int64_t frame, bool song_end) {
    const Player& player = playback.player;
    RowStartRing& ring = playback.row_starts;
    const int64_t n = ring.written.load(std::memory_order_relaxed);
    const auto slot = static_cast<size_t>(n % RowStartRing::length) * words_per_row;
    const auto byte = [](int32_t v) { return static_cast<uint64_t>(static_cast<uint8_t>(v)); };
    // A negative song time is stored as 0, since the packed field has no sign.
    const uint64_t song = playback.song_frame < 0 ? 0 : static_cast<uint64_t>(playback.song_frame) & song_frame_mask;
    ring.words[slot].store(static_cast<uint64_t>(frame), std::memory_order_relaxed);
    ring.words[slot + 1].store(byte(player.order) | byte(player.row) << 8 | uint64_t{song_end} << 16 | song << 17,
                               std::memory_order_relaxed);
    ring.words[slot + 2].store(static_cast<uint32_t>(player.speed) | uint64_t{static_cast<uint32_t>(player.bpm)} << 32,
                               std::memory_order_relaxed);
    // Published last, so the new entry is never counted before its words are stored.
    ring.written.store(n + 1, std::memory_order_release);
}

// Entry `index` of the ring, if the writer has not come round over it
// while it was read.
bool read_row(const RowStartRing& ring, int64_t index, RowStart& at) {
    // The slot may be rewritten while it is read. The check of `written` after the loads rejects
    // the entry once the writer has moved more than a full ring past `index`.
    const auto slot = static_cast<size_t>(index % RowStartRing::length) * words_per_row;
    const uint64_t frame = ring.words[slot].load(std::memory_order_acquire);
    const uint64_t place = ring.words[slot + 1].load(std::memory_order_acquire);
    const uint64_t tempo = ring.words[slot + 2].load(std::memory_order_acquire);
    // The loads above are acquires: this one cannot move before them.
    if (ring.written.load(std::memory_order_acquire) - index > RowStartRing::length) return false;
    // Unpacks in the same layout that note_row_start packs: word 0 is the frame, word 1 the place,
    // word 2 speed in the low half and bpm in the high half.
    at.frame = static_cast<int64_t>(frame);
    at.order = static_cast<int32_t>(place & 0xFF);
    at.row = static_cast<int32_t>((place >> 8) & 0xFF);
    at.song_end = ((place >> 16) & 1) != 0;
    at.song_frame = static_cast<int64_t>(place >> 17);
    at.speed = static_cast<int32_t>(static_cast<uint32_t>(tempo));
    at.bpm = static_cast<int32_t>(static_cast<uint32_t>(tempo >> 32));
    return true;
}

// The song time at which playing from the start first reaches (order, row).
int64_t song_frame_of(const Playback& playback, int32_t order, int32_t row) {
    // Seeks the separate finder player, not the one that plays, so playback state is untouched. It
    // takes the current module and rate first. The finder is created in playback_start, so that
    // must have run.
    Player& finder = *playback.finder;
    finder.module = playback.player.module;
    finder.rate = playback.player.rate;
    const int64_t frames = player_seek(finder, order, row);
    // A failed or negative seek is answered as song time 0.
    return frames > 0 ? frames : 0;
}

// ---------------------------------------------------------------------------
// The tracks tick by tick.

// The volume a track's note sounds with, 0..64: its volume with tremolo,
// times the volume envelope, the fade-out and the global volume.
int32_t sounding_volume(const Player& player, const Track& track) {
    // Multiplies the four factors in 64 bits and divides by 2^28, adding half a unit first so that
    // halves round up. Example: a product of 3 << 27 (1.5 units) gives (3 << 27 + 1 << 27) >> 28 =
    // 2. The result is clamped to 0..64.
    const int64_t product = static_cast<int64_t>(track.volume_envelope.level) *
                            (static_cast<int64_t>(track.volume) + track.volume_delta) * track.fade_volume *
                            player.global_volume;
    const int64_t volume = (product + (int64_t{1} << 27)) >> 28;  // 64 * 65536 * 64, rounded
    return static_cast<int32_t>(volume < 0 ? 0 : volume > 64 ? 64 : volume);
}

// On the first strike of a new mix call, the previous `last` moves into `settled`. `settled` is
// thus the last strike made before the current call. struck_at falls back to it when no strike of
// this call is early enough.
void strike(Strike& s, const TrackHistory& history, int64_t frame) {
    if (s.call != history.call) {
        s.settled = s.last;
        s.call = history.call;
    }
    s.last = frame;
}

// A trigger of one of an instrument's samples: the note begins to sound.
// The silent stand-ins (no such instrument or sample) strike nothing.
void note_strike(Playback& playback, const TrackUpdate& update) {
    TrackHistory& history = playback.history;
    const Module& module = *playback.player.module;
    const Track& track = *update.track;
    const int32_t instrument = track.instrument_index;
    // Bails out on an instrument past the module's count, on a module without instruments, and on
    // a note past the 96 keymap entries.
    if (instrument >= module.instrument_count || !module.instruments || track.note >= 96) return;
    const uint8_t slot = module.instruments[instrument].keymap[track.note];
    // Only a trigger whose sample is the one the keymap maps this note to counts as a strike.
    if (slot >= max_instrument_samples || module.instruments[instrument].samples[slot] != update.sample) return;
    const int64_t frame = history.tick_frame;
    const int32_t track_index = update.index;
    // Each track keeps its last `strikes_kept` strikes in a ring indexed by the running count
    // `struck`. The note is stored plus one.
    history.strikes[track_index][history.struck[track_index] % TrackHistory::strikes_kept] =
        TrackStrike{frame, static_cast<int16_t>(track.note + 1), static_cast<int16_t>(instrument), slot};
    history.struck[track_index]++;
    // The per-sample summaries are flat: instrument 2, slot 3 lands at 2 * max_instrument_samples
    // + 3.
    strike(history.instruments[static_cast<size_t>(instrument)], history, frame);
    strike(history.samples[static_cast<size_t>(instrument) * max_instrument_samples + slot], history, frame);
}

// The mixer's word of a trigger, for a playback that keeps its tracks.
void note_trigger(void* context, const Player&, const TrackUpdate& update) {
    // `context` is the Playback that playback_keep_tracks registered with the hook. Updates for
    // tracks outside the kept count are ignored.
    Playback& playback = *static_cast<Playback*>(context);
    if (update.index >= 0 && update.index < playback.history.tracks) note_strike(playback, update);
}

// Reads the live state, not history: the track's voice through `track_voices`, plus the volume the
// track sounds with right now.
TrackTick track_tick_of(const Playback& playback, int32_t track) {
    const Mixer& mixer = playback.mixer;
    const Voice& voice = mixer.voices[mixer.track_voices[track]];
    return TrackTick{voice.sample,    voice.position,   voice.position_frac,
                     voice.speed_int, voice.speed_frac, sounding_volume(playback.player, playback.player.tracks[track]),
                     voice.mix_panning};
}

// The tick that began at `frame`, and every track as it left it once asked.
void note_tick(Playback& playback, int64_t frame) {
    // Tick frames go in a ring of `length` entries. Snapshots go at `slot * tracks + t`, only once
    // playback_keep_ticks has turned them on.
    TrackHistory& history = playback.history;
    const int64_t slot = history.written % TrackHistory::length;
    history.tick_frames[slot] = frame;
    if (history.keep_ticks) {
        TrackTick* ticks = history.ticks.data() + slot * history.tracks;
        for (int32_t t = 0; t < history.tracks; t++) ticks[t] = track_tick_of(playback, t);
    }
    history.written++;
}

// Runs the tick that falls due `offset` frames into the current stretch:
// notes a row start, and at the song's end takes the song time back to the
// row it returns to and watches for the next end from there.
void run_tick(Playback& playback, int32_t offset) {
    // Runs one player tick at `frame + offset` and records what it produced.
    Player& player = playback.player;
    // Read before player_tick moves the tick on. A tick counter of 0 on entry means this tick
    // begins a row.
    const bool row_start = player.tick == 0;
    // Set before the tick, so the strikes the mixer hook reports during it carry this tick's
    // frame.
    playback.history.tick_frame = playback.frame + offset;
    player_tick(player, mixer_hook(playback.mixer));
    if (playback.history.tracks > 0) note_tick(playback, playback.frame + offset);
    const bool song_end = player.ended;
    if (song_end) {
        // Only the first end since start, seek or forget is recorded.
        if (playback.end_frame < 0) playback.end_frame = playback.frame + offset;
        // The song time restarts at the song time of the place the player returned to, found by
        // seeking the finder from the start.
        playback.song_frame = song_frame_of(playback, player.order, player.row);
        player_restart_end_watch(player);
    }
    // Noted after the end handling, so the row start carries the restarted song time and the end
    // mark.
    if (row_start) note_row_start(playback, playback.frame + offset, song_end);
    // A tick of no frames would call the tick driver without end.
    player.frames_to_tick = player.frames_per_tick > 0 ? player.frames_per_tick : 1;
}

}  // namespace

// Returns 0, with nothing reset, when the block length for `rate` is under 1 or when the player or
// mixer fails to start. Otherwise it resets frames, gain, the row ring and the track history. The
// history's sizes and track count stay as they were.
int playback_start(Playback& playback, const Module& module, int32_t rate) {
    const int32_t block = block_length_for(rate);
    if (block < 1 || !player_start(playback.player, module, rate) || !mixer_start(playback.mixer, rate)) return 0;
    // (On the heap: a player is large for the page's small stack.)
    if (!playback.finder) playback.finder = std::make_unique<Player>();
    playback.block_length = block;
    playback.frame = 0;
    playback.song_frame = 0;
    // -1 marks that no song end has been met yet.
    playback.end_frame = -1;
    // Left sums take the first `block` floats and right sums the next `block`, as
    // playback_render_block lays them out.
    playback.block.assign(static_cast<size_t>(block) * 2, 0.0f);
    playback.mixer.rows.reserve(static_cast<size_t>(block) * 2);
    playback.row_starts.written.store(0, std::memory_order_release);
    playback.gain = 1.0f;
    playback.gain_target = 1.0f;
    playback.gain_step = 0.0f;
    playback.gain_frames = 0;
    TrackHistory& history = playback.history;
    history.written = 0;
    history.call = 0;
    history.call_start = 0;
    std::fill(std::begin(history.struck), std::end(history.struck), 0);
    std::fill(history.instruments.begin(), history.instruments.end(), Strike{});
    std::fill(history.samples.begin(), history.samples.end(), Strike{});
    return 1;
}

// Needs a started player, so that a module is set. It sizes the snapshot ring and the strike
// summaries, then hooks the mixer's triggers. If allocation fails, `tracks` becomes 0: every track
// query then returns false and no ticks are noted.
int playback_keep_tracks(Playback& playback) {
    TrackHistory& history = playback.history;
    const Module* module = playback.player.module;
    if (!module) return 0;
    const int32_t tracks = player_track_count(playback.player);
    const auto instruments = static_cast<size_t>(module->instrument_count > 0 ? module->instrument_count : 0);
    try {
        history.ticks.assign(static_cast<size_t>(TrackHistory::length * tracks), TrackTick{});
        history.instruments.assign(instruments, Strike{});
        history.samples.assign(instruments * max_instrument_samples, Strike{});
    } catch (const std::bad_alloc&) {
        history.tracks = 0;
        return 0;
    }
    history.tracks = tracks;
    // Snapshots stay off until playback_keep_ticks is called, so until then track queries answer
    // with live state.
    history.keep_ticks = false;
    playback.mixer.on_trigger = TrackHook{note_trigger, &playback};
    return 1;
}

void playback_keep_ticks(Playback& playback) {
    TrackHistory& history = playback.history;
    if (history.keep_ticks || history.tracks == 0) return;
    history.keep_ticks = true;
    // Ticks before `ticks_from` have no snapshot, and playback_track_at answers those from the
    // live voices.
    history.ticks_from = history.written;
}

void playback_mix_rows(Playback& playback, Frames sums, int32_t frames) {
    playback_mix_rows(playback, sums, frames, nullptr);
}

// Mixes `frames` frames in stretches cut at tick boundaries. Example: 512 frames with 100 left to
// the tick and 882 per tick mixes 100, runs the tick at offset 100, mixes 412, and leaves 470 to
// the next tick. With no left sums the ticks still run, silently. The return value comes only from
// the per-track path.
uint32_t playback_mix_rows(Playback& playback, Frames sums, int32_t frames, float* track_rows) {
    uint32_t mixed = 0;
    Player& player = playback.player;
    // A negative count is treated as 0, so a tick runs at once.
    if (player.frames_to_tick < 0) player.frames_to_tick = 0;
    // Every call gets a new number, and its first frame is `call_start`. strike and struck_at use
    // these to tell this call's strikes from older ones, even when `frames` is 0.
    playback.history.call++;
    playback.history.call_start = playback.frame;
    const int32_t tracks = player_track_count(player);
    int32_t done = 0;
    while (done < frames) {
        if (player.frames_to_tick == 0) run_tick(playback, done);
        int32_t n = player.frames_to_tick;
        if (n > frames - done) n = frames - done;
        if (sums.left && track_rows)
            mix_voices_into_tracks(playback.mixer, sums.after(done), track_rows, frames, done, tracks, n, mixed);
        else if (sums.left)
            mix_voices_into(playback.mixer, sums.after(done), n);
        done += n;
        // Song time moves with the mixed frames and is reset only by run_tick at a song end, or by
        // a seek.
        playback.song_frame += n;
        player.frames_to_tick -= n;
    }
    playback.frame += done;
    return mixed;
}

// Without a buffer, or with no frames, playback still advances through playback_mix_rows with
// empty sums. Otherwise the sums come from take_rows over the buffer and go back through give_rows
// after mixing.
void playback_mix(Playback& playback, float* buffer, int32_t frames) {
    if (!buffer || frames <= 0) {
        playback_mix_rows(playback, Frames{nullptr, nullptr, 2}, frames);
        return;
    }
    const Frames sums = take_rows(playback.mixer.rows, buffer, frames, playback.mixer.vector_path);
    playback_mix_rows(playback, sums, frames);
    give_rows(sums, buffer, frames);
}

void playback_render_block(Playback& playback, int16_t* pcm) {
    // The block's sums stay in rows from clearing to clipping.
    const int32_t frames = playback.block_length;
    const bool vector_path = playback.mixer.vector_path;
    float* block = playback.block.data();
    // Left and right rows sit one after the other in `block`, with stride 1.
    const Frames sums{block, block + frames, 1};
    mix_clear(block, frames, vector_path);
    playback_mix_rows(playback, sums, frames);
    clip_rows_to_pcm16(pcm, sums, frames, vector_path);
}

namespace {

// After a seek: the voices sounding fade out over a ramp, as a note that
// moves to its partner leaves its old voice; the new notes start afresh.
int land(Playback& playback, int64_t song_frame) {
    // A negative seek result means failure: nothing changes and 0 is returned. Otherwise each
    // voice's volumes are zeroed, the song time becomes the seek's result and the end mark is
    // cleared.
    if (song_frame < 0) return 0;
    Mixer& mixer = playback.mixer;
    for (Voice& voice : mixer.voices) {
        voice.mix_volume = 0;
        voice.left_volume = 0;
        voice.right_volume = 0;
    }
    playback.song_frame = song_frame;
    playback.end_frame = -1;
    return 1;
}

}  // namespace

int playback_seek(Playback& playback, int32_t order, int32_t row) {
    return land(playback, player_seek(playback.player, order, row));
}

int playback_seek_frame(Playback& playback, int64_t song_frame) {
    return land(playback, player_seek_frame(playback.player, song_frame));
}

// True while a ramp runs, or while the gain is held away from 1.
bool playback_gain_applies(const Playback& p) { return p.gain_frames != 0 || p.gain != 1.0f; }

// Per frame, the gain takes one ramp step and then scales both sums. On the ramp's last frame it
// snaps to the target, so float drift does not remain. Example: a 4-frame ramp from 1 to 0 gives
// 0.75, 0.5, 0.25, then 0.
void playback_apply_gain(Playback& p, Frames sums, int32_t frames) {
    if (!playback_gain_applies(p)) return;
    for (int32_t i = 0; i < frames; i++) {
        if (p.gain_frames > 0) {
            p.gain += p.gain_step;
            if (--p.gain_frames == 0) p.gain = p.gain_target;
        }
        sums.left[i * sums.stride] *= p.gain;
        sums.right[i * sums.stride] *= p.gain;
    }
}

// The ramp runs over the mixer's ramp length and starts from the current gain, even partway
// through another ramp. Setting the gain it already has starts no ramp.
void playback_set_gain(Playback& playback, float gain) {
    const int32_t fade = playback.mixer.ramp_length;
    playback.gain_target = gain;
    playback.gain_step = (gain - playback.gain) / static_cast<float>(fade);
    playback.gain_frames = gain == playback.gain ? 0 : fade;
}

// Scans newest to oldest and stops at the first entry at or before `frame`. If every readable
// entry is later, `at` ends as the oldest of them and true is still returned. Example: starts at
// 0, 1000 and 2000 give 1000 for frame 1500. A lapped entry ends the scan.
bool playback_row_at(const Playback& playback, int64_t frame, RowStart& at) {
    const RowStartRing& ring = playback.row_starts;
    const int64_t written = ring.written.load(std::memory_order_acquire);
    const int64_t oldest = written > RowStartRing::length ? written - RowStartRing::length : 0;
    bool found = false;
    for (int64_t i = written - 1; i >= oldest; i--) {
        RowStart entry{};
        if (!read_row(ring, i, entry)) break;
        at = entry;
        found = true;
        if (entry.frame <= frame) break;
    }
    return found;
}

// Scans newest to oldest down to `from`, overwriting `frame` at each end mark before `before`. The
// result is thus the earliest end in [from, before). Example: ends at 300 and 900 with from 0 and
// before 1000 give 300.
bool playback_next_end(const Playback& playback, int64_t from, int64_t before, int64_t& frame) {
    const RowStartRing& ring = playback.row_starts;
    const int64_t written = ring.written.load(std::memory_order_acquire);
    const int64_t oldest = written > RowStartRing::length ? written - RowStartRing::length : 0;
    bool found = false;
    for (int64_t i = written - 1; i >= oldest; i--) {
        RowStart entry{};
        if (!read_row(ring, i, entry) || entry.frame < from) break;
        if (entry.song_end && entry.frame < before) {
            frame = entry.frame;
            found = true;
        }
    }
    return found;
}

// False when nothing has been written yet, or when the newest entry was overwritten while it was
// read.
bool playback_last_row_start(const Playback& playback, RowStart& at) {
    const RowStartRing& ring = playback.row_starts;
    const int64_t written = ring.written.load(std::memory_order_acquire);
    return written > 0 && read_row(ring, written - 1, at);
}

// ---------------------------------------------------------------------------
// The tracks and strikes at a frame.

namespace {

// The newest tick kept that began at or before `frame`, -1 for none.
int64_t tick_at(const TrackHistory& history, int64_t frame) {
    // Scans newest to oldest over at most `length` ticks.
    const int64_t oldest = history.written > TrackHistory::length ? history.written - TrackHistory::length : 0;
    for (int64_t i = history.written - 1; i >= oldest; i--)
        if (history.tick_frames[i % TrackHistory::length] <= frame) return i;
    return -1;
}

// The last strike at or before `frame` that `matches` a track's note,
// among those of the current mix call; `settled` when there is none.
template <typename Matches>
int64_t struck_at(const TrackHistory& history, const Strike& s, int64_t frame, Matches&& matches) {
    // If the last strike is at or before `frame`, or came in an earlier call, the summary answers
    // alone. Otherwise each track's ring is searched back to `call_start` for the latest matching
    // strike at or before `frame`. The latest of these across tracks wins.
    if (s.last <= frame || s.call != history.call) return s.last <= frame ? s.last : s.settled;
    int64_t found = -1;
    for (int32_t t = 0; t < history.tracks; t++) {
        const int64_t count = history.struck[t];
        const int64_t oldest = count > TrackHistory::strikes_kept ? count - TrackHistory::strikes_kept : 0;
        for (int64_t i = count - 1; i >= oldest; i--) {
            const TrackStrike& strike = history.strikes[t][i % TrackHistory::strikes_kept];
            // Strikes older than the call, or no later than the best already found, cannot change
            // the answer.
            if (strike.frame < history.call_start || strike.frame <= found) break;
            if (strike.frame <= frame && matches(strike)) {
                found = strike.frame;
                break;
            }
        }
    }
    return found >= 0 ? found : s.settled;
}

}  // namespace

// A tick with a snapshot answers with that snapshot and the tick's own frame. Any other tick
// answers with the live voice and the newest tick's frame. False for an unknown track, or when no
// kept tick began at or before `frame`.
bool playback_track_at(const Playback& playback, int32_t track, int64_t frame, TrackTick& at, int64_t& tick_frame) {
    const TrackHistory& history = playback.history;
    if (track < 0 || track >= history.tracks) return false;
    const int64_t i = tick_at(history, frame);
    if (i < 0) return false;
    const bool kept = history.keep_ticks && i >= history.ticks_from;
    at = kept ? history.ticks[static_cast<size_t>((i % TrackHistory::length) * history.tracks + track)]
              : track_tick_of(playback, track);
    tick_frame = history.tick_frames[(kept ? i : history.written - 1) % TrackHistory::length];
    return true;
}

bool playback_track_strike(const Playback& playback, int32_t track, int64_t frame, TrackStrike& strike) {
    const TrackHistory& history = playback.history;
    if (track < 0 || track >= history.tracks) return false;
    const int64_t count = history.struck[track];
    const int64_t oldest = count > TrackHistory::strikes_kept ? count - TrackHistory::strikes_kept : 0;
    for (int64_t i = count - 1; i >= oldest; i--) {
        // `strike` is overwritten on each step, so on false it holds the oldest entry examined.
        strike = history.strikes[track][i % TrackHistory::strikes_kept];
        if (strike.frame <= frame) return true;
    }
    return false;
}

// Rebuilds a forward-moving voice from the snapshot and asks how many frames it has left. The note
// still plays while fewer frames than that have passed since the tick. A missing or empty sample
// never plays.
bool track_tick_playing(const TrackTick& at, int64_t tick_frame, int64_t frame) {
    if (!at.sample || !at.sample->data || at.sample->length == 0) return false;
    Voice voice{};
    voice.sample = at.sample;
    voice.position = at.position;
    voice.position_frac = at.position_frac;
    voice.speed_int = at.speed_int;
    voice.speed_frac = at.speed_frac;
    voice.direction = Direction::forward;
    return frame - tick_frame < voice_frames_left(voice);
}

int64_t playback_instrument_struck(const Playback& playback, int32_t instrument, int64_t frame) {
    const TrackHistory& history = playback.history;
    // -1 for an instrument outside the summaries, which stay empty until playback_keep_tracks
    // sizes them.
    if (instrument < 0 || static_cast<size_t>(instrument) >= history.instruments.size()) return -1;
    return struck_at(history, history.instruments[static_cast<size_t>(instrument)], frame,
                     [&](const TrackStrike& t) { return t.instrument == instrument; });
}

int64_t playback_sample_struck(const Playback& playback, int32_t instrument, int32_t sample, int64_t frame) {
    const TrackHistory& history = playback.history;
    if (instrument < 0 || static_cast<size_t>(instrument) >= history.instruments.size() || sample < 0 ||
        sample >= max_instrument_samples)
        return -1;
    const size_t index = static_cast<size_t>(instrument) * max_instrument_samples + static_cast<size_t>(sample);
    return struck_at(history, history.samples[index], frame,
                     [&](const TrackStrike& t) { return t.instrument == instrument && t.sample == sample; });
}

// Drops everything at or after `frame` so that playback can resume from there.
void playback_forget_from(Playback& playback, int64_t frame) {
    TrackHistory& history = playback.history;
    // The strikes first: they are found again among the ticks still kept.
    for (size_t i = 0; i < history.instruments.size(); i++) {
        Strike& s = history.instruments[i];
        // The strike rings are still whole here, so struck-at `frame - 1` can be found before the
        // rings are cut below.
        if (s.last >= frame) s = {playback_instrument_struck(playback, static_cast<int32_t>(i), frame - 1), -1, -1};
    }
    for (size_t i = 0; i < history.samples.size(); i++) {
        Strike& s = history.samples[i];
        if (s.last >= frame)
            s = {playback_sample_struck(playback, static_cast<int32_t>(i / max_instrument_samples),
                                        static_cast<int32_t>(i % max_instrument_samples), frame - 1),
                 -1, -1};
    }
    const int64_t oldest = history.written > TrackHistory::length ? history.written - TrackHistory::length : 0;
    // Pops ticks that began at or after `frame`, but never below the oldest one still in the ring.
    while (history.written > oldest && history.tick_frames[(history.written - 1) % TrackHistory::length] >= frame)
        history.written--;
    // Keeps `ticks_from` from pointing past the last tick left.
    if (history.ticks_from > history.written) history.ticks_from = history.written;
    for (int32_t t = 0; t < history.tracks; t++) {
        const int64_t oldest_strike =
            history.struck[t] > TrackHistory::strikes_kept ? history.struck[t] - TrackHistory::strikes_kept : 0;
        // Cuts each track's strike ring back in the same way as the ticks.
        while (history.struck[t] > oldest_strike &&
               history.strikes[t][(history.struck[t] - 1) % TrackHistory::strikes_kept].frame >= frame)
            history.struck[t]--;
    }
    // Row starts at or after `frame` are dropped by lowering `written`. A lapped entry stops the
    // cut, and the new count is published with a release store.
    RowStartRing& ring = playback.row_starts;
    int64_t written = ring.written.load(std::memory_order_relaxed);
    const int64_t ring_oldest = written > RowStartRing::length ? written - RowStartRing::length : 0;
    RowStart at{};
    while (written > ring_oldest && read_row(ring, written - 1, at) && at.frame >= frame) written--;
    ring.written.store(written, std::memory_order_release);
    if (playback.end_frame >= frame) playback.end_frame = -1;
    // The frame counter only moves back, never forward.
    if (playback.frame > frame) playback.frame = frame;
}
