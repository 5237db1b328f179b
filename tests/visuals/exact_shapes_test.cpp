// The sphere's and the helix's sparks at non-zero time angles, to the
// float: every spark centre is worked out here from the shape's formulas
// with the same single-precision roundings, every vertex from its centre and
// the replayed random offsets, and compared with the exact vertices the
// shape hands to OpenGL.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "gl_capture.h"
#include "vertex_recorder.h"
#include "visuals.h"

namespace {

constexpr double pi = std::numbers::pi;
// The recorded floats hold the shapes' own results, so they match to the
// last bit; the margin is a rounding step of a coordinate near 150. (1e-4
// would be too loose: a sphere step kept in double precision moves no spark
// by more than 6.1e-5.)
constexpr double tolerance = 2e-5;

struct Centre {
    float x, y, z;
    std::string where;  // for the failure message
};

std::vector<Centre> sphere_centres(float time_angle, int32_t divisions) {
    std::vector<Centre> centres;
    const double step = static_cast<float>(2.0 * pi / divisions);  // single
    const double a = static_cast<double>(time_angle) * 0.25;
    for (int32_t ring = 0; ring < divisions / 2; ring++) {
        const double theta = ring * step - pi / 2.0;
        const double ripple = 0.5 + 0.5 * std::sin(3.0 * theta + a);
        double phi = 0.0;
        for (int32_t k = 0; k <= divisions; k++) {
            phi += step;
            const double r = static_cast<float>(100.0 * (0.5 + ripple * (0.5 + 0.5 * std::cos(3.0 * phi + a))));
            centres.push_back({static_cast<float>(r * std::cos(phi) * std::cos(theta)),
                               static_cast<float>(r * std::sin(theta)),
                               static_cast<float>(r * std::sin(phi) * std::cos(theta)),
                               "ring " + std::to_string(ring) + " point " + std::to_string(k)});
        }
    }
    return centres;
}

std::vector<Centre> helix_centres(float time_angle) {
    std::vector<Centre> centres;
    const double a = time_angle;
    const double sway = static_cast<float>(100.0 + 100.0 * std::sin(0.04 * a));  // single
    for (int32_t i = -2000; i < 2000; i++) {
        const double u = 0.15 * a + 0.1 * i;
        const double p = static_cast<float>(sway * std::sin(u));  // single
        const double q = static_cast<float>(sway * std::cos(u));  // single
        const double v = 0.25 * a + 0.03 * i;
        centres.push_back({static_cast<float>(p + 40.0 * std::sin(v)), static_cast<float>(q + 40.0 * std::cos(v)),
                           static_cast<float>(0.25 * i), "step " + std::to_string(i) + " first strand"});
        const double w = 0.3 * a + (pi / 2.0 - 0.03 * i);
        centres.push_back({static_cast<float>(p + 40.0 * std::sin(w)), static_cast<float>(q + 40.0 * std::cos(w)),
                           static_cast<float>(0.5 * i), "step " + std::to_string(i) + " second strand"});
    }
    return centres;
}

int32_t replay_draw(uint32_t& state) {
    state = state * 1103515245u + 12345u;
    return static_cast<int32_t>((state / 65536u) % 32768u);
}

float offset(int32_t draw) { return static_cast<float>((draw & 15) - 8); }

// Empty when every vertex is its spark's centre plus the drawn offsets
// (added in single precision, as the spark does), else the first miss.
std::string compare(uint32_t start, const std::vector<RecordedVertex>& got, const std::vector<Centre>& centres) {
    uint32_t state = start;
    size_t next = 0;
    for (const Centre& c : centres) {
        const int32_t triangles = replay_draw(state) & 15;
        for (int32_t v = 0; v < triangles * 3; v++) {
            const int32_t rz = replay_draw(state);
            const int32_t ry = replay_draw(state);
            const int32_t rx = replay_draw(state);
            if (next >= got.size()) return "fewer vertices than the draws call for";
            const RecordedVertex& g = got[next++];
            const float want[3] = {c.x + offset(rx), c.y + offset(ry), c.z + offset(rz)};
            const float have[3] = {g.x, g.y, g.z};
            for (int axis = 0; axis < 3; axis++) {
                const double miss = std::fabs(static_cast<double>(have[axis]) - static_cast<double>(want[axis]));
                if (miss > tolerance) {
                    std::ostringstream out;
                    out.precision(9);
                    out << c.where << ", axis " << axis << ": " << have[axis] << " instead of " << want[axis]
                        << " (off by " << miss << ")";
                    return out.str();
                }
            }
        }
    }
    return next == got.size() ? "" : "more vertices than the draws call for";
}

class ExactShapes : public ::testing::Test {
protected:
    Visuals visuals;
    void SetUp() override {
        std::string reason;
        ASSERT_TRUE(gl_context_ready(&reason)) << reason;
        visuals_reset(visuals);
    }
};

TEST_F(ExactShapes, SphereSparksSitWhereTheFormulasPutThem) {
    struct Case {
        int32_t before;  // the divisions grow by four as the sphere is drawn
        float time_angle;
    };
    for (const Case& c : {Case{96, 37.0f}, Case{96, 1234.5f}, Case{20, 37.0f}, Case{0, 200.25f}}) {
        visuals.sphere_divisions = c.before;
        const uint32_t start = visuals.random_state;
        const std::vector<RecordedVertex> got = record_vertices([&] { sphere_draw(visuals, c.time_angle, 0); });
        ASSERT_GT(got.size(), 0u);
        EXPECT_EQ(compare(start, got, sphere_centres(c.time_angle, c.before + 4)), "")
            << c.before + 4 << " divisions at time angle " << c.time_angle;
    }
}

TEST_F(ExactShapes, HelixSparksSitWhereTheFormulasPutThem) {
    for (float time_angle : {37.0f, 1234.5f}) {
        const uint32_t start = visuals.random_state;
        const std::vector<RecordedVertex> got = record_vertices([&] { helix_draw(visuals, time_angle); });
        ASSERT_GT(got.size(), 0u);
        EXPECT_EQ(compare(start, got, helix_centres(time_angle)), "") << "time angle " << time_angle;
    }
}

}  // namespace
