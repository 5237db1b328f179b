// Effects tick by tick as FastTracker 2 plays them: each table holds what
// libopenmpt (its emulation of FastTracker 2 for XM) gives for the same
// small module, read from its output tick by tick: the level heard (volume
// x envelope x fade-out, 0..64), the pitch as a linear period, and where
// the sample starts over.
#include <cmath>
#include <string>
#include <vector>

#include "play_fixture.h"

namespace {

using Probe = int (*)(const Player&, const Track&);

// The level the voice is given, rounded to whole volume steps.
int heard(const Player& player, const Track& c) {
    const double level = static_cast<double>(c.volume_envelope.level) * (c.volume + c.volume_delta) *
                         c.fade_volume * player.global_volume / (64.0 * 65536.0 * 64.0);
    return static_cast<int>(std::lround(level));
}
// The linear period heard (period_delta raises the pitch).
int heard_period(const Player&, const Track& c) { return c.period - c.period_delta; }
int envelope_level(const Player&, const Track& c) { return c.volume_envelope.level; }
int panning(const Player&, const Track& c) { return c.panning; }
int struck(const Player&, const Track& c) { return (c.update_flags & update_trigger) ? 1 : 0; }

enum class Sound { plain, sustained, unenveloped, unenveloped_unfaded };

struct Case {
    std::string name;
    std::vector<PlacedCell> cells;  // one track
    int speed;
    Sound sound;
    Probe probe;
    std::vector<int> expected;  // after each tick from the first
};

constexpr uint8_t off = key_off_note;

Cell note(int volume_column = 0, uint8_t effect = 0, uint8_t param = 0) {
    return Cell{49, 1, static_cast<uint8_t>(volume_column), effect, param};
}

XmModuleSpec module_for(const Case& c) {
    XmModuleSpec spec = simple_module(1, 8, c.cells, c.speed);
    XmInstrumentSpec& instrument = spec.instruments[0];
    if (c.sound == Sound::sustained) {
        // Down, up to the sustain point, then a long way down.
        instrument.vol_envelope = {{0, 64}, {4, 32}, {8, 48}, {40, 16}};
        instrument.vol_type = 3;
        instrument.vol_sustain = 2;
    }
    if (c.sound == Sound::sustained || c.sound == Sound::unenveloped) instrument.fadeout = 0x400;
    return spec;
}

void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(trace(module_for(c), static_cast<int>(c.expected.size()), c.probe), c.expected) << c.name;
    }
}

TEST(FastTrackerEffects, KeyOff) {
    run_cases({
        {"a key-off releases the sustain and starts the fade-out",
         {{0, 0, note()}, {1, 0, {off, 0, 0, 0, 0}}}, 6, Sound::sustained, heard,
         {48, 42, 36, 30, 24, 27, 29, 31, 33, 31, 29, 27, 26, 24}},
        {"with an instrument number: the default volume, the envelope and the fade go on",
         {{0, 0, note(0x30)}, {1, 0, {off, 1, 0, 0, 0}}}, 6, Sound::sustained, heard,
         {32, 28, 24, 20, 16, 18, 29, 31, 33, 31, 29, 27, 26, 24}},
        {"an instrument number alone afterwards starts the note's envelope over",
         {{0, 0, note()}, {1, 0, {off, 0, 0, 0, 0}}, {2, 0, {0, 1, 0, 0, 0}}}, 6, Sound::sustained, heard,
         {48, 42, 36, 30, 24, 27, 29, 31, 33, 31, 29, 27, 48, 42, 36, 30, 24, 27, 30, 33, 36, 36}},
        {"K03 releases on the row's tick 3, the fade-out with it",
         {{0, 0, note()}, {1, 0, {0, 0, 0, fx_key_off, 3}}}, 6, Sound::sustained, heard,
         {48, 42, 36, 30, 24, 27, 30, 33, 36, 35, 33, 31}},
        {"without volume envelope: volume 0, which later volume commands undo under the fade",
         {{0, 0, note()}, {1, 0, {off, 0, 0, 0, 0}}, {2, 0, {0, 0, 0x30, 0, 0}},
          {3, 0, {0, 0, 0, fx_volume_slide, 0x02}}, {4, 0, {0, 0, 0, fx_volume, 0x20}}},
         6, Sound::unenveloped, heard,
         {48, 48, 48, 48, 48, 48, 0, 0, 0, 0, 0, 0, 25, 24, 23, 22, 21, 20, 19, 17, 15, 13, 11}},
        {"a volume column on the key-off's row sets the volume after it",
         {{0, 0, note()}, {1, 0, {off, 0, 0x30, 0, 0}}}, 6, Sound::unenveloped, heard,
         {48, 48, 48, 48, 48, 48, 31, 30, 29, 28, 27, 26}},
        {"with an instrument number the default volume comes back; without, silence",
         {{0, 0, note(0x30)}, {1, 0, {off, 1, 0, 0, 0}}, {2, 0, {off, 0, 0, 0, 0}}, {3, 0, {0, 0, 0x28, 0, 0}}},
         6, Sound::unenveloped_unfaded, heard,
         {32, 32, 32, 32, 32, 32, 48, 48, 48, 48, 48, 48, 0, 0, 0, 0, 0, 0, 24, 24, 24, 24, 24, 24}},
        {"K00 with an instrument number leaves the volume; K00 alone silences",
         {{0, 0, note(0x30)}, {1, 0, {off, 1, 0x20, 0, 0}}, {2, 0, {0, 1, 0, fx_key_off, 0}},
          {3, 0, {0, 0, 0, fx_key_off, 0}}},
         6, Sound::unenveloped_unfaded, heard,
         {32, 32, 32, 32, 32, 32, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 0, 0, 0, 0, 0, 0}},
        {"Kxx on its tick of the row; past the row's ticks never",
         {{0, 0, note(0x30)}, {1, 0, {0, 0, 0, fx_key_off, 4}}, {2, 0, note(0, fx_key_off, 1)},
          {3, 0, note(0, fx_key_off, 9)}},
         6, Sound::unenveloped_unfaded, heard,
         {32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 0, 0, 48, 0, 0, 0, 0, 0, 48, 48, 48, 48, 48, 48}},
    });
}

TEST(FastTrackerEffects, ArpeggioFollowsTheTicksLeftInTheRow) {
    const std::vector<PlacedCell> cells = {{0, 0, note(0, fx_arpeggio, 0x37)}, {1, 0, {0, 0, 0, fx_arpeggio, 0x37}}};
    run_cases({
        {"speed 6", cells, 6, Sound::plain, heard_period,
         {4608, 4160, 4416, 4608, 4160, 4416, 4608, 4160, 4416, 4608, 4160, 4416}},
        {"speed 5", cells, 5, Sound::plain, heard_period,
         {4608, 4416, 4608, 4160, 4416, 4608, 4416, 4608, 4160, 4416}},
        {"speed 4", cells, 4, Sound::plain, heard_period, {4608, 4608, 4160, 4416, 4608, 4608, 4160, 4416}},
        // Beyond 16 ticks left the table's neighbour adds y; at 16 the note plays.
        {"speed 18", cells, 18, Sound::plain, heard_period,
         {4608, 4160, 4608, 4608, 4160, 4416, 4608, 4160, 4416, 4608, 4160, 4416, 4608, 4160, 4416, 4608, 4160,
          4416, 4608, 4160}},
    });
}

TEST(FastTrackerEffects, VolumeColumn) {
    run_cases({
        {"6x and 7x slide on the ticks after the first",
         {{0, 0, note(0x62)}, {1, 0, {0, 0, 0x73, 0, 0}}}, 6, Sound::plain, heard,
         {48, 46, 44, 42, 40, 38, 38, 41, 44, 47, 50, 53, 53}},
        {"a slide without note, then a fine slide",
         {{0, 0, note()}, {1, 0, {0, 0, 0x62, 0, 0}}, {2, 0, {0, 0, 0x81, 0, 0}}}, 6, Sound::plain, heard,
         {48, 48, 48, 48, 48, 48, 48, 46, 44, 42, 40, 38, 37, 37}},
        {"Fx: the note row's pitch moves from the next tick",
         {{0, 0, note()}, {1, 0, {51, 0, 0xF2, 0, 0}}, {2, 0, {0, 0, 0xF0, 0, 0}}}, 6, Sound::plain, heard_period,
         {4608, 4608, 4608, 4608, 4608, 4608, 4608, 4480, 4480, 4480, 4480, 4480, 4480, 4480}},
    });
}

TEST(FastTrackerEffects, Retrigger) {
    run_cases({
        {"R04: the count runs across rows",
         {{0, 0, note(0, fx_retrigger, 0x04)}, {1, 0, {0, 0, 0, fx_retrigger, 0}}, {2, 0, {0, 0, 0, fx_retrigger, 0}}},
         6, Sound::plain, struck, {1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0}},
        {"R12: every second tick, the first tick of a row without note included",
         {{0, 0, note(0, fx_retrigger, 0x12)}, {1, 0, {0, 0, 0, fx_retrigger, 0}}}, 3, Sound::plain, struck,
         {1, 1, 0, 1, 0, 1}},
        {"R12 lowers the volume with each retrigger",
         {{0, 0, note(0, fx_retrigger, 0x12)}, {1, 0, {0, 0, 0, fx_retrigger, 0}}}, 3, Sound::plain, heard,
         {48, 47, 47, 46, 46, 45, 45}},
        {"R11: the note's own tick is no retrigger",
         {{0, 0, note(0, fx_retrigger, 0x11)}}, 6, Sound::plain, heard, {48, 47, 46, 45, 44, 43, 43, 43}},
        {"R03: each note starts the count over",
         {{0, 0, note(0, fx_retrigger, 0x03)}, {1, 0, note(0, fx_retrigger, 0)}, {2, 0, {0, 0, 0, fx_retrigger, 0}}},
         4, Sound::plain, struck, {1, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0, 0}},
        {"E94 counts within the row; E90 strikes on the first tick",
         {{0, 0, note(0, fx_extended, 0x94)}, {1, 0, {0, 0, 0, fx_extended, 0x94}},
          {2, 0, {0, 0, 0, fx_extended, 0x90}}},
         5, Sound::plain, struck, {1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0}},
    });
}

TEST(FastTrackerEffects, Tremor) {
    run_cases({
        {"T21: three ticks on, two off, counted on the later ticks across rows; T00 keeps it",
         {{0, 0, note(0, fx_tremor, 0x21)}, {1, 0, {0, 0, 0, fx_tremor, 0}}, {2, 0, {0, 0, 0, fx_tremor, 0x12}}},
         5, Sound::plain, heard, {48, 48, 48, 48, 0, 0, 0, 48, 48, 48, 48, 0, 0, 0, 48}},
        // libopenmpt keeps the silence through the Cxx (its notes say
        // FastTracker 2 lets a volume command end it, as here).
        {"the off phase's silence outlasts the tremor until a volume command or the next tremor tick",
         {{0, 0, note(0, fx_tremor, 0x11)}, {1, 0, {0, 0, 0, fx_volume, 0x20}}, {2, 0, {0, 0, 0, fx_tremor, 0}},
          {3, 0, {0, 0, 0, 0, 0}}},
         5, Sound::plain, heard, {48, 48, 48, 0, 0, 32, 32, 32, 32, 32, 32, 32, 32, 0, 0, 0, 0, 0, 0, 0}},
        {"a new note ends the silence and starts the count over",
         {{0, 0, note(0, fx_tremor, 0x11)}, {1, 0, note()}, {2, 0, note(0, fx_tremor, 0)}}, 4, Sound::plain, heard,
         {48, 48, 48, 0, 48, 48, 48, 48, 48, 48, 48, 0}},
    });
}

TEST(FastTrackerEffects, NoteDelayAndCut) {
    run_cases({
        {"ED without note strikes the last note again at the volume column's volume",
         {{0, 0, note(0x30)}, {1, 0, {0, 0, 0x20, fx_extended, 0xD2}}, {2, 0, {0, 0, 0, fx_extended, 0xD2}}},
         6, Sound::plain, heard, {32, 32, 32, 32, 32, 32, 32, 32, 16, 16, 16, 16, 16, 16, 16, 16}},
        {"and where",
         {{0, 0, note(0x30)}, {1, 0, {0, 0, 0x20, fx_extended, 0xD2}}, {2, 0, {0, 0, 0, fx_extended, 0xD2}}},
         6, Sound::plain, struck, {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0}},
        {"ED with an instrument number alone: the default volume",
         {{0, 0, note(0x30)}, {1, 0, {0, 1, 0, fx_extended, 0xD2}}, {2, 0, {53, 0, 0x20, fx_extended, 0xD3}}},
         6, Sound::plain, heard, {32, 32, 32, 32, 32, 32, 32, 32, 48, 48, 48, 48, 48, 48, 48, 16}},
        {"EC0 cuts at once",
         {{0, 0, note(0, fx_extended, 0xC0)}, {1, 0, note(0x30)}, {2, 0, {0, 0, 0, fx_extended, 0xC0}}},
         6, Sound::plain, heard, {0, 0, 0, 0, 0, 0, 32, 32, 32, 32, 32, 32, 0, 0, 0, 0, 0, 0}},
    });
}

// The tremolo runs on the later ticks: the first tick of a row hears the
// level the last tick left. Past its last row FastTracker 2 keeps that level
// until the volume is set or slid (libopenmpt returns to the volume there;
// this table follows FastTracker 2's replayer), and a slide starts from the
// volume, not from the level heard.
TEST(FastTrackerEffects, Tremolo) {
    run_cases({
        {"7 4F, 7 00, nothing, then A01",
         {{0, 0, note(0x30, fx_tremolo, 0x4F)}, {1, 0, {0, 0, 0, fx_tremolo, 0}},
          {3, 0, {0, 0, 0, fx_volume_slide, 0x01}}},
         6, Sound::plain, heard,
         {32, 32, 54, 64, 64, 64, 64, 64, 64, 54, 32, 10, 10, 10, 10, 10, 10, 10, 10, 31, 30, 29, 28, 27}},
    });
}

// The volume column's panning slides run on the ticks after the first and
// stop at 0 and 255; D0 goes all the way left.
TEST(FastTrackerEffects, VolumeColumnPanningSlides) {
    run_cases({
        {"EF from 250, D3, DF from 10, E3",
         {{0, 0, note(0xEF, fx_panning, 250)}, {1, 0, {0, 0, 0xD3, 0, 0}}, {2, 0, {0, 0, 0xDF, fx_panning, 10}},
          {3, 0, {0, 0, 0xE3, 0, 0}}},
         6, Sound::plain, panning,
         {250, 255, 255, 255, 255, 255, 255, 252, 249, 246, 243, 240, 10, 0, 0, 0, 0, 0, 0, 3, 6, 9, 12, 15}},
        {"D0",
         {{0, 0, note(0xCA)}, {1, 0, {0, 0, 0xD0, 0, 0}}, {2, 0, {0, 0, 0xC4, 0, 0}}, {3, 0, {0, 0, 0xEF, 0, 0}}},
         6, Sound::plain, panning,
         {160, 160, 160, 160, 160, 160, 160, 0, 0, 0, 0, 0, 64, 64, 64, 64, 64, 64, 64, 79, 94, 109, 124, 139}},
    });
}

// In both frequency tables the vibrato's first half lowers the pitch.
TEST(FastTrackerEffects, VibratoDirection) {
    for (const uint16_t flags : {uint16_t{1}, uint16_t{0}}) {
        XmModuleSpec spec = simple_module(1, 4, {{0, 0, note(0, fx_vibrato, 0x4F)}}, 6);
        spec.flags = flags;
        const std::vector<int> deltas =
            trace(spec, 4, [](const Player&, const Track& c) { return c.period_delta; });
        EXPECT_EQ(deltas, (std::vector<int>{0, 0, -44, -84})) << "flags " << flags;
    }
}

// What each tick's update strikes: "-" nothing, "0" the sample from its
// start, "256" from there, "silent" the silent stand-in.
std::vector<std::string> strikes(const XmModuleSpec& spec, int ticks) {
    std::vector<std::string> seen;
    PlayRun run(spec);
    run.hook = TrackHook{[](void* context, const Player&, const TrackUpdate& update) {
                             auto& out = *static_cast<std::vector<std::string>*>(context);
                             if (!(update.flags & update_trigger)) out.push_back("-");
                             else if (update.sample == &silent_sample) out.push_back("silent");
                             else out.push_back(std::to_string(update.start_offset));
                         },
                         &seen};
    run.tick(ticks);
    return seen;
}

// The reference strikes nothing past the end: the note falls silent, and a
// 9xx without note strikes nothing but keeps its parameter.
TEST(FastTrackerEffects, SampleOffsetPastTheEnd) {
    struct OffsetCase {
        std::string name;
        uint8_t loop_type;
        uint32_t loop_length;  // of the 512 values
        std::vector<std::string> expected;  // on each row's first tick
    };
    const std::vector<PlacedCell> cells = {{0, 0, note()},
                                           {1, 0, note(0, fx_offset, 0x02)},
                                           {2, 0, {0, 0, 0, fx_offset, 0x01}},
                                           {3, 0, note(0, fx_offset, 0)}};
    const OffsetCase cases[] = {
        {"looped to the end", 1, 512, {"0", "silent", "-", "256"}},
        {"loop ends before the sample", 1, 256, {"0", "silent", "-", "silent"}},
        {"no loop", 0, 0, {"0", "silent", "-", "256"}},
    };
    for (const OffsetCase& c : cases) {
        XmModuleSpec spec = simple_module(1, 4, cells, 2);
        spec.instruments[0].samples[0].loop_type = c.loop_type;
        spec.instruments[0].samples[0].loop_length = c.loop_length;
        const std::vector<std::string> all = strikes(spec, 8);
        std::vector<std::string> firsts;
        for (size_t i = 0; i < all.size(); i += 2) firsts.push_back(all[i]);
        EXPECT_EQ(firsts, c.expected) << c.name;
    }
}

// The level the voice of `track` last took, tick by tick: the volume it is
// handed (volume x envelope x fade-out x global volume), where the update
// says so.
std::vector<int> carried(const XmModuleSpec& spec, int track, int ticks) {
    struct Seen {
        int track;
        int level = 0;
    } seen{track};
    PlayRun run(spec);
    run.hook = TrackHook{[](void* context, const Player& player, const TrackUpdate& update) {
                             auto& s = *static_cast<Seen*>(context);
                             if (update.index == s.track && (update.flags & update_volume))
                                 s.level = heard(player, *update.track);
                         },
                         &seen};
    std::vector<int> levels;
    for (int t = 0; t < ticks; t++) {
        run.tick();
        levels.push_back(seen.level);
    }
    return levels;
}

// G on the row's first tick, H on the later ticks: every track hears it on
// that tick, those before the setting track as well as those after it.
TEST(FastTrackerEffects, GlobalVolumeReachesEveryTrackAtOnce) {
    const std::vector<int> set = {64, 64, 64, 64, 64, 64, 32, 32, 32, 32, 32, 32, 32};
    const std::vector<int> slide = {64, 64, 64, 64, 64, 64, 64, 60, 56, 52, 48, 44, 44, 40, 36, 32, 28, 24};
    for (const int heard_track : {0, 1}) {
        const int other = 1 - heard_track;
        XmModuleSpec g = simple_module(2, 4, {{0, heard_track, note(0x50)}, {1, other, {0, 0, 0, fx_global_volume, 0x20}}});
        EXPECT_EQ(carried(g, heard_track, static_cast<int>(set.size())), set) << "G, heard on track " << heard_track;
        XmModuleSpec h = simple_module(2, 4, {{0, heard_track, note(0x50)}, {1, other, {0, 0, 0, fx_global_slide, 0x04}},
                                              {2, other, {0, 0, 0, fx_global_slide, 0}}});
        EXPECT_EQ(carried(h, heard_track, static_cast<int>(slide.size())), slide) << "H, heard on track " << heard_track;
    }
}

// Lxx leaves the envelope where the step for that tick would: the next
// tick plays the one after, across points too.
TEST(FastTrackerEffects, EnvelopePosition) {
    run_cases({
        {"L10 past the sustain point, L02 back before a point, L50 past the end",
         {{0, 0, note()}, {1, 0, {0, 0, 0, fx_envelope_position, 0x10}}, {2, 0, {0, 0, 0, fx_envelope_position, 0x02}},
          {3, 0, {0, 0, 0, fx_envelope_position, 0x50}}},
         6, Sound::sustained, envelope_level,
         {64, 56, 48, 40, 32, 36, 40, 39, 38, 37, 36, 35, 48, 40, 32, 36, 40, 44, 16, 16, 16, 16, 16, 16}},
    });
}

// An instrument number without a note renews the sounding sample's volume
// and its instrument's envelopes; the next note plays the new instrument.
TEST(FastTrackerEffects, InstrumentNumberWithoutNote) {
    struct InstrumentCase {
        std::string name;
        std::vector<PlacedCell> cells;
        bool second_enveloped;  // the second instrument's envelope holds 32
        std::vector<int> expected;  // heard on each row's first tick
    };
    const InstrumentCase cases[] = {
        {"another instrument's number: the sounding sample's volume and no envelope",
         {{0, 0, note(0x30)}, {1, 0, {0, 2, 0, 0, 0}}, {2, 0, {0, 0, 0, fx_volume, 0x10}}, {3, 0, {0, 1, 0, 0, 0}}},
         true, {32, 48, 16, 48}},
        {"back to the first: the second's sample still sounds",
         {{0, 0, {49, 2, 0x30, 0, 0}}, {1, 0, {0, 1, 0, 0, 0}}, {2, 0, {49, 0, 0, 0, 0}}}, false, {32, 20, 20}},
        {"a missing instrument's number renews the sounding one",
         {{0, 0, note(0x30)}, {1, 0, {0, 5, 0, 0, 0}}}, false, {32, 48}},
    };
    for (const InstrumentCase& c : cases) {
        XmModuleSpec spec = simple_module(1, 4, c.cells, 2);
        XmInstrumentSpec second = spec.instruments[0];
        second.samples[0].volume = 20;
        if (c.second_enveloped) {
            second.vol_envelope = {{0, 32}, {10, 32}};
            second.vol_type = 1;
        }
        spec.instruments.push_back(second);
        const std::vector<int> all = trace(spec, static_cast<int>(c.expected.size()) * 2, heard);
        std::vector<int> firsts;
        for (size_t i = 0; i < all.size(); i += 2) firsts.push_back(all[i]);
        EXPECT_EQ(firsts, c.expected) << c.name;
    }
}

}  // namespace
