// The cost of recording one command: a Run record and its Completed record appended through
// the store (encoding, the shared lock, one write each, reading back into the index), beside
// plain appends of the same frames with one write each, in the same run. The command lines
// are this machine's shell history when there is one (~/.bash_history), else lines of the
// system's documentation.
//   history_append_bench [COMMANDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/file.h"
#include "history/store.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::vector<std::string> command_lines(size_t want) {
    std::vector<std::string> lines;
    const char* home = std::getenv("HOME");
    for (std::string path : {std::string(home ? home : "") + "/.bash_history",
                             std::string("/usr/share/common-licenses/GPL-3")}) {
        std::string text = base::read_file(path, 1 << 26).value_or("");
        size_t at = 0;
        while (at < text.size()) {
            size_t nl = text.find('\n', at);
            if (nl == std::string::npos) nl = text.size();
            if (nl > at) lines.push_back(text.substr(at, nl - at));
            at = nl + 1;
        }
        if (lines.size() > 100) break;
    }
    if (lines.empty()) lines.push_back("make -j6 && ctest --output-on-failure");
    std::vector<std::string> out;
    for (size_t i = 0; out.size() < want; i++) out.push_back(lines[i % lines.size()]);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    size_t count = argc > 1 ? (size_t)std::atol(argv[1]) : 20000;
    std::vector<std::string> commands = command_lines(count);
    char tmpl[] = "/tmp/history-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;

    history::History h;
    if (!history::history_open(h, dir + "/history.log")) return 1;
    auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < count; i++) {
        history::Run_Record r;
        r.id = 2 * i + 1;
        r.command = commands[i];
        r.folder = "/home/user/project";
        r.start = (int64_t)i;
        history::write_record(h, history::Record_Kind::Run, r);
        r.status = 0;
        r.duration = 1000;
        history::write_record(h, history::Record_Kind::Completed, r);
    }
    double stored = seconds_since(t0);
    int64_t live = h.index.live_runs;
    history::history_close(h);

    int fd = open((dir + "/plain.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < count; i++) {
        history::Run_Record r;
        r.id = 2 * i + 1;
        r.command = commands[i];
        r.folder = "/home/user/project";
        std::string a, b;
        history::encode(a, history::Record_Kind::Run, r);
        history::encode(b, history::Record_Kind::Completed, r);
        if (write(fd, a.data(), a.size()) < 0 || write(fd, b.data(), b.size()) < 0) return 1;
    }
    double plain = seconds_since(t0);
    close(fd);
    std::system(("rm -rf '" + dir + "'").c_str());
    std::printf("recording a command (Run + Completed), %zu commands, %lld live runs\n", count,
                (long long)live);
    std::printf("  through the store: %.2f us a command   plain appends of the same frames: %.2f "
                "us   ratio %.2f\n",
                stored / (double)count * 1e6, plain / (double)count * 1e6, stored / plain);
    return 0;
}
