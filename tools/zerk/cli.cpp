// The program's entry: the crash reporter first, then the role chosen by the first word of the
// command line, and for a script run: read, compile, run on a fresh machine, and turn the
// outcome into an exit code, a bus event and, for an uncaught error, a report.
// Entry point zerk_main() in cli.h; covered by tools/zerk/test/zerk_test.cpp.
#include "tools/zerk/cli.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "base/file.h"
#include "crash/report.h"
#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/bus.h"
#include "tools/zerk/core/compile.h"
#include "tools/zerk/core/fmt.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/sys.h"
#include "tools/zerk/core/write.h"
#include "tools/zerk/feedback.h"
#include "tools/zerk/guide.h"
#include "tools/zerk/report.h"

namespace zerk {

namespace {

constexpr const char* k_version = "1.0.2";
constexpr const char* k_web_address = "https://kivoterm.dev/zerk";
// Compile errors of a run shown in full; `zerk check` shows them all.
constexpr int k_mistakes_shown = 10;

// The script's machine lives until the process ends; kept here so nothing counts it as lost.
zerk_core::Vm* g_machine = nullptr;

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: zerk FILE [ARG...]\n"
                 "       zerk -e 'CODE' [ARG...]\n"
                 "       zerk check [--json] FILE...\n"
                 "       zerk fmt [--check] FILE... | zerk fmt -\n"
                 "       zerk --json-errors FILE [ARG...]\n"
                 "       zerk --llm [TOPIC] [--json]\n"
                 "       zerk report bug|idea TEXT [--email ADDRESS] | zerk report crash\n"
                 "       zerk --man | zerk --version\n"
                 "%s\n",
                 k_web_address);
}

[[noreturn]] void finish(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(code);
}

[[noreturn]] void run(const std::string& name, const std::string& source,
                      std::vector<std::string> args, bool json_errors,
                      const zerk_core::Compile_Options& options) {
    using namespace zerk_core;
    Vm* vm = new Vm;
    g_machine = vm;
    if (!vm_init(vm)) {
        std::fprintf(stderr, "zerk: the system refused the memory a machine needs\n");
        finish(1);
    }
    vm->script_name = name;
    vm->script_args = std::move(args);
    if (env_set("ZERK_GC_STRESS")) {
        vm->heap.collect_always = true;
        vm->heap.threshold = -1;
    }
    Proto* top = nullptr;
    std::vector<Compile_Error> errors = compile(vm, source, name, &top, options);
    if (!errors.empty()) {
        std::string out;
        if (json_errors) {
            Report r;
            r.ok = false;
            r.file = name;
            fill_report(vm, r, errors);
            out = report_json(r);
        } else {
            print_mistakes(out, vm, name, source, errors, k_mistakes_shown);
        }
        (void)base::write_all(2, out);
        finish(1);
    }
    crash_note();
    vm->bus = bus_join(k_version, name, vm->script_args);
    bool ok = run_script(vm, top);
    // Output the script could not write ends it as a broken pipe would, unless it already ended
    // with another code.
    if (!flush_output(vm) && ok && vm->exit_code == 0) vm->exit_code = k_broken_output_exit;
    spawn_stop_all(vm);
    int code;
    if (!ok) {
        code = 1;
        std::string cmd;
        Value c = map_get_text_key(vm, "cmd");
        if (is_text(c)) cmd = std::string(text_view(c));
        int n = err_file_number(vm, vm->err_line);
        std::string file = n > 0 ? vm->files[static_cast<size_t>(n - 1)]->path : name;
        bus_leave(vm->bus, "zerk.failed", 1, vm->message, zerk_core::line_of(vm->err_line), file,
                  cmd, "");
        std::string out = json_errors ? report_json(runtime_error_report(vm, name))
                                      : runtime_error_text(vm, name, source);
        (void)base::write_all(2, out);
    } else if (g_interrupted.load()) {
        code = static_cast<int>(vm->exit_code);
        bus_leave(vm->bus, "zerk.quit", vm->exit_code, "", 0, "", "", "stopped (Ctrl+C or TERM)");
    } else if (vm->exit_code != 0) {
        code = static_cast<int>(vm->exit_code);
        std::string text = "exit(" + std::to_string(vm->exit_code) + ")";
        bus_leave(vm->bus, "zerk.failed", vm->exit_code, text, 0, "", "", "");
    } else {
        code = 0;
        bus_leave(vm->bus, "zerk.done", 0, "", 0, "", "", "");
    }
    finish(code);
}

} // namespace

int zerk_main(const std::vector<std::string>& words) {
    bool test_mode = env_set("ZERK_TEST");
    // The family's crash reporter, in the runtime's own folder; standard error stays.
    const char* crash_folder = std::getenv("ZERK_CRASH_DIR");
    crashreport::install("Zerk", k_version, "zerk",
                         test_mode && crash_folder && *crash_folder ? crash_folder : "", test_mode,
                         false);
    // Memory the C++ library asks for (texts, lists of the runtime's own) ends the same way as
    // the heap's: a message, not a crash.
    std::set_new_handler(zerk_core::out_of_memory);

    if (words.empty()) {
        usage(stdout);
        return 2;
    }
    const std::string& first = words[0];
    std::vector<std::string> rest(words.begin() + 1, words.end());
    if (first == "-h" || first == "--help") {
        usage(stdout);
        return 0;
    }
    if (first == "--version") {
        std::printf("zerk %s\n%s\n", k_version, k_web_address);
        return 0;
    }
    if (first == "report") return report_main(rest);
    if (first == "--man") return man_page(k_version, k_web_address);
    if (first == "--crash-test" && test_mode) {
        raise(SIGSEGV);
        return 1;
    }
    if (first == "ps" || first == "events") return zerk_core::bus_cli(first, rest);
    if (first == "--bus") {
        zerk_core::bus_broker_main();
        return 0;
    }
    zerk_core::Compile_Options options;
    const char* arity = std::getenv("ZERK_ARITY");
    if (arity && std::strcmp(arity, "run") == 0) options.arity_check = false;
    if (first == "--builtins") {
        // The built-in table as it stands: name, least and most values, signature.
        std::string out;
        for (int row = 0; row < zerk_core::k_builtin_count; ++row) {
            zerk_core::Arity a = zerk_core::builtin_arity(row);
            out += std::string(zerk_core::builtin_table[row].name) + "\t" +
                   std::to_string(a.least) + "\t" +
                   (a.most < 0 ? std::string("-") : std::to_string(a.most)) + "\t" +
                   zerk_core::builtin_table[row].signature + "\n";
        }
        return base::write_all(1, out) ? 0 : 1;
    }
    if (first == "--llm") return llm_main(rest, k_version);
    if (first == "fmt") return zerk_core::format_files(rest);
    if (first == "check") return check_main(rest, options);

    bool json_errors = env_set("ZERK_JSON_ERRORS");
    size_t at = 0;
    if (first == "--json-errors") {
        json_errors = true;
        if (words.size() < 2) {
            usage(stdout);
            return 2;
        }
        at = 1;
    }
    const std::string& word = words[at];
    if (word == "-e") {
        if (at + 1 >= words.size()) {
            std::fputs("zerk: -e needs the code to run\n", stderr);
            return 2;
        }
        run("-e", words[at + 1],
            std::vector<std::string>(words.begin() + static_cast<long>(at) + 2, words.end()),
            json_errors, options);
    }
    std::string source;
    if (!zerk_core::read_script(word, source)) {
        std::fprintf(stderr, "zerk: can't read %s\n", word.c_str());
        return 2;
    }
    run(word, source,
        std::vector<std::string>(words.begin() + static_cast<long>(at) + 1, words.end()),
        json_errors, options);
}

} // namespace zerk
