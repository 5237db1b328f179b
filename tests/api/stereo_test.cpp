// Where and how loud a note is heard, through the shared library's render:
// panning 0 on the left, the panning law of the program that wrote the
// file, quiet notes at their level, stereo samples on their own sides and
// the stereo width.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "vornquix/vornquix.h"
#include "vq_handles.h"
#include "xm_writer.h"

namespace {

constexpr int32_t rate = 44100;
constexpr size_t row_frames = 6 * 882;  // speed 6 at 125 BPM

// A looped square wave, 16-bit.
XmSampleSpec square(int16_t top) {
    XmSampleSpec s;
    for (int i = 0; i < 64; i++) s.values.push_back(i < 32 ? top : static_cast<int16_t>(-top));
    s.sixteen_bit = true;
    s.loop_type = 1;
    s.loop_length = 64;
    return s;
}

// One track: the given cells on rows 0, 1, ..., then an empty row.
XmModuleSpec one_track(const std::vector<Cell>& cells, XmSampleSpec sample) {
    XmModuleSpec m;
    m.channels = 1;
    XmPatternSpec p = xm_pattern(static_cast<int>(cells.size()) + 1, 1);
    for (size_t r = 0; r < cells.size(); r++) xm_cell(p, 1, static_cast<int>(r), 0, cells[r]);
    m.patterns = {p};
    m.instruments = {xm_instrument(std::move(sample))};
    return m;
}

struct Sides {
    double left, right;  // RMS, full scale 1.0
};

// The RMS of each side over row `row`, leaving out the row's first 1,500
// frames (the ramp toward a new gain).
std::vector<Sides> rows_of(const XmModuleSpec& spec, int rows, int separation = 100) {
    const std::vector<uint8_t> bytes = xm_write(spec);
    ModulePtr module(vq_module_load_memory(bytes.data(), bytes.size(), nullptr));
    EXPECT_TRUE(module);
    if (!module) return {};
    PlayerPtr player(vq_player_create(module.get(), rate));
    EXPECT_EQ(vq_player_set_stereo_separation(player.get(), separation), VQ_OK);
    std::vector<Sides> out;
    std::vector<float> frames(row_frames * 2);
    for (int r = 0; r < rows; r++) {
        EXPECT_EQ(vq_player_render_f32(player.get(), frames.data(), row_frames), static_cast<long>(row_frames));
        double l = 0, rr = 0;
        for (size_t i = 1500; i < row_frames; i++) {
            l += double(frames[2 * i]) * frames[2 * i];
            rr += double(frames[2 * i + 1]) * frames[2 * i + 1];
        }
        const double n = static_cast<double>(row_frames - 1500);
        out.push_back({std::sqrt(l / n), std::sqrt(rr / n)});
    }
    return out;
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

TEST(Stereo, PanningZeroIsHeardOnTheLeftAndFullOnTheRight) {
    for (const char* tracker : {"vornquix tests", "OpenMPT 1.28"}) {
        XmModuleSpec m = one_track({cell_of(49, 1, 0, fx_panning, 0x00), cell_of(0, 0, 0, fx_panning, 0xFF)},
                                   square(12000));
        m.tracker = tracker;
        const std::vector<Sides> rows = rows_of(m, 2);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_GT(rows[0].left, 0.1) << tracker;
        EXPECT_EQ(rows[0].right, 0.0) << tracker << ": panning 0 is hard left";
        EXPECT_GT(rows[1].right, 0.1) << tracker;
        EXPECT_LT(rows[1].left, rows[1].right / 15) << tracker << ": panning 255 keeps 1/256 (or its root) left";
    }
}

// The sides' shares at the centre as libopenmpt plays them: a half each
// under the linear law, 0.7074 under FastTracker 2's.
TEST(Stereo, TheCentreFollowsTheFilesPanningLaw) {
    struct Case {
        std::string name, tracker;
        double share;
    } cases[] = {
        {"centre", "vornquix tests", 0.5002},
        {"centre sweep        ", "FastTracker v2.00   ", 0.7074},
        {"centre", "FastTracker v2.00   ", 0.5002},  // a song name padded with NULs: another program
        {"centre", "MilkyTracker 1.03.00", 0.7074},
    };
    for (const Case& c : cases) {
        XmModuleSpec m = one_track({cell_of(49, 1, 0, fx_panning, 0x00), cell_of(0, 0, 0, fx_panning, 0x80)},
                                   square(12000));
        m.name = c.name;
        m.tracker = c.tracker;
        const std::vector<Sides> rows = rows_of(m, 2);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_NEAR(rows[1].left / rows[0].left, c.share, 0.003) << c.tracker;
        EXPECT_NEAR(rows[1].right / rows[0].left, c.share, 0.003) << c.tracker;
    }
}

// Volume 1 is 1/64 of volume 64 (-36.1 dB), and a fade-out's tail holds its
// level far down.
TEST(Stereo, QuietNotesSoundAtTheirLevel) {
    struct Case {
        int volume;
        double expected_db;
    } cases[] = {{0x11, -36.12}, {0x12, -30.10}, {0x13, -26.58}, {0x18, -18.06}};
    for (const Case& c : cases) {
        const std::vector<Sides> rows =
            rows_of(one_track({cell_of(49, 1, 0, 0, 0), cell_of(0, 0, c.volume, 0, 0)}, square(12000)), 2);
        ASSERT_EQ(rows.size(), 2u);
        ASSERT_GT(rows[1].left, 0.0) << "volume " << c.volume - 0x10 << " is heard";
        EXPECT_NEAR(db(rows[1].left / rows[0].left), c.expected_db, 0.05) << "volume " << c.volume - 0x10;
        EXPECT_NEAR(db(rows[1].right / rows[0].right), c.expected_db, 0.05) << "volume " << c.volume - 0x10;
    }
}

// A stereo sample plays its left channel on the left and its right channel
// on the right, each at its side's gain (libopenmpt does the same).
TEST(Stereo, StereoSamplesPlayEachChannelOnItsSide) {
    XmSampleSpec s = square(12000);
    for (int i = 0; i < 64; i++) s.right_values.push_back(i % 16 < 8 ? 3000 : -3000);
    XmModuleSpec m = one_track({cell_of(49, 1, 0, fx_panning, 0x80), cell_of(0, 0, 0, fx_panning, 0x00)}, s);
    XmModuleSpec mono_left = one_track({cell_of(49, 1, 0, fx_panning, 0x80)}, square(12000));
    XmSampleSpec right_only = square(12000);
    right_only.values = s.right_values;
    XmModuleSpec mono_right = one_track({cell_of(49, 1, 0, fx_panning, 0x80)}, right_only);
    const std::vector<Sides> stereo = rows_of(m, 2);
    const std::vector<Sides> left = rows_of(mono_left, 1);
    const std::vector<Sides> right = rows_of(mono_right, 1);
    ASSERT_EQ(stereo.size(), 2u);
    ASSERT_EQ(left.size(), 1u);
    ASSERT_EQ(right.size(), 1u);
    EXPECT_NEAR(stereo[0].left, left[0].left, 1e-6) << "the left channel alone on the left";
    EXPECT_NEAR(stereo[0].right, right[0].right, 1e-6) << "the right channel alone on the right";
    EXPECT_NEAR(stereo[0].right / stereo[0].left, 0.25, 0.01);
    EXPECT_EQ(stereo[1].right, 0.0) << "hard left silences the right channel";
}

TEST(Stereo, SeparationZeroCentresEveryPanning) {
    for (const char* tracker : {"vornquix tests", "OpenMPT 1.28"}) {
        for (const int panning : {0x00, 0x30, 0xFF}) {
            XmModuleSpec m = one_track({cell_of(49, 1, 0, fx_panning, panning)}, square(12000));
            m.tracker = tracker;
            const std::vector<Sides> rows = rows_of(m, 1, 0);
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_GT(rows[0].left, 0.05);
            EXPECT_NEAR(rows[0].left, rows[0].right, 1e-4) << tracker << " panning " << panning;
        }
    }
}

}  // namespace
