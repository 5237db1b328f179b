// The platform's audio device: the silent stand-in when no driver opens,
// SDL2's dummy driver looping a ring, the probe without a sound server or a
// card, and (when tests/scripts/sound_server.sh provides one) the sound
// server's stream with its own timing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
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
    // The reason the line gives, to be had without reading stderr.
    const std::string reason = platform_audio_silent_reason();
    EXPECT_FALSE(reason.empty());
    EXPECT_NE(said.find("(" + reason + ")"), std::string::npos) << said;
    EXPECT_EQ(platform_audio_frames_played(), 0u);  // not started yet
    uint64_t audible = 1;
    EXPECT_EQ(platform_audio_frames_audible(&audible), 1);  // the clock is its own timing
    EXPECT_EQ(audible, 0u);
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
    EXPECT_STREQ(platform_audio_silent_reason(), "");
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
    uint64_t audible = 0;
    EXPECT_EQ(platform_audio_frames_audible(&audible), 0);  // only a model of SDL's buffers
    platform_audio_stop();
    platform_audio_close();
    unsetenv("SDL_AUDIODRIVER");
}

TEST(AudioDevice, WithoutAServerOrACardSaysOneLineOfItsOwn) {
    unsetenv("SDL_AUDIODRIVER");
    const char* server = std::getenv("PULSE_SERVER");
    const std::string saved = server != nullptr ? server : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/vornquix-test", 1);
    testing::internal::CaptureStderr();
    ASSERT_EQ(platform_audio_open(44100), 1);
    const std::string said = testing::internal::GetCapturedStderr();
    const bool silent = platform_audio_is_silent() == 1;
    platform_audio_close();
    if (server != nullptr) {
        setenv("PULSE_SERVER", saved.c_str(), 1);
    } else {
        unsetenv("PULSE_SERVER");
    }
    if (!silent) GTEST_SKIP() << "this machine has a sound card";
    EXPECT_EQ(said.find("ALSA lib"), std::string::npos) << said;
    std::istringstream lines(said);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) count++;
    EXPECT_EQ(count, 1) << said;
    EXPECT_NE(said.find("vornquix: no sound server answered and no audio device could be opened"), std::string::npos)
        << said;
}

// Runs only beside a sound server: tests/scripts/sound_server.sh starts a
// private one with a null sink and runs this test against it.
TEST(AudioDevice, SoundServerStreamCountsTheFramesAtTheSpeaker) {
    if (std::getenv("VORNQUIX_TEST_SOUND_SERVER") == nullptr) {
        GTEST_SKIP() << "no sound server of the tests' own (tests/scripts/sound_server.sh runs this)";
    }
    unsetenv("SDL_AUDIODRIVER");
    ASSERT_EQ(platform_audio_open(44100), 1);
    ASSERT_EQ(platform_audio_is_silent(), 0);
    std::vector<int16_t> ring(2 * 88400, 1000);
    const uint64_t start = platform_monotonic_ns();
    platform_audio_start(ring.data(), 88400);
    uint64_t last = 0;
    for (int i = 0; i < 100; i++) {  // one second
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        uint64_t audible = 0;
        ASSERT_EQ(platform_audio_frames_audible(&audible), 1);
        ASSERT_GE(audible, last);
        last = audible;
        // Never ahead of the clock; behind it by no more than the server's
        // buffering and the stream's start.
        const uint64_t by_clock = frames_in(platform_monotonic_ns() - start);
        ASSERT_LE(audible, by_clock + 441) << "at " << i;
        if (i >= 50) {
            ASSERT_GE(audible + frames_in(300000000), by_clock) << "at " << i;
        }
    }
    EXPECT_GE(platform_audio_frames_played(), last);  // the same count, from the same timing
    platform_audio_stop();
    platform_audio_close();
}

}  // namespace
