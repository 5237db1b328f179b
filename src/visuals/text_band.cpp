// One line of the credits texture on a jittered band across the screen.
#include <GL/gl.h>

#include "visuals.h"

namespace {

struct TextWindow {
    float top;     // t of the picture's upper edge of the line
    float bottom;  // t below it
    float right;   // s at the right; the left edge is s = 0
};

// Each window frames one line with a black margin.
constexpr TextWindow text_windows[3] = {
    {0.0f, 0.125f, 0.9f},
    {0.125f, 0.3f, 0.7f},
    {0.3f, 0.5f, 0.8f},
};

// -0.02 or +0.02 from bit 5 of a draw.
float jitter(int32_t draw) {
    return static_cast<float>(((draw & 32) - 16) * 0.00125);
}

}  // namespace

void text_band_draw(Visuals& visuals, int32_t line) {
    if (line < 0 || line > 2) {
        return;
    }
    const TextWindow& window = text_windows[line];
    glPushMatrix();
    glTranslatef(0.0f, 0.0f, -1.0f);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, visuals.credits_texture);
    glBlendFunc(GL_ONE, GL_ONE);
    glColor4f(1.0f, 0.125f, 0.0125f, 0.0125f);
    // Ten copies on the diagonal neighbours of the centre add up to a glow.
    for (int32_t copy = 0; copy < 10; copy++) {
        glPushMatrix();
        const int32_t r1 = random_draw(visuals);
        const int32_t r2 = random_draw(visuals);
        glTranslatef(jitter(r2), jitter(r1), 0.0f);
        glBegin(GL_QUADS);
        glTexCoord2f(0.0f, window.top);
        glVertex3f(-1.0f, 0.25f, 0.0f);
        glTexCoord2f(window.right, window.top);
        glVertex3f(1.0f, 0.25f, 0.0f);
        glTexCoord2f(window.right, window.bottom);
        glVertex3f(1.0f, -0.25f, 0.0f);
        glTexCoord2f(0.0f, window.bottom);
        glVertex3f(-1.0f, -0.25f, 0.0f);
        glEnd();
        glPopMatrix();
    }
    glBlendFunc(GL_ONE, GL_ONE);
    glDisable(GL_TEXTURE_2D);
    glPopMatrix();
}
