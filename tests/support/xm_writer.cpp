/*
 * Turns an XmModuleSpec into the bytes of an XM file, so tests can feed the loader exact input or
 * deliberately inconsistent input. Writer appends little-endian integers and fixed-width,
 * NUL-padded text. xm_write writes the module header and pads or cuts it to header_size, then
 * chooses the order of parts by layout. Layouts up to 1.03 write every instrument's headers, then
 * the patterns, then all sample data; later layouts write the patterns, then each instrument's
 * headers followed directly by its samples. The override fields in the specs replace counts and
 * lengths, and XmOffsets reports where each part began.
 */
#include "xm_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Integers go out low byte first, so u32(0x01020304) appends 04 03 02 01. text always writes
// exactly `size` bytes, cutting s or padding it with zeros.
struct Writer {
    std::vector<uint8_t> bytes;
    void u8(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v) { u8(v & 0xFF); u8((v >> 8) & 0xFF); }
    void u32(uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); }
    void text(const std::string& s, size_t size) {
        for (size_t i = 0; i < size; i++) u8(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
    }
    void zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
};

// A packed cell starts with a mask byte: 0x80 plus bit i for each nonzero field i, followed by
// only those fields. A cell with note 49 and instrument 1 becomes 0x83, 49, 1, and an all-zero
// cell becomes the single byte 0x80.
void write_cell(Writer& w, const Cell& n, bool packed) {
    if (!packed) {
        w.u8(n.note); w.u8(n.instrument); w.u8(n.volume_column); w.u8(n.effect); w.u8(n.param);
        return;
    }
    const uint8_t fields[5] = {n.note, n.instrument, n.volume_column, n.effect, n.param};
    uint8_t mask = 0x80;
    for (int i = 0; i < 5; i++) if (fields[i]) mask |= static_cast<uint8_t>(1 << i);
    w.u8(mask);
    for (int i = 0; i < 5; i++) if (fields[i]) w.u8(fields[i]);
}

// Always writes 12 points, 48 bytes. Missing points are written as zeros and points past the
// twelfth are dropped.
void write_envelope(Writer& w, const std::vector<EnvelopePoint>& points) {
    for (size_t i = 0; i < 12; i++) {
        EnvelopePoint p = i < points.size() ? points[i] : EnvelopePoint{0, 0};
        w.u16(p.tick);
        w.u16(p.value);
    }
}

}  // namespace

// Cells are row-major, at index row * track_count + channel, and every one starts as an empty
// Cell.
XmPatternSpec xm_pattern(int rows, int track_count) {
    XmPatternSpec p;
    p.rows = rows;
    p.cells.assign(static_cast<size_t>(rows * track_count), Cell{});
    return p;
}

// at() throws std::out_of_range for a row or channel outside the pattern, instead of writing past
// the vector.
void xm_cell(XmPatternSpec& pattern, int track_count, int row, int channel, Cell note) {
    pattern.cells.at(static_cast<size_t>(row * track_count + channel)) = note;
}

XmInstrumentSpec xm_instrument(XmSampleSpec sample) {
    XmInstrumentSpec inst;
    inst.samples.push_back(std::move(sample));
    return inst;
}

namespace {

// The cell data goes into its own Writer first, because the pattern header stores the data's byte
// size before the data itself. Cells that p.cells lacks are written as empty cells. rows_written
// only shortens the data; the header still gives p.rows.
void write_patterns(Writer& w, const XmModuleSpec& m, bool short_headers) {
    for (const XmPatternSpec& p : m.patterns) {
        Writer data;
        if (!p.empty) {
            const int rows = p.rows_written >= 0 && p.rows_written < p.rows ? p.rows_written : p.rows;
            for (int i = 0; i < rows * m.channels; i++) {
                Cell n = static_cast<size_t>(i) < p.cells.size() ? p.cells[static_cast<size_t>(i)] : Cell{};
                write_cell(data, n, p.packed);
            }
        }
        // The header is a 4-byte length, a packing-type byte, then the row count, which short
        // headers store as one byte holding rows - 1 and other headers as two bytes, then a 2-byte
        // data size. A header_length of 12 over a 9-byte header adds 3 bytes of 0xFF before the
        // data.
        const uint32_t own_length = short_headers ? 8 : 9;
        const uint32_t length = p.header_length > own_length ? p.header_length : own_length;
        w.u32(length);
        w.u8(0);
        if (short_headers) w.u8(static_cast<uint32_t>(p.rows - 1));
        else w.u16(static_cast<uint32_t>(p.rows));
        w.u16(static_cast<uint32_t>(data.bytes.size()));
        w.bytes.insert(w.bytes.end(), length - own_length, 0xFF);
        w.bytes.insert(w.bytes.end(), data.bytes.begin(), data.bytes.end());
    }
}

bool is_adpcm(const XmSampleSpec& s) { return !s.adpcm_indices.empty(); }

// The instrument header and its sample headers.
void write_instrument_headers(Writer& w, const XmInstrumentSpec& inst) {
    const size_t n = inst.samples.size();
    // With samples the fields written come to 241 bytes, and the resize below pads them with zeros
    // to 263. Without samples the header stops after the sample count, at exactly 29 bytes.
    const uint32_t header_size = n > 0 ? 263 : 29;
    const size_t start = w.bytes.size();
    w.u32(header_size);
    w.text(inst.name, 22);
    w.u8(0);
    // sample_count_override lets the header claim a different number of samples from the number of
    // sample headers and data blocks actually written.
    w.u16(static_cast<uint32_t>(inst.sample_count_override >= 0 ? inst.sample_count_override
                                                                : static_cast<int64_t>(n)));
    if (n > 0) {
        w.u32(40);
        for (uint8_t k : inst.keymap) w.u8(k);
        write_envelope(w, inst.vol_envelope);
        write_envelope(w, inst.pan_envelope);
        w.u8(inst.vol_point_count_override != 0xFF ? inst.vol_point_count_override
                                                   : static_cast<uint32_t>(inst.vol_envelope.size()));
        w.u8(inst.pan_point_count_override != 0xFF ? inst.pan_point_count_override
                                                   : static_cast<uint32_t>(inst.pan_envelope.size()));
        w.u8(inst.vol_sustain); w.u8(inst.vol_loop_start); w.u8(inst.vol_loop_end);
        w.u8(inst.pan_sustain); w.u8(inst.pan_loop_start); w.u8(inst.pan_loop_end);
        w.u8(inst.vol_type); w.u8(inst.pan_type);
        w.u8(inst.vibrato_type); w.u8(inst.vibrato_sweep);
        w.u8(inst.vibrato_depth); w.u8(inst.vibrato_rate);
        w.u16(inst.fadeout);
    }
    w.bytes.resize(start + header_size, 0);
    for (const XmSampleSpec& s : inst.samples) {
        // Header lengths and loop bounds are in bytes and cover both channels. A 16-bit stereo
        // sample of 10 values has width 4 and a length of 40. An ADPCM sample's length is its
        // index count times this width.
        const uint32_t width = (s.sixteen_bit ? 2 : 1) * (s.right_values.empty() ? 1 : 2);
        const size_t count = is_adpcm(s) ? s.adpcm_indices.size() : s.values.size();
        const uint32_t length = static_cast<uint32_t>(count) * width;
        w.u32(s.length_override >= 0 ? static_cast<uint32_t>(s.length_override) : length);
        w.u32(s.loop_start * width);
        w.u32(s.loop_length * width);
        w.u8(s.volume);
        w.u8(static_cast<uint8_t>(s.finetune));
        // Bits 0-1 carry the loop type, 0x10 marks 16-bit data and 0x20 marks stereo.
        w.u8(static_cast<uint32_t>(s.loop_type | (s.sixteen_bit ? 0x10 : 0) | (s.right_values.empty() ? 0 : 0x20)));
        w.u8(s.panning);
        w.u8(static_cast<uint8_t>(s.relative_note));
        w.u8(s.reserved);
        w.text(s.name, 22);
    }
}

// ADPCM writes the 16-byte delta table, then the indices two to a byte, low nibble first; an odd
// last index gets a zero high nibble, so indices 3, 10, 5 become 0xA3, 0x05. Other samples are
// delta-coded, with each channel restarting from 0: values 10, 12, 5 become deltas 10, 2, -7. An
// 8-bit sample keeps only the low byte of each delta.
void write_sample_data(Writer& w, const XmInstrumentSpec& inst) {
    for (const XmSampleSpec& s : inst.samples) {
        if (is_adpcm(s)) {
            for (int8_t delta : s.adpcm_table) w.u8(static_cast<uint8_t>(delta));
            for (size_t i = 0; i < s.adpcm_indices.size(); i += 2) {
                const uint32_t high = i + 1 < s.adpcm_indices.size() ? s.adpcm_indices[i + 1] : 0;
                w.u8((s.adpcm_indices[i] & 0x0F) | (high & 0x0F) << 4);
            }
            continue;
        }
        // An empty right channel adds no bytes, so a mono sample writes only the left block.
        for (const std::vector<int16_t>* channel : {&s.values, &s.right_values}) {
            int32_t previous = 0;
            for (int16_t v : *channel) {
                const int32_t delta = v - previous;
                previous = v;
                if (s.sixteen_bit) w.u16(static_cast<uint32_t>(delta) & 0xFFFF);
                else w.u8(static_cast<uint32_t>(delta) & 0xFF);
            }
        }
    }
}

}  // namespace

std::vector<uint8_t> xm_write(const XmModuleSpec& m, XmOffsets* offsets) {
    Writer w;
    w.text("Extended Module: ", 17);
    w.text(m.name, 20);
    w.u8(0x1A);
    w.text(m.tracker, 20);
    w.u16(m.version);
    w.u32(m.header_size);
    // A negative song length, pattern count or instrument count falls back to the size of the
    // matching vector. Set any of them to disagree with the vectors to write an inconsistent file.
    const int song_length = m.song_length >= 0 ? m.song_length : static_cast<int>(m.orders.size());
    w.u16(static_cast<uint32_t>(song_length));
    w.u16(static_cast<uint32_t>(m.restart_position));
    w.u16(static_cast<uint32_t>(m.channels));
    w.u16(static_cast<uint32_t>(m.pattern_count >= 0 ? m.pattern_count : static_cast<int>(m.patterns.size())));
    w.u16(static_cast<uint32_t>(m.instrument_count >= 0 ? m.instrument_count
                                                        : static_cast<int>(m.instruments.size())));
    w.u16(m.flags);
    w.u16(static_cast<uint32_t>(m.speed));
    w.u16(static_cast<uint32_t>(m.bpm));
    // The fixed fields before header_size take 60 bytes. The default header_size of 276 covers its
    // own 4 bytes, eight 2-byte fields and the 256 order bytes, so a smaller value cuts into the
    // order table.
    for (size_t i = 0; i < 256; i++) w.u8(i < m.orders.size() ? m.orders[i] : 0);
    // Pad or cut the header to its declared size (counted from offset 60).
    w.bytes.resize(60 + static_cast<size_t>(m.header_size), 0);

    // Layouts up to 0x0103 write instruments before patterns, and layouts up to 0x0102 also use
    // 8-byte pattern headers.
    const uint16_t layout = m.layout != 0 ? m.layout : m.version;
    XmOffsets at;
    if (layout <= 0x0103) {
        at.instruments = w.bytes.size();
        for (const XmInstrumentSpec& inst : m.instruments) write_instrument_headers(w, inst);
        at.patterns = w.bytes.size();
        write_patterns(w, m, layout <= 0x0102);
        at.sample_data = w.bytes.size();
        for (const XmInstrumentSpec& inst : m.instruments) write_sample_data(w, inst);
    } else {
        at.patterns = w.bytes.size();
        write_patterns(w, m, false);
        at.instruments = w.bytes.size();
        for (const XmInstrumentSpec& inst : m.instruments) {
            write_instrument_headers(w, inst);
            // sample_data is recorded once, just after the headers of the first instrument that
            // has samples. It stays 0 when no instrument has any.
            if (at.sample_data == 0 && !inst.samples.empty()) at.sample_data = w.bytes.size();
            write_sample_data(w, inst);
        }
    }
    if (offsets) *offsets = at;
    return w.bytes;
}

// "wb" truncates an existing file. The fclose result is checked too, because buffered bytes can
// still fail to reach the file when it is closed.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}

// The byte count is narrowed to int32_t for module_load_bytes.
Module* xm_load_bytes(const std::vector<uint8_t>& bytes, LoadReport* report) {
    return module_load_bytes(bytes.data(), static_cast<int32_t>(bytes.size()), report);
}
