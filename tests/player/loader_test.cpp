// The XM loader: fields, cells, samples, refusals and repairs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "player.h"
#include "xm_writer.h"

namespace {

// Writes the spec to bytes and loads them in one step, so each test can describe a module as a
// spec. A refused load gives an OwnedModule that the tests read as false, and report may be null
// when a test does not look at it.
OwnedModule load(const XmModuleSpec& spec, LoadReport* report = nullptr) {
    return OwnedModule(xm_load_bytes(xm_write(spec), report));
}

// Only the values are set, and every other field keeps the XmSampleSpec default. The tests treat
// that default as an 8-bit sample with no loop, so a value v loads as v * 256; for example, 9
// becomes 2304.
XmSampleSpec sample_of(std::vector<int16_t> values) {
    XmSampleSpec s;
    s.values = std::move(values);
    return s;
}

// Every field differs from its neighbours, so a swapped or shifted field shows.
XmModuleSpec distinct_module() {
    XmModuleSpec m;
    m.channels = 3;
    // There are five orders but a song length of 4. The trailing 7 stays in the order table but
    // lies past the song, so it is not counted as a used pattern and does not make pattern_count
    // grow.
    m.orders = {1, 0, 2, 1, 7};
    m.song_length = 4;
    m.restart_position = 2;
    m.flags = 1;
    m.speed = 5;
    m.bpm = 131;
    // xm_cell takes the pattern, its channel count, a row and a channel. This cell is at row 1,
    // channel 2, which the test reads back at index 1 * 3 + 2 = 5.
    XmPatternSpec p0 = xm_pattern(2, 3);
    xm_cell(p0, 3, 1, 2, Cell{49, 2, 0x31, fx_volume, 0x2F});
    XmPatternSpec p1 = xm_pattern(5, 3);
    // Note 97 is the file's key-off, which the loader stores as 255. Row 4, channel 0 is index 4 *
    // 3 + 0 = 12.
    xm_cell(p1, 3, 4, 0, Cell{97, 1, 0x15, fx_extended, 0x61});
    XmPatternSpec p2 = xm_pattern(3, 3);
    // Written without packing, so the plain five-byte cell path is read as well as the packed one.
    p2.packed = false;
    xm_cell(p2, 3, 2, 1, Cell{12, 1, 0x40, fx_tone_porta, 0x08});
    m.patterns = {p0, p1, p2};

    XmInstrumentSpec a;
    XmSampleSpec s8 = sample_of({1, 2, 3, 4, 5, 6, 7, 8});
    s8.loop_type = 1;
    s8.loop_start = 2;
    s8.loop_length = 4;
    s8.volume = 41;
    s8.finetune = -17;
    s8.panning = 203;
    s8.relative_note = -5;
    a.samples.push_back(s8);
    // All 96 keys map to the instrument's only sample.
    for (int i = 0; i < 96; i++) a.keymap[i] = 0;
    a.vol_envelope = {{0, 64}, {7, 33}, {19, 12}};
    a.pan_envelope = {{0, 10}, {3, 50}};
    a.vol_sustain = 1;
    a.vol_loop_start = 0;
    a.vol_loop_end = 2;
    a.pan_sustain = 1;
    a.pan_loop_start = 0;
    a.pan_loop_end = 1;
    a.vol_type = 7;
    a.pan_type = 1;
    a.vibrato_type = 2;
    a.vibrato_sweep = 9;
    a.vibrato_depth = 11;
    a.vibrato_rate = 13;
    // The loaded instrument holds twice this value, 512.
    a.fadeout = 256;

    XmInstrumentSpec b;
    XmSampleSpec s16 = sample_of({1000, -2000, 3000, -4000});
    s16.sixteen_bit = true;
    s16.loop_type = 2;
    s16.loop_start = 1;
    s16.loop_length = 2;
    s16.volume = 23;
    s16.finetune = 90;
    s16.panning = 17;
    s16.relative_note = 12;
    // An empty sample comes first, so the 16-bit one is sample 1 and the empty one must load with
    // length 0 and no data.
    b.samples.push_back(sample_of({}));
    b.samples.push_back(s16);
    // Keys 0 and 50 pick sample 1 and key 95 picks sample 0; after loading, only key 50 is
    // checked.
    b.keymap[0] = 1;
    b.keymap[95] = 0;
    b.keymap[50] = 1;
    // A third instrument with no samples, which must load with sample_count 0 and a null first
    // slot.
    m.instruments = {a, b, XmInstrumentSpec{}};
    return m;
}

// Each expected number is the one set in distinct_module, apart from the loader's own conversions:
// fx_volume reads back as effect 12, fx_tone_porta as 3, key-off as 255, fadeout doubled, and
// 8-bit data widened to 16 bits.
TEST(Loader, FillsEveryFieldFromTheFile) {
    LoadReport report;
    OwnedModule song = load(distinct_module(), &report);
    ASSERT_TRUE(song) << report.error;
    EXPECT_TRUE(report.repairs.empty());
    EXPECT_TRUE(report.warnings.empty());
    EXPECT_FALSE(report.nothing_to_play);
    EXPECT_EQ(song->song_length, 4);
    EXPECT_EQ(song->restart_position, 2);
    EXPECT_EQ(song->channel_count, 3);
    EXPECT_EQ(song->used_pattern_count, 3);  // the 7 after song_length is ignored
    EXPECT_EQ(song->pattern_count, 3);
    EXPECT_EQ(song->instrument_count, 3);
    EXPECT_EQ(song->song_flags, 1);
    EXPECT_EQ(song->default_speed, 5);
    EXPECT_EQ(song->default_bpm, 131);
    // No spec field sets a global volume, and the loaded song starts at 64.
    EXPECT_EQ(song->default_global_volume, 64);
    EXPECT_EQ(song->order_table[4], 7);

    const Pattern& p0 = song->patterns[0];
    EXPECT_EQ(p0.rows, 2);
    // Cells are stored row by row, so index = row * channel_count + channel.
    const Cell& c = p0.cells[1 * 3 + 2];
    EXPECT_EQ(c.note, 49);
    EXPECT_EQ(c.instrument, 2);
    EXPECT_EQ(c.volume_column, 0x31);
    EXPECT_EQ(c.effect, 12);
    EXPECT_EQ(c.param, 0x2F);
    EXPECT_EQ(song->patterns[1].rows, 5);
    EXPECT_EQ(song->patterns[1].cells[12].note, 255);  // key-off
    EXPECT_EQ(song->patterns[1].cells[12].param, 0x61);
    const Cell& u = song->patterns[2].cells[2 * 3 + 1];  // unpacked cells
    EXPECT_EQ(u.note, 12);
    EXPECT_EQ(u.volume_column, 0x40);
    EXPECT_EQ(u.effect, 3);
    EXPECT_EQ(u.param, 8);

    const Instrument& a = song->instruments[0];
    EXPECT_EQ(a.sample_count, 1u);
    EXPECT_EQ(a.volume_envelope.point_count, 3);
    EXPECT_EQ(a.panning_envelope.point_count, 2);
    EXPECT_EQ(a.volume_envelope.points[1].tick, 7);
    EXPECT_EQ(a.volume_envelope.points[1].value, 33);
    EXPECT_EQ(a.panning_envelope.points[1].value, 50);
    EXPECT_EQ(a.volume_envelope.sustain, 1);
    EXPECT_EQ(a.volume_envelope.loop_start, 0);
    EXPECT_EQ(a.volume_envelope.loop_end, 2);
    EXPECT_EQ(a.panning_envelope.loop_end, 1);
    // Type 7 comes through as the flags unchanged here. In EnvelopeFlagsAndFadeOut, by contrast, a
    // one-point envelope loses its flags.
    EXPECT_EQ(a.volume_envelope.flags, 7);
    EXPECT_EQ(a.panning_envelope.flags, 1);
    EXPECT_EQ(a.vibrato_type, 2);
    EXPECT_EQ(a.vibrato_sweep, 9);
    EXPECT_EQ(a.vibrato_depth, 11);
    EXPECT_EQ(a.vibrato_rate, 13);
    EXPECT_EQ(a.fadeout, 512);
    // Slots past sample_count stay null up to max_instrument_samples.
    for (int j = 1; j < max_instrument_samples; j++) EXPECT_EQ(a.samples[j], nullptr);

    const Sample& s8 = *a.samples[0];
    EXPECT_EQ(s8.length, 8u);
    EXPECT_EQ(s8.loop_start, 2u);
    EXPECT_EQ(s8.loop_length, 4u);
    EXPECT_EQ(s8.default_volume, 41);
    EXPECT_EQ(s8.finetune, -17);
    EXPECT_EQ(s8.default_panning, 203u);
    EXPECT_EQ(s8.relative_note, -5);
    // 8-bit data is widened on load, so every sample holds 16-bit values and a value v becomes v *
    // 256. For example, s8.data[7] is 8 * 256 = 2048.
    EXPECT_EQ(s8.bits, 16);
    EXPECT_EQ(s8.loop_mode, loop_forward);
    EXPECT_EQ(s8.data[0], 256);
    EXPECT_EQ(s8.data[7], 8 * 256);
    EXPECT_EQ(s8.data[6], s8.data[2]);  // the guard at the loop end repeats the loop start

    const Instrument& b = song->instruments[1];
    EXPECT_EQ(b.sample_count, 2u);
    EXPECT_EQ(b.keymap[50], 1);
    EXPECT_EQ(b.samples[0]->length, 0u);
    EXPECT_EQ(b.samples[0]->data, nullptr);
    const Sample& s16 = *b.samples[1];
    EXPECT_EQ(s16.length, 4u);
    EXPECT_EQ(s16.loop_start, 1u);
    EXPECT_EQ(s16.loop_length, 2u);
    EXPECT_EQ(s16.loop_mode, loop_pingpong);
    EXPECT_EQ(s16.finetune, 90);
    EXPECT_EQ(s16.relative_note, 12);
    // 16-bit values arrive as written, with no widening.
    EXPECT_EQ(s16.data[1], -2000);
    EXPECT_EQ(s16.data[3], s16.data[2]);  // ping-pong guard repeats the loop's last value
    EXPECT_EQ(song->instruments[2].sample_count, 0u);
    EXPECT_EQ(song->instruments[2].samples[0], nullptr);
}

// Each case turns a valid base module into one the loader must refuse, and the expected reason
// must appear in report.error. The last part loads exactly max_instrument_samples samples, the
// limit that the first case crosses with 33.
TEST(Loader, RefusesWhatCannotBePlayed) {
    struct Case {
        const char* what;
        void (*change)(XmModuleSpec&);
        const char* reason;
    } cases[] = {
        {"33 samples", [](XmModuleSpec& m) { m.instruments[0].samples.assign(33, sample_of({1})); },
         "instrument 1 has 33 samples (at most 32)"},
        {"0 channels", [](XmModuleSpec& m) { m.channels = 0; }, "unsupported channel count 0"},
        {"33 channels", [](XmModuleSpec& m) { m.channels = 33; }, "unsupported channel count 33"},
        {"version 1.01", [](XmModuleSpec& m) { m.version = 0x0101; }, "unsupported XM version 1.01"},
        {"version 1.05", [](XmModuleSpec& m) { m.version = 0x0105; }, "unsupported XM version 1.05"},
        {"version 2.04", [](XmModuleSpec& m) { m.version = 0x0204; }, "unsupported XM version 2.04"},
        {"compressed 16-bit",
         [](XmModuleSpec& m) {
             XmSampleSpec& s = m.instruments[0].samples[0];
             s.sixteen_bit = true;
             // A 16-bit sample whose reserved byte is 0xAD must be refused with the
             // compressed-data reason.
             s.reserved = 0xAD;
         },
         "instrument 1 sample 0: compressed 16-bit sample data is not supported"},
    };
    // The base is a fresh valid module each time: one 4-row, 4-channel pattern and one 3-value
    // sample. That way only c.change can cause the refusal.
    for (const Case& c : cases) {
        XmModuleSpec m;
        m.patterns = {xm_pattern(4, 4)};
        m.instruments = {xm_instrument(sample_of({1, 2, 3}))};
        c.change(m);
        LoadReport report;
        EXPECT_FALSE(load(m, &report)) << c.what;
        EXPECT_NE(report.error.find(c.reason), std::string::npos) << c.what << ": " << report.error;
    }
    XmModuleSpec most;
    most.patterns = {xm_pattern(4, 4)};
    most.instruments = {XmInstrumentSpec{}};
    most.instruments[0].samples.assign(max_instrument_samples, sample_of({1}));
    EXPECT_TRUE(load(most));
}

// Each of the first 17 bytes in turn has bit 0x20 flipped. Every such change must fail with an
// error that mentions the signature, while the untouched bytes must still load.
TEST(Loader, RefusesEveryWrongSignatureByte) {
    std::vector<uint8_t> bytes = xm_write(XmModuleSpec{});
    for (int i = 0; i < 17; i++) {
        std::vector<uint8_t> wrong = bytes;
        wrong[static_cast<size_t>(i)] ^= 0x20;
        LoadReport report;
        EXPECT_EQ(xm_load_bytes(wrong, &report), nullptr) << i;
        EXPECT_NE(report.error.find("signature"), std::string::npos);
    }
    Module* song = xm_load_bytes(bytes);
    EXPECT_NE(song, nullptr);
    module_free(song);
    module_free(nullptr);  // harmless
}

// Only the first song_length orders count, so 0 and 5 are reached and 9 is not. That makes
// pattern_count 5 + 1 = 6, with the file's two patterns followed by four made ones.
TEST(Loader, MakesPatternsTheOrderTableNamesButTheFileLacks) {
    XmModuleSpec m;
    m.orders = {0, 5, 9};
    m.song_length = 2;
    XmPatternSpec empty = xm_pattern(7, 4);
    empty.empty = true;
    m.patterns = {xm_pattern(3, 4), empty};
    OwnedModule song = load(m);
    ASSERT_TRUE(song);
    EXPECT_EQ(song->pattern_count, 6);
    EXPECT_EQ(song->patterns[1].rows, 7);  // packed size 0: rows as given, cells empty
    ASSERT_NE(song->patterns[1].cells, nullptr);
    // Index 27 is the last cell of 7 rows * 4 channels.
    EXPECT_EQ(song->patterns[1].cells[27].note, 0);
    for (int i = 2; i < 6; i++) {
        // Made patterns get 64 rows of empty cells, and index 255 is the last of 64 * 4.
        EXPECT_EQ(song->patterns[i].rows, 64);
        ASSERT_NE(song->patterns[i].cells, nullptr);
        EXPECT_EQ(song->patterns[i].cells[64 * 4 - 1].effect, 0);
    }
}

// Names are cut at the first NUL, control and high bytes read as spaces, and trailing spaces are
// dropped. There is a case for each rule and one for a field filled to its last byte.
TEST(Loader, ReadsNamesAsPrintableTextWithoutTrailingSpaces) {
    struct Case {
        std::string stored;
        const char* expected;
    };
    const Case cases[] = {
        {"Lead synth    ", "Lead synth"},
        {std::string("bass\0garbage after", 18), "bass"},  // what follows the first NUL is not the name
        {"\x01\xC4\xC4 pad\x7F", "    pad"},              // control and high bytes read as spaces
        {"     ", ""},
        {"an exactly full field!", "an exactly full field!"},  // 22 bytes: no NUL in the file
    };
    for (const Case& c : cases) {
        XmModuleSpec m;
        // The song and tracker fields hold 20 bytes, so the stored text is cut to fit and the
        // expected text is cut the same way below. Instrument and sample names take all 22 bytes.
        m.name = c.stored.substr(0, 20);
        m.tracker = c.stored.substr(0, 20);
        m.patterns = {xm_pattern(1, 4)};
        XmInstrumentSpec inst = xm_instrument(sample_of({1, 2}));
        inst.name = c.stored;
        inst.samples[0].name = c.stored;
        m.instruments = {inst, XmInstrumentSpec{}};
        m.instruments[1].name = c.stored;  // an instrument without samples has a name too
        OwnedModule song = load(m);
        ASSERT_TRUE(song) << c.expected;
        const std::string expected = c.expected;
        EXPECT_EQ(song->name, expected.substr(0, 20));
        EXPECT_EQ(song->tracker, expected.substr(0, 20));
        EXPECT_EQ(song->instruments[0].name, expected);
        EXPECT_EQ(song->instruments[1].name, expected);
        EXPECT_EQ(song->instruments[0].samples[0]->name, expected);
    }
}

// Each case changes one thing in a small playable tune. It lists the warning fragments the loader
// must give, in order, and whether the song is flagged as having nothing to play; every case must
// still load.
TEST(Loader, WarnsOfWhatWillNotPlayAsMeant) {
    // Two 4-row patterns, where only pattern 1 holds a note (row 2, channel 1), and the orders
    // play pattern 1 then pattern 0.
    const auto tune = [] {
        XmModuleSpec m;
        m.channels = 2;
        m.patterns = {xm_pattern(4, 2), xm_pattern(4, 2)};
        xm_cell(m.patterns[1], 2, 2, 1, Cell{49, 1, 0, 0, 0});
        m.orders = {1, 0};
        m.instruments = {xm_instrument(sample_of({10, 20, 30}))};
        return m;
    };
    struct Case {
        const char* what;
        XmModuleSpec module;
        std::vector<std::string> warnings;  // a part of each line, in order
        bool nothing_to_play;
    };
    std::vector<Case> cases = {{"a plain module", tune(), {}, false}};
    cases.push_back({"orders name missing patterns", tune(), {"names 2 patterns the file lacks (2 to 5)"}, false});
    // The orders name 5 twice and 2 once, but the file has only patterns 0 and 1. The warning
    // therefore counts two distinct missing patterns, 2 and 5.
    cases.back().module.orders = {0, 5, 1, 2, 5};
    cases.push_back({"no note where the orders reach", tune(), {"no pattern the order table reaches holds a note"}, true});
    // Only pattern 0 is reached, and it holds no note, so nothing would sound.
    cases.back().module.orders = {0, 0};
    cases.push_back({"notes but no sample data", tune(), {"no instrument holds sample data"}, true});
    // The note is reached, but the only sample is empty.
    cases.back().module.instruments = {xm_instrument(sample_of({}))};
    cases.push_back({"only missing patterns", tune(), {"names pattern 7, which the file lacks", "holds a note", "sample data"}, true});
    // A single order naming pattern 7, together with no instruments at all, gives three warnings:
    // the missing pattern, no reachable note and no sample data.
    cases.back().module.orders = {7};
    cases.back().module.instruments.clear();
    for (const Case& c : cases) {
        LoadReport report;
        OwnedModule song = load(c.module, &report);
        ASSERT_TRUE(song) << c.what << ": " << report.error;
        ASSERT_EQ(report.warnings.size(), c.warnings.size()) << c.what;
        for (size_t i = 0; i < c.warnings.size(); i++)
            EXPECT_NE(report.warnings[i].find(c.warnings[i]), std::string::npos) << c.what << ": " << report.warnings[i];
        EXPECT_EQ(report.nothing_to_play, c.nothing_to_play) << c.what;
    }
}

std::vector<uint8_t> with_cells(std::vector<uint8_t> cell_bytes, int cell_count) {
    // A one-channel module whose only pattern holds the given raw cell bytes.
    XmModuleSpec m;
    m.channels = 1;
    XmPatternSpec p = xm_pattern(cell_count, 1);
    m.patterns = {p};
    std::vector<uint8_t> bytes = xm_write(m);
    // The first pattern header is taken to start 60 + 276 bytes in. Keeping 9 bytes of it drops
    // the cells xm_write wrote; the header's byte 7 becomes the count of raw bytes, and the raw
    // bytes follow as the pattern's data.
    const size_t header = 60 + 276;
    bytes.resize(header + 9);
    bytes[header + 7] = static_cast<uint8_t>(cell_bytes.size());
    bytes.insert(bytes.end(), cell_bytes.begin(), cell_bytes.end());
    return bytes;
}

// A byte with bit 0x80 set opens a packed cell whose low bits say which fields follow. Traced
// here: 0x80 alone is an empty cell, 0x81 then 97 is a key-off, 0x83 then 10 and 200 is a note
// with instrument 200, and 0x82 then 128 is an instrument only. A byte without 0x80 starts a plain
// five-byte cell, as in 97,1,2,3,4 and 0,5,6,7,8.
TEST(Loader, DecodesPackedAndPlainCells) {
    std::vector<uint8_t> raw = {0x80,           0x81, 97,     0x83, 10, 200, 0x82, 128,
                                97, 1, 2, 3, 4, 0, 5, 6, 7, 8};
    // Six rows of one channel, so the six cells land at indexes 0 to 5.
    Module* song = xm_load_bytes(with_cells(raw, 6));
    ASSERT_NE(song, nullptr);
    const Cell* c = song->patterns[0].cells;
    EXPECT_EQ(c[0].note, 0);
    EXPECT_EQ(c[1].note, 255);
    EXPECT_EQ(c[2].note, 10);
    EXPECT_EQ(c[2].instrument, 0);    // above 128 becomes 0
    EXPECT_EQ(c[3].instrument, 128);  // 128 stays
    EXPECT_EQ(c[4].note, 255);        // plain cell of note 97
    EXPECT_EQ(c[4].param, 4);
    EXPECT_EQ(c[5].note, 0);
    EXPECT_EQ(c[5].instrument, 5);
    EXPECT_EQ(c[5].param, 8);
    module_free(song);
}

// Loop type 3 loads as ping-pong. Type 0, or a forward loop of length 0, loads as no loop spanning
// the whole 10-value sample. A 16-bit forward loop keeps its bounds, which count values rather
// than bytes.
TEST(Loader, ConvertsSampleTypesAndLoops) {
    struct Case {
        uint8_t type;
        bool sixteen;
        uint32_t loop_start, loop_length;
        uint8_t mode;
        uint32_t want_start, want_length;
    } cases[] = {
        {3, false, 2, 3, loop_pingpong, 2, 3},
        {0, false, 2, 3, loop_none, 0, 10},   // no loop: the whole sample
        {1, false, 4, 0, loop_none, 0, 10},   // forward loop of length 0
        {1, true, 4, 6, loop_forward, 4, 6},
    };
    for (const Case& c : cases) {
        XmModuleSpec m;
        XmSampleSpec s = sample_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        s.sixteen_bit = c.sixteen;
        s.loop_type = c.type;
        s.loop_start = c.loop_start;
        s.loop_length = c.loop_length;
        m.patterns = {xm_pattern(1, 4)};
        m.instruments = {xm_instrument(s)};
        OwnedModule song = load(m);
        ASSERT_TRUE(song);
        const Sample& got = *song->instruments[0].samples[0];
        EXPECT_EQ(got.loop_mode, c.mode) << int(c.type);
        EXPECT_EQ(got.loop_start, c.want_start) << int(c.type);
        EXPECT_EQ(got.loop_length, c.want_length) << int(c.type);
        EXPECT_EQ(got.length, 10u);
    }
}

// 3260 16-bit values take 6520 bytes in the file. The loaded length and loop bounds must count
// values, so 3260, 71 and 3160 come back as written.
TEST(Loader, SixteenBitLengthsCountSamples) {
    XmModuleSpec m;
    XmSampleSpec s;
    s.values.assign(3260, 5);
    s.sixteen_bit = true;
    s.loop_type = 1;
    s.loop_start = 71;
    s.loop_length = 3160;
    m.patterns = {xm_pattern(1, 4)};
    m.instruments = {xm_instrument(s), xm_instrument(sample_of({9}))};
    std::vector<uint8_t> bytes = xm_write(m);
    Module* song = xm_load_bytes(bytes);
    ASSERT_NE(song, nullptr);
    const Sample& got = *song->instruments[0].samples[0];
    EXPECT_EQ(got.length, 3260u);
    EXPECT_EQ(got.loop_start, 71u);
    EXPECT_EQ(got.loop_length, 3160u);
    EXPECT_EQ(song->instruments[1].samples[0]->data[0], 9 * 256);  // 6520 bytes were read before it
    module_free(song);
}

// A one-point volume envelope loads with flags 0 despite type 5, while the three-point panning
// envelope keeps type 4. Fadeout 256 loads as 512.
TEST(Loader, EnvelopeFlagsAndFadeOut) {
    XmModuleSpec m;
    XmInstrumentSpec a = xm_instrument(sample_of({1}));
    a.vol_envelope = {{0, 10}};
    a.vol_type = 5;
    a.pan_envelope = {{0, 1}, {2, 3}, {4, 5}};
    a.pan_type = 4;
    a.fadeout = 256;
    m.patterns = {xm_pattern(1, 4)};
    m.instruments = {a};
    OwnedModule song = load(m);
    ASSERT_TRUE(song);
    EXPECT_EQ(song->instruments[0].volume_envelope.flags, 0);
    EXPECT_EQ(song->instruments[0].panning_envelope.flags, 4);
    EXPECT_EQ(song->instruments[0].fadeout, 512);
}

// Sample data is stored as differences from the previous value. For 8 bits, 1, 2, 0 is stored as
// 1, 1, -2 and sums back to 1, 2, 0 before widening. For 16 bits, the step from 30000 to -5536 is
// -35536, which only fits after wrapping, so the sum must wrap the same way to return -5536.
TEST(Loader, UndoesDeltaCodingWithWrapAround) {
    XmModuleSpec m;
    XmSampleSpec s8 = sample_of({1, 2, 0});
    XmSampleSpec s16 = sample_of({30000, -5536});
    s16.sixteen_bit = true;
    m.patterns = {xm_pattern(1, 4)};
    m.instruments = {xm_instrument(s8), xm_instrument(s16)};
    OwnedModule song = load(m);
    ASSERT_TRUE(song);
    const int16_t* d8 = song->instruments[0].samples[0]->data;
    EXPECT_EQ(d8[0], 256);
    EXPECT_EQ(d8[1], 512);
    EXPECT_EQ(d8[2], 0);
    for (int i = 3; i < 11; i++) EXPECT_EQ(d8[i], 0);  // no loop: the 8 extra values stay zero
    const int16_t* d16 = song->instruments[1].samples[0]->data;
    EXPECT_EQ(d16[0], 30000);
    EXPECT_EQ(d16[1], -5536);
}

// The guard at index start + length copies the loop start's value for a forward loop and the
// loop's last value for ping-pong. It does so even when that index lies inside the sample,
// overwriting a real value.
TEST(Loader, WritesTheLoopGuardWhereTheLoopEnds) {
    struct Case {
        uint8_t type;
        uint32_t start, length;
        uint32_t end;
        int16_t expected;  // in 8-bit units
    } cases[] = {
        {1, 2, 4, 6, 3},  // forward, ends at the sample's end: data[6] = data[2]
        {1, 1, 2, 3, 2},  // forward, ends earlier: overwrites data[3] with data[1]
        {2, 1, 3, 4, 4},  // ping-pong: data[4] = data[3]
    };
    for (const Case& c : cases) {
        XmModuleSpec m;
        XmSampleSpec s = sample_of({1, 2, 3, 4, 5, 6});
        s.loop_type = c.type;
        s.loop_start = c.start;
        s.loop_length = c.length;
        m.patterns = {xm_pattern(1, 4)};
        m.instruments = {xm_instrument(s)};
        OwnedModule song = load(m);
        ASSERT_TRUE(song);
        // Expected is in 8-bit units, so it is compared after the loader's widening by 256.
        EXPECT_EQ(song->instruments[0].samples[0]->data[c.end], c.expected * 256) << int(c.type) << c.start;
    }
}

// ModPlug and OpenMPT store a stereo sample as its left values, then its
// right ones, each delta-coded from 0, the lengths counting both.
TEST(Loader, StereoSamplesKeepBothChannels) {
    // Runs once with 8-bit and once with 16-bit data; unit is the widening factor, 256 for 8 bits
    // and 1 for 16.
    for (const bool sixteen : {false, true}) {
        XmModuleSpec m;
        XmSampleSpec s = sample_of({10, 20, -30, 40, 50});
        s.right_values = {-1, 7, 7, 100, -100};
        s.sixteen_bit = sixteen;
        s.loop_type = 1;
        s.loop_start = 1;
        // The loop from 1 to 5 ends at the sample's end, so both channels get a guard at index 5
        // equal to index 1.
        s.loop_length = 4;
        m.patterns = {xm_pattern(1, 4)};
        m.instruments = {xm_instrument(s), xm_instrument(sample_of({9}))};
        OwnedModule song = load(m);
        ASSERT_TRUE(song);
        const Sample& got = *song->instruments[0].samples[0];
        const int unit = sixteen ? 1 : 256;
        EXPECT_EQ(got.length, 5u) << sixteen;
        EXPECT_EQ(got.loop_start, 1u);
        EXPECT_EQ(got.loop_length, 4u);
        ASSERT_NE(got.data_right, nullptr);
        for (int k = 0; k < 5; k++) {
            EXPECT_EQ(got.data[k], s.values[static_cast<size_t>(k)] * unit) << "left " << k << " " << sixteen;
            EXPECT_EQ(got.data_right[k], s.right_values[static_cast<size_t>(k)] * unit) << "right " << k;
        }
        EXPECT_EQ(got.data_right[5], got.data_right[1]) << "the right channel's loop guard";
        EXPECT_EQ(song->instruments[1].samples[0]->data[0], 9 * 256) << "both channels' bytes were read before it";
        EXPECT_EQ(song->instruments[1].samples[0]->data_right, nullptr) << "a mono sample has no right channel";
    }
}

// Removing the last 2 bytes cuts into the right channel, whose values come after all the left
// ones. The loader keeps the whole left channel, drops the right and records a repair.
TEST(Loader, StereoSampleCutInItsRightChannelKeepsTheLeft) {
    XmModuleSpec m;
    XmSampleSpec s = sample_of({10, 20, 30, 40});
    s.right_values = {1, 2, 3, 4};
    m.patterns = {xm_pattern(1, 4)};
    m.instruments = {xm_instrument(s)};
    std::vector<uint8_t> bytes = xm_write(m);
    bytes.resize(bytes.size() - 2);
    LoadReport report;
    OwnedModule song(xm_load_bytes(bytes, &report));
    ASSERT_TRUE(song);
    const Sample& got = *song->instruments[0].samples[0];
    EXPECT_EQ(got.data_right, nullptr);
    ASSERT_EQ(got.length, 4u);
    EXPECT_EQ(got.data[3], 40 * 256);
    ASSERT_FALSE(report.repairs.empty());
    EXPECT_NE(report.repairs[0].find("right channel is left out"), std::string::npos) << report.repairs[0];
}

// Which files libopenmpt pans with the square-root law, found by playing a
// sweep of 8xx in each: FastTracker 2's own files (both name fields padded
// with spaces; a song name padded with NULs marks another program), and
// those of trackers that pan as it does.
TEST(Loader, PanningLawFollowsTheProgramThatWroteTheFile) {
    const std::string spaced = "pan law sweep       ";  // 20 bytes, no NUL
    struct Case {
        std::string name, tracker;
        uint16_t version;
        uint8_t law;
    } cases[] = {
        {spaced, "FastTracker v2.00   ", 0x0104, panning_law_square_root},
        {"pan law sweep", "FastTracker v2.00   ", 0x0104, panning_law_linear},
        {spaced, "FastTracker v2.00", 0x0104, panning_law_linear},
        {spaced, "FastTracker v 2.00  ", 0x0104, panning_law_linear},
        {"x", "OpenMPT 1.22", 0x0104, panning_law_linear},
        {"x", "OpenMPT 1.23", 0x0104, panning_law_square_root},
        {"x", "OpenMPT 1.28", 0x0104, panning_law_square_root},
        {"x", "OpenMPT 2.00", 0x0104, panning_law_square_root},
        {"x", "OpenMPT 1.17", 0x0104, panning_law_linear},
        {"x", "MilkyTracker 1.03.00", 0x0104, panning_law_square_root},
        {"x", "Milky", 0x0104, panning_law_linear},
        {"x", "Fasttracker II clone", 0x0104, panning_law_square_root},
        {"x", "ModPlug Tracker 1.16", 0x0104, panning_law_linear},
        {"x", "Open ModPlug Tracker", 0x0104, panning_law_linear},
        {"x", "MadTracker 2.0", 0x0104, panning_law_linear},
        {"x", "vornquix tests", 0x0104, panning_law_linear},
        {"x", "", 0x0104, panning_law_linear},
    };
    // Only the song name, tracker text and version are set, so the panning law must follow from
    // them alone. Changing the padding, the spacing, the version number or the length of the
    // tracker text flips the law, and each boundary has a case on both sides.
    for (const Case& c : cases) {
        XmModuleSpec m;
        m.name = c.name;
        m.tracker = c.tracker;
        m.version = c.version;
        m.patterns = {xm_pattern(1, 4)};
        OwnedModule song = load(m);
        ASSERT_TRUE(song) << c.tracker;
        EXPECT_EQ(song->panning_law, c.law) << "'" << c.name << "' '" << c.tracker << "'";
    }
}

// Records each supplier call as four bytes: byte count, bits, instrument and sample. It is global
// because the callback's parameters carry no context pointer.
std::vector<std::vector<uint8_t>> supplied;
void supply_samples(void* buffer, int32_t byte_count, int32_t bits, int32_t instrument, int32_t sample) {
    auto* out = static_cast<uint8_t*>(buffer);
    // Fills the buffer with 10 * (instrument + 1) + sample + i, so each byte shows which call
    // wrote it. For example, instrument 1, sample 1 gives 21, 22 and so on.
    for (int32_t i = 0; i < byte_count; i++) out[i] = static_cast<uint8_t>(10 * (instrument + 1) + sample + i);
    supplied.push_back({static_cast<uint8_t>(byte_count), static_cast<uint8_t>(bits),
                        static_cast<uint8_t>(instrument), static_cast<uint8_t>(sample)});
}

// With a supplier, the loader asks it for each non-empty sample's bytes and stores them as plain
// values with no deltas summed. So d8[1] is 11 * 256, not (10 + 11) * 256.
TEST(Loader, TakesSampleDataFromTheSupplierWithoutDeltas) {
    XmModuleSpec m;
    XmSampleSpec a = sample_of({1, 1, 1});
    XmSampleSpec b = sample_of({7, 7});
    b.sixteen_bit = true;
    XmInstrumentSpec two;
    two.samples = {sample_of({}), b};
    m.patterns = {xm_pattern(1, 4)};
    m.instruments = {xm_instrument(a), two, xm_instrument(sample_of({42}))};
    std::vector<uint8_t> bytes = xm_write(m);
    ByteSpan span{bytes.data(), static_cast<int32_t>(bytes.size())};
    supplied.clear();
    OwnedModule song(module_load(span_source, &span, nullptr, supply_samples));
    ASSERT_TRUE(song);
    ASSERT_EQ(supplied.size(), 3u);  // the empty sample is not asked for
    EXPECT_EQ(supplied[0], (std::vector<uint8_t>{3, 8, 0, 0}));
    // Two 16-bit values take 4 bytes, and instrument and sample are counted from 0.
    EXPECT_EQ(supplied[1], (std::vector<uint8_t>{4, 16, 1, 1}));
    EXPECT_EQ(supplied[2], (std::vector<uint8_t>{1, 8, 2, 0}));
    const int16_t* d8 = song->instruments[0].samples[0]->data;
    EXPECT_EQ(d8[1], 11 * 256);  // plain values, widened
    const int16_t* d16 = song->instruments[1].samples[1]->data;
    // The supplied bytes 21 and 22 form one 16-bit value with the low byte first.
    EXPECT_EQ(d16[0], 21 | (22 << 8));
    EXPECT_EQ(song->instruments[2].samples[0]->data[0], 30 * 256);  // the walk stayed in step
}

// Every value here is beyond what the loader accepts, and each repair shows in the result. Length
// 300 is cut to 256 and restart 400 is set to 0. The loop is cut to the sample's end (4 = 2 + 2),
// the point count follows the 12 points given, and volumes of 200 are limited to 64. An impossible
// sustain and loop are dropped from the flags, and the panning envelope is cut before its backward
// point.
TEST(Loader, RepairsWhatTrackersRepair) {
    XmModuleSpec m;
    m.orders.assign(256, 0);
    m.song_length = 300;
    m.restart_position = 400;
    XmInstrumentSpec inst = xm_instrument(sample_of({1, 2, 3, 4}));
    inst.samples[0].loop_type = 1;
    inst.samples[0].loop_start = 2;
    inst.samples[0].loop_length = 50;  // ends beyond the sample
    for (int i = 0; i < 12; i++) inst.vol_envelope.push_back({static_cast<uint16_t>(i * 2), 200});
    // The header claims 255 points although only 12 follow.
    inst.vol_point_count_override = 255;
    inst.vol_type = 7;
    inst.vol_sustain = 40;
    inst.vol_loop_start = 3;
    inst.vol_loop_end = 1;
    inst.pan_envelope = {{0, 1}, {5, 2}, {3, 3}};  // the third point runs backwards
    inst.pan_type = 1;
    m.patterns = {xm_pattern(1, 4)};
    m.instruments = {inst};
    LoadReport report;
    OwnedModule song = load(m, &report);
    ASSERT_TRUE(song) << report.error;
    EXPECT_EQ(song->song_length, 256);
    EXPECT_EQ(song->restart_position, 0);
    const Instrument& got = song->instruments[0];
    EXPECT_EQ(got.volume_envelope.point_count, 12);
    EXPECT_EQ(got.volume_envelope.flags, 1);  // sustain beyond the points and a reversed loop are off
    EXPECT_EQ(got.volume_envelope.points[5].value, 64);
    EXPECT_EQ(got.panning_envelope.point_count, 2);
    const Sample& s = *got.samples[0];
    EXPECT_EQ(s.loop_start + s.loop_length, 4u);
    EXPECT_EQ(s.data[4], s.data[2]);  // the guard lands inside the extra values
    EXPECT_GE(report.repairs.size(), 6u);
}

// A claimed count or length far beyond the file is cut to what the bytes can hold rather than
// refused.
TEST(Loader, CutsLyingCountsAndLengthsToTheFile) {
    XmModuleSpec patterns;
    patterns.patterns = {xm_pattern(2, 4)};
    patterns.pattern_count = 60000;
    LoadReport report;
    OwnedModule song = load(patterns, &report);
    ASSERT_TRUE(song) << report.error;
    EXPECT_LT(song->pattern_count, 100);  // no more 9-byte headers fit in the file
    EXPECT_FALSE(report.repairs.empty());

    XmModuleSpec instruments;
    instruments.patterns = {xm_pattern(2, 4)};
    instruments.instrument_count = 40000;
    instruments.instruments = {xm_instrument(sample_of({1}))};
    song = load(instruments, &report);
    ASSERT_TRUE(song) << report.error;
    // The instrument count is capped at 128, and the instruments past the one written load without
    // samples.
    EXPECT_EQ(song->instrument_count, 128);
    EXPECT_EQ(song->instruments[0].samples[0]->data[0], 256);
    EXPECT_EQ(song->instruments[127].sample_count, 0u);

    XmModuleSpec length;
    length.patterns = {xm_pattern(2, 4)};
    XmSampleSpec s = sample_of({5, 6, 7});
    // The stored sample length claims nearly 2 GiB, but only 3 values follow, so the length comes
    // back as 3.
    s.length_override = 0x7FFFFFF0;
    length.instruments = {xm_instrument(s)};
    song = load(length, &report);
    ASSERT_TRUE(song) << report.error;
    EXPECT_EQ(song->instruments[0].samples[0]->length, 3u);
    EXPECT_EQ(song->instruments[0].samples[0]->data[2], 7 * 256);
    EXPECT_FALSE(report.repairs.empty());
}

// A pattern of 0 rows is kept as 0 rather than refused or given another row count, and the pattern
// after it still loads.
TEST(Loader, ZeroRowPatternLoads) {
    XmModuleSpec m;
    m.orders = {0, 1};
    m.patterns = {xm_pattern(0, 4), xm_pattern(3, 4)};
    OwnedModule song = load(m);
    ASSERT_TRUE(song);
    EXPECT_EQ(song->patterns[0].rows, 0);
    EXPECT_EQ(song->patterns[1].rows, 3);
}

// Every prefix shorter than the whole module must either load into a song with at least one
// channel or be refused with a reason. Anything under 17 bytes is always refused.
TEST(Loader, SurvivesTheModuleCutAtEveryByte) {
    std::vector<uint8_t> bytes = xm_write(distinct_module());
    for (size_t size = 0; size < bytes.size(); size++) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(size));
        LoadReport report;
        Module* song = xm_load_bytes(cut, &report);
        if (size < 17) {
            EXPECT_EQ(song, nullptr) << size;
        }
        if (song) {
            EXPECT_GE(song->channel_count, 1);
            module_free(song);
        } else {
            EXPECT_FALSE(report.error.empty()) << size;
        }
    }
}

// end_position is where the loader stopped reading. For the embedded song it must equal
// song_data_size, so no byte is left over.
TEST(Loader, EmbeddedSongLoadsAndEndsOnItsLastByte) {
    LoadReport report;
    OwnedModule song(module_load_embedded(&report));
    ASSERT_TRUE(song) << report.error;
    EXPECT_TRUE(report.repairs.empty());
    EXPECT_EQ(report.end_position, song_data_size);
}

}  // namespace
