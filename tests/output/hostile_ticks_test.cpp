// Modules no tracker would write: every one plays tick by tick without
// reading outside its patterns, keymaps or envelopes, and leaves the voices
// in a state the mixer can handle.
#include <cstdint>
#include <string>

#include "voiced_run.h"

namespace {

// A fixed pseudo-random sequence, so a failure can be replayed.
struct Lcg {
    uint32_t state;
    // Each call advances the state by one linear congruential step modulo 2^32, through unsigned
    // wraparound, and returns the top eight bits, whose period is longer than that of the low
    // ones. The same seed gives the same bytes, so a failing seed replays exactly.
    uint8_t next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<uint8_t>(state >> 24);
    }
};

// Five draws are made per cell, in cell order, so a seed fixes the whole pattern. The note takes
// the full byte range, past key-off. The instrument is 0 to 4, so with the two instruments these
// tests give, 3 and 4 name none. Effects up to 39 go past the common ones.
XmPatternSpec random_pattern(Lcg& random, int rows, int tracks) {
    XmPatternSpec pattern = xm_pattern(rows, tracks);
    for (Cell& cell : pattern.cells) {
        cell.note = random.next();
        cell.instrument = static_cast<uint8_t>(random.next() % 5);
        cell.volume_column = random.next();
        cell.effect = static_cast<uint8_t>(random.next() % 40);
        cell.param = random.next();
    }
    return pattern;
}

// One looped 64-value sample at the extremes of relative note and finetune. The volume envelope
// has two points at x 3, a segment of no length, and a sustain index of 9 on four points. The
// vibrato takes the largest values and the fadeout is 0x7FFF.
XmInstrumentSpec odd_instrument() {
    XmSampleSpec sample = looped_sample(64);
    sample.relative_note = 127;
    sample.finetune = -128;
    sample.loop_type = 2;
    XmInstrumentSpec instrument = xm_instrument(sample);
    instrument.keymap[10] = 15;  // an empty slot
    instrument.vol_envelope = {{0, 64}, {3, 0}, {3, 64}, {9, 10}};
    instrument.vol_type = 7;
    instrument.vol_sustain = 9;
    instrument.vol_loop_start = 1;
    instrument.vol_loop_end = 3;
    instrument.pan_envelope = {{2, 0}, {2, 64}};
    instrument.pan_type = 5;
    instrument.pan_loop_end = 1;
    instrument.vibrato_type = 3;
    instrument.vibrato_sweep = 255;
    instrument.vibrato_depth = 255;
    instrument.vibrato_rate = 255;
    instrument.fadeout = 0x7FFF;
    return instrument;
}

// Cells that push the player to its edges, on a short pattern.
XmPatternSpec edge_pattern(int tracks) {
    // Each entry is a row, a track and the cell. Rows 1 to 7 carry effects only, so they act on
    // whatever the notes of row 0 set up.
    return pattern_with(8, tracks,
                        {
                            {0, 0, {96, 1, 0, fx_porta_down, 0xFF}},        // huge note, no limit downward
                            {0, 1, {200, 1, 0, fx_extended, 0x1F}},         // a note byte beyond 97
                            {0, 2, {1, 3, 0xDF, fx_extra_fine, 0x1F}},      // panning slide leaves 0..255
                            {0, 3, {49, 2, 0, fx_speed, 0x00}},             // F00
                            {1, 0, {0, 0, 0, fx_extended, 0x61}},           // loops without E60
                            {1, 1, {0, 0, 0, fx_extended, 0x6F}},
                            {2, 2, {0, 0, 0, fx_offset, 0xFF}},
                            {3, 3, {0, 0, 0, fx_break, 0x99}},
                            {4, 0, {0, 0, 0, fx_extended, 0xEF}},
                            {5, 1, {0, 0, 0, fx_envelope_position, 0xFF}},
                            {6, 2, {0, 0, 0, fx_jump, 0xFF}},
                            {7, 3, {0, 0, 0, fx_speed, 0xFF}},
                        });
}

// Only after the order is asserted in range is it used to index the order table. A failed ASSERT
// leaves this helper only, not the test. Patterns of no rows skip the row check.
void check_state(const VoicedRun& run, const std::string& where) {
    const Module& song = *run.module;
    const Player& player = *run.player;
    ASSERT_GE(player.order, 0) << where;
    ASSERT_LT(player.order, song.song_length) << where;
    const Pattern& pattern = song.patterns[song.order_table[player.order]];
    if (pattern.rows > 0) {
        ASSERT_LT(player.row, pattern.rows) << where;
    }
    ASSERT_GE(player.frames_per_tick, 1) << where;
    for (int c = 0; c < song.channel_count; c++) {
        const int voice = run.mixer->track_voices[c];
        // Each track's voice must be one of exactly two: its own index, or that index plus
        // max_channels.
        ASSERT_TRUE(voice == c || voice == c + max_channels) << where << " track " << c;
    }
    for (int v = 0; v < mixed_voices; v++) {
        ASSERT_LT(run.mixer->voices[v].speed_int, 256u) << where << " voice " << v;
        ASSERT_EQ(run.mixer->voices[v].slot, v) << where;
    }
}

// Both flag values and three seeds give six runs of 3000 ticks, at speed 3 and bpm 255. The order
// list visits the zero-row pattern twice and ends on pattern 4, past the four given. The restart
// position 2 sends playback back into the random patterns.
TEST(HostileModules, PlayForThousandsOfTicks) {
    for (uint16_t flags : {uint16_t{1}, uint16_t{0}}) {
        for (uint32_t seed : {1u, 2u, 3u}) {
            Lcg random{seed};
            XmModuleSpec spec;
            spec.channels = 4;
            spec.flags = flags;
            spec.speed = 3;
            spec.bpm = 255;
            spec.orders = {0, 1, 2, 3, 1, 4};
            spec.restart_position = 2;
            spec.patterns = {edge_pattern(4), xm_pattern(0, 4), random_pattern(random, 16, 4),
                             random_pattern(random, 3, 4)};
            spec.patterns[1].cells.clear();
            spec.instruments = {xm_instrument(looped_sample()), odd_instrument()};
            VoicedRun run(spec);
            ASSERT_NE(run.player, nullptr);
            for (int t = 0; t < 3000; t++) {
                run.tick();
                check_state(run, "flags " + std::to_string(flags) + " seed " + std::to_string(seed) +
                                     " tick " + std::to_string(t));
                // Stops at the first broken tick, since check_state's fatal failures end only
                // check_state; without this line one fault would be reported on every later tick.
                if (HasFatalFailure()) return;
            }
        }
    }
}

// All 32 tracks: one random 32-row pattern from seed 7, then an empty pattern of no rows.
TEST(HostileModules, AllThirtyTwoTracks) {
    Lcg random{7};
    XmModuleSpec spec;
    spec.channels = 32;
    spec.orders = {0, 1};
    spec.patterns = {random_pattern(random, 32, 32), xm_pattern(0, 32)};
    spec.patterns[1].cells.clear();
    spec.instruments = {xm_instrument(looped_sample()), odd_instrument()};
    VoicedRun run(spec);
    ASSERT_NE(run.player, nullptr);
    for (int t = 0; t < 2000; t++) {
        run.tick();
        check_state(run, "tick " + std::to_string(t));
        if (HasFatalFailure()) return;
    }
}

// The loop runs 60 × 600 = 36000 ticks over the embedded song, checking the state after each one.
TEST(EmbeddedSong, PlaysCleanlyForTenMinutes) {
    VoicedRun run(module_load_embedded());
    ASSERT_NE(run.player, nullptr);
    int rows_played = 0;
    for (int t = 0; t < 60 * 600; t++) {
        run.tick();
        // The bool adds 1 when the tick counter reads 1 after the tick, or on every tick when
        // speed × (1 + row_repeats) is 1 or less. At speed 6 with no repeats that is one row per 6
        // ticks. More than 1000 rows shows the song never stalls.
        rows_played += run.player->tick == 1 || run.player->speed * (1 + run.player->row_repeats) <= 1;
        check_state(run, "tick " + std::to_string(t));
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(rows_played, 1000);
}

TEST(HostileModules, DriftingSlidesStayBounded) {
    // Slides without a limit of their own, kept up for about three hours of
    // playing time at speed 2.
    XmModuleSpec spec = simple_module(3, 1,
                                      {{0, 0, {0, 0, 0xDF, fx_extended, 0x1F}},
                                       {0, 1, {0, 0, 0xEF, fx_extra_fine, 0x2F}},
                                       {0, 2, {0, 0, 0, fx_porta_down, 0xFF}}},
                                      2);
    VoicedRun run(spec);
    ASSERT_NE(run.player, nullptr);
    // At speed 2, 1,200,000 ticks are 600,000 rows.
    run.tick(1200000);
    EXPECT_EQ(run.track(0).period, -(1 << 24));
    // Track 1 moves by 15 once per row: 600,000 rows give 9,000,000, still inside the range.
    // Tracks 0 and 2 end held at -2^24 and 2^24.
    EXPECT_EQ(run.track(1).period, 600000 * 15);
    EXPECT_EQ(run.track(2).period, 1 << 24);
    // The volume column's panning slides stop at the ends of the range.
    EXPECT_EQ(run.track(0).panning, 0);
    EXPECT_EQ(run.track(1).panning, 255);
    // Even at those extreme periods, each voice's integer step stays below 256.
    for (int c = 0; c < 3; c++) EXPECT_LT(run.voice(c).speed_int, 256u);
}

}  // namespace
