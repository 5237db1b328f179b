// The vertices the effects hand to OpenGL, exactly as the floats they pass:
// the test program puts its own glVertex3f in front of the library's, which
// notes each vertex while a recording runs and passes every call on.
#pragma once

#include <functional>
#include <vector>

struct RecordedVertex {
    float x, y, z;
};

std::vector<RecordedVertex> record_vertices(const std::function<void()>& draw);
