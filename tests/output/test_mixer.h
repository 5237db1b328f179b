// One mixer at 44,100 Hz for the tests that set voices up by hand, and the
// switch between its paths: frame by frame, eight frames in 256-bit
// registers, and the steady runs in 512-bit ones. mixer_start takes the
// best the processor has: set a path after it.
#pragma once

#include "output.h"

inline Mixer& test_mixer() {
    static Mixer mixer = [] {
        Mixer m;
        mixer_start(m, 44100);
        return m;
    }();
    return mixer;
}

enum class MixPath { scalar, vector, wide };

// Where the processor lacks a path, the next narrower one runs instead.
inline void use_path(MixPath path, Mixer& mixer = test_mixer()) {
    mixer.vector_path = path != MixPath::scalar && vector_path_available();
    mixer.wide_path = path == MixPath::wide && wide_path_available();
}

inline const char* path_name(MixPath path) {
    return path == MixPath::scalar ? "scalar" : path == MixPath::vector ? "vector" : "wide";
}

constexpr MixPath all_paths[] = {MixPath::wide, MixPath::vector, MixPath::scalar};

// Whether two voices hold the same values, field by field.
inline bool same_voice(const Voice& a, const Voice& b) {
    const StepCache& c = a.step_cache;
    const StepCache& d = b.step_cache;
    return a.sample == b.sample && a.slot == b.slot && a.mix_volume == b.mix_volume &&
           a.mix_panning == b.mix_panning && a.left_volume == b.left_volume && a.right_volume == b.right_volume &&
           a.position == b.position && a.position_frac == b.position_frac && a.speed_frac == b.speed_frac &&
           a.speed_int == b.speed_int && a.direction == b.direction && a.ramp_target_left == b.ramp_target_left &&
           a.ramp_target_right == b.ramp_target_right && a.ramp_left == b.ramp_left && a.ramp_right == b.ramp_right &&
           a.ramp_step_left == b.ramp_step_left && a.ramp_step_right == b.ramp_step_right &&
           a.ramp_count == b.ramp_count && c.valid == d.valid && c.linear == d.linear && c.period == d.period &&
           c.period_delta == d.period_delta && c.rate == d.rate && c.speed_int == d.speed_int &&
           c.speed_frac == d.speed_frac;
}
