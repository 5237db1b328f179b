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
