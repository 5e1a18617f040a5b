// The kivotool program: the tool's commands, and the picture-helper mode the terminal's picture
// pool starts. Covered by tools/cmd/test/entry_test.cpp and picture_helper_test.cpp.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sandbox/picture.h"
#include "tools/cmd/entry.h"

namespace {

// Copies what the pipe holds now to `to`; false once the pipe has ended. A failed write keeps
// draining the pipe, so the helper never blocks on it, and is noted in `failed`.
bool relay_ready(int from, int to, bool& failed) {
    char buf[65536];
    ssize_t n = read(from, buf, sizeof buf);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) return false;
    for (ssize_t done = 0; done < n && !failed;) {
        ssize_t w = write(to, buf + done, size_t(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) failed = true;
        else done += w;
    }
    return true;
}

// The helper may write no file at all (its file-size limit is 0), so when its output or error
// output is a regular file (a redirect made by hand; the pool always gives pipes) it runs in a
// child writing into pipes, and this process, outside the sandbox, copies them to the files.
int picture_helper() {
    const int targets[2] = {STDOUT_FILENO, STDERR_FILENO};
    int pipes[2][2] = {{-1, -1}, {-1, -1}};
    bool any = false;
    for (int i = 0; i < 2; ++i) {
        struct stat st;
        if (fstat(targets[i], &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (pipe2(pipes[i], O_CLOEXEC) != 0) return 1;
        any = true;
    }
    if (!any) return sandbox::picture_helper_main();
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        for (int i = 0; i < 2; ++i)
            if (pipes[i][1] >= 0) dup2(pipes[i][1], targets[i]);
        std::exit(sandbox::picture_helper_main());
    }
    struct pollfd fds[2];
    nfds_t open = 0;
    int to[2];
    for (int i = 0; i < 2; ++i) {
        if (pipes[i][0] < 0) continue;
        close(pipes[i][1]);
        fds[open] = {pipes[i][0], POLLIN, 0};
        to[open++] = targets[i];
    }
    bool failed = false;
    while (open > 0) {
        if (poll(fds, open, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t k = 0; k < open;) {
            if (!fds[k].revents || relay_ready(fds[k].fd, to[k], failed)) {
                ++k;
                continue;
            }
            close(fds[k].fd);
            fds[k] = fds[--open];
            to[k] = to[open];
        }
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0)
        if (errno != EINTR) return 1;
    if (WIFSIGNALED(st)) {
        // Ended as the helper ended, so whoever started it sees the same.
        signal(WTERMSIG(st), SIG_DFL);
        raise(WTERMSIG(st));
        return 128 + WTERMSIG(st);
    }
    int status = WIFEXITED(st) ? WEXITSTATUS(st) : 1;
    return failed && status == 0 ? 1 : status;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--picture-helper") == 0) return picture_helper();
    return kt::tool_main(argc, argv);
}
