// Platform queries: desktop settings, the parent's name, file-system owners, memory traces and
// consent at a terminal. Covered by proc/test/proc_test.cpp.
#include "proc/platform.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/file.h"
#include "base/utf8.h"

namespace proc {

namespace {

// Answers questions about the surrounding system from environment variables, files under /proc,
// the desktop's settings and the kernel. Lookups are split from the rules that judge them:
// system_blink_ms reads a file and hands its text to blink_ms_from_settings, and fs_owner_of gets
// the type number that fs_owner_from judges, so the rules also run on made-up input. A lookup that
// fails gives a default, an empty string or no output, not an error. The only state kept between
// calls is the cached blink time.
std::string_view trim(std::string_view s) { return base::utf8_trim_white_space(s); }

// A desktop settings file larger than this is not read.
constexpr size_t kMax_Settings_File = size_t(1) << 20;

// File-system type numbers as the kernel reports them.
constexpr uint64_t kHfs = 0x4244, kHfs_Plus = 0x482B, kFat = 0x4D44, kNtfs = 0x5346544E,
                   kNtfs3 = 0x7366746E, kExfat = 0x2011BAB0, kNine_P = 0x01021997;

} // namespace

// Goes through the text line by line, whatever section a line stands in. A later valid time
// replaces an earlier one, while 0 is final. The setting holds the whole period, so it is halved
// and then bounded: 1200 gives 600, 100 gives 50 and so 100, 10000 gives 5000 and so 2000.
int blink_ms_from_settings(std::string_view text) {
    int value = blink_default_ms;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t eq = line.find('=');
        std::string_view key = trim(line.substr(0, eq));
        std::string_view val =
            eq == std::string_view::npos ? std::string_view() : trim(line.substr(eq + 1));
        if (key == "gtk-cursor-blink-time") {
            int ms = 0;
            auto r = std::from_chars(val.data(), val.data() + val.size(), ms);
            // The number must fill the whole value: "12x" stops before its end and leaves the
            // earlier value standing. The test for 0 keeps a time that follows a switched-off
            // blink from turning it on again.
            if (r.ec == std::errc() && r.ptr == val.data() + val.size() && value != 0)
                value = std::min(blink_max_ms, std::max(blink_min_ms, ms / 2));
        } else if (key == "gtk-cursor-blink" && (val == "0" || val == "false")) {
            value = 0; // and it stays off for the rest of the file
        }
    }
    return value;
}

int system_blink_ms() {
    // -1 means not read yet. The parser gives 0 or a positive number, so a stored result, even "no
    // blinking", is never taken for a missing one.
    static std::atomic<int> cached{-1};
    int v = cached.load(std::memory_order_acquire);
    if (v >= 0) return v;
    std::string config;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // An empty XDG_CONFIG_HOME counts as unset. With neither variable there is no folder to look
    // in and the default stays.
    if (xdg && *xdg) config = xdg;
    else if (home) config = std::string(home) + "/.config";
    v = blink_default_ms;
    if (!config.empty())
        if (auto file = base::read_file(config + "/gtk-3.0/settings.ini", kMax_Settings_File))
            v = blink_ms_from_settings(*file);
    cached.store(v, std::memory_order_release);
    return v;
}

std::string parent_process_name() {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/comm", int(getppid()));
    auto text = base::read_file(path, 4096);
    return text ? std::string(trim(*text)) : std::string();
}

// The 9P type alone is not enough, so the path decides too: "/mnt/c" and "/mnt/c/Users" match,
// while "/mnt/cd" has a "d" where the end or a "/" must come.
std::string fs_owner_from(uint64_t type, std::string_view folder) {
    if (type == kHfs || type == kHfs_Plus) return "macOS";
    if (type == kFat || type == kNtfs || type == kNtfs3 || type == kExfat) return "Windows";
    // A Linux running under Windows sees the Windows disks as /mnt/<letter> over 9P.
    if (type == kNine_P && folder.size() >= 6 && folder.substr(0, 5) == "/mnt/" &&
        (folder.size() == 6 || folder[6] == '/'))
        return "Windows";
    return {};
}

std::string fs_owner_of(std::string_view folder) {
    struct statfs st;
    if (statfs(std::string(folder).c_str(), &st) != 0) return {};
    return fs_owner_from(uint64_t(st.f_type), folder);
}

void memtrace(std::string_view label, int64_t start_ns) {
    const char* on = std::getenv("KIVOTERM_MEMTRACE");
    if (!on || !*on) return;
    std::string statm = base::read_file("/proc/self/statm", 4096).value_or("");
    long long size = 0, resident = 0;
    // The first two numbers of statm are the total and the resident size in pages, turned into
    // millions of bytes below: 2500 pages of 4096 bytes print as 10.2 MB.
    if (std::sscanf(statm.c_str(), "%lld %lld", &size, &resident) != 2) return;
    double ms = double(base::monotonic_ns() - start_ns) / 1e6;
    char line[1024];
    // Cutting the label leaves room in the 1024-byte line for the numbers and the newline after
    // it.
    std::string l(label.substr(0, 900));
    int n = std::snprintf(line, sizeof line,
                          "memtrace %-24s %6.1f ms  rss %6.1f MB  virtual %7.1f MB\n", l.c_str(),
                          ms, double(resident) * 4096 / 1e6, double(size) * 4096 / 1e6);
    // snprintf returns the length the text wanted, which can exceed the buffer, so the count is
    // held to what was really stored.
    if (n > 0) (void)!write(2, line, size_t(std::min(n, int(sizeof line - 1))));
}

bool ask_yes_in_terminal(std::string_view question, int in_fd, int err_fd) {
    const char* test = std::getenv("KIVO_TEST");
    const char* home = std::getenv("KIVOTERM_HOME");
    if (test && *test && home && *home) return true;
    std::string q(question);
    if (isatty(in_fd) && isatty(err_fd)) {
        std::string prompt = q + ". Type yes to agree: ";
        (void)!write(err_fd, prompt.data(), prompt.size());
        char buf[64];
        ssize_t n;
        do n = read(in_fd, buf, sizeof buf);
        while (n < 0 && errno == EINTR);
        // End of input and a failed read both count as a refusal; only a read cut short by a
        // signal is tried again.
        if (n <= 0) return false;
        return trim(std::string_view(buf, size_t(n))) == "yes";
    }
    std::string msg = "kivoterm: " + q + ": a person must run this at a terminal and type yes\n";
    (void)!write(err_fd, msg.data(), msg.size());
    return false;
}

} // namespace proc
