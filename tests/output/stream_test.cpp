// The show's stream over a scripted device: the prefill, a tick carried
// across blocks, the song position to the frame, the feeder's thread
// following the device's play count (several blocks behind, round the
// ring), a device lost while the ring fills and found again, and one that
// stops answering while the ring fills.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_device.h"
#include "output.h"
#include "xm_writer.h"

namespace {

// The watch's clock, as the test moves it.
std::atomic<uint64_t> test_now{1'000'000'000};
uint64_t test_clock() { return test_now.load(); }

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
        FakeDevice::reset(&device);
        module = counting_module();
        ASSERT_NE(module, nullptr);
        ASSERT_EQ(playback_start(*playback, *module, 44100), 1);
        ASSERT_EQ(stream_open(*stream, fake_device_ops, &device, 44100), 1);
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

    // The feeder frame the ring is rendered up to once the device has played
    // `played` frames: all the ring but the block being heard.
    static int64_t filled_for(uint64_t played) {
        const int64_t wanted = static_cast<int64_t>(played) + 99 * 884;
        return (wanted + 883) / 884 * 884;
    }
    // Waits (at most a few seconds) until the feeder's thread has caught up
    // with a device that played `played` frames.
    bool wait_for_fill(uint64_t played) {
        for (int i = 0; i < 4000; i++) {
            // Read the row starts as the pictures do, while the thread writes them.
            const SongPosition at = stream_position_ahead(*stream, 0);
            if (at.row > 63 || at.order > 255) return false;
            if (stream->feeder->rendered.load() == filled_for(played)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

TEST_F(StreamTest, ADeviceThatRefusesPlaysNothing) {
    EXPECT_EQ(FakeDevice::opens.load(), 1);
    stream_close(*stream);
    FakeDevice::refuse = true;
    EXPECT_EQ(stream_open(*stream, fake_device_ops, &device, 44100), 0);
    EXPECT_EQ(stream_play(*stream, *playback), 0);  // no device: nothing plays, nothing divides by zero
    EXPECT_EQ(playback->frame, 0);
    EXPECT_EQ(FakeDevice::starts.load(), 0);
    EXPECT_EQ(stream_position_ahead(*stream, 0).row, 0);
    EXPECT_EQ(stream_open(*stream, fake_device_ops, &device, 0), 0) << "a rate of 0 has no block";
}

TEST_F(StreamTest, BlocksCarryATickAcrossTheirBoundaryWithoutATrace) {
    // The first two blocks of the ring, mixed one by one, equal 1768 frames in one go.
    ASSERT_EQ(stream_play(*stream, *playback), 1);
    stream_stop(*stream);
    for (int64_t frame : {int64_t{0}, int64_t{881}, int64_t{882}, int64_t{1763}, int64_t{1764}, int64_t{1767}}) {
        RowStart at{};
        ASSERT_TRUE(playback_row_at(*playback, frame, at));
        EXPECT_EQ(at.row, row_at(frame + 1)) << frame;
        EXPECT_EQ(at.frame, frame / 882 * 882) << frame;
    }

    auto whole = std::make_unique<Playback>();
    ASSERT_EQ(playback_start(*whole, *module, 44100), 1);
    std::vector<float> sums(2 * 1768, 0.0f);
    playback_mix(*whole, sums.data(), 1768);
    std::vector<int16_t> pcm(2 * 1768);
    clip_to_pcm16(pcm.data(), sums.data(), 1768);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), stream->feeder->ring.begin()));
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
        FakeDevice::played = c.played;
        FakeDevice::audible = c.audible;
        device_watch_step(*stream->watch);
        device_watch_step(*stream->watch);  // the count stands still: the clock adds nothing
        const SongPosition got = stream_position_ahead(*stream, c.ahead_ns);
        EXPECT_EQ(got.row, row_at(c.expected_frame + 1)) << c.played << " " << c.audible << " " << c.ahead_ns;
        EXPECT_EQ(got.order, order_at(c.expected_frame + 1)) << c.played << " " << c.audible << " " << c.ahead_ns;
    }
}

TEST_F(StreamTest, PrefillMixesTheRingThenTheThreadFollowsTheDevice) {
    ASSERT_EQ(stream_play(*stream, *playback), 1);
    EXPECT_EQ(FakeDevice::starts.load(), 1);
    EXPECT_EQ(FakeDevice::ring.load(), stream->feeder->ring.data());
    EXPECT_EQ(FakeDevice::ring_frames.load(), 88400);
    EXPECT_EQ(stream_position_ahead(*stream, 0).row, 0);
    ASSERT_TRUE(wait_for_fill(0));

    // Device in block 5: the ring is refilled up to the block before it.
    FakeDevice::played = 5 * 884 + 17;
    ASSERT_TRUE(wait_for_fill(5 * 884 + 17));
    EXPECT_EQ(stream_position_ahead(*stream, 0).row, row_at(5 * 884 + 18));
    // Far behind: 60 blocks in one go.
    FakeDevice::played = 65 * 884;
    ASSERT_TRUE(wait_for_fill(65 * 884));
    // Round the end of the ring.
    const uint64_t round = 88400 + 3 * 884 + 883;
    FakeDevice::played = round;
    ASSERT_TRUE(wait_for_fill(round));
    EXPECT_EQ(stream_position_ahead(*stream, 0).order, order_at(static_cast<int64_t>(round) + 1));
    EXPECT_EQ(stream_position_ahead(*stream, 0).row, row_at(static_cast<int64_t>(round) + 1));
    EXPECT_EQ(stream_late_blocks(*stream), 0u);
    stream_stop(*stream);
    // Every frame the device left behind was mixed exactly once more.
    EXPECT_EQ(playback->frame, filled_for(round));
    EXPECT_FALSE(stream->feeder->thread.joinable());
    stream_stop(*stream);  // a second stop is harmless
}

TEST_F(StreamTest, PlayingAgainRestartsTheDeviceAtTheRingsStart) {
    ASSERT_EQ(stream_play(*stream, *playback), 1);
    FakeDevice::played = 7 * 884;
    ASSERT_TRUE(wait_for_fill(7 * 884));
    FakeDevice::played = 0;
    ASSERT_EQ(playback_start(*playback, *module, 44100), 1);
    ASSERT_EQ(stream_play(*stream, *playback), 1);
    EXPECT_EQ(FakeDevice::stops.load(), 1);  // let go of the ring before the prefill
    EXPECT_EQ(FakeDevice::starts.load(), 2);
    EXPECT_EQ(FakeDevice::from.load(), 0);
    FakeDevice::played = 883;
    step_the_watch_by_hand();
    device_watch_step(*stream->watch);
    EXPECT_EQ(stream_position_ahead(*stream, 0).row, 1) << "the new playback's rows, from its frame 0";
    stream_close(*stream);  // stops the thread before the ring goes
    EXPECT_EQ(stream->feeder, nullptr);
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
    FakeDevice::played = 10 * 884;
    device_watch_step(*stream->watch);
    ASSERT_TRUE(wait_for_fill(10 * 884));

    FakeDevice::lost_reason = "the server went away";
    device_watch_step(*stream->watch);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("lost (the server went away)"), std::string::npos) << said[0];
    FakeDevice::played = 0;  // what a lost device counts no longer matters
    test_now += 2'000'000'000;  // a lap of the ring and more
    device_watch_step(*stream->watch);
    EXPECT_EQ(FakeDevice::reopens.load(), 1);
    uint64_t count = 10 * 884 + 88200;
    EXPECT_EQ(device_watch_played(*stream->watch), count);
    ASSERT_TRUE(wait_for_fill(count));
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
    EXPECT_EQ(FakeDevice::ring.load(), stream->feeder->ring.data());
    EXPECT_EQ(device_watch_played(*stream->watch), count) << "the device's frame 0 is the count reached";
    ASSERT_TRUE(wait_for_fill(count));
    // The ring from the device's new start is the song from the frame the
    // count had reached (compared below, before the thread moves on).
    const std::vector<int16_t> ring = stream->feeder->ring;
    FakeDevice::played = 884;
    device_watch_step(*stream->watch);
    EXPECT_EQ(device_watch_played(*stream->watch), count + 884) << "then the device counts again";
    ASSERT_TRUE(wait_for_fill(count + 884));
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

// A device whose count call never returns holds the watch's thread (and its
// lock) while it hangs: the count goes on by the clock once a stall's time
// has passed, the feeder's thread keeps the ring filled ahead of it and the
// pictures' position follows, none of them waiting on the device.
TEST_F(StreamTest, ADeviceThatStopsAnsweringHoldsNeitherTheFillingNorTheClock) {
    stream->watch->stall_ns = 100'000'000;
    stream->watch->poll_ns = 1'000'000;
    ASSERT_EQ(stream_play(*stream, *playback), 1);
    FakeDevice::played = 3 * 884;
    ASSERT_TRUE(wait_for_fill(3 * 884));
    FakeDevice::set_hold(true);
    for (int i = 0; i < 2000 && FakeDevice::held_calls.load() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(FakeDevice::held_calls.load(), 1) << "the watch's thread is held in the device";

    // A second and a half of song while the device hangs (44,100 frames a second).
    const uint64_t held_at = device_watch_played(*stream->watch);
    const int64_t rendered_then = stream->feeder->rendered.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const uint64_t now = device_watch_played(*stream->watch);
    EXPECT_GE(now, held_at + 44100) << "the count goes on by the clock";
    EXPECT_GE(stream->feeder->rendered.load(), rendered_then + 44100) << "the ring is kept filled";
    const SongPosition shown = stream_position_ahead(*stream, 0);
    const auto after = static_cast<int64_t>(device_watch_played(*stream->watch));
    EXPECT_GE(shown.order * 64 + shown.row, order_at(static_cast<int64_t>(now) + 1) * 64 + row_at(static_cast<int64_t>(now) + 1))
        << "the pictures follow the count";
    EXPECT_LE(shown.order * 64 + shown.row, order_at(after + 1) * 64 + row_at(after + 1));
    EXPECT_EQ(FakeDevice::held_calls.load(), 1);
    EXPECT_EQ(stream_late_blocks(*stream), 0u);
    FakeDevice::set_hold(false);
}

}  // namespace
