// Effects on the first tick and on the later ticks, traced tick by tick from
// small modules, and the shared effect steps on hand-set tracks.
#include <string>

#include "play_fixture.h"
#include "tracks.h"

namespace {

using Probe = int (*)(const Player&, const Track&);

// Each probe reads one value from the player or a track; run_cases hands it to trace, which takes
// one reading per tick, so any of these can fill a TraceCase's expected list.
int period_of(const Player&, const Track& c) { return c.period; }
int period_delta_of(const Player&, const Track& c) { return c.period_delta; }
int volume_of(const Player&, const Track& c) { return c.volume; }
int volume_delta_of(const Player&, const Track& c) { return c.volume_delta; }
int panning_of(const Player&, const Track& c) { return c.panning; }
// The whole update_flags: in the arpeggio 000 case it reads 15 on the note's first tick and 1 on
// the later ones, where only the auto-vibrato's frequency bit stays set.
int flags_of(const Player&, const Track& c) { return c.update_flags; }
// Keeps the bit's own value rather than 1, so the tables expect 8 wherever the trigger is set,
// matching the flag values in VolumeColumnOnTheFirstTick.
int trigger_of(const Player&, const Track& c) { return c.update_flags & update_trigger; }
// Reads the player's single global volume; the track argument is ignored.
int global_volume_of(const Player& s, const Track&) { return s.global_volume; }

// One traced effect: its cells, what to read and the readings expected. Rows last six ticks, so
// index 6 of expected is the second row's first tick.
struct TraceCase {
    std::string name;
    std::vector<PlacedCell> cells;  // one track, 4 rows, speed 6, linear unless amiga
    Probe probe;
    std::vector<int> expected;  // after each tick from the first
    // When set, run_cases clears the module flags, which plays Amiga periods: arpeggio 037 then
    // gives deltas 570 and 273 instead of the linear 7×64 = 448 and 3×64 = 192.
    bool amiga = false;
};

void run_cases(const std::vector<TraceCase>& cases) {
    for (const TraceCase& c : cases) {
        // One track, four rows, speed 6, built anew for each case from its cells.
        XmModuleSpec spec = simple_module(1, 4, c.cells, 6);
        if (c.amiga) spec.flags = 0;
        // The tick count is the length of expected, and the case name labels any mismatch.
        EXPECT_EQ(trace(spec, static_cast<int>(c.expected.size()), c.probe), c.expected) << c.name;
    }
}

TEST(PitchEffects, TickByTick) {
    // Periods here are linear, 4608 for the note used and 64 per semitone. Portamento moves four
    // times its parameter a tick, so FF moves 1020 (4608, 3588, 2568...) and 0x08 moves 32; note
    // 51 sets a target 128 below, and note 45 one 256 above, which is why the last row turns back
    // up from 4448 to 4480.
    run_cases({
        // The arpeggio's order follows the ticks left in the row (see ft2_effects_test).
        {"arpeggio 037", {{0, 0, note_with(fx_arpeggio, 0x37)}}, period_delta_of, {0, 448, 192, 0, 448, 192}},
        {"arpeggio 037, Amiga periods",
         {{0, 0, note_with(fx_arpeggio, 0x37)}},
         period_delta_of,
         {0, 570, 273, 0, 570, 273},
         true},
        // Only the auto-vibrato's frequency bit: arpeggio 000 marks nothing.
        {"arpeggio 000", {{0, 0, note_with(fx_arpeggio, 0)}}, flags_of, {15, 1, 1, 1, 1, 1}},
        {"portamento up stops at 56",
         {{0, 0, note_with(fx_porta_up, 0xFF)}, {1, 0, effect_only(fx_porta_up, 0)}},
         period_of,
         {4608, 3588, 2568, 1548, 528, 56, 56, 56, 56}},
        {"portamento down has no limit",
         {{0, 0, note_with(fx_porta_down, 0xFF)}, {1, 0, effect_only(fx_porta_down, 0)}},
         period_of,
         {4608, 5628, 6648, 7668, 8688, 9708, 9708, 10728}},
        // Speed 0x40 moves 256 a tick; the target lies 128 below.
        {"tone portamento lands on its target",
         {{0, 0, note_with(0, 0)}, {1, 0, {51, 0, 0, fx_tone_porta, 0x40}}, {2, 0, effect_only(fx_tone_porta, 0)}},
         period_of,
         {4608, 4608, 4608, 4608, 4608, 4608, 4608, 4480, 4480, 4480, 4480, 4480, 4480, 4480}},
        {"tone portamento without parameter keeps its speed and takes the new target",
         {{0, 0, note_with(0, 0)}, {1, 0, {53, 0, 0, fx_tone_porta, 0x08}}, {2, 0, {45, 0, 0, fx_tone_porta, 0}}},
         period_of,
         {4608, 4608, 4608, 4608, 4608, 4608, 4608, 4576, 4544, 4512, 4480, 4448, 4448, 4480}},
        {"vibrato 4F, sine",
         {{0, 0, note_with(fx_vibrato, 0x4F)}, {1, 0, effect_only(fx_vibrato, 0)}},
         period_delta_of,
         {0, 0, -44, -84, -108, -116, -108, -108, -84, -44, 0, 44}},
        {"vibrato with volume slide",
         {{0, 0, note_with(fx_vibrato, 0x4F)}, {1, 0, effect_only(fx_vibrato_slide, 0x01)}},
         period_delta_of,
         {0, 0, -44, -84, -108, -116, -108, -108, -84, -44, 0, 44}},
        {"fine portamento up and its memory",
         {{0, 0, note_with(fx_extended, 0x12)}, {1, 0, effect_only(fx_extended, 0x10)}},
         period_of,
         {4600, 4600, 4600, 4600, 4600, 4600, 4592}},
        {"fine portamento down", {{0, 0, note_with(fx_extended, 0x23)}}, period_of, {4620, 4620}},
        {"extra fine portamento up and down",
         {{0, 0, note_with(fx_extra_fine, 0x12)}, {1, 0, effect_only(fx_extra_fine, 0x23)}},
         period_of,
         {4606, 4606, 4606, 4606, 4606, 4606, 4609}},
        {"volume-column vibrato", {{0, 0, note_with(0, 0, 0xA4)}, {1, 0, effect_only(0, 0, 0xBF)}}, period_delta_of,
         {0, 0, 0, 0, 0, 0, 0, 0, -44, -84, -108, -116}},
        {"volume-column tone portamento",
         {{0, 0, note_with(0, 0)}, {1, 0, {51, 0, 0xF2, 0, 0}}, {2, 0, effect_only(0, 0, 0xF0)}},
         period_of,
         // The note row is a portamento row: the period moves from its second tick.
         {4608, 4608, 4608, 4608, 4608, 4608, 4608, 4480, 4480, 4480, 4480, 4480, 4480, 4480}},
    });
}

TEST(PitchEffects, VolumeColumnPortamentoWithoutNoteSlides) {
    XmModuleSpec spec = simple_module(1, 4, {{0, 0, note_with(0, 0)}, {1, 0, {51, 0, 0, fx_tone_porta, 0x01}},
                                             {2, 0, effect_only(0, 0, 0xF2)}});
    PlayRun run(spec);
    // Row 0's six ticks, then row 1's: its first tick leaves the period and its five later ticks
    // each move 4×1, hence 4608 − 20 = 4588.
    run.tick(12);
    EXPECT_EQ(run.track(0).period, 4608 - 5 * 4);
    // Row 2's F2 sets the speed to 2×16 = 0x20 on its first tick; the next tick may move 4×32 =
    // 128, but only 108 remain to 4480, so the period stops on the target.
    run.tick(3);
    EXPECT_EQ(run.track(0).porta_speed, 0x20);
    EXPECT_EQ(run.track(0).period, 4480) << "128 per tick, no overshoot";
}

TEST(VolumeEffects, TickByTick) {
    // The note starts at volume 48 and slides act on the later ticks: 0F takes 15 a tick (48, 33,
    // 18, 3, then 0), F0 adds 15 and stops at 64, and the column's 62 takes 2, ending its row at
    // 38 before 73 adds 3. Fine slides act once on the first tick: EB5 takes 5 and EA0 reuses that
    // 5 upward, column 82 takes 2 and 93 adds 3.
    run_cases({
        {"volume slide down", {{0, 0, note_with(fx_volume_slide, 0x0F)}}, volume_of, {48, 33, 18, 3, 0, 0}},
        {"volume slide up", {{0, 0, note_with(fx_volume_slide, 0xF0)}}, volume_of, {48, 63, 64, 64}},
        {"set volume keeps 255 until a slide caps it",
         {{0, 0, note_with(fx_volume, 0xFF)}, {1, 0, effect_only(fx_volume_slide, 0x10)}},
         volume_of,
         {255, 255, 255, 255, 255, 255, 255, 64}},
        {"tremolo at volume 60 is cut to 64",
         {{0, 0, note_with(fx_tremolo, 0x47, 0x4C)}},
         volume_delta_of,
         {0, 0, 4, 4, 4, 4}},
        // Counted on the later ticks only: the row's first tick keeps the phase.
        {"tremor 31: four ticks on, two off",
         {{0, 0, note_with(fx_tremor, 0x31)}, {1, 0, effect_only(fx_tremor, 0)}},
         volume_delta_of,
         {0, 0, 0, 0, 0, -48, -48, -48, 0, 0, 0, 0}},
        {"note cut EC3", {{0, 0, note_with(fx_extended, 0xC3)}}, volume_of, {48, 48, 48, 0, 0, 0}},
        {"note cut EC0 cuts at once", {{0, 0, note_with(fx_extended, 0xC0)}}, volume_of, {0, 0, 0, 0, 0, 0}},
        {"note cut beyond the row never cuts", {{0, 0, note_with(fx_extended, 0xC7)}}, volume_of,
         {48, 48, 48, 48, 48, 48, 48}},
        {"fine volume up and down with shared memory",
         {{0, 0, note_with(fx_extended, 0xB5)}, {1, 0, effect_only(fx_extended, 0xA0)}},
         volume_of,
         {43, 43, 43, 43, 43, 43, 48}},
        {"volume column slides on the ticks after the first",
         {{0, 0, note_with(0, 0, 0x62)}, {1, 0, effect_only(0, 0, 0x73)}},
         volume_of,
         {48, 46, 44, 42, 40, 38, 38, 41}},
        {"volume column fine slides on the first tick only",
         {{0, 0, note_with(0, 0, 0x82)}, {1, 0, effect_only(0, 0, 0x93)}},
         volume_of,
         {46, 46, 46, 46, 46, 46, 49, 49}},
        {"global volume G is capped at 64", {{0, 0, note_with(fx_global_volume, 0x80)}}, global_volume_of, {64}},
        {"global volume slide", {{0, 0, note_with(fx_global_slide, 0x04)}, {1, 0, effect_only(fx_global_slide, 0)}},
         global_volume_of, {64, 60, 56, 52, 48, 44, 44, 40}},
    });
}

TEST(VolumeEffects, MultiRetriggerVolumeCodes) {
    struct Case {
        int code;
        int volume;
        int expected;
    };
    // The parameter's high nibble picks the change at each retrigger, as these pairs work out: 1
    // to 5 subtract 1, 2, 4, 8, 16 (10 − 16 stops at 0); 6 takes two thirds (64 → 42); 7 halves
    // (33 → 16); 0 and 8 leave it; 9 to 13 add 1, 2, 4, 8, 16 (63 + 2 stops at 64); 14 takes three
    // halves (20 → 30); 15 doubles (20 → 40); both of the last cap at 64.
    const Case cases[] = {{0, 40, 40},  {1, 40, 39},  {2, 40, 38},  {3, 40, 36},  {4, 40, 32},  {5, 10, 0},
                          {6, 64, 42},  {7, 33, 16},  {8, 40, 40},  {9, 40, 41},  {10, 63, 64}, {11, 40, 44},
                          {12, 40, 48}, {13, 40, 56}, {14, 50, 64}, {14, 20, 30}, {15, 40, 64}, {15, 20, 40}};
    for (const Case& c : cases) {
        // Volume-column values 0x10 to 0x50 set volumes 0 to 64, so 0x10 + volume gives each case
        // its starting volume.
        const uint8_t column = static_cast<uint8_t>(0x10 + c.volume);
        XmModuleSpec spec =
            simple_module(1, 4, {{0, 0, note_with(fx_retrigger, static_cast<uint8_t>(c.code << 4 | 1), column)}});
        PlayRun run(spec);
        // The note's own tick: the column's volume, untouched by the code.
        run.tick();
        EXPECT_EQ(run.track(0).volume, c.volume);
        run.tick();
        EXPECT_EQ(run.track(0).volume, c.expected) << "code " << c.code << " volume " << c.volume;
        EXPECT_EQ(run.track(0).update_flags & update_trigger, update_trigger) << "code " << c.code;
        // Each retrigger sets the volume anew, ending any tremolo offset.
        EXPECT_EQ(run.track(0).update_flags & update_volume, update_volume) << "code " << c.code;
    }
}

TEST(VolumeEffects, RetriggersOnTheirTicks) {
    // E93 strikes on the row's ticks 0 and 3; E90 and R00 without memory strike only with the
    // note. R02 strikes on ticks 1, 3, 5 and 7 of the trace, the count carrying on into row 1 with
    // the remembered 2.
    run_cases({
        {"E93 at speed 6", {{0, 0, note_with(fx_extended, 0x93)}}, trigger_of, {8, 0, 0, 8, 0, 0}},
        {"E90 never", {{0, 0, note_with(fx_extended, 0x90)}}, trigger_of, {8, 0, 0, 0, 0, 0}},
        {"R01 on every later tick", {{0, 0, note_with(fx_retrigger, 0x01)}}, trigger_of, {8, 8, 8, 8, 8, 8}},
        {"R02 memory on the next row",
         {{0, 0, note_with(fx_retrigger, 0x02)}, {1, 0, effect_only(fx_retrigger, 0)}},
         trigger_of,
         {8, 8, 0, 8, 0, 8, 0, 8, 0}},
        {"R00 without memory never", {{0, 0, note_with(fx_retrigger, 0)}}, trigger_of, {8, 0, 0, 0, 0, 0}},
    });
}

TEST(VolumeEffects, GlobalVolumeSlideOnTwoTracksSlidesTwice) {
    XmModuleSpec spec = simple_module(2, 4, {{0, 0, note_with(fx_global_slide, 0x01)},
                                             {0, 1, effect_only(fx_global_slide, 0x01)}});
    PlayRun run(spec);
    // The slide acts only on later ticks, so the first tick keeps 64.
    run.tick();
    EXPECT_EQ(run.player->global_volume, 64);
    // Both tracks slide by 1 on this tick, and both lower the player's one global volume, hence
    // 62.
    run.tick();
    EXPECT_EQ(run.player->global_volume, 62);
    EXPECT_EQ(run.track(0).update_flags & update_volume, 0) << "the slide itself marks no voice";
    run.tick();
    EXPECT_EQ(run.player->global_volume, 60);
}

TEST(PanningEffects, TickByTick) {
    // The note starts at panning 128. E8x and the column's Cx set x×16 (F → 240, 4 → 64). The
    // slides act on the later ticks: P 40 moves right by 4 and P 02 left by 2, the column's Ex
    // right and Dx left by x, all stopping at 0 and 255.
    run_cases({
        {"set panning 8", {{0, 0, note_with(fx_panning, 0x33)}}, panning_of, {0x33, 0x33}},
        {"set panning E8", {{0, 0, note_with(fx_extended, 0x8F)}}, panning_of, {240}},
        {"volume column set panning", {{0, 0, note_with(0, 0, 0xC4)}}, panning_of, {64}},
        {"volume column slide right stops at 255",
         {{0, 0, note_with(fx_panning, 250, 0xEF)}},
         panning_of,
         {250, 255, 255, 255}},
        {"volume column slide left stops at 0",
         {{0, 0, note_with(fx_panning, 10, 0xDF)}},
         panning_of,
         {10, 0, 0}},
        {"volume column slide waits for the row's second tick",
         {{0, 0, note_with(0, 0)}, {1, 0, effect_only(0, 0, 0xE2)}},
         panning_of,
         {128, 128, 128, 128, 128, 128, 128, 130, 132}},
        {"volume column D0 slides all the way left",
         {{0, 0, note_with(0, 0)}, {1, 0, effect_only(0, 0, 0xD0)}},
         panning_of,
         {128, 128, 128, 128, 128, 128, 128, 0, 0}},
        {"P slide up stops at 255", {{0, 0, note_with(fx_panning, 250)}, {1, 0, effect_only(fx_panning_slide, 0x40)}},
         panning_of, {250, 250, 250, 250, 250, 250, 250, 254, 255, 255}},
        {"P slide down stops at 0", {{0, 0, note_with(fx_panning, 5)}, {1, 0, effect_only(fx_panning_slide, 0x02)}},
         panning_of, {5, 5, 5, 5, 5, 5, 5, 3, 1, 0, 0}},
    });
}

TEST(NoteEffects, NoteDelayKeepsTheOldSoundUntilItsTick) {
    struct Case {
        uint8_t param;
        int start_tick;  // -1: never in this row
    };
    for (const Case c : {Case{0xD3, 3}, Case{0xD0, -1}, Case{0xD6, -1}}) {
        // Row 0 plays note 49 at column 0x30 (volume 32); row 1's note 61 at 0x20 (volume 16)
        // waits for the delay, so period 3840 = 4608 − 12×64 together with volume 16 shows the new
        // note has started.
        XmModuleSpec spec = simple_module(1, 4, {{0, 0, {49, 1, 0x30, 0, 0}}, {1, 0, {61, 1, 0x20, fx_extended, c.param}}});
        PlayRun run(spec);
        // Six ticks finish row 0, so each pass of the loop below is row 1's tick t.
        run.tick(6);
        Track& ch = run.track(0);
        for (int t = 0; t < 6; t++) {
            run.tick();
            // ED0 and ED6 never start within this six-tick row, hence −1.
            const bool started = c.start_tick >= 0 && t >= c.start_tick;
            EXPECT_EQ(ch.period, started ? 3840 : 4608) << "ED param " << int(c.param) << " tick " << t;
            EXPECT_EQ(ch.volume, started ? 16 : 32) << "tick " << t;
            EXPECT_EQ(ch.update_flags & update_trigger, t == c.start_tick ? update_trigger : 0) << "tick " << t;
            if (t != c.start_tick) {
                EXPECT_EQ(ch.update_flags, update_frequency) << "only the auto-vibrato's bit, tick " << t;
            }
        }
        EXPECT_EQ(ch.note, 60) << "the new note number is taken at once";
    }
}

TEST(NoteEffects, SampleOffsetIsHandedOverWithTheTrigger) {
    XmModuleSpec spec = simple_module(1, 4, {{0, 0, note_with(fx_offset, 0x01)}});
    PlayRun run(spec);
    run.tick();
    Track& ch = run.track(0);
    EXPECT_EQ(ch.update_flags & update_trigger, update_trigger);
    EXPECT_EQ(ch.pending_offset, 0u) << "handed over with the trigger, hook or no hook";
}

TEST(NoteEffects, FinetuneChangesThePlayersSampleForLaterNotes) {
    // Track 0's E58 plays in row 0; track 1 strikes the same note in row 1, after the finetune has
    // changed.
    XmModuleSpec spec = simple_module(2, 4, {{0, 0, note_with(fx_extended, 0x58)}, {1, 1, note_with(0, 0)}});
    PlayRun run(spec);
    run.tick();
    EXPECT_EQ(run.track(0).period, 4608) << "this row's period was already computed";
    EXPECT_EQ(run.player->finetunes[0][0], 8);
    EXPECT_EQ(run.module->instruments[0].samples[0]->finetune, 0) << "the module stays as loaded";
    // Six more ticks reach row 1's first tick, where finetune 8 lowers the new note's period by 4
    // to 4604.
    run.tick(6);
    EXPECT_EQ(run.track(1).period, 4604);

    PlayRun other(spec);  // a second player from the start: the module's finetune
    other.tick(7);
    EXPECT_EQ(other.track(1).period, 4604) << "its own E5 again, not the first player's";
}

TEST(NoteEffects, WaveformSettings) {
    // E46 writes 6 into the low nibble (the vibrato's wave) and E75 writes 5 into the high nibble
    // (the tremolo's), each leaving the other nibble, hence 0x06 and then 0x56.
    XmModuleSpec spec = simple_module(1, 4, {{0, 0, note_with(fx_extended, 0x46)}, {1, 0, effect_only(fx_extended, 0x75)}});
    PlayRun run(spec);
    run.tick();
    EXPECT_EQ(run.track(0).wave_control, 0x06);
    run.tick(6);
    EXPECT_EQ(run.track(0).wave_control, 0x56);
}

TEST(NoteEffects, SpeedAndTempoEffect) {
    // F below 0x20 sets the speed and from 0x20 on the tempo: F1F gives speed 31, F20 bpm 32.
    XmModuleSpec spec = simple_module(1, 4, {{0, 0, effect_only(fx_speed, 0x1F)}, {1, 0, effect_only(fx_speed, 0x20)}});
    PlayRun run(spec);
    run.tick();
    EXPECT_EQ(run.player->speed, 31);
    // Both counts fit 110250 / bpm rounded down: 882 for 125 and 3445 for 32 (3445.3).
    EXPECT_EQ(run.player->frames_per_tick, 882);
    // Speed 31 makes row 0 last 31 ticks, so these reach row 1's first tick, where F20 changes the
    // tempo and leaves the speed.
    run.tick(31);
    EXPECT_EQ(run.player->speed, 31);
    EXPECT_EQ(run.player->bpm, 32);
    EXPECT_EQ(run.player->frames_per_tick, 3445);
}

// The shared steps on hand-set tracks: waveforms and limits.
TEST(EffectSteps, VibratoWaveforms) {
    struct Case {
        uint8_t wave;
        int8_t position;
        uint8_t depth;
        int delta;
    };
    // With depth 15, sine position 16 gives the largest delta, −116, and −16 its mirror, +116,
    // while 0 and −32 give 0; wave 2 at position 5 already gives the full −116 that the sine
    // reaches only at 16.
    const Case cases[] = {
        {0, 16, 15, -116}, {0, -16, 15, 116}, {0, 0, 15, 0},    {0, -32, 15, 0},
        {1, 0, 15, 0},     {1, 8, 8, -16},    {1, -32, 15, 116}, {1, -20, 8, 36},  // ramp: 255 .. 7, then 0 .. 248
        {2, 5, 15, -116},  {3, -5, 1, 4},     {7, 16, 15, -116},
    };
    for (const Case& c : cases) {
        Track ch{};
        ch.wave_control = c.wave;
        ch.vibrato_position = c.position;
        ch.vibrato_depth = c.depth;
        track_vibrato(ch);
        EXPECT_EQ(ch.period_delta, c.delta) << "wave " << int(c.wave) << " position " << int(c.position);
        EXPECT_EQ(ch.vibrato_position, c.position) << "the vibrato step does not advance";
        EXPECT_EQ(ch.update_flags, update_frequency);
    }
}

TEST(EffectSteps, TremoloWaveformsAndLimits) {
    struct Case {
        uint8_t wave;  // high nibble of wave_control
        int8_t position;
        uint8_t speed;
        uint8_t depth;
        int volume;
        int delta;
        int next_position;
        int8_t vibrato_position = 0;
    };
    // After the delta, each case steps the position by the speed: 4 + 4 = 8, −28 + 4 = −24, 16 +
    // 15 = 31, 28 + 4 wraps to −32, and speed 0 leaves 16. Depth 15 at position 16 from volume 0
    // gives +59.
    const Case cases[] = {
        {0, 4, 4, 7, 60, 4, 8},      // +10 cut to 64
        {0, -28, 4, 7, 3, -3, -24},  // -10 cut to 0
        {0, 16, 15, 15, 0, 59, 31},
        // The ramp turns over where the vibrato's phase is below 0.
        {1, -32, 1, 4, 40, -15, -31, -1},  // ramp 255
        {1, -32, 1, 4, 40, 0, -31, 0},     // ramp 0
        {1, 8, 1, 4, 40, 11, 9, -5},       // ramp 255 - 64
        {2, 3, 1, 1, 40, 3, 4},        // square
        {3, 16, 0, 4, 40, 15, 16},     // 3 is a sine for tremolo
        {0, 28, 4, 0, 40, 0, -32},     // the phase wraps from 28 to -32
        {0, 4, 1, 7, 200, -136, 5},    // above 64 the upward offset pulls the volume to 64
    };
    for (const Case& c : cases) {
        Track ch{};
        ch.wave_control = static_cast<uint8_t>(c.wave << 4);
        ch.vibrato_position = c.vibrato_position;
        ch.tremolo_position = c.position;
        ch.tremolo_speed = c.speed;
        ch.tremolo_depth = c.depth;
        ch.volume = c.volume;
        track_tremolo(ch);
        EXPECT_EQ(ch.volume_delta, c.delta) << "wave " << int(c.wave) << " position " << int(c.position);
        EXPECT_EQ(ch.tremolo_position, c.next_position) << "wave " << int(c.wave) << " position " << int(c.position);
        EXPECT_EQ(ch.update_flags, update_volume);
    }
}

// Worked from the table: 0x10 to 0x50 set volume 0 to 64 and add the volume flag (8|2); 0x51 and
// values below 0x10 do nothing; 6x, 7x, Dx and Ex wait for later ticks; 8x and 9x slide once (30 ∓
// 15); Ax and Bx set vibrato speed and depth; Cx sets panning x×16 with the panning flag (8|4); Fx
// takes its speed as x×16 (F3 → 48, F0 keeps 5) and drops the trigger.
TEST(EffectSteps, VolumeColumnOnTheFirstTick) {
    struct Case {
        uint8_t value;
        int volume, panning;
        int vibrato_speed, vibrato_depth, porta_speed;
        uint8_t flags;
    };
    // Start: volume 30, panning 100, flags 8 (a trigger), note period 1000.
    const Case cases[] = {
        {0x10, 0, 100, 0, 0, 5, 8 | 2},    {0x50, 64, 100, 0, 0, 5, 8 | 2},  {0x51, 30, 100, 0, 0, 5, 8},
        {0x05, 30, 100, 0, 0, 5, 8},       {0x64, 30, 100, 0, 0, 5, 8},     {0x6F, 30, 100, 0, 0, 5, 8},
        {0x7F, 30, 100, 0, 0, 5, 8},   {0x8F, 15, 100, 0, 0, 5, 8 | 2}, {0x9F, 45, 100, 0, 0, 5, 8 | 2},
        {0xA7, 30, 100, 7, 0, 5, 8},       {0xB9, 30, 100, 0, 9, 5, 8},     {0xCF, 30, 240, 0, 0, 5, 8 | 4},
        {0xD3, 30, 100, 0, 0, 5, 8},       {0xE3, 30, 100, 0, 0, 5, 8},     {0xF3, 30, 100, 0, 0, 48, 0},
        {0xF0, 30, 100, 0, 0, 5, 0},
    };
    for (const Case& c : cases) {
        Track ch{};
        ch.volume = 30;
        ch.panning = 100;
        ch.porta_speed = 5;
        ch.note_period = 1000;
        ch.update_flags = update_trigger;
        track_volume_column_first(ch, c.value);
        const std::string label = "value " + std::to_string(c.value);
        EXPECT_EQ(ch.volume, c.volume) << label;
        EXPECT_EQ(ch.panning, c.panning) << label;
        EXPECT_EQ(ch.vibrato_speed, c.vibrato_speed) << label;
        EXPECT_EQ(ch.vibrato_depth, c.vibrato_depth) << label;
        EXPECT_EQ(ch.porta_speed, c.porta_speed) << label;
        // Only Fx values aim the portamento at the note period; the others leave the target at its
        // zero start.
        EXPECT_EQ(ch.porta_target, c.value >= 0xF0 ? 1000 : 0) << label;
        EXPECT_EQ(ch.update_flags, c.flags) << label;
    }
}

}  // namespace
