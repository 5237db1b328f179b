// The credits picture as an OpenGL texture.
#include <GL/gl.h>

#include <algorithm>
#include <vector>

#include "visuals.h"

void credits_texture_build(Visuals& visuals, const uint8_t* picture, int32_t width, int32_t height) {
    GLuint name = 0;
    glGenTextures(1, &name);
    visuals.credits_texture = name;
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, name);

    // RGBA texels, the gray value repeated into all four channels.
    const int32_t size = credits_texture_size;
    std::vector<uint8_t> image(static_cast<size_t>(size * size * 4), 0);
    const int32_t columns = std::clamp(width, 0, size);
    const int32_t rows = std::clamp(height, 0, size);
    for (int32_t y = 0; y < rows; y++) {
        for (int32_t x = 0; x < columns; x++) {
            const uint8_t v = picture[y * width + x];
            uint8_t* texel = &image[static_cast<size_t>((y * size + x) * 4)];
            texel[0] = v;
            texel[1] = v;
            texel[2] = v;
            texel[3] = v;
        }
    }
    // Three components: OpenGL drops the alpha.
    glTexImage2D(GL_TEXTURE_2D, 0, 3, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // The texture stays bound; the text band switches texturing on for itself.
    glDisable(GL_TEXTURE_2D);
}
