// Building a GL program from two ported texts in two halves, so that a driver with parallel
// compilation works in the background between them; the finished program has its "PC" block at
// binding 0, "Scene" at 1 and its samplers on fixed units. Tested by test/gl_test.cpp.
#pragma once
#include <string>
#include <string_view>

#include "render/gl/api.h"
#include "render/gl/port.h"

namespace render::gl {

struct Gl_Build {
    std::string name; // begins every message of the build
    GLuint vertex = 0, fragment = 0;
    GLuint program = 0; // 0 when no build is pending
    bool es = false;
};

// Ports and compiles both texts and links them without reading any status.
Gl_Build gl_build_start(const Gl_Api& gl, std::string_view name, std::string_view vertex_text,
                        std::string_view fragment_text, bool es);
// Empty on success with `program` set; else the first failure (a failing vertex shader hides
// the fragment shader's log) with `program` 0. The build is cleared in every case.
std::string gl_build_finish(const Gl_Api& gl, Gl_Build& build, GLuint& program);
// A drawing program, built and finished at once.
std::string gl_program_build(const Gl_Api& gl, GL_Program p, bool es, GLuint& program);

} // namespace render::gl
