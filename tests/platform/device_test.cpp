// The platform's audio device: the silent stand-in when no driver opens, and
// SDL2's dummy driver looping a ring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "platform.h"

namespace {

uint64_t frames_in(uint64_t ns) { return ns / 1000000000u * 44100 + ns % 1000000000u * 44100 / 1000000000u; }

TEST(AudioDevice, WithoutADriverCountsFramesByTheClock) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    testing::internal::CaptureStderr();
    ASSERT_EQ(platform_audio_open(44100), 1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("no audio device"), std::string::npos) << said;
    EXPECT_EQ(platform_audio_is_silent(), 1);
    EXPECT_EQ(platform_audio_frames_played(), 0u);  // not started yet
    std::vector<int16_t> ring(2 * 88400);
    const uint64_t before_start = platform_monotonic_ns();
    platform_audio_start(ring.data(), 88400);
    const uint64_t after_start = platform_monotonic_ns();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (int i = 0; i < 3; i++) {
        const uint64_t before = platform_monotonic_ns();
        const uint64_t played = platform_audio_frames_played();
        const uint64_t after = platform_monotonic_ns();
        EXPECT_GE(played, frames_in(before - after_start));
        EXPECT_LE(played, frames_in(after - before_start));
    }
    platform_audio_stop();
    EXPECT_EQ(platform_audio_frames_played(), 0u);
    platform_audio_close();
    EXPECT_EQ(platform_audio_is_silent(), 0);
    EXPECT_EQ(platform_audio_open(0), 0);
    unsetenv("SDL_AUDIODRIVER");
}

TEST(AudioDevice, DummyDriverPlaysTheRingAndCountsForward) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(platform_audio_open(44100), 1);
    if (platform_audio_is_silent()) {
        platform_audio_close();
        unsetenv("SDL_AUDIODRIVER");
        GTEST_SKIP() << "SDL2 has no dummy audio driver here";
    }
    std::vector<int16_t> ring(2 * 8840, 100);
    platform_audio_start(ring.data(), 8840);
    uint64_t last = 0;
    bool moved = false;
    for (int i = 0; i < 500 && !moved; i++) {  // up to about five seconds
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const uint64_t played = platform_audio_frames_played();
        ASSERT_GE(played, last);
        moved = played > 0;
        last = played;
    }
    EXPECT_TRUE(moved);
    platform_audio_stop();
    platform_audio_close();
    unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
