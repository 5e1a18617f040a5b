// The audit log "ai-audit.log": one line per request that reached a command and per action the
// program took by itself, "time TAB caller TAB request TAB outcome LF", appended by whoever
// writes it (no lock: each line is one write of its own); typed texts never reach it, only
// their length. Entry points: audit_time_text, audit_line, audit_write, go_audit.
// Covered by ctl/test/audit_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ctl/word.h"
#include "ctl/words.h"

namespace ctl {

// "2026-12-18 04:46:31.123456789 +0000 UTC" for nanoseconds since 1970.
std::string audit_time_text(int64_t wall_ns);

// The request as the log shows it, in its word's form (Audit_Form): the first word; for a word
// that carries text, the split word and the length of the rest; for panel typing the length of
// the text; for the second-word form only that; else every word.
std::string audit_line(Audit_Form form, const Words& words);

// Appends one line now, on this thread; a log that cannot be opened costs the line silently.
// The file is created readable by the user alone.
void audit_write(const std::string& path, std::string_view caller, std::string_view request,
                 std::string_view outcome);

// An action the program took by itself: written with the outcome "fired" on a short thread of
// its own, so the caller never waits.
void go_audit(const std::string& path, std::string_view caller, std::string_view request);

} // namespace ctl
