// PATH lookup of a program name, as the split start and the hidden runs of helpers use it.
// Covered by term/session/test/session_test.cpp.
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "term/session/session.h"

namespace term {

std::string path_search(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return {};
    const char* env = std::getenv("PATH");
    std::string_view path = env ? env : "";
    size_t at = 0;
    for (;;) {
        size_t colon = path.find(':', at);
        std::string element(path.substr(at, colon == std::string_view::npos ? colon : colon - at));
        if (element.empty()) element = ".";
        while (!element.empty() && element.back() == '/') element.pop_back();
        std::string candidate = element + "/" + std::string(name);
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) return {};
        at = colon + 1;
    }
}

} // namespace term
