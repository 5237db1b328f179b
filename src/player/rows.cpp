// The tick driver and the first tick of a row: cells, instruments, periods,
// triggers and the tempo; play start, the end of the song, the duration scan
// and seeking, which all run the same driver.
#include <cstring>
#include <memory>

#include "tracks.h"

// ---------------------------------------------------------------------------
// Tempo.

void player_set_bpm(Player& player, int bpm) {
    player.bpm = bpm;
    // A tempo below 1 (a file may say 0 or less) plays as the slowest one.
    const double tempo = bpm < 1 ? 1.0 : static_cast<double>(bpm);
    const double frames = ((1000.0 / (tempo * 2.0 / 5.0)) * static_cast<double>(player.rate)) / 1000.0;
    player.frames_per_tick = frames >= 1.0 ? static_cast<int32_t>(frames) : 1;
}

// ---------------------------------------------------------------------------
// The first tick of a row, one track at a time.

namespace {

bool has_note(const Cell& cell) { return cell.note != 0 && cell.note != cell_key_off; }

bool is_porta_row(const Cell& cell) {
    return cell.effect == fx_tone_porta || cell.effect == fx_porta_slide || (cell.volume_column >> 4) == vc_tone_porta;
}

void process_track(Player& player, Track& track, const Cell& cell, RowMarks& marks, const TrackHook& hook) {
    const bool porta_row = is_porta_row(cell);
    // K00 is a key-off on the row's first tick; it takes no instrument number.
    const bool key_off_k00 = cell.effect == fx_key_off && cell.param == 0;
    const bool key_off_row = cell.note == cell_key_off || key_off_k00;
    if (cell.instrument != 0 && !porta_row) track.chosen_instrument = static_cast<uint8_t>(cell.instrument - 1);
    if (has_note(cell) && !porta_row) {
        track.note = static_cast<uint8_t>(cell.note - 1);
        track.instrument_index = track.chosen_instrument;
    }

    const TrackSound sound = track_sound(player, track);
    const Instrument& instrument = *sound.instrument;
    const Sample& sample = *sound.sample;

    marks.kept_volume = track.volume;
    marks.kept_volume_delta = track.volume_delta;
    marks.kept_period = track.period;
    marks.kept_panning = track.panning;
    marks.silent_start = 0;

    track.effect = cell.effect;
    track.update_flags = 0;

    if (has_note(cell)) {
        track.real_note = static_cast<uint8_t>(cell.note + sample.relative_note - 1);
        track.note_period = note_period(*player.module, track.real_note, *sound.finetune);
        if (!porta_row) {
            track.period = track.note_period;
            track.retrig_count = 0;
        }
        track.update_flags = update_trigger;
    }
    track.period_delta = 0;
    track.update_flags |= update_frequency | update_volume;

    if (key_off_row) {
        if (key_off_k00 && cell.instrument != 0) track.key_off = 1;
        else track_key_off(track, instrument);
    }
    // With a key-off the instrument number sets the volume and panning only,
    // and the released note fades on.
    if (cell.instrument != 0 && !key_off_k00) {
        if (key_off_row) track_default_volume(track, sample);
        else track_reset(track, sample);
    }
    if (cell.volume_column != 0) track_volume_column_first(track, cell.volume_column);

    if (instrument.volume_envelope.flags & envelope_on) {
        if (!track.volume_envelope.stopped)
            envelope_step(track, instrument.volume_envelope, track.volume_envelope, update_volume);
    }
    if ((instrument.panning_envelope.flags & envelope_on) && !track.panning_envelope.stopped) {
        envelope_step(track, instrument.panning_envelope, track.panning_envelope, update_panning);
    }
    if (track.key_off) track_fade_out(track, instrument);

    track_first_tick_effect(player, track, cell, sound, marks);
    track_tremor_silence(track);
    track_auto_vibrato(track, instrument);
    track_hand_over(player, track, marks.silent_start ? silent_sample : sample, hook);
}

RowMarks process_row(Player& player, const TrackHook& hook) {
    RowMarks marks{};
    marks.jump_order = -1;
    const Cell* cells = player_row_cells(player);
    if (cells == nullptr) return marks;
    const int32_t tracks = player_track_count(player);
    for (int32_t c = 0; c < tracks; c++) process_track(player, player.tracks[c], cells[c], marks, hook);
    return marks;
}

// ---------------------------------------------------------------------------
// Where the next row is.

// The row the next row start plays: the planned one, where a break or loop
// into a pattern shorter than the row asked for plays its first row.
SongRow next_row_start(const Player& player) {
    SongRow at{player.next_order >= 0 ? player.next_order : player.order,
                player.next_row >= 0 ? player.next_row : player.row};
    const int32_t rows = module_pattern_rows(*player.module, at.order);
    if (rows > 0 && at.row >= rows) at.row = 0;
    return at;
}

// The next row start after a row, as FastTracker 2 walks a song: the next
// row, or the loop's start; when a break or jump leaves the pattern, the row
// it names in the next; when the pattern ends, `break_row` of the next. A
// loop jump from a delayed row lands a row after the loop's start (the
// repeats count as played there).
void plan_next_row(Player& player, const RowMarks& marks) {
    int32_t next = player.row + 1;
    if (marks.loop_jump) next = marks.jump_row + (player.row_repeats > 0 ? 1 : 0);
    if (next < module_pattern_rows(*player.module, player.order) && !marks.pattern_jump) {
        player.next_order = player.order;
        player.next_row = next;
        return;
    }
    if (marks.pattern_jump) {
        player.next_row = marks.jump_row;
    } else {
        player.next_row = player.break_row;
        player.break_row = 0;
    }
    if (marks.jump_order >= 0) {
        player.next_order = marks.jump_order;
        return;
    }
    player.next_order = player.order + 1;
    // A break past the last order starts over at the top, the end of the
    // song at its restart position.
    if (player.next_order >= player.module->song_length)
        player.next_order = marks.pattern_jump ? 0 : player.module->restart_position;
}

// What the pattern loops hold at a row start: 0 while none counts, else a
// hash of every track's count (never 0).
uint32_t loop_state(const Player& player) {
    uint32_t hash = 2166136261u;
    bool counting = false;
    const int32_t tracks = player_track_count(player);
    for (int32_t c = 0; c < tracks; c++) {
        const int32_t count = player.tracks[c].loop_count;
        counting = counting || count != 0;
        hash = (hash ^ static_cast<uint32_t>(count)) * 16777619u;
    }
    return counting ? hash | 1u : 0;
}

// Marks a row start played while loops count; true when it was already.
// Once the table is full, nothing more is marked there: the song then ends
// only where no loop counts (or plays to the longest length).
bool loop_row_played(Player& player, uint32_t state) {
    const uint64_t key = (static_cast<uint64_t>(player.order * 256 + player.row) << 32) | state;
    constexpr uint32_t slots = sizeof player.loop_rows_played / sizeof player.loop_rows_played[0];
    uint32_t slot = static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 54) % slots;
    for (uint32_t probe = 0; probe < slots; probe++, slot = (slot + 1) % slots) {
        if (player.loop_rows_played[slot] == key) return true;
        if (player.loop_rows_played[slot] == 0) {
            if (probe < slots / 2) player.loop_rows_played[slot] = key;
            return false;
        }
    }
    return false;
}

// The end of the song: a row start already played with the same pattern
// loop counts (rows a loop repeats are not the song starting over, nor is
// a row met again with a loop counting that was not before).
void note_row_start(Player& player) {
    if (player.order < 0 || player.order > 255 || player.row < 0 || player.row > 255) return;
    const uint32_t state = loop_state(player);
    if (state != 0) {
        if (loop_row_played(player, state)) player.ended = true;
        return;
    }
    const int32_t bit = player.order * 256 + player.row;
    uint8_t& byte = player.rows_played[bit >> 3];
    const auto mask = static_cast<uint8_t>(1u << (bit & 7));
    if (byte & mask) player.ended = true;
    byte = static_cast<uint8_t>(byte | mask);
}

}  // namespace

SongRow player_next_row(const Player& player) { return next_row_start(player); }

// ---------------------------------------------------------------------------
// The tick driver.

void player_tick(Player& player, const TrackHook& hook) {
    const int32_t global_volume = player.global_volume;
    if (player.tick == 0) {
        const SongRow at = next_row_start(player);
        player.order = at.order;
        player.row = at.row;
        note_row_start(player);
        const RowMarks marks = process_row(player, hook);
        plan_next_row(player, marks);
    } else {
        player_update_effects(player, hook);
    }
    // Every track hears a new global volume on the tick it is set, the
    // tracks before the one that set it too.
    if (player.global_volume != global_volume) hand_over_global_volume(player, hook);
    player.tick += 1;
    if (player.tick >= player.speed * (1 + player.row_repeats)) {
        player.tick = 0;
        player.row_repeats = 0;
    }
}

namespace {
constexpr int32_t max_rate = 1000000;  // keeps rate x 128 inside 32 bits
}

int player_start(Player& player, const Module& module, int32_t rate) {
    if (rate < 1 || rate > max_rate) return 0;
    std::memset(static_cast<void*>(&player), 0, sizeof player);
    player.module = &module;
    player.rate = rate;
    player.global_volume = module.default_global_volume;
    player.speed = module.default_speed;
    player.next_order = -1;
    player.next_row = -1;
    player_set_bpm(player, module.default_bpm);
    // Unfaded, envelopes at rest: as a key-off with an instrument number
    // finds a track that never played.
    for (Track& track : player.tracks) {
        track.fade_volume = 65536;
        track.volume_envelope.level = 64;
        track.panning_envelope.level = 32;
    }
    const int32_t instruments = module.instruments ? module.instrument_count : 0;
    for (int i = 0; i < instruments && i < max_instruments; i++) {
        const Instrument& instrument = module.instruments[i];
        for (int j = 0; j < max_instrument_samples; j++)
            if (instrument.samples[j]) player.finetunes[i][j] = instrument.samples[j]->finetune;
    }
    return 1;
}

SongLength module_duration(const Module& module, int32_t rate) {
    static_assert(sizeof(Player) < 64 * 1024, "a player fits on the stack");
    Player player;
    if (!player_start(player, module, rate)) return {0, false};
    const int64_t longest = longest_song_seconds * rate;
    int64_t frames = 0;
    while (frames < longest) {
        player_tick(player, TrackHook{});
        if (player.ended) return {frames, true};
        frames += player.frames_per_tick;
    }
    return {longest, false};
}

void player_restart_end_watch(Player& player) {
    std::memset(player.rows_played, 0, sizeof player.rows_played);
    std::memset(player.loop_rows_played, 0, sizeof player.loop_rows_played);
    player.ended = false;
    if (player.order < 0 || player.order > 255 || player.row < 0 || player.row > 255) return;
    const uint32_t state = loop_state(player);
    if (state != 0) {
        loop_row_played(player, state);
        return;
    }
    const int32_t bit = player.order * 256 + player.row;
    player.rows_played[bit >> 3] = static_cast<uint8_t>(1u << (bit & 7));
}

namespace {

// Starts the player over and runs its ticks unheard up to a row start that
// `stop(order, row, frames, index)` accepts (index: the row starts before it
// since the start), leaving it there; -1 when none is accepted before the
// song's end. `frames`: where that row start lies.
template <typename Stop>
int64_t run_to_row_start(Player& player, Stop&& stop) {
    player_start(player, *player.module, player.rate);
    const int64_t longest = longest_song_seconds * player.rate;
    int64_t index = 0;
    for (int64_t frames = 0; frames < longest && !player.ended; frames += player.frames_per_tick) {
        if (player.tick == 0) {
            const SongRow at = next_row_start(player);
            if (stop(at.order, at.row, frames, index)) {
                player.frames_to_tick = 0;
                return frames;
            }
            index++;
        }
        player_tick(player, TrackHook{});
    }
    return -1;
}

}  // namespace

int64_t player_seek(Player& player, int32_t order, int32_t row) {
    const Module* module = player.module;
    if (module == nullptr || order < 0 || order >= module->song_length || row < 0 ||
        row >= module_pattern_rows(*module, order)) {
        return -1;
    }
    const int64_t frames =
        run_to_row_start(player, [&](int32_t o, int32_t r, int64_t, int64_t) { return o == order && r == row; });
    if (frames >= 0) return frames;
    // Never reached by playing: start there as from the beginning.
    player_start(player, *module, player.rate);
    player.next_order = order;
    player.next_row = row;
    return 0;
}

int64_t player_seek_frame(Player& player, int64_t frame) {
    if (player.module == nullptr || frame < 0) return -1;
    // The row starts at or before `frame`, counted on a scratch player (the
    // player stays as it is when there is none); then the last of them
    // played to (rows a loop repeats count each time they play).
    const auto scratch = std::make_unique<Player>();
    scratch->module = player.module;
    scratch->rate = player.rate;
    int64_t starts = 0;
    const int64_t after = run_to_row_start(*scratch, [&](int32_t, int32_t, int64_t frames, int64_t) {
        if (frames > frame) return true;
        starts++;
        return false;
    });
    if (after < 0 || starts == 0) return -1;
    return run_to_row_start(player, [&](int32_t, int32_t, int64_t, int64_t index) { return index == starts - 1; });
}
