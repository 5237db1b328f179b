// The credits texture and the text band that shows one line of it.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gl_capture.h"
#include "platform.h"
#include "visuals.h"

namespace {

class TextBandTest : public ::testing::Test {
protected:
    Visuals visuals;
    void SetUp() override {
        std::string reason;
        ASSERT_TRUE(gl_context_ready(&reason)) << reason;
        visuals_reset(visuals);
    }
};

// A picture whose every pixel differs from its neighbours, so a swapped or
// shifted axis shows at once.
std::vector<uint8_t> patterned_picture(int32_t width, int32_t height) {
    // Values are (7x + 13y + 1) mod 256: (0,0) is 1, (1,0) is 8 and (0,1) is 14.
    std::vector<uint8_t> picture(static_cast<size_t>(width * height));
    for (int32_t y = 0; y < height; y++) {
        for (int32_t x = 0; x < width; x++) {
            picture[static_cast<size_t>(y * width + x)] = static_cast<uint8_t>((x * 7 + y * 13 + 1) & 255);
        }
    }
    return picture;
}

std::vector<uint8_t> read_texture(uint32_t texture) {
    std::vector<uint8_t> texels(static_cast<size_t>(credits_texture_size * credits_texture_size * 4));
    glBindTexture(GL_TEXTURE_2D, texture);
    // Rows come back without padding, matching the index arithmetic the callers use.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    return texels;
}

TEST_F(TextBandTest, TextureCarriesThePictureInItsTopLeftCornerAndBlackElsewhere) {
    const std::vector<uint8_t> picture = patterned_picture(229, 113);
    // Zeroed first, so the check below proves the build created a texture name.
    visuals.credits_texture = 0;
    credits_texture_build(visuals, picture.data(), 229, 113);
    ASSERT_NE(visuals.credits_texture, 0u);
    // The build leaves texturing off but its texture bound, with linear filtering both ways.
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<uint32_t>(bound), visuals.credits_texture);
    GLint mag = 0;
    GLint min = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
    EXPECT_EQ(mag, GL_LINEAR);
    EXPECT_EQ(min, GL_LINEAR);

    const std::vector<uint8_t> texels = read_texture(visuals.credits_texture);
    int wrong = 0;
    for (int32_t y = 0; y < credits_texture_size; y++) {
        for (int32_t x = 0; x < credits_texture_size; x++) {
            const uint8_t* texel = &texels[static_cast<size_t>((y * credits_texture_size + x) * 4)];
            // Outside the 229 × 113 picture, every texel must be black.
            const uint8_t v = (x < 229 && y < 113) ? picture[static_cast<size_t>(y * 229 + x)] : 0;
            // Three components: the alpha reads back opaque.
            if (texel[0] != v || texel[1] != v || texel[2] != v || texel[3] != 255) {
                // Only the first five mismatches are reported; the total is checked after.
                if (wrong++ < 5) {
                    ADD_FAILURE() << "texel " << x << "," << y << " is " << int(texel[0]) << " want " << int(v);
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(TextBandTest, TextureTakesOnlyWhatFitsOfAnOversizedPicture) {
    // 300 × 260 overflows the 256-texel square; the rows and columns past 255 are dropped, while
    // the picture keeps its stride of 300.
    const std::vector<uint8_t> picture = patterned_picture(300, 260);
    credits_texture_build(visuals, picture.data(), 300, 260);
    const std::vector<uint8_t> texels = read_texture(visuals.credits_texture);
    for (int32_t y : {0, 100, 255}) {
        for (int32_t x : {0, 200, 255}) {
            EXPECT_EQ(texels[static_cast<size_t>((y * 256 + x) * 4)], picture[static_cast<size_t>(y * 300 + x)]);
        }
    }
}

TEST_F(TextBandTest, EmbeddedPictureIsBlackOutsideItsThreeLineBoxes) {
    struct Box {
        int32_t top, bottom, right;  // inclusive
    };
    // One inclusive box per line of the embedded picture, each starting at column 0.
    const Box boxes[] = {{0, 26, 225}, {40, 67, 166}, {81, 108, 193}};
    int lit_outside = 0;
    for (int32_t y = 0; y < credits_picture_height; y++) {
        for (int32_t x = 0; x < credits_picture_width; x++) {
            bool inside = false;
            for (const Box& box : boxes) {
                inside = inside || (y >= box.top && y <= box.bottom && x <= box.right);
            }
            if (!inside && credits_picture[y * credits_picture_width + x] != 0) {
                lit_outside++;
            }
        }
    }
    EXPECT_EQ(lit_outside, 0);
}

TEST_F(TextBandTest, EachLineMapsItsWindowOntoTenJitteredQuads) {
    struct Window {
        float top, bottom, right;
    };
    // Each line's window in texture coordinates: s from 0 to right, t from top to bottom.
    const Window windows[] = {{0.0f, 0.125f, 0.9f}, {0.125f, 0.3f, 0.7f}, {0.3f, 0.5f, 0.8f}};
    for (int32_t line = 0; line < 3; line++) {
        const Window& w = windows[line];
        visuals.random_state = 1000u + static_cast<uint32_t>(line);
        uint32_t replay = visuals.random_state;
        const std::vector<CapturedPolygon> polygons = capture_polygons([&] { text_band_draw(visuals, line); });
        // Two draws for each of the ten jittered copies.
        EXPECT_EQ(visuals.random_state, random_state_after(replay, 20));
        ASSERT_FALSE(polygons.empty());
        ASSERT_EQ(polygons.size() % 10, 0u);
        const size_t per_copy = polygons.size() / 10;
        for (size_t copy = 0; copy < 10; copy++) {
            // Replays the generator's step; bit 5 of the first value picks the y jitter and of the
            // second the x jitter, each ±0.02.
            replay = replay * 1103515245u + 12345u;
            const int32_t r1 = static_cast<int32_t>((replay / 65536u) % 32768u);
            replay = replay * 1103515245u + 12345u;
            const int32_t r2 = static_cast<int32_t>((replay / 65536u) % 32768u);
            const double dx = (r2 & 32) ? 0.02 : -0.02;
            const double dy = (r1 & 32) ? 0.02 : -0.02;
            int corners_seen = 0;
            // Polygons arrive grouped copy by copy, each copy with the same count.
            for (size_t p = copy * per_copy; p < (copy + 1) * per_copy; p++) {
                ASSERT_TRUE(has_text_colour(polygons[p]));
                for (const CapturedVertex& v : polygons[p].vertices) {
                    const bool left = std::fabs(v.s) < 1e-5f;
                    const bool top = std::fabs(v.t - w.top) < 1e-5f;
                    // Every vertex sits on a window corner: s at 0 or right, t at top or bottom.
                    ASSERT_TRUE(left || std::fabs(v.s - w.right) < 1e-5f) << "s " << v.s;
                    ASSERT_TRUE(top || std::fabs(v.t - w.bottom) < 1e-5f) << "t " << v.t;
                    // The picture's first row at the top of the quad.
                    EXPECT_NEAR(v.position.x, (left ? -1.0 : 1.0) + dx, 1e-3);
                    EXPECT_NEAR(v.position.y, (top ? 0.25 : -0.25) + dy, 1e-3);
                    EXPECT_NEAR(v.position.z, -1.0, 1e-2);
                    // Bits 1, 2, 4 and 8 stand for top-left, top-right, bottom-left and
                    // bottom-right, so 15 means all four corners appeared.
                    corners_seen |= (left ? 1 : 2) << (top ? 0 : 2);
                }
            }
            EXPECT_EQ(corners_seen, 15) << "copy " << copy << " lacks a corner";
        }
    }
}

TEST_F(TextBandTest, BandRestoresTexturingAndBlendingAndIgnoresUnknownLines) {
    glEnable(GL_BLEND);
    // After the band, texturing is off and the blend is ONE, ONE, whatever blend was set
    // beforehand.
    glBlendFunc(GL_ONE, GL_ZERO);
    text_band_draw(visuals, 2);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    GLint source = 0;
    GLint destination = 0;
    glGetIntegerv(GL_BLEND_SRC, &source);
    glGetIntegerv(GL_BLEND_DST, &destination);
    EXPECT_EQ(source, GL_ONE);
    EXPECT_EQ(destination, GL_ONE);

    const uint32_t before = visuals.random_state;
    // Lines outside 0..2 emit nothing and consume no draws.
    for (int32_t line : {-1, 3, 255}) {
        EXPECT_TRUE(capture_polygons([&] { text_band_draw(visuals, line); }).empty());
    }
    EXPECT_EQ(visuals.random_state, before);
}

TEST_F(TextBandTest, RenderedBandShowsThePicturesTopRowAtTheTop) {
    // Only the upper half of line 0 is lit: the band must be bright above its
    // middle and dark below.
    std::vector<uint8_t> picture(229 * 113, 0);
    for (int32_t y = 0; y < 14; y++) {
        for (int32_t x = 0; x < 200; x++) {
            picture[static_cast<size_t>(y * 229 + x)] = 255;
        }
    }
    credits_texture_build(visuals, picture.data(), 229, 113);
    view_state_init();
    director_frame_at(visuals, 0, 0, 0);
    std::vector<uint8_t> frame(static_cast<size_t>(screen_width * screen_height * 3));
    offscreen_read_rgb(frame.data());
    // The band spans about 21 % of the height around the middle (row 240).
    const auto red_at = [&](int32_t x, int32_t y) { return frame[static_cast<size_t>((y * screen_width + x) * 3)]; };
    // Row 215 lies in the lit half, row 265 in the dark half, and the corner lies outside the
    // band.
    EXPECT_GT(red_at(320, 240 - 25), 200);
    EXPECT_LT(red_at(320, 240 + 25), 20);
    EXPECT_EQ(red_at(5, 5), 0);
}

}  // namespace
