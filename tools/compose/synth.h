// Sample synthesis for the song's nine instruments. Only IEEE-exact double
// arithmetic is used (no libm transcendental calls), so the samples come out
// bit for bit the same on every machine and with every optimisation level.
#pragma once

#include <cstdint>
#include <vector>

#include "xm_file.h"

constexpr double pi = 3.14159265358979323846;

double sine(double x);
double cosine(double x);
double expo(double x);              // e^x
double semitones(double n);         // 2^(n / 12)

// Deterministic white noise in -1..1 (xorshift32 from a fixed seed).
struct Noise {
    uint32_t state;
    double next();
};

// Scales `signal` so that its largest magnitude becomes `peak` (of full
// scale, 0..1) and rounds it to 8- or 16-bit values.
std::vector<int16_t> quantise(const std::vector<double>& signal, double peak, bool sixteen_bit);

// The song's instruments, in instrument-number order (1..9).
enum InstrumentNumber : uint8_t {
    kick = 1, snare, hihat, bass, pad, lead, stab, crash, pluck
};
std::vector<XmInstrument> make_instruments();
