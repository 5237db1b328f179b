// vornquix-play's parts without a terminal or a sound card: the feed over a
// device whose clock the test moves, the keys as terminals send them, and
// screens that never outgrow the terminal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake_device.h"
#include "play.h"
#include "scratch_dir.h"
#include "xm_writer.h"

namespace {

constexpr int32_t rate = 44100;

// The watch's clock: the test moves it with the device.
uint64_t now_ns = 0;
uint64_t test_clock() { return now_ns; }
uint64_t ns_of(int64_t frames) { return static_cast<uint64_t>(frames) * 1'000'000'000u / rate; }

// A watch over the fake device, stepped by the test on its clock.
struct FakeWatch {
    DeviceWatch watch;
    FakeWatch() {
        now_ns = 1'000'000'000;
        watch.now = test_clock;
        device_watch_begin(watch, fake_device_ops, nullptr, rate, false);
    }
};

// The device plays `frames` more (as the clock moves), with the watch
// looking and the feed pumped as it goes.
void play_on(DeviceWatch& watch, Feed& feed, int64_t frames) {
    while (frames > 0) {
        const int64_t step = std::min<int64_t>(frames, 300);
        if (FakeDevice::running) FakeDevice::played += static_cast<uint64_t>(step);
        now_ns += ns_of(step);
        frames -= step;
        device_watch_step(watch);
        feeder_pump(feed.feeder);
    }
}

// Two orders of four rows at speed 3, 125 BPM (882 frames a tick): the song
// lasts 8 rows, 24 ticks, 21,168 frames; a note on every row of track 1.
std::vector<uint8_t> short_song() {
    XmModuleSpec m;
    m.channels = 2;
    m.speed = 3;
    m.bpm = 125;
    m.orders = {0, 1};
    XmSampleSpec square;
    for (int i = 0; i < 32; i++) square.values.push_back(static_cast<int16_t>(i < 16 ? 90 : -90));
    square.loop_type = 1;
    square.loop_length = 32;
    m.instruments.push_back(xm_instrument(square));
    for (int p = 0; p < 2; p++) {
        m.patterns.push_back(xm_pattern(4, 2));
        for (int row = 0; row < 4; row++) xm_cell(m.patterns[p], 2, row, 0, Cell{static_cast<uint8_t>(49 + row), 1, 0, 0, 0});
    }
    return xm_write(m);
}

constexpr int64_t frames_per_row = 3 * 882;
constexpr int64_t song_frames = 8 * frames_per_row;

class PlayFeed : public ::testing::Test {
protected:
    vq_module* module = nullptr;
    vq_player* player = nullptr;
    std::unique_ptr<FakeWatch> fake = std::make_unique<FakeWatch>();
    Feed feed;

    void SetUp() override {
        FakeDevice::reset(nullptr);
        const std::vector<uint8_t> bytes = short_song();
        module = vq_module_load_memory(bytes.data(), bytes.size(), nullptr);
        ASSERT_NE(module, nullptr);
        player = vq_player_create(module, rate);
        ASSERT_NE(player, nullptr);
        feed_init(feed, fake->watch, player, rate);
        feeder_start(feed.feeder);
    }
    void TearDown() override {
        vq_player_destroy(player);
        vq_module_free(module);
    }
    void play(int64_t frames) { play_on(fake->watch, feed, frames); }
    // What the ring holds for the frame being heard now.
    std::vector<int16_t> heard(int32_t frames) const {
        std::vector<int16_t> out;
        for (int32_t i = 0; i < frames; i++) {
            const size_t at = FakeDevice::ring_frame(static_cast<uint64_t>(i));
            out.push_back(FakeDevice::ring.load()[at * 2]);
            out.push_back(FakeDevice::ring.load()[at * 2 + 1]);
        }
        return out;
    }
};

// The screen follows the frame heard, not the frame rendered ahead.
TEST_F(PlayFeed, PositionIsTheRowBeingHeard) {
    EXPECT_EQ(FakeDevice::starts.load(), 1);
    for (int row = 0; row < 8; row++) {
        SCOPED_TRACE(row);
        const vq_position at = feed_position(feed);
        EXPECT_EQ(at.order, row / 4);
        EXPECT_EQ(at.row, row % 4);
        EXPECT_NEAR(at.seconds, static_cast<double>(row * frames_per_row) / rate, 0.011);
        EXPECT_EQ(at.speed, 3);
        EXPECT_EQ(at.bpm, 125);
        play(frames_per_row);
    }
}

// The ring carries exactly the library's frames, in order, around its end.
TEST_F(PlayFeed, RingHoldsTheRenderedSound) {
    const std::vector<uint8_t> bytes = short_song();
    vq_module* again = vq_module_load_memory(bytes.data(), bytes.size(), nullptr);
    vq_player* reference = vq_player_create(again, rate);
    std::vector<int16_t> expected(static_cast<size_t>(song_frames) * 2);
    ASSERT_EQ(vq_player_render_s16(reference, expected.data(), static_cast<size_t>(song_frames)), song_frames);
    for (int64_t at = 0; at + 1000 <= song_frames; at += 1000) {
        const std::vector<int16_t> got = heard(1000);
        ASSERT_EQ(std::memcmp(got.data(), &expected[static_cast<size_t>(at) * 2], got.size() * 2), 0) << "frame " << at;
        play(1000);
    }
    vq_player_destroy(reference);
    vq_module_free(again);
}

TEST_F(PlayFeed, PauseHoldsTheRowAndResumeGoesOnFromIt) {
    play(frames_per_row * 2 + 100);  // row 2
    feeder_pause(feed.feeder);
    EXPECT_FALSE(FakeDevice::running);
    const vq_position held = feed_position(feed);
    const std::vector<int16_t> next = heard(500);
    play(frames_per_row * 3);  // time passes, the device stands
    const vq_position still = feed_position(feed);
    EXPECT_EQ(still.row, held.row);
    EXPECT_EQ(still.seconds, held.seconds);
    feeder_resume(feed.feeder);
    EXPECT_TRUE(FakeDevice::running);
    EXPECT_EQ(FakeDevice::starts.load(), 2);
    // The device begins again with the very frames it stopped before.
    EXPECT_EQ(heard(500), next);
    EXPECT_EQ(feed_position(feed).row, 2);
    play(frames_per_row);
    EXPECT_EQ(feed_position(feed).row, 3);
}

TEST_F(PlayFeed, SeekIsHeardAtOnce) {
    play(500);
    ASSERT_EQ(vq_player_seek_order(player, 1), VQ_OK);
    feeder_restart(feed.feeder);
    const vq_position at = feed_position(feed);
    EXPECT_EQ(at.order, 1);
    EXPECT_EQ(at.row, 0);
    // A seek while paused stays paused at the new place.
    feeder_pause(feed.feeder);
    ASSERT_EQ(vq_player_seek_order(player, 0), VQ_OK);
    feeder_restart(feed.feeder);
    EXPECT_FALSE(FakeDevice::running);
    EXPECT_EQ(feed_position(feed).order, 0);
    feeder_resume(feed.feeder);
    play(frames_per_row * 5);
    EXPECT_EQ(feed_position(feed).order, 1);
    EXPECT_EQ(feed_position(feed).row, 1);
}

TEST_F(PlayFeed, FinishesWhenTheEndIsHeard) {
    play(song_frames - 10);
    EXPECT_FALSE(feeder_finished(feed.feeder));
    // Past the end the ring holds silence, not the start again.
    play(10);
    EXPECT_TRUE(feeder_finished(feed.feeder));
    const std::vector<int16_t> after = heard(2000);
    const std::vector<int16_t> silence(after.size(), 0);
    EXPECT_EQ(after, silence);
}

TEST_F(PlayFeed, LoopingNeverFinishes) {
    vq_player_set_loop(player, 1);
    play(song_frames * 2 + 500);
    EXPECT_FALSE(feeder_finished(feed.feeder));
    EXPECT_EQ(feed_position(feed).order, 0);
    EXPECT_EQ(feed_position(feed).row, 0);
}

TEST_F(PlayFeed, LoopSwitchedOnBeforeTheEndIsHeardPlaysOn) {
    play(song_frames - 2000);  // the end is rendered (a sixth of a second ahead), not yet heard
    ASSERT_GE(feed.feeder.song_end, 0);
    vq_player_set_loop(player, 1);
    feeder_continue(feed.feeder);
    play(4000);
    EXPECT_FALSE(feeder_finished(feed.feeder));
    EXPECT_EQ(feed_position(feed).order, 0);
    EXPECT_NE(heard(1000), std::vector<int16_t>(2000, 0));
}

// The device lost while paused: the held frame stays; on resume the clock
// counts, the device is tried at once and, found, begins with the very
// frames it stopped before.
TEST_F(PlayFeed, DeviceLostWhilePausedResumesWhereItWasHeld) {
    play(frames_per_row * 2 + 100);
    feeder_pause(feed.feeder);
    const vq_position held = feed_position(feed);
    const std::vector<int16_t> next = heard(500);
    FakeDevice::lost_reason = "unplugged";
    play(frames_per_row);
    EXPECT_EQ(feed_position(feed).seconds, held.seconds);
    std::string reason;
    uint64_t since = 0;
    ASSERT_TRUE(device_watch_lost(fake->watch, reason, since));
    EXPECT_EQ(reason, "unplugged");
    EXPECT_EQ(FakeDevice::reopens.load(), 0) << "nothing to play while paused: no tries";
    FakeDevice::comes_back = true;
    feeder_resume(feed.feeder);
    play(1);
    EXPECT_EQ(FakeDevice::reopens.load(), 1);
    EXPECT_TRUE(FakeDevice::running);
    EXPECT_FALSE(device_watch_lost(fake->watch, reason, since));
    // The device's frame 0 is the frame the clock had reached (a frame or none).
    ASSERT_LE(FakeDevice::from.load(), 1);
    ASSERT_EQ(FakeDevice::played.load(), 0u);
    EXPECT_EQ(heard(400), std::vector<int16_t>(next.begin() + FakeDevice::from.load() * 2, next.begin() + FakeDevice::from.load() * 2 + 800));
}

// Lost while it plays, then a seek: the song goes on by the clock, the seek
// is shown at once, and the device found again plays the song from where
// the seek and the clock have brought it.
TEST_F(PlayFeed, DeviceLostBeforeASeekComesBackAtTheSeekPlusTheTime) {
    fake->watch.retry_ns = 100'000'000;  // 4,410 frames: tries within the short song
    play(500);
    FakeDevice::lost_reason = "the server went away";
    play(frames_per_row);
    EXPECT_EQ(FakeDevice::reopens.load(), 0);
    EXPECT_EQ(feed_position(feed).row, 1) << "the song goes on, silent";
    ASSERT_EQ(vq_player_seek_order(player, 1), VQ_OK);
    feeder_restart(feed.feeder);
    EXPECT_EQ(feed_position(feed).order, 1);
    EXPECT_EQ(feed_position(feed).row, 0);
    play(frames_per_row + 1000);  // tried at once (the ring started afresh): still gone
    EXPECT_EQ(feed_position(feed).order, 1);
    EXPECT_EQ(feed_position(feed).row, 1);
    const int tries = FakeDevice::reopens.load();
    EXPECT_EQ(tries, 1);
    FakeDevice::comes_back = true;
    play(rate / 10);
    EXPECT_EQ(FakeDevice::reopens.load(), tries + 1);
    EXPECT_TRUE(FakeDevice::running);
    const int64_t at = feeder_heard(feed.feeder) - feed.feeder.base;  // frames since the seek

    const std::vector<uint8_t> bytes = short_song();
    vq_module* again = vq_module_load_memory(bytes.data(), bytes.size(), nullptr);
    vq_player* reference = vq_player_create(again, rate);
    ASSERT_EQ(vq_player_seek_order(reference, 1), VQ_OK);
    std::vector<int16_t> expected(static_cast<size_t>(at + 500) * 2);
    ASSERT_EQ(vq_player_render_s16(reference, expected.data(), static_cast<size_t>(at + 500)), at + 500);
    EXPECT_EQ(heard(500), std::vector<int16_t>(expected.begin() + at * 2, expected.end()));
    vq_player_destroy(reference);
    vq_module_free(again);
}

TEST(PlayKeys, TerminalBytesBecomeKeys) {
    struct Case {
        std::string bytes;
        std::vector<Key> keys;
        std::string left;  // kept for the next read
        std::vector<int> seconds = {};  // of each seek
    };
    const Case cases[] = {
        {" ", {Key::pause}, ""},
        {"\033[C\033[D", {Key::seek, Key::seek}, "", {5, -5}},
        {"\033OC\033OD", {Key::seek, Key::seek}, "", {5, -5}},
        {"\033[A\033[B\033OA\033OB", {Key::seek, Key::seek, Key::seek, Key::seek}, "", {60, -60, 60, -60}},
        {"\033[5~\033[6~[]", {Key::previous_order, Key::next_order, Key::previous_order, Key::next_order}, ""},
        {"\033[H\033[1~\033OH\033[7~", {Key::restart, Key::restart, Key::restart, Key::restart}, ""},
        {"+=-_", {Key::volume_up, Key::volume_up, Key::volume_down, Key::volume_down}, ""},
        {"lLiInNpPqQhH?", {Key::loop, Key::loop, Key::instruments, Key::instruments, Key::next_file, Key::next_file,
                           Key::previous_file, Key::previous_file, Key::quit, Key::quit, Key::help, Key::help, Key::help},
         ""},
        {"t,.\t\033[Zmsw", {Key::tracker, Key::cursor_left, Key::cursor_right, Key::cursor_right, Key::cursor_left,
                            Key::mute_cursor, Key::solo_cursor, Key::warnings}, ""},
        {"zrjk", {Key::shuffle, Key::repeat, Key::scroll_down, Key::scroll_up}, ""},
        {"\033[", {}, "\033["},                       // the rest of an arrow comes later
        {"\033[6", {}, "\033[6"},                     // and of Page Down
        {"x\033[3~q", {Key::quit}, ""},               // Delete and unknown keys are skipped
        {"\033[1;5C", {}, ""},                        // Ctrl-Right: not ours, skipped whole
    };
    for (const Case& c : cases) {
        std::string bytes = c.bytes;
        std::vector<Key> got;
        std::vector<int> seconds;
        for (const KeyPress& k : decode_keys(bytes)) {
            got.push_back(k.key);
            if (k.key == Key::seek) seconds.push_back(k.seconds);
        }
        EXPECT_EQ(got, c.keys) << testing::PrintToString(c.bytes);
        EXPECT_EQ(bytes, c.left) << testing::PrintToString(c.bytes);
        EXPECT_EQ(seconds, c.seconds) << testing::PrintToString(c.bytes);
    }
    std::string digits = "1590";
    const std::vector<KeyPress> mutes = decode_keys(digits);
    ASSERT_EQ(mutes.size(), 4u);
    const int tracks[] = {0, 4, 8, 9};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(mutes[i].key, Key::mute);
        EXPECT_EQ(mutes[i].track, tracks[i]);
    }
}

TEST(PlayKeys, SeeksStopAtTheStartAndEndTheSongPastItsEnd) {
    struct Case {
        double now;
        int step;
        double duration;
        double target;
    };
    const Case cases[] = {
        {10, 5, 100, 15}, {10, -5, 100, 5}, {3, -5, 100, 0}, {0, -60, 100, 0},
        {90, 60, 100, -1}, {95, 5, 100, -1}, {94.9, 5, 100, 99.9}, {500, 60, -1, 560},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(seek_target(c.now, c.step, c.duration), c.target) << c.now << " + " << c.step;
}

TEST(PlayScreen, LinesAreCutNeverWrapped) {
    const std::vector<uint8_t> bytes = short_song();
    vq_module* module = vq_module_load_memory(bytes.data(), bytes.size(), nullptr);
    ASSERT_NE(module, nullptr);
    ScreenState state;
    state.file = "/a/rather/long/folder/name/with/a/module/in/it/s\xC3\xB6ng.xm";
    state.module = module;
    state.duration = 0.48;
    state.at.seconds = 0.24;
    state.at.speed = 3;
    state.at.bpm = 125;
    state.muted = 0x3 | 0x78 | 0x400;
    state.show_help = true;
    state.show_instruments = true;
    state.show_tracker = true;
    state.show_warnings = true;
    state.cursor = 1;
    state.levels[0] = 0.5f;
    state.warnings = {"a warning of the loader, long enough to be wrapped onto more than one line at most widths"};
    state.messages = {"a message about something that went wrong, long enough to need cutting"};
    const auto columns = [](const std::string& line) {
        int n = 0;
        for (const char c : line) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return n;
    };
    for (int width = 1; width <= 130; width++) {
        for (const int height : {1, 5, 40}) {
            const std::vector<std::string> lines = screen_lines(state, width, height);
            EXPECT_LE(static_cast<int>(lines.size()), height);
            for (const std::string& line : lines) {
                EXPECT_LE(columns(line), width) << width << ": " << line;
                EXPECT_EQ(line.find('\n'), std::string::npos);
            }
        }
    }
    // Wide enough, everything is there.
    const std::vector<std::string> wide = screen_lines(state, 200, 100);
    std::string all;
    for (const std::string& line : wide) all += line + "\n";
    for (const char* text : {"order 0/2", "row 0/4", "speed 3", "bpm 125", "0:00.2 / 0:00.4", "[####", "muted: 1 2 4-7 11",
                             "repeat off", "shuffle off", "volume 100%", "'test module'", "space", "q          quit"})
        EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << all;
    vq_module_free(module);
}

TEST(PlayScreen, CutCountsCharactersNotBytes) {
    EXPECT_EQ(cut_to_width("s\xC3\xB6ng", 2), "s\xC3\xB6");
    EXPECT_EQ(cut_to_width("abc", 3), "abc");
    EXPECT_EQ(cut_to_width("abc", 0), "");
    EXPECT_EQ(progress_bar(0.5, 12), "[#####-----]");
    EXPECT_EQ(progress_bar(2.0, 4), "[##]");
    EXPECT_EQ(progress_bar(0.5, 2), "");
    EXPECT_EQ(clock_text(131.25), "2:11.2");
}

// A module of `tracks` tracks and `instruments` instruments, one pattern
// of 16 rows: row r strikes instrument r % instruments + 1 on track r % tracks.
std::vector<uint8_t> wide_song(int tracks, int instruments) {
    XmModuleSpec m;
    m.channels = tracks;
    m.speed = 3;
    XmSampleSpec square;
    for (int i = 0; i < 32; i++) square.values.push_back(static_cast<int16_t>(i < 16 ? 90 : -90));
    square.loop_type = 1;
    square.loop_length = 32;
    for (int i = 0; i < instruments; i++) m.instruments.push_back(xm_instrument(square));
    m.patterns.push_back(xm_pattern(16, tracks));
    for (int row = 0; row < 16; row++)
        xm_cell(m.patterns[0], tracks, row, row % tracks, Cell{49, static_cast<uint8_t>(row % instruments + 1), 0, 0, 0});
    return xm_write(m);
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

int columns(const std::string& line) {
    int n = 0;
    for (const char c : line) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The tracker view: as many whole tracks as the width holds (a cell and its
// '|' each, after five columns of row numbers), the rows around the one
// heard with it marked, the cursor's page of tracks, a head per track with
// its mute and its level.
TEST(PlayScreen, TrackerViewShowsTheTracksThatFit) {
    const std::vector<uint8_t> bytes = wide_song(32, 2);
    vq_module* module = vq_module_load_memory(bytes.data(), bytes.size(), nullptr);
    ASSERT_NE(module, nullptr);
    ScreenState state;
    state.file = "wide.xm";
    state.module = module;
    state.show_tracker = true;
    state.at.row = 5;
    struct Case {
        int width;
        int cursor;
        int first, shown;  // tracks, 0-based
    };
    const Case cases[] = {{80, 0, 0, 5}, {200, 0, 0, 14}, {80, 11, 10, 5}, {200, 20, 14, 14}, {200, 31, 18, 14}, {19, 3, 3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " columns, cursor " << c.cursor);
        state.cursor = c.cursor;
        state.muted = 1u << c.cursor;
        state.levels = {};
        state.levels[static_cast<size_t>(c.cursor)] = 1.0f;
        const std::vector<std::string> lines = screen_lines(state, c.width, 30);
        EXPECT_EQ(lines.size(), 30u);
        for (const std::string& line : lines) EXPECT_LE(columns(line), c.width) << line;
        const auto head = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("     ", 0) == 0 && l.find('>') != std::string::npos; });
        ASSERT_NE(head, lines.end()) << joined(lines);
        // One head per track shown, the cursor's marked, muted, its meter full.
        EXPECT_EQ(std::count(head->begin(), head->end(), '|'), c.shown - 1) << *head;
        EXPECT_NE(head->find(testing::PrintToString(c.first + 1)), std::string::npos) << *head;
        char cursor[32];
        std::snprintf(cursor, sizeof cursor, ">%2dM ########", c.cursor + 1);
        EXPECT_NE(head->find(cursor), std::string::npos) << *head;
        EXPECT_EQ(head->find(">", head->find(cursor) + 1), std::string::npos) << *head;
        // The heard row marked, rows above and below it, each cell in place.
        const std::string all = joined(lines);
        EXPECT_NE(all.find("\n>  5 "), std::string::npos) << all;
        EXPECT_NE(all.find("\n   4 "), std::string::npos) << all;
        EXPECT_NE(all.find("\n   6 "), std::string::npos) << all;
        for (int row = 0; row < 16; row++) {
            const int track = row % 32;
            const size_t at = all.find(testing::PrintToString(row) + " ");
            if (track < c.first || track >= c.first + c.shown) continue;
            char line_start[32];
            std::snprintf(line_start, sizeof line_start, "%c%3d ", row == 5 ? '>' : ' ', row);
            const size_t line = all.find(std::string("\n") + line_start);
            ASSERT_NE(line, std::string::npos) << row << "\n" << all;
            const size_t cell = line + 1 + 5 + static_cast<size_t>(track - c.first) * 14;
            EXPECT_EQ(all.substr(cell, 6), "C-4 0" + std::to_string(row % 2 + 1)) << row << "\n" << all;
            (void)at;
        }
    }
    vq_module_free(module);
}

// 44 instruments in 30 rows: following what plays puts the one struck last
// in view; scrolled by hand, the list reaches both ends and no further.
TEST(PlayScreen, InstrumentListScrolls) {
    const std::vector<uint8_t> bytes = wide_song(4, 44);
    vq_module* module = vq_module_load_memory(bytes.data(), bytes.size(), nullptr);
    ASSERT_NE(module, nullptr);
    ScreenState state;
    state.file = "many.xm";
    state.module = module;
    state.show_instruments = true;
    std::vector<int> line_of;
    const std::vector<std::string> list = instrument_lines(module, &line_of);
    ASSERT_EQ(line_of.size(), 44u);
    ASSERT_EQ(list.size(), 88u);  // each with its one sample
    const auto shown = [&](int instrument) {
        char text[32];
        std::snprintf(text, sizeof text, "  %3d 'instrument'", instrument);
        return joined(screen_lines(state, 80, 30)).find(text) != std::string::npos;
    };
    for (const int playing : {0, 20, 43}) {
        state.instrument_playing = playing;
        const std::string all = joined(screen_lines(state, 80, 30));
        char marked[32];
        std::snprintf(marked, sizeof marked, "> %3d '", playing + 1);
        EXPECT_NE(all.find(marked), std::string::npos) << playing << "\n" << all;
    }
    state.instrument_playing = -1;
    state.instrument_scroll = 0;
    EXPECT_TRUE(shown(1));
    EXPECT_FALSE(shown(44));
    state.instrument_scroll = 87;  // past what fits: the last page
    EXPECT_TRUE(shown(44));
    EXPECT_FALSE(shown(1));
    EXPECT_EQ(screen_lines(state, 80, 30).size(), 30u);
    vq_module_free(module);
}

// A long path loses folders from its middle, never its file name; a name
// too long itself keeps its start and its extension.
TEST(PlayScreen, LongPathsAreCutInTheMiddle) {
    const std::string path = "/home/someone/music/collections/the long folder name/s\xC3\xB6ng-name.xm";
    struct Case {
        int width;
        std::string cut;
    };
    const Case cases[] = {
        {200, path},
        {30, "/home/so...r name/s\xC3\xB6ng-name.xm"},
        {17, "/.../s\xC3\xB6ng-name.xm"},
        {13, "s\xC3\xB6ng-name.xm"},
        {9, "s\xC3\xB6n....xm"},
        {3, "s\xC3\xB6n"},
        {0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cut_path(path, c.width), c.cut) << c.width;
        EXPECT_LE(columns(cut_path(path, c.width)), c.width);
    }
    EXPECT_EQ(cut_path("plain-file-name.xm", 10), "plai....xm");
    // The title line at 40 columns keeps the name.
    const std::vector<uint8_t> bytes = short_song();
    vq_module* module = vq_module_load_memory(bytes.data(), bytes.size(), nullptr);
    ASSERT_NE(module, nullptr);
    ScreenState state;
    state.file = path;
    state.module = module;
    const std::string title = screen_lines(state, 40, 24)[0];
    EXPECT_EQ(columns(title), 40) << title;
    EXPECT_NE(title.find(".../s\xC3\xB6ng-name.xm'"), std::string::npos) << title;
    vq_module_free(module);
}

// The loader's warnings: counted on the screen, in full behind w, wrapped
// onto lines of the width.
TEST(PlayScreen, WarningsShowInFull) {
    const std::vector<uint8_t> bytes = short_song();
    vq_module* module = vq_module_load_memory(bytes.data(), bytes.size(), nullptr);
    ASSERT_NE(module, nullptr);
    ScreenState state;
    state.file = "x.xm";
    state.module = module;
    const std::string long_one = "the order table names 153 patterns of which the file has 2: the others play as "
                                 "empty patterns of 64 rows, END";
    state.warnings = {"first warning", long_one};
    std::string all = joined(screen_lines(state, 60, 30));
    EXPECT_NE(all.find("! 2 warnings from the loader: w shows them"), std::string::npos) << all;
    EXPECT_EQ(all.find("first warning"), std::string::npos) << all;
    state.show_warnings = true;
    const std::vector<std::string> lines = screen_lines(state, 60, 30);
    all = joined(lines);
    for (const std::string& line : lines) EXPECT_LE(columns(line), 60) << line;
    EXPECT_NE(all.find("the loader's warnings about this file (2):\n  first warning\n  the order table"), std::string::npos) << all;
    EXPECT_NE(all.find("END"), std::string::npos) << all;
    state.warnings.clear();
    EXPECT_NE(joined(screen_lines(state, 60, 30)).find("the loader has no warnings about this file"), std::string::npos);
    vq_module_free(module);
}

// The meters read the levels of the block being heard; a muted track's
// reads 0 once its fade is over. Track 12 of 16: above the digit keys.
TEST(PlayFeedLevels, MetersFollowTheHeardBlockAndTheMute) {
    FakeDevice::reset(nullptr);
    XmModuleSpec m;
    m.channels = 16;
    m.speed = 3;
    XmSampleSpec square;
    for (int i = 0; i < 32; i++) square.values.push_back(static_cast<int16_t>(i < 16 ? 9000 : -9000));
    square.loop_type = 1;
    square.loop_length = 32;
    m.instruments.push_back(xm_instrument(square));
    m.patterns.push_back(xm_pattern(64, 16));
    xm_cell(m.patterns[0], 16, 8, 11, Cell{49, 1, 0, 0, 0});  // track 12 from row 8 on
    const std::vector<uint8_t> bytes = xm_write(m);
    vq_module* module = vq_module_load_memory(bytes.data(), bytes.size(), nullptr);
    ASSERT_NE(module, nullptr);
    vq_player* player = vq_player_create(module, rate);
    FakeWatch fake;
    Feed feed;
    feed_init(feed, fake.watch, player, rate);
    feed_levels(feed, 16);
    feeder_start(feed.feeder);
    const auto play = [&](int64_t frames) { play_on(fake.watch, feed, frames); };
    play(frames_per_row * 7);  // row 7: the note is rendered ahead, not heard
    EXPECT_EQ(feed_heard_levels(feed)[11], 0.0f);
    play(frames_per_row * 2);
    EXPECT_GT(feed_heard_levels(feed)[11], 0.02f);
    EXPECT_EQ(feed_heard_levels(feed)[10], 0.0f);
    ASSERT_EQ(vq_player_set_track_mute(player, 11, 1), VQ_OK);
    feeder_restart(feed.feeder);  // what was rendered ahead unmuted is dropped
    play(rate / 10);
    EXPECT_EQ(feed_heard_levels(feed)[11], 0.0f);
    vq_player_destroy(player);
    vq_module_free(module);
}

class PlayList : public ScratchDirTest {
protected:
    void write(const std::string& name, const std::string& text) const { std::ofstream(dir + "/" + name) << text; }
};

// Folders give their XM modules, deepest too, sorted; playlists their
// entries, relative to the playlist; what cannot be played is said, and the
// rest plays.
TEST_F(PlayList, FoldersAndPlaylistsBecomeFiles) {
    std::system(("mkdir -p '" + dir + "/songs/b' '" + dir + "/songs/a' '" + dir + "/empty'").c_str());
    for (const char* file : {"songs/b/two.xm", "songs/a/ONE.XM", "songs/zz.xm", "songs/notes.txt", "loose.xm"}) write(file, "x");
    write("list.m3u", "#EXTM3U\n#EXTINF:1,a title\nloose.xm\r\n\nmissing.xm\nhttp://example.com/a.xm\nsongs/b\n" + dir + "/songs/zz.xm\n");
    write("list.pls", "[playlist]\nFile1=loose.xm\nTitle1=Loose\nFile2=file://" + dir + "/songs/a/ONE.XM\nNumberOfEntries=2\n");
    write("self.m3u", "self.m3u\nloose.xm\nother.m3u\n");
    write("other.m3u", "self.m3u\n");
    std::vector<std::string> problems;
    const std::vector<std::string> files = expand_arguments(
        {dir + "/songs", dir + "/list.m3u", dir + "/list.pls", dir + "/self.m3u", dir + "/empty", dir + "/given.xm"}, problems);
    const std::vector<std::string> expected = {
        dir + "/songs/a/ONE.XM", dir + "/songs/b/two.xm", dir + "/songs/zz.xm",  // the folder, sorted
        dir + "/loose.xm", dir + "/songs/b/two.xm", dir + "/songs/zz.xm",        // the m3u
        dir + "/loose.xm", dir + "/songs/a/ONE.XM",                              // the pls
    };
    ASSERT_GE(files.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(files.begin(), files.begin() + static_cast<long>(expected.size())), expected);
    // The playlist that names itself, at once or through another, gives its file once.
    EXPECT_EQ(std::vector<std::string>(files.begin() + static_cast<long>(expected.size()), files.end()),
              (std::vector<std::string>{dir + "/loose.xm", dir + "/given.xm"}));  // a file is kept for its load to judge
    const std::string said = joined(problems);
    for (const std::string& text : std::vector<std::string>{"list.m3u' line 5: '" + dir + "/missing.xm': no such file or folder",
                                    "list.m3u' line 6: 'http://example.com/a.xm': only files and folders",
                                    "self.m3u' names itself", "no XM modules in folder '" + dir + "/empty'"})
        EXPECT_NE(said.find(text), std::string::npos) << text << "\n" << said;
    problems.clear();
    EXPECT_TRUE(expand_arguments({dir + "/none.m3u"}, problems).empty());
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("cannot read playlist"), std::string::npos) << problems[0];
}

TEST(PlayOrder, ShuffleKeepsEveryFileOnceAndThePlayingOneFirst) {
    EXPECT_EQ(play_order(4, false, 2, 7), (std::vector<size_t>{0, 1, 2, 3}));
    std::set<std::vector<size_t>> seen;
    for (uint32_t seed = 0; seed < 20; seed++) {
        const std::vector<size_t> order = play_order(10, true, 6, seed);
        EXPECT_EQ(order.front(), 6u);
        std::vector<size_t> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, play_order(10, false, 0, 0));
        EXPECT_EQ(order, play_order(10, true, 6, seed));  // the seed decides
        seen.insert(order);
        // Kept first by nobody: any file may come first.
        seen.insert(play_order(10, true, 10, seed));
    }
    EXPECT_GT(seen.size(), 30u);
    EXPECT_EQ(play_order(1, true, 0, 3), (std::vector<size_t>{0}));
    EXPECT_TRUE(play_order(0, true, 0, 3).empty());
}

}  // namespace
