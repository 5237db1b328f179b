/*
 * Serialises an XmModule into the XM 1.04 byte layout. xm_module_bytes checks the module-wide
 * counts and the order table, writes the fixed header, then each pattern and then each instrument,
 * all appended to one ByteWriter. A pattern is packed into its own writer first, so its length can
 * be checked and stored ahead of the data. Each instrument is checked just before its header, its
 * single sample header and its delta-coded sample data are written. On any failure the result is
 * empty and `error` holds the message.
 */
#include "xm_file.h"

namespace {

// Appends little-endian integers: u16 and u32 emit the low part first, and u8 keeps only the low
// byte, so wider values passed in are cut without notice.
struct ByteWriter {
    std::vector<uint8_t> bytes;
    void u8(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v & 0xFF)); }
    void u16(uint32_t v) { u8(v); u8(v >> 8); }
    void u32(uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); }
    // Fixed-width text, cut or padded with zeros.
    void text(const std::string& s, size_t width) {
        for (size_t i = 0; i < width; i++) u8(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
    }
    // Sets the total length to an absolute offset, zero-filling, so a header reaches its declared
    // size however many fields came before.
    void pad_to(size_t size) { bytes.resize(size, 0); }
};

// The fixed text, name, 0x1A byte, tracker name and version take 17 + 20 + 1 + 20 + 2 = 60 bytes,
// so the header ends at offset 336.
constexpr uint32_t module_header_size = 276;     // counted from offset 60
constexpr uint32_t pattern_header_size = 9;
constexpr uint32_t instrument_header_size = 263;
constexpr uint32_t sample_header_size = 40;

// A cell with every field set is stored plainly (five bytes); otherwise a
// mask byte says which fields follow.
void write_cell(ByteWriter& w, const XmCell& c) {
    const uint8_t fields[5] = {c.note, c.instrument, c.volume, c.effect, c.param};
    uint8_t mask = 0;
    for (int i = 0; i < 5; i++)
        if (fields[i] != 0) mask = static_cast<uint8_t>(mask | (1 << i));
    // With all five fields present the packed form would take six bytes, so the plain form is
    // shorter.
    if (mask == 0x1F) {
        for (uint8_t f : fields) w.u8(f);
        return;
    }
    w.u8(0x80u | mask);
    for (uint8_t f : fields)
        if (f != 0) w.u8(f);
}

bool write_pattern(ByteWriter& w, const XmPattern& p, int channels, std::string& error) {
    // Cells are row-major, so a 64-row pattern on 16 channels needs exactly 1024 cells.
    if (p.rows < 1 || p.rows > 256 || p.cells.size() != static_cast<size_t>(p.rows * channels)) {
        error = "a pattern's cell count does not match its rows and channels";
        return false;
    }
    ByteWriter packed;
    for (const XmCell& c : p.cells) {
        // 97 is key-off and instruments are 1-based, so these are the largest storable values.
        if (c.note > 97 || c.instrument > 128) {
            error = "a cell holds a note or instrument number outside the format";
            return false;
        }
        write_cell(packed, c);
    }
    // The packed length goes into a 16-bit header field.
    if (packed.bytes.size() > 0xFFFF) {
        error = "a pattern's packed data exceeds 65535 bytes";
        return false;
    }
    // Pattern header: its length (9), packing type 0, row count, packed size.
    w.u32(pattern_header_size);
    w.u8(0);
    w.u16(static_cast<uint32_t>(p.rows));
    w.u16(static_cast<uint32_t>(packed.bytes.size()));
    w.bytes.insert(w.bytes.end(), packed.bytes.begin(), packed.bytes.end());
    return true;
}

void write_envelope_points(ByteWriter& w, const XmEnvelope& e) {
    for (size_t i = 0; i < 12; i++) {
        // Unused slots of the 12 are zero-filled; the point count written later tells players how
        // many are real.
        const XmPoint p = i < e.points.size() ? e.points[i] : XmPoint{0, 0};
        w.u16(p.tick);
        w.u16(p.value);
    }
}

bool check_instrument(const XmInstrument& inst, std::string& error) {
    const XmSample& s = inst.sample;
    if (inst.volume_envelope.points.size() > 12 || inst.panning_envelope.points.size() > 12) {
        error = "instrument '" + inst.name + "' has more than 12 envelope points";
        return false;
    }
    // Summed in 64 bits so a large loop_start plus loop_length cannot wrap around and pass the
    // bounds check.
    const uint64_t end = static_cast<uint64_t>(s.loop_start) + s.loop_length;
    if (s.loop_type != xm_no_loop && (s.loop_length == 0 || end > s.values.size())) {
        error = "sample '" + s.name + "' has a loop outside its data";
        return false;
    }
    const int lo = s.sixteen_bit ? -32768 : -128, hi = s.sixteen_bit ? 32767 : 127;
    for (int16_t v : s.values) {
        if (v < lo || v > hi) {
            error = "sample '" + s.name + "' holds a value outside its width";
            return false;
        }
    }
    return true;
}

void write_instrument(ByteWriter& w, const XmInstrument& inst) {
    // Remembered so pad_to can land exactly 263 bytes after this header's start.
    const size_t start = w.bytes.size();
    w.u32(instrument_header_size);
    w.text(inst.name, 22);
    w.u8(0);
    w.u16(1);  // one sample
    w.u32(sample_header_size);
    for (int i = 0; i < 96; i++) w.u8(0);  // every note plays sample 0
    write_envelope_points(w, inst.volume_envelope);
    write_envelope_points(w, inst.panning_envelope);
    w.u8(static_cast<uint32_t>(inst.volume_envelope.points.size()));
    w.u8(static_cast<uint32_t>(inst.panning_envelope.points.size()));
    w.u8(inst.volume_envelope.sustain);
    w.u8(inst.volume_envelope.loop_start);
    w.u8(inst.volume_envelope.loop_end);
    w.u8(inst.panning_envelope.sustain);
    w.u8(inst.panning_envelope.loop_start);
    w.u8(inst.panning_envelope.loop_end);
    w.u8(inst.volume_envelope.flags);
    w.u8(inst.panning_envelope.flags);
    w.u8(inst.vibrato_type);
    w.u8(inst.vibrato_sweep);
    w.u8(inst.vibrato_depth);
    w.u8(inst.vibrato_rate);
    w.u16(inst.fadeout);
    w.pad_to(start + instrument_header_size);  // 22 reserved bytes

    const XmSample& s = inst.sample;
    // Sample lengths and loop bounds are stored in bytes: a 512-sample 16-bit loop is written as
    // 1024.
    const uint32_t width = s.sixteen_bit ? 2 : 1;
    const bool looped = s.loop_type != xm_no_loop;
    w.u32(static_cast<uint32_t>(s.values.size()) * width);
    w.u32(looped ? s.loop_start * width : 0);
    w.u32(looped ? s.loop_length * width : 0);
    w.u8(s.volume);
    w.u8(static_cast<uint8_t>(s.finetune));
    // Loop type in the low bits, bit 4 marks 16-bit data.
    w.u8(static_cast<uint32_t>(s.loop_type) | (s.sixteen_bit ? 0x10u : 0u));
    w.u8(s.panning);
    w.u8(static_cast<uint8_t>(s.relative_note));
    w.u8(0);
    w.text(s.name, 22);

    // Delta coding: each value is stored as its difference from the one before.
    int32_t previous = 0;
    for (int16_t v : s.values) {
        // The difference wraps modulo the width. Example, 8-bit: 100 then -100 gives -200, stored
        // as 56, and 100 + 56 = 156 reads back as -100 modulo 256.
        const uint32_t delta = static_cast<uint32_t>(v - previous);
        previous = v;
        if (s.sixteen_bit) w.u16(delta & 0xFFFF);
        else w.u8(delta & 0xFF);
    }
}

}  // namespace

std::vector<uint8_t> xm_module_bytes(const XmModule& m, std::string& error) {
    // The restart position must index an existing order entry.
    if (m.channels < 1 || m.channels > 32 || m.orders.empty() || m.orders.size() > 256 ||
        m.patterns.size() > 256 || m.instruments.size() > 128 || m.restart_position < 0 ||
        m.restart_position >= static_cast<int>(m.orders.size())) {
        error = "module counts outside the format's limits";
        return {};
    }
    for (uint8_t order : m.orders) {
        if (order >= m.patterns.size()) {
            error = "the order table names a pattern that does not exist";
            return {};
        }
    }
    ByteWriter w;
    w.text("Extended Module: ", 17);
    w.text(m.name, 20);
    w.u8(0x1A);
    w.text(m.tracker, 20);
    w.u16(0x0104);
    w.u32(module_header_size);
    w.u16(static_cast<uint32_t>(m.orders.size()));
    w.u16(static_cast<uint32_t>(m.restart_position));
    w.u16(static_cast<uint32_t>(m.channels));
    w.u16(static_cast<uint32_t>(m.patterns.size()));
    w.u16(static_cast<uint32_t>(m.instruments.size()));
    w.u16(m.flags);
    w.u16(static_cast<uint32_t>(m.speed));
    w.u16(static_cast<uint32_t>(m.bpm));
    // The order table always takes 256 bytes; entries past the song length are zero.
    for (size_t i = 0; i < 256; i++) w.u8(i < m.orders.size() ? m.orders[i] : 0);
    w.pad_to(60 + module_header_size);

    // Patterns must all precede instruments in the file, matching the counts in the header.
    for (const XmPattern& p : m.patterns)
        if (!write_pattern(w, p, m.channels, error)) return {};
    for (const XmInstrument& inst : m.instruments) {
        if (!check_instrument(inst, error)) return {};
        write_instrument(w, inst);
    }
    return w.bytes;
}
