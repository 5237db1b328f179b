#include "synth.h"

#include <cmath>

// Sine by Taylor series after reduction to -pi/2..pi/2; fmod is exact, so
// every step is a correctly rounded basic operation.
double sine(double x) {
    double r = std::fmod(x, 2 * pi);
    if (r > pi) r -= 2 * pi;
    if (r < -pi) r += 2 * pi;
    if (r > pi / 2) r = pi - r;
    if (r < -pi / 2) r = -pi - r;
    const double r2 = r * r;
    double term = r, sum = r;
    for (int k = 1; k < 12; k++) {
        term *= -r2 / ((2 * k) * (2 * k + 1));
        sum += term;
    }
    return sum;
}

double cosine(double x) { return sine(x + pi / 2); }

double expo(double x) {
    constexpr double ln2 = 0.69314718055994530942;
    const double k = std::floor(x / ln2);
    const double r = x - k * ln2;  // 0..ln2
    double term = 1, sum = 1;
    for (int i = 1; i < 22; i++) {
        term *= r / i;
        sum += term;
    }
    return std::ldexp(sum, static_cast<int>(k));
}

double semitones(double n) { return expo(n / 12 * 0.69314718055994530942); }

double Noise::next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<double>(state) / 2147483648.0 - 1.0;
}

std::vector<int16_t> quantise(const std::vector<double>& signal, double peak, bool sixteen_bit) {
    double largest = 1e-12;
    for (double v : signal) largest = std::fmax(largest, std::fabs(v));
    const double full = sixteen_bit ? 32767.0 : 127.0;
    const double scale = peak * full / largest;
    std::vector<int16_t> out;
    out.reserve(signal.size());
    for (double v : signal) {
        double q = std::nearbyint(v * scale);
        q = std::fmin(std::fmax(q, -full), full);
        out.push_back(static_cast<int16_t>(q));
    }
    return out;
}

namespace {

// Rate at which a sample with this relative note plays at C-4.
double playback_rate(int relative_note) { return 8363.0 * semitones(relative_note); }

// Two one-pole filters, enough to shape noise.
struct HighPass {
    double coefficient, last_in = 0, last_out = 0;
    double step(double x) {
        last_out = coefficient * (last_out + x - last_in);
        last_in = x;
        return last_out;
    }
};
struct LowPass {
    double coefficient, state = 0;
    double step(double x) { return state += coefficient * (x - state); }
};

// Sign sequence with a flat spectrum, used to keep additive waveforms from
// piling all partials into one spike.
double rudin_shapiro(int n) {
    int pairs = 0;
    for (int b = n; b != 0; b >>= 1)
        if ((b & 3) == 3) pairs++;
    return (pairs & 1) ? -1.0 : 1.0;
}

// Kick: a sine falling from about 160 Hz to 48 Hz with a click on top.
XmInstrument make_kick() {
    const int rel = 5;
    const double rate = playback_rate(rel);
    const int n = 3126;
    Noise noise{0x1234567u};
    std::vector<double> s(n);
    double phase = 0;
    for (int i = 0; i < n; i++) {
        const double t = i / rate;
        const double f = 48 + 115 * expo(-t / 0.032);
        phase += 2 * pi * f / rate;
        const double attack = t < 0.0015 ? t / 0.0015 : 1.0;
        const double body = sine(phase) * expo(-t / 0.16) * attack;
        const double click = noise.next() * expo(-t / 0.0025) * 0.35;
        const double tail = i > n - 256 ? (n - i) / 256.0 : 1.0;
        s[static_cast<size_t>(i)] = (body + click) * tail;
    }
    XmInstrument inst;
    inst.name = "kick";
    inst.sample = {.name = "kick 16-bit", .values = quantise(s, 0.97, true), .sixteen_bit = true,
                   .relative_note = rel};
    return inst;
}

// Snare: two damped body tones and a bright noise tail.
XmInstrument make_snare() {
    const int rel = 12;
    const double rate = playback_rate(rel);
    const int n = 3680;
    Noise noise{0xBEEF01u};
    HighPass hp{0.82};
    LowPass lp{0.7};
    std::vector<double> s(n);
    for (int i = 0; i < n; i++) {
        const double t = i / rate;
        const double body = 0.55 * sine(2 * pi * 182 * t) * expo(-t / 0.045) +
                            0.3 * sine(2 * pi * 331 * t) * expo(-t / 0.03);
        const double hiss = lp.step(hp.step(noise.next())) * expo(-t / 0.075) * 1.1;
        const double attack = t < 0.001 ? t / 0.001 : 1.0;
        const double tail = i > n - 200 ? (n - i) / 200.0 : 1.0;
        s[static_cast<size_t>(i)] = (body + hiss) * attack * tail;
    }
    XmInstrument inst;
    inst.name = "snare";
    inst.sample = {.name = "snare 8-bit", .values = quantise(s, 0.95, false), .relative_note = rel};
    return inst;
}

// Hi-hat: six detuned square partials (the metal) and noise through two
// high-pass stages. Closed hats are made by cutting the note early.
XmInstrument make_hihat() {
    const int rel = 24;
    const double rate = playback_rate(rel);
    const int n = 4014;
    const double partials[6] = {410.6, 608.8, 739.2, 1045.4, 1080.0, 1600.0};
    Noise noise{0xC0FFEEu};
    HighPass hp1{0.55}, hp2{0.55};
    std::vector<double> s(n);
    for (int i = 0; i < n; i++) {
        const double t = i / rate;
        double metal = 0;
        for (double f : partials) metal += sine(2 * pi * f * 3.3 * t) > 0 ? 1.0 : -1.0;
        const double x = hp2.step(hp1.step(metal * 0.12 + noise.next()));
        const double tail = i > n - 300 ? (n - i) / 300.0 : 1.0;
        s[static_cast<size_t>(i)] = x * expo(-t / 0.05) * tail;
    }
    XmInstrument inst;
    inst.name = "hihat";
    inst.sample = {.name = "hihat 8-bit", .values = quantise(s, 0.9, false), .panning = 150,
                   .relative_note = rel};
    inst.volume_envelope = {{{0, 64}, {4, 50}, {14, 24}, {40, 0}}, 0, 0, 0, 1};
    return inst;
}

// Band-limited saw-like cycle: partials 1..top, the upper ones softened.
double saw_cycle(double phase, int top, double softness) {
    double v = 0;
    for (int h = 1; h <= top; h++) v += sine(h * phase) / h / (1 + (h / softness) * (h / softness));
    return v;
}

// Bass: a bright attack of eight cycles settling into one looped cycle of a
// softened saw with a sine sub. 64 samples per cycle.
XmInstrument make_bass() {
    const int period = 64, attack_cycles = 8;
    const int n = period * (attack_cycles + 1);
    std::vector<double> s(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        const double phase = 2 * pi * (i % period) / period;
        const double bright = i < period * attack_cycles ? 1.0 - static_cast<double>(i) / (period * attack_cycles) : 0.0;
        const double soft = 4.0 + 8.0 * bright;
        s[static_cast<size_t>(i)] = saw_cycle(phase, 24, soft) + 0.6 * sine(phase);
    }
    XmInstrument inst;
    inst.name = "bass";
    inst.sample = {.name = "bass 16-bit loop", .values = quantise(s, 0.92, true), .sixteen_bit = true,
                   .loop_type = xm_forward_loop, .loop_start = static_cast<uint32_t>(period * attack_cycles),
                   .loop_length = static_cast<uint32_t>(period), .finetune = 2, .relative_note = 12};
    inst.volume_envelope = {{{0, 64}, {5, 54}, {24, 44}}, 2, 0, 0, 1 | 2};
    inst.fadeout = 2200;
    return inst;
}

// Pad: three saws detuned by whole cycles over a 4096-sample loop (63, 64
// and 65 cycles), so the chorus beats stay seamless at the loop point.
// 16-bit: it sounds through most of the song, and 8 bits would hiss.
XmInstrument make_pad() {
    const int n = 4096;
    const int cycles[3] = {63, 64, 65};
    const double offsets[3] = {0.0, 2.1, 4.4};
    std::vector<double> s(n);
    for (int i = 0; i < n; i++) {
        double v = 0;
        for (int k = 0; k < 3; k++) v += saw_cycle(2 * pi * cycles[k] * i / n + offsets[k], 30, 7.0);
        s[static_cast<size_t>(i)] = v;
    }
    XmInstrument inst;
    inst.name = "pad";
    inst.sample = {.name = "pad 16-bit loop", .values = quantise(s, 0.95, true), .sixteen_bit = true,
                   .loop_type = xm_forward_loop,
                   .loop_start = 0, .loop_length = n, .finetune = 2, .relative_note = 12};
    inst.volume_envelope = {{{0, 0}, {14, 44}, {42, 60}, {84, 52}}, 3, 0, 0, 1 | 2};
    inst.panning_envelope = {{{0, 32}, {56, 20}, {168, 44}, {224, 32}}, 0, 0, 3, 1 | 4};
    inst.vibrato_type = 0;
    inst.vibrato_sweep = 64;
    inst.vibrato_depth = 3;
    inst.vibrato_rate = 5;
    inst.fadeout = 320;
    return inst;
}

// Lead: a pulse whose width sways once over a 16-cycle loop, mixed with a
// little saw. 128 samples per cycle.
XmInstrument make_lead() {
    const int period = 128, cycles = 16, n = period * cycles;
    std::vector<double> s(n);
    for (int i = 0; i < n; i++) {
        const double phase = 2 * pi * (i % period) / period;
        const double width = pi * (1 + 0.3 * sine(2 * pi * i / n));
        const double pulse = saw_cycle(phase, 20, 12.0) - saw_cycle(phase - width, 20, 12.0);
        s[static_cast<size_t>(i)] = pulse + 0.45 * saw_cycle(phase, 20, 12.0);
    }
    XmInstrument inst;
    inst.name = "lead";
    inst.sample = {.name = "lead 16-bit loop", .values = quantise(s, 0.9, true), .sixteen_bit = true,
                   .loop_type = xm_forward_loop, .loop_start = 0, .loop_length = n, .finetune = 2,
                   .relative_note = 24};
    inst.volume_envelope = {{{0, 0}, {2, 64}, {10, 54}, {36, 46}}, 3, 0, 0, 1 | 2};
    inst.vibrato_type = 0;
    inst.vibrato_sweep = 48;
    inst.vibrato_depth = 5;
    inst.vibrato_rate = 14;
    inst.fadeout = 1100;
    return inst;
}

// A cosine series is mirror-symmetric about phase 0 and phase pi, so half a
// cycle played back and forth (a ping-pong loop) is the whole waveform.
// `attack` cycles of a brighter tone come first and end at phase 0.
std::vector<double> mirrored_tone(int period, int attack, const std::vector<double>& body,
                                  const std::vector<double>& extra) {
    const int half = period / 2, n = period * attack + half;
    std::vector<double> s(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        const double phase = 2 * pi * (i - period * attack + 0.5) / period;
        const double fade = i < period * attack ? 1.0 - static_cast<double>(i) / (period * attack) : 0.0;
        double v = 0;
        for (int h = 1; h <= static_cast<int>(body.size()); h++)
            v += body[static_cast<size_t>(h - 1)] * cosine(h * phase);
        for (int h = 1; h <= static_cast<int>(extra.size()); h++)
            v += fade * fade * extra[static_cast<size_t>(h - 1)] * cosine(h * phase);
        s[static_cast<size_t>(i)] = v;
    }
    return s;
}

// Stab: a brassy chord tone with a hard attack.
XmInstrument make_stab() {
    std::vector<double> body, extra;
    for (int h = 1; h <= 24; h++) {
        body.push_back(rudin_shapiro(h) / h / (1 + (h / 9.0) * (h / 9.0)));
        extra.push_back(rudin_shapiro(h + 5) * 0.6 / (1 + h / 6.0));
    }
    const int period = 64, attack = 4;
    XmInstrument inst;
    inst.name = "stab";
    inst.sample = {.name = "stab 8-bit ping-pong", .values = quantise(mirrored_tone(period, attack, body, extra), 0.95, false),
                   .loop_type = xm_pingpong_loop, .loop_start = static_cast<uint32_t>(period * attack),
                   .loop_length = static_cast<uint32_t>(period / 2), .finetune = 2, .relative_note = 12};
    inst.volume_envelope = {{{0, 64}, {3, 52}, {9, 30}, {22, 12}, {40, 0}}, 0, 0, 0, 1};
    inst.panning_envelope = {{{0, 26}, {8, 38}, {20, 32}}, 0, 0, 0, 1};
    inst.fadeout = 2000;
    return inst;
}

// Pluck: a hollow square-like tone whose upper partials die away over
// eight cycles; its volume envelope gates once per row while held.
XmInstrument make_pluck() {
    std::vector<double> body, extra;
    for (int h = 1; h <= 20; h++) {
        const double odd = (h % 2 == 1) ? 1.0 : 0.15;
        body.push_back(rudin_shapiro(h) * odd / h / (1 + (h / 6.0) * (h / 6.0)));
        extra.push_back(rudin_shapiro(h + 2) * 0.8 / h);
    }
    const int period = 64, attack = 8;
    XmInstrument inst;
    inst.name = "pluck";
    inst.sample = {.name = "pluck 8-bit ping-pong", .values = quantise(mirrored_tone(period, attack, body, extra), 0.95, false),
                   .loop_type = xm_pingpong_loop, .loop_start = static_cast<uint32_t>(period * attack),
                   .loop_length = static_cast<uint32_t>(period / 2), .finetune = 2, .relative_note = 12};
    // Decay, then a one-row pulse (7 ticks) repeating from point 2 to 4.
    inst.volume_envelope = {{{0, 64}, {4, 36}, {7, 46}, {10, 16}, {14, 46}}, 0, 2, 4, 1 | 4};
    inst.panning_envelope = {{{0, 32}, {14, 16}, {42, 48}, {56, 32}}, 0, 0, 3, 1 | 4};
    inst.fadeout = 900;
    return inst;
}

// Crash: a burst of metal and noise, then a looped noise tail that the
// volume envelope fades.
XmInstrument make_crash() {
    const int rel = 24;
    const double rate = playback_rate(rel);
    const int attack = 2048, tail = 4096, n = attack + tail;
    Noise noise{0x5EED5u};
    HighPass hp{0.7};
    std::vector<double> s(static_cast<size_t>(n));
    for (int i = 0; i < attack; i++) {
        const double t = i / rate;
        const double metal = sine(2 * pi * 3120 * t) * 0.3 + sine(2 * pi * 5470 * t) * 0.2;
        const double level = 0.55 + 0.45 * expo(-t / 0.012);
        s[static_cast<size_t>(i)] = (hp.step(noise.next()) + metal * expo(-t / 0.02)) * level;
    }
    // The tail is high-passed around its own loop so its ends join.
    std::vector<double> loop(tail);
    for (double& v : loop) v = noise.next();
    for (int i = 0; i < tail; i++) {
        const double previous = loop[static_cast<size_t>((i + tail - 1) % tail)];
        s[static_cast<size_t>(attack + i)] = 0.55 * 0.7 * (loop[static_cast<size_t>(i)] - previous) / 1.4;
    }
    XmInstrument inst;
    inst.name = "crash";
    inst.sample = {.name = "crash 8-bit loop", .values = quantise(s, 0.92, false), .loop_type = xm_forward_loop,
                   .loop_start = attack, .loop_length = tail, .panning = 110, .relative_note = rel};
    inst.volume_envelope = {{{0, 64}, {5, 50}, {30, 30}, {80, 12}, {150, 0}}, 0, 0, 0, 1};
    inst.panning_envelope = {{{0, 32}, {30, 18}, {80, 46}, {150, 32}}, 0, 0, 0, 1};
    inst.fadeout = 600;
    return inst;
}

}  // namespace

std::vector<XmInstrument> make_instruments() {
    return {make_kick(), make_snare(), make_hihat(), make_bass(), make_pad(),
            make_lead(), make_stab(), make_crash(), make_pluck()};
}
