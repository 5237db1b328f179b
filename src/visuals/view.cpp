// The projection and blending that every effect is drawn into, and the
// start-up values of the pictures' state.
#include <GL/gl.h>
#include <GL/glu.h>

#include "visuals.h"

void view_state_init() {
    glViewport(0, 0, screen_width, screen_height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Aspect and near plane are single-precision values widened to double.
    gluPerspective(100.0, static_cast<double>(640.0f / 480.0f), static_cast<double>(0.1f), 1000.0);
    glMatrixMode(GL_MODELVIEW);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
}

void visuals_reset() {
    sphere_divisions = 100;
    lattice_spacing = 10.0f;
    beat_count_a = 0;
    beat_count_b = 0;
    beat_count_c = 0;
    flicker_toggle = 0;
    random_state = 1;
}
