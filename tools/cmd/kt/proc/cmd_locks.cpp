// locks: which processes hold each PATH (open, mapped, locked, or working in a folder), as a table
// or JSON; --kill offers to end them. Entry point locks_main; rows in
// tools/cmd/test/port_locks_test.cpp.
#include <algorithm>
#include <string>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/proc/locks_linux.h"
#include "tools/cmd/kt/proc/procinfo.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

constexpr char locks_help[] =
    "Usage: locks [OPTION]... PATH...\n"
    "Show which processes hold a file or folder: have it open or mapped, lock it, or\n"
    "work in it (a folder is held by a process whose working folder is in it, or that\n"
    "has a file inside it open). This is what keeps a file from being deleted, moved\n"
    "or overwritten, and a folder from being deleted.\n"
    "\n"
    "      --json         one JSON array, an object per PATH\n"
    "      --kill         end the processes found, after showing them and asking once\n"
    "  -y, --yes          with --kill: do not ask\n"
    "      --force        with --kill: end them without asking them to stop first\n"
    "      --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "The system's own processes are never ended. A process of another account may\n"
    "be hidden from you; locks says how many it could not look into (Linux: run as\n"
    "root to see all). Nothing is ever downloaded from a cloud folder: a file that\n"
    "is not on this computer is not opened, only listed.\n"
    "Exit status: 0 when something holds a PATH, 1 when nothing does, 2 on an error.\n";

enum Locks_Opt : int { L_Json = 1, L_Kill, L_Yes, L_Force };

constexpr Opt_Spec locks_opts[] = {
    {0, "json", Opt_Arg::None, L_Json},   {0, "kill", Opt_Arg::None, L_Kill},
    {'y', "yes", Opt_Arg::None, L_Yes},   {0, "force", Opt_Arg::None, L_Force},
    {0, "help", Opt_Arg::None, Opt_Help}, {0, "version", Opt_Arg::None, Opt_Version},
};

std::string plural(const char* fmt, std::string_view path, int64_t n, const char* many) {
    std::string out(path);
    char buf[200];
    snprintf(buf, sizeof buf, fmt, (long long)n, n == 1 ? "" : many);
    return out + buf;
}

// One hit as the HOLDS column describes it.
std::string describe(const Lock_Hit& h, const std::string& abs) {
    std::string d = h.kind == "folder"                       ? "working folder"
                    : h.kind == "root"                       ? "root folder"
                    : h.kind == "lock" || h.kind == "mapped" ? std::string(h.kind)
                                                             : "open";
    if (h.path.empty() || h.path == abs) return d;
    std::string_view shown = h.path;
    if (abs == "/" && shown.starts_with("/")) shown.remove_prefix(1);
    else if (shown.size() > abs.size() && shown.starts_with(abs) && shown[abs.size()] == '/')
        shown.remove_prefix(abs.size() + 1);
    return d + ": " + std::string(shown);
}

int locks_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result parsed = opts_parse(cx, args, Opt_Set{locks_opts, 0, false});
    if (!parsed.ok) return 2;
    bool json = false, kill = false, yes = false, force = false;
    for (const Opt_Found& f : parsed.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, locks_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case L_Json: json = true; break;
        case L_Kill: kill = true; break;
        case L_Yes: yes = true; break;
        case L_Force: force = true; break;
        }
    }
    if (parsed.operands.empty()) {
        fail_usage(cx, "missing operand");
        return 2;
    }
    int32_t own = int32_t(getpid());
    std::string out;
    if (json) out += '[';
    bool first_object = true;
    int status = 1;
    std::vector<Proc_Info> kill_list;
    for (std::string_view path : parsed.operands) {
        auto st = fs_stat(cx, path, true);
        if (!st) {
            fail(cx, "cannot access %s: %s", quote(path).data(), err_text(st.error()).data());
            status = 2;
            continue;
        }
        auto lex = fs_lexabs(cx, path);
        std::string abs = lex ? *lex : std::string(path);
        auto real = fs_realpath(cx, abs);
        Lock_Target t;
        t.real_path = real ? *real : abs;
        t.folder = st->kind == File_Kind::Directory;
        t.major = major(st->dev);
        t.minor = minor(st->dev);
        t.inode = st->ino;
        Lock_Scan scan = locks_plat_find(cx, t);

        std::vector<int32_t> holders;
        for (const Lock_Hit& h : scan.hits)
            if (h.pid != own && std::find(holders.begin(), holders.end(), h.pid) == holders.end())
                holders.push_back(h.pid);
        std::sort(holders.begin(), holders.end());
        Proc_Table procs = proc_infos(holders);
        for (int32_t pid : holders) {
            bool known = false;
            for (const Proc_Info& p : kill_list) known = known || p.pid == pid;
            if (!known) kill_list.push_back(procs[pid]);
        }
        if (!holders.empty() && status == 1) status = 0;
        int64_t items = 0;
        if (t.folder) {
            auto entries = read_entries(cx, abs, false);
            if (entries) items = int64_t(entries->size());
        }

        if (json) {
            if (!first_object) out += ',';
            first_object = false;
            out += '{';
            json_field_str(out, "path", path, true);
            json_field_str(out, "absolute", abs, false);
            json_field_bool(out, "directory", t.folder);
            json_field_bool(out, "in_use", !holders.empty());
            out += ",\"holders\":[";
            for (size_t i = 0; i < holders.size(); i++) {
                if (i) out += ',';
                out += '{';
                proc_info_json(out, procs[holders[i]]);
                out += ",\"holds\":[";
                bool first_hit = true;
                for (const Lock_Hit& h : scan.hits) {
                    if (h.pid != holders[i]) continue;
                    if (!first_hit) out += ',';
                    first_hit = false;
                    out += '{';
                    json_field_str(out, "kind", h.kind, true);
                    json_field_str(out, "path", h.path, false);
                    out += '}';
                }
                out += "]}";
            }
            out += ']';
            json_field_int(out, "uninspected", scan.uninspected, false);
            if (t.folder) json_field_int(out, "items", items, false);
            out += ",\"notes\":[";
            for (size_t i = 0; i < scan.notes.size(); i++) {
                if (i) out += ',';
                base::json_quote(out, scan.notes[i], Proc_Json);
            }
            out += "]}";
            continue;
        }

        if (holders.empty()) {
            out += std::string(path) + ": not in use\n";
        } else {
            out += plural(" is held by %lld process%s:\n", path, int64_t(holders.size()), "es");
            std::vector<std::vector<std::string>> table;
            table.push_back({"PID", "PROGRAM", "USER", "STARTED", "HOLDS", "FOLDER"});
            for (int32_t pid : holders) {
                const Proc_Info& p = procs[pid];
                std::string holds;
                int shown = 0, rest = 0;
                for (const Lock_Hit& h : scan.hits) {
                    if (h.pid != pid) continue;
                    if (shown == 3) {
                        rest++;
                        continue;
                    }
                    if (shown++) holds += "; ";
                    holds += describe(h, abs);
                }
                if (rest) holds += "; and " + std::to_string(rest) + " more";
                table.push_back({std::to_string(pid), p.program, p.user == "-" ? "" : p.user,
                                 started_text(cx, p.started), holds, p.folder});
            }
            append_columns(out, table);
        }
        if (items >= 1)
            out +=
                plural(": holds %lld item%s, so it can only be removed with its contents (rm -r)\n",
                       path, items, "s");
        for (const std::string& note : scan.notes) out += std::string(path) + ": " + note + "\n";
        if (scan.uninspected >= 1)
            out += plural(": %lld process%s could not be looked into (they belong to the system "
                          "or to another account)\n",
                          path, scan.uninspected, "es");
    }
    if (json) out += "]\n";
    out_bytes(cx, out);
    if (!kill || kill_list.empty()) return status;
    int k = kill_offer(cx, kill_list, yes, force);
    return k != 0 ? k : status;
}

} // namespace

Tool_Cmd locks_cmd() {
    return {"locks", locks_main, "show which processes hold a file or folder", false, locks_help};
}

} // namespace kt
