/*
 * Builds the catalogue of malformed or extreme XM modules that the loader and player are run
 * against. Each HostileCase pairs bytes with an expected outcome: loads, refused with the expected
 * error text, or either. A loading case may also carry a check on the loaded Module that returns
 * an empty string when it holds and a message otherwise. Most cases start from base() and change
 * one field of the spec before xm_write, while a few patch written bytes at fixed offsets.
 * hostile_cases gathers the header, pattern, instrument, sample and playback groups in that order,
 * and hostile_full_module and hostile_layout_modules give complete modules that use most features
 * at once.
 */
#include "hostile_modules.h"

#include <cstdio>
#include <initializer_list>
#include <utility>

namespace {

constexpr int tracks = 4;

// Values (i * 9) % 200 - 100 stay within -100..99; for example, i = 23 gives 207 % 200 - 100 =
// -93.
std::vector<int16_t> ramp(int length) {
    std::vector<int16_t> values;
    for (int i = 0; i < length; i++) values.push_back(static_cast<int16_t>((i * 9) % 200 - 100));
    return values;
}

// With the defaults, the sample has no loop fields set; base() asks for a forward loop over frames
// 16 to 47 of 64.
XmSampleSpec sample(int length, uint8_t loop_type = 0, uint32_t loop_start = 0, uint32_t loop_length = 0) {
    XmSampleSpec s;
    s.values = ramp(length);
    s.loop_type = loop_type;
    s.loop_start = loop_start;
    s.loop_length = loop_length;
    return s;
}

// One instrument with one looped sample on every note, one pattern of 16
// rows with a note on every track of row 0: the base most cases change.
XmModuleSpec base() {
    XmModuleSpec m;
    m.channels = tracks;
    m.patterns.push_back(xm_pattern(16, tracks));
    // Notes 40 to 43, one per track, all with instrument 1.
    for (int c = 0; c < tracks; c++) xm_cell(m.patterns[0], tracks, 0, c, Cell{static_cast<uint8_t>(40 + c), 1, 0, 0, 0});
    m.instruments.push_back(xm_instrument(sample(64, 1, 16, 32)));
    return m;
}

// The base with `rows` rows whose cells `fill` sets, row by row.
XmModuleSpec with_rows(int rows, const std::function<Cell(int row, int track)>& fill) {
    XmModuleSpec m = base();
    // Pattern 0 is replaced by an empty pattern of the requested length, then every cell of it is
    // filled from fill.
    m.patterns[0] = xm_pattern(rows, tracks);
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < tracks; c++) xm_cell(m.patterns[0], tracks, r, c, fill(r, c));
    return m;
}

// A sample stored as 4-bit ADPCM whose deltas walk up and down a ramp.
XmSampleSpec adpcm_sample(int length, uint8_t loop_type = 0, uint32_t loop_start = 0, uint32_t loop_length = 0) {
    XmSampleSpec s;
    // The reserved byte set to 0xAD is the mark that the data is ADPCM; the case "plain sample
    // data marked compressed" sets only this byte on plain data.
    s.reserved = 0xAD;
    s.adpcm_table = {0, 1, 2, 4, 8, 16, 32, 64, -1, -2, -4, -8, -16, -32, -64, -128};
    // Indices run 0..7 over eight frames and then 8..15 over the next eight, alternating; for
    // example, i = 10 gives (10 / 8) % 2 = 1, so index 8 + 2 = 10.
    for (int i = 0; i < length; i++) s.adpcm_indices.push_back(static_cast<uint8_t>((i / 8) % 2 ? 8 + i % 8 : i % 8));
    s.loop_type = loop_type;
    s.loop_start = loop_start;
    s.loop_length = loop_length;
    return s;
}

// The checks treat an empty string as success; a mismatch reads, for example, "rows is 64,
// expected 256".
std::string expect_equal(const char* what, long long got, long long want) {
    if (got == want) return "";
    return std::string(what) + " is " + std::to_string(got) + ", expected " + std::to_string(want);
}

// Writes value little-endian at offset; at() throws if the offset lies outside the bytes.
void put_u16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
    bytes.at(offset) = static_cast<uint8_t>(value);
    bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

// A case that must load, with an optional check on the loaded module.
HostileCase loads(std::string name, const XmModuleSpec& m, std::function<std::string(const Module&)> check = {}) {
    return HostileCase{std::move(name), xm_write(m), Outcome::loads, "", std::move(check)};
}

// A case the loader must refuse, with the error text it is matched against.
HostileCase refused(std::string name, std::vector<uint8_t> bytes, std::string error_part) {
    return HostileCase{std::move(name), std::move(bytes), Outcome::refused, std::move(error_part), {}};
}

// A case that may load or be refused; no check runs.
HostileCase either(std::string name, std::vector<uint8_t> bytes) {
    return HostileCase{std::move(name), std::move(bytes), Outcome::either, "", {}};
}

void header_cases(std::vector<HostileCase>& cases) {
    const std::vector<uint8_t> good = xm_write(base());
    cases.push_back(refused("empty file", {}, "signature"));
    // The file stops right after the 17-byte signature.
    cases.push_back(refused("signature only", std::vector<uint8_t>(good.begin(), good.begin() + 17), ""));
    std::vector<uint8_t> bad_space = good;
    // Byte 16 is the signature's trailing space.
    bad_space[16] = '_';
    cases.push_back(refused("signature without its trailing space", bad_space, "signature"));
    // The layout stays that of 1.04, so only the version number differs from a good file, and each
    // of these numbers is refused.
    for (uint16_t version : std::initializer_list<uint16_t>{0x0100, 0x0101, 0x0105, 0x0204}) {
        XmModuleSpec m = base();
        m.version = version;
        m.layout = 0x0104;
        char name[40];
        std::snprintf(name, sizeof name, "format version %d.%02d", version >> 8, version & 0xFF);
        cases.push_back(refused(name, xm_write(m), "unsupported XM version"));
    }
    // The older layouts, and each layout under another version's number.
    for (uint16_t version : std::initializer_list<uint16_t>{0x0102, 0x0103}) {
        XmModuleSpec m = base();
        m.version = version;
        cases.push_back(loads(version == 0x0102 ? "format version 1.02" : "format version 1.03", m,
                              [](const Module& s) { return expect_equal("rows", s.patterns[0].rows, 16); }));
    }
    // Each pair is {version number, layout written}; a layout under another version's number may
    // load or be refused.
    const uint16_t mislabelled[][2] = {{0x0102, 0x0104}, {0x0103, 0x0104}, {0x0104, 0x0102},
                                        {0x0104, 0x0103}, {0x0102, 0x0103}, {0x0103, 0x0102}};
    for (const auto& [version, layout] : mislabelled) {
        XmModuleSpec m = base();
        m.version = version;
        m.layout = layout;
        char name[60];
        std::snprintf(name, sizeof name, "layout of %d.%02d labelled %d.%02d", layout >> 8, layout & 0xFF,
                      version >> 8, version & 0xFF);
        cases.push_back(either(name, xm_write(m)));
    }
    XmModuleSpec rows_256 = base();
    rows_256.version = 0x0102;
    rows_256.patterns[0] = xm_pattern(256, tracks);
    cases.push_back(loads("version 1.02 pattern of 256 rows", rows_256,
                          [](const Module& s) { return expect_equal("rows", s.patterns[0].rows, 256); }));

    // Counts 0, 33, 64 and 65535 are refused. Pattern 0 is written empty, so its cells do not
    // depend on the count.
    for (int count : {0, 33, 64, 0xFFFF}) {
        XmModuleSpec m = base();
        m.channels = count;
        m.patterns[0].cells.clear();
        m.patterns[0].empty = true;
        cases.push_back(refused(std::to_string(count) + " channels", xm_write(m), "channel count"));
    }
    XmModuleSpec wide = base();
    wide.channels = 32;
    wide.patterns[0] = xm_pattern(4, 32);
    // 32 channels is accepted, with a note on every track of row 0, from 1 + 0 × 3 = 1 to 1 + 31 ×
    // 3 = 94.
    for (int c = 0; c < 32; c++) xm_cell(wide.patterns[0], 32, 0, c, Cell{static_cast<uint8_t>(1 + c * 3), 1, 0, 0, 0});
    cases.push_back(loads("32 channels", wide, [](const Module& s) { return expect_equal("channels", s.channel_count, 32); }));

    XmModuleSpec no_length = base();
    no_length.song_length = 0;
    // A song length of 0 loads as 1 order, and 65535 is cut to 256; a restart position of 300 on a
    // one-order song comes back as 0.
    cases.push_back(loads("song length 0", no_length, [](const Module& s) { return expect_equal("song length", s.song_length, 1); }));
    XmModuleSpec long_song = base();
    long_song.song_length = 0xFFFF;
    cases.push_back(loads("song length 65535", long_song, [](const Module& s) { return expect_equal("song length", s.song_length, 256); }));
    XmModuleSpec restart = base();
    restart.restart_position = 300;
    cases.push_back(loads("restart position beyond the song", restart,
                          [](const Module& s) { return expect_equal("restart", s.restart_position, 0); }));

    XmModuleSpec far_order = base();
    // Order 255 names a pattern the file does not hold; the loader counts 256 patterns and gives
    // pattern 255 64 rows.
    far_order.orders = {0, 255, 7};
    cases.push_back(loads("order table names pattern 255 of 1", far_order, [](const Module& s) {
        std::string fault = expect_equal("patterns", s.pattern_count, 256);
        return fault.empty() ? expect_equal("rows of pattern 255", s.patterns[255].rows, 64) : fault;
    }));

    std::vector<uint8_t> patterns_beyond = good;
    // 70 and 72 are the offsets of the 16-bit pattern and instrument counts in the written header,
    // so each is patched to claim 65535.
    put_u16(patterns_beyond, 70, 0xFFFF);
    cases.push_back(either("pattern count 65535", patterns_beyond));
    std::vector<uint8_t> instruments_beyond = good;
    put_u16(instruments_beyond, 72, 0xFFFF);
    cases.push_back(either("instrument count 65535", instruments_beyond));

    XmModuleSpec header_zero = base();
    header_zero.header_size = 0;
    cases.push_back(either("header size 0", xm_write(header_zero)));
    std::vector<uint8_t> header_huge = good;
    // Offsets 60 and 62 hold the two halves of the 32-bit header size, which becomes 0xFFFFFFFF.
    put_u16(header_huge, 60, 0xFFFF);
    put_u16(header_huge, 62, 0xFFFF);
    cases.push_back(either("header size 4 GiB", header_huge));
}

void pattern_cases(std::vector<HostileCase>& cases) {
    XmModuleSpec zero_rows = base();
    // Pattern 1 has 0 rows and appears twice in the order table.
    zero_rows.orders = {1, 0, 1};
    zero_rows.patterns.push_back(xm_pattern(0, tracks));
    cases.push_back(loads("pattern of 0 rows in the order table", zero_rows));
    XmModuleSpec many_rows = base();
    many_rows.patterns[0].rows = 1000;
    // Only 256 rows are kept; the rest of the pattern's data is passed over
    // by its size, so the instrument after it loads as written.
    cases.push_back(HostileCase{"pattern of 1000 rows", xm_write(many_rows), Outcome::loads, "",
                                [](const Module& s) { return expect_equal("rows", s.patterns[0].rows, 256); }});
    XmModuleSpec plain = base();
    // With packed false, the writer stores every cell in full rather than in packed form.
    plain.patterns[0].packed = false;
    cases.push_back(loads("plain cells", plain));

    // Cell bytes no tracker writes, packed and plain, with an instrument.
    for (bool packed : {true, false}) {
        // Over 160 cells, (r * 4 + c) % 157 runs 0 to 156 and wraps to 0, 1, 2, so notes cover 98
        // to 254; the check shows that note 98 is kept as written.
        XmModuleSpec m = with_rows(40, [](int r, int c) {
            return Cell{static_cast<uint8_t>(98 + (r * tracks + c) % 157), 1, 0, 0, 0};
        });
        m.patterns[0].packed = packed;
        cases.push_back(loads(std::string("note bytes 98 to 254, ") + (packed ? "packed" : "plain"), m,
                              [](const Module& s) {
                                  return expect_equal("note of the first cell", s.patterns[0].cells[0].note, 98);
                              }));
    }
    // Cell 8 is row 2, track 0, with instrument 120 + 8 = 128; cell 9 next to it has 129.
    XmModuleSpec instruments = with_rows(32, [](int r, int c) {
        return Cell{static_cast<uint8_t>(1 + r), static_cast<uint8_t>(120 + r * tracks + c), 0, 0, 0};
    });
    cases.push_back(loads("instrument bytes 120 to 255", instruments, [](const Module& s) {
        // 128 names a missing instrument and stays; above 128 means none.
        std::string fault = expect_equal("instrument 128", s.patterns[0].cells[8].instrument, 128);
        return fault.empty() ? expect_equal("instrument 129", s.patterns[0].cells[9].instrument, 0) : fault;
    }));
}

XmInstrumentSpec enveloped() {
    // Loop type 2 is the ping-pong loop of the sample cases, here over frames 8 to 47.
    XmInstrumentSpec inst = xm_instrument(sample(64, 2, 8, 40));
    inst.vol_envelope = {{0, 64}, {4, 32}, {8, 48}, {16, 0}};
    inst.pan_envelope = {{0, 0}, {10, 64}, {20, 32}};
    // Type 7 includes the bits the checks read as sustain (2) and loop (4). With four volume
    // points and three pan points, loop ends 3 and 2 are each envelope's last point.
    inst.vol_type = 7;
    inst.pan_type = 7;
    inst.vol_loop_end = 3;
    inst.pan_loop_end = 2;
    inst.fadeout = 0xFFFF;
    return inst;
}

void instrument_cases(std::vector<HostileCase>& cases) {
    struct EnvelopeCase {
        const char* name;
        std::function<void(XmInstrumentSpec&)> change;
        std::function<std::string(const Instrument&)> check;
    };
    // Each case changes the enveloped instrument, and its check shows what the loader keeps. With
    // 255 points claimed and 12 written, 12 are kept. A sustain or loop point beyond the points
    // clears its flag, a tick running backwards cuts the envelope to the 2 points before it,
    // values above 64 come back as 64, and one point clears every flag.
    const EnvelopeCase envelope_cases[] = {
        {"255 envelope points",
         [](XmInstrumentSpec& i) {
             i.vol_envelope.clear();
             for (uint16_t k = 0; k < 12; k++) i.vol_envelope.push_back({static_cast<uint16_t>(k * 3), static_cast<uint16_t>(k * 5)});
             i.vol_point_count_override = 255;
             i.pan_point_count_override = 255;
         },
         [](const Instrument& i) { return expect_equal("volume points", i.volume_envelope.point_count, 12); }},
        {"sustain point beyond the points", [](XmInstrumentSpec& i) { i.vol_sustain = 200; i.pan_sustain = 3; },
         [](const Instrument& i) { return expect_equal("volume sustain flag", i.volume_envelope.flags & 2, 0); }},
        {"envelope loop end beyond the points", [](XmInstrumentSpec& i) { i.vol_loop_end = 12; i.pan_loop_end = 255; },
         [](const Instrument& i) { return expect_equal("volume loop flag", i.volume_envelope.flags & 4, 0); }},
        {"envelope loop start after its end", [](XmInstrumentSpec& i) { i.vol_loop_start = 3; i.vol_loop_end = 1; },
         [](const Instrument& i) { return expect_equal("volume loop flag", i.volume_envelope.flags & 4, 0); }},
        {"envelope ticks running backwards", [](XmInstrumentSpec& i) { i.vol_envelope[2].tick = 1; },
         [](const Instrument& i) { return expect_equal("volume points", i.volume_envelope.point_count, 2); }},
        {"envelope values above 64", [](XmInstrumentSpec& i) { i.vol_envelope[1].value = 0xFFFF; i.pan_envelope[1].value = 300; },
         [](const Instrument& i) { return expect_equal("volume value", i.volume_envelope.points[1].value, 64); }},
        {"one envelope point with every flag", [](XmInstrumentSpec& i) { i.vol_point_count_override = 1; i.pan_point_count_override = 0; },
         [](const Instrument& i) { return expect_equal("volume flags", i.volume_envelope.flags, 0); }},
        {"envelope points at tick 65535", [](XmInstrumentSpec& i) { for (auto& p : i.vol_envelope) p.tick = 0xFFFF; },
         nullptr},
    };
    for (const EnvelopeCase& e : envelope_cases) {
        XmModuleSpec m = with_rows(32, [](int r, int c) {
            // Notes, then a key-off halfway so sustain and fade-out both run.
            return Cell{static_cast<uint8_t>(r == 16 ? 97 : r % 4 == 0 ? 40 + c : 0), static_cast<uint8_t>(r % 4 == 0 ? 1 : 0), 0, 0, 0};
        });
        m.instruments[0] = enveloped();
        e.change(m.instruments[0]);
        // The check is copied into the lambda by value because the lambda is stored in the case
        // and runs after this function has returned.
        auto check = e.check;
        cases.push_back(loads(e.name, m, [check](const Module& s) {
            // Cases without a check, such as ticks at 65535, only have to load.
            return check ? check(s.instruments[0]) : std::string();
        }));
    }

    for (int count : {16, 20, 32}) {
        XmModuleSpec m = base();
        m.instruments[0] = XmInstrumentSpec{};
        for (int j = 0; j < count; j++) m.instruments[0].samples.push_back(sample(8 + j));
        // Entries from the count up name no sample.
        for (int k = 0; k < 96; k++) m.instruments[0].keymap[k] = static_cast<uint8_t>(k % (count + 4));
        cases.push_back(loads(std::to_string(count) + " samples, keymap entries up to " + std::to_string(count + 3), m,
                              [count](const Module& s) { return expect_equal("samples", s.instruments[0].sample_count, count); }));
    }
    XmModuleSpec keymap_far = base();
    // Entries 32 + 2k run from 32 to 222, all past the one sample.
    for (int k = 0; k < 96; k++) keymap_far.instruments[0].keymap[k] = static_cast<uint8_t>(32 + k * 2);
    cases.push_back(loads("keymap entries 32 to 222", keymap_far));
    XmModuleSpec seventeen = base();
    // 17 samples are declared and only 1 is written, so the loader may load or refuse it.
    seventeen.instruments[0].sample_count_override = 17;
    cases.push_back(either("17 samples declared, 1 written", xm_write(seventeen)));
    XmModuleSpec thirty_three = base();
    thirty_three.instruments[0].samples.assign(33, sample(4));
    // 33 real samples are refused with an error giving the limit of 32, and a declared 65535 is
    // refused too.
    cases.push_back(refused("33 samples", xm_write(thirty_three), "33 samples (at most 32)"));
    XmModuleSpec lots = base();
    lots.instruments[0].sample_count_override = 0xFFFF;
    cases.push_back(refused("65535 samples", xm_write(lots), "samples"));

    XmModuleSpec empty_instruments = base();
    // Empty instruments are inserted before and after the real one, so instrument 1, which the
    // notes name, now has no samples.
    empty_instruments.instruments.insert(empty_instruments.instruments.begin(), XmInstrumentSpec{});
    empty_instruments.instruments.push_back(XmInstrumentSpec{});
    cases.push_back(loads("instruments without samples around one with", empty_instruments));
    XmModuleSpec missing = base();
    // The header declares no instruments while the notes still name instrument 1.
    missing.instrument_count = 0;
    cases.push_back(loads("notes naming instruments the song lacks", missing));
}

void sample_cases(std::vector<HostileCase>& cases) {
    struct SampleCase {
        const char* name;
        XmSampleSpec sample;
    };
    XmSampleSpec odd = sample(33);
    // 33 frames are stored 16-bit while the length field claims 65 bytes, an odd byte count.
    odd.sixteen_bit = true;
    odd.length_override = 65;
    XmSampleSpec beyond = sample(16);
    // The declared length is far beyond what the file holds.
    beyond.length_override = 0x7FFFFFFF;
    // 40 frames with a ping-pong loop of one frame, on frame 39, stored 16-bit.
    XmSampleSpec pingpong_end = sample(40, 2, 39, 1);
    pingpong_end.sixteen_bit = true;
    XmSampleSpec plain_marked = sample(16);
    plain_marked.reserved = 0xAD;
    // 30 ADPCM frames whose loop runs from 20 for 50, past the end.
    XmSampleSpec adpcm_loop_beyond = adpcm_sample(30, 1, 20, 50);
    XmSampleSpec adpcm_beyond = adpcm_sample(16);
    adpcm_beyond.length_override = 0x7FFFFFFF;
    XmSampleSpec adpcm_odd = adpcm_sample(33, 2, 0, 33);
    const SampleCase sample_table[] = {
        {"forward loop past the sample end", sample(32, 1, 10, 100)},
        {"ping-pong loop past the sample end", sample(32, 2, 20, 0xFFFFFF)},
        {"loop starting past the sample end", sample(32, 1, 40, 8)},
        {"loop of length 0", sample(32, 1, 5, 0)},
        {"loop of one sample at the end", sample(32, 1, 31, 1)},
        {"16-bit ping-pong loop of one sample at the end", pingpong_end},
        {"16-bit sample of odd byte length", odd},
        {"sample length beyond the file", beyond},
        // Once a hang of the mixer: a 0-frame stretch short of the end of a
        // forward loop from 0, and a wrap that gave back the same position.
        {"forward loop of one sample at the start", sample(1, 1, 0, 1)},
        {"forward loop of two samples at the start", sample(2, 1, 0, 2)},
        {"forward loop of four samples at the start", sample(4, 1, 0, 4)},
        {"forward loop of one sample inside the sample", sample(8, 1, 3, 1)},
        {"empty sample with a loop", sample(0, 1, 4, 4)},
        {"compressed sample data", adpcm_sample(64, 1, 16, 32)},
        {"compressed sample of an odd length with a ping-pong loop", adpcm_odd},
        {"compressed sample whose loop ends past it", adpcm_loop_beyond},
        {"compressed sample length beyond the file", adpcm_beyond},
        {"plain sample data marked compressed", plain_marked},
    };
    for (const SampleCase& c : sample_table) {
        // Even rows play notes 1 + 6r + track, up to 88 on row 14, and odd rows play none; every
        // cell has parameter 0xFF, and row 6 also has effect 9.
        XmModuleSpec m = with_rows(16, [](int r, int ch) {
            return Cell{static_cast<uint8_t>(r % 2 == 0 ? 1 + r * 6 + ch : 0), 1, 0, static_cast<uint8_t>(r == 6 ? 9 : 0), 0xFF};
        });
        // The sample under test replaces base()'s instrument, and its notes play through the
        // mixer.
        m.instruments[0] = xm_instrument(c.sample);
        cases.push_back(loads(c.name, m));
    }
    XmModuleSpec m = base();
    XmSampleSpec compressed_16 = adpcm_sample(16);
    compressed_16.sixteen_bit = true;
    m.instruments[0] = xm_instrument(compressed_16);
    // ADPCM on 16-bit data is refused.
    cases.push_back(refused("compressed 16-bit sample data", xm_write(m), "compressed 16-bit"));
    // With version 1.02 and the same instrument slot now holding an ADPCM sample longer than the
    // file, the module loads.
    m.version = 0x0102;
    m.instruments[0] = xm_instrument(adpcm_beyond);
    cases.push_back(loads("version 1.02, compressed sample length beyond the file", m));
}

// Tempo, jumps and loops: the cases that could keep the tick driver from
// moving on or make a tick last no time at all.
void playback_cases(std::vector<HostileCase>& cases) {
    // BPM 0, 1, 255 and 65535 and speeds 0, 31 and 65535 must all load; the tick driver then has
    // to cope with them.
    for (int bpm : {0, 1, 255, 0xFFFF}) {
        XmModuleSpec m = base();
        m.bpm = bpm;
        cases.push_back(loads("BPM " + std::to_string(bpm), m));
    }
    for (int speed : {0, 31, 0xFFFF}) {
        XmModuleSpec m = base();
        m.speed = speed;
        cases.push_back(loads("speed " + std::to_string(speed), m));
    }
    struct EffectCase {
        const char* name;
        std::function<Cell(int row, int track)> fill;
        int rows;
    };
    // Each fill sets every cell of a pattern of the given rows. For example, in "jump and break on
    // the same row", odd tracks break to 0x10 and even tracks jump to order 0x80.
    const EffectCase effect_cases[] = {
        {"F00 on every row", [](int, int) { return Cell{0, 0, 0, fx_speed, 0}; }, 8},
        {"F01 and F20 alternating", [](int r, int) { return Cell{40, 1, 0, fx_speed, static_cast<uint8_t>(r % 2 ? 1 : 0x20)}; }, 8},
        {"FFF: BPM 255", [](int, int) { return Cell{40, 1, 0, fx_speed, 0xFF}; }, 4},
        {"endless E6 loop on one track",
         [](int r, int c) { return Cell{0, 0, 0, static_cast<uint8_t>(c == 0 ? 14 : 0), static_cast<uint8_t>(r == 0 ? 0x60 : 0x6F)}; }, 2},
        {"E6 loops of two tracks keeping each other going",
         [](int r, int c) { return Cell{static_cast<uint8_t>(r == 0 ? 30 : 0), 1, 0, fx_extended, static_cast<uint8_t>(r == 0 ? 0x60 : 0x61 + c)}; }, 2},
        {"E6 loop back to a later row",
         [](int r, int) { return Cell{0, 0, 0, fx_extended, static_cast<uint8_t>(r == 3 ? 0x60 : r == 1 ? 0x6F : 0)}; }, 6},
        {"pattern delay EEF with an E6 loop",
         [](int r, int c) { return Cell{0, 0, 0, fx_extended, static_cast<uint8_t>(c == 0 ? 0xEF : r == 0 ? 0x60 : 0x6F)}; }, 2},
        {"jump to order 255", [](int, int) { return Cell{0, 0, 0, fx_jump, 0xFF}; }, 4},
        {"break to row 99", [](int, int) { return Cell{0, 0, 0, fx_break, 0x99}; }, 4},
        {"break to row 63 with a 4-row pattern", [](int, int) { return Cell{0, 0, 0, fx_break, 0x63}; }, 4},
        {"jump and break on the same row",
         [](int, int c) { return c % 2 ? Cell{0, 0, 0, fx_break, 0x10} : Cell{0, 0, 0, fx_jump, 0x80}; }, 4},
        {"sample offset far past the sample", [](int r, int c) { return Cell{static_cast<uint8_t>(20 + r + c), 1, 0, fx_offset, 0xFF}; }, 8},
        {"set volume 255 and global volume 255",
         [](int r, int c) { return Cell{static_cast<uint8_t>(40 + c), 1, 0, static_cast<uint8_t>(r % 2 ? 12 : 16), 0xFF}; }, 8},
        {"portamento up without end", [](int r, int) { return Cell{static_cast<uint8_t>(r == 0 ? 96 : 0), 1, 0, fx_porta_up, 0xFF}; }, 64},
        {"portamento down without end", [](int r, int) { return Cell{static_cast<uint8_t>(r == 0 ? 1 : 0), 1, 0, fx_porta_down, 0xFF}; }, 64},
        {"extra fine portamentos and panning slides",
         [](int r, int c) { return Cell{static_cast<uint8_t>(r == 0 ? 50 : 0), 1, static_cast<uint8_t>(c % 2 ? 0xDF : 0xEF), fx_extra_fine, static_cast<uint8_t>(c % 2 ? 0x1F : 0x2F)}; }, 64},
        {"every effect number with parameter FF",
         [](int r, int c) { return Cell{static_cast<uint8_t>(r % 3 == 0 ? 1 + r : 0), 1, static_cast<uint8_t>(0x10 + r * 4), static_cast<uint8_t>((r * tracks + c) % 40), 0xFF}; }, 64},
        {"every extended effect", [](int r, int c) { return Cell{static_cast<uint8_t>(r % 2 ? 60 : 0), 1, 0, fx_extended, static_cast<uint8_t>(((r * tracks + c) % 16) << 4 | 0xF)}; }, 32},
        {"multi retrigger every tick", [](int r, int) { return Cell{static_cast<uint8_t>(r == 0 ? 30 : 0), 1, 0, fx_retrigger, static_cast<uint8_t>(r % 16)}; }, 16},
        {"tremor and tremolo at full depth", [](int r, int c) { return Cell{30, 1, 0, static_cast<uint8_t>(c % 2 ? 29 : 7), static_cast<uint8_t>(r % 2 ? 0xFF : 0x00)}; }, 16},
        {"set envelope position beyond the envelope", [](int, int) { return Cell{30, 1, 0, fx_envelope_position, 0xFF}; }, 8},
    };
    for (const EffectCase& e : effect_cases) {
        // Every effect case plays against the enveloped instrument, so envelopes, sustain and fade
        // run alongside the effects.
        XmModuleSpec m = with_rows(e.rows, e.fill);
        m.instruments[0] = enveloped();
        cases.push_back(loads(e.name, m));
    }
    // Eight combinations: flags 0 or 1 (Amiga or linear periods, per the case name), relative note
    // -96 or 95, and finetune -128 or 127. Rows alternate notes 96 and 1, with vibrato depth 15
    // and rate 63.
    for (int flags : {0, 1}) {
        for (int relative : {-96, 95}) {
            for (int finetune : {-128, 127}) {
                XmModuleSpec m = with_rows(8, [](int r, int c) {
                    return Cell{static_cast<uint8_t>(r % 2 ? 96 : 1), 1, 0, static_cast<uint8_t>(c == 0 ? 4 : c == 1 ? 0 : 3), 0xFF};
                });
                m.flags = static_cast<uint16_t>(flags);
                m.instruments[0].samples[0].relative_note = static_cast<int8_t>(relative);
                m.instruments[0].samples[0].finetune = static_cast<int8_t>(finetune);
                m.instruments[0].vibrato_depth = 15;
                m.instruments[0].vibrato_rate = 63;
                cases.push_back(loads(std::string(flags ? "linear" : "Amiga") + " periods at note limits, relative note " +
                                          std::to_string(relative) + ", finetune " + std::to_string(finetune),
                                      m));
            }
        }
    }
}

}  // namespace

// Two channels, with orders 0, 1, 0 and restart at order 1. Pattern 0 is packed and pattern 1
// plain; instrument 1 has envelopes and a second, 16-bit ping-pong sample, and instrument 2 is
// empty.
XmModuleSpec hostile_full_module() {
    XmModuleSpec m;
    m.channels = 2;
    m.orders = {0, 1, 0};
    m.restart_position = 1;
    XmPatternSpec packed = xm_pattern(4, 2);
    xm_cell(packed, 2, 0, 0, Cell{49, 1, 0x40, 0, 0});
    // Row 1 of track 1 holds note 97 with instrument 2, which has no samples, and E61.
    xm_cell(packed, 2, 1, 1, Cell{97, 2, 0, fx_extended, 0x61});
    XmPatternSpec plain = xm_pattern(2, 2);
    plain.packed = false;
    xm_cell(plain, 2, 0, 1, Cell{60, 1, 0xC8, fx_speed, 3});
    m.patterns = {packed, plain};
    XmInstrumentSpec inst = enveloped();
    XmSampleSpec second = sample(12, 2, 2, 6);
    second.sixteen_bit = true;
    inst.samples.push_back(second);
    m.instruments = {inst, XmInstrumentSpec{}};
    return m;
}

size_t hostile_first_sample_header(const XmModuleSpec& spec) {
    XmOffsets at;
    // at.instruments is where the first instrument header starts in the written bytes.
    xm_write(spec, &at);
    // The writer gives an instrument with samples a 263-byte header.
    return at.instruments + 263;
}

std::vector<NamedModule> hostile_layout_modules() {
    XmModuleSpec m = hostile_full_module();
    // A third sample, ADPCM, is added to instrument 1.
    m.instruments[0].samples.push_back(adpcm_sample(21, 1, 3, 15));
    XmInstrumentSpec many;
    // Loop types cycle 0, 1, 2 over the 20 samples, and the keymap k % 24 names entries up to 23.
    for (int j = 0; j < 20; j++) many.samples.push_back(sample(3 + j, static_cast<uint8_t>(j % 3), 1, 2));
    for (int k = 0; k < 96; k++) many.keymap[k] = static_cast<uint8_t>(k % 24);
    m.instruments.push_back(many);
    xm_cell(m.patterns[0], 2, 2, 0, Cell{20, 3, 0, 0, 0});  // keymap entry 19
    xm_cell(m.patterns[0], 2, 3, 1, Cell{3, 1, 0, 0, 0});   // the ADPCM sample
    // Note 3 reads keymap entry 2, so this sends it to sample 2, the ADPCM one added above.
    m.instruments[0].keymap[2] = 2;
    std::vector<NamedModule> modules;
    // m is changed in place for each version and copied into the list under the name "1.04",
    // "1.03" or "1.02".
    for (uint16_t version : std::initializer_list<uint16_t>{0x0104, 0x0103, 0x0102}) {
        m.version = version;
        char name[16];
        std::snprintf(name, sizeof name, "%d.%02d", version >> 8, version & 0xFF);
        modules.push_back({name, m});
    }
    return modules;
}

// The groups are appended in this order, so a case's place in the list depends on it.
std::vector<HostileCase> hostile_cases() {
    std::vector<HostileCase> cases;
    header_cases(cases);
    pattern_cases(cases);
    instrument_cases(cases);
    sample_cases(cases);
    playback_cases(cases);
    return cases;
}
