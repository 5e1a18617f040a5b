// The GLSL port (see port.h): line by line, each line tested trimmed and rewritten untrimmed.
#include "render/gl/port.h"

#include <cstdlib>

#include "render/gl/texts.h"

namespace render::gl {

namespace {

// The shared texts an "#include" may name; others stay ordinary lines.
constexpr std::string_view include_names[] = {"common.glsl", "ink.glsl",   "fx.glsl",
                                              "fx_lib.glsl", "scene.glsl", "bluenoise.glsl"};

// Dropping '\r' lets lines with CRLF endings be recognised like the rest. The result is a view
// into the caller's text, so it lives only as long as that does.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement is not scanned again. The
    // pattern must not be empty.
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
}

// GLSL 330 has no unpackUnorm4x8; the port renames calls to this.
constexpr std::string_view unpack_line =
    "vec4 kl_unpack4x8(uint u) { return vec4(float(u & 0xFFu), float((u >> 8) & 0xFFu), "
    "float((u >> 16) & 0xFFu), float(u >> 24)) / 255.0; }\n";

} // namespace

const char* gl_program_name(GL_Program p) {
    switch (p) {
    case GL_Program::Glyph: return "Glyph";
    case GL_Program::Image: return "Image";
    case GL_Program::Mesh: return "Mesh";
    }
    return "";
}

std::string_view gl_program_text(GL_Program p, bool vertex) {
    // Rows are indexed by the numeric value of GL_Program, so the two must keep the same order.
    static constexpr const char* files[gl_program_count][2] = {
        {"glyph.vert", "glyph.frag"}, {"image.vert", "image.frag"}, {"mesh.vert", "mesh.frag"}};
    return gl_builtin_text(files[(int)p][vertex ? 0 : 1]);
}

std::string_view gl_builtin_text(std::string_view name) {
    for (const Gl_Text& t : gl_texts)
        if (name == t.name) return t.text;
    return {};
}

// Appends to out and calls itself for includes, so an included text goes through the same
// rewriting in place of its "#include" line.
void port_lines(std::string& out, std::string_view source, bool is_vertex, bool es, int depth) {
    while (!source.empty()) {
        size_t nl = source.find('\n');
        std::string_view raw = source.substr(0, nl);
        // A last line without a newline empties source and ends the loop; it still gets a newline
        // in the output.
        source = nl == std::string_view::npos ? std::string_view{} : source.substr(nl + 1);
        std::string_view t = trim(raw);
        if (t.size() >= 8 && t.starts_with("#version")) {
            // ES fragment shaders have no default float precision, so it is declared here, after
            // the version line that must come first.
            out += es ? "#version 300 es\nprecision highp float;\nprecision highp int;\n"
                        "precision highp sampler2D;\n"
                      : "#version 330 core\n";
            // Placed straight after the header so the helper is defined before any call to it. It
            // is emitted only where a "#version" line is met.
            out += unpack_line;
            continue;
        }
        if (t.size() >= 10 && t.starts_with("#extension")) continue;
        // Depths 0 to 3 follow an include; at depth 4 the line falls through and is kept as it
        // stands.
        if (t.starts_with("#include") && depth < gl_include_depth) {
            size_t q0 = t.find('"'), q1 = t.rfind('"');
            // With a single quote mark both searches find the same position, so q1 > q0 fails.
            if (q0 != std::string_view::npos && q1 > q0) {
                std::string_view name = t.substr(q0 + 1, q1 - q0 - 1);
                std::string_view text;
                for (std::string_view known : include_names)
                    if (name == known) text = gl_builtin_text(name);
                if (!text.empty()) {
                    port_lines(out, text, is_vertex, es, depth + 1);
                    continue;
                }
            }
        }
        std::string line(raw);
        replace_all(line, "layout(push_constant)", "layout(std140)");
        replace_all(line, "layout(std140, set = 0, binding = 0)", "layout(std140)");
        // These patterns match exact spelling, trailing space included: "layout(set = 0, binding =
        // 1) uniform" becomes "uniform". Other spacings pass through unchanged.
        replace_all(line, "layout(set = 0, binding = 1) ", "");
        replace_all(line, "layout(set = 0, binding = 0) ", "");
        // Only the interface between the stages loses its locations: in a vertex text
        // "layout(location = 0) out vec2 uv;" becomes "out vec2 uv;", while vertex inputs and
        // fragment outputs keep theirs.
        if (trim(line).starts_with("layout(location")) {
            size_t close = line.find(") ");
            if (close != std::string::npos) {
                std::string rest = line.substr(close + 2);
                size_t lead = rest.find_first_not_of(" \t");
                rest = lead == std::string::npos ? "" : rest.substr(lead);
                if (rest.starts_with(is_vertex ? "out " : "in ")) line = rest;
            }
        }
        replace_all(line, "unpackUnorm4x8(", "kl_unpack4x8(");
        out += line;
        out += '\n';
    }
}

std::string gl_port_source(std::string_view source, bool is_vertex, bool es) {
    std::string out;
    port_lines(out, source, is_vertex, es, 0);
    return out;
}

std::string gl_salted(std::string_view text) {
    const char* salt = std::getenv("KL_GL_SALT");
    std::string out(text);
    if (salt && *salt) {
        // The leading newline keeps the comment off the text's last line, should that lack one.
        out += "\n// salt ";
        out += salt;
        out += '\n';
    }
    return out;
}

} // namespace render::gl
