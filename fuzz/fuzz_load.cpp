// Loads any bytes as a module and frees the result. Odd-sized inputs go
// through a sample supplier that fills every buffer it is given to the byte
// count promised, so a buffer shorter than that count shows as an overflow.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "module.h"
#include "song_invariants.h"

namespace {

void fill_sample(void* buffer, int32_t byte_count, int32_t, int32_t, int32_t) {
    if (byte_count > 0) std::memset(buffer, 0x5A, static_cast<size_t>(byte_count));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INT32_MAX) return 0;
    ByteSpan span{data, static_cast<int32_t>(size)};
    LoadReport report;
    Module* song = module_load(span_source, &span, &report, (size & 1) ? fill_sample : nullptr);
    // A refused module says why; a loaded one keeps every promise the
    // player and the mixer rely on.
    if (!song && report.error.empty()) __builtin_trap();
    if (song) {
        const std::string fault = song_fault(*song);
        if (!fault.empty()) {
            std::fprintf(stderr, "loaded song broken: %s\n", fault.c_str());
            __builtin_trap();
        }
    }
    module_free(song);
    return 0;
}
