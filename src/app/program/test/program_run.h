// Runs of the built window program for the tests: a private home, socket folder and HOME, the
// environment without the display and the homes of the test's own, standard output and error
// collected, and the wait for its end.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "test/support/run.h"
#include "test/support/scratch.h"

extern char** environ;

namespace kivo_test {

using Words = std::vector<std::string>;
inline const std::string program = KIVO_BIN_DIR "/kivoterm";

// The environment of a run: ours without the display and the homes, plus the given lines.
inline std::vector<std::string> env_with(const Words& extra) {
    std::vector<std::string> env;
    // A variable the caller gives replaces the inherited one: getenv takes the first of two,
    // so an inherited SHELL or PS1 would win over the test's own.
    auto given = [&](std::string_view v) {
        std::string_view name = v.substr(0, v.find('=') + 1);
        for (const std::string& x : extra)
            if (x.starts_with(name)) return true;
        return false;
    };
    for (char** e = environ; *e; ++e) {
        std::string_view v = *e;
        if (v.starts_with("DISPLAY=") || v.starts_with("KIVOTERM_") || v.starts_with("XDG_") ||
            v.starts_with("WAYLAND_") || v.starts_with("HOME=") || given(v))
            continue;
        env.emplace_back(v);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

struct Child {
    pid_t pid = -1;
    int out = -1, err = -1;
};

inline Child start(const Words& args, const std::vector<std::string>& env,
                   const std::string& dir = {}, const char* input = nullptr,
                   const std::string& file = program) {
    int o[2], e[2], in[2];
    if (pipe2(o, O_CLOEXEC) != 0 || pipe2(e, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
        std::abort();
    Child c;
    c.pid = fork();
    if (c.pid == 0) {
        dup2(o[1], 1);
        dup2(e[1], 2);
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(input ? in[0] : null_fd, 0);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> argv = {const_cast<char*>(file.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& v : env) envp.push_back(const_cast<char*>(v.c_str()));
        envp.push_back(nullptr);
        execve(file.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(o[1]);
    close(e[1]);
    close(in[0]);
    if (input) (void)!write(in[1], input, strlen(input));
    close(in[1]);
    c.out = o[0];
    c.err = e[0];
    return c;
}

inline std::string drain(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, (size_t)n);
    close(fd);
    return s;
}

// Reads from fd until what was read satisfies `done` or `ms` pass; returns what was read.
template <class F>
std::string read_until_done(int fd, int ms, F&& done) {
    std::string s;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done(s) && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        s.append(buf, (size_t)n);
    }
    return s;
}

// Reads from fd until what was read holds `text` or `ms` pass; returns what was read.
inline std::string read_until(int fd, std::string_view text, int ms) {
    return read_until_done(fd, ms,
                           [&](const std::string& s) { return s.find(text) != std::string::npos; });
}

// Reads from fd until what was read holds a whole line with `text` or `ms` pass; returns what
// was read.
inline std::string read_line_with(int fd, std::string_view text, int ms) {
    return read_until_done(fd, ms, [&](const std::string& s) {
        size_t at = s.find(text);
        return at != std::string::npos && s.find('\n', at) != std::string::npos;
    });
}

struct Ran {
    int status = -1;
    std::string out, err;
};

inline Ran finish(Child c) {
    Ran r;
    std::thread t([&] { r.out = drain(c.out); });
    r.err = drain(c.err);
    t.join();
    int st = 0;
    waitpid(c.pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// Ends a run with SIGTERM once its standard error has shown a whole line with `text` (within
// `ms`); what it wrote there, from the start.
inline Ran finish_after_line(Child c, std::string_view text, int ms = 120000) {
    std::string err = read_line_with(c.err, text, ms);
    kill(c.pid, SIGTERM);
    Ran r = finish(c);
    r.err = err + r.err;
    return r;
}

// Waits up to ms for the predicate, asked every 50 ms (by the clock: the predicate may take
// time itself); whether it held.
template <class F>
bool wait_for(F&& ok, int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ok();
}

// Waits up to ms for the child to end; its status, or -1 when it still runs.
inline int wait_end(pid_t pid, int ms) {
    for (int i = 0; i < ms / 10; ++i) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid)
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// Ends what the window program left running for a home (known by their environment): its
// session host, whose kept splits would hold it for minutes, and a program it started itself.
inline void programs_end(const std::string& home) {
    DIR* d = opendir("/proc");
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto text = [&](const char* file) {
            std::string out;
            int fd = open(("/proc/" + name + "/" + file).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return out;
            char buf[4096];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
            close(fd);
            return out;
        };
        int pid = std::atoi(name.c_str());
        if (pid != getpid() &&
            text("environ").find("KIVOTERM_HOME=" + home + '\0') != std::string::npos)
            kill(pid, SIGTERM);
    }
    closedir(d);
}

// A private home and socket folder for one test; what ran in it ends with it.
struct Homes {
    Temp_Dir home, run;
    Homes() = default;
    ~Homes() { programs_end(home.path); }
    Homes(const Homes&) = delete;
    Homes& operator=(const Homes&) = delete;
    std::vector<std::string> env(const Words& more = {}) const {
        // HOME private too: shells read no start-up files of the machine's user.
        // One glyph store for every run of the tests: the first run builds the common glyphs,
        // the others read them, as runs of the program on one machine do.
        // A sanitized window thread on two busy cores can go 8 s without answering: the hang
        // report it then leaves would greet the next start in the home with its card.
        Words defaults = {"KIVOTERM_HOME=" + home.path, "XDG_RUNTIME_DIR=" + run.path,
                          "HOME=" + home.path, "KL_MSDF_DIR=" KIVO_BIN_DIR "/../glyph-store",
                          "KIVOTERM_HANG_SECONDS=60"};
        // A variable the test gives itself replaces the default one.
        Words extra = more;
        for (const std::string& d : defaults) {
            std::string_view name = std::string_view(d).substr(0, d.find('=') + 1);
            bool given = false;
            for (const std::string& m : more) given = given || m.starts_with(name);
            if (!given) extra.push_back(d);
        }
        return env_with(extra);
    }
};

// The key of a control client allowed `scopes`, written to the home's ai-keys (hashed, as the
// program keeps them).
inline std::string control_key(const Homes& h, const char* scopes) {
    const std::string key = "kc_" + std::string(48, '7');
    std::filesystem::create_directories(h.home.path + "/config");
    std::ofstream(h.home.path + "/config/ai-keys")
        << "tester\t" << scopes << "\t"
        << command_line("printf %s " + key + " | sha256sum | cut -d' ' -f1") << "\t\n";
    std::filesystem::permissions(h.home.path + "/config/ai-keys",
                                 std::filesystem::perms::owner_read |
                                     std::filesystem::perms::owner_write);
    return key;
}

// The person's earlier yes to AI control, as the home's settings log remembers it: a start in
// the home raises no consent card, and the control port answers once the program is up.
inline bool ai_control_allowed_before(const Homes& h) {
    std::filesystem::create_directories(h.home.path + "/config");
    std::ofstream log(h.home.path + "/config/settings.log");
    log << "2026-01-01T00:00:00Z ai_control: off -> on (by Preferences)\n";
    return (bool)log.flush();
}

// A run of the window program that the test drives through its control port: the home's kivorc
// gets "ai_control = on", its settings log the person's earlier yes (so no consent card is
// raised) and a key of the scopes, so the port answers as soon as the program is up.
struct Port_Run {
    Child child;
    std::string key, dir;
    std::vector<std::string> env;

    // The port's answer to the words.
    Ran ctl(const Words& words) const {
        Words args = {"ctl", "--key", key};
        args.insert(args.end(), words.begin(), words.end());
        return finish(start(args, env, dir));
    }

    // The focused split's id (the splits list marks it with "*"); empty while the port does not
    // answer or no split is there.
    std::string focused_split() const {
        const std::string out = ctl({"splits"}).out;
        for (size_t at = 0; at < out.size();) {
            const size_t end = std::min(out.find('\n', at), out.size());
            const std::string line = out.substr(at, end - at);
            const size_t star = line.find("*\t");
            if (star != std::string::npos && star > 0 &&
                line.find_first_not_of("0123456789") == star)
                return line.substr(0, star);
            at = end + 1;
        }
        return {};
    }

    // The focused split's screen as text: each row with its trailing blanks cut and a line feed
    // after it, the blank rows under the text left out.
    std::string screen() const {
        const std::string split = focused_split();
        if (split.empty()) return {};
        std::string out, line;
        for (char ch : ctl({"screen", split}).out + "\n") {
            if (ch != '\n') {
                line.push_back(ch);
                continue;
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out += line + "\n";
            line.clear();
        }
        while (out.ends_with("\n\n")) out.pop_back();
        return out == "\n" ? std::string() : out;
    }

    // Waits up to `ms` until the focused split's screen holds `text`, then asks for the
    // window's next frame drawn whole as the PNG `file` and waits until it is written: whether
    // it was.
    bool shot_once_shown(const std::string& text, const std::string& file, int ms = 120000) const {
        if (!wait_for([&] { return screen().find(text) != std::string::npos; }, ms)) return false;
        return shot(file, ms);
    }

    // Asks for the window's next frame drawn whole as the PNG `file` (or a panel's, with the
    // words `ask` before the file): the port's answer, once the file is written whole (within
    // `ms`) when the shot was taken.
    std::string shot_answer(const std::string& file, int ms = 120000, Words ask = {"shot"}) const {
        std::filesystem::remove(file);
        ask.push_back(file);
        Ran asked = ctl(ask);
        std::string answer = asked.out + asked.err;
        while (!answer.empty() && answer.back() == '\n') answer.pop_back();
        if (answer != "the next frame goes to the file") return answer;
        // Written whole: the file ends with the picture's last chunk.
        const bool written = wait_for(
            [&] {
                std::ifstream in(file, std::ios::binary | std::ios::ate);
                const std::streamoff size = in ? (std::streamoff)in.tellg() : 0;
                if (size < 12) return false;
                char tail[4] = {};
                in.seekg(size - 8);
                in.read(tail, 4);
                return std::string_view(tail, 4) == "IEND";
            },
            ms);
        return written ? answer : "the picture was not written: " + file;
    }

    // The window's next frame drawn whole as the PNG `file`, once written: whether it was.
    bool shot(const std::string& file, int ms = 120000) const {
        return shot_answer(file, ms) == "the next frame goes to the file";
    }

    // Ends the run with SIGTERM, as a session's end does: how it ended.
    Ran end() {
        kill(child.pid, SIGTERM);
        return finish(child);
    }
};

// Starts the program in the home with the arguments and the environment `env` (a Homes::env),
// its port open to the test with a key of the `scopes` (Port_Run).
inline Port_Run port_run(const Homes& h, const Words& args, const std::vector<std::string>& env,
                         const char* scopes = "read") {
    std::filesystem::create_directories(h.home.path + "/config");
    std::ofstream(h.home.path + "/config/kivorc", std::ios::app) << "\nai_control = on\n";
    ai_control_allowed_before(h);
    Port_Run p;
    p.key = control_key(h, scopes);
    p.dir = h.home.path;
    p.env = env;
    p.child = start(args, env, h.home.path);
    return p;
}

} // namespace kivo_test
