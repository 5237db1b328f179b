// The platform's audio device: the silent stand-in when no driver opens,
// SDL2's dummy driver looping a ring, the probe without a sound server or a
// card, and (when tests/scripts/sound_server.sh provides one) the sound
// server's stream with its own timing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"

namespace {

// A device of the test's own, freed at the end of the test.
using OwnedDevice = std::unique_ptr<AudioDevice, decltype(&platform_audio_destroy)>;
OwnedDevice new_device() { return OwnedDevice(platform_audio_create(), platform_audio_destroy); }

uint64_t frames_in(uint64_t ns) { return ns / 1000000000u * 44100 + ns % 1000000000u * 44100 / 1000000000u; }

TEST(AudioDevice, WithoutADriverCountsFramesByTheClock) {
    const OwnedDevice device = new_device();
    ASSERT_NE(device, nullptr);
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    testing::internal::CaptureStderr();
    ASSERT_EQ(platform_audio_open(device.get(), 44100), 1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("no audio device"), std::string::npos) << said;
    EXPECT_EQ(platform_audio_is_silent(device.get()), 1);
    // The reason the line gives, to be had without reading stderr.
    const std::string reason = platform_audio_silent_reason(device.get());
    EXPECT_FALSE(reason.empty());
    EXPECT_NE(said.find("(" + reason + ")"), std::string::npos) << said;
    EXPECT_EQ(platform_audio_frames_played(device.get()), 0u);  // not started yet
    uint64_t audible = 1;
    EXPECT_EQ(platform_audio_frames_audible(device.get(), &audible), 1);  // the clock is its own timing
    EXPECT_EQ(audible, 0u);
    std::vector<int16_t> ring(2 * 88400);
    const uint64_t before_start = platform_monotonic_ns();
    platform_audio_start(device.get(), ring.data(), 88400);
    const uint64_t after_start = platform_monotonic_ns();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (int i = 0; i < 3; i++) {
        const uint64_t before = platform_monotonic_ns();
        const uint64_t played = platform_audio_frames_played(device.get());
        const uint64_t after = platform_monotonic_ns();
        EXPECT_GE(played, frames_in(before - after_start));
        EXPECT_LE(played, frames_in(after - before_start));
    }
    platform_audio_stop(device.get());
    EXPECT_EQ(platform_audio_frames_played(device.get()), 0u);
    platform_audio_close(device.get());
    EXPECT_EQ(platform_audio_is_silent(device.get()), 0);
    EXPECT_STREQ(platform_audio_silent_reason(device.get()), "");
    EXPECT_EQ(platform_audio_open(device.get(), 0), 0);
    unsetenv("SDL_AUDIODRIVER");
}

TEST(AudioDevice, TwoDevicesKeepTheirOwnRingCountAndState) {
    const OwnedDevice device = new_device();
    ASSERT_NE(device, nullptr);
    // Two silent devices: starting, stopping or closing one leaves the other
    // as it was.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    const OwnedDevice other = new_device();
    ASSERT_NE(other, nullptr);
    testing::internal::CaptureStderr();
    ASSERT_EQ(platform_audio_open(device.get(), 44100), 1);
    ASSERT_EQ(platform_audio_open(other.get(), 22050), 1);
    testing::internal::GetCapturedStderr();
    std::vector<int16_t> ring(2 * 8840);
    platform_audio_start(device.get(), ring.data(), 8840);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(platform_audio_frames_played(device.get()), 0u);
    EXPECT_EQ(platform_audio_frames_played(other.get()), 0u) << "the other device was never started";
    platform_audio_start(other.get(), ring.data(), 8840);
    platform_audio_close(device.get());
    EXPECT_EQ(platform_audio_is_silent(device.get()), 0);
    EXPECT_EQ(platform_audio_is_silent(other.get()), 1);
    EXPECT_STRNE(platform_audio_silent_reason(other.get()), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Counted at its own rate from its own start: 20 ms at 22,050 Hz.
    const uint64_t played = platform_audio_frames_played(other.get());
    EXPECT_GE(played, 441u);
    EXPECT_LT(played, 22050u);
    unsetenv("SDL_AUDIODRIVER");
}

TEST(AudioDevice, DummyDriverPlaysTheRingAndCountsForward) {
    const OwnedDevice device = new_device();
    ASSERT_NE(device, nullptr);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(platform_audio_open(device.get(), 44100), 1);
    if (platform_audio_is_silent(device.get())) {
        platform_audio_close(device.get());
        unsetenv("SDL_AUDIODRIVER");
        GTEST_SKIP() << "SDL2 has no dummy audio driver here";
    }
    std::vector<int16_t> ring(2 * 8840, 100);
    platform_audio_start(device.get(), ring.data(), 8840);
    uint64_t last = 0;
    bool moved = false;
    for (int i = 0; i < 500 && !moved; i++) {  // up to about five seconds
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const uint64_t played = platform_audio_frames_played(device.get());
        ASSERT_GE(played, last);
        moved = played > 0;
        last = played;
    }
    EXPECT_TRUE(moved);
    uint64_t audible = 0;
    EXPECT_EQ(platform_audio_frames_audible(device.get(), &audible), 0);  // only a model of SDL's buffers
    platform_audio_stop(device.get());
    platform_audio_close(device.get());
    unsetenv("SDL_AUDIODRIVER");
}

TEST(AudioDevice, WithoutAServerOrACardSaysOneLineOfItsOwn) {
    const OwnedDevice device = new_device();
    ASSERT_NE(device, nullptr);
    unsetenv("SDL_AUDIODRIVER");
    const char* server = std::getenv("PULSE_SERVER");
    const std::string saved = server != nullptr ? server : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/vornquix-test", 1);
    testing::internal::CaptureStderr();
    ASSERT_EQ(platform_audio_open(device.get(), 44100), 1);
    const std::string said = testing::internal::GetCapturedStderr();
    const bool silent = platform_audio_is_silent(device.get()) == 1;
    platform_audio_close(device.get());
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
    const OwnedDevice device = new_device();
    ASSERT_NE(device, nullptr);
    if (std::getenv("VORNQUIX_TEST_SOUND_SERVER") == nullptr) {
        GTEST_SKIP() << "no sound server of the tests' own (tests/scripts/sound_server.sh runs this)";
    }
    unsetenv("SDL_AUDIODRIVER");
    ASSERT_EQ(platform_audio_open(device.get(), 44100), 1);
    ASSERT_EQ(platform_audio_is_silent(device.get()), 0);
    std::vector<int16_t> ring(2 * 88400, 1000);
    const uint64_t start = platform_monotonic_ns();
    platform_audio_start(device.get(), ring.data(), 88400);
    uint64_t last = 0;
    // The count moves once the sink plays (a null sink just loaded takes up
    // to its two-second latency to begin); from then on it keeps to the clock.
    uint64_t moving_ns = 0;
    uint64_t moving_from = 0;
    for (int i = 0; i < 350 && (moving_ns == 0 || platform_monotonic_ns() - moving_ns < 1000000000); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        uint64_t audible = 0;
        ASSERT_EQ(platform_audio_frames_audible(device.get(), &audible), 1);
        ASSERT_GE(audible, last);
        last = audible;
        const uint64_t now = platform_monotonic_ns();
        // Never ahead of the clock.
        ASSERT_LE(audible, frames_in(now - start) + 441) << "at " << i;
        if (moving_ns == 0 && audible > frames_in(100000000)) {
            moving_ns = now;
            moving_from = audible;
        }
        // Behind the clock by no more than the server's buffering.
        if (moving_ns != 0 && now - moving_ns >= 500000000) {
            ASSERT_GE(audible + frames_in(300000000), moving_from + frames_in(now - moving_ns)) << "at " << i;
        }
    }
    ASSERT_NE(moving_ns, 0u) << "the count never moved";
    EXPECT_GE(platform_audio_frames_played(device.get()), last);  // the same count, from the same timing
    platform_audio_stop(device.get());
    platform_audio_close(device.get());
}

}  // namespace
