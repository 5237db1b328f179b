// Offscreen drawing for the visuals tests: OpenGL's feedback mode records
// every polygon the effects emit, in eye coordinates.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Vec3 {
    double x, y, z;
};

struct CapturedVertex {
    Vec3 position;     // eye coordinates
    float colour[4];   // RGBA
    float s, t;        // texture coordinates
};

struct CapturedPolygon {
    std::vector<CapturedVertex> vertices;
};

// Opens the shared offscreen context on first use; false (with a reason) if
// there is none.
bool gl_context_ready(std::string* reason);

// Runs `draw` in feedback mode with the identity modelview and a projection
// that maps eye coordinates within +-2048 one to one onto the window.
std::vector<CapturedPolygon> capture_polygons(const std::function<void()>& draw);

bool has_spark_colour(const CapturedPolygon& polygon);
bool has_text_colour(const CapturedPolygon& polygon);
// Every vertex of the spark-coloured polygons, in emission order.
std::vector<Vec3> spark_vertices(const std::vector<CapturedPolygon>& polygons);

// Undoes a shape's placement: the translation by (0, 0, distance), then the
// rotation by `time_angle` degrees about (1, 1, 1).
Vec3 shape_coordinates(Vec3 eye, double distance, double time_angle);
Vec3 rotate_about_diagonal(Vec3 v, double degrees);

// The spark primitives behind a run of vertices, replayed from the random
// draws: each spark takes a count from one draw, then z, y and x offsets of
// -8..+7 for each vertex. Replays from `start_state` until the generator
// reaches `end_state`; every vertex must sit at its spark's centre plus its
// offsets.
struct DecodedSpark {
    int32_t triangles;
    bool placed;   // false when it emitted nothing, so its centre is unknown
    Vec3 centre;   // shape coordinates
};
struct SparkDecoding {
    std::vector<DecodedSpark> sparks;
    std::string problem;  // empty when the vertices matched the draws
};
SparkDecoding decode_sparks(uint32_t start_state, uint32_t end_state, const std::vector<Vec3>& vertices,
                            double tolerance);

double distance(Vec3 a, Vec3 b);

// The generator's state after `draws` more draws from `state`.
uint32_t random_state_after(uint32_t state, int draws);
