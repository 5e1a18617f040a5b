// A private X server for the tests and the benches that run the window program, on a display
// number tried from a place of this process's own (Xvfb -displayfd says when it is ready);
// stopped when the record goes.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "test/support/run.h"

namespace kivo_test {

struct Xvfb {
    pid_t pid = -1;
    std::string display; // ":N"; empty when the server did not start
    // Kept open while the server runs: it may write its number again, and a closed pipe
    // makes that write fatal.
    int number_fd = -1;
    // Numbers well above the ones desktops and other tools take first (a server on :0 may
    // belong to anyone and go away).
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
                   "-noreset", "-screen", "0", screen, (char*)nullptr);
            _exit(127);
        }
        close(p[1]);
        fcntl(p[0], F_SETFD, FD_CLOEXEC);
        // The server writes its number once it takes connections; a taken number ends it.
        struct pollfd pf = {p[0], POLLIN, 0};
        if (poll(&pf, 1, 20000) == 1) {
            char buf[32] = {};
            ssize_t n = read(p[0], buf, sizeof buf - 1);
            if (n > 0) display = ":" + std::string(buf, (size_t)n - (buf[n - 1] == '\n'));
        }
        if (!display.empty()) {
            number_fd = p[0];
            return;
        }
        close(p[0]);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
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

// The program's window given the keyboard once it is shown; its id, or empty when that failed.
inline std::string window_focus(const std::string& display) {
    const std::string xdo = "DISPLAY=" + display + " xdotool ";
    for (int i = 0; i < 100; ++i) {
        std::string id = command_output(xdo + "search --onlyvisible --name '^KivoTerm( · .*)?$'");
        id = id.substr(0, id.find('\n'));
        if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        else if (std::system((xdo + "windowfocus --sync " + id + " >/dev/null 2>&1").c_str()) == 0)
            return id;
    }
    return {};
}

} // namespace kivo_test
