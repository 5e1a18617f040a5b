// The port of the Vulkan back end's GLSL 450 texts to "#version 330 core" or ES 300: push
// constants become a std140 block "PC", set and binding qualifiers go, the stages meet by name,
// the shared texts are included from those built in (four levels deep at most). Tested by
// test/port_test.cpp (rules) and test/gl_test.cpp (every text compiled on a real driver).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace render::gl {

// The drawing programs, as indices of the back end's program table.
enum class GL_Program : uint8_t { Glyph = 0, Image = 1, Mesh = 2 };
inline constexpr int gl_program_count = 3;
const char* gl_program_name(GL_Program p);
// The vertex and fragment text of a drawing program (GLSL 450, as the Vulkan back end has it).
std::string_view gl_program_text(GL_Program p, bool vertex);

// A built-in text by file name ("common.glsl", "glyph.vert"…); empty when there is none.
std::string_view gl_builtin_text(std::string_view name);
// Nesting of "#include" lines followed; a deeper one stays a literal line.
inline constexpr int gl_include_depth = 4;

void port_lines(std::string& out, std::string_view source, bool is_vertex, bool es, int depth);
std::string gl_port_source(std::string_view source, bool is_vertex, bool es);
// The text with a comment line naming KL_GL_SALT appended when it is set and not empty, so a
// driver's own shader cache can be told apart by run; else the text unchanged.
std::string gl_salted(std::string_view text);

} // namespace render::gl
