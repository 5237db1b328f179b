// The committed song and picture are exactly what their tools make, and they
// have the shape the presentation is built around.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Both directory macros are not defined in this file, so they have to come from the build.
const std::string source_dir = VORNQUIX_SOURCE_DIR;
const std::string binary_dir = VORNQUIX_BINARY_DIR;

// A file that cannot be opened yields an empty vector, because a stream that failed to open gives
// an empty iterator range.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Runs a data tool into a fresh file and returns what it wrote.
std::vector<uint8_t> run_tool(const std::string& tool, const std::string& output_name) {
    // The process id keeps builds that test at the same time apart.
    const std::string output = testing::TempDir() + std::to_string(getpid()) + "_" + output_name;
    // Removing any leftover first means a file from an earlier run cannot pass for this run's
    // output when the tool writes nothing.
    std::remove(output.c_str());
    // Both paths are quoted so that spaces in the build or temp folders survive the shell.
    const std::string command = "\"" + binary_dir + "/tools/" + tool + "\" \"" + output + "\"";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << command;
    std::vector<uint8_t> bytes = read_file(output);
    std::remove(output.c_str());
    return bytes;
}

// The empty check catches a tool that failed and wrote nothing. Without it, that empty output
// could match an empty committed file. Sizes are compared before bytes, so the loop never indexes
// past the end of committed. Each ASSERT returns only from this helper, so the calling test
// carries on after a failure.
void expect_same_bytes(const std::vector<uint8_t>& made, const std::vector<uint8_t>& committed) {
    ASSERT_FALSE(made.empty());
    ASSERT_EQ(made.size(), committed.size());
    for (size_t i = 0; i < made.size(); i++)
        ASSERT_EQ(made[i], committed[i]) << "first difference at byte " << i;
}

// Running the composer twice into different names shows that its output does not vary between
// runs. Only then is it compared with the committed song.
TEST(DataTools, ComposerRemakesTheCommittedSong) {
    const std::vector<uint8_t> first = run_tool("compose/vornquix-compose", "song_a.xm");
    const std::vector<uint8_t> second = run_tool("compose/vornquix-compose", "song_b.xm");
    expect_same_bytes(first, second);
    expect_same_bytes(first, read_file(source_dir + "/data/song.xm"));
}

TEST(DataTools, CreditsToolRemakesTheCommittedPicture) {
    expect_same_bytes(run_tool("credits/vornquix-credits", "credits.raw"),
                      read_file(source_dir + "/data/credits.raw"));
}

// Each tool must exit with a nonzero status both with no output argument and with an output inside
// a folder that does not exist; stderr is discarded.
TEST(DataTools, ToolsRefuseAMissingOrUnwritableOutput) {
    for (const char* tool : {"compose/vornquix-compose", "credits/vornquix-credits"}) {
        const std::string path = binary_dir + "/tools/" + tool;
        EXPECT_NE(std::system(("\"" + path + "\" 2>/dev/null").c_str()), 0) << tool;
        EXPECT_NE(std::system(("\"" + path + "\" /nonexistent-dir/out 2>/dev/null").c_str()), 0) << tool;
    }
}

// ---------------------------------------------------------------------------
// The picture: three lines inside fixed boxes, black everywhere else.

struct Box {
    // Bounds are inclusive rows and columns.
    int top, bottom, left, right;
};
// The boxes all start at column 0 and are separated by 13 empty rows: rows 27 to 39, and rows 68
// to 80.
constexpr Box boxes[3] = {{0, 26, 0, 225}, {40, 67, 0, 166}, {81, 108, 0, 193}};
// The picture holds one byte per pixel, row by row: 229 × 113 = 25,877 bytes, and a pixel's index
// is y * width + x.
constexpr int width = 229, height = 113;

TEST(CreditsPicture, LinesStayInsideTheirBoxes) {
    const std::vector<uint8_t> picture = read_file(source_dir + "/data/credits.raw");
    // The size is checked before any pixel is indexed.
    ASSERT_EQ(picture.size(), static_cast<size_t>(width * height));
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            bool inside = false;
            // A pixel counts as inside if any box holds it; every pixel outside all boxes must be
            // exactly 0.
            for (const Box& b : boxes) inside |= y >= b.top && y <= b.bottom && x >= b.left && x <= b.right;
            if (!inside) {
                ASSERT_EQ(picture[static_cast<size_t>(y * width + x)], 0) << "x " << x << " y " << y;
            }
        }
    }
    // lit_left counts lit pixels in the first three columns of a box; for the first box, lit_right
    // counts them in columns 223 to 225.
    for (const Box& b : boxes) {
        int lit = 0, full = 0, partial = 0, lit_left = 0, lit_right = 0;
        for (int y = b.top; y <= b.bottom; y++) {
            for (int x = b.left; x <= b.right; x++) {
                const uint8_t v = picture[static_cast<size_t>(y * width + x)];
                lit += v > 0;
                full += v == 255;
                partial += v > 0 && v < 255;
                if (v > 0 && x < b.left + 3) lit_left++;
                if (v > 0 && x > b.right - 3) lit_right++;
            }
        }
        SCOPED_TRACE("box from row " + std::to_string(b.top));
        EXPECT_GT(lit, 200);
        EXPECT_GT(full, 50);      // white outlines
        EXPECT_GT(partial, 100);  // anti-aliased edges
        EXPECT_GT(lit_left, 0);   // each line starts at the left edge
        EXPECT_GT(lit_right, 0);  // and fills its box
        // For the first box, 27 rows × 226 columns = 6,102 pixels, and 6,102 * 3 / 4 = 4,576 in
        // integer division.
        EXPECT_LT(lit, (b.bottom - b.top + 1) * (b.right - b.left + 1) * 3 / 4);  // letters, not a block
    }
}

// ---------------------------------------------------------------------------
// The song, walked byte by byte with a reader of its own.

struct Reader {
    // Reader keeps a reference, so the bytes must outlive it. A read past the end returns 0 and
    // sets overrun instead of failing, so the walk can finish and report.
    const std::vector<uint8_t>& bytes;
    size_t at = 0;
    bool overrun = false;
    uint32_t u8() {
        if (at >= bytes.size()) {
            overrun = true;
            return 0;
        }
        return bytes[at++];
    }
    uint32_t u16() { return u8() | (u8() << 8); }
    uint32_t u32() { return u16() | (u16() << 16); }
};

struct Cell {
    // Fields that a packed cell leaves out stay 0.
    uint32_t note, instrument, volume, effect, param;
};

struct WalkedSample {
    // byte_length is the size of the sample data in bytes; the walk skips that many bytes after
    // the headers.
    uint32_t byte_length, loop_start, loop_length, type;
};

struct WalkedInstrument {
    uint32_t header_size, sample_count, sample_header_size;
    uint32_t vol_points, pan_points, vol_type, pan_type, vibrato_depth, fadeout;
    WalkedSample sample;
};

struct WalkedSong {
    uint32_t header_size, song_length, restart, channels, patterns, instruments, flags, speed, bpm;
    std::vector<uint32_t> orders;
    std::vector<uint32_t> rows;
    std::vector<std::vector<Cell>> cells;
    std::vector<WalkedInstrument> instrument_list;
    size_t end = 0;
    bool overrun = false;
};

// walk reads the XM header fields at offset 60, then the patterns, then each instrument with its
// sample headers and data. The reads keep to the order the file lays them out, so its end offset
// shows whether every byte was accounted for.
WalkedSong walk(const std::vector<uint8_t>& bytes) {
    WalkedSong s{};
    Reader r{bytes};
    r.at = 60;
    s.header_size = r.u32();
    s.song_length = r.u16();
    s.restart = r.u16();
    s.channels = r.u16();
    s.patterns = r.u16();
    s.instruments = r.u16();
    s.flags = r.u16();
    s.speed = r.u16();
    s.bpm = r.u16();
    for (int i = 0; i < 256; i++) s.orders.push_back(r.u8());
    // The walk jumps by the header's own size, counted from offset 60, not past the 256 orders.
    // With a size of 276 the first pattern starts at byte 336.
    r.at = 60 + s.header_size;
    for (uint32_t p = 0; p < s.patterns && !r.overrun; p++) {
        EXPECT_EQ(r.u32(), 9u) << "pattern header length";
        // The walk skips this pattern-header byte.
        r.u8();
        const uint32_t rows = r.u16();
        const uint32_t packed_size = r.u16();
        const size_t start = r.at;
        std::vector<Cell> cells;
        // A packed size of 0 reads no cells, which leaves the pattern with an empty cell list.
        for (uint32_t i = 0; i < rows * s.channels && packed_size != 0; i++) {
            Cell c{};
            const uint32_t first = r.u8();
            uint32_t* fields[5] = {&c.note, &c.instrument, &c.volume, &c.effect, &c.param};
            // When the high bit is set, the low five bits pick the fields that follow. For
            // example, 0x83 reads a note and an instrument, and volume, effect and param stay 0.
            // Otherwise the byte itself is the note and all four other fields follow.
            if (first & 0x80) {
                for (int f = 0; f < 5; f++)
                    if (first & (1u << f)) *fields[f] = r.u8();
            } else {
                c.note = first;
                for (int f = 1; f < 5; f++) *fields[f] = r.u8();
            }
            cells.push_back(c);
        }
        // The bytes the cells consumed must equal the size the pattern header declared.
        EXPECT_EQ(r.at - start, packed_size) << "packed size of pattern " << p;
        s.rows.push_back(rows);
        s.cells.push_back(cells);
    }
    for (uint32_t i = 0; i < s.instruments && !r.overrun; i++) {
        WalkedInstrument in{};
        const size_t start = r.at;
        in.header_size = r.u32();
        // These 23 bytes sit between the header size and the sample count; they are skipped
        // unread.
        r.at += 23;
        in.sample_count = r.u16();
        // The remaining fields are read only when the instrument has samples, at fixed offsets
        // from its start: the point counts at 225 and the envelope types at 233, followed by
        // vibrato depth and fadeout.
        if (in.sample_count > 0) {
            in.sample_header_size = r.u32();
            r.at = start + 225;
            in.vol_points = r.u8();
            in.pan_points = r.u8();
            r.at = start + 233;
            in.vol_type = r.u8();
            in.pan_type = r.u8();
            r.u8();
            r.u8();
            in.vibrato_depth = r.u8();
            r.u8();
            in.fadeout = r.u16();
        }
        // The walk moves to the end of the instrument by its declared header size, whatever was
        // read above.
        r.at = start + in.header_size;
        std::vector<WalkedSample> samples;
        // Each sample header is 12 + 3 + 25 = 40 bytes, which is the sample_header_size the shape
        // test expects.
        for (uint32_t k = 0; k < in.sample_count; k++) {
            WalkedSample ws{};
            ws.byte_length = r.u32();
            ws.loop_start = r.u32();
            ws.loop_length = r.u32();
            r.u8();
            r.u8();
            ws.type = r.u8();
            r.at += 25;
            samples.push_back(ws);
        }
        // All sample data come after all the sample headers, so the data is skipped only once
        // every header has been read.
        for (const WalkedSample& ws : samples) r.at += ws.byte_length;
        if (!samples.empty()) in.sample = samples[0];
        s.instrument_list.push_back(in);
    }
    s.end = r.at;
    // Jumps that move at without calling u8 never set overrun, so an end past the last byte is
    // checked here too.
    s.overrun = r.overrun || r.at > bytes.size();
    return s;
}

TEST(SongFile, HasTheShapeThePresentationExpects) {
    const std::vector<uint8_t> bytes = read_file(source_dir + "/data/song.xm");
    // The file must be longer than 336 bytes, the 60-byte lead plus the 276-byte header.
    ASSERT_GT(bytes.size(), 336u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 17), "Extended Module: ");
    EXPECT_EQ(bytes[37], 0x1A);
    // The version is read as a little-endian 16-bit value from bytes 58 and 59.
    EXPECT_EQ(bytes[58] | bytes[59] << 8, 0x0104);
    EXPECT_GE(bytes.size(), 50000u);
    EXPECT_LE(bytes.size(), 60000u);

    const WalkedSong s = walk(bytes);
    EXPECT_EQ(s.header_size, 276u);
    EXPECT_EQ(s.song_length, 17u);
    EXPECT_EQ(s.restart, 0u);
    EXPECT_EQ(s.channels, 16u);
    EXPECT_EQ(s.patterns, 11u);
    EXPECT_EQ(s.instruments, 9u);
    EXPECT_EQ(s.flags, 1u);
    EXPECT_EQ(s.speed, 7u);
    EXPECT_EQ(s.bpm, 145u);
    const std::vector<uint32_t> orders = {2, 3, 7, 7, 9, 9, 6, 6, 8, 8, 10, 10, 5, 5, 7, 7, 3};
    // Order slots past the song's 17 entries must hold 0.
    for (size_t i = 0; i < 256; i++) EXPECT_EQ(s.orders[i], i < orders.size() ? orders[i] : 0u) << "order " << i;
    for (size_t p = 0; p < s.rows.size(); p++) {
        EXPECT_EQ(s.rows[p], 64u) << "pattern " << p;
        EXPECT_EQ(s.cells[p].size(), 64u * 16u) << "pattern " << p;
    }
    ASSERT_EQ(s.instrument_list.size(), 9u);
    for (const WalkedInstrument& in : s.instrument_list) {
        EXPECT_EQ(in.header_size, 263u);
        EXPECT_EQ(in.sample_count, 1u);
        EXPECT_EQ(in.sample_header_size, 40u);
    }
    EXPECT_FALSE(s.overrun);
    // Ending exactly at the size leaves no trailing bytes unaccounted for.
    EXPECT_EQ(s.end, bytes.size()) << "the walk must end exactly at the last byte";
}

// What the song is meant to contain: the sample formats, the instrument
// features and the effects of a tracker piece, and an accent on every pulse
// row of every pattern.
TEST(SongFile, UsesTheFeaturesThePlayerOffers) {
    const std::vector<uint8_t> bytes = read_file(source_dir + "/data/song.xm");
    const WalkedSong s = walk(bytes);
    ASSERT_EQ(s.instrument_list.size(), 9u);
    std::set<uint32_t> loop_kinds, widths;
    bool sustain = false, envelope_loop = false, panning_envelope = false, fadeout = false, vibrato = false;
    for (const WalkedInstrument& in : s.instrument_list) {
        // type & 3 gives the loop kind and type & 0x10 the width bit, so the sets must show all
        // three kinds and both widths.
        loop_kinds.insert(in.sample.type & 3);
        widths.insert(in.sample.type & 0x10);
        if (in.sample.type & 3) {
            EXPECT_GT(in.sample.loop_length, 0u);
            // A looping sample's loop must fit inside its data.
            EXPECT_LE(in.sample.loop_start + in.sample.loop_length, in.sample.byte_length);
        }
        // Sustain counts only with bits 0 and 1 of vol_type set, and an envelope loop only with
        // bits 0 and 2 set. Both need at least two points.
        sustain |= (in.vol_type & 3) == 3 && in.vol_points >= 2;
        envelope_loop |= (in.vol_type & 5) == 5 && in.vol_points >= 2;
        panning_envelope |= (in.pan_type & 1) && in.pan_points >= 2;
        fadeout |= in.fadeout > 0;
        vibrato |= in.vibrato_depth > 0;
    }
    EXPECT_EQ(loop_kinds, (std::set<uint32_t>{0, 1, 2}));
    EXPECT_EQ(widths, (std::set<uint32_t>{0, 0x10}));
    EXPECT_TRUE(sustain && envelope_loop && panning_envelope && fadeout && vibrato);

    std::set<uint32_t> effects;  // effect number, and 0xE0 | x for Ex
    bool key_off = false;
    for (size_t p = 0; p < s.cells.size(); p++) {
        for (const Cell& c : s.cells[p]) {
            // Ex effects are keyed by the high nibble of the parameter: effect 0xE with parameter
            // 0x93 is stored as 0xE9. A cell whose effect and param are both 0 adds nothing, but
            // effect 0 with a nonzero param adds 0.
            if (c.effect == 0xE) effects.insert(0xE0 | c.param >> 4);
            else if (c.effect != 0 || c.param != 0) effects.insert(c.effect);
            key_off |= c.note == 97;
        }
        for (int row : {3, 10, 20, 26, 35, 42, 52}) {
            int struck = 0;
            // Cells are stored row by row, 16 per row, so row 10 on channel 3 is at index 163.
            for (int ch = 0; ch < 16; ch++) struck += s.cells[p][static_cast<size_t>(row * 16 + ch)].note != 0;
            EXPECT_GE(struck, 4) << "accent row " << row << " of pattern " << p;
        }
    }
    // Arpeggio, portamentos, tone portamento, vibrato, panning, volume slide,
    // multi retrigger, retrigger, note cut, note delay.
    for (uint32_t e : {0x0u, 0x1u, 0x2u, 0x3u, 0x4u, 0x8u, 0xAu, 27u, 0xE9u, 0xECu, 0xEDu})
        EXPECT_TRUE(effects.count(e)) << "effect " << e;
    EXPECT_TRUE(key_off);
}

}  // namespace
