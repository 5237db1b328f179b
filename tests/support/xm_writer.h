// Builds small XM modules in a few lines, for tests, seed corpora and tools.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "module.h"

struct XmSampleSpec {
    std::vector<int16_t> values;  // plain values; 8-bit samples use the low byte range -128..127
    // When not empty, a stereo sample (type bit 0x20): `values` is its left
    // channel and these its right, as many; stored left block, then right
    // block, each delta-coded, the lengths counting both.
    std::vector<int16_t> right_values;
    bool sixteen_bit = false;
    uint8_t loop_type = 0;       // bits 0-1 of the type byte: 1 forward, 2 ping-pong
    uint32_t loop_start = 0;     // in samples
    uint32_t loop_length = 0;    // in samples
    uint8_t volume = 64;
    int8_t finetune = 0;
    uint8_t panning = 128;
    int8_t relative_note = 0;
    uint8_t reserved = 0;        // 0xAD marks 4-bit ADPCM data
    // When set, written as the header's byte length instead of the real one.
    int64_t length_override = -1;
    // When set, the data is written as 4-bit ADPCM: the delta table, then one
    // table index per value, two to a byte, low nibble first; `values` is not
    // used and the header's length is the number of indices.
    std::array<int8_t, 16> adpcm_table{};
    std::vector<uint8_t> adpcm_indices;
    std::string name = "sample";  // 22 bytes in the file, cut or padded with NULs
};

struct XmInstrumentSpec {
    std::vector<XmSampleSpec> samples;
    uint8_t keymap[96] = {};
    std::vector<EnvelopePoint> vol_envelope;  // at most 12 are written
    std::vector<EnvelopePoint> pan_envelope;
    uint8_t vol_point_count_override = 0xFF;  // 0xFF: the vector's size
    uint8_t pan_point_count_override = 0xFF;
    uint8_t vol_sustain = 0, vol_loop_start = 0, vol_loop_end = 0;
    uint8_t pan_sustain = 0, pan_loop_start = 0, pan_loop_end = 0;
    uint8_t vol_type = 0, pan_type = 0;
    uint8_t vibrato_type = 0, vibrato_sweep = 0, vibrato_depth = 0, vibrato_rate = 0;
    uint16_t fadeout = 0;  // as in the file (the loader doubles it)
    int64_t sample_count_override = -1;
    std::string name = "instrument";  // 22 bytes in the file
};

struct XmPatternSpec {
    int rows = 64;
    std::vector<Cell> cells;  // rows x channels, empty when not set
    bool packed = true;       // false: every cell stored as five plain bytes
    bool empty = false;       // true: packed size 0, no cell data
    // Above the layout's header size: written as the header's length, the
    // header padded to it with 0xFF bytes.
    uint32_t header_length = 0;
    // At least 0: only the cells of the first `rows_written` rows are
    // written, the data size saying so.
    int rows_written = -1;
};

struct XmModuleSpec {
    std::string name = "test module";  // 20 bytes in the file
    std::string tracker = "vornquix tests";  // 20 bytes
    int channels = 4;
    std::vector<uint8_t> orders = {0};
    int song_length = -1;  // -1: orders.size()
    int restart_position = 0;
    uint16_t flags = 1;    // linear frequency table
    int speed = 6;
    int bpm = 125;
    uint16_t version = 0x0104;
    // The version whose layout is written; 0: the one `version` names. Up to
    // 1.03 instruments and sample headers come before the patterns and all
    // sample data after them; 1.02 has 8-byte pattern headers.
    uint16_t layout = 0;
    uint32_t header_size = 276;
    int pattern_count = -1;  // -1: patterns.size()
    int instrument_count = -1;
    std::vector<XmPatternSpec> patterns;
    std::vector<XmInstrumentSpec> instruments;
};

// A pattern of `rows` empty rows for `channels` tracks.
XmPatternSpec xm_pattern(int rows, int channels);
// Sets one cell of a pattern built by xm_pattern.
void xm_cell(XmPatternSpec& pattern, int channels, int row, int channel, Cell note);
// A cell from plain numbers: note 1..96 (0 none), instrument, volume column, effect, parameter.
inline Cell cell_of(int note, int instrument, int volume = 0, int effect = 0, int param = 0) {
    return Cell{static_cast<uint8_t>(note), static_cast<uint8_t>(instrument), static_cast<uint8_t>(volume),
                static_cast<uint8_t>(effect), static_cast<uint8_t>(param)};
}
// An instrument with one sample mapped on every note.
XmInstrumentSpec xm_instrument(XmSampleSpec sample);

// Where the parts of a written module begin.
struct XmOffsets {
    size_t patterns = 0;
    size_t instruments = 0;
    size_t sample_data = 0;  // the first sample's data
};

std::vector<uint8_t> xm_write(const XmModuleSpec& module, XmOffsets* offsets = nullptr);

// Writes `bytes` to a new file at `path` (replacing one there); false unless
// all of it was written and the file closed.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// Loads bytes through the span source; null when refused.
Module* xm_load_bytes(const std::vector<uint8_t>& bytes, LoadReport* report = nullptr);

// A loaded module that frees itself.
struct ModuleDeleter {
    void operator()(Module* module) const { module_free(module); }
};
using OwnedModule = std::unique_ptr<Module, ModuleDeleter>;
