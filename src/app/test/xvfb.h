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
    // Kept open while the server runs: it may write its number again, and a closed pipe
    // makes that write fatal.
    int number_fd = -1;
    Xvfb() {
        int p[2];
        if (pipe(p) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(p[0]);
            int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            std::string fd = std::to_string(p[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset",
                   "-screen", "0", "1280x800x24", (char*)nullptr);
            _exit(127);
        }
        close(p[1]);
        fcntl(p[0], F_SETFD, FD_CLOEXEC);
        struct pollfd pf = {p[0], POLLIN, 0};
        if (poll(&pf, 1, 10000) == 1) {
            char buf[32] = {};
            ssize_t n = read(p[0], buf, sizeof buf - 1);
            if (n > 0) display = ":" + std::string(buf, (size_t)n - (buf[n - 1] == '\n'));
        }
        number_fd = p[0];
    }
    ~Xvfb() {
        if (number_fd >= 0) close(number_fd);
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
};

} // namespace kivo_test
