// The port of GLSL 450 texts, rule by rule: headers, dropped extensions, included shared texts
// and how deep, qualifiers that go or stay by stage, the unpack rename, the salt line.
#include <cstdlib>
#include <gtest/gtest.h>

#include "render/gl/port.h"

using namespace render::gl;

namespace {

// What the line "#version 450" becomes for desktop, compared in full, so a change to the port's
// header must be repeated here. The helper stands in for unpackUnorm4x8, which GLSL 3.30 core
// lacks. It takes the lowest byte first: 0xFF000080 gives x = 128/255 and w = 1.
const std::string desktop_head =
    "#version 330 core\nvec4 kl_unpack4x8(uint u) { return vec4(float(u & 0xFFu), float((u >> 8) "
    "& 0xFFu), float((u >> 16) & 0xFFu), float(u >> 24)) / 255.0; }\n";

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". `what` must not be empty, since
// the search advances by its length.
int count_of(const std::string& s, const std::string& what) {
    int n = 0;
    for (size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

} // namespace

// Each line is ported as a whole text of its own. A kept line gains a newline, while a dropped
// #extension leaves nothing at all.
TEST(GlPort, LineRules) {
    struct Case {
        const char* line;
        bool vertex;
        const char* out;
    };
    // `vertex` decides which locations stay. GLSL 3.30 and ES 3.00 accept them on vertex inputs
    // and fragment outputs, so those keep theirs; a vertex output or fragment input loses it, and
    // the two stages then link by variable name. Push constants, sets and bindings come from
    // Vulkan's GLSL or later versions: a block is left with std140 alone, a sampler with no
    // layout.
    const Case cases[] = {
        {"#extension GL_GOOGLE_include_directive : require", true, ""},
        {"  #extension X : enable", false, ""},
        {"#extensio", true, "#extensio\n"}, // too short to be one
        {"layout(location = 0) out vec2 v_uv;", true, "out vec2 v_uv;\n"},
        {"layout(location = 0) in vec2 pos;", true, "layout(location = 0) in vec2 pos;\n"},
        {"layout(location = 0) in vec4 v_color;", false, "in vec4 v_color;\n"},
        {"layout(location = 0) out vec4 out_color;", false,
         "layout(location = 0) out vec4 out_color;\n"},
        {"  layout(location = 1)   out vec4 v_color;", true, "out vec4 v_color;\n"},
        {"layout(location = 1) flat out uint v_k;", true,
         "layout(location = 1) flat out uint v_k;\n"},
        {"layout(push_constant) uniform PC {", true, "layout(std140) uniform PC {\n"},
        {"layout(std140, set = 0, binding = 0) uniform Scene {", false,
         "layout(std140) uniform Scene {\n"},
        {"layout(set = 0, binding = 0) uniform sampler2D atlas;", false,
         "uniform sampler2D atlas;\n"},
        {"layout(set = 0, binding = 1) uniform sampler2D scn_img[16];", false,
         "uniform sampler2D scn_img[16];\n"},
        {"vec3 c = unpackUnorm4x8(a).rgb + unpackUnorm4x8(b).rgb;", false,
         "vec3 c = kl_unpack4x8(a).rgb + kl_unpack4x8(b).rgb;\n"},
        {"#include \"nothing.glsl\"", true, "#include \"nothing.glsl\"\n"}, // not a shared text
        {"#include common.glsl", true, "#include common.glsl\n"},           // no quotes
        {"void main() {}", true, "void main() {}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The API shows in the header that replaces a #version line. These lines have none, so
        // both calls must give the same text.
        EXPECT_EQ(gl_port_source(c.line, c.vertex, false), c.out);
        EXPECT_EQ(gl_port_source(c.line, c.vertex, true), c.out) << "the same for ES";
    }
}

TEST(GlPort, VersionHeaders) {
    // The 450 line is replaced, not kept: a shader may have one #version, and it has to come
    // first.
    EXPECT_EQ(gl_port_source("#version 450", true, false), desktop_head);
    std::string es = gl_port_source("  #version 450  ", false, true);
    // ES fragment shaders have no default precision for floats, so the header has to set one
    // before any float is declared. The input's surrounding spaces do not keep the line from being
    // recognised.
    EXPECT_TRUE(es.starts_with("#version 300 es\nprecision highp float;\nprecision highp int;\n"
                               "precision highp sampler2D;\nvec4 kl_unpack4x8("))
        << es;
    EXPECT_EQ(gl_port_source("#versio", true, false), "#versio\n");
}

TEST(GlPort, IncludesFollowTheSharedTextsFourDeep) {
    // ink.glsl includes bluenoise.glsl: two levels from a program text.
    std::string frag = gl_port_source(gl_program_text(GL_Program::Glyph, false), false, false);
    EXPECT_EQ(count_of(frag, "#include"), 0) << frag;
    // Exactly one matters here: a block or table pasted in twice would be a redefinition and fail
    // to compile.
    EXPECT_EQ(count_of(frag, "uniform PC"), 1);
    EXPECT_EQ(count_of(frag, "blue_noise_words[1024]"), 1);
    EXPECT_EQ(count_of(frag, "#version 330 core"), 1);
    EXPECT_EQ(count_of(frag, "unpackUnorm4x8"), 0);
    EXPECT_EQ(count_of(frag, "layout(set"), 0);
    EXPECT_EQ(count_of(frag, "push_constant"), 0);

    // The depth counts from the text given: at depth 3 the included text (depth 4) keeps its own
    // #include lines; below that they are followed.
    std::string out;
    // The number is the depth of the text passed in. From 3, ink.glsl is pasted at 4 and its own
    // include would need 5, so that line stays.
    port_lines(out, "#include \"ink.glsl\"", false, false, 3);
    EXPECT_EQ(count_of(out, "#include \"bluenoise.glsl\""), 1) << "a fifth level stays literal";
    out.clear();
    // From 2, ink.glsl lands at 3 and bluenoise.glsl at 4, the deepest level still followed.
    port_lines(out, "#include \"ink.glsl\"", false, false, 2);
    EXPECT_EQ(count_of(out, "#include"), 0);
    EXPECT_EQ(count_of(out, "blue_noise_words[1024]"), 1);
    out.clear();
    // A text already at depth 4 has none of its includes followed, so the line comes back
    // unchanged.
    port_lines(out, "#include \"ink.glsl\"", false, false, 4);
    EXPECT_EQ(out, "#include \"ink.glsl\"\n");
}

// The texts must open with the version line at their first character, because the port turns that
// line into the header.
TEST(GlPort, EveryProgramHasBothTexts) {
    for (GL_Program p : {GL_Program::Glyph, GL_Program::Image, GL_Program::Mesh}) {
        SCOPED_TRACE(gl_program_name(p));
        EXPECT_TRUE(gl_program_text(p, true).starts_with("#version 450"));
        EXPECT_TRUE(gl_program_text(p, false).starts_with("#version 450"));
    }
    // The Pixel programs' preludes are built in for the includes of their fragment texts.
    for (const char* prelude : {"fx.glsl", "fx_lib.glsl", "scene.glsl"})
        EXPECT_FALSE(gl_builtin_text(prelude).empty()) << prelude;
    // An unknown name gives an empty text, which is how a caller tells it from a built-in one.
    EXPECT_TRUE(gl_builtin_text("other.glsl").empty());
}

// The salt is added as a GLSL comment on a line of its own, so the text differs while the program
// stays the same. The variable is read at each call, which lets the loop change it between rows.
TEST(GlPort, Salt) {
    struct Case {
        const char* salt;
        const char* out;
    };
    const Case cases[] = {
        {nullptr, "void main() {}"},
        {"", "void main() {}"},
        {"run7", "void main() {}\n// salt run7\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.salt ? c.salt : "(unset)");
        // Unset and empty are separate states of the environment; both must leave the text
        // untouched.
        if (c.salt) setenv("KL_GL_SALT", c.salt, 1);
        else unsetenv("KL_GL_SALT");
        EXPECT_EQ(gl_salted("void main() {}"), c.out);
    }
    // The environment belongs to the whole process, so "run7" would otherwise reach the tests that
    // run after this one.
    unsetenv("KL_GL_SALT");
}
