// The XM loader. It walks the file by the format's fixed structure sizes and
// turns every pattern into five-byte cells and every sample into 16-bit PCM.
// A module is outside input: every count and length is checked against what
// the source can still deliver, and what cannot be played is refused with a
// reason, the rest repaired the way trackers do. Files of versions 1.02 and
// 1.03 and samples stored as 4-bit ADPCM become the same Module as any other.
#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "module.h"

namespace {

constexpr int max_rows = 256;         // trackers offer 1..256 rows
constexpr int reachable_patterns = 256;  // order entries are bytes
constexpr int max_envelope_value = 64;
constexpr uint8_t compressed_sample_mark = 0xAD;
// Sample type bits beyond the loop's.
constexpr uint8_t sample_sixteen_bit = 0x10;
constexpr uint8_t sample_stereo = 0x20;  // written by ModPlug and OpenMPT
// Where the header keeps what decides whether a file is read at all.
constexpr char xm_signature[] = "Extended Module: ";
constexpr int signature_bytes = 17;
constexpr int version_offset = 58;
constexpr int channel_count_offset = 68;
constexpr int adpcm_table_bytes = 16;

// What differs between the versions: up to 1.03 all instrument headers with
// their sample headers come before the patterns and all sample data after
// them; a 1.02 pattern header is a byte shorter and holds rows - 1 in a byte.
struct Layout {
    uint16_t version;
    bool instruments_first;
    int pattern_header_bytes;
    const char* description;
};

constexpr Layout layouts[] = {
    {0x0104, false, 9, "1.04: patterns, then each instrument with its sample data"},
    {0x0103, true, 9, "1.03: instruments and sample headers, patterns, then all sample data"},
    {0x0102, true, 8, "1.02: instruments and sample headers, patterns with 8-byte headers, then all sample data"},
};

const Layout* layout_of(uint16_t version) {
    for (const Layout& layout : layouts)
        if (layout.version == version) return &layout;
    return nullptr;
}

// Little-endian reads that fail soft: bytes the source does not deliver read
// as 0, as they would from freshly zeroed memory.
struct Reader {
    SongFile* file;
    int32_t size;
    int64_t missing = 0;  // bytes asked for past the end of the file

    int32_t tell() const { return song_file_tell(file); }
    int64_t remaining() const {
        int64_t left = static_cast<int64_t>(size) - tell();
        return left > 0 ? left : 0;
    }
    void seek(int64_t position) {
        if (position < 0) position = 0;
        if (position > size) position = size;
        song_file_seek(file, static_cast<int32_t>(position), 0);
    }
    void skip(int32_t count) { seek(static_cast<int64_t>(tell()) + count); }
    void bytes(void* buffer, int32_t count) {
        std::memset(buffer, 0, static_cast<size_t>(count));
        const int32_t got = song_file_read(buffer, count, file);
        if (got < count) missing += count - (got > 0 ? got : 0);
    }
    uint8_t u8() {
        uint8_t b = 0;
        bytes(&b, 1);
        return b;
    }
    uint16_t u16() {
        uint8_t b[2];
        bytes(b, 2);
        return static_cast<uint16_t>(b[0] | (b[1] << 8));
    }
    uint32_t u32() {
        uint8_t b[4];
        bytes(b, 4);
        return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
               (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    }
};

struct Loading {
    Module* module;
    Reader in;
    LoadReport* report;
    SampleLoadFn on_sample_load;
    const Layout* layout = nullptr;
    uint32_t adpcm_samples[max_instruments] = {};  // bit j: the instrument's sample j is ADPCM
    uint32_t stereo_samples[max_instruments] = {};  // bit j: the instrument's sample j is stereo
    bool cut_told = false;  // a repair line has said where the file ends

    // One repair line for the first place the file turns out to end.
    __attribute__((format(printf, 2, 3))) void file_cut(const char* format, ...) {
        if (cut_told || in.missing == 0) return;
        cut_told = true;
        va_list args;
        va_start(args, format);
        add_repair(format, args);
        va_end(args);
    }

    int fail(LoadFailure failure, const char* reason) {
        if (report) {
            report->error = reason;
            report->failure = failure;
        }
        return 0;
    }
    __attribute__((format(printf, 2, 3))) void repair(const char* format, ...) {
        va_list args;
        va_start(args, format);
        add_repair(format, args);
        va_end(args);
    }
    __attribute__((format(printf, 2, 0))) void add_repair(const char* format, va_list args) {
        if (!report) return;
        char line[160];
        std::vsnprintf(line, sizeof line, format, args);
        report->repairs.emplace_back(line);
    }
};

template <typename T>
T* allocate(size_t count) {
    return static_cast<T*>(std::calloc(count ? count : 1, sizeof(T)));
}

// The file's size, found by seeking to its end; the position returns to 0.
int32_t source_size(SongFile* file) {
    song_file_seek(file, 0, 2);
    int32_t size = song_file_tell(file);
    song_file_seek(file, 0, 0);
    return size < 0 ? 0 : size;
}

// A name field of N - 1 bytes at `position` (-1: where the reader stands):
// up to the first NUL, other bytes outside printable ASCII as spaces,
// trailing spaces cut.
template <size_t N>
void read_name(Reader& in, int64_t position, char (&name)[N]) {
    if (position >= 0) in.seek(position);
    in.bytes(name, static_cast<int32_t>(N - 1));
    name[N - 1] = '\0';
    size_t end = 0;
    for (size_t i = 0; i < N - 1 && name[i] != '\0'; i++) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c > 0x7E) name[i] = ' ';
        if (name[i] != ' ') end = i + 1;
    }
    std::memset(name + end, 0, N - end);
}

void decode_cell(Reader& in, Cell& cell) {
    uint8_t first = in.u8();
    if (first & 0x80) {
        uint8_t* fields[5] = {&cell.note, &cell.instrument, &cell.volume_column, &cell.effect, &cell.param};
        for (int i = 0; i < 5; i++)
            if (first & (1 << i)) *fields[i] = in.u8();
    } else {
        cell.note = first;
        cell.instrument = in.u8();
        cell.volume_column = in.u8();
        cell.effect = in.u8();
        cell.param = in.u8();
    }
    if (cell.note == xm_key_off_note) cell.note = cell_key_off;
    if (cell.instrument > 128) cell.instrument = 0;
}

bool starts_with(const char (&field)[20], const char* text) {
    return std::strncmp(field, text, std::strlen(text)) == 0;
}

// The panning law of the program that wrote the file, told by the header's
// raw name fields. FastTracker 2 pads both with spaces (other programs that
// name it pad the song's name with NULs), and OpenMPT pans as it does from
// 1.23 on.
uint8_t panning_law_of(const char (&song_name)[20], const char (&tracker)[20]) {
    const bool fasttracker =
        std::memcmp(tracker, "FastTracker v2.00   ", 20) == 0 && std::memchr(song_name, '\0', 20) == nullptr;
    // "OpenMPT 1.23" and on: one digit, a point, two digits.
    const auto digit = [&](int i) { return tracker[i] >= '0' && tracker[i] <= '9' ? tracker[i] - '0' : -1; };
    const int major = digit(8);
    const int minor = tracker[9] == '.' && digit(10) >= 0 && digit(11) >= 0 ? digit(10) * 10 + digit(11) : -1;
    const bool openmpt =
        starts_with(tracker, "OpenMPT ") && minor >= 0 && (major > 1 || (major == 1 && minor >= 23));
    const bool follower = starts_with(tracker, "Fasttracker II clone") || starts_with(tracker, "MilkyTracker");
    return fasttracker || openmpt || follower ? panning_law_square_root : panning_law_linear;
}

int load_header(Loading& l, int32_t* file_pattern_count) {
    Module& module = *l.module;
    Reader& in = l.in;
    in.seek(0);
    char signature[signature_bytes];
    in.bytes(signature, signature_bytes);
    if (std::memcmp(signature, xm_signature, signature_bytes) != 0)
        return l.fail(load_not_xm, "not an XM module (no \"Extended Module: \" signature)");

    char raw_name[20];
    char raw_tracker[20];
    in.seek(17);
    in.bytes(raw_name, 20);
    in.seek(38);
    in.bytes(raw_tracker, 20);
    module.panning_law = panning_law_of(raw_name, raw_tracker);
    read_name(in, 17, module.name);
    read_name(in, 38, module.tracker);
    in.seek(version_offset);
    uint16_t version = in.u16();
    if (l.report) {
        l.report->module_name = module.name;
        l.report->version = version;
    }
    l.layout = layout_of(version);
    if (!l.layout) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "unsupported XM version %d.%02d", version >> 8, version & 0xFF);
        return l.fail(load_unsupported, reason);
    }
    if (l.report) l.report->layout = l.layout->description;

    module.default_global_volume = 64;

    in.seek(60);
    uint32_t header_size = in.u32();
    uint16_t song_length = in.u16();
    uint16_t restart_position = in.u16();
    uint16_t channel_count = in.u16();
    uint16_t pattern_count = in.u16();
    uint16_t instrument_count = in.u16();
    module.song_flags = in.u16();
    module.default_speed = static_cast<int16_t>(in.u16());
    module.default_bpm = static_cast<int16_t>(in.u16());
    in.bytes(module.order_table, 256);

    if (channel_count == 0 || channel_count > max_channels) {
        char reason[80];
        std::snprintf(reason, sizeof reason, "unsupported channel count %u (1 to %d can be played)",
                      static_cast<unsigned>(channel_count), max_channels);
        return l.fail(load_unsupported, reason);
    }
    module.channel_count = static_cast<int16_t>(channel_count);

    if (song_length > 256) {
        l.repair("song length %d cut to 256", song_length);
        song_length = 256;
    }
    if (song_length == 0) {
        l.repair("song length 0 taken as 1");
        song_length = 1;
    }
    module.song_length = static_cast<int16_t>(song_length);
    if (restart_position >= song_length) {
        l.repair("restart position %d beyond the song length %d, set to 0", restart_position, song_length);
        restart_position = 0;
    }
    module.restart_position = static_cast<int16_t>(restart_position);
    if (instrument_count > max_instruments) {
        l.repair("instrument count %d cut to %d", instrument_count, max_instruments);
        instrument_count = max_instruments;
    }
    module.instrument_count = static_cast<int16_t>(instrument_count);

    in.seek(60 + static_cast<int64_t>(header_size));
    *file_pattern_count = pattern_count;
    return 1;
}

int load_patterns(Loading& l, int32_t file_patterns) {
    Module& module = *l.module;
    Reader& in = l.in;
    // No more patterns than pattern headers fit in the rest of the file.
    const int64_t fit = in.remaining() / l.layout->pattern_header_bytes;
    if (file_patterns > fit) {
        l.repair("pattern count %d cut to %ld (the file ends)", file_patterns, static_cast<long>(fit));
        file_patterns = static_cast<int32_t>(fit);
    }
    if (l.report) l.report->file_pattern_count = file_patterns;

    module.used_pattern_count = 0;
    for (int i = 0; i < module.song_length; i++)
        if (module.order_table[i] >= module.used_pattern_count) module.used_pattern_count = module.order_table[i] + 1;
    module.pattern_count = file_patterns > module.used_pattern_count ? file_patterns : module.used_pattern_count;
    module.patterns = allocate<Pattern>(static_cast<size_t>(module.pattern_count));
    if (!module.patterns) return l.fail(load_out_of_memory, "out of memory");

    const int channels = module.channel_count;
    for (int i = 0; i < file_patterns; i++) {
        Pattern& pattern = module.patterns[i];
        // Where the file ends before a whole header, the file lacks this
        // pattern and the ones after it (they play as empty 64-row patterns).
        if (in.remaining() < l.layout->pattern_header_bytes) {
            if (!l.cut_told) l.repair("the file ends before the header of pattern %d; the rest are missing", i);
            l.cut_told = true;
            file_patterns = i;
            if (l.report) l.report->file_pattern_count = file_patterns;
            break;
        }
        const int64_t header_start = in.tell();
        const uint32_t header_length = in.u32();
        in.u8();  // packing type
        int rows = l.layout->pattern_header_bytes == 8 ? in.u8() + 1 : in.u16();
        uint16_t packed_size = in.u16();
        // A longer header holds more than the trackers know of: passed
        // over. A shorter one is read at the layout's size all the same.
        if (header_length > static_cast<uint32_t>(l.layout->pattern_header_bytes))
            in.seek(header_start + header_length);
        if (rows > max_rows) {
            l.repair("pattern %d: %d rows cut to 256", i, rows);
            rows = max_rows;
        }
        pattern.rows = rows;
        if (packed_size == 0 || rows == 0) {
            if (rows > 0 && i < reachable_patterns) {
                pattern.cells = allocate<Cell>(static_cast<size_t>(rows * channels));
                if (!pattern.cells) return l.fail(load_out_of_memory, "out of memory");
            }
            continue;
        }
        // Patterns past 255 cannot be named by the order table: their data is
        // walked over but not kept.
        Cell discard{};
        if (i < reachable_patterns) {
            pattern.cells = allocate<Cell>(static_cast<size_t>(rows * channels));
            if (!pattern.cells) return l.fail(load_out_of_memory, "out of memory");
        }
        // The data size says where the next part of the file starts; cells
        // it leaves out play empty, as the trackers fill them.
        const int64_t data_end = static_cast<int64_t>(in.tell()) + packed_size;
        for (int c = 0; c < rows * channels; c++) {
            if (in.tell() >= data_end) {
                l.repair("pattern %d: its data ends in row %d of %d; the rest plays empty", i, c / channels, rows);
                break;
            }
            Cell& cell = pattern.cells ? pattern.cells[c] : (discard = Cell{});
            const int64_t missing = in.missing;
            decode_cell(in, cell);
            // Cut off by the end of the file: what is missing plays empty.
            if (missing == 0 && in.missing != 0) {
                cell = Cell{};
                l.file_cut("pattern %d: the file ends in row %d of %d; the rest of it plays empty", i,
                           c / channels, rows);
                break;
            }
        }
        in.seek(data_end);
    }
    for (int i = file_patterns; i < module.used_pattern_count; i++) {
        module.patterns[i].rows = 64;
        module.patterns[i].cells = allocate<Cell>(static_cast<size_t>(64 * channels));
        if (!module.patterns[i].cells) return l.fail(load_out_of_memory, "out of memory");
    }
    return 1;
}

// Keeps an envelope inside what the player can step through: at most 12
// points, values 0..64, ticks never running backwards, sustain and loop
// points that exist.
void repair_envelope(Loading& l, int instrument, const char* which, Envelope& envelope) {
    EnvelopePoint* points = envelope.points;
    uint8_t& count = envelope.point_count;
    uint8_t& flags = envelope.flags;
    const uint8_t sustain = envelope.sustain;
    const uint8_t loop_start = envelope.loop_start;
    const uint8_t loop_end = envelope.loop_end;
    if (count > max_envelope_points) {
        l.repair("instrument %d: %s envelope of %d points cut to 12", instrument + 1, which, count);
        count = max_envelope_points;
    }
    for (int i = 0; i < count; i++) {
        if (points[i].value > max_envelope_value) points[i].value = max_envelope_value;
        if (i > 0 && points[i].tick < points[i - 1].tick) {
            l.repair("instrument %d: %s envelope cut at point %d, whose tick runs backwards", instrument + 1,
                     which, i);
            count = static_cast<uint8_t>(i);
            break;
        }
    }
    if (count < 2) flags = 0;
    if ((flags & 2) && sustain >= count) {
        l.repair("instrument %d: %s sustain point %d beyond the envelope, switched off", instrument + 1,
                 which, sustain);
        flags &= static_cast<uint8_t>(~2);
    }
    if ((flags & 4) && (loop_start >= count || loop_end >= count || loop_start > loop_end)) {
        l.repair("instrument %d: %s loop from point %d to %d beyond the envelope, switched off", instrument + 1,
                 which, loop_start, loop_end);
        flags &= static_cast<uint8_t>(~4);
    }
}

int load_sample_header(Loading& l, Sample& sample, int instrument, int slot) {
    Reader& in = l.in;
    sample.length = in.u32();
    sample.loop_start = in.u32();
    sample.loop_length = in.u32();
    sample.default_volume = in.u8();
    sample.finetune = static_cast<int8_t>(in.u8());
    sample.loop_mode = loop_none;
    sample.bits = 8;
    uint8_t type = in.u8();
    if (type & 1) sample.loop_mode = loop_forward;
    if (type & 2) sample.loop_mode = loop_pingpong;
    if (type & sample_sixteen_bit) sample.bits = 16;
    const bool stereo = (type & sample_stereo) != 0;
    if (sample.loop_mode == loop_none) {
        sample.loop_start = 0;
        sample.loop_length = sample.length;
    }
    // The lengths count the bytes of both channels of a stereo sample.
    const int shift = (sample.bits == 16 ? 1 : 0) + (stereo ? 1 : 0);
    sample.length >>= shift;
    sample.loop_start >>= shift;
    sample.loop_length >>= shift;
    if (stereo) l.stereo_samples[instrument] |= 1u << slot;
    if (sample.loop_length == 0) {
        sample.loop_start = 0;
        sample.loop_length = sample.length;
        sample.loop_mode = loop_none;
    }
    sample.default_panning = in.u8();
    sample.relative_note = static_cast<int8_t>(in.u8());
    if (in.u8() == compressed_sample_mark) {
        if (sample.bits == 16 || stereo) {
            char reason[96];
            std::snprintf(reason, sizeof reason, "instrument %d sample %d: compressed %s sample data is not supported",
                          instrument + 1, slot, stereo ? "stereo" : "16-bit");
            return l.fail(load_unsupported, reason);
        }
        l.adpcm_samples[instrument] |= 1u << slot;
    }
    read_name(in, -1, sample.name);
    return 1;
}

bool is_adpcm(const Loading& l, int instrument, int slot) { return (l.adpcm_samples[instrument] >> slot) & 1; }
bool is_stereo(const Loading& l, int instrument, int slot) { return (l.stereo_samples[instrument] >> slot) & 1; }

// Bytes the file holds for an ADPCM sample of `length` values: the delta
// table, then two values to a byte.
int64_t adpcm_bytes(uint32_t length) { return adpcm_table_bytes + (static_cast<int64_t>(length) + 1) / 2; }

// Each nibble, low one first, picks a delta from the table that is added to
// a running 8-bit value: the values are the sample itself, not deltas.
void decode_adpcm(const int8_t* table, const uint8_t* packed, uint8_t* values, uint32_t length) {
    uint8_t value = 0;
    for (uint32_t k = 0; k < length; k++) {
        const uint8_t pair = packed[k / 2];
        value = static_cast<uint8_t>(value + table[(k & 1) ? pair >> 4 : pair & 0x0F]);
        values[k] = value;
    }
}

// Cuts a sample to the data the file still holds and its loop to the sample.
void fit_sample(Loading& l, Sample& sample, int instrument, int slot) {
    const int64_t remaining = l.in.remaining();
    if (is_stereo(l, instrument, slot) && sample.length > remaining / (sample.bits / 4)) {
        // The right channel would start where the file no longer reaches.
        l.repair("instrument %d sample %d: the file ends in the stereo data, the right channel is left out",
                 instrument + 1, slot);
        l.stereo_samples[instrument] &= ~(1u << slot);
    }
    const int width = sample.bits / 8 * (is_stereo(l, instrument, slot) ? 2 : 1);
    int64_t available = remaining / width;
    // Two ADPCM values to a byte: kept to what a byte count of the sample
    // supplier can name.
    if (is_adpcm(l, instrument, slot)) {
        available = remaining > adpcm_table_bytes ? (remaining - adpcm_table_bytes) * 2 : 0;
        available = std::min<int64_t>(available, INT32_MAX);
    }
    if (sample.length > available) {
        l.repair("instrument %d sample %d: length cut to %ld (the file ends)", instrument + 1, slot,
                 static_cast<long>(available));
        l.cut_told = true;
        if (sample.loop_mode == loop_none) sample.loop_length = static_cast<uint32_t>(available);
        sample.length = static_cast<uint32_t>(available);
    }
    if (sample.loop_mode == loop_none) return;
    if (sample.loop_start >= sample.length) {
        l.repair("instrument %d sample %d: loop starts beyond the sample, switched off", instrument + 1, slot);
        sample.loop_mode = loop_none;
        sample.loop_start = 0;
        sample.loop_length = sample.length;
    } else if (static_cast<uint64_t>(sample.loop_start) + sample.loop_length > sample.length) {
        l.repair("instrument %d sample %d: loop end cut back to the sample's end", instrument + 1, slot);
        sample.loop_length = sample.length - sample.loop_start;
    }
}

// One channel's values from its bytes: widened to 16 bits, delta-decoded
// unless `plain`, and the value after the loop end set to what the
// interpolation reads there. Null when memory runs out.
int16_t* channel_values(const Sample& sample, const uint8_t* bytes, bool plain) {
    auto* values = static_cast<int16_t*>(std::calloc(static_cast<size_t>(sample.length) * 2 + 16, 1));
    if (!values) return nullptr;
    for (uint32_t k = 0; k < sample.length; k++)
        values[k] = sample.bits == 8 ? static_cast<int16_t>(static_cast<int8_t>(bytes[k]) * 256)
                                     : static_cast<int16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
    if (!plain) {
        uint16_t sum = 0;
        for (uint32_t k = 0; k < sample.length; k++) {
            sum = static_cast<uint16_t>(sum + static_cast<uint16_t>(values[k]));
            values[k] = static_cast<int16_t>(sum);
        }
    }
    const uint32_t end = sample.loop_start + sample.loop_length;
    if (sample.loop_mode == loop_pingpong) values[end] = values[end - 1];
    else if (sample.loop_mode == loop_forward) values[end] = values[sample.loop_start];
    return values;
}

int load_sample_data(Loading& l, Sample& sample, int instrument, int slot) {
    fit_sample(l, sample, instrument, slot);
    if (sample.length == 0) return 1;
    const bool adpcm = is_adpcm(l, instrument, slot);
    // A stereo sample holds its left channel's values, then its right's.
    const bool stereo = is_stereo(l, instrument, slot);
    const int64_t channel_bytes = static_cast<int64_t>(sample.length) * sample.bits / 8;
    const auto byte_count = static_cast<int32_t>(channel_bytes * (stereo ? 2 : 1));
    const size_t buffer_bytes = static_cast<size_t>(sample.length) * (stereo ? 4 : 2) + 16;
    auto* buffer = static_cast<uint8_t*>(std::calloc(buffer_bytes, 1));
    if (!buffer) return l.fail(load_out_of_memory, "out of memory");
    if (l.on_sample_load) {
        l.on_sample_load(buffer, byte_count, sample.bits, instrument, slot);
        l.in.skip(adpcm ? static_cast<int32_t>(adpcm_bytes(sample.length)) : byte_count);
    } else if (adpcm) {
        int8_t table[adpcm_table_bytes];
        l.in.bytes(table, adpcm_table_bytes);
        // The packed nibbles wait in the buffer's upper half, which the
        // values decoded into its lower half never reach.
        uint8_t* packed = buffer + sample.length + 16;
        const auto packed_bytes = static_cast<int32_t>((sample.length + 1) / 2);
        l.in.bytes(packed, packed_bytes);
        decode_adpcm(table, packed, buffer, sample.length);
        if (l.report) {
            char line[96];
            std::snprintf(line, sizeof line, "instrument %d sample %d: %u values from %d bytes of 4-bit ADPCM",
                          instrument + 1, slot, sample.length, adpcm_table_bytes + packed_bytes);
            l.report->decoded.emplace_back(line);
        }
    } else {
        l.in.bytes(buffer, byte_count);
    }
    // Values a supplier gave, or ADPCM decoded, are the sample itself.
    const bool plain = l.on_sample_load || adpcm;
    sample.data = channel_values(sample, buffer, plain);
    if (stereo && sample.data) sample.data_right = channel_values(sample, buffer + channel_bytes, plain);
    std::free(buffer);
    if (!sample.data || (stereo && !sample.data_right)) return l.fail(load_out_of_memory, "out of memory");
    sample.bits = 16;
    return 1;
}

// Reads an instrument's header and its sample headers; the file is left
// where the headers end.
int load_instrument_header(Loading& l, int index) {
    Module& module = *l.module;
    Reader& in = l.in;
    Instrument& inst = module.instruments[index];
    const int32_t start = in.tell();
    const uint32_t header_size = in.u32();
    read_name(in, -1, inst.name);
    in.skip(1);  // type
    const uint16_t count = in.u16();
    if (count > max_instrument_samples) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "instrument %d has %u samples (at most %d)", index + 1,
                      static_cast<unsigned>(count), max_instrument_samples);
        return l.fail(load_unsupported, reason);
    }
    inst.sample_count = count;
    if (count == 0) {
        in.seek(start + static_cast<int64_t>(header_size));
        return 1;
    }
    in.u32();  // sample header size: always taken as 40
    in.bytes(inst.keymap, 96);
    Envelope& volume = inst.volume_envelope;
    Envelope& panning = inst.panning_envelope;
    for (EnvelopePoint& point : volume.points) point = {in.u16(), in.u16()};
    for (EnvelopePoint& point : panning.points) point = {in.u16(), in.u16()};
    volume.point_count = in.u8();
    panning.point_count = in.u8();
    volume.sustain = in.u8();
    volume.loop_start = in.u8();
    volume.loop_end = in.u8();
    panning.sustain = in.u8();
    panning.loop_start = in.u8();
    panning.loop_end = in.u8();
    volume.flags = in.u8();
    panning.flags = in.u8();
    inst.vibrato_type = in.u8();
    inst.vibrato_sweep = in.u8();
    inst.vibrato_depth = in.u8();
    inst.vibrato_rate = in.u8();
    inst.fadeout = static_cast<uint16_t>(in.u16() * 2);
    repair_envelope(l, index, "volume", volume);
    repair_envelope(l, index, "panning", panning);

    in.seek(start + static_cast<int64_t>(header_size));
    for (uint32_t j = 0; j < count; j++) {
        inst.samples[j] = allocate<Sample>(1);
        if (!inst.samples[j]) return l.fail(load_out_of_memory, "out of memory");
        if (!load_sample_header(l, *inst.samples[j], index, static_cast<int>(j))) return 0;
    }
    return 1;
}

// Reads the sample data of an instrument whose headers were read, from where
// the file stands.
int load_instrument_samples(Loading& l, int index) {
    Instrument& inst = l.module->instruments[index];
    for (uint32_t j = 0; j < inst.sample_count; j++)
        if (!load_sample_data(l, *inst.samples[j], index, static_cast<int>(j))) return 0;
    return 1;
}

bool reachable_notes(const Module& module, int32_t file_patterns) {
    for (int i = 0; i < module.song_length; i++) {
        const int p = module.order_table[i];
        if (p >= file_patterns || !module.patterns[p].cells) continue;
        const Pattern& pattern = module.patterns[p];
        for (int c = 0; c < pattern.rows * module.channel_count; c++)
            if (pattern.cells[c].note >= 1 && pattern.cells[c].note <= 96) return true;
    }
    return false;
}

bool any_sample_data(const Module& module) {
    for (int i = 0; i < module.instrument_count; i++)
        for (const Sample* sample : module.instruments[i].samples)
            if (sample && sample->data && sample->length > 0) return true;
    return false;
}

// What loads but will not play as the author meant: patterns the order
// table names that the file lacks, and a song in which nothing can sound.
void check_playable(Loading& l) {
    if (!l.report) return;
    const Module& module = *l.module;
    LoadReport& report = *l.report;
    const int32_t file_patterns = report.file_pattern_count;  // as many as the file holds
    bool named[reachable_patterns] = {};
    int missing = 0, lowest = reachable_patterns, highest = -1;
    for (int i = 0; i < module.song_length; i++) {
        const int p = module.order_table[i];
        if (p >= file_patterns && !named[p]) {
            missing++;
            lowest = p < lowest ? p : lowest;
            highest = p > highest ? p : highest;
        }
        named[p] = true;
    }
    char line[160];
    if (missing == 1) {
        std::snprintf(line, sizeof line,
                      "the order table names pattern %d, which the file lacks: it plays as an empty 64-row pattern",
                      lowest);
        report.warnings.emplace_back(line);
    } else if (missing > 1) {
        std::snprintf(line, sizeof line,
                      "the order table names %d patterns the file lacks (%d to %d): they play as empty 64-row patterns",
                      missing, lowest, highest);
        report.warnings.emplace_back(line);
    }
    if (!reachable_notes(module, file_patterns)) {
        report.warnings.emplace_back("nothing to play: no pattern the order table reaches holds a note");
        report.nothing_to_play = true;
    }
    if (!any_sample_data(module)) {
        report.warnings.emplace_back("nothing to play: no instrument holds sample data");
        report.nothing_to_play = true;
    }
}

// Patterns and instruments in the order of the file's layout.
int load_body(Loading& l, int32_t file_patterns) {
    Module& module = *l.module;
    const bool instruments_first = l.layout->instruments_first;
    if (!instruments_first && !load_patterns(l, file_patterns)) return 0;
    module.instruments = allocate<Instrument>(static_cast<size_t>(module.instrument_count));
    if (!module.instruments) return l.fail(load_out_of_memory, "out of memory");
    for (int i = 0; i < module.instrument_count; i++) {
        if (!load_instrument_header(l, i)) return 0;
        l.file_cut("instrument %d: the file ends in its header; the rest of it reads as empty", i + 1);
        if (!instruments_first && !load_instrument_samples(l, i)) return 0;
    }
    if (!instruments_first) return 1;
    if (!load_patterns(l, file_patterns)) return 0;
    for (int i = 0; i < module.instrument_count; i++)
        if (!load_instrument_samples(l, i)) return 0;
    return 1;
}

}  // namespace

static_assert(xm_probe_bytes == channel_count_offset + 2, "the probe reads up to the channel count");

XmProbe xm_probe(const uint8_t* data, int64_t size) {
    XmProbe probe{probe_more, 0, 0, nullptr};
    if (!data || size < 0) size = 0;
    const int64_t compared = size < signature_bytes ? size : signature_bytes;
    if (std::memcmp(data ? data : reinterpret_cast<const uint8_t*>(xm_signature), xm_signature,
                    static_cast<size_t>(compared)) != 0) {
        probe.verdict = probe_not_xm;
        return probe;
    }
    if (size < version_offset + 2) return probe;
    probe.version = static_cast<uint16_t>(data[version_offset] | (data[version_offset + 1] << 8));
    const Layout* layout = layout_of(probe.version);
    if (!layout) {
        probe.verdict = probe_unsupported;
        return probe;
    }
    probe.layout = layout->description;
    if (size < channel_count_offset + 2) return probe;
    probe.channels = static_cast<uint16_t>(data[channel_count_offset] | (data[channel_count_offset + 1] << 8));
    probe.verdict = probe.channels == 0 || probe.channels > max_channels ? probe_unsupported : probe_xm;
    return probe;
}

int xm_load(Module* module, SongFile* file, LoadReport* report, SampleLoadFn on_sample_load) {
    Loading l{module, Reader{file, source_size(file)}, report, on_sample_load};
    int32_t file_patterns = 0;
    if (!load_header(l, &file_patterns)) return 0;
    if (!load_body(l, file_patterns)) return 0;
    l.file_cut("the file ends early; what is missing reads as empty");
    if (report) report->end_position = l.in.tell();
    check_playable(l);
    return 1;
}

Module* module_load(const FileCallbacks& source, const void* name, LoadReport* report, SampleLoadFn on_sample_load) {
    if (report) *report = LoadReport{};
    SongFile* file = song_file_open(source, name);
    if (!file) {
        if (report) {
            report->error = "cannot open the module";
            report->failure = load_cannot_open;
        }
        return nullptr;
    }
    Module* module = allocate<Module>(1);
    if (!module) {
        song_file_close(file);
        if (report) {
            report->error = "out of memory";
            report->failure = load_out_of_memory;
        }
        return nullptr;
    }
    int loaded = xm_load(module, file, report, on_sample_load);
    song_file_close(file);
    if (loaded) return module;
    module_free(module);
    return nullptr;
}

Module* module_load_bytes(const uint8_t* data, int32_t size, LoadReport* report) {
    const ByteSpan span{data, size};
    return module_load(span_source, &span, report);
}

Module* module_load_path(const char* path, LoadReport* report) { return module_load(disk_source, path, report); }

void module_free(Module* module) {
    if (!module) return;
    if (module->instruments) {
        for (int i = 0; i < module->instrument_count; i++) {
            Instrument& inst = module->instruments[i];
            for (Sample* sample : inst.samples) {
                if (!sample) continue;
                std::free(sample->data);
                std::free(sample->data_right);
                std::free(sample);
            }
        }
        std::free(module->instruments);
    }
    if (module->patterns) {
        for (int i = 0; i < module->pattern_count; i++) std::free(module->patterns[i].cells);
        std::free(module->patterns);
    }
    std::free(module);
}
