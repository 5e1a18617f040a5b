// What the OpenGL back end reads of a driver before it trusts it: the version text, the renderer
// text's software and WSL refusals, and whole-word extension lists. Tested by
// test/gl_version_test.cpp. The renderer probe and the OpenGL back end share them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace render::gl {

struct Gl_Version {
    bool is_es = false;
    int64_t major = 0, minor = 0;
};

// "OpenGL ES[-CM|-CL] 3.2 vendor…" is ES 3.2; "4.6 (Core Profile) Mesa…" is desktop 4.6.
Gl_Version gl_version_parse(std::string_view text);
// Empty when the version is new enough (desktop 3.3, ES 3.0), else the reason.
std::string gl_version_refusal(const Gl_Version& v);
// Empty when the renderer text names a driver we draw with, else the reason: software drivers
// unless KA_GL_SOFTWARE is exactly "1", D3D12 under WSL unless KA_GL_WSL is exactly "1".
std::string gl_driver_refusal(std::string_view renderer_text);
// Whether a space-separated list (null: none) holds the whole word.
bool has_ext(const char* list, std::string_view name);

} // namespace render::gl
