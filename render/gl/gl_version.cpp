// Version, driver and extension checks of the OpenGL start (see gl_version.h).
#include "render/gl/gl_version.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace render::gl {

namespace {

// Lower-cased words in a renderer text that name a software rasteriser.
constexpr std::string_view software_drivers[] = {"llvmpipe",    "softpipe",    "swrast",
                                                 "swiftshader", "gdi generic", "basic render"};

// An unset variable matches nothing, and the comparison is exact, so "true" or "01" does not count
// as "1".
bool env_is(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, value) == 0;
}

} // namespace

Gl_Version gl_version_parse(std::string_view v) {
    Gl_Version out;
    if (v.size() >= 9 && v.substr(0, 9) == "OpenGL ES") {
        out.is_es = true;
        v.remove_prefix(9);
        // Cutting through the first space drops a profile suffix too: " 3.2 vendor" leaves "3.2
        // vendor", and "-CM 1.1" leaves "1.1". Without a space nothing is left and the version
        // stays 0.0.
        size_t sp = v.find(' ');
        v = sp == std::string_view::npos ? std::string_view{} : v.substr(sp + 1);
        if (v.starts_with("-CM ") || v.starts_with("-CL ")) v.remove_prefix(4);
    }
    size_t i = 0;
    while (i < v.size() && std::isspace((unsigned char)v[i])) ++i;
    // A version beyond any real one is cut rather than overflowed.
    auto digits = [&](int64_t& n) {
        // Digits past the limit are still consumed, so the scan stops at the dot and the minor
        // number is found. The test comes before the append, so n ends at 9999999 at most.
        for (; i < v.size() && std::isdigit((unsigned char)v[i]); ++i)
            if (n < 1000000) n = n * 10 + (v[i] - '0');
    };
    digits(out.major);
    // The dot counts only with a digit after it: "4." gives 4.0.
    if (i + 1 < v.size() && v[i] == '.' && std::isdigit((unsigned char)v[i + 1])) {
        ++i;
        digits(out.minor);
    }
    return out;
}

std::string gl_version_refusal(const Gl_Version& v) {
    // Desktop 3.2 fails and 4.0 passes. Text with no leading number parses as 0.0 and is refused.
    bool ok = v.is_es ? v.major >= 3 : (v.major > 3 || (v.major == 3 && v.minor >= 3));
    if (ok) return {};
    char msg[96];
    std::snprintf(msg, sizeof msg, "OpenGL %lld.%lld is older than 3.3 (ES 3.0)",
                  (long long)v.major, (long long)v.minor);
    return msg;
}

std::string gl_driver_refusal(std::string_view renderer_text) {
    std::string lower(renderer_text);
    // The cast matters because tolower is undefined for negative char values.
    for (char& c : lower) c = (char)std::tolower((unsigned char)c);
    if (!env_is("KA_GL_SOFTWARE", "1"))
        for (std::string_view word : software_drivers)
            if (lower.find(word) != std::string::npos)
                return "the OpenGL driver is a software one (" + std::string(renderer_text) + ")";
    // This match is case-sensitive, on the unlowered text. An empty WSL_DISTRO_NAME counts as
    // unset.
    const char* wsl = std::getenv("WSL_DISTRO_NAME");
    if (renderer_text.find("D3D12") != std::string_view::npos && wsl && *wsl &&
        !env_is("KA_GL_WSL", "1"))
        return "the OpenGL driver flickers under WSL (" + std::string(renderer_text) + ")";
    return {};
}

bool has_ext(const char* list, std::string_view name) {
    if (!list || name.empty()) return false;
    std::string_view all(list);
    // Comparing whole words keeps a name from matching a longer one that begins with it. After the
    // last word, at becomes size + 1, which ends the loop.
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find(' ', at);
        if (end == std::string_view::npos) end = all.size();
        if (all.substr(at, end - at) == name) return true;
        at = end + 1;
    }
    return false;
}

} // namespace render::gl
