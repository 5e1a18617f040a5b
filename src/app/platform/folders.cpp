// The program's folders, read from the environment on every call: KIVOTERM_HOME moves all of
// them under one folder; otherwise the XDG variables, else HOME. Covered by
// src/app/platform/test/folders_test.cpp.
#include "src/app/platform/folders.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace app {

namespace {

constexpr const char* program_folder = "kivoterm";

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The XDG data base: XDG_DATA_HOME only when absolute, else HOME/.local/share.
std::string data_base() {
    std::string xdg = env("XDG_DATA_HOME");
    if (!xdg.empty() && xdg[0] == '/') return xdg;
    std::string home = env("HOME");
    return home.empty() ? home : home + "/.local/share";
}

std::string with_folder(const std::string& path) {
    if (path.empty()) return path;
    make_folders(path);
    return path;
}

bool folder_exists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::string tools_dir_beside(const std::string& exe_path) {
    const size_t slash = exe_path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : exe_path.substr(0, slash);
    return tools_dir_given(folder + "/tools");
}

std::string tools_dir_given(const std::string& path) {
    return folder_exists(path) ? path : std::string();
}

bool make_folders(const std::string& path) {
    if (path.empty()) return false;
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string app_dir_parts(App_Dir_Kind kind) {
    std::string home = env("KIVOTERM_HOME");
    if (!home.empty()) {
        const char* sub = kind == App_Dir_Kind::Data    ? "state"
                          : kind == App_Dir_Kind::Cache ? "cache"
                                                        : "config";
        return with_folder(home + "/" + sub);
    }
    std::string base;
    if (kind == App_Dir_Kind::Data) {
        base = data_base();
    } else {
        bool cache = kind == App_Dir_Kind::Cache;
        base = env(cache ? "XDG_CACHE_HOME" : "XDG_CONFIG_HOME");
        if (base.empty()) {
            std::string user_home = env("HOME");
            if (user_home.empty()) return {};
            base = user_home + (cache ? "/.cache" : "/.config");
        }
    }
    if (base.empty()) return {};
    return with_folder(base + "/" + program_folder);
}

std::string data_dir() {
    std::string home = env("KIVOTERM_HOME");
    if (!home.empty()) return with_folder(home + "/data");
    std::string base = data_base();
    if (base.empty()) return {};
    return with_folder(base + "/" + program_folder);
}

} // namespace app
