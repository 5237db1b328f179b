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

ViewArea view_area_for(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return {0, 0, 0, 0};
    // The largest area of the picture's shape, centred: bars left and right
    // on a wider drawable, above and below on a taller one.
    const int64_t w = width;
    const int64_t h = height;
    ViewArea area{};
    if (w * screen_height >= h * screen_width) {
        area.height = height;
        area.width = static_cast<int32_t>(h * screen_width / screen_height);
    } else {
        area.width = width;
        area.height = static_cast<int32_t>(w * screen_height / screen_width);
    }
    area.x = (width - area.width) / 2;
    area.y = (height - area.height) / 2;
    return area;
}

void view_fit(int32_t width, int32_t height) {
    const ViewArea area = view_area_for(width, height);
    glViewport(area.x, area.y, area.width, area.height);
}

void visuals_reset(Visuals& visuals) {
    // The texture is built once for the context and kept.
    const uint32_t texture = visuals.credits_texture;
    visuals = Visuals{};
    visuals.credits_texture = texture;
}
