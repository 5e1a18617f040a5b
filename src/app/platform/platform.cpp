// Platform queries of the terminal program. Covered by src/app/platform/test/platform_test.cpp.
#include "src/app/platform/platform.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <link.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include "base/file.h"

namespace app {

namespace {

// Answers questions about the running process from the environment, /proc and libc, and hands
// zero-filled memory back to the kernel. Environment variables are read afresh on each call, so a
// change counts at once. library_zeroes_release finds a library's zeroed data and leaves the page
// work to zero_pages_release. memtrace counts its milliseconds from the time held here, so
// memtrace_start has to run first; until then the origin is 0.
std::atomic<int64_t> memtrace_origin{0};

std::string trimmed(std::string_view t) {
    size_t a = t.find_first_not_of(" \t\r\n\v\f");
    if (a == std::string_view::npos) return {};
    size_t b = t.find_last_not_of(" \t\r\n\v\f");
    return std::string(t.substr(a, b - a + 1));
}

} // namespace

std::string parent_process_name() {
    auto text = base::read_file("/proc/" + std::to_string(getppid()) + "/comm", 4096);
    return text ? trimmed(*text) : std::string();
}

std::string absolute_path(std::string_view dir) {
    if (!dir.empty() && dir[0] == '/') return std::string(dir);
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) return std::string(dir);
    std::string out = buf;
    if (dir.empty() || dir == ".") return out;
    // At the root "x" becomes "/x", not "//x".
    if (out != "/") out += '/';
    out += dir;
    return out;
}

std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

bool dev_or_test_run() { return env_set("KIVO_TEST") || env_set("KIVOTERM_HOME"); }

bool test_run() { return env_set("KIVO_TEST") && env_set("KIVOTERM_HOME"); }

bool on_wayland() {
    std::string platform = env_text("KIVOTERM_PLATFORM");
    if (platform == "wayland") return true;
    if (platform == "x11") return false;
    // Tested before WAYLAND_DISPLAY, so a WSL session that offers both displays counts as X11.
    if (env_set("WSL_DISTRO_NAME") && env_set("DISPLAY")) return false;
    if (env_text("XDG_SESSION_TYPE") == "x11") return false;
    return env_set("WAYLAND_DISPLAY");
}

Thread_Start::Thread_Start(const char* name) { pthread_setname_np(pthread_self(), name); }

size_t zero_pages_release(void* begin, void* end) {
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    // The start rounds up and the end down, so a page shared with neighbouring data is left out.
    // With 4096-byte pages, offsets 100 to 16284 from a page boundary become 4096 to 12288: two
    // pages.
    uintptr_t a = ((uintptr_t)begin + page - 1) & ~(page - 1), b = (uintptr_t)end & ~(page - 1);
    static const char zeros[4096] = {};
    // The comparison below reads a whole page from zeros; with larger pages it would run past the
    // array, so nothing is released.
    if (page > sizeof zeros) return 0;
    size_t released = 0;
    uintptr_t run = 0; // the first page of the run of zero pages being gathered; 0: none
    auto flush = [&](uintptr_t to) {
        // One madvise call covers a whole run of zero pages. A run the kernel refuses is not
        // counted.
        if (run && madvise((void*)run, to - run, MADV_DONTNEED) == 0) released += (to - run) / page;
        run = 0;
    };
    for (uintptr_t p = a; p < b; p += page) {
        if (std::memcmp((const void*)p, zeros, page) == 0) {
            if (!run) run = p;
        } else {
            flush(p);
        }
    }
    // A run that reaches the end meets no data page to flush it. For a range within one page the
    // loop never runs and this does nothing.
    flush(b);
    return released;
}

size_t library_zeroes_release(const char* name_part) {
    struct Find {
        const char* part;
        size_t released;
    } find{name_part, 0};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* arg) {
            Find& f = *(Find*)arg;
            if (!info->dlpi_name || !std::strstr(info->dlpi_name, f.part)) return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& h = info->dlpi_phdr[i];
                // Only a writable segment larger in memory than in the file has zeroed data behind
                // its file part.
                if (h.p_type != PT_LOAD || !(h.p_flags & PF_W) || h.p_memsz <= h.p_filesz) continue;
                // Past the file's part: the zeroed data, in memory of no file.
                char* at = (char*)(info->dlpi_addr + h.p_vaddr);
                f.released += zero_pages_release(at + h.p_filesz, at + h.p_memsz);
            }
            // A nonzero result ends the walk, so only the first library that matches is handled.
            return 1;
        },
        &find);
    return find.released;
}

void memtrace_start(int64_t start_ns) { memtrace_origin.store(start_ns); }

void memtrace(const char* label) {
    if (!env_set("KIVOTERM_MEMTRACE")) return;
    auto statm = base::read_file("/proc/self/statm", 4096);
    if (!statm) return;
    long long size = 0, rss = 0;
    if (std::sscanf(statm->c_str(), "%lld %lld", &size, &rss) != 2) return;
    double ms = (double)(monotonic_ns() - memtrace_origin.load()) / 1e6;
    char line[1024];
    int n = std::snprintf(line, sizeof line,
                          "memtrace %-24s %6.1f ms  rss %6.1f MB  virtual %7.1f MB\n", label, ms,
                          (double)rss * 4096 / 1e6, (double)size * 4096 / 1e6);
    // snprintf returns the full length even when it cuts the line: for 2000 bytes n is 2000, but
    // the buffer holds 1023 before its terminating null.
    if (n > 0) (void)base::write_all(2, std::string_view(line, (size_t)std::min(n, 1023)));
}

} // namespace app
