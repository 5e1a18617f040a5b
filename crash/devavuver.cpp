// The crash folders, the terminal program's arming of the reporter and the crash test.
// Covered by crash/test/report_test.cpp.
#include "crash/devavuver.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

#include "crash/report.h"
#include "kivopdf/spawn/spawn.h"

namespace devavuver {

namespace {

// Decides where crash records go and how the reporter is armed, and crashes on purpose to try it.
// Environment variables steer the choices, an empty one counting as unset: KIVOTERM_HOME moves the
// folders, and it or KIVO_TEST makes under_test true, which lets the server address be replaced
// and keeps standard error in place unless the crash test is asked for. install picks its folder
// through dir_for, which builds on base_dir, while crash_test writes its lines first and then ends
// the process in the way asked for.
bool env_set(const char* name) {
    const char* v = getenv(name);
    return v && *v;
}

bool under_test() { return env_set("KIVOTERM_HOME") || env_set("KIVO_TEST"); }

constexpr const char* report_server = "https://kivoterm.dev/api/v1/feedback";

// An empty first variable falls through to the second; with neither set the result is empty.
std::string env_or(const char* first, const char* second) {
    const char* v = getenv(first);
    if (!v || !*v) v = getenv(second);
    return v ? v : "";
}

// A store to address 0, through a pointer the compiler cannot see is null.
[[noreturn]] void null_store() {
    static volatile uintptr_t zero = 0;
    *reinterpret_cast<volatile int*>(zero) = 1;
    std::_Exit(2);
}

[[noreturn]] void crash_bounds(size_t arg_count) {
    uint64_t items[4] = {1, 2, 3, 4};
    // Far past the 4 items for a real argument count: with 2 arguments the message names index 22.
    const size_t index = arg_count + 20;
    if (index >= std::size(items)) {
        char message[96];
        std::snprintf(message, sizeof message, "index %zu is out of range for a length of 4",
                      index);
        crashreport::on_assertion_failure("bounds check", message, __FILE__, __LINE__, 0);
    }
    std::printf("%llu\n", (unsigned long long)items[index]);
    std::_Exit(2);
}

[[noreturn]] void crash_assert() {
    crashreport::on_assertion_failure("assertion", "a crash test assertion on purpose", __FILE__,
                                      __LINE__, 0);
}

// Names the computer and the user in the environment when it does not, so the crash test's
// lines carry both for the report to scrub.
void name_computer_and_user() {
    const char* host = getenv("HOSTNAME");
    if (!host || strlen(host) < 3) {
        // Zero-filled and offered one byte short, so the name ends in a zero even if gethostname
        // cuts it.
        char name[256] = {};
        if (gethostname(name, sizeof name - 1) == 0) {
            std::string h = name;
            // Keeps the short name, "box" of "box.lan"; a leading dot is left alone, as cutting
            // there would leave nothing.
            if (size_t dot = h.find('.'); dot != std::string::npos && dot != 0) h.resize(dot);
            if (h.size() >= 3) setenv("HOSTNAME", h.c_str(), 1);
        }
    }
    const char* user = getenv("USER");
    const char* login = getenv("LOGNAME");
    // Either name of three or more characters is enough; only when both fall short is the
    // effective user's account looked up.
    if ((!user || strlen(user) < 3) && (!login || strlen(login) < 3))
        if (passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) setenv("USER", pw->pw_name, 1);
}

} // namespace

std::string base_dir() {
    if (env_set("KIVOTERM_HOME")) return std::string(getenv("KIVOTERM_HOME")) + "/state/crashes";
    return crashreport::default_dir("KivoTerm");
}

std::string dir_for(Crash_Program program) {
    std::string dir = base_dir();
    switch (program) {
    case Crash_Program::Host: dir += "/host"; break;
    case Crash_Program::Shell: dir += "/kivosh"; break;
    default: break;
    }
    return dir;
}

std::string api_url() {
    if (!under_test()) return report_server;
    const char* v = getenv("KIVOTERM_CRASH_API");
    const std::string_view a = v ? v : "";
    // A ':' or '/' must follow the loopback address, so a longer host name that merely begins with
    // it is refused.
    if (a.size() > 16 && (a.starts_with("http://127.0.0.1:") || a.starts_with("http://127.0.0.1/")))
        return std::string(a);
    return report_server;
}

bool install(std::span<const std::string> args) {
    bool host = false, crash_test = false, listed = false;
    for (const std::string& a : args) {
        host = host || a == "--host";
        crash_test = crash_test || a == "--crash-test";
        for (const char* w : {"-V", "-h", "ctl", "send", "--help", "config", "--host", "--version",
                              "--crash-test", "--bench-headless", "--install-terminfo"})
            listed = listed || a == w;
    }
    // The order decides: test homes win, then no arguments or --host send standard error to the
    // log, then a first word without a dash keeps it, and other options keep it only if one is
    // listed. Outside test homes "ctl" gives true and "--host -V" false.
    bool stays;
    if (under_test()) stays = true;
    else if (args.empty() || host) stays = false;
    else if (!args[0].empty() && args[0][0] != '-') stays = true; // a sub-command
    else stays = listed;
    if (crash_test) stays = false; // the test's lines belong in the report
    std::string program = crashreport::program_name();
    if (host) program += " --host";
    crashreport::install("KivoTerm", "1.0.1", program,
                         dir_for(host ? Crash_Program::Host : Crash_Program::Terminal),
                         under_test(), !stays);
    return stays;
}

int crash_test(std::string_view kind, size_t arg_count) {
    std::fprintf(stderr, "crash-test: crashing on purpose, %.*s\n", int(kind.size()), kind.data());
    // Runs before the lines below, which read the variables it may set.
    name_computer_and_user();
    std::fprintf(stderr, "crash-test: opened %s/Documents/secret plans 2026.pdf\n",
                 env_or("HOME", "USERPROFILE").c_str());
    std::fprintf(stderr, "crash-test: account %s on computer %s wrote to ann.lee@example.com\n",
                 env_or("USER", "USERNAME").c_str(), env_or("HOSTNAME", "COMPUTERNAME").c_str());
    // A crash skips the usual flush at exit, so the lines go out now.
    std::fflush(stderr);
    if (kind == "null") null_store();
    if (kind == "div0") __builtin_trap();
    if (kind == "panic")
        crashreport::on_assertion_failure("panic", "a crash test panic on purpose", __FILE__,
                                          __LINE__, 0);
    if (kind == "abort") std::abort();
    if (kind == "bounds") crash_bounds(arg_count);
    if (kind == "assert") crash_assert();
    if (kind == "thread") {
        // A thread of the program's own kind, with its alternate signal stack.
        spawn::Thread* t = spawn::rec_new(nullptr, [](void*) { null_store(); });
        // Waits for the thread, or the main one could return 2 before the crash happens.
        spawn::thread_join(t);
    }
    return 2;
}

} // namespace devavuver
