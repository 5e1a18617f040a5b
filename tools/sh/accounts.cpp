// Account entries asked of the system's getent program, for the kivosh built with its C library
// inside it (tools/sh/static_libc.cpp), and the name service configuration read to know whether
// to ask. Entry points: nss_beyond_files, getent_passwd, getent_group.
// Covered by tools/sh/test/accounts_test.cpp.
#include "tools/sh/accounts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kivosh {

namespace {

// getent prints one line for one key; anything longer than this is not an account entry.
constexpr size_t kEntry_Max = 64 * 1024;

// getent's first line for `key` in `db`, empty when it finds nothing or cannot run. The key goes
// to it as one argument after "--", so a key that looks like an option is still a key.
std::string getent_line(const char* db, const char* key) {
    std::string out;
    // A name holding the entries' separators could only match a line that is not its own.
    if (!key || !*key || std::strpbrk(key, ":\n")) return out;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return out;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    char arg0[] = "getent", dashes[] = "--";
    std::string db_arg = db, key_arg = key;
    char* argv[] = {arg0, dashes, db_arg.data(), key_arg.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, "/usr/bin/getent", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc == 0) {
        char chunk[4096];
        for (;;) {
            ssize_t n = read(fds[0], chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (out.size() < kEntry_Max) out.append(chunk, size_t(n));
        }
        int st = 0;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    }
    close(fds[0]);
    if (size_t nl = out.find('\n'); nl != std::string::npos) out.resize(nl + 1);
    else if (out.size() >= kEntry_Max) out.clear();
    return out;
}

// The line parsed by the C library's own reader of the account files' format.
template <class Entry, class Read>
int parse_line(const std::string& line, Entry* e, char* buf, size_t len, Entry** result,
               Read read) {
    *result = nullptr;
    if (line.empty()) return 0;
    FILE* f = fmemopen(const_cast<char*>(line.data()), line.size(), "r");
    if (!f) return 0;
    const int rc = read(f, e, buf, len, result);
    std::fclose(f);
    if (rc == ERANGE) return ERANGE;
    if (rc != 0) *result = nullptr;
    return 0;
}

} // namespace

bool nss_beyond_files(std::string_view conf, std::string_view db) {
    while (!conf.empty()) {
        const size_t nl = conf.find('\n');
        std::string_view line = conf.substr(0, nl);
        conf = nl == std::string_view::npos ? std::string_view() : conf.substr(nl + 1);
        if (size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) continue;
        line = line.substr(start);
        if (!line.starts_with(db)) continue;
        std::string_view rest = line.substr(db.size());
        rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
        if (!rest.starts_with(':')) continue;
        line = rest.substr(1);
        // The sources, leaving out the actions in brackets.
        bool in_action = false;
        size_t i = 0;
        while (i < line.size()) {
            const char c = line[i];
            if (c == ' ' || c == '\t') {
                ++i;
                continue;
            }
            if (c == '[') in_action = true;
            if (in_action) {
                if (c == ']') in_action = false;
                ++i;
                continue;
            }
            const size_t end = std::min(line.find_first_of(" \t[", i), line.size());
            if (line.substr(i, end - i) != "files") return true;
            i = end;
        }
        return false;
    }
    return false;
}

int getent_passwd(const char* key, passwd* pw, char* buf, size_t len, passwd** result) {
    return parse_line(getent_line("passwd", key), pw, buf, len, result, fgetpwent_r);
}

int getent_group(const char* key, group* gr, char* buf, size_t len, group** result) {
    return parse_line(getent_line("group", key), gr, buf, len, result, fgetgrent_r);
}

} // namespace kivosh
