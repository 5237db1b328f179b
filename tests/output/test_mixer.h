// One mixer at 44,100 Hz for the tests that set voices up by hand, and the
// switch between its eight-frame and frame-by-frame paths.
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

inline void allow_vector_path(bool allowed) { test_mixer().vector_path = allowed && vector_path_available(); }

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
