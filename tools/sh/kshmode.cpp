// Switching the bash and ksh rule sets on: their variables, the ksh default aliases and the
// parser's process-wide switches. Entry points: bash_mode_on, ksh_mode_on.
// Covered by tools/sh/test/vars_test.cpp and main_test.cpp.
#include <ctime>
#include <unistd.h>

#include "tools/sh/shell.h"

namespace kivosh {

void bash_mode_on(Shell& sh) {
    if (sh.bash_mode) return;
    sh.bash_mode = true;
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    sh.seconds_base = int64_t(ts.tv_sec);
    sh.random_state = uint64_t(sh.pid) * 11400714819323198485ull ^
                      (uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec));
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
    if (sh.ksh_mode) return;
    bash_mode_on(sh);
    sh.ksh_mode = true;
    var_set(sh, "KSH_VERSION", "Version AJM 93u+ 2012-08-01 kivosh", false);
    shopt_set(sh, Shopt::Extglob, true);
    sh.coproc_read_slot = -1;
    sh.coproc_write_slot = -1;
    static const std::pair<const char*, const char*> aliases[] = {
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
    for (auto& [name, text] : aliases)
        if (!sh.aliases.find(name)) sh.aliases.put(name, Str(text));
}

} // namespace kivosh
