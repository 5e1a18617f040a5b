// PATH lookup of a program name, as the split start and the hidden runs of helpers use it, and
// the check that a program can be run at all.
// Covered by term/session/test/session_test.cpp.
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

std::string program_problem(const std::string& program) {
    if (program.empty()) return {};
    if (program.find('/') == std::string::npos)
        return path_search(program).empty() ? program + ": not found in any folder of PATH"
                                            : std::string();
    struct stat st {};
    if (stat(program.c_str(), &st) != 0) {
        const int e = errno;
        return program + ": " +
               (e == ENOENT ? std::string("no such file or folder")
                            : std::string(std::strerror(e)));
    }
    if (S_ISDIR(st.st_mode)) return program + ": a folder, not a program";
    if (access(program.c_str(), X_OK) != 0) return program + ": not executable";
    return {};
}

} // namespace term
