// A private X server on a display it picks itself (Xvfb -displayfd), for the tests and the
// bench that run the window program; stopped when the record goes.
#pragma once

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace kivo_test {

struct Xvfb {
    pid_t pid = -1;
    std::string display; // ":N"; empty when the server did not start
    // Display numbers are tried from a place of this process's own, well above the ones
    // desktops and other tools take first (a server on :0 may belong to anyone).
    explicit Xvfb(const char* screen = "1280x800x24") {
        int first = 200 + (int)(getpid() % 700);
        for (int n = first; n < first + 20 && display.empty(); ++n)
            start(":" + std::to_string(n), screen);
    }
    void start(const std::string& name, const char* screen) {
        int p[2];
        if (pipe(p) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(p[0]);
            int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            std::string fd = std::to_string(p[1]);
            execlp("Xvfb", "Xvfb", name.c_str(), "-displayfd", fd.c_str(), "-nolisten", "tcp",
                   "-screen", "0", screen, "-noreset", (char*)nullptr);
            _exit(127);
        }
        close(p[1]);
        // The server writes its number once it takes connections; a taken number ends it.
        struct pollfd pf = {p[0], POLLIN, 0};
        if (poll(&pf, 1, 20000) == 1) {
            char buf[32] = {};
            ssize_t n = read(p[0], buf, sizeof buf - 1);
            if (n > 0) display = ":" + std::string(buf, (size_t)n - (buf[n - 1] == '\n'));
        }
        close(p[0]);
        if (display.empty()) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~Xvfb() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
};

} // namespace kivo_test
