// The spark primitive and the three spark shapes, checked from the polygons
// they emit and the random draws they consume.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "gl_capture.h"
#include "visuals.h"

namespace {

// Used wherever vertices go back through shape_coordinates; the test that draws a lone spark has
// no transform to undo and checks to 1e-3 instead.
constexpr double tolerance = 0.02;
constexpr double pi = std::numbers::pi;

class SparksTest : public ::testing::Test {
protected:
    Visuals visuals;
    // Each test starts from the state visuals_reset leaves, which includes the generator at state
    // one, as the first test relies on.
    void SetUp() override {
        std::string reason;
        ASSERT_TRUE(gl_context_ready(&reason)) << reason;
        visuals_reset(visuals);
    }

    // Draws once and replays the sparks in the shape's own coordinates.
    SparkDecoding draw_and_decode(const std::function<void()>& draw, double distance_z, double time_angle) {
        // The state before drawing is kept so decode_sparks can replay exactly the draws the shape
        // consumed, up to the state it leaves behind.
        const uint32_t start = visuals.random_state;
        const std::vector<CapturedPolygon> polygons = capture_polygons(draw);
        std::vector<Vec3> vertices = spark_vertices(polygons);
        // Each spark polygon is a triangle of three vertices, so if any captured polygon lacks the
        // spark colour, spark_vertices drops it and this count falls short.
        EXPECT_EQ(vertices.size(), polygons.size() * 3) << "only spark-coloured triangles expected";
        for (Vec3& v : vertices) {
            // Undoing the shape's translation and rotation lets the decoded centres be compared
            // with the shape's own formulas.
            v = shape_coordinates(v, distance_z, time_angle);
        }
        return decode_sparks(start, visuals.random_state, vertices, tolerance);
    }
};

TEST_F(SparksTest, RandomDrawsFollowTheClassicGeneratorFromStateOne) {
    // The generator steps state = state * 1103515245 + 12345 and yields (state / 65536) % 32768,
    // the same step replayed in the text band test; from state one it gives 16838 first.
    const int32_t expected[] = {16838, 5758, 10113, 17515, 31051, 5627, 23010, 7419, 16212, 4086};
    for (int32_t value : expected) {
        EXPECT_EQ(random_draw(visuals), value);
    }
    // The largest state makes the multiply wrap at once; the % 32768 keeps every value within
    // 0..32767 anyway.
    visuals.random_state = 0xFFFFFFFFu;
    for (int i = 0; i < 1000; i++) {
        const int32_t value = random_draw(visuals);
        ASSERT_GE(value, 0);
        ASSERT_LT(value, 32768);
    }
}

TEST_F(SparksTest, SparkEmitsItsDrawnTrianglesAtWholeOffsetsDrawnZThenYThenX) {
    // Starting states giving a spread of triangle counts.
    for (uint32_t start : {1u, 2u, 77u, 123456789u, 0xDEADBEEFu}) {
        visuals.random_state = start;
        const uint32_t count_state = random_state_after(start, 1);
        // The count is the low four bits of the first draw, so a spark has 0 to 15 triangles.
        const int32_t triangles = static_cast<int32_t>((count_state / 65536u) % 32768u) & 15;
        const std::vector<CapturedPolygon> polygons = capture_polygons([&] {
            glBegin(GL_TRIANGLES);
            sparks_draw(visuals, 10.0f, -20.5f, -300.0f);
            glEnd();
        });
        ASSERT_EQ(polygons.size(), static_cast<size_t>(triangles)) << "start " << start;
        // One draw for the count, then a z, y and x offset for each of three vertices: 1 + 9 per
        // triangle, for example 5 triangles use 46 draws.
        EXPECT_EQ(visuals.random_state, random_state_after(start, 1 + 9 * triangles));
        for (const CapturedPolygon& polygon : polygons) {
            EXPECT_TRUE(has_spark_colour(polygon));
            // Every triangle carries the spark alpha of 0.0125.
            EXPECT_NEAR(polygon.vertices[0].colour[3], 0.0125f, 1e-4f);
        }
        const SparkDecoding decoded = decode_sparks(start, visuals.random_state, spark_vertices(polygons), 1e-3);
        ASSERT_EQ(decoded.problem, "") << "start " << start;
        ASSERT_EQ(decoded.sparks.size(), 1u);
        // With no triangles no vertex exists, so there is no centre to check.
        if (triangles > 0) {
            EXPECT_NEAR(decoded.sparks[0].centre.x, 10.0, 1e-3);
            EXPECT_NEAR(decoded.sparks[0].centre.y, -20.5, 1e-3);
            EXPECT_NEAR(decoded.sparks[0].centre.z, -300.0, 1e-3);
        }
    }
}

TEST_F(SparksTest, SparkWithNoTrianglesStillSetsItsColour) {
    // After 83 draws from state 1 the next draw has its low four bits clear.
    visuals.random_state = random_state_after(1, 83);
    const uint32_t start = visuals.random_state;
    // Green first, so the later read proves sparks_draw set its own colour even though it emitted
    // nothing.
    glColor4f(0.0f, 1.0f, 0.0f, 1.0f);
    const std::vector<CapturedPolygon> polygons = capture_polygons([&] {
        glBegin(GL_TRIANGLES);
        sparks_draw(visuals, 0.0f, 0.0f, 0.0f);
        glEnd();
    });
    EXPECT_TRUE(polygons.empty());
    // Only the count draw is consumed when it comes out as zero.
    EXPECT_EQ(visuals.random_state, random_state_after(start, 1));
    float colour[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_FLOAT_EQ(colour[0], 1.0f);
    EXPECT_FLOAT_EQ(colour[1], 0.25f);
    EXPECT_FLOAT_EQ(colour[2], 0.125f);
    EXPECT_NEAR(colour[3], 0.0125f, 1e-6f);
}

TEST_F(SparksTest, SphereRingsAndSparksFollowTheDivisions) {
    struct Case {
        int32_t before;
        uint8_t beat;
        int32_t after;
    };
    // A beat drops the divisions to 0; otherwise they grow by 4 per call and stop at 100.
    const Case cases[] = {{100, 1, 0}, {0, 0, 4}, {4, 0, 8}, {96, 0, 100}, {100, 0, 100}, {48, 1, 0}};
    for (const Case& c : cases) {
        visuals.sphere_divisions = c.before;
        const SparkDecoding decoded = draw_and_decode([&] { sphere_draw(visuals, 0.0f, c.beat); }, -150.0, 0.0);
        ASSERT_EQ(decoded.problem, "") << "from " << c.before;
        EXPECT_EQ(visuals.sphere_divisions, c.after);
        const int32_t n = c.after;
        // n / 2 rings of n + 1 sparks: 4 divisions give 2 × 5 = 10, 100 give 50 × 101 = 5050, and
        // 0 gives none.
        EXPECT_EQ(decoded.sparks.size(), static_cast<size_t>(n / 2 * (n + 1))) << "from " << c.before;
    }
}

TEST_F(SparksTest, SphereOfFourDivisionsHasAPoleRingAndAnEquatorRing) {
    visuals.sphere_divisions = 0;
    const SparkDecoding decoded = draw_and_decode([&] { sphere_draw(visuals, 0.0f, 0); }, -150.0, 0.0);
    ASSERT_EQ(decoded.problem, "");
    ASSERT_EQ(decoded.sparks.size(), 10u);
    for (int k = 0; k < 10; k++) {
        const DecodedSpark& spark = decoded.sparks[static_cast<size_t>(k)];
        // A spark that emitted nothing has no known centre.
        if (!spark.placed) {
            continue;
        }
        const Vec3 c = spark.centre;
        const double radius = distance(c, {0, 0, 0});
        EXPECT_GE(radius, 50.0 - tolerance);
        EXPECT_LE(radius, 150.0 + tolerance);
        // The first five sparks are the pole ring, the last five the equator.
        if (k < 5) {
            // The pole at -y.
            EXPECT_NEAR(c.x, 0.0, tolerance);
            EXPECT_NEAR(c.z, 0.0, tolerance);
            EXPECT_LT(c.y, -50.0 + tolerance);
        } else {
            // The equator, starting one quarter turn in, ripple 50 + 25 (1 + cos 3 phi).
            const double phi = (k - 4) * (pi / 2.0);
            const double r = 50.0 + 25.0 * (1.0 + std::cos(3.0 * phi));
            EXPECT_NEAR(c.x, r * std::cos(phi), tolerance) << k;
            EXPECT_NEAR(c.y, 0.0, tolerance) << k;
            EXPECT_NEAR(c.z, r * std::sin(phi), tolerance) << k;
        }
    }
}

TEST_F(SparksTest, FullSphereRingsClimbFromTheSouthPoleAndCloseOnTheirFirstPoint) {
    const float time_angle = 37.0f;
    // A non-zero angle makes the rotation undone by shape_coordinates matter.
    const SparkDecoding decoded = draw_and_decode([&] { sphere_draw(visuals, time_angle, 0); }, -150.0, time_angle);
    ASSERT_EQ(decoded.problem, "");
    ASSERT_EQ(decoded.sparks.size(), 5050u);
    // 2 pi / 100 rounded through float; ring r sits at latitude r × step − pi / 2, so ring 0 is at
    // −y and ring 49 stops just short of +y.
    const double step = static_cast<float>(2.0 * pi / 100.0);
    for (int ring = 0; ring < 50; ring++) {
        const double theta = ring * step - pi / 2.0;
        for (int k = 0; k < 101; k++) {
            const DecodedSpark& spark = decoded.sparks[static_cast<size_t>(ring * 101 + k)];
            if (!spark.placed) {
                continue;
            }
            const double radius = distance(spark.centre, {0, 0, 0});
            ASSERT_GE(radius, 50.0 - tolerance);
            ASSERT_LE(radius, 150.0 + tolerance);
            // Whatever the radius, each centre's height follows its ring's latitude.
            ASSERT_NEAR(spark.centre.y, radius * std::sin(theta), tolerance) << ring << "/" << k;
        }
        const DecodedSpark& first = decoded.sparks[static_cast<size_t>(ring * 101)];
        const DecodedSpark& last = decoded.sparks[static_cast<size_t>(ring * 101 + 100)];
        // The 101st spark of a ring lands on its first, closing the ring.
        if (first.placed && last.placed) {
            EXPECT_LT(distance(first.centre, last.centre), 0.05) << "ring " << ring;
        }
    }
}

TEST_F(SparksTest, SphereRegrowsFourDivisionsPerCallAfterABeat) {
    // A beat empties the sphere; then 4 divisions come back per call, reaching 100 on call 25 and
    // staying there.
    sphere_draw(visuals, 0.0f, 1);
    EXPECT_EQ(visuals.sphere_divisions, 0);
    for (int call = 1; call <= 30; call++) {
        sphere_draw(visuals, 0.0f, 0);
        EXPECT_EQ(visuals.sphere_divisions, std::min(4 * call, 100)) << "call " << call;
    }
}

TEST_F(SparksTest, HelixStrandsCircleTheirWanderingCentre) {
    for (float time_angle : {0.0f, 1234.5f}) {
        const SparkDecoding decoded = draw_and_decode([&] { helix_draw(visuals, time_angle); }, -100.0, time_angle);
        ASSERT_EQ(decoded.problem, "");
        // 4000 steps with two strands each, the strands alternating in emission order.
        ASSERT_EQ(decoded.sparks.size(), 8000u);
        const double a = time_angle;
        // The sway is rounded through float before use.
        const double sway = static_cast<float>(100.0 + 100.0 * std::sin(0.04 * a));
        for (int k = 0; k < 4000; k++) {
            // i runs from −2000 to 1999, so the first strand spans z −500 to 499.75 and the second
            // −1000 to 999.5.
            const int i = k - 2000;
            const double u = 0.15 * a + 0.1 * i;
            const Vec3 centre{sway * std::sin(u), sway * std::cos(u), 0.0};
            const DecodedSpark& first = decoded.sparks[static_cast<size_t>(2 * k)];
            const DecodedSpark& second = decoded.sparks[static_cast<size_t>(2 * k + 1)];
            if (first.placed) {
                ASSERT_NEAR(first.centre.z, 0.25 * i, 0.05) << i;
                // Both strands keep 40 units from the wandering centre in the x–y plane.
                ASSERT_NEAR(distance({first.centre.x, first.centre.y, 0.0}, centre), 40.0, 0.05) << i;
            }
            if (second.placed) {
                ASSERT_NEAR(second.centre.z, 0.5 * i, 0.05) << i;
                ASSERT_NEAR(distance({second.centre.x, second.centre.y, 0.0}, centre), 40.0, 0.05) << i;
            }
        }
    }
}

TEST_F(SparksTest, LatticeSpacingWidensOnABeatAndShrinksBackToTen) {
    lattice_draw(visuals, 0.0f, 1);
    // A beat sets the spacing to 20.
    EXPECT_FLOAT_EQ(visuals.lattice_spacing, 20.0f);
    lattice_draw(visuals, 0.0f, 0);
    // Each call without a beat takes 0.25 off, so the 40th such call reaches 10.
    EXPECT_FLOAT_EQ(visuals.lattice_spacing, 19.75f);
    for (int call = 2; call <= 40; call++) {
        lattice_draw(visuals, 0.0f, 0);
    }
    // Ten is the floor; further calls leave it there.
    EXPECT_FLOAT_EQ(visuals.lattice_spacing, 10.0f);
    lattice_draw(visuals, 0.0f, 0);
    lattice_draw(visuals, 0.0f, 0);
    EXPECT_FLOAT_EQ(visuals.lattice_spacing, 10.0f);
}

TEST_F(SparksTest, LatticeHasTenPointsASideFromMinusFiveToFourSpacings) {
    struct Case {
        float time_angle;
        uint8_t beat;
        float before;
        float spacing;
    };
    // Each draw uses the spacing after its own update: 10.25 without a beat becomes 10, 16 becomes
    // 15.75, and any beat gives 20.
    for (const Case& c : {Case{0.0f, 1, 10.0f, 20.0f}, Case{0.0f, 0, 10.25f, 10.0f}, Case{75.0f, 1, 12.0f, 20.0f},
                          Case{-200.0f, 0, 16.0f, 15.75f}}) {
        visuals.lattice_spacing = c.before;
        const SparkDecoding decoded =
            draw_and_decode([&] { lattice_draw(visuals, c.time_angle, c.beat); }, -100.0, c.time_angle);
        ASSERT_EQ(decoded.problem, "");
        ASSERT_EQ(decoded.sparks.size(), 1000u);
        // Sparks come in x-major, then y, then z order, 10 × 10 × 10 = 1000 of them.
        size_t k = 0;
        for (int x = -5; x < 5; x++) {
            for (int y = -5; y < 5; y++) {
                for (int z = -5; z < 5; z++) {
                    const DecodedSpark& spark = decoded.sparks[k++];
                    if (spark.placed) {
                        ASSERT_LT(distance(spark.centre, {x * double(c.spacing), y * double(c.spacing), z * double(c.spacing)}), tolerance)
                            << x << "," << y << "," << z;
                    }
                }
            }
        }
    }
}

TEST_F(SparksTest, ShapesLeaveTheModelviewMatrixAsTheyFoundIt) {
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // A non-identity matrix, so a shape that loaded identity instead of restoring would be caught.
    glTranslatef(1.0f, 2.0f, 3.0f);
    float before[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, before);
    sphere_draw(visuals, 10.0f, 0);
    helix_draw(visuals, 10.0f);
    lattice_draw(visuals, 10.0f, 0);
    text_band_draw(visuals, 1);
    float after[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, after);
    for (int i = 0; i < 16; i++) {
        EXPECT_FLOAT_EQ(after[i], before[i]);
    }
    GLint depth = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    // Depth 1 means every push was popped; glGetError also reports any stack overflow or
    // underflow.
    EXPECT_EQ(depth, 1);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
