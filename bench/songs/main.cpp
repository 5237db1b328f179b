// vornquix-bench-songs FOLDER: writes four modules of about a minute each for
// the peer comparison: dense looped chords on 32 tracks, effects and
// envelopes on 8 tracks, retriggered one-shot drums on 16 tracks with Amiga
// periods, and an effect on every row of 10 tracks.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "xm_writer.h"

namespace {

constexpr double pi = 3.141592653589793;

enum class Shape { sine, saw, square, noise };

// Builds a 16-bit sample whose tone shapes repeat every 64 values (i % 64), scaled to ±20,000.
// Noise comes from a linear congruential generator seeded with 12345 + seed, so the same arguments
// always give the same values and the written modules match from run to run.
XmSampleSpec waveform(Shape shape, int length, uint8_t loop_type, int seed) {
    XmSampleSpec s;
    s.sixteen_bit = true;
    uint32_t noise = 12345u + static_cast<uint32_t>(seed);
    for (int i = 0; i < length; i++) {
        const double phase = static_cast<double>(i % 64) / 64.0;
        double v = 0;
        switch (shape) {
        case Shape::sine: v = std::sin(2 * pi * phase); break;
        case Shape::saw: v = 2 * phase - 1; break;
        case Shape::square: v = phase < 0.5 ? 0.8 : -0.8; break;
        case Shape::noise:
            noise = noise * 1103515245u + 12345u;
            // (noise >> 16) & 0x7FFF keeps 15 bits, 0..32767. Dividing by 16384 and subtracting 1
            // gives -1 up to just under 1. The exponential then fades it to about 37% (e^-1) by i
            // = length / 5, for example at value 600 of a 3,000-value drum.
            v = (static_cast<double>(noise >> 16 & 0x7FFF) / 16384.0 - 1.0) * std::exp(-i / (length / 5.0));
            break;
        }
        s.values.push_back(static_cast<int16_t>(v * 20000));
    }
    s.loop_type = loop_type;
    // A looped sample loops its last three quarters. Length 512 gives loop_start 128 and
    // loop_length 384, ending at the sample's end. Loop type 0 leaves both at zero.
    s.loop_start = loop_type ? static_cast<uint32_t>(length / 4) : 0;
    s.loop_length = loop_type ? static_cast<uint32_t>(length - length / 4) : 0;
    return s;
}

// Arguments follow Cell's field order: key, instrument (1-based in these songs), volume column,
// effect, parameter. Calls with key 0 and instrument 0 give cells that carry only a volume or an
// effect.
Cell note(int key, int instrument, uint8_t volume = 0, uint8_t effect = 0, uint8_t param = 0) {
    return Cell{static_cast<uint8_t>(key), static_cast<uint8_t>(instrument), volume, effect, param};
}

XmModuleSpec dense_chords() {
    XmModuleSpec m;
    m.name = "dense chords";
    m.channels = 32;
    m.speed = 6;
    m.bpm = 125;
    const Shape shapes[] = {Shape::sine, Shape::saw, Shape::square, Shape::saw};
    for (int i = 0; i < 4; i++) m.instruments.push_back(xm_instrument(waveform(shapes[i], 512 + 256 * i, 1, i)));
    for (int p = 0; p < 4; p++) {
        XmPatternSpec pattern = xm_pattern(64, m.channels);
        for (int c = 0; c < m.channels; c++)
            for (int row = (c % 4); row < 64; row += 8) {
                // Keys span 25..72. For example, channel 3 of pattern 0 on row 3 plays 25 + 24 %
                // 48 = 49.
                const int key = 25 + (c * 7 + p * 5 + row) % 48;
                xm_cell(pattern, m.channels, row, c, note(key, 1 + c % 4, static_cast<uint8_t>(0x30 + c % 16), 10, 0x01));
            }
        m.patterns.push_back(pattern);
    }
    // 8 orders of 64 rows at speed 6 make 3,072 ticks. At 125 BPM a tick is 2.5 / 125 = 0.02 s, so
    // the song lasts about 61 s.
    m.orders = {0, 1, 2, 3, 0, 1, 2, 3};
    return m;
}

XmModuleSpec effects_and_envelopes() {
    XmModuleSpec m;
    m.name = "effects and envelopes";
    m.channels = 8;
    m.speed = 5;
    m.bpm = 140;
    for (int i = 0; i < 4; i++) {
        XmInstrumentSpec inst = xm_instrument(waveform(i % 2 ? Shape::saw : Shape::sine, 2000 + 500 * i, i % 2 ? 2 : 1, i));
        // Points are (tick, value). vol_sustain 3 holds the envelope at {60, 30}, and vol_type 1 |
        // 2 sets both the on and the sustain bits. pan_type 1 sets only the on bit.
        inst.vol_envelope = {{0, 0}, {4, 64}, {20, 40}, {60, 30}, {120, 0}};
        inst.vol_sustain = 3;
        inst.vol_type = 1 | 2;
        inst.pan_envelope = {{0, 20}, {30, 44}, {60, 20}};
        inst.pan_type = 1;
        inst.fadeout = 800;
        inst.vibrato_type = 0;
        inst.vibrato_depth = 4;
        inst.vibrato_rate = 20;
        m.instruments.push_back(inst);
    }
    const uint8_t effects[][2] = {{0, 0x37}, {4, 0x46}, {1, 0x02}, {2, 0x03}, {3, 0x10}, {10, 0x20}, {7, 0x34}, {14, 0x92}};
    for (int p = 0; p < 3; p++) {
        XmPatternSpec pattern = xm_pattern(64, m.channels);
        for (int c = 0; c < m.channels; c++)
            for (int row = 0; row < 64; row += 4) {
                // row / 4 moves each channel one step through the eight effects per note, while c
                // and p shift neighbouring channels and patterns onto different effects.
                const uint8_t* e = effects[(c + row / 4 + p) % 8];
                // Row 12 of every 16 is key 97, a key-off; the other keys span 37..72.
                const int key = row % 16 == 12 ? 97 : 37 + (c * 5 + row + p * 3) % 36;  // some key-offs
                xm_cell(pattern, m.channels, row, c, note(key, 1 + c % 4, 0, e[0], e[1]));
                // Two rows after each note, a cell with no key or instrument carries only effect 4
                // with parameter 0x38.
                xm_cell(pattern, m.channels, row + 2, c, note(0, 0, 0, 4, 0x38));
            }
        m.patterns.push_back(pattern);
    }
    // 10 orders × 64 rows × speed 5 make 3,200 ticks; at 140 BPM that is about 57 s.
    m.orders = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0};
    return m;
}

XmModuleSpec amiga_drums() {
    XmModuleSpec m;
    m.name = "amiga drums";
    m.channels = 16;
    m.flags = 0;  // Amiga periods
    m.speed = 4;
    m.bpm = 150;
    // Three one-shot noise drums (loop type 0) of 3,000, 5,000 and 7,000 values come first, then a
    // 4,000-value square as instrument 4.
    for (int i = 0; i < 3; i++) m.instruments.push_back(xm_instrument(waveform(Shape::noise, 3000 + 2000 * i, 0, i)));
    m.instruments.push_back(xm_instrument(waveform(Shape::square, 4000, 2, 9)));
    for (int p = 0; p < 2; p++) {
        XmPatternSpec pattern = xm_pattern(64, m.channels);
        for (int c = 0; c < m.channels; c++)
            for (int row = c % 2; row < 64; row += 2) {
                const uint8_t offset = (row % 8 == 4) ? 9 : 0;
                xm_cell(pattern, m.channels, row, c,
                        note(30 + (c * 3 + row + p) % 40, 1 + (c + row) % 4, static_cast<uint8_t>(0x20 + c * 2), offset, 0x04));
            }
        m.patterns.push_back(pattern);
    }
    // 12 orders × 64 rows × speed 4 make 3,072 ticks; at 150 BPM, with a tick of 1/60 s, that is
    // 51.2 s.
    m.orders = {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
    return m;
}

// Every row of every track moves something: volume, pitch, panning, the
// sample's position, at three ticks a row, so the voices' gains and steps
// change at nearly every tick and most runs are ramps.
XmModuleSpec dense_effects() {
    XmModuleSpec m;
    m.name = "dense effects";
    m.channels = 10;
    m.speed = 3;
    m.bpm = 150;
    const Shape shapes[] = {Shape::saw, Shape::sine, Shape::square, Shape::saw};
    for (int i = 0; i < 4; i++) {
        XmInstrumentSpec inst = xm_instrument(waveform(shapes[i], 1500 + 700 * i, i % 2 ? 2 : 1, i));
        inst.vol_envelope = {{0, 64}, {8, 40}, {24, 56}, {48, 20}};
        inst.vol_sustain = 2;
        inst.vol_type = 1 | 2;
        inst.pan_envelope = {{0, 12}, {16, 52}, {32, 12}};
        inst.pan_type = 1;
        inst.fadeout = 1200;
        inst.vibrato_depth = 6;
        inst.vibrato_rate = 40;
        m.instruments.push_back(inst);
    }
    // Arpeggio, slides, tone portamento, vibrato and tremolo with volume
    // slides, panning, sample offset, fine slides, retrigger, note delay,
    // panning slides and multi-retrigger.
    const uint8_t effects[][2] = {{0, 0x47},  {1, 0x04},  {2, 0x03},  {3, 0x10},  {4, 0x68},  {5, 0x02},
                                  {6, 0x20},  {7, 0x5A},  {8, 0xC0},  {9, 0x04},  {10, 0x0F}, {10, 0xF0},
                                  {14, 0x13}, {14, 0xA2}, {14, 0xB2}, {14, 0x92}, {14, 0xD1}, {25, 0x40},
                                  {25, 0x04}, {27, 0x34}};
    // Counts the table's pairs (20), so the modulo below follows the table when entries are added.
    constexpr int effect_count = sizeof effects / sizeof effects[0];
    // Set volume, slides down and up, vibrato, panning and panning slides.
    const uint8_t volume_column[] = {0x40, 0x63, 0x72, 0xB4, 0xC8, 0xD2, 0xE3, 0x30};
    for (int p = 0; p < 4; p++) {
        XmPatternSpec pattern = xm_pattern(64, m.channels);
        for (int c = 0; c < m.channels; c++)
            for (int row = 0; row < 64; row++) {
                const uint8_t* e = effects[(c * 3 + row + p * 7) % effect_count];
                const uint8_t volume = volume_column[(c + row / 2 + p) % 8];
                // Notes start on every fourth row, staggered by channel. The key-off on rows 28
                // and 60 only lands where those rows carry a note, which happens on channels 0, 4
                // and 8.
                if ((row + c) % 4 == 0) {
                    const int key = row % 32 == 28 ? 97 : 30 + (c * 7 + row * 3 + p * 5) % 48;  // some key-offs
                    xm_cell(pattern, m.channels, row, c, note(key, 1 + (c + row / 4) % 4, volume, e[0], e[1]));
                } else {
                    xm_cell(pattern, m.channels, row, c, note(0, 0, volume, e[0], e[1]));
                }
            }
        m.patterns.push_back(pattern);
    }
    // 18 orders × 64 rows × speed 3 make 3,456 ticks; at 150 BPM that is 57.6 s.
    m.orders = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1};
    return m;
}

const char* const help_text =
    "Usage: vornquix-bench-songs FOLDER\n"
    "\n"
    "Writes the four modules bench/compare-peers renders into FOLDER, which must\n"
    "exist: dense32.xm (looped chords on 32 tracks), effects8.xm (effects and\n"
    "envelopes on 8 tracks), amiga16.xm (retriggered drums on 16 tracks, Amiga\n"
    "periods) and effects10.xm (an effect on every row of 10 tracks), about a\n"
    "minute each.\n"
    "\n";

}  // namespace

int main(int argc, char** argv) {
    tool_start("vornquix-bench-songs");
    CommandLine command_line;
    cli_setup(command_line, std::string(help_text) + exit_codes_text + "\n");
    std::string dir;
    command_line.app.add_option("FOLDER", dir);
    // A non-negative result from cli_parse is returned at once as the exit code. A negative one
    // lets the tool go on.
    if (const int parsed = cli_parse(command_line, argc, argv); parsed >= 0) return parsed;
    if (dir.empty()) return tool_usage_error("no folder given");
    // All four modules are built before the first file is written.
    const struct {
        const char* name;
        XmModuleSpec module;
    } songs[] = {{"dense32.xm", dense_chords()}, {"effects8.xm", effects_and_envelopes()}, {"amiga16.xm", amiga_drums()},
                   {"effects10.xm", dense_effects()}};
    for (const auto& s : songs) {
        const std::string path = dir + "/" + s.name;
        // Files are written in order, and the first failure ends the tool, so any files already
        // written stay in FOLDER. The reason is appended only when unwritable_reason returns one.
        if (!write_file(path, xm_write(s.module))) {
            const std::string reason = unwritable_reason(path);
            return tool_fail("cannot write " + quote(path) + (reason.empty() ? "" : ": " + reason));
        }
        std::printf("%s\n", path.c_str());
    }
    return exit_done;
}
