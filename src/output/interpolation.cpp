// The cubic and windowed-sinc interpolations: frame by frame, each frame's
// values read straight from the sample where all of them lie inside it, or
// one by one through the loop where some lie beyond its edges.
#include <cmath>
#include <cstdint>

#include "resample.h"

namespace {

// Kaiser window shape and the sinc's cutoff as a fraction of the sample's
// Nyquist frequency: with eight values a compromise between the passband's
// droop and how far images are pushed down.
constexpr double kaiser_beta = 6.0;
constexpr double sinc_cutoff = 0.86;
constexpr double pi = 3.14159265358979323846;

// The modified Bessel function of the first kind, order 0 (its series
// converges quickly for the window's arguments).
double bessel_i0(double x) {
    double sum = 1.0, term = 1.0;
    const double quarter_square = x * x / 4.0;
    for (int k = 1; k < 64 && term > 1e-17 * sum; k++) {
        term *= quarter_square / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

double windowed_sinc(double x) {
    constexpr double half_width = sinc_taps / 2;
    const double r = x / half_width;
    if (r <= -1.0 || r >= 1.0) return 0.0;
    const double window = bessel_i0(kaiser_beta * std::sqrt(1.0 - r * r)) / bessel_i0(kaiser_beta);
    const double t = pi * sinc_cutoff * x;
    const double sinc = t == 0.0 ? 1.0 : std::sin(t) / t;
    return sinc_cutoff * sinc * window;
}

SincTable build_sinc_table() {
    SincTable table{};
    for (int phase = 0; phase < sinc_phases; phase++) {
        const double f = static_cast<double>(phase) / sinc_phases;
        double w[sinc_taps];
        double sum = 0.0;
        for (int k = 0; k < sinc_taps; k++) {
            w[k] = windowed_sinc(static_cast<double>(k - (sinc_taps / 2 - 1)) - f);
            sum += w[k];
        }
        // Each phase passes a constant unchanged.
        for (int k = 0; k < sinc_taps; k++) table.weights[phase][k] = static_cast<float>(w[k] / sum);
    }
    return table;
}

// The value at index j (any integer) as a voice at index i hears it. Inside
// its loop a voice hears the loop all round: before the loop's start stand
// the values its end leads into, also on the first pass (where the sample's
// own went before: a small difference for the first few frames in the loop).
int32_t value_at(const TapSource& s, int64_t i, int64_t j) {
    const int64_t start = s.loop_start, end = s.loop_end, span = end - start;
    const bool looped = s.loop_mode != loop_none && span > 0;
    if (looped && (j >= end || (j < start && i >= start))) {
        if (s.loop_mode == loop_forward) {
            j = start + ((j - start) % span + span) % span;
        } else {
            // Mirrored half a value beyond each end: the pattern repeats every two spans.
            const int64_t x = ((j - start) % (2 * span) + 2 * span) % (2 * span);
            j = x < span ? start + x : start + 2 * span - 1 - x;
        }
    }
    if (j < 0) return s.length > 0 ? s.data[0] : 0;
    if (j >= static_cast<int64_t>(s.length)) return 0;
    return s.data[j];
}

// Values from index `lo` to `hi` are all the sample's own, for a voice at i.
bool direct(const TapSource& s, int64_t i, int64_t lo, int64_t hi) {
    const bool looped = s.loop_mode != loop_none && s.loop_end > s.loop_start;
    const int64_t floor = looped && i >= s.loop_start ? s.loop_start : 0;
    const int64_t ceiling = looped ? s.loop_end : s.length;
    return lo >= floor && hi < ceiling;
}

// Catmull-Rom through the values at i - 1 .. i + 2.
struct Cubic {
    static constexpr int before = 1;
    static constexpr int count = 4;
    static double weigh(const int32_t* x, uint32_t fraction) {
        const double t = static_cast<double>(fraction) * (1.0 / 4294967296.0);
        const double a = x[0], b = x[1], c = x[2], d = x[3];
        return b + 0.5 * t * (c - a + t * (2.0 * a - 5.0 * b + 4.0 * c - d + t * (3.0 * (b - c) + d - a)));
    }
};

struct Sinc {
    static constexpr int before = sinc_taps / 2 - 1;
    static constexpr int count = sinc_taps;
    const SincTable& table;
    double weigh(const int32_t* x, uint32_t fraction) const {
        const float* w = table.weights[fraction >> (32 - sinc_phase_bits)];
        double p[sinc_taps];
        for (int k = 0; k < sinc_taps; k++) p[k] = static_cast<double>(w[k]) * x[k];
        // Summed as a tree, not one long chain of dependent additions.
        return ((p[0] + p[4]) + (p[2] + p[6])) + ((p[1] + p[5]) + (p[3] + p[7]));
    }
};

// Inlined into the frame loops: a call a frame costs as much as the sum.
template <typename Kernel>
[[gnu::always_inline]] inline double interpolate_at(const Kernel& kernel, const TapSource& s, uint64_t p) {
    const auto i = static_cast<int64_t>(p >> 32);
    const int64_t lo = i - Kernel::before;
    int32_t x[Kernel::count];
    if (direct(s, i, lo, lo + Kernel::count - 1)) {
        for (int k = 0; k < Kernel::count; k++) x[k] = s.data[lo + k];
    } else {
        for (int k = 0; k < Kernel::count; k++) x[k] = value_at(s, i, lo + k);
    }
    return kernel.weigh(x, static_cast<uint32_t>(p));
}

template <typename Kernel>
void ramp_run(const Kernel& kernel, const TapSource& s, uint64_t p, uint64_t advance, Frames out, int32_t frames,
              double& level_left, double& level_right, double step_left, double step_right) {
    for (int32_t j = 0; j < frames; j++) {
        add_frame(out, interpolate_at(kernel, s, p), level_left, level_right);
        out = out.after(1);
        p += advance;
        level_left += step_left;
        level_right += step_right;
    }
}

// As the linear steady run: an odd last frame takes the levels.
template <typename Kernel>
void steady_run(const Kernel& kernel, const TapSource& s, uint64_t p, uint64_t advance, Frames out, int32_t frames,
                double gain_left, double gain_right, double level_left, double level_right) {
    const int32_t even = frames & ~1;
    for (int32_t j = 0; j < even; j++) {
        add_frame(out, interpolate_at(kernel, s, p), gain_left, gain_right);
        out = out.after(1);
        p += advance;
    }
    if ((frames & 1) != 0) add_frame(out, interpolate_at(kernel, s, p), level_left, level_right);
}

}  // namespace

const SincTable& sinc_table() {
    static const SincTable table = build_sinc_table();
    return table;
}

void resample_ramp_tapped(Interpolation mode, const TapSource& source, uint64_t p, uint64_t advance, Frames out,
                          int32_t frames, double& level_left, double& level_right, double step_left,
                          double step_right) {
    if (mode == Interpolation::sinc)
        ramp_run(Sinc{sinc_table()}, source, p, advance, out, frames, level_left, level_right, step_left, step_right);
    else
        ramp_run(Cubic{}, source, p, advance, out, frames, level_left, level_right, step_left, step_right);
}

void resample_steady_tapped(Interpolation mode, const TapSource& source, uint64_t p, uint64_t advance, Frames out,
                            int32_t frames, double gain_left, double gain_right, double level_left,
                            double level_right) {
    if (mode == Interpolation::sinc)
        steady_run(Sinc{sinc_table()}, source, p, advance, out, frames, gain_left, gain_right, level_left,
                   level_right);
    else
        steady_run(Cubic{}, source, p, advance, out, frames, gain_left, gain_right, level_left, level_right);
}
