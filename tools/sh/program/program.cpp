// The kivosh program: the crash reporter armed first, then the shell's executor with the line
// editor, run by kivosh::main. `kivosh --crash-test [KIND]` crashes on purpose, so that the
// record, the report and its offer by the terminal can be tried; covered by
// tools/sh/test/main_test.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "crash/devavuver.h"
#include "crash/report.h"
#include "tools/sh/edit/lineedit.h"
#include "tools/sh/exec.h"
#include "tools/sh/run.h"

int main(int argc, char** argv) {
    // Records go beside the terminal's, in its "kivosh" folder (made private, as the shell
    // makes it), for the terminal to offer. Standard error goes to the session log only for
    // the crash test, whose lines belong in the report.
    int crash_test_at = 0;
    for (int i = 1; i < argc && !crash_test_at; ++i)
        if (std::strcmp(argv[i], "--crash-test") == 0) crash_test_at = i;
    const bool crash_test = crash_test_at > 0;
    // A start only arms the handlers: the rest of a record is found when a crash writes it,
    // and the folder is made only when the arming's existence test finds nothing.
    const std::string folder = devavuver::dir_for(devavuver::Crash_Program::Shell);
    const bool test = kivosh::env_nonempty("KIVO_TEST") || kivosh::env_nonempty("KIVOTERM_HOME");
    const char* name = argc > 0 && argv[0] ? argv[0] : "";
    if (const char* slash = std::strrchr(name, '/')) name = slash + 1;
    if (crash_test) {
        crashreport::install("KivoTerm", "1.0.1", name, folder, test, true);
    } else {
        // The light arming keeps no session log of its own; the last one (a crash test's)
        // still becomes "session-prev.log", as every start turns it over.
        const std::string log = folder + "/session.log", prev = folder + "/session-prev.log";
        unlink(prev.c_str());
        rename(log.c_str(), prev.c_str());
        crashreport::install_light("KivoTerm", "1.0.1", name, folder, test);
    }
    if (crash_test)
        return devavuver::crash_test(crash_test_at + 1 < argc ? argv[crash_test_at + 1] : "null",
                                     size_t(argc - 1));
    kivosh::Shell_Services services = kivosh::executor_services();
    kivosh::interactive_services(services);
    kivosh::main(argc, argv, environ, services);
}
