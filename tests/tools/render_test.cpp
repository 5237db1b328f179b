// vornquix-render end to end: a small module with a pattern loop and a jump
// back, rendered by the tool, against the same module mixed block by block
// in this process.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "output.h"
#include "player.h"
#include "scratch_dir.h"
#include "vornquix/vornquix.h"
#include "xm_writer.h"

namespace {

const std::string tool = std::string(VORNQUIX_BINARY_DIR) + "/vornquix-render";

struct ToolRun {
    int status;
    std::string output;  // stdout and stderr together
};

// `environment`: assignments put before the command, as a shell reads them.
ToolRun run(const std::string& arguments, const std::string& environment = "") {
    const std::string command = environment + " " + tool + " " + arguments + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    ToolRun r{-1, ""};
    if (!pipe) return r;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t le(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--) v = v << 8 | b.at(at + static_cast<size_t>(i));
    return v;
}

// Order 0 (pattern 0, six rows): a note, then rows 1-2 looped three times
// by E60/E62. Order 1 (pattern 1, four rows) jumps back to order 0 at its
// last row: 3 + 2 + 2 + 3 + 4 = 14 rows of 3 ticks before a row repeats.
// A looped 16-bit saw of 64 samples on every note.
XmInstrumentSpec saw_instrument() {
    XmSampleSpec sample;
    for (int i = 0; i < 64; i++) sample.values.push_back(static_cast<int16_t>((i % 16) * 4000 - 30000));
    sample.sixteen_bit = true;
    sample.loop_type = 1;
    sample.loop_length = 64;
    return xm_instrument(sample);
}

std::vector<uint8_t> looping_module(bool panned = false) {
    XmModuleSpec m;
    m.channels = 2;
    m.speed = 3;
    m.bpm = 125;
    m.orders = {0, 1};
    m.instruments.push_back(saw_instrument());
    XmPatternSpec p0 = xm_pattern(6, 2);
    // Panned left and right by 8xx, or no effect.
    const uint8_t pan = panned ? uint8_t{fx_panning} : uint8_t{0};
    xm_cell(p0, 2, 0, 0, Cell{49, 1, 0, pan, panned ? uint8_t{0x20} : uint8_t{0}});
    xm_cell(p0, 2, 0, 1, Cell{61, 1, 0, pan, panned ? uint8_t{0xC0} : uint8_t{0}});
    xm_cell(p0, 2, 1, 0, Cell{0, 0, 0, fx_extended, 0x60});
    xm_cell(p0, 2, 2, 0, Cell{0, 0, 0, fx_extended, 0x62});
    XmPatternSpec p1 = xm_pattern(4, 2);
    xm_cell(p1, 2, 1, 1, Cell{56, 1, 0, 0, 0});
    xm_cell(p1, 2, 3, 0, Cell{0, 0, 0, fx_jump, 0x00});
    m.patterns = {p0, p1};
    return xm_write(m);
}

class Render : public ScratchDirTest {
protected:
    std::string module;

    void SetUp() override {
        ScratchDirTest::SetUp();
        if (HasFatalFailure()) return;
        module = dir + "/loop.xm";
        ASSERT_TRUE(write_file(module, looping_module()));
    }
};

void expect_wav_header(const std::vector<uint8_t>& wav, uint32_t frames, uint32_t rate = 44100) {
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(le(wav, 4, 4), 36 + frames * 4);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le(wav, 16, 4), 16u);
    EXPECT_EQ(le(wav, 20, 2), 1u);      // PCM
    EXPECT_EQ(le(wav, 22, 2), 2u);      // stereo
    EXPECT_EQ(le(wav, 24, 4), rate);  // frames per second
    EXPECT_EQ(le(wav, 28, 4), rate * 4); // bytes per second
    EXPECT_EQ(le(wav, 32, 2), 4u);
    EXPECT_EQ(le(wav, 34, 2), 16u);
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(le(wav, 40, 4), frames * 4);
    EXPECT_EQ(wav.size(), 44 + size_t{frames} * 4);
}

TEST_F(Render, PlaysToTheFirstRepeatedRowThroughTheBlockMixer) {
    const ToolRun r = run("'" + module + "' '" + dir + "/out.wav' --timeline '" + dir + "/timeline.txt'");
    ASSERT_EQ(r.status, 0) << r.output;
    // rows x ticks x frames per tick at 125 BPM: 10 in order 0, then order 1
    // from row 1, where the loop in order 0 started.
    const uint32_t frames = 13 * 3 * 882;
    const std::vector<uint8_t> wav = read_file(dir + "/out.wav");
    expect_wav_header(wav, frames);

    // The same module, mixed here block by block, gives the same records
    // and the same samples.
    Module* song = xm_load_bytes(looping_module());
    ASSERT_NE(song, nullptr);
    auto playback = std::make_unique<Playback>();
    ASSERT_EQ(playback_start(*playback, *song, 44100), 1);
    std::vector<int16_t> pcm(2 * 884);
    const std::vector<uint8_t> text = read_file(dir + "/timeline.txt");
    std::istringstream timeline(std::string(text.begin(), text.end()));
    const uint32_t blocks = (frames + 883) / 884;
    std::vector<std::pair<int, int>> positions;
    for (uint32_t b = 0; b < blocks; b++) {
        playback_render_block(*playback, pcm.data());
        RowStart record{};  // the row sounding at the block's last frame
        ASSERT_TRUE(playback_row_at(*playback, playback->frame - 1, record));
        unsigned block = 0;
        int order = -1, row = -1;
        ASSERT_TRUE(timeline >> block >> order >> row) << "block " << b;
        EXPECT_EQ(block, b);
        const uint32_t n = std::min<uint32_t>(884, frames - b * 884);
        EXPECT_EQ(std::memcmp(wav.data() + 44 + size_t{b} * 884 * 4, pcm.data(), n * 4), 0) << "block " << b;
        positions.emplace_back(order, row);
        // The last block stops at the song's end: where the song stands there
        // is the tool's own, not that of a block mixed on past the end.
        if (b + 1 == blocks) break;
        EXPECT_EQ(order, record.order) << b;
        EXPECT_EQ(row, record.row) << b;
    }
    unsigned extra;
    EXPECT_FALSE(timeline >> extra);
    module_free(song);
    // The loop shows in the positions: row 1 of order 0 is heard three times
    // around, and the song passes through order 1 before it repeats.
    const auto block_of_frame = [](uint32_t f) { return f / 884; };
    EXPECT_EQ(positions[block_of_frame(3 * 3 * 882)], std::make_pair(0, 1));  // 4th row: looped back to row 1
    EXPECT_EQ(positions[block_of_frame(12 * 3 * 882)].first, 1);
    EXPECT_NE(std::count_if(wav.begin() + 44, wav.end(), [](uint8_t b) { return b != 0; }), 0);
}

TEST_F(Render, SecondsGiveExactlyThatManyFrames) {
    const ToolRun r = run("'" + module + "' '" + dir + "/s.wav' --seconds 1.5");
    ASSERT_EQ(r.status, 0) << r.output;
    expect_wav_header(read_file(dir + "/s.wav"), 66150);
}

// --start and --start-order begin the file where the library's seeks put
// the player: the same frames, from the same row start, as a player moved
// there through the API; a start the song does not reach is refused.
TEST_F(Render, StartBeginsWhereTheSeekPutsThePlayer) {
    const std::vector<uint8_t> bytes = looping_module();
    struct Case {
        std::string arguments;
        int order;       // for vq_player_seek_order, or -1
        double seconds;  // for vq_player_seek_time
    };
    const Case cases[] = {
        {"--start-order 1", 1, 0},
        {"--start 0.35", -1, 0.35},
        {"--start 0:00.35", -1, 0.35},
        {"--start 0:0.6 --seconds 0.5", -1, 0.6},
    };
    ASSERT_EQ(run("'" + module + "' '" + dir + "/whole.wav'").status, 0);
    const std::vector<uint8_t> whole = read_file(dir + "/whole.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun r = run("'" + module + "' '" + dir + "/start.wav' " + c.arguments);
        ASSERT_EQ(r.status, 0) << r.output;
        const std::vector<uint8_t> wav = read_file(dir + "/start.wav");
        ASSERT_GT(wav.size(), 44u);
        vq_module* song = vq_module_load_memory(bytes.data(), bytes.size(), nullptr);
        ASSERT_NE(song, nullptr);
        vq_player* player = vq_player_create(song, 44100);
        ASSERT_EQ(c.order >= 0 ? vq_player_seek_order(player, c.order) : vq_player_seek_time(player, c.seconds), VQ_OK);
        if (c.arguments.find("--seconds") != std::string::npos) vq_player_set_loop(player, 1);
        const size_t frames = (wav.size() - 44) / 4;
        std::vector<int16_t> expected(frames * 2 + 2);
        // One frame more is asked for: the tool's file ends where the player's song does.
        const long got = vq_player_render_s16(player, expected.data(), frames + 1);
        EXPECT_EQ(got, static_cast<long>(c.arguments.find("--seconds") != std::string::npos ? frames + 1 : frames));
        EXPECT_EQ(std::memcmp(wav.data() + 44, expected.data(), frames * 4), 0);
        vq_player_destroy(player);
        vq_module_free(song);
        // Not the song from its start.
        EXPECT_NE(std::vector<uint8_t>(wav.begin() + 44, wav.begin() + 44 + 4000),
                  std::vector<uint8_t>(whole.begin() + 44, whole.begin() + 44 + 4000));
    }
    expect_wav_header(read_file(dir + "/start.wav"), 22050);
    struct Refusal {
        std::string arguments;
        int status;
        std::string said;
    };
    const Refusal refusals[] = {
        {"--start-order 2", 1, "vornquix-render: --start-order 2: the song has orders 0 to 1"},
        {"--start 5", 1, "vornquix-render: --start 0:05.000: the song ends at 0:00.780"},
        {"--start 1:75", 2, "--start wants seconds (75.5) or minutes and seconds (1:15.5), not '1:75'"},
        {"--start abc", 2, "not 'abc'"},
        {"--start -1", 2, ""},
        {"--start 1 --start-order 1", 2, "excludes"},
    };
    for (const Refusal& c : refusals) {
        const ToolRun r = run("'" + module + "' '" + dir + "/refused.wav' " + c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments << ": " << r.output;
        EXPECT_NE(r.output.find(c.said), std::string::npos) << c.arguments << ": " << r.output;
        EXPECT_FALSE(std::ifstream(dir + "/refused.wav").good()) << c.arguments;
    }
    EXPECT_EQ(run("--info --start 1 '" + module + "'").status, 2);
}

// The sound options: neutral values give the default file, the others
// change what they should (mono: both channels alike in every frame);
// values out of range are refused before anything is written.
TEST_F(Render, SoundOptions) {
    const std::string panned = dir + "/panned.xm";
    ASSERT_TRUE(write_file(panned, looping_module(true)));
    const auto render_with = [&](const std::string& options) {
        const std::string out = dir + "/options.wav";
        const ToolRun r = run("'" + panned + "' '" + out + "' " + options);
        EXPECT_EQ(r.status, 0) << options << ": " << r.output;
        return read_file(out);
    };
    const std::vector<uint8_t> plain = render_with("");
    ASSERT_GT(plain.size(), 44u);
    EXPECT_TRUE(render_with("--interpolation linear --stereo-separation 100") == plain);
    for (const char* mode : {"cubic", "sinc"}) {
        const std::vector<uint8_t> other = render_with(std::string("--interpolation ") + mode);
        EXPECT_EQ(other.size(), plain.size()) << mode;
        EXPECT_FALSE(other == plain) << mode << " changed nothing";
    }
    const std::vector<uint8_t> mono = render_with("--stereo-separation 0");
    ASSERT_EQ(mono.size(), plain.size());
    EXPECT_FALSE(mono == plain);
    for (size_t at = 44; at + 4 <= mono.size(); at += 4)
        ASSERT_EQ(le(mono, at, 2), le(mono, at + 2, 2)) << "frame " << (at - 44) / 4;
    const struct {
        const char* options;
        const char* complaint;
    } refused[] = {
        {"--interpolation cubical", "--interpolation wants linear, cubic or sinc, not 'cubical'"},
        {"--stereo-separation 201", "--stereo-separation wants a whole number from 0 to 200, not '201'"},
        {"--stereo-separation -1", "--stereo-separation wants a whole number from 0 to 200, not '-1'"},
    };
    for (const auto& c : refused) {
        const ToolRun r = run("'" + module + "' '" + dir + "/refused.wav' " + c.options);
        EXPECT_EQ(r.status, 2) << c.options;
        EXPECT_NE(r.output.find(c.complaint), std::string::npos) << r.output;
        EXPECT_FALSE(std::ifstream(dir + "/refused.wav").good()) << c.options;
    }
    const ToolRun info = run("--info '" + module + "' --interpolation sinc");
    EXPECT_EQ(info.status, 2);
    EXPECT_NE(info.output.find("--info renders nothing"), std::string::npos) << info.output;
}

// VORNQUIX_SIMD holds the mixer to a narrower path; every path makes the
// same file, and a value it does not know is named and ignored.
TEST_F(Render, EveryMixerPathMakesTheSameFile) {
    const auto render_with = [&](const std::string& simd, const std::string& said) {
        const std::string out = dir + "/path.wav";
        const ToolRun r = run("--embedded '" + out + "' --seconds 12", "VORNQUIX_SIMD=" + simd);
        EXPECT_EQ(r.status, 0) << simd << ": " << r.output;
        // Only a value it does not know is spoken of.
        const std::string named = said.empty() ? "VORNQUIX_SIMD" : said;
        EXPECT_EQ(r.output.find(named) != std::string::npos, !said.empty()) << simd << ": " << r.output;
        return read_file(out);
    };
    const std::vector<uint8_t> widest = render_with("avx512", "");
    ASSERT_GT(widest.size(), 44u);
    EXPECT_TRUE(render_with("avx2", "") == widest);
    EXPECT_TRUE(render_with("scalar", "") == widest);
    EXPECT_TRUE(render_with("sse9", "VORNQUIX_SIMD=sse9 is none of avx512, avx2 and scalar; ignored") == widest);
}

TEST_F(Render, InfoListsTheModule) {
    const ToolRun r = run("--info '" + module + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* text : {"name:            'test module'", "tracker:         '", "channels:        2",
                             "patterns:        2, 2 of them named by the order table", "orders:          2, restart at 0", "order table:     0 1",
                             "speed:           3", "bpm:             125", "frequency table: linear",
                             "duration:        0:00.780 (34398 frames at 44100 Hz)", "instruments:     1",
                             "    1 'instrument'             1 sample\n", "        sample  1 'sample'\n"})
        EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
    // A module is described even when nothing in it can sound.
    XmModuleSpec silent;
    silent.patterns = {xm_pattern(4, 4)};
    ASSERT_TRUE(write_file(dir + "/silent.xm", xm_write(silent)));
    const ToolRun quiet = run("--info '" + dir + "/silent.xm'");
    EXPECT_EQ(quiet.status, 0) << quiet.output;
    EXPECT_NE(quiet.output.find("vornquix-render: warning: '" + dir + "/silent.xm': "), std::string::npos) << quiet.output;
}

// The duration --info finds by running the ticks alone is the length the
// render writes at the same rate (whole blocks are mixed, the file is cut at
// the frame; tick lengths round to whole frames at each rate).
TEST_F(Render, InfoDurationIsTheRenderedLength) {
    for (const std::string& input : {"'" + module + "'", std::string("--embedded")}) {
        for (const std::string rate : {"44100", "48000", "22050"}) {
            const ToolRun info = run("--info --rate " + rate + " " + input);
            ASSERT_EQ(info.status, 0) << info.output;
            const size_t at = info.output.find("duration:");
            ASSERT_NE(at, std::string::npos) << info.output;
            const size_t open = info.output.find('(', at);
            ASSERT_NE(open, std::string::npos) << info.output;
            EXPECT_NE(info.output.find(" frames at " + rate + " Hz)", open), std::string::npos) << info.output;
            const uint32_t frames = static_cast<uint32_t>(std::stoul(info.output.substr(open + 1)));
            const ToolRun render = run("--rate " + rate + " " + input + " '" + dir + "/whole.wav'");
            ASSERT_EQ(render.status, 0) << render.output;
            expect_wav_header(read_file(dir + "/whole.wav"), frames, static_cast<uint32_t>(std::stoul(rate)));
        }
    }
}

// The older layout and compressed samples load through the library; --info
// describes them (the library's report carries no layout or decoding lines).
TEST_F(Render, InfoDescribesOlderLayoutsAndCompressedSamples) {
    XmModuleSpec m;
    m.version = 0x0102;
    m.patterns = {xm_pattern(4, 4)};
    XmSampleSpec packed;
    packed.reserved = 0xAD;
    packed.adpcm_table = {0, 1, -1, 2, -2, 4, -4, 8, -8, 16, -16, 32, -32, 64, -64, 127};
    packed.adpcm_indices = {1, 2, 3, 4, 5};
    XmInstrumentSpec many;
    many.samples.assign(20, packed);
    m.instruments = {many};
    const std::string old = dir + "/old.xm";
    ASSERT_TRUE(write_file(old, xm_write(m)));
    const ToolRun r = run("--info '" + old + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* text : {"layout:          1.02: ", "decoded samples: 20\n",
                             "  instrument 1 sample 19: 5 values from 19 bytes of 4-bit ADPCM\n",
                             "instruments:     1\n", "    1 'instrument'             20 samples\n",
                             "        sample  1 'sample'\n", "        sample 20 'sample'\n"})
        EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
    EXPECT_EQ(r.output.find("repaired:"), std::string::npos) << r.output;
}

TEST_F(Render, BadInputIsRefusedWithAReason) {
    const ToolRun missing = run("'" + dir + "/none.xm' '" + dir + "/x.wav'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("vornquix-render: cannot read '" + dir + "/none.xm': no such file or folder"),
              std::string::npos)
        << missing.output;
    std::ofstream(dir + "/junk.xm") << "this is not a module at all, not even close to one";
    for (const std::string& args : {"'" + dir + "/junk.xm' '" + dir + "/x.wav'", "--info '" + dir + "/junk.xm'"}) {
        const ToolRun junk = run(args);
        EXPECT_EQ(junk.status, 1);
        EXPECT_NE(junk.output.find("vornquix-render: cannot load '" + dir + "/junk.xm': not an XM module"), std::string::npos)
            << junk.output;
    }
    EXPECT_EQ(run("'" + module + "'").status, 2);  // no output file
    EXPECT_EQ(run("'" + module + "' '" + dir + "/x.wav' --seconds -2").status, 2);
    const ToolRun folder = run("'" + module + "' '" + dir + "/no-such-folder/x.wav'");
    EXPECT_EQ(folder.status, 1);
    EXPECT_NE(folder.output.find("cannot write '" + dir + "/no-such-folder/x.wav': the folder"), std::string::npos)
        << folder.output;
    EXPECT_FALSE(std::ifstream(dir + "/x.wav").good()) << "a refused render left a file";
}

// Two damaged modules: the first 100 bytes of a valid one (cut inside its
// header: no pattern, no instrument) has nothing that can sound and is
// refused; one whose order table names 153 patterns of which the file has
// two plays, the missing patterns as empty ones, with a warning that says so.
TEST_F(Render, DamagedModulesAreRefusedOrPlayedWithTheirWarnings) {
    const std::vector<uint8_t> whole = looping_module();
    ASSERT_TRUE(write_file(dir + "/cut.xm", std::vector<uint8_t>(whole.begin(), whole.begin() + 100)));
    const ToolRun cut = run("'" + dir + "/cut.xm' '" + dir + "/cut.wav'");
    EXPECT_EQ(cut.status, 1) << cut.output;
    EXPECT_NE(cut.output.find("vornquix-render: cannot play '" + dir + "/cut.xm': nothing in it can sound"),
              std::string::npos)
        << cut.output;
    EXPECT_NE(cut.output.find("vornquix-render: warning: '" + dir + "/cut.xm': "), std::string::npos) << cut.output;
    EXPECT_FALSE(std::ifstream(dir + "/cut.wav").good()) << "a refused module left a file";

    XmModuleSpec lying;
    lying.channels = 2;
    lying.speed = 1;
    lying.bpm = 250;
    for (int i = 0; i < 153; i++) lying.orders.push_back(static_cast<uint8_t>(i));
    lying.orders.erase(lying.orders.begin());  // orders 0..152
    lying.instruments.push_back(saw_instrument());
    lying.patterns = {xm_pattern(4, 2), xm_pattern(4, 2)};
    xm_cell(lying.patterns[0], 2, 0, 0, Cell{49, 1, 0, 0, 0});
    xm_cell(lying.patterns[1], 2, 0, 1, Cell{56, 1, 0, 0, 0});
    ASSERT_EQ(lying.orders.size(), 153u);
    ASSERT_TRUE(write_file(dir + "/lying.xm", xm_write(lying)));
    const ToolRun played = run("'" + dir + "/lying.xm' '" + dir + "/lying.wav' --seconds 0.5");
    EXPECT_EQ(played.status, 0) << played.output;
    EXPECT_NE(played.output.find("vornquix-render: warning: '" + dir + "/lying.xm': "), std::string::npos)
        << played.output;
    expect_wav_header(read_file(dir + "/lying.wav"), 22050);
    // Its length counts the missing patterns as 64 empty rows each: 8 rows,
    // then 151 x 64, at one tick (441 frames) a row.
    const ToolRun info = run("--info '" + dir + "/lying.xm'");
    EXPECT_NE(info.output.find("(" + std::to_string((8 + 151 * 64) * 441) + " frames at 44100 Hz)"), std::string::npos)
        << info.output;
}

}  // namespace
