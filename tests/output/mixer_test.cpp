// The resampling mixer: ramps, loops, reflections, the end of a sample, the
// stretch splitting, 16-bit conversion, and reads that never leave the
// sample whatever state a voice is in.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "output.h"
#include "player.h"
#include "resample.h"
#include "test_mixer.h"

namespace {

// The mixer's constants as decimal values of their bit patterns.
constexpr double gain_scale = 0.003921568393707275;
constexpr double interpolation_scale = 4.656119934054459e-10;

// A sample with `guard` values of a loud sentinel on both sides of its
// length + 8 values, so a read outside them shows in the output.
struct GuardedSample {
    static constexpr int guard = 4096;
    static constexpr int16_t sentinel = 32000;
    std::vector<int16_t> storage;
    Sample sample{};

    GuardedSample(std::vector<int16_t> values, uint8_t mode, uint32_t loop_start, uint32_t loop_length) {
        storage.assign(values.size() + 8 + 2 * guard, sentinel);
        std::fill(storage.begin() + guard, storage.begin() + guard + static_cast<long>(values.size()) + 8, 0);
        std::copy(values.begin(), values.end(), storage.begin() + guard);
        sample.data = storage.data() + guard;
        sample.length = static_cast<uint32_t>(values.size());
        sample.loop_mode = mode;
        sample.loop_start = mode == loop_none ? 0 : loop_start;
        sample.loop_length = mode == loop_none ? sample.length : loop_length;
        sample.bits = 16;
        const uint32_t end = sample.loop_start + sample.loop_length;
        if (mode == loop_pingpong && end > 0) sample.data[end] = sample.data[end - 1];
        if (mode == loop_forward) sample.data[end] = sample.data[sample.loop_start];
    }
};

// A voice at steady gains (whole volumes 0..255): no ramp runs.
Voice steady_voice(Sample* sample, int32_t left, int32_t right, uint32_t speed_int, uint32_t speed_frac) {
    Voice v{};
    v.sample = sample;
    v.left_volume = left * 256;
    v.right_volume = right * 256;
    v.ramp_target_left = left * 256;
    v.ramp_target_right = right * 256;
    v.ramp_left = left * 256;
    v.ramp_right = right * 256;
    v.speed_int = speed_int;
    v.speed_frac = speed_frac;
    v.direction = Direction::forward;
    return v;
}

uint64_t position_of(const Voice& v) { return Fixed32::of(v.position, v.position_frac).raw; }

double interpolate(const int16_t* s, uint64_t p) {
    const uint64_t i = p >> 32;
    const double w = static_cast<double>(static_cast<uint32_t>(p) >> 1) * interpolation_scale;
    return s[i] + w * (s[i + 1] - static_cast<double>(s[i]));
}

class MixerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mixer_start(test_mixer(), 44100), 1); }
};

TEST_F(MixerTest, SettingsAt44100) {
    EXPECT_EQ(block_length_for(44100), 884);
    EXPECT_EQ(test_mixer().ramp_length, 128);
    EXPECT_EQ(test_mixer().ramp_length_reciprocal, 1.0f / 128.0f);
    ::Mixer other;
    EXPECT_EQ(mixer_start(other, 0), 0);
    EXPECT_EQ(block_length_for(0), 0);
}

TEST_F(MixerTest, ConstantsAndInterpolationWeight) {
    // Value 0 then 32767: the weight at the last fraction stays below 0.9999.
    GuardedSample s({0, 32767, 32767, 32767}, loop_none, 0, 0);
    Voice v = steady_voice(&s.sample, 255, 1, 0, 0);
    v.position_frac = 0xFFFFFFFEu;
    float out[2] = {};
    mix_voice(test_mixer(), &v, out, 1);
    const double x = 0x7FFFFFFF * interpolation_scale * 32767.0;
    EXPECT_LT(x, 32767.0 * 0.99991);
    EXPECT_EQ(out[0], static_cast<float>(x * static_cast<float>(255 * gain_scale)));
    EXPECT_EQ(out[1], static_cast<float>(x * static_cast<float>(gain_scale)));
    EXPECT_EQ(static_cast<float>(gain_scale), std::bit_cast<float>(0x3B808080u));
}

TEST_F(MixerTest, SilentVoicesAndEmptyChunksChangeNothing) {
    Voice v{};
    v.position = 5;
    float out[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    mix_voice(test_mixer(), &v, out, 4);
    mix_voice(test_mixer(), nullptr, out, 4);
    EXPECT_EQ(v.position, 5u);
    GuardedSample s({100, 200, 300}, loop_forward, 0, 3);
    mixer_start(test_mixer(), 44100);
    test_mixer().voices[7] = steady_voice(&s.sample, 50, 50, 1, 0);
    mix_voices(test_mixer(), out, 0);
    mix_voices(test_mixer(), out, -3);
    EXPECT_EQ(test_mixer().voices[7].position, 0u);
    for (int i = 0; i < 8; i++) EXPECT_EQ(out[i], static_cast<float>(i + 1));
}

TEST_F(MixerTest, RampReachesTargetInExactlyRampLengthFramesAcrossChunks) {
    std::vector<int16_t> flat(64, 1000);
    GuardedSample s(flat, loop_forward, 0, 64);
    Voice v{};  // just triggered: applied gains 0
    v.sample = &s.sample;
    v.left_volume = 100 * 256;
    v.right_volume = 40 * 256;
    v.speed_int = 1;
    v.direction = Direction::forward;
    std::vector<float> out(2 * 200, 0.0f);
    int done = 0;
    for (int chunk : {37, 50, 40}) {  // 127 frames: one short of the ramp
        mix_voice(test_mixer(), &v, out.data() + 2 * done, chunk);
        done += chunk;
    }
    EXPECT_EQ(v.ramp_count, 1);
    EXPECT_NE(v.ramp_left, 100 * 256);
    mix_voice(test_mixer(), &v, out.data() + 2 * done, 1);
    done += 1;
    EXPECT_EQ(v.ramp_count, 0);
    EXPECT_EQ(v.ramp_left, 100 * 256);
    EXPECT_EQ(v.ramp_right, 40 * 256);
    EXPECT_EQ(v.ramp_step_left, 0.0f);
    mix_voice(test_mixer(), &v, out.data() + 2 * done, 5);
    EXPECT_EQ(out[0], 0.0f);  // the first frame of a note is silent
    EXPECT_EQ(out[1], 0.0f);
    for (int j = 1; j < 128; j++) {
        EXPECT_GT(out[2 * j], out[2 * j - 2]) << j;
        EXPECT_LT(out[2 * j], 1000.0 * 100 * gain_scale) << j;
    }
    for (int j = 128; j < 133; j++) {
        EXPECT_EQ(out[2 * j], static_cast<float>(1000.0 * static_cast<float>(100 * gain_scale)));
        EXPECT_EQ(out[2 * j + 1], static_cast<float>(1000.0 * static_cast<float>(40 * gain_scale)));
    }
}

TEST_F(MixerTest, NewTargetInTheMiddleOfARampStartsAFullRampFromTheLevelReached) {
    std::vector<int16_t> flat(16, 2000);
    GuardedSample s(flat, loop_forward, 0, 16);
    Voice v{};
    v.sample = &s.sample;
    v.left_volume = 120 * 256;
    v.speed_int = 1;
    v.direction = Direction::forward;
    std::vector<float> out(2 * 300, 0.0f);
    mix_voice(test_mixer(), &v, out.data(), 64);
    EXPECT_EQ(v.ramp_left, 0) << "a ramp keeps the gain it began from";
    v.left_volume = 0;  // a fade-out begins from where the ramp stood
    mix_voice(test_mixer(), &v, out.data() + 128, 100);
    EXPECT_EQ(v.ramp_count, 28);
    EXPECT_EQ(v.ramp_target_left, 0);
    EXPECT_NEAR(v.ramp_left, 60 * 256, 1) << "the level reached after 64 of 128 frames";
    const double step = 2000.0 * 120 * gain_scale / 128;
    EXPECT_NEAR(out[2 * 64], out[2 * 63] + step, step / 100) << "the fade starts where the rise stood";
    EXPECT_LT(out[2 * 65], out[2 * 64]);
    mix_voice(test_mixer(), &v, out.data() + 328, 28);
    EXPECT_EQ(v.ramp_count, 0);
    EXPECT_EQ(v.ramp_left, 0);
}

TEST_F(MixerTest, AnAppliedGainOffByLessThanAWholeVolumeStillRamps) {
    std::vector<int16_t> flat(8, 1000);
    GuardedSample s(flat, loop_forward, 0, 8);
    Voice v = steady_voice(&s.sample, 100, 0, 1, 0);
    v.ramp_left = 100 * 256 + 200;  // gains count 1/256 of a volume step
    float out[6] = {};
    mix_voice(test_mixer(), &v, out, 3);
    const float applied = static_cast<float>(1000.0 * static_cast<float>(25800.0f / 256.0f * static_cast<float>(gain_scale)));
    EXPECT_EQ(out[0], applied) << "the first frame of the ramp at the level it starts from";
    EXPECT_LT(out[4], out[0]);
    EXPECT_EQ(v.ramp_count, 125);
    EXPECT_EQ(v.ramp_target_left, 100 * 256);
}

TEST_F(MixerTest, ForwardLoopWrapsSeveralLengthsAtOnce) {
    // Loop 2..5 (three values) and a step of 7.25 samples.
    GuardedSample s({10, 20, 30, 40, 50}, loop_forward, 2, 3);
    Voice v = steady_voice(&s.sample, 64, 64, 7, 0x40000000u);
    const uint64_t step = Fixed32::of(7, 0x40000000u).raw;
    const uint64_t start = uint64_t{2} << 32;
    const uint64_t span = uint64_t{3} << 32;
    uint64_t p = 0;
    for (int frame = 0; frame < 12; frame++) {
        float out[2] = {};
        const double expected = interpolate(s.sample.data, p);
        mix_voice(test_mixer(), &v, out, 1);
        EXPECT_EQ(out[0], static_cast<float>(expected * static_cast<float>(64 * gain_scale))) << frame;
        p += step;
        if (p >= (uint64_t{5} << 32)) p = start + (p - start) % span;
        EXPECT_EQ(position_of(v), p) << frame;
        EXPECT_EQ(v.direction, Direction::forward);
    }
}

TEST_F(MixerTest, PingPongReflectsAtTheEndAndAtTheStart) {
    GuardedSample s({0, 100, 200, 300, 400, 500, 600, 700}, loop_pingpong, 2, 4);  // E = 6
    Voice v = steady_voice(&s.sample, 64, 64, 1, 0);
    v.position = 4;
    float out[4] = {};
    mix_voice(test_mixer(), &v, out, 2);  // 4 -> 5 -> 6.0 reaches E exactly
    EXPECT_EQ(v.direction, Direction::backward);
    EXPECT_EQ(v.position, 5u);
    EXPECT_EQ(v.position_frac, 0xFFFFFFFFu);
    // Down through 5.99.., 4.99.., 3.99.., 2.99.., then 1.99.. lies below L0 = 2.
    for (int i = 0; i < 3; i++) mix_voice(test_mixer(), &v, out, 1);
    EXPECT_EQ(v.direction, Direction::backward);
    mix_voice(test_mixer(), &v, out, 1);
    EXPECT_EQ(v.direction, Direction::forward);
    EXPECT_EQ(position_of(v), uint64_t{2} << 32);  // 2 - 1 unit, reflected to 2
}

TEST_F(MixerTest, PingPongStepLargerThanTheLoopReflectsSeveralTimes) {
    GuardedSample s({0, 100, 200, 300, 400, 500}, loop_pingpong, 2, 2);  // loop 2..4
    Voice v = steady_voice(&s.sample, 64, 64, 9, 0x80000000u);  // 9.5 samples
    v.position = 2;
    float out[2] = {};
    mix_voice(test_mixer(), &v, out, 1);
    // 11.5 -> back 3.5 - u -> forward 7.5 -> back 0.5 - u -> forward 3.5.
    EXPECT_EQ(position_of(v), (uint64_t{3} << 32) + 0x80000000u);
    EXPECT_EQ(v.direction, Direction::forward);
    mix_voice(test_mixer(), &v, out, 1);  // 13.0 -> back 2.0 - u -> forward 2.0 + ... -> 
    const uint64_t p = position_of(v);
    EXPECT_GE(p, uint64_t{2} << 32);
    EXPECT_LT(p, uint64_t{4} << 32);
}

TEST_F(MixerTest, UnloopedSampleStopsTheVoiceAtItsEnd) {
    GuardedSample s({1000, 1000, 1000, 1000, 1000}, loop_none, 0, 0);
    Voice v = steady_voice(&s.sample, 64, 64, 2, 0);
    std::vector<float> out(2 * 10, 0.0f);
    mix_voice(test_mixer(), &v, out.data(), 10);  // frames at 0, 2, 4; then 6 is past the end
    EXPECT_EQ(v.sample, nullptr);
    EXPECT_EQ(v.position, 0u);
    EXPECT_EQ(v.position_frac, 0u);
    for (int j = 0; j < 3; j++) EXPECT_NE(out[2 * j], 0.0f) << j;
    for (int j = 3; j < 10; j++) EXPECT_EQ(out[2 * j], 0.0f) << j;
    mix_voice(test_mixer(), &v, out.data(), 10);
    EXPECT_EQ(out[8], 0.0f);
}

TEST_F(MixerTest, EmptyDummySampleStopsWithoutReadingData) {
    // Like silent_sample: no data, loop end 0, loop mode 0; also with a loop
    // claimed and the voice moving backward from further on.
    for (uint8_t mode : {uint8_t{0}, uint8_t{loop_forward}, uint8_t{loop_pingpong}}) {
        for (Direction direction : {Direction::forward, Direction::backward}) {
            Sample empty{};
            empty.loop_mode = mode;
            empty.loop_length = mode ? 1 : 0;
            Voice v = steady_voice(&empty, 64, 64, 768, 0x3b0adafcu);
            v.direction = direction;
            v.position = 2;
            float out[4] = {};
            mix_voice(test_mixer(), &v, out, 2);
            EXPECT_EQ(v.sample, nullptr);
            EXPECT_EQ(v.position, 0u);
            EXPECT_EQ(out[0], 0.0f);
        }
    }
}

// Every in-bounds value below is at most 100, every value outside 32,000:
// an output above 100 x gain came from a read outside the sample.
void expect_no_stray_read(const std::vector<float>& out, int32_t volume) {
    const double limit = 100.0 * volume * gain_scale * 1.0001;
    for (size_t i = 0; i < out.size(); i++) ASSERT_LE(std::fabs(out[i]), limit) << "value " << i;
}

TEST_F(MixerTest, BackwardVoiceOnLoopStartZeroReadsTheFirstValueForTheOneBefore) {
    std::vector<int16_t> values = {100, 50, 25, 10};
    for (bool rewound : {false, true}) {
        GuardedSample s(values, loop_pingpong, 0, 4);
        Voice v = steady_voice(&s.sample, 64, 64, 1, 0);
        v.direction = Direction::backward;
        v.position = rewound ? 0 : 2;  // a rewind puts a backward voice onto 0
        std::vector<float> out(2 * 3, 0.0f);
        mix_voice(test_mixer(), &v, out.data(), 3);
        expect_no_stray_read(out, 64);
        // The frame just after the reflection stands one unit below 0.
        const int turn = rewound ? 0 : 2;
        EXPECT_EQ(out[2 * turn], static_cast<float>(100.0 * static_cast<float>(64 * gain_scale))) << rewound;
        EXPECT_EQ(v.direction, Direction::forward);
    }
}

TEST_F(MixerTest, VoiceRewoundBelowItsLoopStartTurnsAtTheSampleStart) {
    GuardedSample s({100, 90, 80, 70, 60, 50, 40, 30}, loop_pingpong, 4, 4);
    Voice v = steady_voice(&s.sample, 64, 64, 0, 0x60000000u);
    v.direction = Direction::backward;
    v.position = 1;
    std::vector<float> out(2 * 64, 0.0f);
    mix_voice(test_mixer(), &v, out.data(), 64);
    expect_no_stray_read(out, 64);
    EXPECT_NE(v.sample, nullptr);
}

TEST_F(MixerTest, FastVoiceNeverReadsPastTheLoopEnd) {
    // Steps just below 256 samples, and multiples of 256 whose 24-bit count
    // would divide by zero, over short samples with their loop at the end.
    std::mt19937 engine(7);
    auto random = [&] { return static_cast<uint32_t>(engine()); };
    for (uint32_t speed_int : {255u, 254u, 200u, 256u, 512u, 257u, 1u}) {
        for (uint8_t mode : {loop_none, loop_forward, loop_pingpong}) {
            for (int trial = 0; trial < 50; trial++) {
                const uint32_t length = 1 + random() % 300;
                std::vector<int16_t> values(length);
                for (auto& x : values) x = static_cast<int16_t>(static_cast<int>(random() % 201) - 100);
                const uint32_t loop_start = random() % length;
                GuardedSample s(values, mode, loop_start, length - loop_start);
                Voice v = steady_voice(&s.sample, 64, 64, speed_int, static_cast<uint32_t>(random()));
                v.position = random() % length;
                std::vector<float> out(2 * 97, 0.0f);
                mix_voice(test_mixer(), &v, out.data(), 97);
                expect_no_stray_read(out, 64);
            }
        }
    }
}

TEST_F(MixerTest, ForwardLoopCountStoppingShortLandsBelowTheLoopStart) {
    // 3 samples and 255 units before E, step 1: the 24-bit count says 3
    // frames, which stop 255 units short of E; the wrap still goes back one
    // loop length, to just below the loop start, and the voice plays on.
    GuardedSample s({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, loop_forward, 4, 6);
    Voice v = steady_voice(&s.sample, 64, 64, 1, 0);
    v.position = 6;
    v.position_frac = 0u - 255u;
    std::vector<float> out(2 * 10, 0.0f);
    mix_voice(test_mixer(), &v, out.data(), 3);
    EXPECT_EQ(v.position, 3u);
    EXPECT_EQ(v.position_frac, 0u - 255u);
    mix_voice(test_mixer(), &v, out.data(), 7);  // 3.99.. up to 9.99.., wrapped again to 3.99..; one more frame
    EXPECT_EQ(v.position, 4u);
    EXPECT_EQ(v.position_frac, 0u - 255u);
}

TEST_F(MixerTest, ForwardLoopFromZeroCountStoppingShortDoesNotComeBackToTheSameSpot) {
    // A loop of a power-of-two length from 0: wrapping a position that
    // stopped 249 units short of E in 32-bit arithmetic would give the same
    // position again, for ever. It lands just below 0 instead and plays on.
    for (uint32_t span : {1u, 4u, 64u}) {
        std::vector<int16_t> values(span, 50);
        GuardedSample s(values, loop_forward, 0, span);
        Voice v = steady_voice(&s.sample, 64, 64, 9, 0x0d44650eu);
        v.position = span - 1;
        v.position_frac = 0xffffff07u;
        std::vector<float> out(2 * 275, 0.0f);
        mix_voice(test_mixer(), &v, out.data(), 275);
        expect_no_stray_read(out, 64);
        EXPECT_LT(v.position, span);
        EXPECT_EQ(v.sample, &s.sample);
    }
}

TEST(ClipToPcm16, RoundsHalfToEvenAndClamps) {
    const struct {
        float in;
        int16_t out;
    } cases[] = {
        {32767.4f, 32767}, {40000.0f, 32767}, {-32768.4f, -32768}, {-40000.0f, -32768},
        {2.5f, 2},         {3.5f, 4},         {-2.5f, -2},         {0.5f, 0},
        {1.5f, 2},         {-0.6f, -1},       {0.0f, 0},           {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 32767},           {-std::numeric_limits<float>::infinity(), -32768},
    };
    for (MixPath path : {MixPath::vector, MixPath::scalar}) {
        use_path(path);
        // Shifted by 0 to 3 frames, every case meets both the eight-wide
        // path and the one-by-one tail.
        for (size_t shift = 0; shift < 4; shift++) {
            std::vector<float> source(2 * shift, 1.0f);
            for (const auto& c : cases) source.push_back(c.in);
            std::vector<int16_t> destination(source.size() + 2, 99);
            clip_to_pcm16(destination.data(), source.data(), static_cast<int32_t>(source.size() / 2), test_mixer().vector_path);
            for (size_t i = 0; i < std::size(cases); i++)
                EXPECT_EQ(destination[2 * shift + i], cases[i].out) << cases[i].in << " shift " << shift;
            EXPECT_EQ(destination[source.size()], 99);  // nothing written past the frames
        }
        std::vector<float> source(4, 32767.0f);
        std::vector<int16_t> destination(4, 99);
        clip_to_pcm16(destination.data(), source.data(), 0);
        clip_to_pcm16(nullptr, source.data(), 1);
        clip_to_pcm16(destination.data(), nullptr, 1);
        EXPECT_EQ(destination[0], 99);
    }
    use_path(MixPath::wide);
}

TEST(MixClear, ZeroesExactlyTheFrames) {
    for (MixPath path : {MixPath::vector, MixPath::scalar}) {
        use_path(path);
        for (int32_t frames : {0, 1, 3, 4, 5, 884}) {
            std::vector<float> buffer(2 * static_cast<size_t>(frames) + 2, 5.0f);
            mix_clear(buffer.data(), frames, test_mixer().vector_path);
            for (int32_t i = 0; i < 2 * frames; i++) ASSERT_EQ(buffer[static_cast<size_t>(i)], 0.0f) << frames;
            EXPECT_EQ(buffer[2 * static_cast<size_t>(frames)], 5.0f);
        }
    }
    use_path(MixPath::wide);
}

}  // namespace

namespace {

// mix_voices adds every voice into sums that are already there (the eight-
// frame paths work on rows of left and right sums of its own and copy
// them back): the same, bit for bit, on every path as frame by frame
// straight in the buffer, and nothing written past the frames.
TEST(MixVoices, SeveralVoicesOverExistingSumsAgreeWithFrameByFrame) {
    ASSERT_EQ(mixer_start(test_mixer(), 44100), 1);
    std::vector<int16_t> values(700);
    for (size_t i = 0; i < values.size(); i++)
        values[i] = static_cast<int16_t>(9000 * std::sin(static_cast<double>(i) * 0.07) + 40.0 * static_cast<double>(i % 13));
    GuardedSample forward(values, loop_forward, 100, 300);
    GuardedSample pingpong(values, loop_pingpong, 50, 37);
    GuardedSample once(values, loop_none, 0, 0);
    const auto set_up = [&] {
        mixer_start(test_mixer(), 44100);
        test_mixer().voices[0] = steady_voice(&forward.sample, 90, 20, 1, 0x3000'0000u);
        test_mixer().voices[5] = steady_voice(&pingpong.sample, 33, 120, 0, 0xB000'0000u);
        test_mixer().voices[40] = steady_voice(&once.sample, 64, 64, 2, 0x1234'5678u);
        test_mixer().voices[63] = steady_voice(&forward.sample, 0, 0, 0, 0x9000'0000u);
        test_mixer().voices[63].ramp_left = 120 * 256;  // fading out over a ramp
        test_mixer().voices[40].position = 650;         // ends within the frames
    };
    for (int32_t frames : {1, 3, 4, 7, 130, 884}) {
        std::vector<std::vector<float>> results;
        for (MixPath path : all_paths) {
            set_up();
            use_path(path);
            std::vector<float> buffer(2 * static_cast<size_t>(frames) + 6);
            for (size_t i = 0; i < buffer.size(); i++) buffer[i] = static_cast<float>(i % 17) * 0.37f - 3.0f;
            for (int call = 0; call < 3; call++) mix_voices(test_mixer(), buffer.data(), frames);
            results.push_back(buffer);
        }
        use_path(MixPath::wide);
        for (size_t r = 1; r < results.size(); r++)
            ASSERT_EQ(std::memcmp(results[0].data(), results[r].data(), results[0].size() * sizeof(float)), 0)
                << frames << " frames, " << path_name(all_paths[r]) << " path";
        for (size_t i = 2 * static_cast<size_t>(frames); i < results[0].size(); i++)
            EXPECT_EQ(results[0][i], static_cast<float>(i % 17) * 0.37f - 3.0f) << frames << " frames, float " << i;
        // The voices sounded: the sums moved away from what was there.
        EXPECT_NE(results[0][0], -3.0f) << frames << " frames";
    }
}

// A ramp run on every path against the frame-by-frame chain of additions,
// bit for bit, in the sums and the levels reached: levels and steps as the
// mixer makes them (single precision, where the vector paths take each
// frame's level from its number), and ones where only the chain is exact.
TEST(RampRuns, AgreeWithTheChainOfAdditionsOnEveryPath) {
    std::vector<int16_t> values(1200);
    for (size_t i = 0; i < values.size(); i++)
        values[i] = static_cast<int16_t>(12000 * std::sin(static_cast<double>(i) * 0.05));
    values.resize(values.size() + 8, 0);
    const SampleValues sample{values.data(), static_cast<uint32_t>(values.size())};
    struct Case {
        double level_left, level_right, step_left, step_right;
        const char* what;
    };
    const Case cases[] = {
        {0.0, 0.25098039209842682, 0.0019454656f, -0.00098039210f, "from silence and down, as the mixer ramps"},
        {1.0, 0.5, -0.0078124998f, 0.0f, "from full gain to silence, one side still"},
        // A ramp that goes on after a cut: its levels are applied levels plus
        // the steps taken, no longer of single precision.
        {0.25098039f + 37.0 * static_cast<double>(0.0019454656f), 0.5f - 37.0 * static_cast<double>(0.00098039210f),
         0.0019454656f, -0.00098039210f, "going on after 37 frames of a ramp"},
        // Where the chain rounds, level + k x step would not be the same.
        {0.3, 0.7, 0.01f, 0.1, "levels and a step not of single precision"},
        {0.75, 0.75, 0x1.000402p-40, -0x1.000402p-40, "steps too fine for the levels to stay exact"},
        {1.9f, -1.9f, 0.01f, -0.01f, "levels reaching 2"},
    };
    struct Run {
        std::vector<float> sums;
        double left, right;  // the levels reached
    };
    const auto ramp = [&](MixPath path, const Case& c, int32_t frames, uint64_t p, uint64_t advance) {
        use_path(path);
        Run run{std::vector<float>(2 * static_cast<size_t>(frames)), c.level_left, c.level_right};
        for (size_t i = 0; i < run.sums.size(); i++) run.sums[i] = static_cast<float>(i % 11) * 0.5f - 2.0f;
        resample_ramp(sample, p, advance, Frames{run.sums.data(), run.sums.data() + frames, 1}, frames, run.left,
                      run.right, c.step_left, c.step_right, test_mixer().vector_path, test_mixer().wide_path);
        use_path(MixPath::wide);
        return run;
    };
    const uint64_t forward_from = (uint64_t{40} << 32) + 0x8765'4321u;
    const uint64_t backward_from = (uint64_t{1000} << 32) + 0x1234'5678u;
    for (const Case& c : cases) {
        for (int32_t frames : {1, 5, 8, 13, 128}) {
            for (uint64_t step : {uint64_t{0x0000'0000'9000'0000}, uint64_t{0x0000'0001'3000'0000}}) {
                for (bool backward : {false, true}) {
                    const uint64_t p = backward ? backward_from : forward_from;
                    const uint64_t advance = backward ? 0 - step : step;
                    const Run chain = ramp(MixPath::scalar, c, frames, p, advance);
                    for (MixPath path : {MixPath::wide, MixPath::vector}) {
                        const Run run = ramp(path, c, frames, p, advance);
                        const auto at = [&] {
                            return ::testing::Message() << c.what << ", " << frames << " frames, step " << std::hex
                                                        << step << (backward ? " backward, " : " forward, ")
                                                        << path_name(path);
                        };
                        EXPECT_EQ(std::memcmp(chain.sums.data(), run.sums.data(), chain.sums.size() * sizeof(float)), 0)
                            << at();
                        EXPECT_EQ(chain.left, run.left) << at();
                        EXPECT_EQ(chain.right, run.right) << at();
                    }
                }
            }
        }
    }
}

// The count of voice-frames a benchmark divides by: every frame of a voice
// that adds something, ramps too, and none of a voice at zero gain.
TEST(MixVoices, VoiceFramesCountTheFramesThatSound) {
    std::vector<int16_t> values(400, 1000);
    GuardedSample forward(values, loop_forward, 100, 300);
    for (MixPath path : all_paths) {
        ASSERT_EQ(mixer_start(test_mixer(), 44100), 1);
        use_path(path);
        MixCounters counters;
        test_mixer().counters = &counters;
        test_mixer().voices[0] = steady_voice(&forward.sample, 90, 20, 1, 0x3000'0000u);  // sounds throughout
        test_mixer().voices[1] = steady_voice(&forward.sample, 0, 0, 2, 0x1000'0000u);    // a silent ghost
        test_mixer().voices[2] = steady_voice(&forward.sample, 0, 0, 0, 0x9000'0000u);    // fading out
        test_mixer().voices[2].ramp_left = 120 * 256;
        std::vector<float> buffer(2 * 501, 0.0f);
        mix_voices(test_mixer(), buffer.data(), 250);
        mix_voices(test_mixer(), buffer.data(), 251);
        test_mixer().counters = nullptr;
        EXPECT_EQ(counters.voice_frames, 501 + test_mixer().ramp_length) << path_name(path);
    }
    use_path(MixPath::wide);
}

}  // namespace
