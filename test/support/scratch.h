// Small fixtures shared by the component tests: a scratch folder removed afterwards (at the end
// of a scope or of the test program), a file written with its folders, an environment variable
// set or unset for one scope, and a text cut into its lines.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace kivo_test {

// A fresh folder under /tmp, removed with its contents when the scope ends.
struct Temp_Dir {
    std::string path;
    Temp_Dir() {
        char tmpl[] = "/tmp/kivo-test-XXXXXX";
        if (char* p = mkdtemp(tmpl)) path = p;
        else std::abort();
    }
    // A fresh folder under another parent; the path stays empty where none can be made there.
    explicit Temp_Dir(const std::string& parent) {
        std::string tmpl = parent + "/kivo-test-XXXXXX";
        if (mkdtemp(tmpl.data())) path = tmpl;
    }
    ~Temp_Dir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    Temp_Dir(const Temp_Dir&) = delete;
    Temp_Dir& operator=(const Temp_Dir&) = delete;
};

// A fresh folder "/tmp/TAG-XXXXXX" that lasts until the test program ends, for fixtures several
// tests share; every such folder is removed with its contents then.
inline std::string run_temp_dir(const std::string& tag) {
    struct Made {
        std::vector<std::string> paths;
        ~Made() {
            std::error_code ec;
            for (const std::string& p : paths) std::filesystem::remove_all(p, ec);
        }
    };
    static Made made;
    std::string tmpl = "/tmp/" + tag + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    made.paths.push_back(tmpl);
    return tmpl;
}

// Writes `bytes` to `path`, making the folders above it first.
inline void put_file(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Sets (or, with nullptr, unsets) an environment variable until the scope ends.
struct Env_Scope {
    std::string name, old;
    bool had;
    Env_Scope(const char* n, const char* value) : name(n) {
        const char* v = std::getenv(n);
        had = v != nullptr;
        if (had) old = v;
        if (value) setenv(n, value, 1);
        else unsetenv(n);
    }
    ~Env_Scope() {
        if (had) setenv(name.c_str(), old.c_str(), 1);
        else unsetenv(name.c_str());
    }
    Env_Scope(const Env_Scope&) = delete;
    Env_Scope& operator=(const Env_Scope&) = delete;
};

// The lines of a text, without their line feeds (a last line without one counts too).
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

} // namespace kivo_test
