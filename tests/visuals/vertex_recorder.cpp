/*
 * The program's own glVertex3f is found ahead of libGL's; it appends each vertex to the vector
 * record_vertices points it at while draw runs, then passes the call on to the next definition
 * found through dlsym.
 */
#include "vertex_recorder.h"

#include <GL/gl.h>
#include <dlfcn.h>

namespace {

std::vector<RecordedVertex>* recording = nullptr;

}  // namespace

// Found before libGL's by every caller in this program.
extern "C" void glVertex3f(GLfloat x, GLfloat y, GLfloat z) {
    using VertexFn = void (*)(GLfloat, GLfloat, GLfloat);
    // Looked up once, on the first call.
    static const auto real = reinterpret_cast<VertexFn>(dlsym(RTLD_NEXT, "glVertex3f"));
    if (recording != nullptr) recording->push_back({x, y, z});
    if (real != nullptr) real(x, y, z);
}

std::vector<RecordedVertex> record_vertices(const std::function<void()>& draw) {
    std::vector<RecordedVertex> vertices;
    recording = &vertices;
    draw();
    recording = nullptr;
    return vertices;
}
