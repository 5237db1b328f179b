// Volume and panning envelopes, fade-out and auto-vibrato, traced from the
// first tick of a new instrument.
#include <algorithm>
#include <string>

#include "play_fixture.h"

namespace {

// One envelope traced tick by tick. The type bits as the cases use them: 1 switches it on, 3 adds
// the sustain, 5 the loop, 7 both. sustain, loop_start and loop_end index the points.
struct EnvelopeCase {
    std::string name;
    std::vector<EnvelopePoint> points;
    uint8_t type;
    uint8_t sustain, loop_start, loop_end;
    int key_off_row;  // -1: none; rows last 5 ticks
    // One level per tick from the note's first.
    std::vector<int> outputs;
};

// Note 49 with instrument 1 on row 0, plus an optional key-off; 16 rows at speed 5 leave room for
// every trace. The same case fills either the instrument's panning or its volume envelope fields.
XmModuleSpec envelope_module(const EnvelopeCase& c, bool panning) {
    std::vector<PlacedCell> cells = {{0, 0, {49, 1, 0, 0, 0}}};
    if (c.key_off_row >= 0) cells.push_back({c.key_off_row, 0, {key_off_note, 0, 0, 0, 0}});
    XmModuleSpec spec = simple_module(1, 16, cells, 5);
    XmInstrumentSpec& instrument = spec.instruments[0];
    if (panning) {
        instrument.pan_envelope = c.points;
        instrument.pan_type = c.type;
        instrument.pan_sustain = c.sustain;
        instrument.pan_loop_start = c.loop_start;
        instrument.pan_loop_end = c.loop_end;
    } else {
        instrument.vol_envelope = c.points;
        instrument.vol_type = c.type;
        instrument.vol_sustain = c.sustain;
        instrument.vol_loop_start = c.loop_start;
        instrument.vol_loop_end = c.loop_end;
    }
    return spec;
}

TEST(Envelopes, VolumeEnvelopeTickByTick) {
    // Levels step linearly between points, rounded down: tick 1 of {0,64} to {10,0} gives 64 − 6.4
    // = 57.6 → 57, tick 3 gives 44.8 → 44. The sustain case holds 64 from tick 4 until the key-off
    // on row 2's tick 10, then falls 8 a tick to 32; the loop case returns from point 2 at tick 8
    // to point 0.
    const EnvelopeCase cases[] = {
        {"two points", {{0, 64}, {10, 0}}, 1, 0, 0, 0, -1, {64, 57, 51, 44, 38, 32, 25, 19, 12, 6, 0, 0, 0}},
        {"sustain until the key-off on tick 10",
         {{0, 0}, {4, 64}, {8, 32}},
         3,
         1,
         0,
         0,
         2,
         {0, 16, 32, 48, 64, 64, 64, 64, 64, 64, 64, 56, 48, 40, 32, 32}},
        {"loop over three points",
         {{0, 64}, {4, 32}, {8, 64}},
         5,
         0,
         0,
         2,
         -1,
         {64, 56, 48, 40, 32, 40, 48, 56, 64, 56, 48, 40, 32, 40, 48, 56, 64}},
        {"loop ending on the last point never stops",
         {{0, 64}, {4, 32}},
         5,
         0,
         0,
         1,
         -1,
         {64, 56, 48, 40, 64, 56, 48, 40, 64}},
        {"a sustain on the loop end never holds: the loop is tested first",
         {{0, 64}, {2, 32}, {4, 0}},
         7,
         2,
         0,
         2,
         -1,
         {64, 48, 32, 16, 64, 48, 32, 16, 64}},
        {"first point after tick 0 keeps the old value until it is reached",
         {{5, 64}, {10, 0}},
         1,
         0,
         0,
         0,
         -1,
         {0, 0, 0, 0, 0, 64, 51, 38, 25, 12, 0, 0}},
        {"key-off without sustain: the envelope runs on",
         {{0, 64}, {10, 0}},
         1,
         0,
         0,
         0,
         1,
         {64, 57, 51, 44, 38, 32, 25, 19, 12, 6, 0}},
    };
    for (const EnvelopeCase& c : cases) {
        // Reads the volume envelope's level after each tick.
        const std::vector<int> outputs = trace(envelope_module(c, false), static_cast<int>(c.outputs.size()),
                                               [](const Player&, const Track& ch) { return ch.volume_envelope.level; });
        EXPECT_EQ(outputs, c.outputs) << c.name;
    }
}

TEST(Envelopes, StopsAtTheLastPoint) {
    EnvelopeCase c{"two points", {{0, 64}, {10, 0}}, 1, 0, 0, 0, -1, {}};
    PlayRun run(envelope_module(c, false));
    // Ten ticks reach the last point's value, still running; the eleventh finds no further point
    // and stops the envelope.
    run.tick(10);
    EXPECT_EQ(run.track(0).volume_envelope.stopped, 0);
    run.tick();
    EXPECT_EQ(run.track(0).volume_envelope.stopped, 1);
    EXPECT_EQ(run.track(0).volume_envelope.tick, 10) << "a stopped envelope no longer counts";
    run.tick(3);
    EXPECT_EQ(run.track(0).volume_envelope.tick, 10);
}

TEST(Envelopes, PanningEnvelope) {
    // The panning envelope steps as the volume's does: 16 a tick up to 64 at tick 4, 16 down to 32
    // at tick 6, then held.
    EnvelopeCase c{"panning", {{0, 0}, {4, 64}, {6, 32}}, 1, 0, 0, 0, -1, {0, 16, 32, 48, 64, 48, 32, 32}};
    const std::vector<int> outputs = trace(envelope_module(c, true), static_cast<int>(c.outputs.size()),
                                           [](const Player&, const Track& ch) { return ch.panning_envelope.level; });
    EXPECT_EQ(outputs, c.outputs);
}

TEST(Envelopes, FadeOutAfterKeyOff) {
    struct Case {
        uint16_t fadeout;  // as in the file
        int ticks;
        int fade;
    };
    // Each tick after the key-off takes twice the fadeout from 65536: 256 takes 512, reaching 0
    // after 128 ticks and staying there; 4096 takes 8192, so 7 ticks leave 8192 and 8 leave 0;
    // fadeout 0 leaves 65536.
    for (const Case c : {Case{256, 1, 65536 - 512}, Case{256, 127, 512}, Case{256, 128, 0}, Case{256, 200, 0},
                         Case{0, 100, 65536}, Case{4096, 7, 8192},
                         Case{4096, 8, 0}}) {
        // The key-off note with instrument 1 sits on row 0, so the fade-out runs from the first
        // tick.
        XmModuleSpec spec = simple_module(1, 64, {{0, 0, {key_off_note, 1, 0, 0, 0}}}, 31);
        spec.instruments[0].fadeout = c.fadeout;
        spec.instruments[0].vol_envelope = {{0, 64}, {1, 64}};
        spec.instruments[0].vol_type = 1;
        PlayRun run(spec);
        run.tick(c.ticks);
        EXPECT_EQ(run.track(0).fade_volume, c.fade) << "fadeout " << c.fadeout << " after " << c.ticks << " ticks";
    }
}

TEST(Envelopes, EnvelopePositionEffect) {
    EnvelopeCase c{"two points", {{0, 64}, {10, 0}}, 1, 0, 0, 0, -1, {}};
    XmModuleSpec spec = envelope_module(c, false);
    // Row 0's cell is replaced by the note plus L5; rows 1 and 2 carry L32 and L2 without a note.
    xm_cell(spec.patterns[0], 1, 0, 0, {49, 1, 0, fx_envelope_position, 5});
    xm_cell(spec.patterns[0], 1, 1, 0, {0, 0, 0, fx_envelope_position, 32});
    xm_cell(spec.patterns[0], 1, 2, 0, {0, 0, 0, fx_envelope_position, 2});
    // Packs level and stopped flag into one number: 32×10 + 0 = 320 at envelope tick 5, and 1 for
    // a stopped level 0.
    const std::vector<int> outputs =
        trace(spec, 12, [](const Player&, const Track& ch) { return ch.volume_envelope.level * 10 + ch.volume_envelope.stopped; });
    // Row 0 jumps to tick 5; row 1 beyond the end stops at the last value;
    // row 2 restarts the stopped envelope at tick 2.
    EXPECT_EQ(outputs, (std::vector<int>{320, 250, 190, 120, 60, 1, 1, 1, 1, 1, 510, 440}));
}

TEST(Envelopes, EnvelopePositionNeedsAnEnvelope) {
    // No volume envelope is switched on here, so L5 has nothing to move.
    XmModuleSpec spec = simple_module(1, 4, {{0, 0, {49, 1, 0, fx_envelope_position, 5}}});
    PlayRun run(spec);
    run.tick();
    EXPECT_EQ(run.track(0).volume_envelope.level, 64);
    EXPECT_EQ(run.track(0).volume_envelope.tick, 0);
}

// An instrument's auto-vibrato settings and the period deltas after each tick; as the cases name
// them, type 0 is a sine, 1 a square, 2 a ramp down and 3 a ramp up.
struct VibratoCase {
    std::string name;
    uint8_t type, sweep, depth, rate;
    std::vector<int> deltas;
};

// The phase and the sweep step before each tick, the note's first included
// (libopenmpt's pitch, read tick by tick, agrees).
TEST(AutoVibrato, TickByTick) {
    // Square with sweep 4 reaches depth 15 over four ticks: 15×1/4 → 3, 15×2/4 → 7, 15×3/4 → 11,
    // then 15. Rate 128 flips the square every tick, and rate 64 moves a quarter cycle a tick, so
    // the sine gives 63, 0, −63, 0.
    const VibratoCase cases[] = {
        {"square with sweep", 1, 4, 15, 1, {3, 7, 11, 15, 15, 15}},
        {"square after half a cycle", 1, 0, 16, 128, {-16, 16, -16, 16}},
        {"ramp down", 2, 0, 64, 64, {-32, 64, 32, 0, -32}},
        {"ramp up", 3, 0, 64, 64, {32, 64, -32, 0, 32}},
        {"sine", 0, 0, 64, 64, {63, 0, -63, 0, 63}},
        {"unknown type adds nothing", 4, 0, 64, 64, {0, 0, 0}},
    };
    for (const VibratoCase& c : cases) {
        // Speed 31 keeps every traced tick inside row 0, the note's row.
        XmModuleSpec spec = simple_module(1, 8, {{0, 0, {49, 1, 0, 0, 0}}}, 31);
        XmInstrumentSpec& instrument = spec.instruments[0];
        instrument.vibrato_type = c.type;
        instrument.vibrato_sweep = c.sweep;
        instrument.vibrato_depth = c.depth;
        instrument.vibrato_rate = c.rate;
        const std::vector<int> deltas = trace(spec, static_cast<int>(c.deltas.size()), [](const Player&, const Track& ch) {
            return ch.period_delta;
        });
        EXPECT_EQ(deltas, c.deltas) << c.name;
    }
}

TEST(AutoVibrato, SineRangeAndBackwardPhase) {
    XmModuleSpec spec = simple_module(1, 64, {{0, 0, {49, 1, 0, 0, 0}}}, 31);
    spec.instruments[0].vibrato_depth = 15;
    spec.instruments[0].vibrato_rate = 1;
    PlayRun run(spec);
    int low = 0, high = 0;
    // At rate 1 a whole cycle takes 256 ticks, so this loop sees every phase.
    for (int t = 0; t < 256; t++) {
        run.tick();
        low = std::min(low, run.track(0).period_delta);
        high = std::max(high, run.track(0).period_delta);
    }
    EXPECT_EQ(low, -15) << "the shift rounds toward minus infinity";
    EXPECT_EQ(high, 14);

    // Rate 255 steps the phase by 255 modulo 256, so it walks backward one a tick from 255, having
    // already stepped before the first reading.
    spec.instruments[0].vibrato_rate = 255;
    const std::vector<int> phases =
        trace(spec, 4, [](const Player&, const Track& ch) { return ch.auto_vibrato_position; });
    EXPECT_EQ(phases, (std::vector<int>{255, 254, 253, 252}));
}

}  // namespace
