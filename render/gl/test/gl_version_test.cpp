// What the OpenGL start reads of a driver: version texts of real drivers, the software-driver
// and WSL refusals with their switches, whole-word extension lists.
#include <cstdlib>
#include <gtest/gtest.h>

#include "render/gl/gl_version.h"
#include "test/support/scratch.h"

using namespace render::gl;

namespace {

using Env = kivo_test::Env_Scope;

} // namespace

// Each text runs through gl_version_parse and then gl_version_refusal. The minimum depends on the
// API: 3.0 is accepted when the text says ES and refused when it does not, so `is_es` decides the
// outcome as much as the numbers do.
TEST(GlVersion, TextsOfDrivers) {
    struct Case {
        const char* text;
        bool es;
        int64_t major, minor;
        // Empty when the version is accepted. The refusal text quotes the parsed numbers and names
        // both minimums, whichever API was read.
        const char* refusal;
    };
    // The version may stand behind a prefix, as in "OpenGL ES-CM 1.1", or behind spaces, and what
    // follows it is ignored. A missing number counts as 0, so a text with no digits is refused as
    // 0.0. The twenty nines would not fit an int64_t: the major stops at seven digits, yet the
    // minor is still read as 1, so the surplus digits are passed over up to the dot.
    const Case cases[] = {
        {"OpenGL ES 3.2 Mesa 22.3.6", true, 3, 2, ""},
        {"4.6 (Core Profile) Mesa 22.3.6", false, 4, 6, ""},
        {"3.3 (Core Profile) Mesa 22.3.6", false, 3, 3, ""},
        {"3.2.0", false, 3, 2, "OpenGL 3.2 is older than 3.3 (ES 3.0)"},
        {"4.5.0 NVIDIA 535.104.05", false, 4, 5, ""},
        {"OpenGL ES 3.0 V@415.0 (GIT@ge3aa5fe, I2eb4e8bd51)", true, 3, 0, ""},
        {"OpenGL ES-CM 1.1 Mesa", true, 1, 1, "OpenGL 1.1 is older than 3.3 (ES 3.0)"},
        {"OpenGL ES 2.0 Mesa", true, 2, 0, "OpenGL 2.0 is older than 3.3 (ES 3.0)"},
        {"  4", false, 4, 0, ""}, // no minor
        {"3.", false, 3, 0, "OpenGL 3.0 is older than 3.3 (ES 3.0)"},
        {"", false, 0, 0, "OpenGL 0.0 is older than 3.3 (ES 3.0)"},
        {"OpenGL ES", true, 0, 0, "OpenGL 0.0 is older than 3.3 (ES 3.0)"},
        {"99999999999999999999.1", false, 9999999, 1, ""}, // cut, not overflowed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Gl_Version v = gl_version_parse(c.text);
        EXPECT_EQ(v.is_es, c.es);
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        EXPECT_EQ(gl_version_refusal(v), c.refusal);
    }
}

// The refusal depends on the renderer text and on environment variables read during the call, so
// each row carries its own values for them.
TEST(GlVersion, SoftwareAndWslDrivers) {
    struct Case {
        const char* renderer;
        const char* software; // KA_GL_SOFTWARE
        const char* wsl;      // WSL_DISTRO_NAME
        const char* refusal;
    };
    const char* lp = "llvmpipe (LLVM 15.0.6, 256 bits)";
    // For llvmpipe the exact value "1" lifts the refusal; "yes", "1 " and an empty value do not.
    // The Radeon row also contains "LLVM" and passes, so that word alone does not mark a software
    // driver. D3D12 is refused when WSL_DISTRO_NAME has a value, and an empty one counts as not
    // set.
    const Case cases[] = {
        {lp, nullptr, nullptr,
         "the OpenGL driver is a software one (llvmpipe (LLVM 15.0.6, 256 bits))"},
        {lp, "yes", nullptr,
         "the OpenGL driver is a software one (llvmpipe (LLVM 15.0.6, 256 bits))"},
        {lp, "1 ", nullptr,
         "the OpenGL driver is a software one (llvmpipe (LLVM 15.0.6, 256 bits))"},
        {lp, "", nullptr, "the OpenGL driver is a software one (llvmpipe (LLVM 15.0.6, 256 bits))"},
        {lp, "1", nullptr, ""},
        {"Softpipe", nullptr, nullptr, "the OpenGL driver is a software one (Softpipe)"},
        {"Mesa X11 SWRAST", nullptr, nullptr,
         "the OpenGL driver is a software one (Mesa X11 SWRAST)"},
        {"Google SwiftShader", nullptr, nullptr,
         "the OpenGL driver is a software one (Google SwiftShader)"},
        {"GDI Generic", nullptr, nullptr, "the OpenGL driver is a software one (GDI Generic)"},
        {"Microsoft Basic Render Driver", nullptr, nullptr,
         "the OpenGL driver is a software one (Microsoft Basic Render Driver)"},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6)", nullptr, nullptr, ""},
        {"D3D12 (NVIDIA GeForce RTX 3060)", nullptr, "Debian",
         "the OpenGL driver flickers under WSL (D3D12 (NVIDIA GeForce RTX 3060))"},
        {"D3D12 (NVIDIA GeForce RTX 3060)", nullptr, "", ""}, // not under WSL
        {"D3D12 (NVIDIA GeForce RTX 3060)", nullptr, nullptr, ""},
        {"d3d12 (lower case)", nullptr, "Debian", ""}, // matched in its own case
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.renderer) + " / " + (c.software ? c.software : "-") + " / " +
                     (c.wsl ? c.wsl : "-"));
        // Named objects, so the settings last until the check below. KA_GL_WSL is part of every
        // row because a value left in the tester's environment could otherwise lift the refusal
        // the Debian row expects.
        Env soft("KA_GL_SOFTWARE", c.software), wsl("WSL_DISTRO_NAME", c.wsl),
            ok("KA_GL_WSL", nullptr);
        EXPECT_EQ(gl_driver_refusal(c.renderer), c.refusal);
    }
    // The WSL refusal has its own switch: the kind of renderer refused in the table passes with
    // KA_GL_WSL=1.
    Env wsl("WSL_DISTRO_NAME", "Debian"), ok("KA_GL_WSL", "1");
    EXPECT_EQ(gl_driver_refusal("D3D12 (x)"), "");
}

TEST(GlVersion, ExtensionListsMatchWholeWords) {
    const char* list = "EGL_KHR_surfaceless_context_x EGL_KHR_no_config_context EGL_EXT_a";
    // The name is the front of a longer word in the list, so a plain substring search would
    // wrongly find it.
    EXPECT_FALSE(has_ext(list, "EGL_KHR_surfaceless_context"));
    EXPECT_TRUE(has_ext(list, "EGL_KHR_no_config_context"));
    // The last word ends with the string, with no space behind it, and must still match.
    EXPECT_TRUE(has_ext(list, "EGL_EXT_a"));
    EXPECT_FALSE(has_ext(list, "EGL_EXT"));
    // eglQueryString returns null when it fails, so a null list has to read as one without
    // extensions.
    EXPECT_FALSE(has_ext(nullptr, "EGL_EXT_a"));
    EXPECT_FALSE(has_ext("", "EGL_EXT_a"));
}
