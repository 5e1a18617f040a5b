// The reduced-motion question, from KDE's kdeglobals. Entry points: platform_reduced,
// reduced_in_text, config_folder. Covered by reducemotion/test/reduced_test.cpp.
#include "reducemotion/reducemotion.h"

#include <cstdlib>

#include "base/file.h"
#include "base/utf8.h"

namespace reducemotion {

namespace {

// kdeglobals is a small settings file; a larger one is not read.
constexpr size_t kdeglobals_max = 1 << 20;

} // namespace

bool reduced_in_text(std::string_view text) {
    for (size_t at = 0; at <= text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(at, nl - at);
        at = nl + 1;
        size_t eq = line.find('=');
        if (base::utf8_trim_white_space(line.substr(0, eq)) != "AnimationDurationFactor") continue;
        if (eq == std::string_view::npos) return false;
        std::string value(base::utf8_trim_white_space(line.substr(eq + 1)));
        // A decimal number: no hexadecimal, infinity or not-a-number reads.
        if (value.empty() || value.find_first_not_of("0123456789+-.eE") != std::string::npos)
            return false;
        char* end = nullptr;
        double v = std::strtod(value.c_str(), &end);
        return end && *end == 0 && v <= 0.01;
    }
    return false;
}

std::string config_folder(const char* xdg_config_home, const char* home) {
    if (xdg_config_home && *xdg_config_home) return xdg_config_home;
    std::string h = home ? home : "";
    return h.empty() ? std::string(".config") : h + "/.config";
}

bool platform_reduced() {
    static const bool answer = [] {
        std::string folder = config_folder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
        auto text = base::read_file(folder + "/kdeglobals", kdeglobals_max);
        return text ? reduced_in_text(*text) : false;
    }();
    return answer;
}

} // namespace reducemotion
