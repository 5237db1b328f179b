// The XM files older trackers and their extensions write: versions 1.02 and
// 1.03, samples stored as 4-bit ADPCM and instruments of up to 32 samples
// load into the Module a 1.04 file of the same module gives, and sound the same.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "hostile_modules.h"
#include "output.h"
#include "voiced_run.h"
#include "xm_writer.h"

namespace {

// An empty string means "no difference" throughout these helpers. Otherwise the text reads, for
// example, "rows: 64 against 1".
std::string differ(const std::string& what, long long a, long long b) {
    return a == b ? "" : what + ": " + std::to_string(a) + " against " + std::to_string(b);
}

// The first of a record's fields, given as pairs, that differs.
std::string field_difference(const char* record, std::initializer_list<std::array<long long, 2>> fields) {
    // Fields are numbered from 0 in the order given, so a loop_start mismatch in sample_difference
    // reports "sample field 1".
    int field = 0;
    for (const auto& f : fields) {
        if (f[0] != f[1]) return differ(std::string(record) + " field " + std::to_string(field), f[0], f[1]);
        field++;
    }
    return "";
}

// The length is checked among the fields first, so the memcmp below reads the same count from both
// samples.
std::string sample_difference(const Sample& a, const Sample& b) {
    const std::string fields = field_difference(
        "sample", {{a.length, b.length}, {a.loop_start, b.loop_start}, {a.loop_length, b.loop_length},
                   {a.default_volume, b.default_volume}, {a.finetune, b.finetune},
                   {a.default_panning, b.default_panning}, {a.bits, b.bits}, {a.loop_mode, b.loop_mode},
                   {a.relative_note, b.relative_note}});
    if (!fields.empty()) return fields;
    if ((a.data == nullptr) != (b.data == nullptr)) return "data present in one only";
    // The values and the 8 guard values after them.
    if (a.data && std::memcmp(a.data, b.data, (a.length + 8) * sizeof(int16_t)) != 0) return "sample values";
    return "";
}

// Each check runs only while d is empty, so the first difference found is the one reported. The
// keymap and point arrays are compared over their full size, so points past point_count must match
// as well.
std::string instrument_difference(const Instrument& a, const Instrument& b) {
    std::string d = differ("sample count", a.sample_count, b.sample_count);
    if (d.empty() && std::memcmp(a.keymap, b.keymap, sizeof a.keymap) != 0) d = "keymap";
    const Envelope& av = a.volume_envelope;
    const Envelope& bv = b.volume_envelope;
    const Envelope& ap = a.panning_envelope;
    const Envelope& bp = b.panning_envelope;
    if (d.empty() && std::memcmp(av.points, bv.points, sizeof av.points) != 0) d = "volume envelope";
    if (d.empty() && std::memcmp(ap.points, bp.points, sizeof ap.points) != 0) d = "panning envelope";
    if (d.empty())
        d = field_difference("instrument",
                             {{av.point_count, bv.point_count}, {ap.point_count, bp.point_count},
                              {av.sustain, bv.sustain}, {av.loop_start, bv.loop_start},
                              {av.loop_end, bv.loop_end}, {ap.sustain, bp.sustain},
                              {ap.loop_start, bp.loop_start}, {ap.loop_end, bp.loop_end},
                              {av.flags, bv.flags}, {ap.flags, bp.flags},
                              {a.vibrato_type, b.vibrato_type}, {a.vibrato_sweep, b.vibrato_sweep},
                              {a.vibrato_depth, b.vibrato_depth}, {a.vibrato_rate, b.vibrato_rate},
                              {a.fadeout, b.fadeout}});
    // Slots at or past a's sample_count must be null in both instruments. Slots below it are
    // dereferenced in both, which is valid because a differing sample count already set d and
    // ended the loop.
    for (int j = 0; d.empty() && j < max_instrument_samples; j++) {
        const bool own = static_cast<uint32_t>(j) < a.sample_count;
        if (!own) {
            if (a.samples[j] != nullptr || b.samples[j] != nullptr) d = "free slot " + std::to_string(j);
            continue;
        }
        d = sample_difference(*a.samples[j], *b.samples[j]);
        if (!d.empty()) d = "sample " + std::to_string(j) + ": " + d;
    }
    return d;
}

// The first difference between the module parts of two loaded songs.
std::string song_difference(const Module& a, const Module& b) {
    // The counts are compared first, so the loops below can walk a's counts over both modules.
    const std::string fields = field_difference(
        "song", {{a.song_length, b.song_length}, {a.restart_position, b.restart_position},
                 {a.channel_count, b.channel_count}, {a.used_pattern_count, b.used_pattern_count},
                 {a.pattern_count, b.pattern_count}, {a.instrument_count, b.instrument_count},
                 {a.song_flags, b.song_flags}, {a.default_speed, b.default_speed}, {a.default_bpm, b.default_bpm},
                 {a.default_global_volume, b.default_global_volume}});
    if (!fields.empty()) return fields;
    if (std::memcmp(a.order_table, b.order_table, sizeof a.order_table) != 0) return "order table";
    for (int i = 0; i < a.pattern_count; i++) {
        const Pattern& p = a.patterns[i];
        const Pattern& q = b.patterns[i];
        if (p.rows != q.rows) return "pattern " + std::to_string(i) + " " + differ("rows", p.rows, q.rows);
        const size_t cells = static_cast<size_t>(p.rows) * static_cast<size_t>(a.channel_count);
        // A pattern of no rows skips the memcmp, so its cells pointer is never read.
        if (cells > 0 && std::memcmp(p.cells, q.cells, cells * sizeof(Cell)) != 0)
            return "cells of pattern " + std::to_string(i);
    }
    for (int i = 0; i < a.instrument_count; i++) {
        const std::string d = instrument_difference(a.instruments[i], b.instruments[i]);
        // Instruments are numbered from 1 in the message, as a tracker shows them.
        if (!d.empty()) return "instrument " + std::to_string(i + 1) + ": " + d;
    }
    return "";
}

// The module a loaded song holds, as the writer takes it. Every sample is
// written with 16-bit values: an 8-bit sample widened by the loader gives
// the same values again.
XmModuleSpec spec_of(const Module& song) {
    // All 256 order entries are copied; song_length says how many of them count.
    XmModuleSpec m;
    m.channels = song.channel_count;
    m.orders.assign(song.order_table, song.order_table + 256);
    m.song_length = song.song_length;
    m.restart_position = song.restart_position;
    m.flags = song.song_flags;
    m.speed = song.default_speed;
    m.bpm = song.default_bpm;
    for (int i = 0; i < song.pattern_count; i++) {
        const Pattern& p = song.patterns[i];
        XmPatternSpec pattern = xm_pattern(p.rows, song.channel_count);
        for (size_t c = 0; c < pattern.cells.size(); c++) {
            pattern.cells[c] = p.cells[c];
            if (pattern.cells[c].note == 255) pattern.cells[c].note = 97;  // key-off as the file stores it
        }
        m.patterns.push_back(pattern);
    }
    for (int i = 0; i < song.instrument_count; i++) {
        const Instrument& inst = song.instruments[i];
        XmInstrumentSpec spec;
        std::memcpy(spec.keymap, inst.keymap, sizeof spec.keymap);
        const Envelope& volume = inst.volume_envelope;
        const Envelope& panning = inst.panning_envelope;
        spec.vol_envelope.assign(volume.points, volume.points + volume.point_count);
        spec.pan_envelope.assign(panning.points, panning.points + panning.point_count);
        spec.vol_sustain = volume.sustain;
        spec.vol_loop_start = volume.loop_start;
        spec.vol_loop_end = volume.loop_end;
        spec.pan_sustain = panning.sustain;
        spec.pan_loop_start = panning.loop_start;
        spec.pan_loop_end = panning.loop_end;
        spec.vol_type = volume.flags;
        spec.pan_type = panning.flags;
        spec.vibrato_type = inst.vibrato_type;
        spec.vibrato_sweep = inst.vibrato_sweep;
        spec.vibrato_depth = inst.vibrato_depth;
        spec.vibrato_rate = inst.vibrato_rate;
        // Halved, since the round-trip tests expect the loaded Module to hold twice the fadeout
        // the writer is given.
        spec.fadeout = static_cast<uint16_t>(inst.fadeout / 2);
        for (uint32_t j = 0; j < inst.sample_count; j++) {
            const Sample& s = *inst.samples[j];
            XmSampleSpec sample;
            if (s.data) sample.values.assign(s.data, s.data + s.length);
            sample.sixteen_bit = true;
            // Forward maps to 1 and ping-pong to 2; anything else is written unlooped. The loop
            // bounds are set only for a looped sample, so an unlooped one keeps the writer's
            // defaults.
            sample.loop_type = s.loop_mode == loop_forward ? 1 : s.loop_mode == loop_pingpong ? 2 : 0;
            if (sample.loop_type != 0) {
                sample.loop_start = s.loop_start;
                sample.loop_length = s.loop_length;
            }
            sample.volume = s.default_volume;
            sample.finetune = s.finetune;
            sample.panning = static_cast<uint8_t>(s.default_panning);
            sample.relative_note = s.relative_note;
            spec.samples.push_back(sample);
        }
        m.instruments.push_back(spec);
    }
    return m;
}

// Mixes `blocks` blocks of the song from its start, offline.
std::vector<int16_t> render(const Module& song, int blocks) {
    std::vector<int16_t> pcm;
    auto playback = std::make_unique<Playback>();
    // If the playback fails to start, an empty vector is returned. silent() treats it as silent,
    // so the ASSERT_FALSE(silent(...)) checks catch the failure.
    if (!playback_start(*playback, song, 44100)) return pcm;
    std::vector<int16_t> block(static_cast<size_t>(playback->block_length) * 2);
    for (int b = 0; b < blocks; b++) {
        playback_render_block(*playback, block.data());
        pcm.insert(pcm.end(), block.begin(), block.end());
    }
    return pcm;
}

// Also returns true for an empty vector.
bool silent(const std::vector<int16_t>& pcm) {
    for (int16_t v : pcm)
        if (v != 0) return false;
    return true;
}

const char* version_text(uint16_t version) {
    // Any version other than 0x0102 and 0x0103 reads as "1.04".
    return version == 0x0102 ? "1.02" : version == 0x0103 ? "1.03" : "1.04";
}

// Loads `spec` written as `version`, expecting every byte to be walked and
// nothing repaired.
OwnedModule load_as(XmModuleSpec spec, uint16_t version, LoadReport& report) {
    // The spec is taken by value, so setting its version leaves the caller's spec unchanged.
    spec.version = version;
    const std::vector<uint8_t> bytes = xm_write(spec);
    OwnedModule song(xm_load_bytes(bytes, &report));
    EXPECT_TRUE(song) << report.error;
    // The streamed message is evaluated only when the expectation fails, so front() is read only
    // from a non-empty list.
    EXPECT_TRUE(report.repairs.empty()) << report.repairs.front();
    // An end position equal to the file size means the loader walked every byte, no more and no
    // fewer.
    EXPECT_EQ(report.end_position, static_cast<int32_t>(bytes.size()));
    // The layout text must begin with the version and a colon, for example "1.03:".
    EXPECT_EQ(report.layout.substr(0, 5), std::string(version_text(version)) + ":");
    return song;
}

// The embedded song is written back as 1.04, 1.03 and 1.02. Each file must load into the same
// Module and render the same PCM as the original.
TEST(OlderLayouts, EmbeddedSongWrittenAgainLoadsAndSoundsTheSame) {
    OwnedModule original(module_load_embedded());
    ASSERT_TRUE(original);
    const XmModuleSpec spec = spec_of(*original);
    std::vector<OwnedModule> again;
    for (uint16_t version : std::initializer_list<uint16_t>{0x0104, 0x0103, 0x0102}) {
        SCOPED_TRACE(version_text(version));
        LoadReport report;
        again.push_back(load_as(spec, version, report));
        ASSERT_TRUE(again.back());
        EXPECT_EQ(song_difference(*original, *again.back()), "");
    }
    // Some forty seconds: the first five orders, with every instrument.
    constexpr int blocks = 2000;
    const std::vector<int16_t> heard = render(*original, blocks);
    ASSERT_FALSE(silent(heard));
    for (const OwnedModule& song : again) EXPECT_TRUE(render(*song, blocks) == heard);
}

TEST(OlderLayouts, EveryStructureReadsTheSameInEachLayout) {
    // Each structure is loaded once as 1.04 and once in its own version. Both loads must give the
    // same Module and the same first 300 blocks of sound.
    for (const NamedModule& module : hostile_layout_modules()) {
        SCOPED_TRACE(module.name);
        LoadReport newest_report;
        OwnedModule newest = load_as(module.spec, 0x0104, newest_report);
        LoadReport report;
        OwnedModule song = load_as(module.spec, module.spec.version, report);
        ASSERT_TRUE(newest && song);
        EXPECT_EQ(song_difference(*newest, *song), "");
        const std::vector<int16_t> heard = render(*newest, 300);
        ASSERT_FALSE(silent(heard));
        EXPECT_TRUE(render(*song, 300) == heard);
    }
}

// A 1.02 pattern header holds rows - 1 in one byte: 1 to 256 rows.
TEST(OlderLayouts, VersionOneOhTwoRowCounts) {
    XmModuleSpec m;
    m.channels = 2;
    m.orders = {0, 1, 2};
    m.patterns = {xm_pattern(1, 2), xm_pattern(256, 2), xm_pattern(64, 2)};
    // Row 255, track 1 is the last cell of the 256-row pattern, at index 255 × 2 + 1 = 511. It
    // survives only if 255 stored in the byte reads as 256 rows.
    xm_cell(m.patterns[1], 2, 255, 1, Cell{61, 1, 0x20, 0, 0});
    m.instruments = {xm_instrument(looped_sample(16))};
    LoadReport report;
    OwnedModule song = load_as(m, 0x0102, report);
    ASSERT_TRUE(song);
    EXPECT_EQ(song->patterns[0].rows, 1);
    EXPECT_EQ(song->patterns[1].rows, 256);
    EXPECT_EQ(song->patterns[2].rows, 64);
    EXPECT_EQ(song->patterns[1].cells[255 * 2 + 1].note, 61);
    EXPECT_EQ(song->patterns[1].cells[255 * 2 + 1].volume_column, 0x20);
}

// Table {0, 1, -1, 2, -2, 4, -4, 8, -8, 16, -16, 32, -32, 64, -64, 127} and
// indices 1 1 3 5 2 15 15 12 0: the running 8-bit value is 1, 2, 4, 8, 7,
// 7 + 127 = 134 = -122, -122 + 127 = 5, 5 - 32 = -27, -27.
XmSampleSpec hand_sample() {
    XmSampleSpec s;
    // The same reserved value is set on the ADPCM sample in SoundsLikeTheSameValuesStoredPlain and
    // cleared on its plain twin.
    s.reserved = 0xAD;
    s.adpcm_table = {0, 1, -1, 2, -2, 4, -4, 8, -8, 16, -16, 32, -32, 64, -64, 127};
    s.adpcm_indices = {1, 1, 3, 5, 2, 15, 15, 12, 0};
    return s;
}
// These are the 8-bit values traced above; the loader's 16-bit data holds each one times 256.
constexpr int16_t hand_values[] = {1, 2, 4, 8, 7, -122, 5, -27, -27};

// An ADPCM sample is followed by a plain sample in the same instrument, then a second instrument.
// Reading the wrong number of ADPCM bytes would shift everything after it.
XmModuleSpec hand_module() {
    XmModuleSpec m;
    m.patterns = {xm_pattern(1, 4)};
    XmSampleSpec after;
    after.values = {9, -9, 100};
    XmInstrumentSpec inst;
    inst.samples = {hand_sample(), after};
    m.instruments = {inst, xm_instrument(looped_sample(4))};
    return m;
}

TEST(Adpcm, DecodesToTheValuesOfTheTable) {
    for (uint16_t version : std::initializer_list<uint16_t>{0x0104, 0x0102}) {
        SCOPED_TRACE(version_text(version));
        XmModuleSpec m = hand_module();
        m.version = version;
        XmOffsets at;
        const std::vector<uint8_t> bytes = xm_write(m, &at);
        // The table, then two indices to a byte, the low nibble first; the
        // odd last index leaves the high nibble of its byte empty.
        const std::vector<uint8_t> stored(bytes.begin() + static_cast<std::ptrdiff_t>(at.sample_data) + 16,
                                          bytes.begin() + static_cast<std::ptrdiff_t>(at.sample_data) + 21);
        // The five index bytes follow from the indices in pairs: 1,1 gives 0x11; 3,5 gives 0x53;
        // 2,15 gives 0xF2; 15,12 gives 0xCF; the lone 0 gives 0x00.
        EXPECT_EQ(stored, (std::vector<uint8_t>{0x11, 0x53, 0xF2, 0xCF, 0x00}));

        LoadReport report;
        OwnedModule song(xm_load_bytes(bytes, &report));
        ASSERT_TRUE(song) << report.error;
        const Sample& s = *song->instruments[0].samples[0];
        ASSERT_EQ(s.length, 9u);
        EXPECT_EQ(s.bits, 16);
        for (int k = 0; k < 9; k++) EXPECT_EQ(s.data[k], hand_values[k] * 256) << k;
        // The eight values after the decoded nine are zero.
        for (int k = 9; k < 17; k++) EXPECT_EQ(s.data[k], 0) << k;
        // The plain sample after 16 + 5 bytes is read in step, deltas undone.
        const Sample& after = *song->instruments[0].samples[1];
        EXPECT_EQ(after.data[0], 9 * 256);
        EXPECT_EQ(after.data[1], -9 * 256);
        EXPECT_EQ(after.data[2], 100 * 256);
        EXPECT_EQ(report.end_position, static_cast<int32_t>(bytes.size()));
        ASSERT_EQ(report.decoded.size(), 1u);
        EXPECT_EQ(report.decoded[0], "instrument 1 sample 0: 9 values from 21 bytes of 4-bit ADPCM");

        // Cut two bytes into the nibbles: four values are left.
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at.sample_data) + 18);
        OwnedModule short_song(xm_load_bytes(cut, &report));
        ASSERT_TRUE(short_song) << report.error;
        const Sample& left = *short_song->instruments[0].samples[0];
        ASSERT_EQ(left.length, 4u);
        for (int k = 0; k < 4; k++) EXPECT_EQ(left.data[k], hand_values[k] * 256) << k;
        EXPECT_FALSE(report.repairs.empty());
    }
}

// One entry per supplier call: byte count, bits, instrument and sample. The test clears it before
// loading.
std::vector<std::vector<int32_t>> supplied;
void supply(void* buffer, int32_t byte_count, int32_t bits, int32_t instrument, int32_t sample) {
    // The supplier fills the buffer with the byte 3, so its values are told apart from the file's.
    std::memset(buffer, 3, static_cast<size_t>(byte_count));
    supplied.push_back({byte_count, bits, instrument, sample});
}

TEST(Adpcm, SupplierGetsThePlainSizeAndTheWalkStaysInStep) {
    const std::vector<uint8_t> bytes = xm_write(hand_module());
    ByteSpan span{bytes.data(), static_cast<int32_t>(bytes.size())};
    supplied.clear();
    LoadReport report;
    OwnedModule song(module_load(span_source, &span, &report, supply));
    ASSERT_TRUE(song) << report.error;
    // The ADPCM sample is asked for as 9 bytes of 8-bit data, its plain size, not the 21 bytes
    // stored. Then come the 3-value sample and the second instrument's 4-value sample, in file
    // order.
    EXPECT_EQ(supplied, (std::vector<std::vector<int32_t>>{{9, 8, 0, 0}, {3, 8, 0, 1}, {4, 8, 1, 0}}));
    // The last of the nine supplied values is the byte 3 widened to 16 bits.
    EXPECT_EQ(song->instruments[0].samples[0]->data[8], 3 * 256);
    EXPECT_EQ(report.end_position, static_cast<int32_t>(bytes.size()));
}

// An ADPCM sample and the same values stored plain, in a module that plays
// it through a ping-pong loop: the same song, the same sound.
TEST(Adpcm, SoundsLikeTheSameValuesStoredPlain) {
    XmSampleSpec packed;
    packed.reserved = 0xAD;
    // The table mixes steps of both signs up to -128, so the running value wraps.
    packed.adpcm_table = {0, 3, 7, 12, 20, 33, 50, 90, -3, -7, -12, -20, -33, -50, -90, -128};
    std::vector<int16_t> values;
    int8_t running = 0;
    for (int k = 0; k < 301; k++) {
        // For example, k = 1 takes index 7 (step 50, running value 50), and k = 2 takes index 14
        // (step -90, running value -40).
        const uint8_t index = static_cast<uint8_t>((k * 7 + k / 13) % 16);
        packed.adpcm_indices.push_back(index);
        // The int8_t cast wraps a sum past 127, as 100 + 90 turns to -66, giving the values an
        // 8-bit decoder would produce.
        running = static_cast<int8_t>(running + packed.adpcm_table[index]);
        values.push_back(running);
    }
    packed.loop_type = 2;
    packed.loop_start = 100;
    packed.loop_length = 150;
    // The plain twin has the same table, loop and other fields, but no marker and no indices; the
    // running values are stored directly.
    XmSampleSpec plain = packed;
    plain.reserved = 0;
    plain.adpcm_indices.clear();
    plain.values = values;

    // Notes 37 and 49 start at rows 0 and 4 on two tracks, and row 8 keys off track 0.
    XmModuleSpec m = simple_module(2, 16, {{0, 0, {37, 1, 0, 0, 0}}, {4, 1, {49, 1, 0, 0, 0}}, {8, 0, {97, 0, 0, 0, 0}}});
    for (uint16_t version : std::initializer_list<uint16_t>{0x0104, 0x0103}) {
        SCOPED_TRACE(version_text(version));
        m.version = version;
        // The sample is set afresh on each pass, since the writer reads it from the spec.
        m.instruments[0].samples = {plain};
        OwnedModule plain_song(xm_load_bytes(xm_write(m)));
        m.instruments[0].samples = {packed};
        LoadReport report;
        OwnedModule packed_song(xm_load_bytes(xm_write(m), &report));
        ASSERT_TRUE(plain_song);
        ASSERT_TRUE(packed_song) << report.error;
        EXPECT_EQ(report.decoded.size(), 1u);
        EXPECT_EQ(song_difference(*plain_song, *packed_song), "");
        const std::vector<int16_t> heard = render(*plain_song, 100);
        EXPECT_FALSE(silent(heard));
        EXPECT_TRUE(render(*packed_song, 100) == heard);
    }
}

// Every sample of the instrument holds one value of its own, so the voice's
// sample and its first value name the slot the keymap chose.
TEST(ManySamples, KeymapNamesEverySlotUpToThirtyTwo) {
    // A keymap entry below the sample count plays that slot. An entry at or past the count, up to
    // 255, gives silence. Pairs of 16, 17, 20 and 32 samples probe both sides of each boundary.
    struct Case {
        int samples;
        uint8_t keymap_entry;
        int plays;  // -1: silence
    } cases[] = {{20, 19, 19}, {20, 16, 16}, {20, 20, -1}, {20, 31, -1}, {32, 31, 31},
                 {32, 32, -1},      {20, 255, -1}, {17, 16, 16}, {16, 15, 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.samples) + " samples, keymap entry " + std::to_string(c.keymap_entry));
        XmModuleSpec m = simple_module(1, 4, {{0, 0, {49, 1, 0, 0, 0}}});
        XmInstrumentSpec inst;
        for (int j = 0; j < c.samples; j++) {
            XmSampleSpec s = looped_sample(32);
            // Slot j holds only the value j + 1, so after widening the voice's first value, (slot
            // + 1) × 256, names the slot.
            s.values.assign(32, static_cast<int16_t>(j + 1));
            inst.samples.push_back(s);
        }
        inst.keymap[48] = c.keymap_entry;  // note 49
        m.instruments = {inst};
        VoicedRun run(m);
        ASSERT_NE(run.player, nullptr);
        EXPECT_EQ(run.module->instruments[0].sample_count, static_cast<uint32_t>(c.samples));
        run.tick();
        const Sample* playing = run.voice(0).sample;
        if (c.plays < 0) {
            // Silence is either no sample on the voice or a sample with no data.
            EXPECT_TRUE(playing == nullptr || playing->data == nullptr);
            continue;
        }
        ASSERT_EQ(playing, run.module->instruments[0].samples[c.plays]);
        EXPECT_EQ(playing->data[0], (c.plays + 1) * 256);
    }
}

}  // namespace
