// Crash reports from raw records: on a later, healthy start every "crash-*.raw" of a crash
// folder becomes a report with a stable signature and scrubbed free text, written beside it as
// ".json" (what is offered and sent) and ".txt" (for people); the raw file then goes, and crash
// files older than 30 days are cleared away.
// Entry points: finalize, raw_parse, build_report, signature_of, report_text, report_json,
// system_identity. Covered by crash/test/build_test.cpp.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "crash/scrub.h"

namespace crashreport {

struct Frame {
    std::string module; // the file name alone
    std::string offset; // as written: "0x29d90"
    std::string function;
};

struct Report {
    int64_t schema = 1;
    std::string signature, product, version, program, platform, os, arch, renderer, time, kind,
        exception, code, detail, message;
    std::vector<Frame> frames;
    std::vector<std::string> log;
};

struct Raw_Record {
    std::map<std::string, std::string, std::less<>> fields;
    std::vector<Frame> frames;
    std::string log;
    bool log_cut = false;
};

// Every raw record of the folder made into its report (".json", ".txt"); with `stop`, the
// records left when it is set stay raw for a later run.
void finalize(const std::string& folder, const std::atomic<bool>* stop = nullptr);
// The text after the magic line.
Raw_Record raw_parse(std::string_view text);
Report build_report(const Raw_Record& raw, const Identity& id);
std::string signature_of(const Report& r);
std::string report_text(const Report& r);
// Compact JSON of at most 12,000 bytes: the oldest log lines are left out until it fits.
std::string report_json(const Report& r);
void report_free(Report& r);
Identity system_identity();

} // namespace crashreport
