// The mixer against a literal, frame-exact model of its rules (24-bit frame
// counts, reflection by reflection): wherever the model stays inside the
// sample, the two must agree bit for bit, in output and in voice state.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "output.h"
#include "player.h"
#include "test_mixer.h"

namespace {

// Both constants are fixed by bit pattern, so the model multiplies by exactly the same floats as
// the mixer.
const float gain = std::bit_cast<float>(0x3B808080u);
const float weight_scale = std::bit_cast<float>(0x2FFFF910u);

// Returns false where the model reads outside length + 8 values, divides by
// zero or never finishes: there the mixer is free to differ.
bool model_mix_voice(Voice& v, uint32_t length, float* out, int32_t frames) {
    const Sample& smp = *v.sample;
    const int16_t* s = smp.data;
    bool ok = true;
    // Any index past length + 7 clears ok and reads 0: the model finishes the call, but its result
    // is then discarded.
    auto read = [&](uint64_t i) -> double {
        if (i > length + 7) {
            ok = false;
            return 0;
        }
        return s[i];
    };
    const uint32_t end = smp.loop_start + smp.loop_length;
    // Loop end and loop start as 32.32 positions, in the same units as p and step.
    const uint64_t e = uint64_t{end} << 32;
    const uint64_t a = uint64_t{smp.loop_start} << 32;
    uint64_t p = Fixed32::of(v.position, v.position_frac).raw;
    const uint64_t step = Fixed32::of(v.speed_int, v.speed_frac).raw;
    // Each pass handles one stretch of frames; the guard gives up after 100000 stretches, and so
    // does any stray read.
    for (int guard = 0; frames > 0; guard++) {
        if (guard > 100000 || !ok) return false;
        int64_t n = frames;
        bool at_boundary = false;
        // Distance to the boundary ahead. A position already past it wraps to a huge unsigned
        // value, so no boundary is counted.
        const uint64_t d = v.direction == Direction::forward ? e - p : p - a;
        // Frames to the boundary are counted only within 2^24 samples, and with 8 fraction bits
        // dropped. Example: E = 10, p = 6 and 2^32 - 255 units, step 1: d24 = 3 << 24 and s24 = 1
        // << 24, so k = 3 frames, which stop 255 units short of E.
        if ((d >> 32) < 16777216u) {
            const uint64_t d24 = d >> 8;
            // The sum is cut to 32 bits, so a speed of 256 or more wraps. A multiple of 256 with a
            // fraction below 256 gives 0, and the model gives up.
            const uint32_t s24 = static_cast<uint32_t>(uint64_t{v.speed_int} * 16777216u + (v.speed_frac >> 8));
            if (s24 == 0) return false;
            const uint64_t k = d24 / s24 + (d24 % s24 ? 1 : 0);
            if (k <= static_cast<uint64_t>(n)) {
                n = static_cast<int64_t>(k);
                at_boundary = true;
            }
        }
        const int64_t n0 = n;
        int32_t count = 0;
        float step_l = 0, step_r = 0;
        // A ramp under way goes on only while its targets still equal the present volumes.
        if (v.ramp_count != 0 && v.left_volume == v.ramp_target_left && v.right_volume == v.ramp_target_right) {
            count = v.ramp_count;
            step_l = v.ramp_step_left;
            step_r = v.ramp_step_right;
        } else {
            if (v.ramp_count != 0) {  // a new ramp from the level the one under way reached
                const double done = test_mixer().ramp_length - v.ramp_count;
                const double l = static_cast<float>(static_cast<float>(v.ramp_left) / 256.0f * gain) + done * v.ramp_step_left;
                const double r = static_cast<float>(static_cast<float>(v.ramp_right) / 256.0f * gain) + done * v.ramp_step_right;
                // The level reached is turned back into a volume count (rounded to nearest) and
                // becomes the start of the new ramp.
                v.ramp_left = static_cast<int32_t>(std::lrint(l * 255 * 256));
                v.ramp_right = static_cast<int32_t>(std::lrint(r * 255 * 256));
            }
            v.ramp_target_left = v.left_volume;
            v.ramp_target_right = v.right_volume;
            // Gains and applied gains alike count 1/256 of a volume step.
            int32_t dl = v.left_volume - v.ramp_left;
            int32_t dr = v.right_volume - v.ramp_right;
            // A side gets a step only if its volume differs from its applied gain. If neither
            // differs, count stays 0 and no ramp runs.
            if (dl) step_l = static_cast<float>(dl * static_cast<double>(gain) / 256 / test_mixer().ramp_length), count = test_mixer().ramp_length;
            if (dr) step_r = static_cast<float>(dr * static_cast<double>(gain) / 256 / test_mixer().ramp_length), count = test_mixer().ramp_length;
            v.ramp_step_left = step_l;
            v.ramp_step_right = step_r;
            v.ramp_count = count;
        }
        // A ramp ending before the stretch does cuts the stretch there, so the frames after it use
        // the steady gains.
        if (count > 0 && n > count) n = count;
        const float gl = static_cast<float>(static_cast<float>(v.left_volume) / 256.0f * gain);
        const float gr = static_cast<float>(static_cast<float>(v.right_volume) / 256.0f * gain);
        // A ramp's levels: where it began plus the steps taken so far.
        const double done = count > 0 ? test_mixer().ramp_length - count : 0;
        double al = static_cast<float>(static_cast<float>(v.ramp_left) / 256.0f * gain) + done * step_l;
        double ar = static_cast<float>(static_cast<float>(v.ramp_right) / 256.0f * gain) + done * step_r;
        for (int64_t j = 0; j < n; j++) {
            const uint64_t i = p >> 32;
            // The weight uses the top 31 bits of the fraction.
            const double w = static_cast<double>(static_cast<uint32_t>(p) >> 1) * weight_scale;
            const double x = read(i) + w * (read(i + 1) - read(i));
            // Ramp frames use the running level. So does the last frame of an odd-length stretch;
            // with no ramp, that level comes from ramp_left.
            const bool by_level = count > 0 || (j == n - 1 && (n & 1));
            // The float rounding at each addition matches the buffer the mixer adds into.
            out[0] = static_cast<float>(out[0] + x * (by_level ? al : gl));
            out[1] = static_cast<float>(out[1] + x * (by_level ? ar : gr));
            out += 2;
            if (count > 0) al += step_l, ar += step_r;
            // Unsigned arithmetic: a backward step below 0 wraps. The signed comparisons in the
            // reflection loop still see it as below a.
            p = v.direction == Direction::forward ? p + step : p - step;
        }
        frames -= static_cast<int32_t>(n);
        if (count > 0) {
            // At the ramp's end the levels snap to the volumes and the steps clear. If the ramp,
            // not the boundary, cut the stretch, no wrap is due yet.
            v.ramp_count = count - static_cast<int32_t>(n);
            if (v.ramp_count == 0) {
                v.ramp_step_left = v.ramp_step_right = 0;
                v.ramp_left = v.left_volume;
                v.ramp_right = v.right_volume;
                if (n < n0) continue;
            }
        }
        // The stretch ended because the frames ran out, so the loop condition ends the call.
        if (!at_boundary) continue;
        if (smp.loop_mode == loop_forward) {
            uint32_t pos = static_cast<uint32_t>(p >> 32);
            // At least one loop length comes off, keeping the fraction. Example: 9 and 2^32 - 255
            // units in a loop 4..10 becomes 3 and 2^32 - 255 units, just below the loop start. A
            // pos that wraps below 0 keeps subtracting until the guard gives up.
            pos -= smp.loop_length;
            for (int i = 0; pos >= end; i++) {
                if (i > 100000) return false;
                pos -= smp.loop_length;
            }
            p = (uint64_t{pos} << 32) | static_cast<uint32_t>(p);
        } else if (smp.loop_mode == loop_pingpong) {
            // Mirrored about the boundary, one unit to its inner side. Reaching 6.0 exactly with E
            // = 6 gives 5 and 0xFFFFFFFF. The loop below repeats this for steps longer than the
            // loop.
            if (v.direction == Direction::forward) p = 2 * e - p - 1, v.direction = Direction::backward;
            else p = 2 * a - p - 1, v.direction = Direction::forward;
            for (int i = 0;; i++) {
                if (i > 100000) return false;
                if (v.direction == Direction::backward && static_cast<int64_t>(p) < static_cast<int64_t>(a)) p = 2 * a - p - 1, v.direction = Direction::forward;
                else if (v.direction == Direction::forward && static_cast<int64_t>(p) >= static_cast<int64_t>(e)) p = 2 * e - p - 1, v.direction = Direction::backward;
                else break;
            }
        } else {
            // Without a loop the voice stops: the rest of the frames get nothing.
            v.sample = nullptr;
            v.position = v.position_frac = 0;
            return ok;
        }
    }
    v.position = static_cast<uint32_t>(p >> 32);
    v.position_frac = static_cast<uint32_t>(p);
    return ok;
}

// The sample points into data and the voice points at the sample, so a Case is filled in place and
// never copied.
struct Case {
    std::vector<int16_t> data;
    Sample sample{};
    Voice voice{};
};

void make_case(std::mt19937& engine, Case& c) {
    auto random = [&] { return static_cast<uint32_t>(engine()); };
    auto below = [&](uint32_t n) { return n == 0 ? 0u : static_cast<uint32_t>(random() % n); };
    const uint32_t length = 1 + below(200);
    // The eight values past length are zeros; the loop setup below may overwrite one of them.
    c.data.assign(length + 8, 0);
    for (uint32_t i = 0; i < length; i++) c.data[i] = static_cast<int16_t>(static_cast<int>(below(6001)) - 3000);
    Sample& s = c.sample;
    s = Sample{};
    s.data = c.data.data();
    s.length = length;
    s.bits = 16;
    const uint8_t modes[] = {loop_none, loop_forward, loop_pingpong};
    s.loop_mode = modes[below(3)];
    if (s.loop_mode == loop_none) {
        s.loop_length = length;
    } else {
        s.loop_start = below(length);
        s.loop_length = 1 + below(length - s.loop_start);
    }
    const uint32_t end = s.loop_start + s.loop_length;
    // The value just past the loop end is set so that interpolating there matches the mixer's view
    // of the loop: the last value repeated for ping-pong, the loop's first value for a forward
    // loop.
    if (s.loop_mode == loop_pingpong) c.data[end] = c.data[end - 1];
    if (s.loop_mode == loop_forward) c.data[end] = c.data[s.loop_start];

    Voice& v = c.voice;
    v = Voice{};
    v.sample = &s;
    switch (below(4)) {  // steps: ordinary, slow, fast, any
    case 0: v.speed_int = below(3); v.speed_frac = static_cast<uint32_t>(random()); break;
    case 1: v.speed_int = 0; v.speed_frac = below(209739154); break;  // from standing still
    case 2: v.speed_int = 3 + below(60); v.speed_frac = static_cast<uint32_t>(random()); break;
    default: v.speed_int = below(256); v.speed_frac = static_cast<uint32_t>(random()); break;
    }
    // Only ping-pong voices start backward, and then at or after the loop start. Any voice starts
    // below the loop end.
    v.direction = s.loop_mode == loop_pingpong && below(2) ? Direction::backward : Direction::forward;
    const uint64_t low = v.direction == Direction::backward ? uint64_t{s.loop_start} << 32 : 0;
    const uint64_t high = uint64_t{end} << 32;
    uint64_t p = low + (uint64_t{random()} << 32 | random()) % (high - low);
    if (below(8) == 0) p = low;  // standing on a boundary
    // A fraction within 300 units of the next whole sample.
    if (below(8) == 0) p = (p & ~uint64_t{0xFFFFFFFF}) | (0xFFFFFFFFu - below(300));
    v.position = static_cast<uint32_t>(p >> 32);
    v.position_frac = static_cast<uint32_t>(p);
    // The left volume is either a whole volume or any count of 1/256 steps.
    v.left_volume = static_cast<int32_t>(below(2) ? below(128) * 256 : below(128 * 256));
    v.right_volume = static_cast<int32_t>(below(128 * 256));
    switch (below(4)) {
    case 3:  // silent: zero gains, nothing left to ramp
        v.left_volume = v.right_volume = 0;
        break;
    case 0:  // steady
        v.ramp_target_left = v.left_volume;
        v.ramp_target_right = v.right_volume;
        v.ramp_left = v.left_volume;
        v.ramp_right = v.right_volume;
        break;
    case 1:  // just triggered
        break;
    default:  // in the middle of a ramp toward the present gains
        v.ramp_target_left = v.left_volume;
        v.ramp_target_right = v.right_volume;
        v.ramp_left = static_cast<int32_t>(below(128 * 256));
        v.ramp_right = static_cast<int32_t>(below(128 * 256));
        v.ramp_count = 1 + static_cast<int32_t>(below(128));
        // The step spreads the difference over 128 frames, the ramp length at 44100.
        v.ramp_step_left = static_cast<float>((v.left_volume - v.ramp_left) * static_cast<double>(gain) / 256 / 128);
        v.ramp_step_right = static_cast<float>((v.right_volume - v.ramp_right) * static_cast<double>(gain) / 256 / 128);
        break;
    }
}

class MixerModel : public ::testing::TestWithParam<MixPath> {
protected:
    // Restores the default path so that later tests do not inherit this one.
    void TearDown() override { use_path(MixPath::wide); }
};

TEST_P(MixerModel, AgreesBitForBitWhereverTheModelStaysInBounds) {
    ASSERT_EQ(mixer_start(test_mixer(), 44100), 1);
    use_path(GetParam());
    // A fixed seed keeps every trial reproducible.
    std::mt19937 engine(20261212);
    int compared = 0, trials = 4000;
    for (int trial = 0; trial < trials; trial++) {
        Case c;
        make_case(engine, c);
        Voice mine = c.voice, model = c.voice;
        bool in_bounds = true;
        // The mixer runs on every case (a sanitizer build sees any stray
        // read, the data holding exactly length + 8 values); the outputs are
        // compared while the model stays in bounds.
        for (int call = 0; call < 3 && mine.sample != nullptr; call++) {
            const int32_t frames = 1 + static_cast<int32_t>(engine() % 300);
            std::vector<float> out_mine(2 * static_cast<size_t>(frames), 0.0f), out_model = out_mine;
            mix_voice(test_mixer(), &mine, out_mine.data(), frames);
            if (!in_bounds) continue;
            // Once the model's voice has stopped, nothing more is compared.
            if (model.sample == nullptr) break;
            in_bounds = model_mix_voice(model, c.sample.length, out_model.data(), frames);
            if (!in_bounds) continue;
            // The outputs are compared with memcmp, so even a zero's sign counts.
            const bool agreed = std::memcmp(out_mine.data(), out_model.data(), out_mine.size() * sizeof(float)) == 0 &&
                                same_voice(mine, model);
            ASSERT_TRUE(agreed) << "trial " << trial << " call " << call;
        }
        // A case counts only if the model stayed in bounds on every call.
        if (in_bounds) compared++;
    }
    // The generator must mostly build cases the model can judge.
    EXPECT_GT(compared, trials * 9 / 10);
}

// One instance for each path in all_paths, named by path_name.
INSTANTIATE_TEST_SUITE_P(Path, MixerModel, ::testing::ValuesIn(all_paths),
                         [](const ::testing::TestParamInfo<MixPath>& param) { return path_name(param.param); });

}  // namespace
