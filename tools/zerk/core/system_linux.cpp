// The machine's processes (read from /proc) and starting a program as the person signed in at
// the desktop, not waited for. Handlers declared in handlers.h; covered by
// tools/zerk/core/test/system_test.cpp.
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/number.h"
#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/write.h"

namespace zerk_core {

namespace {

// A process's stat and status files are a few hundred bytes.
constexpr size_t k_max_proc_file = 1 << 20;

// Uses the reentrant lookup with a buffer of its own, so threads don't overwrite each other's
// answer. The name points into that buffer and is copied on return. An id without an entry gives
// an empty text.
std::string user_name_of(uid_t uid) {
    passwd pw, *found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return "";
    return pw.pw_name;
}

// The first white-space separated field of s, or empty.
std::string_view first_field(std::string_view s) {
    size_t b = s.find_first_not_of(" \t\n\r\v\f");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_first_of(" \t\n\r\v\f", b);
    return s.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
}

// The test for a folder is needed because execute permission on a folder means it may be entered,
// so access alone would accept it.
bool runnable(const std::string& p) {
    struct stat st;
    return access(p.c_str(), X_OK) == 0 && stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The program's path when it can be run: a path as given (from the folder when relative and a
// folder is given), a bare name through PATH.
bool program_there(const std::string& program, const std::string& cwd) {
    // A relative path is tested from the given folder because the child changes to it before
    // execv: bin/x with the folder /srv is looked for as /srv/bin/x.
    if (program.find('/') != std::string::npos)
        return runnable(program[0] != '/' && !cwd.empty() ? cwd + "/" + program : program);
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (true) {
        size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        if (!dir.empty() && runnable(std::string(dir) + "/" + program)) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

} // namespace

// Reads a moving target: all names are collected first, and a process that ends before its stat
// file is read is left out. When only its exe link or status can't be read, it is listed with an
// empty path or user. If /proc can't be opened the list is empty and no error is set.
Value b_processes(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "processes", n, 0, 0)) return k_nil;
    List_Obj* out = list_new(vm, 0);
    Value result = obj_value(out);
    DIR* d = opendir("/proc");
    if (!d) return result;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
    std::map<uint64_t, std::string> users; // looked up once a call
    for (const std::string& name : names) {
        int64_t pid;
        // Only the entries named by a number are processes; others, such as self or meminfo, are
        // skipped here.
        if (!base::parse_decimal(name, &pid)) continue;
        std::string dir = "/proc/" + name;
        std::string stat = base::read_file(dir + "/stat", k_max_proc_file).value_or("");
        if (stat.empty()) continue;
        // The name stands in parentheses and may itself hold spaces and parentheses, so it runs
        // from the first opening to the last closing one: 42 (a) b) S 1 gives the name "a) b".
        size_t open_paren = stat.find('('), close_paren = stat.rfind(')');
        if (open_paren == std::string::npos || close_paren == std::string::npos ||
            close_paren < open_paren)
            continue;
        std::string pname = stat.substr(open_paren + 1, close_paren - open_paren - 1);
        // The fields after the name: state, then the parent's pid.
        std::string_view after = std::string_view(stat).substr(close_paren + 1);
        int64_t ppid = 0;
        std::string_view state = first_field(after);
        if (!state.empty()) {
            // Steps past the state to reach the parent: from " S 1 42" the state is S, what
            // remains is " 1 42", and ppid becomes 1.
            after.remove_prefix(after.find(state) + state.size());
            if (!base::parse_decimal(first_field(after), &ppid)) ppid = 0;
        }
        char target[4096];
        // readlink doesn't end the text with a zero, so its length is used. It fails for kernel
        // threads and for processes this user may not look into, which gives an empty path.
        ssize_t len = readlink((dir + "/exe").c_str(), target, sizeof target);
        std::string path = len > 0 ? std::string(target, static_cast<size_t>(len)) : "";
        std::string user;
        if (auto status_file = base::read_file(dir + "/status", k_max_proc_file)) {
            const std::string& status = *status_file;
            // The newline in front ties the match to the start of a line. The 5 skipped characters
            // are that newline and "Uid:", and the first number after them is the real user id.
            size_t at = status.find("\nUid:");
            int64_t uid;
            if (at != std::string::npos &&
                base::parse_decimal(first_field(std::string_view(status).substr(at + 5, 59)),
                                    &uid) &&
                uid >= 0) {
                auto it = users.find(static_cast<uint64_t>(uid));
                // An id without a name is stored as well, with an empty text, so it too is looked
                // up just once in a call.
                if (it == users.end())
                    it = users.emplace(uid, user_name_of(static_cast<uid_t>(uid))).first;
                user = it->second;
            }
        }
        Map_Obj* m = map_new(vm);
        list_append(vm, out, obj_value(m));
        map_set_text_key(vm, m, "pid", make_int(vm, pid));
        map_set_text_key(vm, m, "ppid", make_int(vm, ppid));
        map_set_text_key(vm, m, "name", text_new(vm, pname));
        map_set_text_key(vm, m, "path", text_new(vm, path));
        map_set_text_key(vm, m, "user", text_new(vm, user));
    }
    return result;
}

// Gives the new process's pid without learning whether the program really started: a failure in
// the child shows only as its exit status, 126 for the folder and 127 for the program. That is why
// the program is looked for before the fork, where an error can still be set.
Value b_start_as_user(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "start_as_user", n, 1, 2)) return k_nil;
    if (!is_list(args[0]) || as_list(args[0])->len == 0) {
        set_err(vm, "start_as_user takes the program and its arguments as a list: "
                    "start_as_user([path, \"--flag\"])");
        return k_nil;
    }
    std::vector<std::string> argv;
    List_Obj* l = as_list(args[0]);
    for (int64_t i = 0; i < l->len; ++i) {
        if (!need_text(vm, "start_as_user", l->items[i])) return k_nil;
        std::string_view w = text_view(l->items[i]);
        // execv takes arguments that end at the first zero byte, so one inside would silently cut
        // the argument short.
        if (w.find('\0') != std::string_view::npos) {
            set_err(vm, "start_as_user %s: %s",
                    {text_view(l->items[0]), "a zero byte can't be part of a program's argument"});
            return k_nil;
        }
        argv.emplace_back(w);
    }
    std::string cwd;
    if (n == 2 && args[1] != k_nil) {
        if (!need_text(vm, "start_as_user", args[1])) return k_nil;
        cwd.assign(text_view(args[1]));
    }
    flush_output(vm);
    // Copied because argv[0] becomes runuser when running as root, while the messages should go on
    // naming the program asked for.
    const std::string program = argv[0];
    if (!program_there(program, cwd)) {
        set_err(vm, "start_as_user %s: %s", {program, "there is no such program"});
        return k_nil;
    }
    // Root takes the person from SUDO_USER, which must be set, be someone other than root and have
    // an account; otherwise the call fails and the program is not run as root.
    if (geteuid() == 0) {
        const char* who = std::getenv("SUDO_USER");
        passwd pw, *found = nullptr;
        std::vector<char> buf(16384);
        if (!who || !*who || std::strcmp(who, "root") == 0 ||
            getpwnam_r(who, &pw, buf.data(), buf.size(), &found) != 0 || !found) {
            set_err(vm, "start_as_user %s: %s",
                    {program, "no one but root is signed in to run it as (run the script with "
                              "sudo from the person's own session)"});
            return k_nil;
        }
        // For /bin/x with the argument -v and the user u1 this makes /usr/sbin/runuser -u u1 --
        // /bin/x -v. The two dashes end runuser's own options, so -v reaches the program.
        argv.insert(argv.begin(), {"/usr/sbin/runuser", "-u", who, "--"});
    }
    // Everything the child needs is made before the fork: between fork and exec a threaded
    // process may only make calls that allocate nothing.
    std::vector<char*> cargv;
    // These pointers lead into argv's strings, so argv must not change from here on; the insertion
    // above has to come first.
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> candidates;
    if (argv[0].find('/') != std::string::npos) candidates.push_back(argv[0]);
    else {
        const char* path = std::getenv("PATH");
        std::string_view rest = path ? path : "";
        while (true) {
            size_t colon = rest.find(':');
            std::string_view dir = rest.substr(0, colon);
            // One candidate for each PATH entry, in order: x with /a:/b gives /a/x and /b/x. The
            // search is done here because the child can't build these texts.
            candidates.push_back((dir.empty() ? std::string(".") : std::string(dir)) + "/" +
                                 argv[0]);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    pid_t pid = fork();
    if (pid < 0) {
        set_err(vm, "start_as_user %s: %s", {program, "it couldn't be started"});
        return k_nil;
    }
    if (pid == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        // A session of its own detaches the program from the script's terminal, so Ctrl+C there
        // doesn't reach it.
        setsid();
        // execv returns only when it fails, so the loop moves on to the next candidate. _exit then
        // ends the child without running the exit handlers or flushing the buffers it shares in
        // copy with the parent.
        for (const std::string& c : candidates) execv(c.c_str(), cargv.data());
        _exit(127);
    }
    return make_int(vm, pid);
}

} // namespace zerk_core
