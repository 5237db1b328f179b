// vornquix-play's parts without a terminal or a sound card: the feed over a
// device whose clock the test moves, the keys as terminals send them, and
// screens that never outgrow the terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "play.h"
#include "xm_writer.h"

namespace {

constexpr int32_t rate = 44100;

// A device that plays the ring as the test says: frames_played is what the
// test has moved on since the last start.
struct FakeDevice {
    const int16_t* ring = nullptr;
    int32_t frames = 0;
    uint64_t played = 0;
    bool running = false;
    int starts = 0;
};
FakeDevice device;

const DeviceOps fake_ops = {
    [](void*, const int16_t* ring, int32_t frames) {
        device.ring = ring;
        device.frames = frames;
        device.played = 0;
        device.running = true;
        device.starts++;
    },
    [](void*) { return device.played; },
    [](void*) { device.running = false; },
};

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
    Feed feed;

    void SetUp() override {
        device = FakeDevice{};
        const std::vector<uint8_t> bytes = short_song();
        module = vq_module_load_memory(bytes.data(), bytes.size(), nullptr);
        ASSERT_NE(module, nullptr);
        player = vq_player_create(module, rate);
        ASSERT_NE(player, nullptr);
        feed_init(feed, fake_ops, player, rate);
        feed_start(feed);
    }
    void TearDown() override {
        vq_player_destroy(player);
        vq_module_free(module);
    }
    // The device plays `frames` more, with the feed pumped as it goes.
    void play(int64_t frames) {
        while (frames > 0) {
            const int64_t step = std::min<int64_t>(frames, 300);
            if (device.running) device.played += static_cast<uint64_t>(step);
            frames -= step;
            feed_pump(feed);
        }
    }
    // What the ring holds for the frame being heard now.
    std::vector<int16_t> heard(int32_t frames) const {
        std::vector<int16_t> out;
        for (int32_t i = 0; i < frames; i++) {
            const auto at = static_cast<size_t>((device.played + static_cast<uint64_t>(i)) % static_cast<uint64_t>(device.frames));
            out.push_back(device.ring[at * 2]);
            out.push_back(device.ring[at * 2 + 1]);
        }
        return out;
    }
};

// The screen follows the frame heard, not the frame rendered ahead.
TEST_F(PlayFeed, PositionIsTheRowBeingHeard) {
    EXPECT_EQ(device.starts, 1);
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
    feed_pause(feed);
    EXPECT_FALSE(device.running);
    const vq_position held = feed_position(feed);
    const std::vector<int16_t> next = heard(500);
    play(frames_per_row * 3);  // time passes, the device stands
    const vq_position still = feed_position(feed);
    EXPECT_EQ(still.row, held.row);
    EXPECT_EQ(still.seconds, held.seconds);
    feed_resume(feed);
    EXPECT_TRUE(device.running);
    EXPECT_EQ(device.starts, 2);
    // The device begins again with the very frames it stopped before.
    EXPECT_EQ(heard(500), next);
    EXPECT_EQ(feed_position(feed).row, 2);
    play(frames_per_row);
    EXPECT_EQ(feed_position(feed).row, 3);
}

TEST_F(PlayFeed, SeekIsHeardAtOnce) {
    play(500);
    ASSERT_EQ(vq_player_seek_order(player, 1), VQ_OK);
    feed_restart(feed);
    const vq_position at = feed_position(feed);
    EXPECT_EQ(at.order, 1);
    EXPECT_EQ(at.row, 0);
    // A seek while paused stays paused at the new place.
    feed_pause(feed);
    ASSERT_EQ(vq_player_seek_order(player, 0), VQ_OK);
    feed_restart(feed);
    EXPECT_FALSE(device.running);
    EXPECT_EQ(feed_position(feed).order, 0);
    feed_resume(feed);
    play(frames_per_row * 5);
    EXPECT_EQ(feed_position(feed).order, 1);
    EXPECT_EQ(feed_position(feed).row, 1);
}

TEST_F(PlayFeed, FinishesWhenTheEndIsHeard) {
    play(song_frames - 10);
    EXPECT_FALSE(feed_finished(feed));
    // Past the end the ring holds silence, not the start again.
    play(10);
    EXPECT_TRUE(feed_finished(feed));
    const std::vector<int16_t> after = heard(2000);
    const std::vector<int16_t> silence(after.size(), 0);
    EXPECT_EQ(after, silence);
}

TEST_F(PlayFeed, LoopingNeverFinishes) {
    vq_player_set_loop(player, 1);
    play(song_frames * 2 + 500);
    EXPECT_FALSE(feed_finished(feed));
    EXPECT_EQ(feed_position(feed).order, 0);
    EXPECT_EQ(feed_position(feed).row, 0);
}

TEST_F(PlayFeed, LoopSwitchedOnBeforeTheEndIsHeardPlaysOn) {
    play(song_frames - 2000);  // the end is rendered (a sixth of a second ahead), not yet heard
    ASSERT_GE(feed.song_end, 0);
    vq_player_set_loop(player, 1);
    feed_continue(feed);
    play(4000);
    EXPECT_FALSE(feed_finished(feed));
    EXPECT_EQ(feed_position(feed).order, 0);
    EXPECT_NE(heard(1000), std::vector<int16_t>(2000, 0));
}

TEST(PlayKeys, TerminalBytesBecomeKeys) {
    struct Case {
        std::string bytes;
        std::vector<Key> keys;
        std::string left;  // kept for the next read
    };
    const Case cases[] = {
        {" ", {Key::pause}, ""},
        {"\033[C\033[D", {Key::next_order, Key::previous_order}, ""},
        {"\033OC\033OD", {Key::next_order, Key::previous_order}, ""},
        {"\033[H\033[1~\033OH\033[7~", {Key::restart, Key::restart, Key::restart, Key::restart}, ""},
        {"+=-_", {Key::volume_up, Key::volume_up, Key::volume_down, Key::volume_down}, ""},
        {"lLiInNpPqQhH?", {Key::loop, Key::loop, Key::instruments, Key::instruments, Key::next_file, Key::next_file,
                           Key::previous_file, Key::previous_file, Key::quit, Key::quit, Key::help, Key::help, Key::help},
         ""},
        {"\033[", {}, "\033["},                       // the rest of an arrow comes later
        {"x\033[5~q", {Key::quit}, ""},               // Page Up and unknown keys are skipped
        {"\033[1;5C", {}, ""},                        // Ctrl-Right: not ours, skipped whole
        {"\033[A\033[B ", {Key::pause}, ""},          // up and down are not ours
    };
    for (const Case& c : cases) {
        std::string bytes = c.bytes;
        std::vector<Key> got;
        for (const KeyPress& k : decode_keys(bytes)) got.push_back(k.key);
        EXPECT_EQ(got, c.keys) << testing::PrintToString(c.bytes);
        EXPECT_EQ(bytes, c.left) << testing::PrintToString(c.bytes);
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
    state.muted = 0x3;
    state.show_help = true;
    state.show_instruments = true;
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
    for (const char* text : {"order 0/2", "row 0/4", "speed 3", "bpm 125", "0:00.2 / 0:00.4", "[####", "muted: 1 2",
                             "loop off", "volume 100%", "'test module'", "space", "q          quit"})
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

}  // namespace
