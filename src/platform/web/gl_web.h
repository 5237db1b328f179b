// Immediate mode for the pictures in a browser, put in front of the visuals'
// sources in the web build only (a forced include).
//
// Emscripten's emulation of glBegin/glEnd wants every attribute given for
// every vertex, keeps colours given inside a block as bytes and caps a block
// at its temporary buffer; the sparks give one colour for many vertices and
// the helix sends some 180,000 vertices in one block. These calls keep the
// current colour and texture coordinate as OpenGL does, gather the vertices
// with them and draw them at glEnd from one interleaved array in pieces the
// emulation takes. WebGL also knows no component counts as texture formats.
#pragma once

#include <GL/gl.h>

void web_gl_begin(GLenum mode);
void web_gl_end();
void web_gl_vertex3f(GLfloat x, GLfloat y, GLfloat z);
void web_gl_color4f(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha);
void web_gl_tex_coord2f(GLfloat s, GLfloat t);
void web_gl_tex_image_2d(GLenum target, GLint level, GLint internal_format, GLsizei width, GLsizei height,
                         GLint border, GLenum format, GLenum type, const void* pixels);

#define glBegin web_gl_begin
#define glEnd web_gl_end
#define glVertex3f web_gl_vertex3f
#define glColor4f web_gl_color4f
#define glTexCoord2f web_gl_tex_coord2f
#define glTexImage2D web_gl_tex_image_2d
