// Silent looping voices (ghosts) jump over their loop passes in closed
// form; walking them pass by pass, as every sounding voice is walked, is the
// reference. Both must leave every voice in the same state, bit for bit,
// whatever state it started in.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "output.h"
#include "player.h"
#include "test_mixer.h"

namespace {

struct Ghost {
    std::vector<int16_t> data;
    Sample sample{};
    Voice voice{};
};

// A random loop and a silent voice somewhere on it. Half the cases are
// ordinary (a voice inside its loop, a step of a fraction of a sample to a
// few samples), the rest the odd ones: positions below the loop start or
// past its end, a loop from 0, a voice running backward (damaged on a
// forward loop), far past its data, steps tiny or huge or dividing the loop.
void make_ghost(std::mt19937_64& engine, Ghost& g) {
    auto below = [&](uint64_t n) { return n == 0 ? uint64_t{0} : engine() % n; };
    const bool odd = below(2) == 0;
    const auto length = static_cast<uint32_t>(1 + (below(4) == 0 ? below(5000) : below(300)));
    g.data.assign(length + 8, 7);
    Sample& s = g.sample;
    s = Sample{};
    s.data = g.data.data();
    s.length = length;
    s.bits = 16;
    s.loop_mode = below(8) == 0 ? loop_none : below(2) ? loop_forward : loop_pingpong;
    s.loop_start = odd && below(3) == 0 ? 0 : static_cast<uint32_t>(below(length));
    s.loop_length = static_cast<uint32_t>(1 + below(length - s.loop_start));
    if (s.loop_mode == loop_none) {
        s.loop_start = 0;
        s.loop_length = length;
    }
    const uint64_t span = uint64_t{s.loop_length} << 32;

    Voice& v = g.voice;
    v = Voice{};
    v.sample = &s;
    v.direction = s.loop_mode == loop_pingpong && below(2) ? Direction::backward : Direction::forward;
    uint64_t step;
    switch (odd ? below(7) : 0) {
    case 0: step = (uint64_t{1} << 29) + below(uint64_t{3} << 33); break;  // 0.125 to 3.1 samples
    case 1: step = (uint64_t{1} << 16) + below(uint64_t{1} << 26); break;  // very slow
    case 2: step = below(uint64_t{256} << 32); break;                      // up to 256 samples
    case 3: step = span / (1 + below(40)); break;                          // divides the loop (or nearly)
    case 4: step = uint64_t{1 + below(3)} << 32; break;                    // whole samples
    case 5:  // the low 8 bits, which the 24-bit count drops, near their top
        step = ((uint64_t{1} << 20) + below(uint64_t{1} << 34)) | (0xF0 + below(16));
        break;
    default: step = engine(); break;                                       // anything
    }
    v.speed_int = static_cast<uint32_t>(step >> 32);
    v.speed_frac = static_cast<uint32_t>(step);
    const uint32_t end = s.loop_start + s.loop_length;
    uint64_t p = (uint64_t{s.loop_start} << 32) + below(span);
    if (odd) {
        switch (below(6)) {
        case 0: p = below(uint64_t{end + 16} << 32); break;           // anywhere, also below L0 or past E
        case 1: p = (uint64_t{end} << 32) - below(600); break;        // just short of E
        case 2: p = (uint64_t{s.loop_start} << 32) + below(600); break;  // just past L0
        case 3: v.direction = Direction::backward; break;                                // backward, also on a forward loop
        case 4:                                                        // backward far past the data
            v.direction = Direction::backward;
            p = uint64_t{length + 8 + below(1000)} << 32;
            break;
        default: p = engine(); break;                                  // anything, also "negative"
        }
    }
    v.position = static_cast<uint32_t>(p >> 32);
    v.position_frac = static_cast<uint32_t>(p);
    v.slot = 3;
}

class GhostJumps : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mixer_start(mixer, 44100), 1);
        mixer.counters = &counters;
    }
    Mixer mixer;
    MixCounters counters;
};

TEST_F(GhostJumps, LandWhereWalkingPassByPassLands) {
    std::mt19937_64 engine(20261213);
    int64_t passes_jumped = 0;
    std::vector<float> out;
    for (int trial = 0; trial < 10000; trial++) {
        Ghost g;
        make_ghost(engine, g);
        Voice jumped = g.voice;
        Voice walked = g.voice;
        // Slow voices get long calls, to see many passes too.
        const uint64_t step = Fixed32::of(g.voice.speed_int, g.voice.speed_frac).raw;
        const uint64_t most = step < (uint64_t{1} << 28) ? uint64_t{1} << 16 : 6000;
        for (int call = 0; call < 3 && walked.sample; call++) {
            const auto frames = static_cast<int32_t>(1 + engine() % (call == 0 ? most : 900));
            out.assign(2 * static_cast<size_t>(frames), 0.0f);
            mixer.ghost_jumps = true;
            mix_voice(mixer, &jumped, out.data(), frames);
            mixer.ghost_jumps = false;
            mix_voice(mixer, &walked, out.data(), frames);
            ASSERT_EQ(jumped.position, walked.position) << "trial " << trial << " call " << call;
            ASSERT_EQ(jumped.position_frac, walked.position_frac) << "trial " << trial << " call " << call;
            ASSERT_EQ(jumped.direction, walked.direction) << "trial " << trial << " call " << call;
            ASSERT_TRUE(same_voice(jumped, walked)) << "trial " << trial << " call " << call;
            for (float x : out) ASSERT_EQ(x, 0.0f);
        }
        passes_jumped = counters.passes_jumped;
    }
    // The cases must mostly take the jumps, not only the walk.
    EXPECT_GT(passes_jumped, 1000000);
}

// The loops a song's ghosts run: a short loop, a step that needs many passes
// a block, forward and ping-pong, through blocks of a tick each.
TEST_F(GhostJumps, ManyBlocksOfAShortLoop) {
    std::vector<int16_t> data(72, 0);
    for (uint8_t mode : {loop_forward, loop_pingpong}) {
        for (uint32_t loop_start : {0u, 5u}) {
            Sample s{};
            s.data = data.data();
            s.length = 64;
            s.loop_mode = mode;
            s.loop_start = loop_start;
            s.loop_length = 16;
            Voice v{};
            v.sample = &s;
            v.direction = Direction::forward;
            v.speed_int = 1;
            v.speed_frac = 0x5A3C96E1u;
            Voice reference = v;
            const int64_t before = counters.passes_jumped;
            std::vector<float> out(2 * 882, 0.0f);
            for (int block = 0; block < 200; block++) {
                mixer.ghost_jumps = true;
                mix_voice(mixer, &v, out.data(), 882);
                mixer.ghost_jumps = false;
                mix_voice(mixer, &reference, out.data(), 882);
                ASSERT_TRUE(same_voice(v, reference)) << int{mode} << " " << loop_start << " block " << block;
            }
            EXPECT_GT(counters.passes_jumped - before, 200 * 60) << int{mode} << " " << loop_start;
        }
    }
}

}  // namespace
