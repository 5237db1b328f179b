// The embedded song as the program plays it: rendered through the mixer, it
// stays out of clipping at a healthy loudness, lasts its 17 orders, and every
// pulse row of every order carries an audible accent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <memory>
#include <vector>

#include "output.h"
#include "player.h"

namespace {

constexpr int frames_per_row = 7 * 760;  // speed 7, 145 BPM at 44,100 Hz
constexpr int song_rows = 17 * 64;
constexpr int accent_rows[7] = {3, 10, 20, 26, 35, 42, 52};

bool embedded_song_is_committed_song() {
    std::ifstream in(std::string(VORNQUIX_SOURCE_DIR) + "/data/song.xm", std::ios::binary);
    const std::vector<uint8_t> file(std::istreambuf_iterator<char>(in), {});
    return song_data_size == static_cast<int32_t>(file.size()) &&
           std::equal(file.begin(), file.end(), song_data);
}

struct Render {
    std::vector<int16_t> pcm;  // left, right
    std::vector<RowStart> blocks;  // the row sounding at each block's last frame
};

// Renders whole blocks until `frames` are made, as the offline renderer does.
Render render_embedded(int64_t frames) {
    Render r;
    Module* song = module_load_embedded();
    EXPECT_NE(song, nullptr);
    if (!song) return r;
    auto playback = std::make_unique<Playback>();
    EXPECT_EQ(playback_start(*playback, *song, 44100), 1);
    std::vector<int16_t> block(static_cast<size_t>(playback->block_length) * 2);
    while (static_cast<int64_t>(r.pcm.size() / 2) < frames) {
        playback_render_block(*playback, block.data());
        RowStart at{};
        EXPECT_TRUE(playback_row_at(*playback, playback->frame - 1, at));
        r.blocks.push_back(at);
        r.pcm.insert(r.pcm.end(), block.begin(), block.end());
    }
    module_free(song);
    return r;
}

// Energy of the change from frame to frame (mono) over the first frames of a
// row: it rises sharply where something is struck.
double attack_energy(const std::vector<int16_t>& pcm, int64_t row) {
    double sum = 0;
    const int64_t start = row * frames_per_row;
    int32_t previous = pcm[static_cast<size_t>(2 * start)] + pcm[static_cast<size_t>(2 * start + 1)];
    for (int64_t f = start + 1; f < start + 1200; f++) {
        const int32_t x = pcm[static_cast<size_t>(2 * f)] + pcm[static_cast<size_t>(2 * f + 1)];
        sum += static_cast<double>(x - previous) * (x - previous);
        previous = x;
    }
    return sum;
}

class SongMix : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (embedded_song_is_committed_song())
            render = new Render(render_embedded(static_cast<int64_t>(song_rows) * frames_per_row + 2 * 884));
    }
    static void TearDownTestSuite() {
        delete render;
        render = nullptr;
    }
    void SetUp() override {
        if (!render) GTEST_SKIP() << "another module is embedded (VORNQUIX_SONG)";
    }
    static Render* render;
};
Render* SongMix::render = nullptr;

TEST_F(SongMix, StaysOutOfClippingAtAHealthyLoudness) {
    const size_t samples = static_cast<size_t>(song_rows) * frames_per_row * 2;
    ASSERT_GE(render->pcm.size(), samples);
    size_t clipped = 0;
    double squares = 0;
    for (size_t i = 0; i < samples; i++) {
        const int16_t v = render->pcm[i];
        clipped += v == 32767 || v == -32768;
        squares += static_cast<double>(v) * v;
    }
    const double rms_db = 10 * std::log10(squares / samples / (32768.0 * 32768.0));
    EXPECT_LE(clipped, 10u) << "samples at full scale";
    EXPECT_GT(rms_db, -22.0);
    EXPECT_LT(rms_db, -12.0);
}

TEST_F(SongMix, LastsSeventeenOrdersThenStartsOver) {
    // The block holding the first frame after the last row ends at order 0.
    const size_t end_block = static_cast<size_t>(song_rows) * frames_per_row / 884 + 1;
    ASSERT_LT(end_block, render->blocks.size());
    EXPECT_EQ(render->blocks[end_block - 2].order, 16);
    EXPECT_EQ(render->blocks[end_block].order, 0);
    EXPECT_EQ(render->blocks[end_block].row, 0);
}

TEST_F(SongMix, EveryPulseRowIsStruck) {
    for (int order = 0; order < 17; order++) {
        for (int row : accent_rows) {
            const int64_t at = order * 64 + row;
            std::vector<double> before;
            for (int64_t r = at - 4; r < at; r++)
                if (r >= 0) before.push_back(attack_energy(render->pcm, r));
            std::nth_element(before.begin(), before.begin() + before.size() / 2, before.end());
            const double typical = before[before.size() / 2];
            EXPECT_GT(attack_energy(render->pcm, at), 1.15 * typical) << "order " << order << " row " << row;
        }
    }
}

}  // namespace
