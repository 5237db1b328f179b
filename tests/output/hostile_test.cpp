// Hostile modules played: every module of the table that loads is mixed
// offline for a few seconds of sound, and so is every loadable cut of a
// module truncated after each byte. Under the sanitizer builds this is
// where out-of-bounds mixing, overflowing effects and endless tick loops
// show; the checks after each block catch what they cannot see.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hostile_modules.h"
#include "play_checks.h"
#include "song_invariants.h"
#include "xm_writer.h"

namespace {

// Turns a hang into a failure that names the module: a case still mixing
// after this long (seconds of sound take milliseconds) never ends.
class Watchdog {
public:
    Watchdog() : thread_([this] { watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    void arm(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        name_ = name;
        generation_++;
        wake_.notify_one();
    }

private:
    void watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!done_) {
            const uint64_t seen = generation_;
            if (wake_.wait_for(lock, std::chrono::seconds(120), [&] { return done_ || generation_ != seen; })) continue;
            std::fprintf(stderr, "hang: still mixing \"%s\" after 120 s\n", name_.c_str());
            std::abort();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string name_;
    uint64_t generation_ = 0;
    bool done_ = false;
    std::thread thread_;
};

// About 6.8 seconds of sound: several hundred ticks at any tempo above 30.
constexpr int blocks_per_song = 340;

TEST(HostilePlayback, EveryLoadableModuleOfTheTablePlays) {
    int played = 0;
    Watchdog watchdog;
    for (const HostileCase& c : hostile_cases()) {
        SCOPED_TRACE(c.name);
        watchdog.arm(c.name);
        Module* song = xm_load_bytes(c.bytes);
        if (song == nullptr) continue;
        ASSERT_EQ(song_fault(*song), "");
        EXPECT_EQ(play_fault(*song, blocks_per_song), "");
        module_free(song);
        played++;
    }
    EXPECT_GT(played, 60);
}

// The cubic and the sinc read around a sample's loop: no module makes them
// read outside it.
TEST(HostilePlayback, EveryLoadableModuleOfTheTablePlaysThroughEachInterpolation) {
    int played = 0;
    Watchdog watchdog;
    for (const HostileCase& c : hostile_cases()) {
        Module* song = xm_load_bytes(c.bytes);
        if (song == nullptr) continue;
        for (const Interpolation mode : {Interpolation::cubic, Interpolation::sinc}) {
            SCOPED_TRACE(c.name + (mode == Interpolation::cubic ? ", cubic" : ", sinc"));
            watchdog.arm(c.name);
            EXPECT_EQ(play_fault(*song, 60, mode), "");
        }
        module_free(song);
        played++;
    }
    EXPECT_GT(played, 60);
}

TEST(HostilePlayback, TruncatedModulesPlay) {
    Watchdog watchdog;
    for (const NamedModule& module : hostile_layout_modules()) {
        const std::vector<uint8_t> whole = xm_write(module.spec);
        for (size_t size = 0; size <= whole.size(); size++) {
            const std::string where = module.name + " cut at " + std::to_string(size);
            watchdog.arm(where);
            Module* song = xm_load_bytes(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
            if (song == nullptr) continue;
            ASSERT_EQ(play_fault(*song, 12), "") << where;
            module_free(song);
        }
    }
}

// The checks themselves can fail: a position past the last order, a value
// that is not finite and a tick of no frames are each caught.
TEST(HostilePlayback, ChecksCatchABrokenDriver) {
    Module* song = xm_load_bytes(xm_write(hostile_full_module()));
    ASSERT_NE(song, nullptr);
    auto playback = std::make_unique<Playback>();
    ASSERT_TRUE(playback_start(*playback, *song, 44100));
    std::vector<float> silence(static_cast<size_t>(playback->block_length) * 2, 0.0f);
    playback->player.order = song->song_length;
    EXPECT_NE(play_checks::block_fault(*playback, silence.data()).find("outside the song"), std::string::npos);
    playback->player.order = 0;
    silence[7] = std::nanf("");
    EXPECT_NE(play_checks::block_fault(*playback, silence.data()).find("not finite"), std::string::npos);
    silence[7] = 0.0f;
    playback->player.frames_per_tick = 0;
    EXPECT_NE(play_checks::block_fault(*playback, silence.data()).find("a tick of 0 frames"), std::string::npos);
    playback->player.frames_per_tick = 1;
    EXPECT_EQ(play_checks::block_fault(*playback, silence.data()), "");
    module_free(song);
}

}  // namespace
