// Program builds (see programs.h).
#include "render/gl/programs.h"

#include <cstdio>

namespace render::gl {

namespace {

// The compile status is left unread, since asking for it makes the driver finish compiling;
// gl_build_finish asks later.
GLuint compile(const Gl_Api& gl, GLenum type, const std::string& text) {
    GLuint s = gl.CreateShader(type);
    const char* src = text.c_str();
    gl.ShaderSource(s, 1, &src, nullptr);
    gl.CompileShader(s);
    return s;
}

std::string log_of(const Gl_Api& gl, GLuint shader) {
    GLint n = 0;
    gl.GetShaderiv(shader, GL_INFO_LOG_LENGTH, &n);
    // GL counts the closing zero in the length, so a five-letter log gives 6 and the loop below
    // strips the zero. With no log, one byte still gives the call a valid buffer.
    std::string log(n > 0 ? (size_t)n : 1, '\0');
    gl.GetShaderInfoLog(shader, (GLsizei)log.size(), nullptr, log.data());
    while (!log.empty() && log.back() == '\0') log.pop_back();
    return log;
}

// Blocks and samplers on the slots the draw code binds.
void bind_slots(const Gl_Api& gl, GLuint program) {
    GLuint pc = gl.GetUniformBlockIndex(program, "PC");
    // A block the program doesn't use may have been dropped by the linker and then has no index to
    // bind.
    if (pc != GL_INVALID_INDEX) gl.UniformBlockBinding(program, pc, 0);
    GLuint scene = gl.GetUniformBlockIndex(program, "Scene");
    if (scene != GL_INVALID_INDEX) gl.UniformBlockBinding(program, scene, 1);
    // Uniform1i writes to the program in use, so this must precede the sampler settings.
    gl.UseProgram(program);
    for (const char* name : {"atlas", "tex"}) {
        GLint at = gl.GetUniformLocation(program, name);
        if (at >= 0) gl.Uniform1i(at, 0);
    }
    // Element i reads unit i, so scn_img[0] shares unit 0 with "atlas" and "tex". Elements the
    // linker dropped give -1 and are skipped.
    for (int i = 0; i < 16; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "scn_img[%d]", i);
        GLint at = gl.GetUniformLocation(program, name);
        if (at >= 0) gl.Uniform1i(at, i);
    }
    // The program that was in use before is not restored, so a caller must select its own again.
    gl.UseProgram(0);
}

} // namespace

Gl_Build gl_build_start(const Gl_Api& gl, std::string_view name, std::string_view vertex_text,
                        std::string_view fragment_text, bool es) {
    Gl_Build b;
    b.name = name;
    b.es = es;
    b.vertex = compile(gl, GL_VERTEX_SHADER, gl_port_source(vertex_text, true, es));
    b.fragment = compile(gl, GL_FRAGMENT_SHADER, gl_port_source(fragment_text, false, es));
    b.program = gl.CreateProgram();
    gl.AttachShader(b.program, b.vertex);
    gl.AttachShader(b.program, b.fragment);
    // Linking is requested even if a shader failed to compile; the link then fails too, and
    // gl_build_finish reports the shader.
    gl.LinkProgram(b.program);
    return b;
}

std::string gl_build_finish(const Gl_Api& gl, Gl_Build& b, GLuint& program) {
    std::string error;
    GLint ok_v = 0, ok_f = 0;
    gl.GetShaderiv(b.vertex, GL_COMPILE_STATUS, &ok_v);
    gl.GetShaderiv(b.fragment, GL_COMPILE_STATUS, &ok_f);
    if (!ok_v) error = b.name + " vertex shader: " + log_of(gl, b.vertex);
    else if (!ok_f) error = b.name + " fragment shader: " + log_of(gl, b.fragment);
    // Both logs must be read before this. The shaders stay attached, so GL only marks them here
    // and frees them with the program.
    gl.DeleteShader(b.vertex);
    gl.DeleteShader(b.fragment);
    program = 0;
    // Link status is asked only when both shaders compiled, so the message names the cause and not
    // the link failure it brings.
    if (error.empty()) {
        GLint linked = 0;
        gl.GetProgramiv(b.program, GL_LINK_STATUS, &linked);
        if (!linked) {
            GLint n = 0;
            gl.GetProgramiv(b.program, GL_INFO_LOG_LENGTH, &n);
            std::string log(n > 0 ? (size_t)n : 1, '\0');
            gl.GetProgramInfoLog(b.program, (GLsizei)log.size(), nullptr, log.data());
            while (!log.empty() && log.back() == '\0') log.pop_back();
            error = b.name + " program: " + log;
        }
    }
    if (error.empty()) {
        bind_slots(gl, b.program);
        program = b.program;
    } else {
        gl.DeleteProgram(b.program);
    }
    // The program now belongs to the caller or is deleted, so the build must not keep its name.
    b = Gl_Build{};
    return error;
}

std::string gl_program_build(const Gl_Api& gl, GL_Program p, bool es, GLuint& program) {
    Gl_Build b = gl_build_start(gl, gl_program_name(p), gl_program_text(p, true),
                                gl_program_text(p, false), es);
    return gl_build_finish(gl, b, program);
}

} // namespace render::gl
