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
