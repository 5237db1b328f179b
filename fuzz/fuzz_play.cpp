// Loads any bytes as a module and, when it loads, mixes a few seconds of it
// offline through a playback (with one of the interpolations), checking after every block that its ticks
// last at least a frame, its samples are finite and the song position is
// inside the song. Hangs show as libFuzzer timeouts, bad reads and arithmetic as
// sanitizer findings.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "play_checks.h"
#include "song_invariants.h"

namespace {

// About 4 seconds of sound: the first rows of most modules, and many
// passes through short ones.
constexpr int blocks = 200;

void fail(const char* what, const std::string& fault) {
    std::fprintf(stderr, "%s: %s\n", what, fault.c_str());
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INT32_MAX) return 0;
    Module* song = module_load_bytes(data, static_cast<int32_t>(size));
    if (!song) return 0;
    std::string fault = song_fault(*song);
    if (!fault.empty()) fail("loaded song broken", fault);
    // Each of the three interpolations gets a third of the inputs.
    fault = play_fault(*song, blocks, static_cast<Interpolation>(size % 3));
    if (!fault.empty()) fail("playing", fault);
    module_free(song);
    return 0;
}
