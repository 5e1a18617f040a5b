// Switching the bash and ksh rule sets on: their variables, the ksh default aliases and the
// parser's process-wide switches; ksh's hist, which the aliases history and r call, and the
// loading of functions from the folders of FPATH. Entry points: bash_mode_on, ksh_mode_on,
// bi_hist, ksh_autoload.
// Covered by tools/sh/test/vars_test.cpp, main_test.cpp and ksh_test.cpp.
#include <algorithm>
#include <unistd.h>

#include "base/clock.h"
#include "base/text_rows.h"
#include "tools/sh/exec.h"
#include "tools/sh/expand.h"
#include "tools/sh/run.h"
#include "tools/sh/shell.h"

namespace kivosh {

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
