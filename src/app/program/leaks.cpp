// The leak tracker of the terminal program (KIVOTERM_MEMTRACK): switched on at start, its
// report at the very end of the process, each leak named by the place in the program's source
// that asked for the block (the return addresses its `operator new` kept, looked up with
// addr2line in the program's own debugging information).
// Entry points: leaks_start, leaks_exit_report, leak_places.
// Covered by src/app/program/test/startup_window_test.py.
#include "src/app/program/leaks.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <map>
#include <string>
#include <vector>

#include "kivopdf/spawn/spawn.h"
#include "memtrack/memtrack.h"
#include "proc/hidden.h"
#include "src/app/platform/platform.h"

namespace app {

namespace {

// addr2line has this long to name the places (a large program's debugging information).
constexpr double addr2line_timeout_s = 120;

// A place in the C++ library's templates, the C library or the tracker is not the program's
// own: the leak is listed at the first caller outside them.
bool own_file(const std::string& file) {
    return file.starts_with('/') && !file.starts_with("/usr/") &&
           file.find("/memtrack/") == std::string::npos &&
           file.find("libstdc++") == std::string::npos;
}

} // namespace

void leak_places(const void* const* addresses, size_t count, memtrack::Place* out) {
    // The addresses by the file they lie in, each as an offset into it.
    struct Asked {
        std::vector<size_t> which;
        std::vector<std::string> offsets;
    };
    std::map<std::string, Asked> by_file;
    for (size_t i = 0; i < count; ++i) {
        if (!addresses[i]) continue;
        Dl_info info{};
        if (!dladdr(addresses[i], &info) || !info.dli_fname) continue;
        std::string file = info.dli_fname;
        // The program itself is named by its path in the file system.
        if (file.empty() || file.find('/') == std::string::npos) file = "/proc/self/exe";
        // A return address lies after its call: one byte back names the call's own line.
        const uintptr_t at = reinterpret_cast<uintptr_t>(addresses[i]) -
                             reinterpret_cast<uintptr_t>(info.dli_fbase) - 1;
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%" PRIxPTR, at);
        by_file[file].which.push_back(i);
        by_file[file].offsets.push_back(hex);
    }
    for (auto& [file, asked] : by_file) {
        proc::Hidden_Run run;
        run.argv = {"addr2line", "-a", "-f", "-C", "-i", "-e", file};
        run.argv.insert(run.argv.end(), asked.offsets.begin(), asked.offsets.end());
        run.capture = run.wait = true;
        run.timeout = addr2line_timeout_s;
        int64_t code = 0;
        std::string text;
        if (!proc::spawn_hidden(run, &code, &text) || code != 0) continue;
        // Per address: its "0x" line, then a procedure line and a "file:line" line for it and
        // for each inline call around it, innermost first.
        int64_t index = -1;
        bool procedure_line = true;
        size_t at = 0;
        while (at < text.size()) {
            size_t nl = text.find('\n', at);
            if (nl == std::string::npos) nl = text.size();
            std::string line = text.substr(at, nl - at);
            at = nl + 1;
            if (line.starts_with("0x")) {
                ++index;
                procedure_line = true;
                continue;
            }
            if (index < 0 || (size_t)index >= asked.which.size()) continue;
            if (procedure_line) {
                procedure_line = false;
                continue;
            }
            procedure_line = true;
            memtrack::Place& p = out[asked.which[(size_t)index]];
            if (p.own) continue; // the innermost own place is kept
            line = line.substr(0, line.find(" ("));
            size_t colon = line.rfind(':');
            std::string name = colon == std::string::npos ? line : line.substr(0, colon);
            int32_t number = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
            if (p.file.empty() || own_file(name)) {
                p.file = name;
                p.line = number;
                p.own = own_file(name) && number > 0;
            }
        }
    }
}

void leaks_start() {
    if (!memtrack::process_start(std::getenv("KIVOTERM_MEMTRACK"))) return;
    memtrack::place_proc_set(leak_places);
    // A test run's deliberate leak, to see the report and the exit status of a leak: a block
    // nothing points at any more.
    if (test_run() && env_set("KIVOTERM_LEAK_TEST")) {
        static char* volatile dropped;
        dropped = new char[4096];
        dropped[0] = 1;
        dropped = nullptr;
    }
}

// The short jobs still running at exit (a font scan, an audit line) hold what they made so far,
// which nothing else points at yet: the account is taken once they have ended.
int leaks_exit_report() {
    if (memtrack::process_tracker()) (void)spawn::self_cleaning_wait(10'000);
    return memtrack::process_exit_leaks("kivoterm", 0);
}

} // namespace app
