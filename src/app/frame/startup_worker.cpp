// The start-up worker's chores in their order, the session host's private program copy, and the
// grid rule. Covered by src/app/frame/test/startup_worker_test.cpp and
// src/app/program/test/kivoterm_window_pictures_test.cpp.
#include "src/app/frame/startup_worker.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "base/file.h"
#include "proc/shells.h"
#include "src/app/core/app.h"
#include "src/app/frame/frame.h"
#include "src/app/history/recorder.h"
#include "src/app/platform/build_info.h"
#include "src/app/platform/folders.h"
#include "src/app/platform/platform.h"
#include "src/app/windows/host_restart.h"
#include "term/agent/agent.h"
#include "term/host/link.h"

namespace app {

namespace {

constexpr const char* host_copy_prefix = "kivoterm-host-";

// The shells list: the login shell, the well-known shells on the search path, those of
// /etc/shells, the coding agent when it is installed, and this family's shell first when it
// lies beside the program; each name once.
std::vector<Shell_Entry> shells_find(const std::string& tools) {
    std::vector<Shell_Entry> out;
    const std::string agent = termagent::program_find("claude");
    for (proc::Shell_Choice& c : proc::shells_find(proc::shells_find_sources(tools, agent)))
        out.push_back({std::move(c.name), std::move(c.path), std::move(c.args)});
    return out;
}

// Copies the open file whole into a new file; false on any short or failed write.
bool copy_whole(int from, int to, uint64_t size) {
    uint64_t done = 0;
    while (done < size) {
        ssize_t n = ::sendfile(to, from, nullptr, (size_t)std::min<uint64_t>(size - done, 1 << 30));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += (uint64_t)n;
    }
    // The file may have grown meanwhile: then it is not the file whose size names the copy.
    char extra;
    return ::read(from, &extra, 1) == 0;
}

// Makes the host's program through "<copy>.tmp" (made afresh: another start's copy under way
// is left to it); false when every way fails. A hard link costs no disk where the cache shares
// the program's file system: a build or an upgrade puts a new file in the program's place and
// the link keeps the old one (a file in use as a program cannot be written over in place). Else
// a reflink shares the blocks, and only where neither works are the bytes copied.
bool copy_make(const std::string& exe, const std::string& copy, uint64_t size) {
    const std::string tmp = copy + ".tmp";
    if (::link(exe.c_str(), tmp.c_str()) == 0) {
        struct stat st;
        if (::stat(tmp.c_str(), &st) == 0 && (uint64_t)st.st_size == size &&
            ::rename(tmp.c_str(), copy.c_str()) == 0)
            return true;
        ::unlink(tmp.c_str());
        return false;
    }
    if (errno == EEXIST) return false;
    int from = ::open(exe.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) return false;
    int to = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (to < 0) {
        ::close(from);
        return false;
    }
    bool ok = ::ioctl(to, FICLONE, from) == 0 || copy_whole(from, to, size);
    ::close(from);
    ok = ::fchmod(to, 0700) == 0 && ok;
    ok = ::close(to) == 0 && ok;
    if (ok && ::rename(tmp.c_str(), copy.c_str()) == 0) return true;
    ::unlink(tmp.c_str());
    return false;
}

// Older copies and left-over ".tmp" files of any start go; the current copy stays.
void copies_prune(const std::string& cache_dir, const std::string& keep) {
    DIR* d = ::opendir(cache_dir.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name.size() >= 14 && name.starts_with(host_copy_prefix) && name != keep)
            ::unlink((cache_dir + "/" + std::string(name)).c_str());
    }
    ::closedir(d);
}

// The first split's program, started now through the split's own start path (a thread of
// its own), with the size its cells give.
void first_split_start(App& app) {
    Wins& ws = app.wins;
    if (ws.windows.empty()) return;
    Window& w = *ws.windows.front();
    Pane* p = w.focused;
    if (!p || p->tab != w.current_tab || p->session.load() || p->starting.load()) return;
    p->first_split = true;
    pane_start(app, p, p->folder, p->host_number);
}

void worker_body(App& app) {
    Thread_Start started("startup");
    // 1. The terminal font family (the interface text draws with it too), read ahead when it
    // could be.
    fonts_ahead_join(app);
    views_fonts_load(app);
    // 2. The shells list, and its versions asked for on a thread of their own.
    app.wins.shells = shells_find(app.wins.tools_dir);
    shell_versions_start(app.wins.shells, app.wins.shell_versions);
    // 3. The session host's command; the host is found (or started) now, so the first split
    // does not wait for it.
    host_command_set(app);
    if (app.settings.vars.sessions_host &&
        (app.cl.bench.kind == Bench_Kind::None || !app.cl.bench.local) &&
        !app.links.host_command.empty()) {
        try {
            app.host_warm = std::thread([&app] {
                Thread_Start warm("host warm");
                term::remote_link(app.links);
            });
        } catch (...) {} // the first split finds the host itself
    }
    // 4. The update waiter.
    host_update_auto_start(app);
    // 5. The first split, its size from the cells of the family loaded above.
    first_split_start(app);
}

} // namespace

void shell_versions_start(std::vector<Shell_Entry> shells, std::shared_ptr<Shell_Versions> into) {
    try {
        std::thread([shells = std::move(shells), into = std::move(into)] {
            Thread_Start named("shell versions");
            for (const Shell_Entry& e : shells) {
                std::string base = e.program.substr(e.program.rfind('/') + 1);
                std::string version = proc::shell_version({base, e.program, e.args});
                if (version.empty()) continue;
                std::lock_guard<std::mutex> hold(into->lock);
                into->by_name.emplace_back(e.name, std::move(version));
            }
            main_wake(); // a menu showing the shells draws their versions
        }).detach();
    } catch (...) {} // no thread: the shells show no versions
}

std::string host_copy_name(uint64_t size, uint64_t mtime_ns) {
    char name[128];
    std::snprintf(name, sizeof name, "kivoterm-host-%s-%" PRIu64 "-%" PRIx64 "%s", build_version,
                  size, mtime_ns, "");
    return name;
}

std::string host_program_prepare(const std::string& exe, const std::string& cache_dir) {
    struct stat st;
    if (::stat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return exe;
    const uint64_t size = (uint64_t)st.st_size;
    const uint64_t mtime = (uint64_t)st.st_mtim.tv_sec * 1000000000u + (uint64_t)st.st_mtim.tv_nsec;
    if (cache_dir.empty()) return exe;
    const std::string name = host_copy_name(size, mtime);
    const std::string copy = cache_dir + "/" + name;
    std::string host = exe;
    struct stat cs;
    // A copy of another length is not this build's: it is made again.
    if (::stat(copy.c_str(), &cs) == 0 && S_ISREG(cs.st_mode) && (uint64_t)cs.st_size == size) {
        host = copy;
    } else {
        ::unlink(copy.c_str());
        if (copy_make(exe, copy, size)) host = copy;
    }
    copies_prune(cache_dir, name);
    return host;
}

void host_command_set(App& app) {
    term::Host_Links& h = app.links;
    h.host_command.clear();
    if (app.exe_path.empty()) return;
    std::string program = host_program_prepare(app.exe_path, app_dir_parts(App_Dir_Kind::Cache));
    if (env_set("KIVO_TEST") && env_set("KIVOTERM_HOME") && env_set("KIVOTERM_TEST_NO_HOST"))
        program = "kivoterm-no-such-host-program";
    h.host_command = {program, "--host"};
    // The host runs from its copy in the cache: it is told where the tools are.
    if (!app.wins.tools_dir.empty())
        h.host_command.insert(h.host_command.end(), {"--tools", app.wins.tools_dir});
}

void fonts_ahead_start(App& app) {
    try {
        app.fonts_ahead = std::thread([&app] {
            Thread_Start started("fonts ahead");
            views_fonts_load(app);
        });
    } catch (...) {} // no thread: the worker reads the family itself
}

void fonts_ahead_join(App& app) {
    if (app.fonts_ahead.joinable()) app.fonts_ahead.join();
}

void startup_worker_start(App& app) {
    // The recorder runs before the first split starts, so every split is told it records.
    history_rec_start(app);
    try {
        app.startup = std::thread([&app] { worker_body(app); });
    } catch (...) {
        worker_body(app); // no thread to be had: the chores run here
    }
}

void startup_worker_join(App& app) {
    if (app.startup.joinable()) app.startup.join();
}

} // namespace app
