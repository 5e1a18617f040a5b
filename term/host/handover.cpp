// Handing every session over to a new program file (Upgrade): the checks of the path, pausing
// each session between two pieces of work, the carry file, the new program's own check of it,
// and then either the process image replaced by the new program (the pseudo-terminals pass
// through it) or every session resumed with the reason sent to the window.
// Covered by term/host/test/host_program_test.cpp.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/clock.h"
#include "proc/proc.h"
#include "term/host/host.h"
#include "term/state.h"

namespace term {

namespace {

constexpr int64_t pause_limit_ns = 2000000000; // a session that will not stop between pieces
constexpr int64_t check_limit_ns = 5000000000; // the new program's check of the carry file
constexpr int64_t poll_ns = 1000000;

void sleep_ns(int64_t ns) {
    timespec ts{(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

std::string folder_of(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

// Both programs in one folder: the same absolute path, or the same folder by inode.
bool same_folder(const std::string& a, const std::string& b) {
    char ra[PATH_MAX], rb[PATH_MAX];
    if (!realpath(folder_of(a).c_str(), ra) || !realpath(folder_of(b).c_str(), rb)) return false;
    if (std::string_view(ra) == rb) return true;
    struct stat sa {
    }, sb{};
    if (stat(ra, &sa) != 0 || stat(rb, &sb) != 0) return false;
    return sa.st_ino != 0 && sa.st_ino == sb.st_ino && sa.st_dev == sb.st_dev;
}

// Asks the session to park; false when it has not within the limit.
bool pause_one(Session& s) {
    s.pause.store(1);
    writer_post(s);
    int64_t start = base::monotonic_ns();
    while (!((s.reader_parked.load() || s.reader_done.load()) && s.writer_parked.load())) {
        if (base::monotonic_ns() - start > pause_limit_ns) return false;
        sleep_ns(poll_ns);
    }
    return true;
}

void set_inherited(Session& s, bool inherited) {
    int flags = fcntl(s.master, F_GETFD);
    if (flags >= 0) fcntl(s.master, F_SETFD, inherited ? flags & ~FD_CLOEXEC : flags | FD_CLOEXEC);
}

// The record of one paused session for the new host.
Carry carry_of(uint32_t id, const Host_Session& hs) {
    Session& s = *hs.session;
    Carry c;
    c.id = (int32_t)id;
    c.keep = hs.keep;
    c.config = cfg_own(s.config);
    c.config.on_wake = nullptr;
    c.config.on_exit = nullptr;
    c.config.user = nullptr;
    c.config.picture_decoder = nullptr;
    c.config.mark_words = nullptr;
    c.master = s.master;
    c.pid = s.pid.load();
    c.child_exited = s.child_exited.load() != 0;
    c.exit_status = s.exit_status.load();
    {
        std::lock_guard<std::mutex> hold(s.queue_lock);
        c.pending_input = s.queue;
    }
    std::lock_guard<std::mutex> hold(s.terminal_lock);
    c.config.cols = s.terminal.cols;
    c.config.rows = s.terminal.rows;
    c.state = state_write(s.terminal);
    return c;
}

std::string carry_path() {
    const char* dir = std::getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    char name[PATH_MAX];
    std::snprintf(name, sizeof name, "%s/kivoterm-carry-%d-%lld", dir, (int)getpid(),
                  (long long)base::monotonic_ns());
    return name;
}

// Runs the new program's check of the carry file; the reason it refused, empty when it took it.
std::string check(const std::string& program, const std::string& file) {
    std::vector<std::string> args = {program, "--host", "--resume-check", file};
    pid_t pid = 0;
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    bool started = proc::spawn(args, nullptr, {}, devnull, devnull, devnull, &pid);
    if (devnull >= 0) close(devnull);
    if (!started) return "the new program couldn't be started to check the hand-over";
    int64_t start = base::monotonic_ns();
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
            int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return "the new program can't take these sessions (its check said " +
                   std::to_string(code) + ")";
        }
        if ((r < 0 && errno != EINTR) || base::monotonic_ns() - start > check_limit_ns) {
            kill(pid, SIGKILL);
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
            return "the new program didn't answer the hand-over's check in time";
        }
        sleep_ns(10 * poll_ns);
    }
}

void answer(Host_Client& c, uint32_t request, std::string_view reason) {
    wire_begin(c.answer_buf, Wire_Kind::Upgrade_Answer);
    wire_u32(c.answer_buf, request);
    wire_bytes(c.answer_buf, reason);
    client_send(c, c.answer_buf);
}

} // namespace

void host_hand_over(Session_Host& h, Host_Client& c, uint32_t request, std::string_view path_in) {
    std::string path(path_in);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return answer(c, request, "there is no program at that path");
    if (!same_folder(h.program_path, path))
        return answer(c, request, "the new program must be in the same folder as this one");

    std::unique_lock<std::mutex> hold(h.lock);
    std::vector<std::pair<uint32_t, Host_Session*>> paused;
    std::string reason, file;
    std::vector<Carry> carries;
    for (auto& [id, hs] : h.sessions) {
        if (!hs->session) continue; // still being made: left out
        if (!pause_one(*hs->session)) {
            session_resume(hs->session);
            reason = "session " + std::to_string(id) + " would not stop between pieces";
            break;
        }
        paused.emplace_back(id, hs);
    }
    if (reason.empty()) {
        for (auto& [id, hs] : paused) {
            set_inherited(*hs->session, true);
            carries.push_back(carry_of(id, *hs));
        }
        file = carry_path();
        std::string bytes = carry_encode(carries);
        if (!carry_write(file, bytes)) {
            reason = "the hand-over file can't be written";
            file.clear();
        }
        std::fill(bytes.begin(), bytes.end(), '\0'); // it holds typed input
    }
    if (reason.empty()) {
        reason = check(path, file);
        if (!reason.empty()) unlink(file.c_str());
    }
    if (reason.empty()) {
        // Sent whole before it returns: the window reads it also after this image is gone.
        answer(c, request, "");
        std::vector<std::string> args = {path, "--host"};
        if (h.tools_set) args.insert(args.end(), {"--tools", h.tools_dir});
        args.insert(args.end(), {"--resume", file});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Written again, anew: the new host reads what this one hands over, whatever the check
        // did to the file.
        std::string bytes = carry_encode(carries);
        unlink(file.c_str());
        if (carry_write(file, bytes)) {
            std::fill(bytes.begin(), bytes.end(), '\0');
            execv(path.c_str(), argv.data());
            reason = "the new program couldn't be started";
        } else {
            reason = "the carry-over file can't be written";
        }
        std::fill(bytes.begin(), bytes.end(), '\0');
        unlink(file.c_str());
    }
    for (auto& [id, hs] : paused) {
        set_inherited(*hs->session, false);
        session_resume(hs->session);
    }
    hold.unlock();
    answer(c, request, reason);
}

} // namespace term
