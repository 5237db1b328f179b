// The end of a song (a row start already played with the same pattern loop
// counts), the duration found by running the ticks without mixing, and
// seeking by running them up to a row.
#include <memory>
#include <string>

#include "play_fixture.h"

namespace {

constexpr int64_t frames_per_tick = 882;  // 125 BPM at 44,100 Hz

// `orders` over patterns of `rows` rows (speed 3, two tracks) with the cells given.
XmModuleSpec song_of(const std::vector<uint8_t>& orders, int patterns, int rows,
                     const std::vector<std::pair<int, PlacedCell>>& cells, int restart = 0) {
    XmModuleSpec spec = simple_module(2, rows, {}, 3);
    spec.orders = orders;
    spec.restart_position = restart;
    spec.patterns.assign(static_cast<size_t>(patterns), xm_pattern(rows, 2));
    for (const auto& [pattern, cell] : cells) xm_cell(spec.patterns[static_cast<size_t>(pattern)], 2, cell.row, cell.track, cell.note);
    return spec;
}

TEST(SongEnd, DurationStopsAtTheFirstRowPlayedAgain) {
    struct Case {
        std::string name;
        XmModuleSpec spec;
        int64_t ticks;  // ticks the song lasts
    };
    const Case cases[] = {
        {"ends on its last order", song_of({0, 1}, 2, 4, {}), 8 * 3},
        {"a backward jump", song_of({0, 1, 2}, 3, 4, {{1, {2, 0, effect_only(fx_jump, 1)}}}), (4 + 3) * 3},
        {"a pattern loop repeats rows without ending the song",
         song_of({0}, 1, 4, {{0, {0, 0, effect_only(fx_extended, 0x60)}}, {0, {2, 0, effect_only(fx_extended, 0x62)}}}),
         10 * 3},
        {"the restart position", song_of({0, 1, 2}, 3, 4, {}, 1), 12 * 3},
        {"F00 changes nothing", song_of({0}, 1, 4, {{0, {0, 1, effect_only(fx_speed, 0)}}}), 4 * 3},
        // Each pass through order 0 meets the rows of order 1 with another
        // count; the third, with none counting, comes back to order 0's first.
        {"a loop left by a jump ends when it comes back with the same counts",
         song_of({0, 1}, 2, 2, {{0, {1, 0, effect_only(fx_extended, 0x62)}}, {0, {1, 1, effect_only(fx_jump, 1)}}}),
         (4 + 4 + 4) * 3},
    };
    for (const Case& c : cases) {
        LoadReport report;
        Module* module = xm_load_bytes(xm_write(c.spec), &report);
        ASSERT_NE(module, nullptr) << c.name << ": " << report.error;
        const SongLength length = module_duration(*module, 44100);
        EXPECT_TRUE(length.ends) << c.name;
        EXPECT_EQ(length.frames, c.ticks * frames_per_tick) << c.name;

        // Played tick by tick, the player says so on the tick that starts the end.
        PlayRun run(module);
        int64_t ticks = 0;
        while (!run.player->ended && ticks < 10000) {
            run.tick();
            ticks++;
        }
        EXPECT_EQ(ticks - 1, c.ticks) << c.name;
    }
}

TEST(SongEnd, ASongThatNeverComesBackIsFollowedForHalfAnHour) {
    // 256 orders of 256 rows at the slowest speed and tempo: days of rows,
    // none played twice.
    XmModuleSpec spec = simple_module(1, 256, {}, 31);
    spec.bpm = 32;
    spec.orders.assign(256, 0);
    Module* module = xm_load_bytes(xm_write(spec));
    ASSERT_NE(module, nullptr);
    const SongLength length = module_duration(*module, 44100);
    module_free(module);
    EXPECT_FALSE(length.ends);
    EXPECT_EQ(length.frames, longest_song_seconds * 44100);
}

// What a seek must restore: what playing up to the row leaves behind.
struct Kept {
    int32_t speed, bpm, frames_per_tick, global_volume, order, row;
    uint8_t porta_up_speed, volume_slide;
    int32_t loop_count;
    bool operator==(const Kept&) const = default;
};

Kept kept_of(const Player& p) {
    return {p.speed, p.bpm, p.frames_per_tick, p.global_volume, p.order, p.row,
            p.tracks[0].porta_up_speed, p.tracks[1].volume_slide, p.tracks[1].loop_count};
}

TEST(Seek, RestoresTempoVolumeAndMemoriesOfTheRow) {
    const XmModuleSpec spec = song_of({0, 1, 2}, 3, 4,
                                      {{0, {1, 0, effect_only(fx_speed, 5)}},
                                       {0, {2, 0, effect_only(fx_speed, 0x90)}},
                                       {0, {3, 0, effect_only(fx_global_volume, 0x20)}},
                                       {1, {0, 0, note_with(fx_porta_up, 0x0C)}},
                                       {1, {1, 1, effect_only(fx_volume_slide, 0x30)}},
                                       {1, {0, 1, effect_only(fx_extended, 0x60)}},
                                       {1, {3, 1, effect_only(fx_extended, 0x61)}}});
    struct Target {
        int order, row;
    };
    for (const Target target : {Target{0, 0}, Target{0, 3}, Target{1, 2}, Target{2, 0}, Target{2, 3}}) {
        // Played from the start up to the row start of the target (the loop
        // in order 1 passes it twice; the first time is the one sought).
        PlayRun played(spec);
        int64_t frames = 0;
        for (int t = 0; t < 1000; t++) {
            played.tick();
            if (played.player->order == target.order && played.player->row == target.row && played.player->tick == 1) break;
            frames += played.player->frames_per_tick;
        }
        PlayRun sought(spec);
        const int64_t at = player_seek(*sought.player, target.order, target.row);
        EXPECT_EQ(at, frames) << target.order << "/" << target.row;
        sought.tick();  // the target row itself
        EXPECT_EQ(kept_of(*sought.player), kept_of(*played.player)) << target.order << "/" << target.row;
    }
}

TEST(Seek, RefusesPositionsOutsideTheSongAndStartsAtRowsNeverReached) {
    // Order 1 is skipped by the jump on order 0.
    const XmModuleSpec spec = song_of({0, 1, 2}, 3, 4, {{0, {3, 0, effect_only(fx_jump, 2)}}});
    PlayRun run(spec);
    EXPECT_EQ(player_seek(*run.player, 3, 0), -1) << "beyond the song";
    EXPECT_EQ(player_seek(*run.player, -1, 0), -1);
    EXPECT_EQ(player_seek(*run.player, 0, 4), -1) << "beyond the pattern";
    EXPECT_EQ(player_seek(*run.player, 2, 1), 5 * 3 * frames_per_tick);
    EXPECT_EQ(player_seek(*run.player, 1, 2), 0) << "never played: from the defaults";
    run.tick();
    EXPECT_EQ(run.player->order, 1);
    EXPECT_EQ(run.player->row, 2);
    EXPECT_FALSE(run.player->ended);
}

}  // namespace
