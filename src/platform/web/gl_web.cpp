// The immediate-mode calls of gl_web.h over client-side vertex arrays.
#include <GL/gl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gl_web.h"

// This file calls the emulation's own functions.
#undef glBegin
#undef glEnd
#undef glVertex3f
#undef glColor4f
#undef glTexCoord2f
#undef glTexImage2D

namespace {

struct WebVertex {
    GLfloat x, y, z;
    GLfloat red, green, blue, alpha;
    GLfloat s, t;
};

// Whole points, lines, triangles and quads per piece, and a piece stays
// inside the emulation's 2 MiB temporary buffer (and its 16-bit quad indexes).
constexpr size_t piece_vertices = 12 * 4096;
static_assert(piece_vertices * sizeof(WebVertex) < 2u << 20, "a piece must fit the temporary buffer");

std::vector<WebVertex> vertices;
GLenum block_mode = GL_TRIANGLES;
bool inside_block = false;
GLfloat colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
GLfloat tex_coord[2] = {0.0f, 0.0f};

bool splits_anywhere(GLenum mode) {
    return mode == GL_POINTS || mode == GL_LINES || mode == GL_TRIANGLES || mode == GL_QUADS;
}

void draw_piece(const WebVertex* first, size_t count) {
    constexpr auto stride = static_cast<GLsizei>(sizeof(WebVertex));
    glVertexPointer(3, GL_FLOAT, stride, &first->x);
    glColorPointer(4, GL_FLOAT, stride, &first->red);
    glTexCoordPointer(2, GL_FLOAT, stride, &first->s);
    glDrawArrays(block_mode, 0, static_cast<GLsizei>(count));
}

}  // namespace

void web_gl_begin(GLenum mode) {
    block_mode = mode;
    inside_block = true;
    vertices.clear();
}

void web_gl_end() {
    inside_block = false;
    if (vertices.empty()) return;
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // Strips and fans cannot be cut; nothing here draws a long one.
    const size_t piece = splits_anywhere(block_mode) ? piece_vertices : vertices.size();
    for (size_t at = 0; at < vertices.size(); at += piece) {
        draw_piece(&vertices[at], std::min(piece, vertices.size() - at));
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

void web_gl_vertex3f(GLfloat x, GLfloat y, GLfloat z) {
    if (!inside_block) return;
    vertices.push_back({x, y, z, colour[0], colour[1], colour[2], colour[3], tex_coord[0], tex_coord[1]});
}

void web_gl_color4f(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha) {
    // OpenGL clamps a colour given this way.
    colour[0] = std::clamp(red, 0.0f, 1.0f);
    colour[1] = std::clamp(green, 0.0f, 1.0f);
    colour[2] = std::clamp(blue, 0.0f, 1.0f);
    colour[3] = std::clamp(alpha, 0.0f, 1.0f);
}

void web_gl_tex_coord2f(GLfloat s, GLfloat t) {
    tex_coord[0] = s;
    tex_coord[1] = t;
}

void web_gl_tex_image_2d(GLenum target, GLint level, GLint internal_format, GLsizei width, GLsizei height,
                         GLint border, GLenum format, GLenum type, const void* pixels) {
    // WebGL takes only the format itself as the internal format. Three
    // components from RGBA bytes: the alpha is dropped, as OpenGL does.
    if ((internal_format == 3 || internal_format == GL_RGB) && format == GL_RGBA && type == GL_UNSIGNED_BYTE &&
        pixels != nullptr && width > 0 && height > 0) {
        const auto* rgba = static_cast<const uint8_t*>(pixels);
        const size_t texels = static_cast<size_t>(width) * static_cast<size_t>(height);
        std::vector<uint8_t> rgb(texels * 3);
        for (size_t i = 0; i < texels; i++) {
            rgb[i * 3 + 0] = rgba[i * 4 + 0];
            rgb[i * 3 + 1] = rgba[i * 4 + 1];
            rgb[i * 3 + 2] = rgba[i * 4 + 2];
        }
        GLint alignment = 4;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(target, level, GL_RGB, width, height, border, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
        return;
    }
    if (internal_format == 3) internal_format = GL_RGB;
    if (internal_format == 4) internal_format = GL_RGBA;
    glTexImage2D(target, level, internal_format, width, height, border, format, type, pixels);
}
