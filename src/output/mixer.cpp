// The resampling mixer's voice walking: each voice's sample is walked with
// its 32.32 step in stretches that end exactly at a loop boundary or at the
// end of a ramp, so the inner loops (resample.cpp) test nothing but the
// frame count; at a boundary the voice wraps, reflects or ends. A silent
// looping voice moves over many loop passes at once.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "output.h"
#include "resample.h"

namespace {

// 1/255 stored one unit in the last place below the correctly rounded value.
constexpr float gain_scale = std::bit_cast<float>(0x3B808080u);
constexpr float level_scale = 1.0f / 256.0f;

// A boundary this far away (2^24 samples, in units) is not looked at: no
// stretch, at most a block long with a step below 256, reaches it.
constexpr uint64_t far_boundary = uint64_t{1} << 56;
// Positions and lengths stay below 2^31 samples, so a position always fits
// a signed 64-bit value.
constexpr uint32_t max_length = 0x7FFFFFF0u;

// The part of a sample a voice may play and how its end is handled.
struct Loop {
    const int16_t* data;
    const int16_t* data_right;  // a stereo sample's right channel; null for mono
    uint32_t length;    // values the data holds, besides the 8 guard values
    uint32_t start;     // L0, samples
    uint32_t end;       // E, samples
    uint32_t span;      // E - L0
    uint8_t mode;       // loop_none, loop_forward or loop_pingpong
};

Loop loop_of(const Sample& sample) {
    Loop loop{};
    loop.data = sample.data;
    loop.data_right = sample.data_right;  // read only where data is set
    loop.length = sample.data ? sample.length : 0;
    if (loop.length > max_length) loop.length = max_length;
    // A loop reaching past the data ends with the data.
    uint64_t end = static_cast<uint64_t>(sample.loop_start) + sample.loop_length;
    loop.end = static_cast<uint32_t>(end < loop.length ? end : loop.length);
    loop.start = sample.loop_start < loop.end ? sample.loop_start : loop.end;
    loop.span = loop.end - loop.start;
    loop.mode = sample.loop_mode;
    // An empty loop could never be left: the voice ends like an unlooped one.
    if ((loop.mode != loop_forward && loop.mode != loop_pingpong) || loop.span == 0) loop.mode = loop_none;
    return loop;
}

// What the cubic and sinc read around a position, in `data` (the loop's or
// its right channel's).
TapSource taps_of(const Loop& loop, const int16_t* data) {
    return {data, loop.length, loop.start, loop.end, loop.mode};
}

// ---------------------------------------------------------------------------
// Stretches and boundaries.

struct Stretch {
    int32_t frames;
    bool at_boundary;
    Position mirror;  // the start boundary a backward stretch runs to
};

uint64_t ceil_divide(uint64_t a, uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// Whether mixing `frames` frames from p reads only values 0 .. length + 7.
bool reads_in_bounds(const Loop& loop, Position p, uint64_t step, bool backward, int32_t frames) {
    if (frames <= 0) return true;
    const Position last = p.moved(step, frames - 1, backward);
    const Position lowest = backward ? last : p;
    const Position highest = backward ? p : last;
    return lowest >= Position{} && highest < Position::samples(loop.length + 7);
}

// Whether the 24-bit count below, ceil(d24 / step24), would exceed `frames`
// and pass as surely in bounds: then the stretch runs all its frames, and
// two products tell so without the division.
inline bool beyond_with_room(uint64_t d24, uint64_t step24, uint64_t step, bool backward, Position mirror,
                             int32_t frames) {
    // step24 < 2^32 and frames < 2^31, so no product overflows.
    return d24 > step24 * static_cast<uint64_t>(frames) && d24 <= step24 * ((uint64_t{1} << 24) - 1) &&
           step < (uint64_t{256} << 32) && (!backward || mirror > Position{});
}

// How far the stretch may go and whether it ends on the boundary. The
// frames to the boundary are counted with 24 fraction bits as the player
// has always done; the exact count takes over only where that count would
// read outside the sample or divide by zero.
inline Stretch plan_stretch(const Loop& loop, Position p, uint64_t step, bool backward, int32_t frames) {
    Stretch s{frames, false, Position{}};
    uint64_t distance;
    if (backward) {
        // Below its loop start (rewound there) a voice turns at the sample's start.
        const Position start = Position::samples(loop.start);
        s.mirror = p >= start ? start : Position{};
        distance = s.mirror.units_up_to(p);
    } else {
        distance = p.units_up_to(Position::samples(loop.end));
    }
    const auto exact = [&] { return distance == 0 ? 0 : step == 0 ? UINT64_MAX : ceil_divide(distance, step); };
    uint64_t k;
    const uint64_t step24 = static_cast<uint32_t>(step >> 8);
    if (distance >= far_boundary || step24 == 0) {
        k = exact();
    } else if (beyond_with_room(distance >> 8, step24, step, backward, s.mirror, frames)) {
        return s;  // the division's result would only say "not in this stretch"
    } else {
        k = ceil_divide(distance >> 8, step24);
        // With a step below 256 samples the 24-bit count overshoots by less
        // than 255 units a frame, so for fewer than 2^24 frames by less than
        // a sample: always in bounds, except below a start mirror at 0.
        const bool surely_in_bounds = step < (uint64_t{256} << 32) && k < (uint64_t{1} << 24) &&
                                      (!backward || s.mirror > Position{});
        const auto mixed = static_cast<int32_t>(k < static_cast<uint64_t>(frames) ? k : static_cast<uint64_t>(frames));
        if (!surely_in_bounds && !reads_in_bounds(loop, p, step, backward, mixed)) k = exact();
    }
    if (k <= static_cast<uint64_t>(frames)) {
        s.frames = static_cast<int32_t>(k);
        s.at_boundary = true;
    }
    return s;
}

// The iterated reflections at L0 and E, folded in one step: positions are
// mirrored at half a unit below each boundary, so a doubled odd coordinate
// repeats every four loop spans.
void fold_between_mirrors(const Loop& loop, Position& p, Direction& direction) {
    const Position start = Position::samples(loop.start);
    const Position span = Position::samples(loop.span);
    const Position period = span.times(4);
    const Position one_unit = Position::units(1);
    const Position x = p.minus(start).times(2).plus(one_unit).modulo(period);
    if (x < span.times(2)) {
        p = start.plus(x.minus(one_unit).halved());
    } else {
        p = start.plus(period.minus(x).minus(one_unit).halved());
        direction = direction == Direction::forward ? Direction::backward : Direction::forward;
    }
}

void end_voice(Voice& v) {
    v.sample = nullptr;
    v.position = 0;
    v.position_frac = 0;
}

// At the boundary a stretch ended on. Returns false when the voice has ended.
inline bool cross_boundary(Voice& v, const Loop& loop, Position& p, Position mirror) {
    const bool backward = v.direction != Direction::forward;
    switch (loop.mode) {
    case loop_forward: {
        if (backward) {  // only a damaged voice runs a forward loop backward
            v.direction = Direction::forward;
            return true;
        }
        // Once back by the loop length, then on while at or past E. A count
        // that stopped a little short lands just below the loop start; below
        // a loop start of 0 that is just below the first value (taken as the
        // first), where 32-bit arithmetic would wrap to 2^32 - 1 and could
        // land on the very same spot again and again.
        const Position span = Position::samples(loop.span);
        if (p < span) {
            p = p.minus(span);
            return true;
        }
        uint32_t position = p.sample() - loop.span;
        if (position >= loop.end) position = loop.start + (position - loop.start) % loop.span;
        p = p.at_sample(position);
        return true;
    }
    case loop_pingpong:
        if (!backward) {
            p = p.reflected_at(Position::samples(loop.end));
            v.direction = Direction::backward;
            if (p < Position::samples(loop.start)) fold_between_mirrors(loop, p, v.direction);
        } else {
            // Landing exactly on the mirror comes back one unit below it.
            p = p.reflected_at(mirror);
            v.direction = Direction::forward;
            if (p >= Position::samples(loop.end)) fold_between_mirrors(loop, p, v.direction);
        }
        return true;
    default:
        end_voice(v);
        return false;
    }
}

// ---------------------------------------------------------------------------
// One stretch: ramp setup, then a ramp run or a steady run.

struct Ramp {
    int32_t count;  // frames of the ramp still to go; 0 for none
    float step_left;
    float step_right;
};

// An applied gain (volume x 256) as a level, rounded to single precision.
double applied_level(int32_t ramp) { return static_cast<float>(ramp) * level_scale * gain_scale; }

// While a ramp runs, ramp_left and ramp_right hold the applied gains it
// began from: the levels at any of its frames are those plus the steps
// taken, however the frames were cut into stretches (gains in 1/256 steps
// would not round back onto the ramp's path at every cut).
double ramp_level(const Mixer& mixer, int32_t start, float step, int32_t count) {
    return applied_level(start) + static_cast<double>(mixer.ramp_length - count) * static_cast<double>(step);
}

// A ramp toward new gains (none where the applied gains already stand at
// them), from the levels the ramp under way has reached.
[[gnu::noinline]] Ramp ramp_start(const Mixer& mixer, Voice& v) {
    if (v.ramp_count != 0) {
        const double left = ramp_level(mixer, v.ramp_left, v.ramp_step_left, v.ramp_count);
        const double right = ramp_level(mixer, v.ramp_right, v.ramp_step_right, v.ramp_count);
        v.ramp_left = static_cast<int32_t>(std::lrint(left * 255.0 * 256.0));
        v.ramp_right = static_cast<int32_t>(std::lrint(right * 255.0 * 256.0));
    }
    Ramp ramp{0, 0.0f, 0.0f};
    v.ramp_target_left = v.left_volume;
    v.ramp_target_right = v.right_volume;
    const int32_t d_left = v.left_volume - v.ramp_left;
    const int32_t d_right = v.right_volume - v.ramp_right;
    const double per_frame = static_cast<double>(gain_scale) * static_cast<double>(level_scale) *
                             static_cast<double>(mixer.ramp_length_reciprocal);
    if (d_left != 0) {
        ramp.step_left = static_cast<float>(d_left * per_frame);
        ramp.count = mixer.ramp_length;
    }
    if (d_right != 0) {
        ramp.step_right = static_cast<float>(d_right * per_frame);
        ramp.count = mixer.ramp_length;
    }
    v.ramp_step_left = ramp.step_left;
    v.ramp_step_right = ramp.step_right;
    v.ramp_count = ramp.count;
    return ramp;
}

// Goes on with the ramp under way toward the same gains, or starts one
// toward new gains. The two common cases, a ramp that goes on and gains
// that stay, are settled here; they run once a call for every voice.
inline Ramp ramp_setup(const Mixer& mixer, Voice& v) {
    if (v.ramp_count != 0) {
        if (v.left_volume == v.ramp_target_left && v.right_volume == v.ramp_target_right)
            return {v.ramp_count, v.ramp_step_left, v.ramp_step_right};
    } else if (v.left_volume == v.ramp_left && v.right_volume == v.ramp_right) {
        v.ramp_target_left = v.left_volume;
        v.ramp_target_right = v.right_volume;
        v.ramp_step_left = 0.0f;
        v.ramp_step_right = 0.0f;
        return {0, 0.0f, 0.0f};
    }
    return ramp_start(mixer, v);
}

// The values a stretch reads: a mono sample's, or a stereo sample's left
// and right channels, each heard on its own side only.
struct StretchValues {
    SampleValues left;
    SampleValues right;  // data null for a mono sample
};

void ramp_pass(const Mixer& mixer, const TapSource& taps, SampleValues values, uint64_t p, uint64_t advance,
               Frames out, int32_t frames, double& level_left, double& level_right, double step_left,
               double step_right) {
    if (mixer.interpolation == Interpolation::linear) {
        resample_ramp(values, p, advance, out, frames, level_left, level_right, step_left, step_right,
                      mixer.vector_path, mixer.wide_path);
    } else {
        resample_ramp_tapped(mixer.interpolation, taps, p, advance, out, frames, level_left, level_right, step_left,
                             step_right);
    }
}

// The passes of a ramp run other than the linear one of a mono sample: out
// of line, so that the walk keeps its registers for that one.
[[gnu::noinline]] void ramp_passes(const Mixer& mixer, const Loop& loop, const StretchValues& values, uint64_t p,
                                   uint64_t advance, Frames out, int32_t n, double& level_left, double& level_right,
                                   const Ramp& ramp) {
    if (!values.right.data) {
        ramp_pass(mixer, taps_of(loop, loop.data), values.left, p, advance, out, n, level_left, level_right,
                  ramp.step_left, ramp.step_right);
        return;
    }
    // Each channel on its own side: the other side's level stays 0.
    double none = 0.0;
    ramp_pass(mixer, taps_of(loop, loop.data), values.left, p, advance, out, n, level_left, none, ramp.step_left,
              0.0);
    none = 0.0;
    ramp_pass(mixer, taps_of(loop, loop.data_right), values.right, p, advance, out, n, none, level_right, 0.0,
              ramp.step_right);
}

// No more frames than the ramp has left. Returns the frames mixed;
// `ramp_cut` tells whether the end of the ramp came before `frames`.
inline int32_t ramp_run(Mixer& mixer, Voice& v, const Ramp& ramp, const Loop& loop, const StretchValues& values,
                        uint64_t p, uint64_t advance, Frames out, int32_t frames, bool& ramp_cut) {
    const int32_t n = frames > ramp.count ? ramp.count : frames;
    double level_left = ramp_level(mixer, v.ramp_left, ramp.step_left, ramp.count);
    double level_right = ramp_level(mixer, v.ramp_right, ramp.step_right, ramp.count);
    if (mixer.interpolation == Interpolation::linear && !values.right.data) {
        resample_ramp(values.left, p, advance, out, n, level_left, level_right, ramp.step_left, ramp.step_right,
                      mixer.vector_path, mixer.wide_path);
    } else {
        ramp_passes(mixer, loop, values, p, advance, out, n, level_left, level_right, ramp);
    }
    if (mixer.counters) mixer.counters->voice_frames += n;
    v.ramp_count = ramp.count - n;
    if (v.ramp_count == 0) {  // the levels land exactly on the targets
        v.ramp_step_left = 0.0f;
        v.ramp_step_right = 0.0f;
        v.ramp_left = v.left_volume;
        v.ramp_right = v.right_volume;
        ramp_cut = n < frames;
    }
    return n;
}

// The gains and levels of a steady run. They stay while the voice's gains
// do: from the first stretch of a call with no ramp to its end.
struct Steady {
    bool known;
    float gain_left;
    float gain_right;
    double level_left;
    double level_right;
};

Steady steady_of(const Voice& v) {
    return {true, static_cast<float>(v.left_volume) * level_scale * gain_scale,
            static_cast<float>(v.right_volume) * level_scale * gain_scale, applied_level(v.ramp_left),
            applied_level(v.ramp_right)};
}

void steady_pass(const Mixer& mixer, const TapSource& taps, SampleValues values, uint64_t p, uint64_t advance,
                 Frames out, int32_t frames, double gain_left, double gain_right, double level_left,
                 double level_right) {
    if (mixer.interpolation != Interpolation::linear) {
        resample_steady_tapped(mixer.interpolation, taps, p, advance, out, frames, gain_left, gain_right, level_left,
                               level_right);
        return;
    }
    resample_steady(values, p, advance, out, frames, gain_left, gain_right, level_left, level_right,
                    mixer.vector_path, mixer.wide_path);
}

// The passes of a steady run other than the linear one of a mono sample,
// out of line as ramp_passes.
[[gnu::noinline]] void steady_passes(const Mixer& mixer, const Steady& steady, const Loop& loop,
                                     const StretchValues& values, uint64_t p, uint64_t advance, Frames out,
                                     int32_t frames) {
    if (!values.right.data) {
        steady_pass(mixer, taps_of(loop, loop.data), values.left, p, advance, out, frames, steady.gain_left,
                    steady.gain_right, steady.level_left, steady.level_right);
        return;
    }
    // Each channel on its own side.
    steady_pass(mixer, taps_of(loop, loop.data), values.left, p, advance, out, frames, steady.gain_left, 0.0,
                steady.level_left, 0.0);
    steady_pass(mixer, taps_of(loop, loop.data_right), values.right, p, advance, out, frames, 0.0,
                steady.gain_right, 0.0, steady.level_right);
}

inline void steady_run(Mixer& mixer, const Steady& steady, const Loop& loop, const StretchValues& values, uint64_t p,
                       uint64_t advance, Frames out, int32_t frames) {
    // A voice at zero gain (a ghost that has faded out) adds exact zeros:
    // only its position moves.
    const bool odd = (frames & 1) != 0;
    if (steady.gain_left == 0.0f && steady.gain_right == 0.0f &&
        (!odd || (steady.level_left == 0.0 && steady.level_right == 0.0)))
        return;
    if (mixer.counters) mixer.counters->voice_frames += frames;
    if (mixer.interpolation == Interpolation::linear && !values.right.data) {
        resample_steady(values.left, p, advance, out, frames, steady.gain_left, steady.gain_right, steady.level_left,
                        steady.level_right, mixer.vector_path, mixer.wide_path);
        return;
    }
    steady_passes(mixer, steady, loop, values, p, advance, out, frames);
}

// The ramp and the resampling of one stretch from the 64-bit position p.
// Returns the frames mixed; `ramp_cut` tells whether the end of a ramp
// shortened it. Once a stretch finds no ramp to run, the ramp setup would
// find none for the rest of the call: the steady gains are kept instead.
inline int32_t mix_stretch(Mixer& mixer, Voice& v, Steady& steady, const Loop& loop, const StretchValues& values,
                           uint64_t p, uint64_t step, bool backward, Frames out, int32_t frames, bool& ramp_cut) {
    const uint64_t advance = backward ? 0 - step : step;
    if (!steady.known) {
        const Ramp ramp = ramp_setup(mixer, v);
        if (ramp.count > 0) return ramp_run(mixer, v, ramp, loop, values, p, advance, out, frames, ramp_cut);
        steady = steady_of(v);
    }
    steady_run(mixer, steady, loop, values, p, advance, out, frames);
    return frames;
}

// ---------------------------------------------------------------------------
// Walking a voice.

// Walks the voice from p over at most `frames` frames and at most
// `crossings` boundaries (counted down), mixing it into `out` unless it is
// silent. Returns the frames walked, or -1 when the voice ended.
int32_t walk(Mixer& mixer, Voice& v, const Loop& loop, Position& p, uint64_t step, bool silent, Frames out,
             int32_t frames, int64_t& crossings) {
    int32_t left = frames;
    Steady steady{};
    const StretchValues values{SampleValues{loop.data, loop.length + 8},
                               SampleValues{loop.data_right, loop.length + 8}};
    while (left > 0 && crossings > 0) {
        const bool backward = v.direction != Direction::forward;
        if (backward && p >= Position::samples(loop.length + 7)) {
            // A damaged voice far past its data goes on from just below the end.
            p = Position::samples(loop.end).minus(Position::units(1));
        }
        if (!backward && p < Position{}) {
            // One fraction unit (or a little more) below the first value, after
            // a reflection at position 0: the value before the first is the first.
            if (!silent) {
                const int16_t first[2] = {loop.length > 0 ? loop.data[0] : int16_t{0},
                                          loop.length > 0 ? loop.data[0] : int16_t{0}};
                const int16_t first_right[2] = {loop.data_right && loop.length > 0 ? loop.data_right[0] : int16_t{0},
                                                loop.data_right && loop.length > 0 ? loop.data_right[0] : int16_t{0}};
                const StretchValues firsts{SampleValues{first, 2},
                                           SampleValues{loop.data_right ? first_right : nullptr, 2}};
                bool ramp_cut = false;
                // The cubic and sinc read the sample itself, from its first value.
                const bool linear = mixer.interpolation == Interpolation::linear;
                mix_stretch(mixer, v, steady, loop, firsts, linear ? p.fraction() : 0, step, false, out, 1, ramp_cut);
            }
            p = p.moved(step, 1, false);
            out = out.after(1);
            left -= 1;
            continue;
        }
        const Stretch s = plan_stretch(loop, p, step, backward, left);
        bool ramp_cut = false;
        // Also for no frames: the ramp toward new gains starts here.
        const int32_t mixed =
            silent ? s.frames
                   : mix_stretch(mixer, v, steady, loop, values, p.bits(), step, backward, out, s.frames, ramp_cut);
        p = p.moved(step, mixed, backward);
        out = out.after(mixed);
        left -= mixed;
        if (ramp_cut || !s.at_boundary) continue;
        crossings -= 1;
        if (!cross_boundary(v, loop, p, s.mirror)) return -1;
    }
    return frames - left;
}

// ---------------------------------------------------------------------------
// Ghosts: silent looping voices, moved over many loop passes at once.
//
// Unfolded, a ghost's passes are one coordinate u that grows by the step
// every frame, forward and backward alike. Boundary J (J = 1, 2, ...) is
// reached when u gets to J loop spans: a forward loop's end every time; a
// ping-pong loop's end for odd J and its start for even J, there one unit
// earlier, since a reflection at the start comes back one unit below it.
// Just past boundary J the voice stands at place(J, u).
//
// That holds pass after pass while the passes are regular: each starts at
// most `overshoot` units past its boundary, or less than 256 units short of
// it (where the 24-bit count stopped short), so a backward pass runs to the
// loop start and no crossing needs a fold or a second wrap. A voice that
// stands anywhere within such a pass starts a run of them. The frame a
// voice gets past boundary J then lies within one of the frame at which u
// reaches it, so the boundaries passed by a frame are known but near one,
// and the voice stands at place(J, u), bit for bit. Near a boundary, where
// only one of the frames around it leaves the pass regular, that is the
// frame the voice got past it; else each is walked on to the next boundary,
// and where they all agree that is where the voice stands. Then only the
// last pass is walked.
struct Unfolded {
    Position start;  // L0
    Position span;   // E - L0
    bool pingpong;

    // Boundary j, from `spans` = j loop spans.
    Position boundary(int64_t j, Position spans) const {
        return pingpong && j % 2 == 0 ? spans.minus(Position::units(1)) : spans;
    }
    Position boundary(int64_t j) const { return boundary(j, span.times(j)); }
    // Just past boundary j at u (`spans` = j loop spans).
    void place(int64_t j, Position spans, Position u, Position& p, Direction& direction) const {
        direction = pingpong && j % 2 != 0 ? Direction::backward : Direction::forward;
        if (direction == Direction::forward) {
            p = start.plus(u).minus(spans);
        } else {
            p = start.plus(spans).plus(span).minus(Position::units(1)).minus(u);
        }
    }
    void place(int64_t j, Position u, Position& p, Direction& direction) const {
        place(j, span.times(j), u, p, direction);
    }
    // Where u stands for a voice just past boundary j0 = 0 moving forward,
    // or j0 = 1 moving backward (a ping-pong loop's end).
    Position coordinate(Position p, Direction direction) const {
        if (direction == Direction::forward) return p.minus(start);
        return start.plus(span).plus(span).minus(Position::units(1)).minus(p);
    }
};

// Fewer passes than this are walked one by one.
constexpr int64_t jump_threshold = 3;

// The most a regular pass overshoots its boundary (units), or none where a
// loop and a step give no regular passes.
bool regular_passes(const Loop& loop, uint64_t step, Position& overshoot) {
    if (loop.mode == loop_none || step < (uint64_t{1} << 16) || step >= (uint64_t{256} << 32)) return false;
    const uint64_t span = uint64_t{loop.span} << 32;
    // A pass runs less than a span and 257 units: at most this many frames
    // of the 24-bit count, and one frame below the first value.
    const uint64_t frames = ((span + 257) >> 8) / (step >> 8) + 2;
    if (frames >= (uint64_t{1} << 32)) return false;
    // That count overshoots by less than a step and 255 units a frame; then
    // a pass ends within one frame of where u reaches its boundary.
    const uint64_t slack = 255 * frames;
    if (slack + 256 >= step || step + slack + 2 > span) return false;
    overshoot = Position::units(static_cast<int64_t>(step + slack));
    return true;
}

// Moves a ghost that stands within a regular pass over `frames` frames:
// all of them where the boundaries passed are certain, else up to the last
// boundary surely passed. Returns the frames it went (0 where it stays), or
// -1 where it does not stand within a regular pass.
int32_t jump_passes(Mixer& mixer, Voice& v, const Loop& loop, Position& p, uint64_t step, int32_t frames) {
    // First, without a division: too few passes to gain anything.
    if (Position{}.moved(step, frames, false) < Position::samples(loop.span).times(jump_threshold - 1)) return 0;
    Position overshoot;
    if (!regular_passes(loop, step, overshoot) || (v.direction != Direction::forward && v.direction != Direction::backward) ||
        (loop.mode == loop_forward && v.direction != Direction::forward))
        return -1;
    const Unfolded unfolded{Position::samples(loop.start), Position::samples(loop.span), loop.mode == loop_pingpong};
    const int64_t j0 = v.direction == Direction::backward ? 1 : 0;
    const Position u0 = unfolded.coordinate(p, v.direction);
    // Past boundary j0 as a regular pass ends, and short of the next one.
    const Position spans0 = j0 == 0 ? Position{} : unfolded.span;
    if (!(u0.minus(unfolded.boundary(j0, spans0)) > Position::units(-256) &&
          u0 < unfolded.boundary(j0 + 1, spans0.plus(unfolded.span))))
        return -1;
    // The last boundary u reaches by the end of the frames. Passed at most
    // a frame from where u reaches it, it is surely passed a frame or more
    // before the end, and the next one surely not: then the voice ends at
    // place(j, u) within the pass after it.
    const Position end = u0.moved(step, frames, false);
    int64_t j = end.count_of(unfolded.span);
    Position spans = unfolded.span.times(j);
    Position beyond = unfolded.boundary(j + 1, spans.plus(unfolded.span));
    if (beyond <= end) {
        j++;
        spans = spans.plus(unfolded.span);
        beyond = unfolded.boundary(j + 1, spans.plus(unfolded.span));
    }
    int64_t reach = j > j0 ? u0.frames_to_reach(unfolded.boundary(j, spans), step) : 0;
    if (reach + 1 <= frames && u0.frames_to_reach(beyond, step) - 1 > frames) {
        unfolded.place(j, spans, end, p, v.direction);
        if (mixer.counters) mixer.counters->passes_jumped += j - j0;
        return frames;
    }
    // The end lies within a frame of a boundary: up to the one before.
    if (--j <= j0) return 0;
    reach = u0.frames_to_reach(unfolded.boundary(j), step);
    if (reach + 1 > frames) return 0;
    const auto regular = [&](Position past) { return past > Position::units(-256) && past <= overshoot; };
    const Position target = unfolded.boundary(j);
    int64_t candidates[3];
    int count = 0;
    for (int64_t k = reach - 1; k <= reach + 1; k++)
        if (k >= 0 && k <= frames && regular(u0.moved(step, k, false).minus(target))) candidates[count++] = k;
    if (count == 1) {  // the only frame the boundary can have been passed at
        unfolded.place(j, u0.moved(step, candidates[0], false), p, v.direction);
        if (mixer.counters) mixer.counters->passes_jumped += j - j0;
        return static_cast<int32_t>(candidates[0]);
    }
    // Each walked on to the next boundary or to the end of the frames; taken
    // where all agree.
    bool agreed = count > 0;
    Voice next = v;
    Position next_p;
    int64_t next_frame = 0;
    int64_t next_crossings = 0;
    for (int c = 0; c < count && agreed; c++) {
        Voice trial = v;
        Position q;
        unfolded.place(j, u0.moved(step, candidates[c], false), q, trial.direction);
        int64_t crossings = 1;
        const int32_t walked =
            walk(mixer, trial, loop, q, step, true, Frames{}, static_cast<int32_t>(frames - candidates[c]), crossings);
        const int64_t frame = candidates[c] + walked;
        agreed = walked >= 0 && (c == 0 || (frame == next_frame && q == next_p && trial.direction == next.direction &&
                                            crossings == next_crossings));
        next = trial;
        next_p = q;
        next_frame = frame;
        next_crossings = crossings;
    }
    if (!agreed) return 0;
    v.direction = next.direction;
    p = next_p;
    if (mixer.counters) mixer.counters->passes_jumped += j + 1 - next_crossings - j0;
    return static_cast<int32_t>(next_frame);
}

// A silent voice: jumped over its passes where it stands within a regular
// one, else first walked to its next boundary; what is left walked.
// Returns -1 when the voice ended.
inline int32_t walk_ghost(Mixer& mixer, Voice& v, const Loop& loop, Position& p, uint64_t step, int32_t frames) {
    int32_t done = jump_passes(mixer, v, loop, p, step, frames);
    if (done < 0) {
        int64_t crossings = 1;
        done = walk(mixer, v, loop, p, step, true, Frames{}, frames, crossings);
        if (done < 0 || done == frames) return done;
        const int32_t jumped = jump_passes(mixer, v, loop, p, step, frames - done);
        if (jumped > 0) done += jumped;
    }
    if (done == frames) return frames;
    int64_t crossings = INT64_MAX;
    return walk(mixer, v, loop, p, step, true, Frames{}, frames - done, crossings) < 0 ? -1 : frames;
}

void mix_voice_into(Mixer& mixer, Voice& v, Frames out, int32_t frames) {
    const Loop loop = loop_of(*v.sample);
    if (!loop.data) {  // nothing to play (an empty sample): the voice ends at once
        end_voice(v);
        return;
    }
    const uint64_t step = Fixed32::of(v.speed_int, v.speed_frac).raw;
    Position p = Position::stored(Fixed32::of(v.position, v.position_frac));
    // A voice that stands at zero gain with no ramp to run adds nothing: only
    // its position moves. What the stretches would set, set once.
    const bool silent = voice_silent(v);
    if (silent) {
        v.ramp_target_left = 0;
        v.ramp_target_right = 0;
        v.ramp_step_left = 0.0f;
        v.ramp_step_right = 0.0f;
    }
    int64_t crossings = INT64_MAX;
    const int32_t walked = silent && mixer.ghost_jumps ? walk_ghost(mixer, v, loop, p, step, frames)
                                                       : walk(mixer, v, loop, p, step, silent, out, frames, crossings);
    if (walked < 0) return;
    v.position = Fixed32{p.bits()}.integer();
    v.position_frac = Fixed32{p.bits()}.fraction();
}

}  // namespace

void mix_voice(Mixer& mixer, Voice* voice, float* buffer, int32_t frames) {
    if (!voice || !voice->sample || !buffer) return;
    if (frames <= 0) {
        mix_voice_into(mixer, *voice, Frames{buffer, buffer + 1, 2}, frames);  // no frames, but the voice may end
        return;
    }
    const Frames sums = take_rows(mixer.rows, buffer, frames, mixer.vector_path);
    mix_voice_into(mixer, *voice, sums, frames);
    give_rows(sums, buffer, frames);
}

void mix_voices_into(Mixer& mixer, Frames sums, int32_t frames) {
    if (frames <= 0 || !sums.left || !sums.right) return;
    for (int i = 0; i < mixed_voices; i++)
        if (mixer.voices[i].sample) mix_voice_into(mixer, mixer.voices[i], sums, frames);
}

void mix_voices_into_tracks(Mixer& mixer, Frames sums, float* track_rows, int32_t row_length, int32_t first,
                            int32_t tracks, int32_t frames, uint32_t& mixed) {
    if (frames <= 0 || !sums.left || !sums.right) return;
    const auto row_of = [&](int32_t track) { return track_rows + 2 * static_cast<ptrdiff_t>(track) * row_length + first; };
    uint32_t sounding = 0;
    for (int i = 0; i < mixed_voices; i++)
        if (mixer.voices[i].sample && !voice_silent(mixer.voices[i])) sounding |= 1u << (i % max_channels);
    if (tracks < max_channels) sounding &= (1u << tracks) - 1;
    // Only the rows of tracks that sound, or sounded earlier in the call.
    for (uint32_t clear = sounding | mixed; clear != 0; clear &= clear - 1) {
        float* left = row_of(std::countr_zero(clear));
        std::fill(left, left + frames, 0.0f);
        std::fill(left + row_length, left + row_length + frames, 0.0f);
    }
    mixed |= sounding;
    for (int i = 0; i < mixed_voices; i++) {
        Voice& v = mixer.voices[i];
        if (!v.sample) continue;
        const int32_t track = i % max_channels;
        // A copy walks the same way into the track's rows; the counters are
        // the real voice's alone.
        if ((sounding >> track) & 1u && !voice_silent(v)) {
            Voice copy = v;
            MixCounters* const counters = mixer.counters;
            mixer.counters = nullptr;
            float* left = row_of(track);
            mix_voice_into(mixer, copy, Frames{left, left + row_length, 1}, frames);
            mixer.counters = counters;
        }
        mix_voice_into(mixer, v, sums, frames);
    }
}

int64_t voice_frames_left(const Voice& v) {
    if (!v.sample) return 0;
    const Loop loop = loop_of(*v.sample);
    if (!loop.data) return 0;
    if (loop.mode != loop_none) return INT64_MAX;
    const uint64_t step = Fixed32::of(v.speed_int, v.speed_frac).raw;
    const Position p = Position::stored(Fixed32::of(v.position, v.position_frac));
    if (v.direction != Direction::forward || step == 0) return INT64_MAX;
    return p.frames_to_reach(Position::samples(loop.end), step);
}

void mix_voices(Mixer& mixer, float* buffer, int32_t frames) {
    if (frames <= 0 || !buffer) return;
    const Frames sums = take_rows(mixer.rows, buffer, frames, mixer.vector_path);
    mix_voices_into(mixer, sums, frames);
    give_rows(sums, buffer, frames);
}

void mixer_set_interpolation(Mixer& mixer, Interpolation mode) {
    // The sinc's table is built here, not on the mixing thread's first call.
    if (mode == Interpolation::sinc) sinc_table();
    mixer.interpolation = mode;
}
