// What the runtime tells a person or a program about a mistake: compile errors listed with the
// source line and a caret marker under it, the block for a run-time error nothing caught, the
// checker (`zerk check`), and the one-line JSON Report. Covered by tools/zerk/test/report_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/zerk/core/compile.h"
#include "tools/zerk/core/vm.h"

namespace zerk {

struct Report_Frame {
    std::string function;
    int32_t line = 0;
};

struct Report_Error {
    int32_t line = 0;
    int64_t column = 0; // 1-based
    int64_t length = 0;
    std::string message;
    std::string hint;
    std::string replacement;
};

// One error report; the JSON keys are these fields, in this order.
struct Report {
    bool ok = false;
    std::string file;
    int32_t line = 0;
    int64_t column = 0;
    int64_t length = 0;
    std::string message;
    std::string hint;
    std::string replacement;
    std::vector<Report_Frame> stack;
    int64_t exit_code = 0;
    std::string command;
    std::vector<Report_Error> errors;
};

// The report as one compact JSON object and a line end.
std::string report_json(const Report& r);

// One source line under a gutter with its number, and, for a column of 0 or more, a marker
// line with carets under the bytes it covers. Nothing for a line past the end of the source.
void show_source(std::string& out, std::string_view source, int32_t line, int64_t column,
                 int64_t length);

// Compile errors in full, up to limit of them (-1: no limit), then the counts.
void print_mistakes(std::string& out, const zerk_core::Vm* vm, std::string_view name,
                    std::string_view source, const std::vector<zerk_core::Compile_Error>& errors,
                    int limit);

// Fills a report whose ok and file are set from at least one compile error.
void fill_report(const zerk_core::Vm* vm, Report& r,
                 const std::vector<zerk_core::Compile_Error>& errors);

// The uncaught run-time error pending on the machine, as text and as a report.
std::string runtime_error_text(zerk_core::Vm* vm, std::string_view name, std::string_view source);
Report runtime_error_report(zerk_core::Vm* vm, std::string_view name);

// `zerk check [--json] FILE...`: the exit code (0 all compiled, 1 mistakes, 2 unreadable).
int check_main(const std::vector<std::string>& words, const zerk_core::Compile_Options& options);

} // namespace zerk
