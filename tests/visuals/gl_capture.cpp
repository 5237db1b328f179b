/*
 * Runs drawing code in OpenGL feedback mode under an orthographic view and turns the feedback
 * stream back into polygons with eye-space positions, colours and texture coordinates. It also
 * replays the 15-bit linear congruential generator, so a test can redraw each spark's triangle
 * count and per-vertex offsets from a start state and check them against captured vertices.
 * gl_context_ready must return true before capture_polygons is used, since it opens the offscreen
 * context on its first call and keeps the result in context_opened. The rotation helpers carry
 * captured points back into a shape's own frame.
 */
#include "gl_capture.h"

#include <GL/gl.h>

#include <cmath>
#include <numbers>

#include "platform.h"
#include "visuals.h"

namespace {

// Viewport and ortho box both span 2 * 2048 = 4096, so one window unit is one eye unit and
// positions only need shifting back by half_extent.
constexpr double half_extent = 2048.0;
// 8 << 20 is 8,388,608 floats; the buffer is reused by every capture.
constexpr size_t feedback_floats = 8u << 20;  // the helix needs about 2.1 million

float feedback[feedback_floats];

// Only the first vertex's colour is checked, to within 1e-3 per channel; an empty polygon never
// matches.
bool colour_is(const CapturedPolygon& polygon, float r, float g, float b) {
    if (polygon.vertices.empty()) {
        return false;
    }
    const float* c = polygon.vertices[0].colour;
    return std::fabs(c[0] - r) < 1e-3f && std::fabs(c[1] - g) < 1e-3f && std::fabs(c[2] - b) < 1e-3f;
}

// The classic 15-bit generator, replayed independently of the code under test.
int32_t replay_draw(uint32_t& state) {
    state = state * 1103515245u + 12345u;
    return static_cast<int32_t>((state / 65536u) % 32768u);
}

// -1 until the first attempt, then 0 on failure or 1 when the context is open.
int context_opened = -1;

}  // namespace

bool gl_context_ready(std::string* reason) {
    if (context_opened < 0) {
        context_opened = offscreen_open(screen_width, screen_height);
        if (context_opened == 0) {
            *reason = display_error();
        }
    }
    return context_opened == 1;
}

// Mesa's feedback path leaks buffers of its own; the context stays open to the
// end so that those leaks can be told apart by module and only ours fail a
// sanitizer build.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:swrast_dri.so\nleak:libLLVM\nleak:libEGL_mesa.so\nleak:libglapi.so\n";
}

std::vector<CapturedPolygon> capture_polygons(const std::function<void()>& draw) {
    glViewport(0, 0, static_cast<GLsizei>(2 * half_extent), static_cast<GLsizei>(2 * half_extent));
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-half_extent, half_extent, -half_extent, half_extent, -half_extent, half_extent);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // GL_3D_COLOR_TEXTURE writes x, y, z, four colour floats and four texture floats per vertex,
    // hence 11 floats per vertex below. The buffer has to be set before the switch to feedback
    // mode.
    glFeedbackBuffer(static_cast<GLsizei>(feedback_floats), GL_3D_COLOR_TEXTURE, feedback);
    glRenderMode(GL_FEEDBACK);
    draw();
    // Returns the number of floats written, or a negative count when the buffer overflowed.
    const GLint count = glRenderMode(GL_RENDER);

    std::vector<CapturedPolygon> polygons;
    if (count < 0) {
        return polygons;  // overflow: the callers' counts will not match
    }
    constexpr GLint vertex_floats = 11;
    GLint i = 0;
    while (i < count) {
        // A pass-through token carries one value and no vertex. Polygons give their own vertex
        // count, lines two, and any other token one.
        const GLint token = static_cast<GLint>(feedback[i++]);
        if (token == GL_PASS_THROUGH_TOKEN) {
            i++;
            continue;
        }
        GLint vertices = 1;
        if (token == GL_POLYGON_TOKEN) {
            vertices = static_cast<GLint>(feedback[i++]);
        } else if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN) {
            vertices = 2;
        }
        CapturedPolygon polygon;
        for (GLint v = 0; v < vertices; v++) {
            const float* f = &feedback[i];
            CapturedVertex vertex{};
            // Window depth runs from 0 at the near plane to 1 at the far one: z = 0.5 gives 2048 *
            // (1 - 1) = 0, and z = 0 gives +2048.
            vertex.position = {f[0] - half_extent, f[1] - half_extent, half_extent * (1.0 - 2.0 * f[2])};
            for (int c = 0; c < 4; c++) {
                vertex.colour[c] = f[3 + c];
            }
            vertex.s = f[7];
            vertex.t = f[8];
            polygon.vertices.push_back(vertex);
            i += vertex_floats;
        }
        polygons.push_back(std::move(polygon));
    }
    return polygons;
}

bool has_spark_colour(const CapturedPolygon& polygon) {
    return colour_is(polygon, 1.0f, 0.25f, 0.125f);
}

bool has_text_colour(const CapturedPolygon& polygon) {
    return colour_is(polygon, 1.0f, 0.125f, 0.0125f);
}

std::vector<Vec3> spark_vertices(const std::vector<CapturedPolygon>& polygons) {
    std::vector<Vec3> vertices;
    for (const CapturedPolygon& polygon : polygons) {
        if (has_spark_colour(polygon)) {
            for (const CapturedVertex& vertex : polygon.vertices) {
                vertices.push_back(vertex.position);
            }
        }
    }
    return vertices;
}

// Turns v about the unit axis (1, 1, 1)/sqrt(3); `along` is (axis . v)(1 - cos), and k * along is
// its share on each coordinate.
Vec3 rotate_about_diagonal(Vec3 v, double degrees) {
    const double angle = degrees * std::numbers::pi / 180.0;
    const double k = 1.0 / std::sqrt(3.0);
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double along = k * (v.x + v.y + v.z) * (1.0 - c);
    // Rodrigues: v cos + (axis x v) sin + axis (axis . v)(1 - cos).
    return {v.x * c + k * (v.z - v.y) * s + k * along, v.y * c + k * (v.x - v.z) * s + k * along,
            v.z * c + k * (v.y - v.x) * s + k * along};
}

// Moves the point so that z = distance_z becomes the origin, then turns it by -time_angle degrees
// about the diagonal.
Vec3 shape_coordinates(Vec3 eye, double distance_z, double time_angle) {
    return rotate_about_diagonal({eye.x, eye.y, eye.z - distance_z}, -time_angle);
}

// Each spark takes one draw for its triangle count (0 to 15), then three draws per vertex in z, y,
// x order, each giving an offset (r & 15) - 8 in -8..7. The first vertex fixes the centre; every
// later one must land within tolerance of it. Decoding ends exactly when the state reaches
// end_state, with spark_limit ending an endless replay.
SparkDecoding decode_sparks(uint32_t start_state, uint32_t end_state, const std::vector<Vec3>& vertices,
                            double tolerance) {
    SparkDecoding result;
    uint32_t state = start_state;
    size_t next = 0;
    constexpr size_t spark_limit = 1u << 20;
    while (state != end_state) {
        if (result.sparks.size() > spark_limit) {
            result.problem = "the random draws never reach the end state";
            return result;
        }
        DecodedSpark spark{replay_draw(state) & 15, false, {0, 0, 0}};
        for (int32_t v = 0; v < spark.triangles * 3; v++) {
            const int32_t rz = replay_draw(state);
            const int32_t ry = replay_draw(state);
            const int32_t rx = replay_draw(state);
            if (next >= vertices.size()) {
                result.problem = "fewer vertices than the draws call for";
                return result;
            }
            const Vec3 p = vertices[next++];
            const Vec3 centre{p.x - ((rx & 15) - 8), p.y - ((ry & 15) - 8), p.z - ((rz & 15) - 8)};
            if (!spark.placed) {
                spark.centre = centre;
                spark.placed = true;
            } else if (distance(centre, spark.centre) > tolerance) {
                result.problem = "vertex " + std::to_string(next - 1) + " is not at its spark's offset";
                return result;
            }
        }
        result.sparks.push_back(spark);
    }
    if (next != vertices.size()) {
        result.problem = "more vertices than the draws call for";
    }
    return result;
}

double distance(Vec3 a, Vec3 b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// Advances the generator by `draws` steps and returns the resulting state, without using the drawn
// values.
uint32_t random_state_after(uint32_t state, int draws) {
    for (int i = 0; i < draws; i++) {
        replay_draw(state);
    }
    return state;
}
