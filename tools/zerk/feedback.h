// Reports to the maker: bugs and ideas typed on the command line, the runtime's own crash
// reports (shown, then sent only when the person says yes), each after a ticket and a proof of
// work from the feedback endpoint; and the note before a run that a crash report is waiting.
// Defined in feedback.cpp; covered by tools/zerk/test/feedback_test.cpp.
#pragma once

#include <string>
#include <vector>

namespace zerk {

// `zerk report bug|idea TEXT [--email ADDRESS]` and `zerk report crash [--yes]`: the exit code.
int report_main(const std::vector<std::string>& words);
// Before a script runs in a terminal: one line on standard error about a crash report not yet
// shown, once per report.
void crash_note();

// ZERK_CRASH_DIR in test mode, else the crash reporter's folder for the product.
std::string crash_dir();
// ZERK_FEEDBACK_API in test mode when it names a loopback server, else the maker's endpoint.
std::string feedback_url();
// The first counter n from 0 for which SHA-256(ticket ":" n) starts with `bits` zero bits, in
// decimal; empty when none below 2^28 does.
std::string proof_of_work(const std::string& ticket, int bits);
// Turns the raw crash records of the folder into their scrubbed .json and .txt reports.
void build_reports(const std::string& folder);
// The newest report of the folder not yet sent (nor noted, with skip_asked), as its path without
// ".json"; empty when there is none.
std::string newest_report(const std::string& folder, bool skip_asked);

} // namespace zerk
