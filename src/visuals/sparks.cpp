// The spark primitive and the three shapes made of sparks. Formulas run in
// double precision; values marked "single" are rounded to float on purpose.
#include <GL/gl.h>

#include <cmath>
#include <numbers>

#include "visuals.h"

namespace {

constexpr double pi = std::numbers::pi;

// A whole-number offset of -8..+7 from the low four bits of a draw.
float spark_offset(int32_t draw) {
    return static_cast<float>((draw & 15) - 8);
}

// Every shape turns about (1, 1, 1) at `time_angle` degrees around its centre.
void shape_begin(float distance, float time_angle) {
    glPushMatrix();
    glTranslatef(0.0f, 0.0f, distance);
    glRotatef(time_angle, 1.0f, 1.0f, 1.0f);
    glBegin(GL_TRIANGLES);
}

void shape_end() {
    glEnd();
    glPopMatrix();
}

}  // namespace

void sparks_draw(Visuals& visuals, float x, float y, float z) {
    const int32_t triangles = random_draw(visuals) & 15;
    glColor4f(1.0f, 0.25f, 0.125f, 0.0125f);
    for (int32_t v = 0; v < triangles * 3; v++) {
        // Drawn z first, then y, then x.
        const int32_t rz = random_draw(visuals);
        const int32_t ry = random_draw(visuals);
        const int32_t rx = random_draw(visuals);
        glVertex3f(x + spark_offset(rx), y + spark_offset(ry), z + spark_offset(rz));
    }
}

void sphere_draw(Visuals& visuals, float time_angle, uint8_t beat) {
    // Emptied on a beat, then regrown four divisions per call up to 100.
    if (beat != 0) {
        visuals.sphere_divisions = 0;
    } else if (visuals.sphere_divisions <= 99) {
        visuals.sphere_divisions += 4;
    }
    shape_begin(-150.0f, time_angle);
    const int32_t divisions = visuals.sphere_divisions;
    if (divisions > 0) {
        const double step = static_cast<float>(2.0 * pi / divisions);  // single
        const double a = static_cast<double>(time_angle) * 0.25;
        // Rings from the pole at -y to one step short of +y; each ring closes
        // on its first point, which is drawn twice.
        for (int32_t i = 0; i < divisions / 2; i++) {
            const double theta = i * step - pi / 2.0;
            const double ring_ripple = 0.5 + 0.5 * std::sin(3.0 * theta + a);
            double phi = 0.0;
            for (int32_t k = 0; k <= divisions; k++) {
                phi += step;
                const double r = static_cast<float>(
                    100.0 * (0.5 + ring_ripple * (0.5 + 0.5 * std::cos(3.0 * phi + a))));  // single
                sparks_draw(visuals, static_cast<float>(r * std::cos(phi) * std::cos(theta)),
                            static_cast<float>(r * std::sin(theta)),
                            static_cast<float>(r * std::sin(phi) * std::cos(theta)));
            }
        }
    }
    shape_end();
}

void helix_draw(Visuals& visuals, float time_angle) {
    shape_begin(-100.0f, time_angle);
    const double a = time_angle;
    const double sway = static_cast<float>(100.0 + 100.0 * std::sin(0.04 * a));  // single
    // Two strands around one wandering centre, turning in opposite senses.
    for (int32_t i = -2000; i < 2000; i++) {
        const double u = 0.15 * a + 0.1 * i;
        const double p = static_cast<float>(sway * std::sin(u));  // single
        const double q = static_cast<float>(sway * std::cos(u));  // single
        const double v = 0.25 * a + 0.03 * i;
        sparks_draw(visuals, static_cast<float>(p + 40.0 * std::sin(v)), static_cast<float>(q + 40.0 * std::cos(v)),
                    static_cast<float>(0.25 * i));
        const double w = 0.3 * a + (pi / 2.0 - 0.03 * i);
        sparks_draw(visuals, static_cast<float>(p + 40.0 * std::sin(w)), static_cast<float>(q + 40.0 * std::cos(w)),
                    static_cast<float>(0.5 * i));
    }
    shape_end();
}

void lattice_draw(Visuals& visuals, float time_angle, uint8_t beat) {
    shape_begin(-100.0f, time_angle);
    // Widened on a beat, then drawn back a quarter unit per call down to 10.
    if (beat != 0) {
        visuals.lattice_spacing = 20.0f;
    } else if (visuals.lattice_spacing > 10.0f) {
        visuals.lattice_spacing -= 0.25f;
    }
    const float spacing = visuals.lattice_spacing;
    // Ten points a side from -5 to +4 spacings: not centred on the origin.
    for (int32_t x = -5; x < 5; x++) {
        for (int32_t y = -5; y < 5; y++) {
            for (int32_t z = -5; z < 5; z++) {
                sparks_draw(visuals, static_cast<float>(x) * spacing, static_cast<float>(y) * spacing,
                            static_cast<float>(z) * spacing);
            }
        }
    }
    shape_end();
}
