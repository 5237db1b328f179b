// The tick driver and the first tick of a row: tempo, periods, song
// position, instruments, notes and key-off.
#include <string>

#include "play_fixture.h"

namespace {

// Packs the position into one number, so order 1 row 2 gives 102 and expected sequences read as
// order and row.
int position_of(const Player& song, const Track&) { return song.order * 100 + song.row; }

// The expectations fit rate × 5 / (2 × bpm), truncated: 220500 / 250 = 882 at 125, and 220500 /
// 290 = 760.3 gives 760 at 145. The bpm field keeps the value given, even 0 or a negative one.
TEST(SongTempo, FramesPerTickFollowTheBpm) {
    struct Case {
        int bpm;
        int frames;
    };
    // 0 and below play as the slowest tempo instead of dividing by zero.
    const Case cases[] = {{145, 760}, {125, 882}, {32, 3445}, {255, 432}, {1, 110250}, {0, 110250},
                          {-40, 110250}, {32767, 3}};
    for (const Case& c : cases) {
        Player player{};
        player.rate = 44100;
        player_set_bpm(player, c.bpm);
        EXPECT_EQ(player.frames_per_tick, c.frames) << "bpm " << c.bpm;
        EXPECT_EQ(player.bpm, c.bpm);
    }
    Player player{};
    // At 10 Hz the same formula gives 50 / 250 = 0 frames, which is raised to 1.
    player.rate = 10;
    player_set_bpm(player, 125);
    EXPECT_EQ(player.frames_per_tick, 1) << "a tick is never shorter than one frame";
}

// Note 48 maps to 1712, and an octave up halves it to 856. A finetune of ±64 lands between
// neighbouring semitones, and note 255 yields 0.
TEST(Periods, AmigaTableWithFinetune) {
    struct Case {
        int note, finetune, period;
    };
    const Case cases[] = {
        {48, 0, 1712}, {60, 0, 856},  {48, 64, 1664}, {48, -64, 1762},
        {60, -128, 906},  // exactly the semitone below
        {59, 0, 906},
        {0, -128, 28930},  // note 0 interpolates upward even with a negative finetune
        {255, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(amiga_period(c.note, c.finetune), c.period) << "note " << c.note << " finetune " << c.finetune;
    }
}

// With flags 1 the cases fit 7680 − (note − 1 + relative_note) × 64 − finetune / 2, so note 49,
// relative note 2 and finetune −16 give 7680 − 50 × 64 + 8. With flags 0 the Amiga table gets note
// − 1 + relative_note: 1712, or 856 after adding 12.
TEST(Periods, NotePeriodInBothModes) {
    struct Case {
        uint16_t flags;
        int8_t finetune;
        int8_t relative_note;
        uint8_t note;
        int period;
    };
    const Case cases[] = {
        {1, 0, 0, 49, 4608},
        {1, -16, 2, 49, 7680 - 50 * 64 + 8},
        {1, 15, 0, 49, 4608 - 7},  // finetune / 2 truncates toward zero
        {0, 0, 0, 49, 1712},
        {0, 0, 12, 49, 856},
        {1, 0, -60, 49, 7680 - 244 * 64},  // 48 - 60 wraps to 244
    };
    for (const Case& c : cases) {
        // Cells are written as note, instrument, volume column, effect and parameter. One tick
        // runs row 0's first tick, which is expected to set both periods and flag a trigger.
        XmModuleSpec spec = simple_module(1, 4, {{0, 0, {c.note, 1, 0, 0, 0}}});
        spec.flags = c.flags;
        spec.instruments[0].samples[0].finetune = c.finetune;
        spec.instruments[0].samples[0].relative_note = c.relative_note;
        PlayRun run(spec);
        run.tick();
        EXPECT_EQ(run.track(0).period, c.period) << "note " << int(c.note) << " flags " << c.flags;
        EXPECT_EQ(run.track(0).note_period, c.period);
        EXPECT_EQ(run.track(0).update_flags & update_trigger, update_trigger);
    }
}

// Pattern 0 has two rows and pattern 1 has three, with two ticks per row. After order 2 play
// returns to restart position 1, so 201 is followed by 100 and not by 0.
TEST(TickDriver, WalksOrdersAndRestartsAtTheRestartPosition) {
    XmModuleSpec spec;
    spec.channels = 1;
    spec.speed = 2;
    spec.orders = {0, 1, 0};
    spec.restart_position = 1;
    spec.patterns = {xm_pattern(2, 1), xm_pattern(3, 1)};
    const std::vector<int> expected = {0,   0,   1,   1,   100, 100, 101, 101, 102, 102,
                                       200, 200, 201, 201, 100, 100, 101, 101, 102, 102, 200};
    EXPECT_EQ(trace(spec, 21, position_of), expected);
    // The tick counter reads 1 after a row's first tick and 0 after its second at speed 2.
    const std::vector<int> ticks = trace(spec, 5, [](const Player& s, const Track&) { return s.tick; });
    EXPECT_EQ(ticks, (std::vector<int>{1, 0, 1, 0, 1}));
}

TEST(TickDriver, SpeedAndPatternDelay) {
    struct Case {
        const char* name;
        Cell cell;
        int speed;
        std::vector<int> rows;  // row after each tick
    };
    const Case cases[] = {
        // EE2 at speed 3: 3 + 2 x 3 ticks.
        {"EE2", {0, 0, 0, fx_extended, 0xE2}, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 2}},
        // A speed set on a row already counts for that row.
        {"F02", {0, 0, 0, fx_speed, 0x02}, 6, {0, 0, 1, 1, 2, 2}},
        // F00 leaves the speed as it was.
        {"F00", {0, 0, 0, fx_speed, 0x00}, 2, {0, 0, 1, 1, 2}},
        {"F01", {0, 0, 0, fx_speed, 0x01}, 6, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        XmModuleSpec spec = simple_module(1, 8, {{0, 0, c.cell}}, c.speed);
        const std::vector<int> rows =
            trace(spec, static_cast<int>(c.rows.size()), [](const Player& s, const Track&) { return s.row; });
        EXPECT_EQ(rows, c.rows) << c.name;
    }
}

// At speed 6, EE2 holds row 0 for 18 ticks. The volume 48 − 17 means the slide runs on every tick
// except the row's very first, including the first ticks of both repeats, while no trigger appears
// after tick 0.
TEST(TickDriver, PatternDelayRunsTheEffectsWithoutReplayingTheRow) {
    // Track 1 starts a note and slides its volume down by 1 on every later tick.
    XmModuleSpec spec = simple_module(2, 4,
                                      {{0, 0, {0, 0, 0, fx_extended, 0xE2}},
                                       {0, 1, {49, 1, 0, fx_volume_slide, 0x01}}},
                                      6);
    PlayRun run(spec);
    run.tick();
    int triggers = 0;
    for (int t = 1; t < 18; t++) {
        run.tick();
        triggers += (run.track(1).update_flags & update_trigger) != 0;
    }
    // After the 18th tick the row is still 0 and the counter has wrapped, so the next tick starts
    // row 1.
    EXPECT_EQ(run.player->row, 0);
    EXPECT_EQ(run.player->tick, 0);
    EXPECT_EQ(triggers, 0);
    EXPECT_EQ(run.track(1).volume, 48 - 17);
    run.tick();
    EXPECT_EQ(run.player->row, 1);
}

// The strikes come at 2 + 6 × repeat, so every repeat runs the note delay again.
TEST(TickDriver, PatternDelayStrikesADelayedNoteOnEachRepeat) {
    // ED2 beside EE2 at speed 6: tick 2 of the row and of each repeat.
    XmModuleSpec spec = simple_module(2, 4,
                                      {{0, 0, {49, 1, 0, fx_extended, 0xD2}},
                                       {0, 1, {0, 0, 0, fx_extended, 0xE2}}},
                                      6);
    PlayRun run(spec);
    std::vector<int> strikes;
    for (int t = 0; t < 18; t++) {
        run.tick();
        if (run.track(0).update_flags & update_trigger) strikes.push_back(t);
    }
    EXPECT_EQ(strikes, (std::vector<int>{2, 8, 14}));
}

// One jump scenario: orders, the row count of each pattern, the cells of each pattern, the track
// count, the restart position and the expected order × 100 + row after each tick.
struct JumpCase {
    std::string name;
    std::vector<uint8_t> orders;
    std::vector<int> pattern_rows;
    std::vector<std::vector<PlacedCell>> cells;  // per pattern
    int tracks;
    int restart;
    std::vector<int> positions;  // order x 100 + row of each played row
};

// Speed 1 makes every tick a new row, so positions line up one per tick. Patterns with no entry in
// cells stay empty.
XmModuleSpec jump_module(const JumpCase& c) {
    XmModuleSpec spec;
    spec.channels = c.tracks;
    spec.speed = 1;
    spec.orders = c.orders;
    spec.restart_position = c.restart;
    for (size_t i = 0; i < c.pattern_rows.size(); i++) {
        spec.patterns.push_back(pattern_with(c.pattern_rows[i], c.tracks,
                                             i < c.cells.size() ? c.cells[i] : std::vector<PlacedCell>{}));
    }
    return spec;
}

// Break parameters read as two decimal digits: 0x12 gives row 12, and 0x64 gives row 64, which is
// past a four-row pattern. Running off the end goes to the restart position, while a break on the
// last order or a jump past the list goes to order 0. On one row the later track's effect decides,
// so a jump to order 2 followed by a break to row 3 plays 203.
TEST(TickDriver, JumpsBreaksAndLoops) {
    const Cell break_64 = {0, 0, 0, fx_break, 0x64};
    const JumpCase cases[] = {
        {"running off the end continues at the restart position", {0, 1}, {2, 2}, {}, 1, 1,
         {0, 1, 100, 101, 100, 101}},
        {"break to row 12", {0, 1}, {4, 16}, {{{1, 0, {0, 0, 0, fx_break, 0x12}}}}, 1, 0,
         {0, 1, 112, 113, 114}},
        {"break to row 64 is row 0 of the next order", {0, 1}, {4, 4}, {{{0, 0, break_64}}}, 1, 0,
         {0, 100, 101}},
        {"break on the last order goes to order 0", {0, 1}, {2, 4}, {{}, {{1, 0, {0, 0, 0, fx_break, 0x01}}}}, 1,
         1, {0, 1, 100, 101, 1, 100}},
        {"break into a shorter pattern plays its first row", {0, 1}, {4, 4},
         {{{0, 0, {0, 0, 0, fx_break, 0x10}}}}, 1, 0, {0, 100, 101}},
        {"jump beyond the last order goes to order 0", {0, 1}, {2, 2}, {{}, {{0, 0, {0, 0, 0, fx_jump, 9}}}}, 1,
         0, {0, 1, 100, 0, 1}},
        {"two jumps on one row: the later track wins", {0, 1, 2}, {2, 2, 2},
         {{{0, 0, {0, 0, 0, fx_jump, 1}}, {0, 1, {0, 0, 0, fx_jump, 2}}}}, 2, 0, {0, 200, 201}},
        {"a break after a jump keeps the jump's order", {0, 1, 2}, {2, 4, 4},
         {{{0, 0, {0, 0, 0, fx_jump, 2}}, {0, 1, {0, 0, 0, fx_break, 0x03}}}}, 2, 0, {0, 203, 0}},
        {"a jump after a break resets the row", {0, 1, 2}, {2, 4, 4},
         {{{0, 0, {0, 0, 0, fx_break, 0x03}}, {0, 1, {0, 0, 0, fx_jump, 2}}}}, 2, 0, {0, 200, 201}},
        // The next pattern (here order 0 again) starts on the loop's first row.
        {"pattern loop: E60 on row 1, E62 on row 2", {0}, {4},
         {{{1, 0, {0, 0, 0, fx_extended, 0x60}}, {2, 0, {0, 0, 0, fx_extended, 0x62}}}}, 1, 0,
         {0, 1, 2, 1, 2, 1, 2, 3, 1}},
        {"a 0-row pattern is passed over", {0, 1, 2}, {2, 0, 2}, {}, 1, 0, {0, 1, 100, 200, 201, 0}},
    };
    for (const JumpCase& c : cases) {
        EXPECT_EQ(trace(jump_module(c), static_cast<int>(c.positions.size()), position_of), c.positions)
            << c.name;
    }
}

// E62 on row 15 sends play back to row 8 twice, so rows 8 to 15 play three times before 16 and 17.
// The loop count ends at 0, so a later loop starts a fresh count.
TEST(TickDriver, PatternLoopPlaysRowsThreeTimesAndRearms) {
    JumpCase c{"E60 on row 8, E62 on row 15", {0}, {20},
               {{{8, 0, {0, 0, 0, fx_extended, 0x60}}, {15, 0, {0, 0, 0, fx_extended, 0x62}}}}, 1, 0, {}};
    PlayRun run(jump_module(c));
    std::vector<int> rows;
    for (int i = 0; i < 8 + 3 * 8 + 2; i++) {
        run.tick();
        rows.push_back(run.player->row);
    }
    std::vector<int> expected;
    for (int r = 0; r < 8; r++) expected.push_back(r);
    for (int pass = 0; pass < 3; pass++)
        for (int r = 8; r <= 15; r++) expected.push_back(r);
    expected.push_back(16);
    expected.push_back(17);
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(run.track(0).loop_count, 0);
}

// A tone-portamento row that names instrument 2 still keeps the playing instrument and note. The
// target uses the old sample's relative note 2 and finetune −16, so note 61 gives 7680 − (60 + 2)
// × 64 + 8.
TEST(RowProcessing, TonePortamentoRowKeepsInstrumentAndNote) {
    XmModuleSpec spec = simple_module(1, 4,
                                      {{0, 0, {49, 1, 0x30, 0, 0}},  // volume 32
                                       {1, 0, {61, 2, 0, fx_tone_porta, 0x10}}});
    spec.instruments[0].samples[0].relative_note = 2;
    spec.instruments[0].samples[0].finetune = -16;
    XmSampleSpec other = looped_sample();
    other.volume = 20;
    other.relative_note = -5;
    spec.instruments.push_back(xm_instrument(other));
    PlayRun run(spec);
    run.tick(6);
    Track& ch = run.track(0);
    EXPECT_EQ(ch.period, 7680 - 50 * 64 + 8);
    EXPECT_EQ(ch.volume, 32);
    run.tick();  // row 1, tick 0
    EXPECT_EQ(ch.instrument_index, 0);
    EXPECT_EQ(ch.note, 48);
    EXPECT_EQ(ch.volume, 48) << "the old sample's default volume comes back";
    EXPECT_EQ(ch.porta_target, 7680 - 62 * 64 + 8) << "the old sample's relative note and finetune";
    EXPECT_EQ(ch.period, 7680 - 50 * 64 + 8);
    EXPECT_EQ(ch.update_flags & update_trigger, 0);
    // The porta speed 0x10 moves the period by 64 toward the lower target on this tick.
    run.tick();
    EXPECT_EQ(ch.period, 7680 - 50 * 64 + 8 - 64);
}

// Track 0 gets a key-off note and track 1 the key-off effect. With fadeout 100, both lose 200 of
// the 65536 fade volume on the key-off row's first tick and another 200 on the next.
TEST(RowProcessing, KeyOffFadesFromItsFirstTick) {
    XmModuleSpec spec = simple_module(2, 4,
                                      {{0, 0, {49, 1, 0, 0, 0}},
                                       {0, 1, {49, 1, 0, 0, 0}},
                                       {1, 0, {key_off_note, 1, 0, 0, 0}},
                                       {1, 1, {0, 0, 0, fx_key_off, 0}}},
                                      2);
    spec.instruments[0].fadeout = 100;
    spec.instruments[0].vol_envelope = {{0, 64}, {100, 64}};
    spec.instruments[0].vol_type = 1;
    PlayRun run(spec);
    run.tick(2);
    EXPECT_EQ(run.track(0).key_off, 0);
    run.tick();
    for (int c = 0; c < 2; c++) {
        EXPECT_EQ(run.track(c).key_off, 1) << "track " << c;
        EXPECT_EQ(run.track(c).fade_volume, 65536 - 200) << "track " << c;
        EXPECT_EQ(run.track(c).volume_envelope.level, 64) << "the envelope runs on";
    }
    run.tick();
    EXPECT_EQ(run.track(0).fade_volume, 65536 - 400);
}

// The tremolo's last offset holds past its rows, the volume itself
// untouched, until the volume is slid or set again.
TEST(RowProcessing, TremoloOffsetHoldsUntilTheVolumeChanges) {
    // The volume column 0x40 sets 48, and tremolo 0x47 has speed 4 and depth 7. Speed 3 gives each
    // row three ticks.
    XmModuleSpec spec = simple_module(1, 4,
                                      {{0, 0, {49, 1, 0x40, fx_tremolo, 0x47}},  // volume 48
                                       {1, 0, {0, 0, 0, fx_panning, 0x80}},
                                       {2, 0, {0, 0, 0, fx_volume_slide, 0x01}}},
                                      3);
    PlayRun run(spec);
    run.tick(3);
    EXPECT_EQ(run.track(0).volume_delta, 10);  // phase 4: sine 97 x depth 7 / 64
    // Four more ticks cross row 1, whose panning effect leaves the tremolo offset at 10.
    run.tick(4);
    EXPECT_EQ(run.track(0).volume, 48) << "row 2's first tick";
    EXPECT_EQ(run.track(0).volume_delta, 10);
    // The slide's first active tick lowers the volume to 47 and clears the held offset.
    run.tick();
    EXPECT_EQ(run.track(0).volume, 47);
    EXPECT_EQ(run.track(0).volume_delta, 0);
}

}  // namespace
