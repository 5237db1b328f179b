// Seeking: after a seek to a row start, the song from there sounds exactly
// as when played to it from the start, once the voices sounding before the
// seek have faded out (one ramp, 128 frames at 44,100 Hz). Seeking by time
// lands on the last row start at or before that time.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "output.h"
#include "play_fixture.h"
#include "xm_writer.h"

namespace {

constexpr int32_t rate = 44100;
constexpr int32_t fade_frames = 128;
constexpr int32_t heard_frames = 30000;  // compared after the target row's start

constexpr uint8_t note_c4 = 49;
constexpr uint8_t note_g4 = 56;

// A 16-bit sample that differs everywhere over its length (so a start
// offset is heard), with a forward loop over its second half.
XmSampleSpec varied_sample() {
    XmSampleSpec sample;
    sample.sixteen_bit = true;
    for (int i = 0; i < 12000; i++) sample.values.push_back(static_cast<int16_t>((i / 16 % 256) * 90 - 11500 + i % 7 * 40));
    sample.loop_type = 1;
    sample.loop_start = 6000;
    sample.loop_length = 6000;
    return sample;
}

Cell note(uint8_t key, uint8_t effect = 0, uint8_t param = 0, uint8_t volume_column = 0) {
    return Cell{key, 1, volume_column, effect, param};
}

struct SeekCase {
    std::string name;
    XmModuleSpec spec;
    int order;
    int row;
};

// Two orders of one track each (patterns 0 and 1) with the given cells.
XmModuleSpec two_orders(const std::vector<PlacedCell>& first, const std::vector<PlacedCell>& second, int rows = 16) {
    XmModuleSpec spec;
    spec.channels = 1;
    spec.orders = {0, 1};
    spec.patterns = {pattern_with(rows, 1, first), pattern_with(rows, 1, second)};
    spec.instruments = {xm_instrument(varied_sample())};
    return spec;
}

std::vector<SeekCase> seek_cases() {
    std::vector<SeekCase> cases;
    // A start offset taken by the note before the target, and one still
    // pending (an offset on a row without a note) when the target is reached.
    cases.push_back({"offset taken before", two_orders({{0, 0, note(note_c4, fx_offset, 0x20)}}, {{0, 0, note(note_c4)}}), 1, 0});
    cases.push_back({"offset pending", two_orders({{0, 0, note(note_c4)}, {3, 0, effect_only(fx_offset, 0x20)}},
                                                  {{0, 0, note(note_c4)}}),
                     1, 0});

    // A volume envelope held at its sustain point, then a key-off after the
    // target: the new note's envelope and fade-out run from its own start.
    XmModuleSpec envelope = two_orders({{0, 0, note(note_c4)}}, {{0, 0, note(note_c4)}, {5, 0, Cell{key_off_note, 0, 0, 0, 0}}});
    XmInstrumentSpec& held = envelope.instruments[0];
    held.vol_envelope = {{0, 64}, {4, 20}, {8, 50}, {30, 0}};
    held.vol_sustain = 2;
    held.vol_type = envelope_on | envelope_sustain;
    held.fadeout = 800;
    cases.push_back({"envelope with sustain", envelope, 1, 0});

    // The tone portamento's target and speed are memories from before.
    cases.push_back({"tone portamento target",
                     two_orders({{0, 0, note(note_c4)}, {4, 0, note(note_g4, fx_tone_porta, 0x08)}},
                                {{0, 0, note(note_c4)}, {1, 0, effect_only(fx_tone_porta, 0)}}),
                     1, 0});
    // Vibrato speed and depth remembered from order 0.
    cases.push_back({"vibrato memory",
                     two_orders({{0, 0, note(note_c4, fx_vibrato, 0x6C)}}, {{0, 0, note(note_c4, fx_vibrato, 0)}}), 1, 0});
    // Inside a pattern loop: the loop start and its counter as they stand
    // there, so the rows repeat as often as in straight play.
    cases.push_back({"pattern loop counters",
                     two_orders({{0, 0, note(note_c4, fx_extended, 0x60)},
                                 {1, 0, note(note_g4)},
                                 {2, 0, note(note_c4, fx_extended, 0x62)},
                                 {3, 0, note(note_g4)}},
                                {{0, 0, note(note_c4)}}, 8),
                     0, 1});
    // A row after a pattern delay.
    cases.push_back({"pattern delay",
                     two_orders({{0, 0, note(note_c4)}, {3, 0, note(note_g4, fx_extended, 0xE3)}, {4, 0, note(note_c4)}},
                                {{0, 0, note(note_g4)}}),
                     0, 4});
    // Speed and tempo set before the target.
    cases.push_back({"speed and BPM before",
                     two_orders({{0, 0, note(note_c4)}, {2, 0, effect_only(fx_speed, 3)}, {3, 0, effect_only(fx_speed, 0x91)}},
                                {{0, 0, note(note_g4)}, {2, 0, note(note_c4)}}),
                     1, 0});
    return cases;
}

std::vector<int16_t> render(Playback& playback, int64_t frames) {
    std::vector<int16_t> pcm;
    std::vector<int16_t> block(static_cast<size_t>(playback.block_length) * 2);
    while (static_cast<int64_t>(pcm.size() / 2) < frames) {
        playback_render_block(playback, block.data());
        pcm.insert(pcm.end(), block.begin(), block.end());
    }
    pcm.resize(static_cast<size_t>(frames) * 2);
    return pcm;
}

// The first frame where two renders differ; -1 for none.
int64_t first_difference(const std::vector<int16_t>& a, size_t a_from, const std::vector<int16_t>& b, size_t b_from,
                         int64_t frames) {
    for (int64_t i = 0; i < frames * 2; i++)
        if (a[a_from * 2 + static_cast<size_t>(i)] != b[b_from * 2 + static_cast<size_t>(i)]) return i / 2;
    return -1;
}

TEST(Seek, SoundsAsPlayingThereAfterTheFade) {
    for (const SeekCase& c : seek_cases()) {
        OwnedModule module(xm_load_bytes(xm_write(c.spec)));
        ASSERT_TRUE(module) << c.name;
        auto straight = std::make_unique<Playback>();
        auto sought = std::make_unique<Playback>();
        ASSERT_TRUE(playback_start(*straight, *module, rate) && playback_start(*sought, *module, rate)) << c.name;
        // Played a while first, so that voices sound when the seek comes.
        render(*sought, 5000);
        ASSERT_EQ(playback_seek(*sought, c.order, c.row), 1) << c.name;
        const int64_t target = sought->song_frame;
        ASSERT_GT(target, 0) << c.name;

        const std::vector<int16_t> played = render(*straight, target + heard_frames);
        const std::vector<int16_t> after = render(*sought, heard_frames);
        EXPECT_EQ(first_difference(played, static_cast<size_t>(target + fade_frames), after, fade_frames,
                                   heard_frames - fade_frames),
                  -1)
            << c.name;
        // Not a silent pass: the target's notes sound.
        EXPECT_NE(first_difference(after, fade_frames, std::vector<int16_t>(after.size()), 0, 2000), -1) << c.name;
    }
}

// The fault the pending offset used to leave: played straight, order 1's
// note starts at sample 0; run unheard to order 1, it must too.
TEST(Seek, LeavesNoStartOffsetPending) {
    OwnedModule module(xm_load_bytes(xm_write(seek_cases()[0].spec)));
    ASSERT_TRUE(module);
    auto player = std::make_unique<Player>();
    ASSERT_EQ(player_start(*player, *module, rate), 1);
    ASSERT_GT(player_seek(*player, 1, 0), 0);
    EXPECT_EQ(player->tracks[0].pending_offset, 0u);
}

// By time: the last row start at or before it; before the first frame or
// at the song's end there is none.
TEST(Seek, ByTimeLandsOnTheLastRowStartAtOrBefore) {
    OwnedModule module(xm_load_bytes(xm_write(seek_cases().back().spec)));
    ASSERT_TRUE(module);
    auto playback = std::make_unique<Playback>();
    ASSERT_EQ(playback_start(*playback, *module, rate), 1);
    const SongLength length = module_duration(*module, rate);
    ASSERT_TRUE(length.ends);
    // Row starts as played straight through.
    render(*playback, length.frames);
    std::vector<RowStart> starts;
    for (int64_t f = 0; f < length.frames;) {
        RowStart at{};
        ASSERT_TRUE(playback_row_at(*playback, f, at));
        starts.push_back(at);
        int64_t next = f + 1;
        while (next < length.frames && playback_row_at(*playback, next, at) && at.frame == starts.back().frame) next++;
        f = next;
    }
    ASSERT_EQ(starts.size(), 32u);
    for (size_t i = 0; i < starts.size(); i += 5) {
        for (int64_t offset : {int64_t{0}, int64_t{1}, int64_t{-1}}) {
            const int64_t frame = starts[i].frame + offset;
            if (frame < 0) continue;
            const RowStart expected = offset < 0 ? starts[i - 1] : starts[i];
            ASSERT_EQ(playback_seek_frame(*playback, frame), 1) << frame;
            EXPECT_EQ(playback->song_frame, expected.frame) << frame;
            const SongRow landed = player_next_row(playback->player);
            EXPECT_EQ(landed.order, expected.order) << frame;
            EXPECT_EQ(landed.row, expected.row) << frame;
        }
    }
    const int64_t before = playback->song_frame;
    for (int64_t frame : {int64_t{-1}, length.frames, length.frames + 5000}) {
        EXPECT_EQ(playback_seek_frame(*playback, frame), 0) << frame;
        EXPECT_EQ(playback->song_frame, before) << "a refused seek leaves the playback as it was";
    }
}

}  // namespace
