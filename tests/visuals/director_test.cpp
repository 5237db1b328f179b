// The scene director: which effects and which text line each song position
// draws, how the beat counters step and how the sphere flickers.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <vector>

#include "gl_capture.h"
#include "platform.h"
#include "visuals.h"

namespace {

constexpr int32_t marked_divisions = 8;  // small, so that the sphere stays cheap
constexpr float marked_spacing = 15.0f;

// What one frame drew, told from the polygons and the effects' own state.
struct Scene {
    bool sphere;
    bool lattice;
    bool helix;
    int32_t line;   // -1 without a text band
    int32_t bands;  // text bands drawn
};

bool operator==(const Scene& a, const Scene& b) {
    return a.sphere == b.sphere && a.lattice == b.lattice && a.helix == b.helix && a.line == b.line &&
           a.bands == b.bands;
}

std::ostream& operator<<(std::ostream& out, const Scene& s) {
    return out << (s.sphere ? "sphere " : "") << (s.lattice ? "lattice " : "") << (s.helix ? "helix " : "")
               << "line " << s.line << " x" << s.bands;
}

constexpr Scene text(int32_t line) { return {false, false, false, line, 1}; }
constexpr Scene sphere_only{true, false, false, -1, 0};
constexpr Scene lattice_only{false, true, false, -1, 0};
constexpr Scene sphere_and(int32_t line) { return {true, false, false, line, 1}; }
constexpr Scene lattice_and(int32_t line) { return {false, true, false, line, 1}; }
constexpr Scene helix_and(int32_t line) { return {false, false, true, line, 1}; }

class DirectorTest : public ::testing::Test {
protected:
    Visuals visuals;
    void SetUp() override {
        std::string reason;
        ASSERT_TRUE(gl_context_ready(&reason)) << reason;
        visuals_reset(visuals);
        polygons_per_band = capture_polygons([&] { text_band_draw(visuals, 0); }).size();
        ASSERT_GT(polygons_per_band, 0u);
    }

    Scene frame(uint32_t order, uint32_t row) {
        visuals.sphere_divisions = marked_divisions;
        visuals.lattice_spacing = marked_spacing;
        const std::vector<CapturedPolygon> polygons =
            capture_polygons([&] { director_frame_at(visuals, order, row, 0); });
        Scene scene{visuals.sphere_divisions != marked_divisions, visuals.lattice_spacing != marked_spacing, false, -1, 0};
        size_t text_polygons = 0;
        for (const CapturedPolygon& polygon : polygons) {
            if (has_text_colour(polygon)) {
                text_polygons++;
                for (const CapturedVertex& v : polygon.vertices) {
                    if (v.s > 0.85f) {
                        scene.line = 0;
                    } else if (v.s > 0.75f) {
                        scene.line = 2;
                    } else if (v.s > 0.65f) {
                        scene.line = 1;
                    }
                }
            } else if (has_spark_colour(polygon)) {
                // Only the helix reaches this far along z: the sphere and the
                // lattice stay within 310 units of the eye.
                for (const CapturedVertex& v : polygon.vertices) {
                    scene.helix = scene.helix || v.position.z < -400.0 || v.position.z > 100.0;
                }
            } else {
                ADD_FAILURE() << "a polygon of an unknown colour";
            }
        }
        scene.bands = static_cast<int32_t>(text_polygons / polygons_per_band);
        EXPECT_EQ(text_polygons % polygons_per_band, 0u);
        return scene;
    }

    size_t polygons_per_band = 0;
};

TEST_F(DirectorTest, EveryOrderDrawsItsScene) {
    struct Range {
        uint32_t first, last;
        Scene plain;   // on a row without a beat, counters at 0
        Scene beat;    // on a beat row, counters at 0
        Scene late;    // on a row after 52 without a beat, toggle at 0
    };
    const Range ranges[] = {
        {0, 0, text(0), text(0), text(0)},
        {1, 1, text(0), text(0), sphere_and(0)},
        {2, 3, sphere_only, sphere_only, sphere_only},
        {4, 7, helix_and(0), helix_and(1), helix_and(0)},
        {8, 9, lattice_only, lattice_only, lattice_only},
        {10, 11, text(0), text(1), text(0)},
        {12, 255, sphere_and(0), lattice_and(1), sphere_and(0)},
    };
    for (const Range& range : ranges) {
        for (uint32_t order = range.first; order <= range.last; order++) {
            for (uint32_t row : {0u, 5u, 52u, 63u, 255u}) {
                visuals_reset(visuals);
                const Scene expected = row == 52 ? range.beat : row > 52 ? range.late : range.plain;
                ASSERT_EQ(frame(order, row), expected) << "order " << order << " row " << row;
            }
        }
    }
}

TEST_F(DirectorTest, BeatRowsEmptyTheSphereAndWidenTheLattice) {
    const uint32_t beat_rows[] = {3, 10, 20, 26, 35, 42, 52};
    for (uint32_t row = 0; row < 256; row++) {
        bool beat = false;
        for (uint32_t b : beat_rows) {
            beat = beat || row == b;
        }
        frame(2, row);
        EXPECT_EQ(visuals.sphere_divisions, beat ? 0 : marked_divisions + 4) << "row " << row;
        frame(8, row);
        EXPECT_FLOAT_EQ(visuals.lattice_spacing, beat ? 20.0f : marked_spacing - 0.25f) << "row " << row;
    }
}

TEST_F(DirectorTest, CountersStepOnEveryBeatFrameAndWrapAfterTwo) {
    // Order 4 with its counter at 2: a beat wraps it to 0, helix then line 0.
    visuals.beat_count_a = 2;
    EXPECT_EQ(frame(4, 3), helix_and(0));
    EXPECT_EQ(visuals.beat_count_a, 0);

    // From 0 in the closing orders: lattice/1, helix/2, sphere/0, ...
    const Scene closing_beats[] = {lattice_and(1), helix_and(2), sphere_and(0), lattice_and(1)};
    for (const Scene& expected : closing_beats) {
        EXPECT_EQ(frame(200, 26), expected);
    }
    // Without a beat the current choice is drawn again and again.
    EXPECT_EQ(frame(13, 27), lattice_and(1));
    EXPECT_EQ(frame(16, 0), lattice_and(1));
    EXPECT_EQ(visuals.beat_count_c, 1);

    // A beat row audible for five frames steps a counter five times.
    visuals.beat_count_b = 0;
    const int32_t lines[] = {1, 2, 0, 1, 2};
    for (int32_t line : lines) {
        EXPECT_EQ(frame(11, 42), text(line));
    }
    EXPECT_EQ(visuals.beat_count_b, 2);

    // Each counter moves only in its own orders and keeps its value elsewhere.
    EXPECT_EQ(visuals.beat_count_a, 0);
    EXPECT_EQ(visuals.beat_count_c, 1);
    frame(0, 3);
    frame(9, 3);
    EXPECT_EQ(visuals.beat_count_a, 0);
    EXPECT_EQ(visuals.beat_count_b, 2);
    EXPECT_EQ(visuals.beat_count_c, 1);
}

TEST_F(DirectorTest, SphereFlickersAfterRowFiftyTwoOfOrderOne) {
    // Up to row 52, even on a beat, order 1 shows the text alone.
    for (uint32_t row : {0u, 3u, 51u, 52u}) {
        EXPECT_EQ(frame(1, row), text(0)) << row;
    }
    EXPECT_EQ(visuals.flicker_toggle, 0);
    const Scene expected[] = {sphere_and(0), text(0), sphere_and(0), text(0), sphere_and(0)};
    const uint32_t rows[] = {53, 53, 54, 60, 63};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(frame(1, rows[i]), expected[i]) << "frame " << i;
    }
    // The toggle keeps its value through other orders; order 0 never flickers.
    EXPECT_EQ(frame(0, 60), text(0));
    frame(5, 0);
    EXPECT_EQ(visuals.flicker_toggle, 1);
    EXPECT_EQ(frame(1, 53), text(0));
}

TEST_F(DirectorTest, FrameStartsFromTheIdentityAndTurnsWithTheTickCount) {
    EXPECT_FLOAT_EQ(time_angle_from_ms(1000), 20.0f);
    EXPECT_FLOAT_EQ(time_angle_from_ms(0xFFFFFFFFu), static_cast<float>(4294967295.0 / 50.0));
    for (uint32_t tick_ms : {0u, 1000u, 123457u}) {
        visuals.sphere_divisions = 20;
        const uint32_t start = visuals.random_state;
        const std::vector<CapturedPolygon> polygons = capture_polygons([&] {
            glTranslatef(500.0f, 0.0f, 0.0f);  // must not survive the frame start
            director_frame_at(visuals, 2, 0, tick_ms);
        });
        std::vector<Vec3> vertices = spark_vertices(polygons);
        for (Vec3& v : vertices) {
            v = shape_coordinates(v, -150.0, time_angle_from_ms(tick_ms));
        }
        const SparkDecoding decoded = decode_sparks(start, visuals.random_state, vertices, 0.02);
        EXPECT_EQ(decoded.problem, "") << "tick " << tick_ms;
        EXPECT_EQ(decoded.sparks.size(), 12u * 25u) << "tick " << tick_ms;
    }
}

TEST_F(DirectorTest, FrameClearsToBlack) {
    view_state_init();
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    director_frame_at(visuals, 10, 0, 0);
    std::vector<uint8_t> frame_rgb(static_cast<size_t>(screen_width * screen_height * 3));
    offscreen_read_rgb(frame_rgb.data());
    EXPECT_EQ(frame_rgb[0], 0);
    EXPECT_EQ(frame_rgb[frame_rgb.size() - 1], 0);
}

}  // namespace
