// The output stream over a scripted device: the prefill, a tick carried
// across blocks, the song position to the frame, the mixer thread
// following the device's play count (several blocks behind, round the ring,
// past 2^32 bytes), and a device lost while the ring fills and found again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "output.h"
#include "xm_writer.h"

namespace {

// The device: a play count the test sets, and a record of what was asked.
struct FakeDevice {
    static inline std::atomic<uint64_t> frames{0};
    static inline std::atomic<int64_t> audible{-1};  // the speaker's frame when set
    static inline std::atomic<int> opens{0}, starts{0}, stops{0}, closes{0};
    static inline std::atomic<bool> refuse{false};
    // The context the stream was opened with, and operations that got another.
    static inline void* context = nullptr;
    static inline std::atomic<int> foreign{0};
    static inline const int16_t* ring = nullptr;
    static inline int32_t ring_frames = 0;
    // Lost on command; opened again when `comes_back`. `from`: the ring
    // frame the last start began at.
    static inline std::atomic<const char*> lost_reason{nullptr};
    static inline std::atomic<bool> comes_back{false};
    static inline std::atomic<int> reopens{0};
    static inline std::atomic<int32_t> from{-1};

    static void check(void* given) {
        if (given != context) foreign++;
    }
    static int open(void* c, int32_t) {
        check(c);
        opens++;
        return refuse ? 0 : 1;
    }
    static void start(void* c, const int16_t* r, int32_t n, int32_t f) {
        check(c);
        starts++;
        ring = r;
        ring_frames = n;
        from = f;
        frames = 0;
    }
    static uint64_t played(void* c) {
        check(c);
        return frames.load();
    }
    static int at_speaker(void* c, uint64_t* f) {
        check(c);
        if (audible.load() < 0) return 0;
        *f = static_cast<uint64_t>(audible.load());
        return 1;
    }
    static void stop(void* c) {
        check(c);
        stops++;
    }
    static void close(void* c) {
        check(c);
        closes++;
    }
    static const char* lost(void* c) {
        check(c);
        return lost_reason.load();
    }
    static int reopen(void* c) {
        check(c);
        reopens++;
        if (!comes_back) return 0;
        lost_reason = nullptr;
        frames = 0;
        return 1;
    }
    static void reset() {
        frames = 0;
        audible = -1;
        opens = starts = stops = closes = 0;
        refuse = false;
        foreign = 0;
        ring = nullptr;
        ring_frames = 0;
        lost_reason = nullptr;
        comes_back = false;
        reopens = 0;
        from = -1;
    }
};

// The watch's clock, as the test moves it.
std::atomic<uint64_t> test_now{1'000'000'000};
uint64_t test_clock() { return test_now.load(); }

const AudioDeviceOps fake_device = {FakeDevice::open,  FakeDevice::start,      FakeDevice::played,
                                    FakeDevice::stop,  FakeDevice::close,      nullptr,
                                    FakeDevice::at_speaker, FakeDevice::lost, FakeDevice::reopen};

// A song of one row per tick (speed 1) at 125 BPM: ticks every 882 frames,
// over 256 orders of one 64-row pattern, so tick t plays order t / 64 % 256
// and row t % 64. A note on every row keeps the voices sounding.
constexpr int64_t tick_frames = 882;

Module* counting_module() {
    XmModuleSpec spec;
    spec.channels = 2;
    spec.speed = 1;
    spec.bpm = 125;
    spec.orders.assign(256, 0);
    spec.patterns = {xm_pattern(64, 2)};
    for (int r = 0; r < 64; r++) xm_cell(spec.patterns[0], 2, r, r % 2, Cell{static_cast<uint8_t>(30 + r % 24), 1, 0, 0, 0});
    XmSampleSpec sample;
    for (int i = 0; i < 64; i++) sample.values.push_back(static_cast<int16_t>(i * 3 - 90));
    sample.loop_type = 1;
    sample.loop_length = 64;
    spec.instruments = {xm_instrument(sample)};
    return xm_load_bytes(xm_write(spec));
}

// The tick that plays at the end of `end` frames: ticks fall on 0, 882, ...
int64_t last_tick_before(int64_t end) { return (end + tick_frames - 1) / tick_frames - 1; }
int row_at(int64_t end) { return static_cast<int>(last_tick_before(end) % 64); }
int order_at(int64_t end) { return static_cast<int>(last_tick_before(end) / 64 % 256); }

class StreamTest : public ::testing::Test {
protected:
    Module* module = nullptr;
    std::unique_ptr<Playback> playback = std::make_unique<Playback>();
    std::unique_ptr<Stream> stream = std::make_unique<Stream>();
    int device = 0;  // the device's context: only its address matters

    void SetUp() override {
        FakeDevice::reset();
        FakeDevice::context = &device;
        module = counting_module();
        ASSERT_NE(module, nullptr);
        ASSERT_EQ(playback_start(*playback, *module, 44100), 1);
        ASSERT_EQ(stream_open(*stream, fake_device, &device, 44100), 1);
    }
    void TearDown() override {
        stream_close(*stream);
        module_free(module);
        EXPECT_EQ(FakeDevice::foreign.load(), 0) << "a device operation got another context than the stream's";
    }

    // The watch on the test's clock, stepped by the test.
    void step_the_watch_by_hand() {
        device_watch_end(*stream->watch);
        stream->watch->now = test_clock;
        device_watch_step(*stream->watch);
    }
    void say_into(std::vector<std::string>& lines) {
        stream->watch->say = [](void* context, DeviceNews, const char* line, uint64_t) {
            static_cast<std::vector<std::string>*>(context)->emplace_back(line);
        };
        stream->watch->say_context = &lines;
    }

    // Waits (at most a few seconds) until the mixer thread has caught up.
    bool wait_for_play_index(int32_t index) {
        for (int i = 0; i < 4000; i++) {
            // Read the row starts as the pictures do, while the thread writes them.
            const SongPosition at = stream_position_ahead(*stream, 0);
            if (at.row > 63 || at.order > 255) return false;
            if (stream->play_index.load() == index) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

TEST_F(StreamTest, ADeviceThatRefusesPlaysNothing) {
    EXPECT_EQ(FakeDevice::opens.load(), 1);
    stream_close(*stream);
    FakeDevice::refuse = true;
    EXPECT_EQ(stream_open(*stream, fake_device, &device, 44100), 0);
    EXPECT_EQ(stream_play(*stream, *playback), 0);  // no device: nothing plays, nothing divides by zero
    EXPECT_EQ(playback->frame, 0);
    EXPECT_EQ(FakeDevice::starts.load(), 0);
    EXPECT_EQ(stream_position_ahead(*stream, 0).row, 0);
    EXPECT_EQ(stream_open(*stream, fake_device, &device, 0), 0) << "a rate of 0 has no block";
}

TEST_F(StreamTest, BlocksCarryATickAcrossTheirBoundaryWithoutATrace) {
    // Two blocks mixed one by one into the ring equal 1768 frames in one go.
    stream->ring.assign(static_cast<size_t>(stream->ring_length) * 2, 0);
    stream->playback = playback.get();
    stream_mix_block(*stream);  // frames 0..883: ticks at 0 and 882
    EXPECT_EQ(playback->player.frames_to_tick, 2 * 882 - 884);
    stream_mix_block(*stream);
    EXPECT_EQ(stream->fill_index, 2);
    for (int64_t frame : {int64_t{0}, int64_t{881}, int64_t{882}, int64_t{1763}, int64_t{1764}, int64_t{1767}}) {
        RowStart at{};
        ASSERT_TRUE(playback_row_at(*playback, frame, at));
        EXPECT_EQ(at.row, row_at(frame + 1)) << frame;
        EXPECT_EQ(at.frame, frame / 882 * 882) << frame;
    }
    stream->playback = nullptr;

    auto whole = std::make_unique<Playback>();
    ASSERT_EQ(playback_start(*whole, *module, 44100), 1);
    std::vector<float> sums(2 * 1768, 0.0f);
    playback_mix(*whole, sums.data(), 1768);
    std::vector<int16_t> pcm(2 * 1768);
    clip_to_pcm16(pcm.data(), sums.data(), 1768);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), stream->ring.begin()));
    EXPECT_NE(*std::max_element(pcm.begin(), pcm.end()), 0) << "the song sounds";
}

// The position a given time ahead is the row audible then, to the frame.
TEST_F(StreamTest, PositionAheadIsTheRowAudibleThenToTheFrame) {
    ASSERT_EQ(stream_play(*stream, *playback), 1);
    step_the_watch_by_hand();
    struct Case {
        uint64_t played;
        int64_t audible;  // -1: the device has no timing of its own
        uint64_t ahead_ns;
        int64_t expected_frame;
    };
    const Case cases[] = {
        {0, -1, 0, 0},
        {881, -1, 0, 881},             // the last frame of the first row
        {882, -1, 0, 882},             // a row that began inside block 0
        {1763, -1, 0, 1763},
        {1000, -1, 10000000, 1441},    // 10 ms ahead: 441 frames
        {1000, 1700, 0, 1700},         // the speaker's frame rules where the device knows it
        {1000, 1499, 2000000000, 1499 + 44200},  // at most half a ring ahead
    };
    for (const Case& c : cases) {
        FakeDevice::frames = c.played;
        FakeDevice::audible = c.audible;
        device_watch_step(*stream->watch);
        device_watch_step(*stream->watch);  // the count stands still: the clock adds nothing
        const SongPosition got = stream_position_ahead(*stream, c.ahead_ns);
        EXPECT_EQ(got.row, row_at(c.expected_frame + 1)) << c.played << " " << c.audible << " " << c.ahead_ns;
        EXPECT_EQ(got.order, order_at(c.expected_frame + 1)) << c.played << " " << c.audible << " " << c.ahead_ns;
    }
}

TEST_F(StreamTest, PrefillMixesTheWholeRingThenTheThreadFollowsTheDevice) {
    ASSERT_EQ(stream_play(*stream, *playback), 1);
    EXPECT_EQ(FakeDevice::starts.load(), 1);
    EXPECT_EQ(FakeDevice::ring, stream->ring.data());
    EXPECT_EQ(FakeDevice::ring_frames, 88400);
    EXPECT_EQ(stream->play_index.load(), 0);
    EXPECT_EQ(playback->frame, 88400);
    EXPECT_EQ(stream_position_ahead(*stream, 0).row, 0);

    // Device in block 5: blocks 0..4 are refilled with the next music.
    FakeDevice::frames = 5 * 884 + 17;
    ASSERT_TRUE(wait_for_play_index(5));
    EXPECT_EQ(stream_position_ahead(*stream, 0).row, row_at(5 * 884 + 18));
    EXPECT_EQ(stream->late_blocks.load(), 0u);
    // Far behind: 60 blocks in one go.
    FakeDevice::frames = 65 * 884;
    ASSERT_TRUE(wait_for_play_index(65));
    // Round the end of the ring.
    FakeDevice::frames = 88400 + 3 * 884 + 883;
    ASSERT_TRUE(wait_for_play_index(3));
    EXPECT_EQ(stream_position_ahead(*stream, 0).order, order_at(int64_t{88400} + 3 * 884 + 884));
    EXPECT_EQ(stream_position_ahead(*stream, 0).row, row_at(int64_t{88400} + 3 * 884 + 884));
    EXPECT_EQ(stream->late_blocks.load(), 0u);  // however far behind, never a lap behind
    // Past 2^32 bytes of sound (2^30 frames), where a 32-bit byte count wraps.
    const uint64_t far = (uint64_t{1} << 30) + 88400 * 3;
    const auto block = static_cast<int32_t>(far % 88400 / 884);
    FakeDevice::frames = far;
    ASSERT_TRUE(wait_for_play_index(block));
    stream_stop(*stream);
    // Every block that the device left behind was mixed exactly once more.
    const int64_t blocks_mixed = 100 + 100 + block;  // prefill, once round, then up to the block
    EXPECT_EQ(playback->frame, blocks_mixed * 884);
    EXPECT_EQ(stream->fill_index, block);
    EXPECT_FALSE(stream->mixer.joinable());
    stream_stop(*stream);  // a second stop is harmless
}

TEST_F(StreamTest, PlayingAgainRestartsTheDeviceAtBlockZero) {
    ASSERT_EQ(stream_play(*stream, *playback), 1);
    FakeDevice::frames = 7 * 884;
    ASSERT_TRUE(wait_for_play_index(7));
    FakeDevice::frames = 0;
    ASSERT_EQ(playback_start(*playback, *module, 44100), 1);
    ASSERT_EQ(stream_play(*stream, *playback), 1);
    EXPECT_EQ(FakeDevice::stops.load(), 2);  // let go of the ring before the prefill
    EXPECT_EQ(FakeDevice::starts.load(), 2);
    EXPECT_EQ(stream->play_index.load(), 0);
    EXPECT_EQ(playback->frame, 88400);
    FakeDevice::frames = 883;
    step_the_watch_by_hand();
    device_watch_step(*stream->watch);
    EXPECT_EQ(stream_position_ahead(*stream, 0).row, 1) << "the new playback's rows, from its frame 0";
    stream_close(*stream);  // stops the thread before the ring goes
    EXPECT_FALSE(stream->mixer.joinable());
    EXPECT_TRUE(stream->ring.empty());
    EXPECT_EQ(FakeDevice::closes.load(), 1);
    EXPECT_EQ(stream_position_ahead(*stream, 0).row, 0) << "nothing plays";
}

// The device lost while the ring fills: the clock carries the count on (the
// thread refills, the pictures move), a try every half second, and the
// device found again starts at the ring frame the count has reached, which
// holds the song as it should sound there.
TEST_F(StreamTest, ALostDeviceLeavesTheSongGoingAndComesBackWhereItIs) {
    std::vector<std::string> said;
    ASSERT_EQ(stream_play(*stream, *playback), 1);
    step_the_watch_by_hand();
    say_into(said);
    FakeDevice::frames = 10 * 884;
    device_watch_step(*stream->watch);
    ASSERT_TRUE(wait_for_play_index(10));

    FakeDevice::lost_reason = "the server went away";
    device_watch_step(*stream->watch);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("lost (the server went away)"), std::string::npos) << said[0];
    FakeDevice::frames = 0;  // what a lost device counts no longer matters
    test_now += 2'000'000'000;  // a lap of the ring and more
    device_watch_step(*stream->watch);
    EXPECT_EQ(FakeDevice::reopens.load(), 1);
    uint64_t count = 10 * 884 + 88200;
    EXPECT_EQ(device_watch_played(*stream->watch), count);
    ASSERT_TRUE(wait_for_play_index(static_cast<int32_t>(count % 88400 / 884)));
    EXPECT_EQ(stream_position_ahead(*stream, 0).row, row_at(static_cast<int64_t>(count) + 1));
    test_now += 250'000'000;
    device_watch_step(*stream->watch);
    EXPECT_EQ(FakeDevice::reopens.load(), 1) << "tried every half second, not at every round";

    FakeDevice::comes_back = true;
    test_now += 250'000'000;
    device_watch_step(*stream->watch);
    count += 22050;
    ASSERT_EQ(FakeDevice::reopens.load(), 2);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_NE(said[1].find("back after 2.5 s"), std::string::npos) << said[1];
    EXPECT_EQ(FakeDevice::from.load(), static_cast<int32_t>(count % 88400));
    EXPECT_EQ(FakeDevice::ring, stream->ring.data());
    EXPECT_EQ(device_watch_played(*stream->watch), count) << "the device's frame 0 is the count reached";
    ASSERT_TRUE(wait_for_play_index(static_cast<int32_t>(count % 88400 / 884)));
    // The ring from the device's new start is the song from the frame the
    // count had reached (compared below, before the thread moves on).
    const std::vector<int16_t> ring = stream->ring;
    FakeDevice::frames = 884;
    device_watch_step(*stream->watch);
    EXPECT_EQ(device_watch_played(*stream->watch), count + 884) << "then the device counts again";
    ASSERT_TRUE(wait_for_play_index(static_cast<int32_t>((count + 884) % 88400 / 884)));
    stream_stop(*stream);

    auto reference = std::make_unique<Playback>();
    ASSERT_EQ(playback_start(*reference, *module, 44100), 1);
    const int64_t blocks = static_cast<int64_t>(count) / 884 + 2;
    std::vector<int16_t> song(static_cast<size_t>(blocks * 884 * 2));
    for (int64_t b = 0; b < blocks; b++) playback_render_block(*reference, &song[static_cast<size_t>(b * 884 * 2)]);
    const auto at = static_cast<size_t>(count % 88400);
    ASSERT_GT(count, 88400u) << "the ring was refilled while the device was lost";
    ASSERT_LE(at + 500, 88400u);
    EXPECT_TRUE(std::equal(ring.begin() + static_cast<ptrdiff_t>(at * 2), ring.begin() + static_cast<ptrdiff_t>((at + 500) * 2),
                           song.begin() + static_cast<ptrdiff_t>(count * 2)));
    EXPECT_NE(*std::max_element(song.begin() + static_cast<ptrdiff_t>(count * 2),
                                song.begin() + static_cast<ptrdiff_t>((count + 500) * 2)),
              0);
}

}  // namespace
