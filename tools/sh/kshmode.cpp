// Switching the bash and ksh rule sets on: their variables, the ksh default aliases and the
// parser's process-wide switches; ksh's hist, which the aliases history and r call, and the
// loading of functions from the folders of FPATH. Entry points: bash_mode_on, ksh_mode_on,
// bi_hist, ksh_autoload.
// Covered by tools/sh/test/vars_test.cpp, main_test.cpp and ksh_test.cpp.
#include <algorithm>
#include <sys/utsname.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/text_rows.h"
#include "tools/sh/exec.h"
#include "tools/sh/expand.h"
#include "tools/sh/run.h"
#include "tools/sh/shell.h"

namespace kivosh {

namespace {

void put_array(Shell& sh, std::string_view name, const std::vector<std::string>& items) {
    Var v;
    v.kind = Var_Kind::Indexed;
    v.set = true;
    v.arr = std::make_unique<Arr>();
    for (size_t i = 0; i < items.size(); ++i) arr_index_put(*v.arr, int64_t(i), items[i]);
    var_put(sh.vars, name, std::move(v));
}

// The variables bash sets at its start. EUID and UID come from the process, never from the
// environment (scripts test them for root), and cannot be changed.
void bash_own_vars(Shell& sh) {
    auto fixed_int = [&](std::string_view name, int64_t value) {
        Var v;
        v.set = v.integer = v.readonly = true;
        v.value = Str(int_text(value));
        var_put(sh.vars, name, std::move(v));
    };
    fixed_int("EUID", int64_t(geteuid()));
    fixed_int("UID", int64_t(getuid()));
    auto if_unset = [&](std::string_view name, std::string_view value) {
        const Var* v = sh.vars.find(name);
        if (!v || !v->set) var_set(sh, name, value, false);
    };
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) if_unset("HOSTNAME", host);
    utsname u{};
    std::string machine = uname(&u) == 0 ? u.machine : "unknown";
    bool pc = machine == "x86_64" ||
              (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86");
    if_unset("HOSTTYPE", machine);
    if_unset("OSTYPE", "linux-gnu");
    if_unset("MACHTYPE", machine + (pc ? "-pc" : "-unknown") + "-linux-gnu");
    if_unset("OPTERR", "1");

    // The primary group first, then the others the process belongs to.
    std::vector<std::string> groups{int_text(int64_t(getgid()))};
    int n = getgroups(0, nullptr);
    std::vector<gid_t> list(size_t(n > 0 ? n : 0));
    if (n > 0 && getgroups(n, list.data()) == n)
        for (gid_t g : list)
            if (g != getgid()) groups.push_back(int_text(int64_t(g)));
    put_array(sh, "GROUPS", groups);
}

} // namespace

void bash_mode_on(Shell& sh) {
    if (bash_rules(sh)) return;
    sh.dialect = Dialect::Bash;
    int64_t now = base::wall_ns();
    sh.dyn.seconds_base = now / base::ns_per_s;
    sh.dyn.random_state = uint64_t(sh.pid) * kRandom_Seed_Spread ^ uint64_t(now);
    var_set(sh, "BASH_VERSION", "5.2.0(1)-kivosh", false);

    Var info;
    info.kind = Var_Kind::Indexed;
    info.set = true;
    info.arr = std::make_unique<Arr>();
    const char* parts[] = {"5", "2", "0", "1", "release", "kivosh"};
    for (int i = 0; i < 6; ++i) arr_index_put(*info.arr, i, parts[i]);
    Var* old = sh.vars.find("BASH_VERSINFO");
    if (!old || !old->readonly) var_put(sh.vars, "BASH_VERSINFO", std::move(info));

    const Var* bash = sh.vars.find("BASH");
    if (!bash || !bash->set) var_set(sh, "BASH", sh.dollar0, false);
    bash_own_vars(sh);
    bash_script_args(sh);
}

void bash_script_args(Shell& sh) {
    // The script's arguments, last first, and their count (bash keeps no more frames than
    // that unless asked to debug).
    std::vector<std::string> argv;
    for (auto it = sh.params.rbegin(); it != sh.params.rend(); ++it) argv.emplace_back(it->view());
    put_array(sh, "BASH_ARGC", {int_text(int64_t(sh.params.size()))});
    put_array(sh, "BASH_ARGV", argv);
}

void ksh_mode_on(Shell& sh) {
    if (ksh_rules(sh)) return;
    bash_mode_on(sh);
    sh.dialect = Dialect::Ksh;
    var_set(sh, "KSH_VERSION", kKsh_Version, false);
    shopt_set(sh, Shopt::Extglob, true);
    sh.ksh.coproc_read_slot = -1;
    sh.ksh.coproc_write_slot = -1;
    static constexpr std::pair<std::string_view, std::string_view> aliases_source[] = {
        {"autoload", "typeset -fu"},
        {"command", "command "},
        {"compound", "typeset -C"},
        {"float", "typeset -lE"},
        {"functions", "typeset -f"},
        {"hash", "alias -t --"},
        {"history", "hist -l"},
        {"integer", "typeset -li"},
        {"nameref", "typeset -n"},
        {"nohup", "nohup "},
        {"r", "hist -s"},
        {"redirect", "command exec"},
        {"source", "command ."},
        {"stop", "kill -s STOP"},
        {"suspend", "kill -s STOP $$"},
        {"times", "{ { time;} 2>&1;}"},
        {"type", "whence -v"},
    };
    static constexpr auto aliases =
        base::text_rows<aliases_source, &std::pair<std::string_view, std::string_view>::first,
                        &std::pair<std::string_view, std::string_view>::second>();
    for (const auto& [name, text] : aliases)
        if (!sh.aliases.find(name)) sh.aliases.put(name, Str(text));
}

bool ksh_autoload(Shell& sh, std::string_view name) {
    std::string fpath;
    if (!var_lookup(sh, "FPATH", &fpath)) return false;
    for (size_t i = 0; i <= fpath.size();) {
        size_t e = std::min(fpath.find(':', i), fpath.size());
        std::string folder = fpath.substr(i, e - i);
        i = e + 1;
        if (folder.empty()) continue;
        // A file of the function's name: the first folder that has a readable one is run.
        Tree_Ref tree = tree_from_file(sh_path(sh, folder + "/" + std::string(name)));
        if (!tree) continue;
        int64_t line = sh.lineno;
        run_tree(sh, std::move(tree), 1, "");
        sh.lineno = line;
        return sh.functions.find(name) != nullptr;
    }
    return false;
}

int64_t bi_hist(Shell& sh, std::vector<std::string>& args) {
    // The history editor fc, when this shell has one (the line editor may add it).
    if (Builtin fc = builtin_find(sh, "fc").handler) {
        std::vector<std::string> words = args;
        words[0] = "fc";
        return fc(sh, words);
    }
    shell_error(sh, "hist: no command history");
    return 1;
}

} // namespace kivosh
