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
#include "xm_writer.h"

namespace {

const std::string tool = std::string(VORNQUIX_BINARY_DIR) + "/vornquix-render";

struct ToolRun {
    int status;
    std::string output;  // stdout and stderr together
};

ToolRun run(const std::string& arguments) {
    const std::string command = tool + " " + arguments + " 2>&1";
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
std::vector<uint8_t> looping_module() {
    XmModuleSpec m;
    m.channels = 2;
    m.speed = 3;
    m.bpm = 125;
    m.orders = {0, 1};
    XmSampleSpec sample;
    for (int i = 0; i < 64; i++) sample.values.push_back(static_cast<int16_t>((i % 16) * 4000 - 30000));
    sample.sixteen_bit = true;
    sample.loop_type = 1;
    sample.loop_length = 64;
    m.instruments.push_back(xm_instrument(sample));
    XmPatternSpec p0 = xm_pattern(6, 2);
    xm_cell(p0, 2, 0, 0, Cell{49, 1, 0, 0, 0});
    xm_cell(p0, 2, 0, 1, Cell{61, 1, 0, 0, 0});
    xm_cell(p0, 2, 1, 0, Cell{0, 0, 0, 14, 0x60});
    xm_cell(p0, 2, 2, 0, Cell{0, 0, 0, 14, 0x62});
    XmPatternSpec p1 = xm_pattern(4, 2);
    xm_cell(p1, 2, 1, 1, Cell{56, 1, 0, 0, 0});
    xm_cell(p1, 2, 3, 0, Cell{0, 0, 0, 11, 0x00});
    m.patterns = {p0, p1};
    return xm_write(m);
}

class Render : public ::testing::Test {
protected:
    std::string dir;
    std::string module;

    void SetUp() override {
        char name[] = "/tmp/vornquix-render-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        module = dir + "/loop.xm";
        const std::vector<uint8_t> bytes = looping_module();
        std::ofstream(module, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
};

void expect_wav_header(const std::vector<uint8_t>& wav, uint32_t frames) {
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(le(wav, 4, 4), 36 + frames * 4);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le(wav, 16, 4), 16u);
    EXPECT_EQ(le(wav, 20, 2), 1u);      // PCM
    EXPECT_EQ(le(wav, 22, 2), 2u);      // stereo
    EXPECT_EQ(le(wav, 24, 4), 44100u);  // frames per second
    EXPECT_EQ(le(wav, 28, 4), 176400u); // bytes per second
    EXPECT_EQ(le(wav, 32, 2), 4u);
    EXPECT_EQ(le(wav, 34, 2), 16u);
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(le(wav, 40, 4), frames * 4);
    EXPECT_EQ(wav.size(), 44 + size_t{frames} * 4);
}

TEST_F(Render, PlaysToTheFirstRepeatedRowThroughTheBlockMixer) {
    const ToolRun r = run("'" + module + "' '" + dir + "/out.wav' --timeline '" + dir + "/timeline.txt'");
    ASSERT_EQ(r.status, 0) << r.output;
    const uint32_t frames = 14 * 3 * 882;  // rows x ticks x frames per tick at 125 BPM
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
        const SyncRecord record = playback_render_block(*playback, pcm.data());
        unsigned block = 0;
        int order = -1, row = -1;
        ASSERT_TRUE(timeline >> block >> order >> row) << "block " << b;
        EXPECT_EQ(block, b);
        EXPECT_EQ(order, record.order) << b;
        EXPECT_EQ(row, record.row) << b;
        positions.emplace_back(order, row);
        const uint32_t n = std::min<uint32_t>(884, frames - b * 884);
        EXPECT_EQ(std::memcmp(wav.data() + 44 + size_t{b} * 884 * 4, pcm.data(), n * 4), 0) << "block " << b;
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

TEST_F(Render, InfoListsTheModule) {
    const ToolRun r = run("--info '" + module + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* text : {"channels:        2", "orders:          2", "speed:           3", "bpm:             125",
                             "frequency table: linear", "sample 0: length 64, loop forward from 0 length 64, 16-bit",
                             "repairs:"})
        EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
}

// The duration --info finds by running the ticks alone is the length the
// render writes (whole blocks are mixed, the file is cut at the frame).
TEST_F(Render, InfoDurationIsTheRenderedLength) {
    for (const std::string& input : {"'" + module + "'", std::string("--embedded")}) {
        const ToolRun info = run("--info " + input);
        ASSERT_EQ(info.status, 0) << info.output;
        const size_t at = info.output.find("duration:");
        ASSERT_NE(at, std::string::npos) << info.output;
        const size_t open = info.output.find('(', at);
        ASSERT_NE(open, std::string::npos) << info.output;
        const uint32_t frames = static_cast<uint32_t>(std::stoul(info.output.substr(open + 1)));
        const ToolRun render = run(input + " '" + dir + "/whole.wav'");
        ASSERT_EQ(render.status, 0) << render.output;
        expect_wav_header(read_file(dir + "/whole.wav"), frames);
    }
}

TEST_F(Render, InfoSaysTheLayoutAndWhatWasDecoded) {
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
    const std::vector<uint8_t> bytes = xm_write(m);
    const std::string old = dir + "/old.xm";
    std::ofstream(old, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    const ToolRun r = run("--info '" + old + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* text : {"version:         1.02\n", "layout:          1.02: instruments and sample headers, patterns",
                             "instrument 1: 20 sample(s)", "sample 19: length 5,", "decoded samples: 20\n",
                             "  instrument 1 sample 19: 5 values from 19 bytes of 4-bit ADPCM\n", "repairs:         0"})
        EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
    const ToolRun newest = run("--info '" + module + "'");
    EXPECT_NE(newest.output.find("layout:          1.04: patterns, then each instrument"), std::string::npos);
    EXPECT_NE(newest.output.find("decoded samples: 0\n"), std::string::npos) << newest.output;
}

TEST_F(Render, BadInputIsRefusedWithAReason) {
    const ToolRun missing = run("'" + dir + "/none.xm' '" + dir + "/x.wav'");
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.output.find("cannot read"), std::string::npos) << missing.output;
    std::ofstream(dir + "/junk.xm") << "this is not a module at all, not even close to one";
    for (const std::string& args : {"'" + dir + "/junk.xm' '" + dir + "/x.wav'", "--info '" + dir + "/junk.xm'"}) {
        const ToolRun junk = run(args);
        EXPECT_NE(junk.status, 0);
        EXPECT_NE(junk.output.find("cannot load"), std::string::npos) << junk.output;
    }
    EXPECT_NE(run("'" + module + "'").status, 0);  // no output file
    EXPECT_NE(run("'" + module + "' '" + dir + "/x.wav' --seconds -2").status, 0);
    const ToolRun help = run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("usage: vornquix-render"), std::string::npos);
}

}  // namespace
