// The remembered answers of the GPU back ends' checks: the identity they are kept under, their
// file (a header, the key, one line per answer) and what a start does with each back end.
#include "render/choice/answers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

#include "base/file.h"

namespace renderchoice {

namespace {

void add_file(std::string& out, const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return;
    char line[128];
    std::snprintf(line, sizeof line, " %lld %lld.%09ld %llu\n", (long long)st.st_size,
                  (long long)st.st_mtim.tv_sec, (long)st.st_mtim.tv_nsec,
                  (unsigned long long)st.st_ino);
    out += path;
    out += line;
}

// The names of a folder's entries, sorted (the order of readdir is the file system's).
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The "library_path" of a driver manifest (a plain JSON string; escapes are not expected in
// a path and end the value).
std::string manifest_library(const std::string& path) {
    auto text = base::read_file(path, 65536);
    if (!text) return {};
    size_t at = text->find("\"library_path\"");
    if (at == std::string::npos) return {};
    at = text->find(':', at);
    if (at == std::string::npos) return {};
    at = text->find('"', at);
    if (at == std::string::npos) return {};
    size_t end = text->find_first_of("\"\\", at + 1);
    if (end == std::string::npos) return {};
    return text->substr(at + 1, end - at - 1);
}

} // namespace

Identity_Sources Identity_Sources::system(std::string program, bool wayland) {
    Identity_Sources s;
    s.program = std::move(program) + (wayland ? " wayland" : " x11");
    std::vector<std::string> data{"/usr/local/share", "/usr/share"};
    if (const char* x = std::getenv("XDG_DATA_DIRS"); x && *x) {
        data.clear();
        for (std::string_view v = x; !v.empty();) {
            size_t c = v.find(':');
            if (c > 0) data.emplace_back(v.substr(0, c));
            if (c == std::string_view::npos) break;
            v.remove_prefix(c + 1);
        }
    }
    if (const char* h = std::getenv("HOME"); h && *h)
        data.push_back(std::string(h) + "/.local/share");
    for (const char* sub : {"/vulkan/icd.d", "/glvnd/egl_vendor.d"}) {
        s.dirs.push_back(std::string("/etc") + sub);
        for (const std::string& d : data) s.dirs.push_back(d + sub);
    }
    s.libs = {"/usr/lib/x86_64-linux-gnu",
              "/usr/lib/aarch64-linux-gnu",
              "/usr/lib64",
              "/usr/lib",
              "/lib/x86_64-linux-gnu",
              "/lib64",
              "/lib"};
    s.names = {"libvulkan.so.1", "libEGL.so.1", "libGLESv2.so.2", "libGL.so.1"};
    s.nodes = {"/dev/dri"};
    s.env = {"VK_ICD_FILENAMES",
             "VK_DRIVER_FILES",
             "VK_ADD_DRIVER_FILES",
             "VK_LOADER_DRIVERS_SELECT",
             "VK_LOADER_DRIVERS_DISABLE",
             "VK_INSTANCE_LAYERS",
             "__EGL_VENDOR_LIBRARY_FILENAMES",
             "__EGL_VENDOR_LIBRARY_DIRS",
             "LIBGL_ALWAYS_SOFTWARE",
             "MESA_LOADER_DRIVER_OVERRIDE",
             "GALLIUM_DRIVER",
             "LD_LIBRARY_PATH",
             "KIVO_TEST",
             "KIVO_VULKAN_SOFTWARE",
             "KA_GL_SOFTWARE",
             "KA_GL_API",
             "KA_GL_WSL"};
    return s;
}

std::string identity_text(const Identity_Sources& s) {
    std::string out = "program " + s.program + "\n";
    std::vector<std::string> libraries = s.names;
    for (const std::string& dir : s.dirs)
        for (const std::string& name : entries(dir)) {
            if (!name.ends_with(".json")) continue;
            std::string path = dir + "/" + name;
            add_file(out, path);
            std::string lib = manifest_library(path);
            if (lib.empty()) continue;
            if (lib[0] == '/') add_file(out, lib);
            else libraries.push_back(lib);
        }
    // Manifests and loaders name libraries the loader finds by name: each is counted where
    // it lies in the library folders.
    for (const std::string& lib : libraries)
        for (const std::string& dir : s.libs) add_file(out, dir + "/" + lib);
    for (const std::string& dir : s.nodes)
        for (const std::string& name : entries(dir)) out += dir + "/" + name + "\n";
    for (const std::string& name : s.env) {
        const char* v = std::getenv(name.c_str());
        if (v) out += name + "=" + v + "\n";
    }
    return out;
}

uint64_t identity_key(std::string_view text) {
    uint64_t h = 0xcbf29ce484222325ull; // FNV-1a
    for (char c : text) {
        h ^= (uint8_t)c;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string answers_text(uint64_t key, const Answers& a) {
    char line[64];
    std::snprintf(line, sizeof line, "key %016llx\n", (unsigned long long)key);
    std::string out = std::string(answers_header) + "\n" + line;
    for (int b = 0; b < 2; ++b) {
        if (!a.known[b]) continue;
        std::string why = a.reason[b];
        std::replace(why.begin(), why.end(), '\n', ' ');
        std::replace(why.begin(), why.end(), '\t', ' ');
        out += std::to_string(b) + "\t" + why + "\n";
    }
    return out;
}

bool answers_parse(std::string_view text, uint64_t key, Answers* out) {
    *out = Answers{};
    if (text.size() > answers_max_bytes) return false;
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        if (nl == std::string_view::npos) return false; // cut short
        lines.push_back(text.substr(0, nl));
        text.remove_prefix(nl + 1);
    }
    char want[64];
    std::snprintf(want, sizeof want, "key %016llx", (unsigned long long)key);
    if (lines.size() < 2 || lines[0] != answers_header || lines[1] != want) return false;
    Answers a;
    for (size_t i = 2; i < lines.size(); ++i) {
        std::string_view l = lines[i];
        if (l.size() < 2 || (l[0] != '0' && l[0] != '1') || l[1] != '\t') return false;
        int b = l[0] - '0';
        if (a.known[b]) return false;
        a.known[b] = true;
        a.reason[b] = std::string(l.substr(2));
    }
    *out = std::move(a);
    return true;
}

Answers answers_read(const std::string& path, uint64_t key) {
    Answers a;
    if (path.empty()) return a;
    auto text = base::read_file(path, answers_max_bytes);
    if (text) answers_parse(*text, key, &a);
    return a;
}

bool answers_write(const std::string& path, uint64_t key, const Answers& a) {
    return !path.empty() && (bool)base::write_file_atomic(path, answers_text(key, a), 0644);
}

static bool named_first(const Plan& p, int64_t i) {
    return i == 0 && p.count > 0 &&
           ((p.choice == Choice::Vulkan && p.order[0] == Backend::Vulkan) ||
            (p.choice == Choice::OpenGL && p.order[0] == Backend::OpenGL));
}

Step start_step(const Plan& p, int64_t i, const Answers& a) {
    if (i < 0 || i >= p.count) return Step::Skip;
    Backend b = p.order[i];
    if (b == Backend::Software) return Step::Cpu;
    if (!is_gpu(b)) return Step::Skip;
    if (named_first(p, i)) return Step::Start;
    for (int64_t j = 0; j < p.count && p.order[j] != Backend::Software; ++j)
        if (is_gpu(p.order[j]) && !named_first(p, j) && !a.known[(int)p.order[j]])
            return Step::Check;
    if (!a.known[(int)b]) return Step::Check;
    return a.reason[(int)b].empty() ? Step::Start : Step::Refused;
}

} // namespace renderchoice
