// Scenario runs. See scenario.h.
#include "tools/cmd/test/scenario.h"

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "tools/cmd/test/run_program.h"

namespace kt_test {

namespace {

// Removed by the test program itself, not by the rm under test.
struct Scratch {
    std::string dir;
    Scratch() {
        // mkdtemp writes the final name into this buffer, so it must be an array and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/kt-files-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
    }
    ~Scratch() {
        std::error_code ec;
        // Adds the rights on the top folder alone. A row that locks a folder further down must
        // unlock it itself, or remove_all can't empty it.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(dir, ec);
    }
};

// The tree under the folder, one line per entry with its kind, sorted.
constexpr const char* Listing = "find . -mindepth 1 -printf '%y %p\\n' | LC_ALL=C sort";

} // namespace

// Created at the first call and removed at program exit. Tests of one program share it, so each
// needs its own name below it.
const std::string& scratch_root() {
    static Scratch s;
    return s.dir;
}

void scenarios_against_gnu(const std::string& cmd, const std::vector<Scenario>& rows) {
    struct Job {
        std::string dir, line, in;
    };
    std::vector<Job> jobs;
    for (size_t i = 0; i < rows.size(); i++) {
        for (int gnu = 0; gnu < 2; gnu++) {
            // Row 3 of rm gets "rm3k" for the tool and "rm3g" for GNU. Jobs are pushed in that
            // order, so row i sits at 2i and 2i + 1.
            std::string dir = scratch_root() + "/" + cmd + std::to_string(i) + (gnu ? "g" : "k");
            std::filesystem::create_directories(dir);
            std::string t = gnu ? cmd : tool_path() + " " + cmd;
            // The newline after the setup lets it be empty, where a bare ';' would be a syntax
            // error. The status is echoed to standard output, so comparing the output compares it
            // too; without same_status it is left out.
            jobs.push_back({dir,
                            rows[i].setup + "\nT='" + t + "'; " + rows[i].cmd +
                                (rows[i].same_status ? "; echo \"status $?\"; " : "; ") + Listing,
                            rows[i].in});
        }
    }
    std::vector<Run_Output> out(jobs.size());
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next.fetch_add(1)) < jobs.size();)
            out[i] = run_program({"/bin/bash", "-c", jobs[i].line}, jobs[i].in,
                                 {"ASAN_OPTIONS=detect_leaks=0"}, jobs[i].dir);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) threads.emplace_back(worker);
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(rows[i].setup + " ;; " + rows[i].cmd);
        EXPECT_EQ(out[2 * i].out, out[2 * i + 1].out);
        EXPECT_EQ(out[2 * i].err, out[2 * i + 1].err);
    }
}

// Each level is made relative to its parent's descriptor, so no long path ever reaches the kernel.
// Closing the parent at once keeps at most two descriptors open at any depth. The caller owns the
// returned one, which is -1 when a level can't be opened.
int make_chain(const std::string& dir, const std::string& name, int levels) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels && fd >= 0; i++) {
        mkdirat(fd, name.c_str(), 0755);
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    return fd;
}

long peak_kib(const std::string& line) {
    auto r = run_program({"/usr/bin/time", "-f", "peak %M", "/bin/bash", "-c", line}, "",
                         {"ASAN_OPTIONS=detect_leaks=0"});
    // The last "peak " is taken because the command's own messages come before the line time
    // writes when it ends. From "peak 5120" the result is 5120; without such a line it is -1.
    size_t at = r.err.rfind("peak ");
    return at == std::string::npos ? -1 : atol(r.err.c_str() + at + 5);
}

} // namespace kt_test
