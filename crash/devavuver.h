// Where the family's programs keep their crash records, how the terminal program arms the crash
// reporter, and the crash test that tries the whole chain on purpose.
// Entry points: base_dir, dir_for, api_url, install, crash_test, reports_run,
// offer_fill, offer_begin. Covered by crash/test/report_test.cpp and crash/test/offer_test.cpp.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "crash/offer.h"

namespace devavuver {

enum class Crash_Program { Terminal = 0, Host = 1, Shell = 2 };

// KIVOTERM_HOME/state/crashes under test homes, else the state folder's kivoterm/crashes.
std::string base_dir();
// The root for the window program, its "host" and "kivosh" folders for the others.
std::string dir_for(Crash_Program program);
// The report server's base address: the maker's; under test (KIVO_TEST or KIVOTERM_HOME) a
// KIVOTERM_CRASH_API on this machine ("http://127.0.0.1:" or "http://127.0.0.1/" and more)
// replaces it, and nothing else can.
std::string api_url();
// Arms the reporter for the arguments after the program name; true when standard error stays
// where it is (command-line runs and test homes), false when it went to the session log.
bool install(std::span<const std::string> args);
// Crashes the way `kind` names, after writing personal details to standard error for the report
// to scrub; returns 2 when the kind is unknown (no crash). arg_count: the arguments after the
// program name.
int crash_test(std::string_view kind, size_t arg_count);
// The records the session host and the shell left in their folders move to the root, and every
// raw record there becomes a report (crashreport::finalize).
void reports_run();
// The terminal's offer: product, version, folder, server and the page's texts, state None.
void offer_fill(crashreport::Offer& offer);
// On its own thread: the host's and the shell's records moved to the root, then the offer
// started (crashreport::offer_start).
void offer_begin(crashreport::Offer& offer);

} // namespace devavuver
