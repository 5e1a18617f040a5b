// Fuzz target for integer arithmetic and patterns: the first byte picks the rules (POSIX or
// bash, UTF-8 characters or bytes) and the use; the rest is an arithmetic expression, or a
// pattern and a text split at the first NUL byte, and after a second one the quote marks of the
// pattern's bytes (bit 0 of each byte, repeated). Nothing may crash or take unbounded time.
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

#include "tools/sh/expand.h"
#include "tools/sh/shell.h"

namespace {

using namespace kivosh;

Shell* make_shell(bool bash) {
    Shell* sh = shell_new();
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    sh->slots.fd[1] = null_fd + 1;
    sh->slots.fd[2] = null_fd + 1;
    sh->slots.owned[1] = true;
    sh->dialect = bash ? Dialect::Bash : Dialect::Posix;
    sh->interactive = true; // errors abandon the command instead of ending anything
    var_set(*sh, "x", "3", false);
    var_set(*sh, "y", bash ? "x+1" : "7", false);
    return sh;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t mode = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    bool bash = mode & 1;
    if (!(mode & 2)) {
        // Bash expands array subscripts met in arithmetic, so a command substitution there would
        // run commands (files created, jobs left running); this target stays with arithmetic.
        if (rest.find("$(") != std::string_view::npos || rest.find('`') != std::string_view::npos)
            return 0;
        Shell* sh = make_shell(bash);
        current_shell() = sh;
        int64_t v = 0;
        arith_eval(*sh, rest, bash && (mode & 4) ? "let: " : "", &v);
        current_shell() = nullptr;
        if (sh->slots.owned[1]) close(sh->slots.fd[1] - 1);
        delete sh;
        return 0;
    }
    size_t cut = rest.find('\0');
    std::string_view pat = rest.substr(0, cut);
    std::string_view text =
        cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    std::string mask;
    if (size_t marks = text.find('\0'); marks != std::string_view::npos) {
        std::string_view bits = text.substr(marks + 1);
        text = text.substr(0, marks);
        for (size_t i = 0; i < pat.size() && !bits.empty(); ++i)
            mask += char(bits[i % bits.size()] & Exp_Quoted);
    }
    glob_match(pat, mask, text);
    Match_Rules rules{true, (mode & 32) != 0, (mode & 4) != 0};
    ext_match(pat, mask, text, rules);
    has_extglob(pat, mask, rules.ksh);
    if (mask.size() == pat.size()) has_glob_chars(pat, mask);
    remove_affix(text, pat, mask, mode & 8, mode & 16, rules);
    return 0;
}
