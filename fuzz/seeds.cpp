// Writes the seed modules of the fuzz corpora: small modules that between
// them reach every structure of the file and every part of the player, so
// the fuzzers start from inputs that load and play. Usage: fuzz_seeds DIR
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ft2_rows.h"
#include "hostile_modules.h"
#include "xm_writer.h"

namespace {

std::vector<int16_t> wave(int length, int amplitude, bool sixteen_bit) {
    std::vector<int16_t> values;
    for (int i = 0; i < length; i++) {
        double v = std::sin(i * 6.283185 / 16.0) * amplitude;
        values.push_back(static_cast<int16_t>(sixteen_bit ? v * 256 : v));
    }
    return values;
}

XmSampleSpec looped(int length, uint8_t loop_type, uint32_t start, uint32_t loop_length, bool sixteen_bit) {
    XmSampleSpec s;
    s.values = wave(length, 100, sixteen_bit);
    s.sixteen_bit = sixteen_bit;
    s.loop_type = loop_type;
    s.loop_start = start;
    s.loop_length = loop_length;
    return s;
}

// One note on every track of the first row, instrument 1.
XmModuleSpec basic(int tracks) {
    XmModuleSpec m;
    m.channels = tracks;
    m.patterns.push_back(xm_pattern(16, tracks));
    for (int c = 0; c < tracks; c++)
        xm_cell(m.patterns[0], tracks, 0, c, Cell{static_cast<uint8_t>(49 + c), 1, 0, 0, 0});
    m.instruments.push_back(xm_instrument(looped(32, 1, 0, 32, false)));
    return m;
}

// Every effect and every volume-column range, notes and key-offs between.
XmModuleSpec effects(bool linear) {
    const int tracks = 8;
    XmModuleSpec m;
    m.channels = tracks;
    m.flags = linear ? 1 : 0;
    m.orders = {0, 1, 0};
    XmPatternSpec p = xm_pattern(64, tracks);
    for (int r = 0; r < 64; r++) {
        for (int c = 0; c < tracks; c++) {
            const int i = r * tracks + c;
            Cell n{};
            if (i % 3 == 0) n.note = static_cast<uint8_t>(1 + (i * 7) % 96);
            if (i % 11 == 5) n.note = 97;
            if (i % 4 == 0) n.instrument = static_cast<uint8_t>(1 + i % 2);
            n.volume_column = static_cast<uint8_t>(i % 5 == 0 ? 0x10 + (i * 13) % 0xF0 : 0);
            n.effect = static_cast<uint8_t>(i % 36);
            n.param = static_cast<uint8_t>(n.effect == 14 ? ((i / 36) % 16) << 4 | (i % 4)
                                                          : (i * 37) % 256);
            // Keep the song moving: no stops, no far jumps.
            if (n.effect == 15 && n.param == 0) n.param = 6;
            if (n.effect == 11) n.param = 1;
            xm_cell(p, tracks, r, c, n);
        }
    }
    m.patterns.push_back(p);
    m.patterns.push_back(basic(tracks).patterns[0]);
    m.instruments.push_back(xm_instrument(looped(64, 1, 8, 40, false)));
    m.instruments.push_back(xm_instrument(looped(48, 2, 4, 30, true)));
    m.instruments[1].samples[0].finetune = -40;
    m.instruments[1].samples[0].relative_note = 12;
    return m;
}

// Volume and panning envelopes with sustain and loops, fade-out and
// auto-vibrato, keyed off halfway.
XmModuleSpec envelopes() {
    XmModuleSpec m = basic(2);
    XmInstrumentSpec& inst = m.instruments[0];
    inst.vol_envelope = {{0, 0}, {4, 64}, {10, 32}, {20, 48}, {40, 0}};
    inst.pan_envelope = {{0, 32}, {8, 0}, {16, 64}};
    inst.vol_type = 7;
    inst.vol_sustain = 2;
    inst.vol_loop_start = 1;
    inst.vol_loop_end = 3;
    inst.pan_type = 5;
    inst.pan_loop_start = 0;
    inst.pan_loop_end = 2;
    inst.fadeout = 800;
    inst.vibrato_type = 1;
    inst.vibrato_sweep = 4;
    inst.vibrato_depth = 8;
    inst.vibrato_rate = 20;
    xm_cell(m.patterns[0], 2, 8, 0, Cell{97, 0, 0, 0, 0});
    xm_cell(m.patterns[0], 2, 12, 1, Cell{0, 0, 0, 20, 0});
    return m;
}

// Samples of every loop kind and width in one instrument, chosen by keymap.
XmModuleSpec samples() {
    XmModuleSpec m = basic(4);
    XmInstrumentSpec inst;
    inst.samples = {looped(40, 0, 0, 0, false), looped(40, 1, 10, 30, false), looped(40, 2, 5, 20, false),
                    looped(40, 0, 0, 0, true), looped(40, 1, 0, 40, true), looped(40, 3, 39, 1, true)};
    for (int k = 0; k < 96; k++) inst.keymap[k] = static_cast<uint8_t>(k % 6);
    inst.vol_envelope = {{0, 64}, {10, 0}};
    inst.vol_type = 1;
    m.instruments = {inst, XmInstrumentSpec{}};
    XmPatternSpec& p = m.patterns[0];
    for (int c = 0; c < 4; c++) {
        xm_cell(p, 4, 4, c, Cell{static_cast<uint8_t>(1 + c * 20), 1, 0, 9, 1});
        xm_cell(p, 4, 8, c, Cell{static_cast<uint8_t>(60 + c), 2, 0x40, 0, 0});
    }
    return m;
}

// Several patterns, an order table with repeats and a restart position,
// plain and packed cells, an empty pattern and loops, breaks and delays.
XmModuleSpec orders() {
    const int tracks = 3;
    XmModuleSpec m = basic(tracks);
    m.orders = {0, 1, 2, 1, 3};
    m.restart_position = 1;
    XmPatternSpec plain = xm_pattern(8, tracks);
    plain.packed = false;
    xm_cell(plain, tracks, 0, 0, Cell{30, 1, 0x30, 14, 0x60});
    xm_cell(plain, tracks, 3, 0, Cell{0, 0, 0, 14, 0x62});
    xm_cell(plain, tracks, 5, 1, Cell{0, 0, 0, 14, 0xE2});
    XmPatternSpec empty = xm_pattern(4, tracks);
    empty.empty = true;
    XmPatternSpec jumps = xm_pattern(10, tracks);
    xm_cell(jumps, tracks, 2, 0, Cell{40, 1, 0, 15, 0x03});
    xm_cell(jumps, tracks, 4, 1, Cell{0, 0, 0, 15, 200});
    xm_cell(jumps, tracks, 6, 2, Cell{0, 0, 0, 13, 0x05});
    m.patterns.push_back(plain);
    m.patterns.push_back(empty);
    m.patterns.push_back(jumps);
    return m;
}

// Samples stored as 4-bit ADPCM, 8-bit and looped, next to a plain one,
// each chosen by the keymap.
XmModuleSpec adpcm() {
    XmModuleSpec m = basic(4);
    XmInstrumentSpec inst;
    for (int j = 0; j < 3; j++) {
        XmSampleSpec s;
        s.reserved = 0xAD;
        s.adpcm_table = {0, 1, 2, 4, 8, 16, 32, 64, -1, -2, -4, -8, -16, -32, -64, -128};
        for (int k = 0; k < 40 + j * 7; k++) s.adpcm_indices.push_back(static_cast<uint8_t>((k * (3 + j)) % 16));
        s.loop_type = static_cast<uint8_t>(j);
        s.loop_start = 4;
        s.loop_length = 30;
        inst.samples.push_back(s);
    }
    inst.samples.push_back(looped(40, 1, 0, 40, false));
    for (int k = 0; k < 96; k++) inst.keymap[k] = static_cast<uint8_t>(k % 4);
    m.instruments = {inst};
    for (int c = 0; c < 4; c++) xm_cell(m.patterns[0], 4, 6, c, Cell{static_cast<uint8_t>(1 + c * 25), 1, 0, 0, 0});
    return m;
}

// An instrument of 32 samples, the keymap naming each of them and beyond.
XmModuleSpec many_samples() {
    XmModuleSpec m = basic(4);
    XmInstrumentSpec inst;
    for (int j = 0; j < 32; j++) inst.samples.push_back(looped(8 + j, static_cast<uint8_t>(j % 3), 2, 6, j % 2 == 1));
    for (int k = 0; k < 96; k++) inst.keymap[k] = static_cast<uint8_t>(k % 36);
    m.instruments = {inst};
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 4; c++) xm_cell(m.patterns[0], 4, r, c, Cell{static_cast<uint8_t>(1 + (r * 4 + c) * 3 % 96), 1, 0, 0, 0});
    return m;
}

// A module written in the layout of an older version.
XmModuleSpec as_version(XmModuleSpec m, uint16_t version) {
    m.version = version;
    return m;
}

bool save(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir + "/" + name + ".xm";
    if (write_file(path, bytes)) return true;
    std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
    return false;
}

// A file name from a case name: lower-case letters, digits and '_'.
std::string file_name(const std::string& name, const std::string& prefix = "hostile_") {
    std::string out = prefix;
    for (char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
        else if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
        else if (out.back() != '_') out += '_';
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = save(dir, "basic", xm_write(basic(1))) && save(dir, "wide", xm_write(basic(32))) &&
              save(dir, "effects_linear", xm_write(effects(true))) &&
              save(dir, "effects_amiga", xm_write(effects(false))) && save(dir, "envelopes", xm_write(envelopes())) &&
              save(dir, "samples", xm_write(samples())) && save(dir, "orders", xm_write(orders())) &&
              save(dir, "adpcm", xm_write(adpcm())) && save(dir, "samples_32", xm_write(many_samples())) &&
              save(dir, "version_1_03_envelopes", xm_write(as_version(envelopes(), 0x0103))) &&
              save(dir, "version_1_03_samples", xm_write(as_version(samples(), 0x0103))) &&
              save(dir, "version_1_02_orders", xm_write(as_version(orders(), 0x0102))) &&
              save(dir, "version_1_02_effects", xm_write(as_version(effects(false), 0x0102))) &&
              save(dir, "version_1_02_adpcm", xm_write(as_version(adpcm(), 0x0102)));
    // The hostile modules of the tests.
    for (const HostileCase& c : hostile_cases()) ok = save(dir, file_name(c.name), c.bytes) && ok;
    // Where pattern loops, delays, breaks and jumps meet, and odd files.
    for (const RowsCase& c : ft2_rows_cases()) ok = save(dir, file_name(c.name, "rows_"), c.bytes) && ok;
    return ok ? 0 : 1;
}
