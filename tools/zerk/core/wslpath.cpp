// Paths between the Windows and WSL forms, worked out from the text alone: C:\x and /mnt/c/x,
// \\wsl.localhost\distro\x and /x. Handlers declared in handlers.h; covered by
// tools/zerk/core/test/system_test.cpp.
#include <string>

#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/heap.h"

namespace zerk_core {

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_without_case(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lower(s[i]) != lower(prefix[i])) return false;
    return true;
}

} // namespace

Value b_wsl_path(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "wsl_path", n, 1, 1) || !need_text(vm, "wsl_path", args[0])) return k_nil;
    std::string p(text_view(args[0]));
    for (char& c : p)
        if (c == '\\') c = '/';
    for (std::string_view share : {"//wsl.localhost/", "//wsl$/"}) {
        if (!starts_without_case(p, share)) continue;
        size_t slash = p.find('/', share.size());
        return text_new(vm, slash == std::string::npos ? std::string("/") : p.substr(slash));
    }
    if (p.size() >= 2 && p[1] == ':' && ascii_letter(p[0])) {
        std::string drive = std::string("/mnt/") + lower(p[0]);
        if (p.size() == 2) return text_new(vm, drive);
        if (p[2] == '/') return text_new(vm, drive + p.substr(2));
        set_err(vm,
                "wsl_path: %q is relative to a drive's current folder, which WSL can't know: "
                "give the whole path",
                {text_view(args[0])});
        return k_nil;
    }
    if (p.size() >= 2 && p[0] == '/' && p[1] == '/') {
        set_err(vm, "wsl_path: %q is on another computer's share, which WSL doesn't mount",
                {text_view(args[0])});
        return k_nil;
    }
    return text_new(vm, p);
}

Value b_win_path(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "win_path", n, 1, 2) || !need_text(vm, "win_path", args[0])) return k_nil;
    std::string_view p = text_view(args[0]);
    auto backslashed = [](std::string_view s) {
        std::string out(s);
        for (char& c : out)
            if (c == '/') c = '\\';
        return out;
    };
    if (p.size() > 5 && p.starts_with("/mnt/") && ascii_letter(p[5]) &&
        (p.size() == 6 || p[6] == '/')) {
        char letter = p[5] >= 'a' && p[5] <= 'z' ? static_cast<char>(p[5] - 'a' + 'A') : p[5];
        std::string rest = p.size() == 6 ? std::string("\\") : backslashed(p.substr(6));
        return text_new(vm, std::string(1, letter) + ":" + rest);
    }
    if (!p.empty() && p[0] == '/') {
        if (n < 2 || args[1] == k_nil) {
            set_err(vm,
                    "win_path: %q is inside a WSL distribution: say which, as win_path(path, "
                    "\"archlinux\")",
                    {p});
            return k_nil;
        }
        if (!need_text(vm, "win_path", args[1])) return k_nil;
        return text_new(vm,
                        "\\\\wsl.localhost\\" + std::string(text_view(args[1])) + backslashed(p));
    }
    return text_new(vm, backslashed(p));
}

} // namespace zerk_core
