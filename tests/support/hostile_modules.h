// A table of hostile modules shared by the loader and playback tests and
// written into the fuzz seed corpora: lying counts and lengths, values out
// of every range, endless loops and jumps nowhere.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "player.h"
#include "xm_writer.h"

enum class Outcome { loads, refused, either };

struct HostileCase {
    std::string name;
    std::vector<uint8_t> bytes;
    Outcome expect = Outcome::loads;
    // When refused: words the reason must hold (empty: any reason).
    std::string error_part;
    // When loaded: what the repair must have made of it; returns the first
    // difference, or an empty string.
    std::function<std::string(const Module&)> check;
};

std::vector<HostileCase> hostile_cases();

// A module with a bit of every structure: two patterns (packed and plain),
// an instrument with envelopes and two samples (8-bit forward loop, 16-bit
// ping-pong loop) and a second instrument without samples.
XmModuleSpec hostile_full_module();
// Where the first sample header of the first instrument starts in the file
// that xm_write makes of `spec`.
size_t hostile_first_sample_header(const XmModuleSpec& spec);

// The full module with a sample stored as 4-bit ADPCM and an instrument of
// 20 samples, played from both, written in each layout the loader reads:
// 1.04, 1.03 and 1.02.
struct NamedModule {
    std::string name;
    XmModuleSpec spec;
};
std::vector<NamedModule> hostile_layout_modules();
