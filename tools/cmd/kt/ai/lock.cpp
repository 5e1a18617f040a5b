// ai lock: agents sharing a checkout claim files or folders for a while, all together or not at
// all, optionally waiting for others to let go. The claims store is a folder of one small file
// per claimed path, guarded by an exclusively created ".mutex" file. ai unlock lets claims go,
// ai locks lists them; ai last, errors and agents are answered by the terminal program's own
// client sub-commands. Entry points ai_lock_main, ai_unlock_main, ai_locks_main,
// ai_last_main, ai_errors_main, ai_agents_main; the store's operations are claims_*. Covered by
// tools/cmd/test/ai_test.cpp and tools/cmd/test/ai_symbol_env_test.cpp.
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/clock.h"
#include "base/number.h"
#include "tools/cmd/kt/ai/ai.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/run.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/ls/ls_text.h"

namespace kt {

// Keeps claims on paths as small files, each named by the hash of its cleaned absolute path, so
// claiming a path again rewrites the same file. Locking, unlocking and listing follow one course:
// parse options, resolve paths, find the store folder, take the mutex, load the claims, act,
// remove the mutex. Loading also deletes expired claims, so it belongs inside the mutex. An owner
// is just a name, and two owners conflict when one's path equals or contains the other's. The last
// three commands leave the store alone: they check their options, run another program and return
// its status.
uint64_t ai_hash(std::string_view s) {
    uint64_t n = s.size();
    uint64_t h = n ^ 0x9E3779B97F4A7C15ull;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w = 0;
        // Builds the word with the first byte lowest, whatever the machine's byte order, so each
        // process derives the same file name for a path. Changing any step of the mixing would
        // give existing claims new names, and a renewal would then no longer overwrite the old
        // file.
        for (int k = 7; k >= 0; --k) w = (w << 8) | static_cast<unsigned char>(s[i + size_t(k)]);
        h ^= w;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    // Takes in the zero to seven bytes left after the whole words; a 19-byte path has 3 of them.
    for (; i < n; ++i) h = (h ^ static_cast<unsigned char>(s[i])) * 0x100000001B3ull;
    h ^= h >> 29;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 32;
    return h;
}

// The first usable variable wins: KIVOTERM_HOME, then XDG_DATA_HOME if it is an absolute path,
// then HOME. Returns an empty string when none serves, which callers must check. The result of
// creating the folder is ignored, so a failure shows up only when a file in it is opened.
std::string app_data_dir(Tool_Ctx& cx) {
    auto var = [&](const char* name) {
        std::optional<std::string> v = run_lookup_env(cx, name);
        return v ? *v : std::string();
    };
    std::string dir;
    if (std::string home = var("KIVOTERM_HOME"); !home.empty()) dir = home + "/data";
    else if (std::string xdg = var("XDG_DATA_HOME"); !xdg.empty() && xdg[0] == '/')
        dir = xdg + "/kivoterm";
    else if (std::string h = var("HOME"); !h.empty()) dir = h + "/.local/share/kivoterm";
    if (!dir.empty()) (void)fs_make_dirs(cx, dir);
    return dir;
}

namespace {

struct Claim {
    std::string owner, path, match_path, note;
    int64_t expires = 0;
    std::string file;
};

// Sleeps the full time even when signals interrupt it, by going back to sleep for the remainder
// nanosleep reports.
void sleep_ms(int ms) {
    struct timespec t {
        ms / 1000, (ms % 1000) * 1000000L
    }, rest;
    while (nanosleep(&t, &rest) != 0) t = rest;
}

// Claim files separate their fields by line breaks, so a break inside an owner, path or note would
// shift the fields after it.
bool has_line_break(std::string_view s) {
    return s.find('\n') != std::string_view::npos || s.find('\r') != std::string_view::npos;
}

bool claims_dir(Tool_Ctx& cx, std::string& dir) {
    std::string data = app_data_dir(cx);
    if (data.empty()) {
        fail(cx, "KivoTerm's data folder cannot be found, so there is nowhere to keep the claims.");
        return false;
    }
    dir = path_clean(data + "/locks");
    (void)fs_make_dirs(cx, dir);
    return true;
}

// Creating the file exclusively is the lock itself: the open fails while the file exists, and the
// handle need not stay open. On success the caller must remove the file named in `mutex` on each
// way out. On failure the error is already reported and there is nothing to remove.
bool claims_mutex_take(Tool_Ctx& cx, const std::string& dir, std::string& mutex) {
    mutex = dir + "/.mutex";
    int64_t start = base::monotonic_raw_ns();
    for (;;) {
        if (fs_open(cx, mutex, Open_Write | Open_Create | Open_Exclusive, 0600)) return true;
        auto st = fs_stat_at(fs_dir_fd(cx), mutex, false);
        // The age is measured by the wall clock because file times are; the waiting time uses the
        // monotonic clock, which clock changes do not disturb.
        int64_t now_ns = base::wall_ns();
        // A mutex older than ten seconds counts as left behind and is removed, so work done under
        // it must stay well below that. One already 6 s old is cleared after about 4 s of waiting;
        // one only 2 s old outlasts the 5 s limit, and the call fails.
        if (st && now_ns - st->mtime >= 10000000001LL) (void)fs_remove(cx, mutex);
        if (base::monotonic_raw_ns() - start > 5 * base::ns_per_s) {
            std::string q(quotef(cx, mutex));
            fail(cx, "The claims are busy: %s could not be taken. Try again in a moment.",
                 q.c_str());
            return false;
        }
        sleep_ms(5);
    }
}

// Reads the live claims and deletes the expired ones on the way, so call it with the mutex held. A
// folder that cannot be read gives an empty list, and a file that cannot be read is skipped.
std::vector<Claim> claims_load(Tool_Ctx& cx, const std::string& dir) {
    std::vector<Claim> out;
    auto entries = ls_read_dir(cx, dir);
    if (!entries) return out;
    int64_t now = base::wall_ns() / base::ns_per_s;
    for (const Dir_Entry& e : *entries) {
        if (e.name.size() < 5 || !e.name.ends_with(".lock")) continue;
        std::string file = dir + "/" + e.name;
        auto text = read_file_all(cx, file);
        if (!text) continue;
        std::string_view t = *text;
        // The file holds owner, path, note and expiry, with no line break after the expiry. The
        // three breaks found here bound the fields; a file with fewer is skipped and left in
        // place.
        size_t a = t.find('\n');
        size_t b = a == t.npos ? t.npos : t.find('\n', a + 1);
        size_t c = b == t.npos ? t.npos : t.find('\n', b + 1);
        if (c == t.npos) continue;
        auto expiry = base::parse_int(t.substr(c + 1));
        // The expiry is in wall clock seconds and is itself already too late: a claim made at 1000
        // for 900 s still loads at 1899 and is deleted at 1900. An expiry that is no number has
        // its file deleted too.
        if (!expiry || expiry.value() <= now) {
            (void)fs_remove(cx, file);
            continue;
        }
        Claim cl;
        cl.owner = std::string(t.substr(0, a));
        cl.path = cl.match_path = std::string(t.substr(a + 1, b - a - 1));
        cl.note = std::string(t.substr(b + 1, c - b - 1));
        cl.expires = expiry.value();
        cl.file = file;
        out.push_back(std::move(cl));
    }
    return out;
}

// True when b is a or lies beneath it. The check for a slash keeps sibling names apart: /src
// covers /src/a.cpp but not /src2. It works one way only, so conflict tests call it in both
// directions.
bool claim_covers(std::string_view a, std::string_view b) {
    return a == b || (b.size() > a.size() && b.starts_with(a) && b[a.size()] == '/');
}

void claim_json(std::string& b, const Claim& c) {
    b += "{\"path\":";
    base::json_quote(b, c.path, Ai_Json);
    b += ",\"owner\":";
    base::json_quote(b, c.owner, Ai_Json);
    b += ",\"note\":";
    base::json_quote(b, c.note, Ai_Json);
    // The remaining time is worked out when printing, so it can be smaller than when the claim was
    // loaded.
    b += ",\"expires_in\":" + std::to_string(c.expires - base::wall_ns() / base::ns_per_s) + "}";
}

std::string claim_text(const Claim& c) {
    std::string s = c.path + "\t" + c.owner + "\t" +
                    std::to_string(c.expires - base::wall_ns() / base::ns_per_s) + " s";
    if (!c.note.empty()) s += "\t" + c.note;
    return s;
}

// Makes the operand absolute and cleans it, so that different spellings of a path can meet in one
// claim. The line break test runs on the joined path, since the current folder's name may hold one
// as well.
bool claim_path(Tool_Ctx& cx, std::string_view operand, std::string& out) {
    std::string p(operand);
    if (p.empty() || p[0] != '/') {
        auto cwd = fs_getcwd(cx);
        if (!cwd) {
            fail(cx, "cannot find the current folder.");
            return false;
        }
        p = *cwd + "/" + p;
    }
    if (has_line_break(p)) {
        std::string q(quotef(cx, operand));
        fail(cx, "%s has a line break in its name, which a claim cannot hold.", q.c_str());
        return false;
    }
    out = path_clean(p);
    return true;
}

// A name given by --owner wins over the environment. Without it, a KIVOTERM_SPLIT of 7 gives the
// owner split-7, so commands run in the same split share their claims.
bool claim_owner(Tool_Ctx& cx, std::string_view given, std::string& owner) {
    if (!given.empty()) owner = std::string(given);
    else {
        std::optional<std::string> split = run_lookup_env(cx, "KIVOTERM_SPLIT");
        if (!split || split->empty()) {
            fail(cx,
                 "Say who claims it with --owner NAME (inside an KivoTerm split the split is the "
                 "owner).");
            return false;
        }
        owner = "split-" + *split;
    }
    if (has_line_break(owner)) {
        fail(cx, "The owner's name cannot hold a line break.");
        return false;
    }
    return true;
}

// Accepts 0 to `most` and leaves `out` alone on failure, so a default set beforehand survives.
bool seconds_arg(std::string_view v, int64_t most, int64_t& out) {
    auto n = base::parse_int(v);
    if (!n || n.value() < 0 || n.value() > most) return false;
    out = n.value();
    return true;
}

constexpr Opt_Spec lock_specs[] = {
    {0, "owner", Opt_Arg::Required, 1},
    {0, "ttl", Opt_Arg::Required, 2},
    {0, "wait", Opt_Arg::Required, 3},
    {0, "note", Opt_Arg::Required, 4},
};

} // namespace

int ai_lock_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Ai_Parsed p;
    if (!ai_parse(cx, "lock", args, lock_specs, false, p)) return 1;
    if (p.help) return 0;
    int64_t ttl = 900, wait = 0;
    std::string_view owner_arg, note;
    for (const Opt_Found& f : p.found) {
        if (f.id == 1) owner_arg = f.value;
        else if (f.id == 4) note = f.value;
        else if (f.id == 2 && !seconds_arg(f.value, 86400, ttl)) {
            fail(cx, "%s takes a number of seconds from 0 to %d.", "--ttl", 86400);
            return 1;
        } else if (f.id == 3 && !seconds_arg(f.value, 3600, wait)) {
            fail(cx, "%s takes a number of seconds from 0 to %d.", "--wait", 3600);
            return 1;
        }
    }
    // A claim of 0 seconds would count as expired at its first loading, so the shortest is 1.
    if (ttl == 0) ttl = 1;
    if (p.operands.empty()) {
        fail(cx, "Name what to claim: kivotool ai lock PATH...");
        return 1;
    }
    if (has_line_break(note)) {
        fail(cx, "The note cannot hold a line break.");
        return 1;
    }
    std::string owner;
    if (!claim_owner(cx, owner_arg, owner)) return 1;
    // All paths are resolved before the store is touched, so a bad operand ends the command with
    // nothing claimed.
    std::vector<std::string> paths;
    for (std::string_view op : p.operands) {
        std::string path;
        if (!claim_path(cx, op, path)) return 1;
        paths.push_back(std::move(path));
    }
    std::string dir;
    if (!claims_dir(cx, dir)) return 1;
    int64_t start = base::monotonic_raw_ns();
    std::vector<Claim> held;
    // Each attempt takes the mutex afresh, rereads the claims and drops the mutex before sleeping;
    // holding it through the wait would keep other owners from unlocking.
    for (;;) {
        std::string mutex;
        if (!claims_mutex_take(cx, dir, mutex)) return 1;
        std::vector<Claim> claims = claims_load(cx, dir);
        // Cleared per attempt, so the final report names just the claims that blocked the last
        // one.
        held.clear();
        for (const std::string& path : paths)
            for (const Claim& c : claims)
                if (c.owner != owner &&
                    (claim_covers(c.match_path, path) || claim_covers(path, c.match_path)))
                    held.push_back(c);
        if (held.empty()) {
            // Counted from the moment of success, so time spent waiting does not shorten the
            // claim. Wall clock time is used because other processes must be able to compare it.
            int64_t expiry = base::wall_ns() / base::ns_per_s + ttl;
            std::string failed;
            for (const std::string& path : paths) {
                char name[32];
                // Sixteen hex digits, ".lock" and the closing zero take 22 of the 32 bytes.
                std::snprintf(name, sizeof name, "%016llx.lock",
                              static_cast<unsigned long long>(ai_hash(path)));
                std::string body =
                    owner + "\n" + path + "\n" + std::string(note) + "\n" + std::to_string(expiry);
                // Truncating lets an owner renew a claim: its own claims are no conflict, and the
                // same path leads to the same file, now with a new note and expiry.
                auto f =
                    fs_open(cx, dir + "/" + name, Open_Write | Open_Create | Open_Truncate, 0666);
                bool ok = bool(f);
                // A write may take only part of the data, so it repeats until nothing is left; an
                // error or a count of zero ends it as a failure.
                for (std::string_view rest = body; ok && !rest.empty();) {
                    Io_Result r = f->stream()->write(*f->stream(), rest.data(), rest.size());
                    if (r.err || r.count <= 0) ok = false;
                    else rest.remove_prefix(size_t(r.count));
                }
                if (!ok) failed = path;
            }
            (void)fs_remove(cx, mutex);
            if (!failed.empty()) {
                std::string q(quotef(cx, failed));
                fail(cx, "The claim on %s could not be written.", q.c_str());
                return 1;
            }
            std::string b;
            if (p.json) {
                b += "{\"locked\":true,\"expires_in\":" + std::to_string(ttl) + ",\"owner\":";
                base::json_quote(b, owner, Ai_Json);
                b += ",\"paths\":[";
                for (size_t i = 0; i < paths.size(); ++i) {
                    if (i) b += ",";
                    base::json_quote(b, paths[i], Ai_Json);
                }
                b += "],\"held\":[]}\n";
            } else {
                for (const std::string& path : paths)
                    b += "locked\t" + path + "\t" + owner + "\t" + std::to_string(ttl) + " s\n";
            }
            out_bytes(cx, b);
            return 0;
        }
        (void)fs_remove(cx, mutex);
        // Tested after an attempt, so a wait of 0 still tries once. With a wait of 1, attempts
        // follow about every 200 ms until a second has passed.
        if (base::monotonic_raw_ns() - start >= wait * base::ns_per_s) break;
        sleep_ms(200);
    }
    std::string b;
    if (p.json) {
        b += "{\"locked\":false,\"expires_in\":0,\"owner\":";
        base::json_quote(b, owner, Ai_Json);
        b += ",\"paths\":[],\"held\":[";
        for (size_t i = 0; i < held.size(); ++i) {
            if (i) b += ",";
            claim_json(b, held[i]);
        }
        b += "]}\n";
    } else {
        for (const Claim& c : held) b += "held\t" + claim_text(c) + "\n";
    }
    out_bytes(cx, b);
    return 1;
}

int ai_unlock_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    static constexpr Opt_Spec specs[] = {
        {0, "owner", Opt_Arg::Required, 1},
        {0, "all", Opt_Arg::None, 5},
        {0, "force", Opt_Arg::None, 6},
    };
    Ai_Parsed p;
    if (!ai_parse(cx, "unlock", args, specs, false, p)) return 1;
    if (p.help) return 0;
    bool all = false, force = false;
    std::string_view owner_arg;
    for (const Opt_Found& f : p.found) {
        if (f.id == 1) owner_arg = f.value;
        else if (f.id == 5) all = true;
        else if (f.id == 6) force = true;
    }
    // True in the two wrong cases: --all together with paths, and neither of them.
    if (all == !p.operands.empty()) {
        fail(cx, "Name what to let go of, or say --all: kivotool ai unlock (--all | PATH...)");
        return 1;
    }
    std::string owner;
    if (!claim_owner(cx, owner_arg, owner)) return 1;
    std::vector<std::string> paths;
    for (std::string_view op : p.operands) {
        std::string path;
        if (!claim_path(cx, op, path)) return 1;
        paths.push_back(std::move(path));
    }
    std::string dir, mutex;
    if (!claims_dir(cx, dir) || !claims_mutex_take(cx, dir, mutex)) return 1;
    int64_t count = 0;
    std::vector<Claim> refused;
    for (const Claim& c : claims_load(cx, dir)) {
        // --all picks only the caller's own claims, so --force changes nothing there. A named path
        // must match the claimed path exactly: with /src claimed, unlocking /src/a.cpp finds
        // nothing, reports 0 and still succeeds.
        bool chosen = (all && c.owner == owner) ||
                      std::find(paths.begin(), paths.end(), c.path) != paths.end();
        if (!chosen) continue;
        if (c.owner == owner || force) {
            (void)fs_remove(cx, c.file);
            ++count;
        } else {
            refused.push_back(c);
        }
    }
    std::string b;
    if (p.json) {
        b += "{\"unlocked\":" + std::to_string(count) + ",\"refused\":[";
        for (size_t i = 0; i < refused.size(); ++i) {
            if (i) b += ',';
            claim_json(b, refused[i]);
        }
        b += "]}\n";
    } else {
        b += "unlocked " + std::to_string(count) + "\n";
        for (const Claim& c : refused) b += "held\t" + claim_text(c) + "\n";
    }
    out_bytes(cx, b);
    (void)fs_remove(cx, mutex);
    return refused.empty() ? 0 : 1;
}

int ai_locks_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Ai_Parsed p;
    if (!ai_parse(cx, "locks", args, {}, false, p)) return 1;
    if (p.help) return 0;
    if (p.operands.size() > 1) {
        fail(cx, "Takes at most one path.");
        return 1;
    }
    std::string path;
    if (!p.operands.empty() && !claim_path(cx, p.operands[0], path)) return 1;
    std::string dir, mutex;
    if (!claims_dir(cx, dir) || !claims_mutex_take(cx, dir, mutex)) return 1;
    // The list is a copy, so the mutex can go before the output is built.
    std::vector<Claim> claims = claims_load(cx, dir);
    (void)fs_remove(cx, mutex);
    std::string b = p.json ? "{\"locks\":[" : "";
    bool first = true;
    for (const Claim& c : claims) {
        // Shows claims above the given path as well as beneath it: for /src/ui, both /src and
        // /src/ui/a.cpp appear. An empty path means no filter.
        if (!path.empty() && !claim_covers(c.path, path) && !claim_covers(path, c.path)) continue;
        if (p.json) {
            if (!first) b += ',';
            claim_json(b, c);
        } else {
            b += claim_text(c) + "\n";
        }
        first = false;
    }
    if (p.json) b += "]}\n";
    out_bytes(cx, b);
    return 0;
}

namespace {

// Checks the command line against the sub-command's options, then runs the terminal program's
// client sub-command of the same name with the arguments as given; its status is the answer.
int ai_forward(Tool_Ctx& cx, std::string_view name, std::span<const std::string_view> args,
               std::span<const Opt_Spec> specs) {
    // The parsed result serves only to reject bad options and answer help; the child receives the
    // original arguments.
    Ai_Parsed p;
    if (!ai_parse(cx, name, args, specs, false, p)) return 1;
    if (p.help) return 0;
    std::string program = term_program(cx);
    Process_Desc d;
    d.command = {program, std::string(name)};
    for (std::string_view a : args) d.command.emplace_back(a);
    d.stdin_fd = cx.in.fd >= 0 ? cx.in.fd : 0;
    d.stdout_fd = cx.out.fd >= 0 ? cx.out.fd : 1;
    d.stderr_fd = cx.err.fd >= 0 ? cx.err.fd : 2;
    // Output still buffered here must go out first, or it would appear after the child's.
    out_flush(cx);
    auto pid = fs_process_start(cx, d);
    if (!pid) {
        fail(cx, "KivoTerm's program could not be started: %s", program.c_str());
        return 1;
    }
    int st = 0;
    pid_t got;
    // A signal can interrupt the wait while the child still runs, so only that error is retried.
    while ((got = waitpid(*pid, &st, 0)) < 0 && errno == EINTR) {}
    if (got < 0) return -1;
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    // Follows the shell's convention: a child ended by signal 9 gives 137.
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

} // namespace

int ai_last_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    static constexpr Opt_Spec specs[] = {{0, "max-lines", Opt_Arg::Required, 1},
                                         {0, "split", Opt_Arg::Required, 2}};
    return ai_forward(cx, "last", args, specs);
}

int ai_errors_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    static constexpr Opt_Spec specs[] = {{0, "max", Opt_Arg::Required, 1},
                                         {0, "split", Opt_Arg::Required, 2}};
    return ai_forward(cx, "errors", args, specs);
}

int ai_agents_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    return ai_forward(cx, "agents", args, {});
}

} // namespace kt
