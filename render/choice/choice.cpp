// Renderer choice: parsing names, the plan's order, the crash-guard markers (written whole
// through a temporary file and read under a lock) and the texts made from a plan.
#include "render/choice/choice.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/file.h"
#include "base/utf8.h"

namespace renderchoice {

static const char* const backend_names[] = {"Vulkan", "OpenGL", "Software", "Metal"};
static const char* const choice_names[] = {"Automatic", "Vulkan", "OpenGL", "Software", "Metal"};

const char* backend_name(Backend b) { return backend_names[(unsigned)b & 3]; }
const char* choice_name(Choice c) { return (unsigned)c <= 4 ? choice_names[(unsigned)c] : "?"; }

// Marker files hold a few names; reading stops here so a marker that is a link to /dev/zero or a
// huge file cannot hang the start or fill memory each time.
static constexpr size_t marker_max_bytes = 1 << 20;

Parsed backend_parse(std::string_view text) {
    std::string s(base::utf8_trim_white_space(text));
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    static const struct {
        const char* word;
        Choice choice;
    } table[] = {
        {"", Choice::Automatic},          {"auto", Choice::Automatic},
        {"automatic", Choice::Automatic}, {"vulkan", Choice::Vulkan},
        {"vk", Choice::Vulkan},           {"gpu", Choice::Vulkan},
        {"opengl", Choice::OpenGL},       {"gl", Choice::OpenGL},
        {"gles", Choice::OpenGL},         {"software", Choice::Software},
        {"cpu", Choice::Software},        {"soft", Choice::Software},
        {"metal", Choice::Metal},         {"mtl", Choice::Metal},
    };
    for (auto& row : table)
        if (s == row.word) return {row.choice, true};
    return {Choice::Automatic, false};
}

std::string in_dir(const std::string& dir, const char* name) { return dir + "/" + name; }

Backend_Set parse_names(std::string_view text) {
    Backend_Set set = 0;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = base::utf8_trim_white_space(text.substr(0, nl));
        for (int b = 0; b < 4; ++b) {
            std::string_view name = backend_names[b];
            bool same = line.size() == name.size();
            for (size_t i = 0; same && i < name.size(); ++i) {
                char c = line[i];
                if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
                char n = name[i];
                if (n >= 'A' && n <= 'Z') n = (char)(n - 'A' + 'a');
                same = c == n;
            }
            if (same) set |= backend_bit((Backend)b);
        }
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return set;
}

namespace {

// flock on the folder's lock file for the life of the record; a lock that cannot be had
// leaves the markers unguarded rather than stopping the start.
struct Marker_Lock {
    int fd = -1;
    explicit Marker_Lock(const std::string& dir) {
        fd =
            ::open(in_dir(dir, lock_file).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return;
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
    }
    ~Marker_Lock() {
        if (fd >= 0) ::close(fd); // closing releases the lock
    }
};

// A marker that can be opened and read counts, however long, and is read whole (up to the bound);
// one naming none counts as Vulkan.
bool read_marker(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char chunk[16384];
    while (out.size() < marker_max_bytes) {
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, marker_max_bytes - out.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(chunk, (size_t)n);
    }
    ::close(fd);
    return true;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The marker of the start now running, kept where a signal handler can reach it.
char g_starting_path[4096];
std::atomic<bool> g_starting{false};

} // namespace

Backend_Set guard_crashed(const std::string& dir) {
    Marker_Lock hold(dir);
    std::string text;
    Backend_Set left_out = 0;
    if (read_marker(in_dir(dir, crashed_file), text)) left_out = parse_names(text);
    bool folded = false;
    if (read_marker(in_dir(dir, starting_file), text)) {
        Backend_Set named = parse_names(text);
        left_out |= named ? named : backend_bit(Backend::Vulkan);
        folded = true;
    }
    if (exists(in_dir(dir, vulkan_starting_file))) {
        left_out |= backend_bit(Backend::Vulkan);
        folded = true;
    }
    if (folded) {
        std::string names;
        for (int b = 0; b < 4; ++b)
            if (left_out & backend_bit((Backend)b)) names += std::string(backend_names[b]) + "\n";
        // Only a written record may replace the markers: otherwise they are read again next time.
        if (base::write_file_atomic(in_dir(dir, crashed_file), names, 0644)) {
            ::unlink(in_dir(dir, starting_file).c_str());
            ::unlink(in_dir(dir, vulkan_starting_file).c_str());
        }
    }
    return left_out;
}

Plan plan(std::string_view setting, std::string_view cpu_override, std::string_view env_override,
          const std::string& dir) {
    Plan p;
    Parsed s = backend_parse(setting);
    if (s.ok && !base::utf8_trim_white_space(setting).empty()) {
        p.choice = s.choice;
        p.origin = Origin::Settings;
    }
    std::string_view candidate = cpu_override;
    const char* env = std::getenv("KIVO_RENDERER");
    if (candidate.empty() && env && *env) candidate = env;
    Parsed e = candidate.empty() ? Parsed{Choice::Automatic, false} : backend_parse(candidate);
    if (e.ok) {
        p.choice = e.choice;
        p.origin = Origin::Environment;
    } else if (!env_override.empty()) {
        Parsed o = backend_parse(env_override);
        if (o.ok) {
            p.choice = o.choice;
            p.origin = Origin::Environment;
        }
    }
    Backend full[4];
    int64_t n = 0;
    if (p.choice == Choice::Vulkan || p.choice == Choice::OpenGL || p.choice == Choice::Software)
        full[n++] = (Backend)((int)p.choice - 1);
    for (Backend b : {Backend::Vulkan, Backend::OpenGL, Backend::Software}) {
        bool there = false;
        for (int64_t i = 0; i < n; ++i) there |= full[i] == b;
        if (!there) full[n++] = b;
    }
    for (int64_t i = 0; i < n; ++i) p.order[i] = full[i];
    p.count = n;
    if (dir.empty()) return p;

    Backend forced = full[0];
    p.left_out = guard_crashed(dir);
    int64_t kept = 0;
    for (int64_t i = 0; i < n; ++i) {
        Backend b = full[i];
        bool keep =
            !(p.left_out & backend_bit(b)) ||
            (p.origin == Origin::Environment && p.choice != Choice::Automatic && b == forced);
        if (keep) p.order[kept++] = b;
    }
    if (kept == 0) {
        for (int64_t i = 0; i < n; ++i) p.order[i] = full[i];
        kept = n;
    }
    p.count = kept;
    return p;
}

void mark_starting(const std::string& dir, Backend b) {
    if (dir.empty()) return;
    std::string path = in_dir(dir, starting_file);
    Marker_Lock hold(dir);
    if (b == Backend::Software) {
        // The marker has to outlive the process, not the computer: only a GPU driver can take
        // the whole system down with it, so only those starts wait for the disk (a sync was
        // 2 to 16 ms of every start on a busy machine). Still whole or absent: a temporary
        // file renamed over it, under the lock.
        (void)base::write_file_atomic(path, backend_name(b), {0644, false, false});
    } else {
        (void)base::write_file_atomic(path, backend_name(b), 0644);
    }
    if (path.size() < sizeof g_starting_path) {
        std::memcpy(g_starting_path, path.c_str(), path.size() + 1);
        g_starting.store(true);
    }
}

void clear_starting(const std::string& dir) {
    if (dir.empty()) return;
    g_starting.store(false);
    Marker_Lock hold(dir);
    ::unlink(in_dir(dir, starting_file).c_str());
}

void forget_unfinished_start() {
    if (g_starting.exchange(false)) ::unlink(g_starting_path);
}

void clear_markers(const std::string& dir) {
    if (dir.empty()) return;
    Marker_Lock hold(dir);
    for (const char* f : {starting_file, crashed_file, vulkan_starting_file})
        ::unlink(in_dir(dir, f).c_str());
}

void failed(Plan& p, Backend b, std::string_view reason) {
    if (p.attempt_count >= max_attempts) return;
    p.attempts[p.attempt_count++] = Attempt{b, false, std::string(reason)};
}

void started(Plan& p, Backend b, std::string_view device) {
    if (p.attempt_count < max_attempts) p.attempts[p.attempt_count++] = Attempt{b, true, {}};
    p.started = b;
    p.started_valid = true;
    p.device = std::string(device);
}

std::string crashed_text(Backend_Set set) {
    std::string s;
    for (int b = 0; b < 4; ++b) {
        if (!(set & backend_bit((Backend)b))) continue;
        if (!s.empty()) s += " and ";
        s += backend_names[b];
    }
    return s;
}

std::string log_line(const Plan& p) {
    std::string s = "renderer: ";
    if (p.started_valid) {
        s += backend_name(p.started);
        if (!p.device.empty()) s += " on " + p.device;
    } else {
        s += "none started";
    }
    s += " (";
    for (int64_t i = 0; i < p.attempt_count; ++i) {
        const Attempt& a = p.attempts[i];
        if (!a.ok) s += std::string(backend_name(a.backend)) + ": " + a.reason + "; ";
    }
    if (p.left_out) s += crashed_text(p.left_out) + " left out after an unfinished start; ";
    s += "choice ";
    s += choice_name(p.choice);
    if (p.origin == Origin::Environment) s += " from the environment";
    else if (p.origin == Origin::Settings) s += " from the settings";
    s += ")";
    return s;
}

std::string reason(const Plan& p) {
    if (p.left_out) return crashed_text(p.left_out) + " did not finish starting before";
    for (int64_t i = 0; i < p.attempt_count; ++i)
        if (!p.attempts[i].ok)
            return std::string(backend_name(p.attempts[i].backend)) + ": " + p.attempts[i].reason;
    if (p.choice != Choice::Automatic)
        return std::string("chosen in ") +
               (p.origin == Origin::Settings ? "Preferences" : "the environment");
    return {};
}

std::string overlay_line(const Plan& p) {
    std::string s = p.started_valid ? backend_name(p.started) : "No renderer";
    std::string why = reason(p);
    if (!why.empty()) s += " \xC2\xB7 " + why;
    return s;
}

int64_t vulkan_device_score(uint32_t device_type, bool is_13) {
    // Vulkan's numbers: 1 integrated, 2 discrete, 3 virtual, 4 CPU, 0 other.
    int64_t by_type = device_type == 2 ? 4 : device_type == 1 ? 3 : device_type == 3 ? 2 : 1;
    return by_type + (is_13 ? 10 : 0);
}

std::vector<int64_t> vulkan_device_order(const std::vector<int64_t>& scores) {
    std::vector<int64_t> order(scores.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = (int64_t)i;
    std::stable_sort(order.begin(), order.end(),
                     [&](int64_t a, int64_t b) { return scores[a] > scores[b]; });
    return order;
}

bool vulkan_software_allowed() {
    const char* test = std::getenv("KIVO_TEST");
    const char* soft = std::getenv("KIVO_VULKAN_SOFTWARE");
    return test && *test && soft && std::strcmp(soft, "1") == 0;
}

} // namespace renderchoice
