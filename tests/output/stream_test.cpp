// The output stream over a scripted device: the prefill, mix_block's split
// at ticks, the sync records, and the mixer thread following the device's
// play count (several blocks behind, round the ring, past 2^32 bytes).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "output.h"
#include "player.h"

namespace {

// The device: a play count the test sets, and a record of what was asked.
// Its frame at the speaker, when set (not -1), stands apart from the count.
struct FakeDevice {
    static inline std::atomic<uint64_t> frames{0};
    static inline std::atomic<int64_t> audible{-1};
    static inline std::atomic<int> opens{0}, starts{0}, stops{0}, closes{0};
    static inline std::atomic<bool> refuse{false};
    static inline const int16_t* ring = nullptr;
    static inline int32_t ring_frames = 0;

    static int open(int32_t) {
        opens++;
        return refuse ? 0 : 1;
    }
    static void start(const int16_t* r, int32_t n) {
        starts++;
        ring = r;
        ring_frames = n;
    }
    static uint64_t played() { return frames.load(); }
    static int at_speaker(uint64_t* f) {
        if (audible.load() < 0) return 0;
        *f = static_cast<uint64_t>(audible.load());
        return 1;
    }
    static void stop() { stops++; }
    static void close() { closes++; }
    static void reset() {
        frames = 0;
        audible = -1;
        opens = starts = stops = closes = 0;
        refuse = false;
        ring = nullptr;
        ring_frames = 0;
    }
};

const AudioDeviceOps fake_device = {FakeDevice::open, FakeDevice::start, FakeDevice::played, FakeDevice::stop,
                                    FakeDevice::close, FakeDevice::at_speaker};

// A song whose every tick lasts `tick_frames` frames and counts as a row,
// and which switches voice 0 between silence and a steady gain at each
// tick, so the frame where a tick fell shows in the output.
constexpr int32_t tick_frames = 500;
std::atomic<int> ticks{0};
std::vector<int16_t> flat_data(72, 1000);
Sample flat{};

void count_tick(Song& song) {
    const int t = ticks.fetch_add(1) + 1;
    song.samples_per_tick = tick_frames;
    song.row = t % 64;
    song.order = t / 64;
    MixChannel& v = voice_pool[0];
    v.sample = &flat;
    v.speed_int = 1;
    v.direction = 1;
    v.left_volume = v.right_volume = t % 2 ? 100 : 0;
    v.ramp_target_left = v.ramp_target_right = v.left_volume;
    v.ramp_left = v.ramp_right = v.left_volume * 256;
    v.ramp_count = 0;
}

Song song_for_queries{};  // the queries only test their argument for null

// Ticks started before frame `end` (exclusive): ticks fall on 0, 500, ...
int ticks_before(int64_t end) { return static_cast<int>((end + tick_frames - 1) / tick_frames); }

class Stream : public ::testing::Test {
protected:
    Song song{};

    void SetUp() override {
        FakeDevice::reset();
        ticks = 0;
        flat = Sample{};
        flat.data = flat_data.data();
        flat.length = 64;
        flat.loop_length = 64;
        flat.loop_mode = loop_forward;
        song.default_speed = 6;
        song.default_bpm = 125;
        song.default_global_volume = 64;
        song.channel_count = 2;
        song.on_tick = count_tick;
        sound_set_audio_device(&fake_device);
        install_memory_source();
        ASSERT_EQ(sound_open_output(44100), 1);
    }
    void TearDown() override {
        sound_close_output();
        sound_set_audio_device(nullptr);
    }

    // Waits (at most a few seconds) until the mixer thread has caught up.
    static bool wait_for_play_index(int32_t index) {
        for (int i = 0; i < 4000; i++) {
            // Read the records as the pictures do, while the thread writes them.
            const int order = song_get_order(&song_for_queries);
            const int row = song_get_row(&song_for_queries);
            if (order < 0 || order > 255 || row < 0 || row > 63) return false;
            if (play_index.load() == index) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

TEST_F(Stream, OpeningNeedsTheFileCallbacksAndTheDevice) {
    EXPECT_EQ(FakeDevice::opens.load(), 1);
    sound_set_file_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(sound_open_output(44100), 0);
    EXPECT_EQ(FakeDevice::opens.load(), 1);  // the device was not touched
    install_memory_source();
    FakeDevice::refuse = true;
    EXPECT_EQ(sound_open_output(44100), 0);
    EXPECT_EQ(song_play(&song), 0);  // no device: nothing plays, nothing divides by zero
    EXPECT_EQ(ticks.load(), 0);
}

TEST_F(Stream, NullSongChangesNothing) {
    EXPECT_EQ(song_play(nullptr), 0);
    EXPECT_EQ(song_stop(nullptr), 0);
    EXPECT_EQ(song_get_order(nullptr), 0);
    EXPECT_EQ(song_get_row(nullptr), 0);
    EXPECT_EQ(FakeDevice::starts.load(), 0);
}

TEST_F(Stream, MixBlockSplitsAtTicksAndCarriesATickAcrossBlocks) {
    ASSERT_EQ(song_prepare(&song), 1);
    EXPECT_EQ(song.speed, 6);
    EXPECT_EQ(song.next_row, -1);
    EXPECT_EQ(channels[1].voice, &voice_pool[1]);
    mix_block();  // frames 0..883: ticks at 0 and 500
    EXPECT_EQ(ticks.load(), 2);
    EXPECT_EQ(song.samples_to_tick, 1000 - 884);
    mix_block();  // 884..1767: the tick from 500 goes on to 1000, then 1500
    EXPECT_EQ(ticks.load(), 4);
    EXPECT_EQ(fill_index, 2);
    // Odd ticks sound, even ticks are silent: the level changes exactly at
    // every tick and nowhere else, also across the block boundary at 884.
    for (int frame = 0; frame < 2 * 884; frame++) {
        const bool sounding = (frame / tick_frames) % 2 == 0;
        EXPECT_EQ(pcm_ring[2 * frame] != 0, sounding) << frame;
    }
    // Each record also holds where its last row began and the row before.
    const SyncRecord first = sync_records[0].load();
    EXPECT_EQ(first.row, 2);
    EXPECT_EQ(first.row_start, 500);
    EXPECT_EQ(first.row_before, 1);
    const SyncRecord second = sync_records[1].load();
    EXPECT_EQ(second.row, 4);
    EXPECT_EQ(second.row_start, 1500 - 884);
    EXPECT_EQ(second.row_before, 3);
    // A block in which no row begins holds one position throughout.
    song.samples_to_tick = 2000;
    mix_block();
    const SyncRecord quiet = sync_records[2].load();
    EXPECT_EQ(quiet.row_start, 0);
    EXPECT_EQ(quiet.row_before, quiet.row);
    EXPECT_EQ(quiet.order_before, quiet.order);
}

// The row audible at a frame: tick t (from 1) starts at (t - 1) x 500.
// (Of two rows that begin inside one block, the records keep the later; the
// cases below stay clear of the earlier.)
SongPosition position_at(uint64_t frame) {
    const int t = static_cast<int>(frame / tick_frames) + 1;
    return {t / 64 % 256, t % 64};
}

TEST_F(Stream, PositionAheadIsTheRowAudibleThenToTheFrame) {
    ASSERT_EQ(song_play(&song), 1);
    struct Case {
        uint64_t played;
        int64_t audible;  // -1: the device has no timing of its own
        uint64_t ahead_ns;
        uint64_t expected_frame;
    };
    const Case cases[] = {
        {0, -1, 0, 0},
        {499, -1, 0, 499},              // the last frame of the first row
        {500, -1, 0, 500},              // a row that began inside block 0
        {1499, -1, 0, 1499},            // before the last row that begins inside block 1
        {1500, -1, 0, 1500},
        {1000, -1, 10000000, 1441},     // 10 ms ahead: 441 frames
        {1000, 1700, 0, 1700},          // the speaker's frame rules where the device knows it
        {1000, 1499, 2000000000, 1499 + 44200},  // at most half a ring ahead
    };
    for (const Case& c : cases) {
        FakeDevice::frames = c.played;
        FakeDevice::audible = c.audible;
        const SongPosition got = song_position_ahead(&song, c.ahead_ns);
        const SongPosition want = position_at(c.expected_frame);
        EXPECT_EQ(got.order, want.order) << c.played << " " << c.audible << " " << c.ahead_ns;
        EXPECT_EQ(got.row, want.row) << c.played << " " << c.audible << " " << c.ahead_ns;
    }
    EXPECT_EQ(song_position_ahead(nullptr, 0).row, 0);
}

TEST_F(Stream, PrefillMixesTheWholeRingThenTheThreadFollowsTheDevice) {
    ASSERT_EQ(song_play(&song), 1);
    EXPECT_EQ(FakeDevice::starts.load(), 1);
    EXPECT_EQ(FakeDevice::ring, pcm_ring);
    EXPECT_EQ(FakeDevice::ring_frames, 88400);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(mix_buffer) % 16, 0u);
    // The first block began with a tick; the prefill mixed blocks 0..99.
    EXPECT_EQ(ticks.load(), ticks_before(88400));
    EXPECT_EQ(play_index.load(), 0);
    for (int k = 0; k < 100; k++) {
        const int t = ticks_before(int64_t{k + 1} * 884);
        EXPECT_EQ(sync_records[k].load().row, t % 64) << k;
        EXPECT_EQ(sync_records[k].load().order, t / 64) << k;
    }
    EXPECT_EQ(song_get_row(&song), ticks_before(884) % 64);

    // Device in block 5: blocks 0..4 are refilled with the next music.
    FakeDevice::frames = 5 * 884 + 17;
    ASSERT_TRUE(wait_for_play_index(5));
    EXPECT_EQ(sound_late_blocks(), 0u);
    EXPECT_EQ(song_get_row(&song), ticks_before(6 * 884) % 64);  // block 5 as prefilled
    // Far behind: 60 blocks in one go.
    FakeDevice::frames = 65 * 884;
    ASSERT_TRUE(wait_for_play_index(65));
    // Round the end of the ring.
    FakeDevice::frames = 88400 + 3 * 884 + 883;
    ASSERT_TRUE(wait_for_play_index(3));
    EXPECT_EQ(song_get_order(&song), ticks_before(int64_t{104} * 884) / 64 % 256);
    EXPECT_EQ(song_get_row(&song), ticks_before(int64_t{104} * 884) % 64);
    EXPECT_EQ(sound_late_blocks(), 0u);  // however far behind, never a lap behind
    // Past 2^32 bytes of sound (2^30 frames), where a 32-bit byte count wraps.
    const uint64_t far = (uint64_t{1} << 30) + 88400 * 3;
    const auto block = static_cast<int32_t>(far % 88400 / 884);
    FakeDevice::frames = far;
    ASSERT_TRUE(wait_for_play_index(block));
    // Laps behind: every block start the device reached from block 3 of the
    // second lap on found old sound, the one it is in included.
    const uint64_t due = 88400 + 3 * 884 + 88400;
    EXPECT_EQ(sound_late_blocks(), (far - due) / 884 + 1);
    ASSERT_EQ(song_stop(&song), 1);
    // Every block that the device left behind was mixed exactly once more.
    const int64_t blocks_mixed = 100 + 100 + block;  // prefill, once round, then up to the block
    EXPECT_EQ(ticks.load(), ticks_before(blocks_mixed * 884));
    EXPECT_EQ(fill_index, block);
    EXPECT_EQ(thread_exited.load(), 1);
    EXPECT_EQ(mix_buffer, nullptr);
    EXPECT_EQ(song_get_row(&song), 0);  // records released
    EXPECT_EQ(song_stop(&song), 1);     // a second stop releases nothing
}

TEST_F(Stream, PlayingAgainRestartsTheDeviceAtBlockZero) {
    ASSERT_EQ(song_play(&song), 1);
    FakeDevice::frames = 7 * 884;
    ASSERT_TRUE(wait_for_play_index(7));
    ticks = 0;
    FakeDevice::frames = 0;
    ASSERT_EQ(song_play(&song), 1);
    EXPECT_EQ(FakeDevice::stops.load(), 2);  // let go of the ring before the prefill
    EXPECT_EQ(FakeDevice::starts.load(), 2);
    EXPECT_EQ(play_index.load(), 0);
    EXPECT_EQ(ticks.load(), ticks_before(88400));
    EXPECT_EQ(song_get_row(&song), ticks_before(884) % 64);
    sound_close_output();  // stops the thread before the ring goes
    EXPECT_EQ(thread_exited.load(), 1);
    EXPECT_EQ(playing_song, nullptr);
    EXPECT_EQ(pcm_ring, nullptr);
    EXPECT_EQ(FakeDevice::closes.load(), 1);
}

}  // namespace
