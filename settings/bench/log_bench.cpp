// Appending one change line to "settings.log" when the log already holds 1 MiB and 8 MiB,
// beside the floor of the same line appended and synced by a plain open, write, fsync and
// close with no lock. Prints milliseconds per line of each.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "base/file.h"
#include "settings/settings.h"

namespace {

constexpr int lines = 200;
const std::string line = "2026-01-05T09:30:00Z border_width: 1 -> 2 (by Control_Port)\n";

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

bool plain_append(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = base::write_all(fd, line).has_value() && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

int main() {
    char tmpl[] = "/tmp/settings-log-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;
    std::printf("%-28s %12s %12s %8s\n", "log size", "ours ms/line", "plain ms/line", "ratio");
    for (size_t mib : {1, 8}) {
        std::string ours = dir + "/settings.log", plain = dir + "/plain.log";
        std::string start(mib << 20, 'x');
        if (!base::write_file_atomic(ours, start, 0600) ||
            !base::write_file_atomic(plain, start, 0600))
            return 1;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < lines; ++i)
            if (!settings::log_append(ours, line)) return 1;
        double ours_ms = ms_since(t0) / lines;
        t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < lines; ++i)
            if (!plain_append(plain)) return 1;
        double plain_ms = ms_since(t0) / lines;
        std::printf("%-28s %12.3f %12.3f %8.2f\n", (std::to_string(mib) + " MiB").c_str(), ours_ms,
                    plain_ms, ours_ms / plain_ms);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
