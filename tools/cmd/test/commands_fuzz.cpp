// Fuzz target for the commands that read their arguments as a small language: printf's format
// and arguments, expr's and test's argument lists, and find's expression (parsed only: the
// starting point does not exist, so nothing is walked and no command runs), xargs' reading of
// its input, and date's reading of date texts (-d, and -f - over the input; the clock is never
// set). Input: a byte choosing the command, then arguments separated by NUL bytes; for
// xargs, the byte also chooses the options and the rest is its standard input (its program does
// not exist, so the first run ends the reading).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/arena.h"
#include "tools/cmd/kt/cmd_date.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/table.h"

namespace {

kt::Io_Result sink(kt::Stream&, const char*, size_t n) { return {ssize_t(n), kt::no_error}; }
kt::Io_Result empty(kt::Stream&, char*, size_t) { return {0, kt::no_error}; }

struct Input {
    std::string_view left;
};
// Hands out the input in pieces of up to 7 bytes, so items and quotes cross read boundaries.
kt::Io_Result feed(kt::Stream& s, char* buf, size_t n) {
    Input& in = *static_cast<Input*>(s.data);
    size_t k = std::min({n, in.left.size(), size_t(7)});
    std::memcpy(buf, in.left.data(), k);
    in.left.remove_prefix(k);
    return {ssize_t(k), kt::no_error};
}

const std::vector<std::string_view> xargs_options[] = {
    {},           {"-0"},
    {"-d,"},      {"-I{}"},
    {"-L2"},      {"-n3", "-E", "x"},
    {"-s", "40"}, {"-x", "-L1", "-s", "24"},
};

struct Run {
    const kt::Tool_Cmd* cmd;
    std::vector<std::string_view> args;
};

void body(void* data) {
    Run& r = *static_cast<Run*>(data);
    kt::t_out.prog = r.cmd->name;
    kt::finish(r.cmd->handler(r.args));
}

// Inputs that would only make the run long, not different: huge widths and precisions, and
// find's output files, which are created while parsing.
bool refused(std::string_view a) {
    int digits = 0;
    for (char c : a) {
        digits = c >= '0' && c <= '9' ? digits + 1 : 0;
        if (digits >= 6) return true;
    }
    return a.starts_with("-fprint") || a == "-fls";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* names[] = {"printf", "expr", "test", "find", "xargs", "date"};
    kt::date_set_clock = [](const timeval*) { return 0; };
    Run run;
    run.cmd = kt::tool_find(names[data[0] % 6]);
    if (!run.cmd) return 0;
    std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (run.cmd->name == "find") run.args = {"/nonexistent/kt-fuzz"};
    Input input;
    if (run.cmd->name == "xargs") {
        run.args = xargs_options[(data[0] / 6) % 8];
        run.args.push_back("/nonexistent/kt-fuzz");
        input.left = all;
        all = {};
    } else if (run.cmd->name == "date") {
        if (data[0] / 6 % 2) {
            run.args = {"-f", "-", "+%F %T.%N %z"};
            input.left = all;
        } else {
            run.args = {"-d", all, "+%c %N %:::z"};
        }
        all = {};
    }
    size_t start = 0;
    bool from_data = run.cmd->name != "xargs" && run.cmd->name != "date";
    for (size_t i = 0; i <= all.size() && from_data; i++)
        if (i == all.size() || all[i] == '\0') {
            std::string_view a = all.substr(start, i - start);
            if (refused(a)) return 0;
            run.args.push_back(a);
            start = i + 1;
        }
    kt::Stream in, out;
    in.read = input.left.empty() ? empty : feed;
    in.data = &input;
    out.write = sink;
    kt::out_state_start(in, out, out, base::heap_allocator(), true, false, nullptr);
    kt::Unwind_Point point;
    kt::try_run(point, body, &run);
    kt::out_state_end();
    base::arena_reset(base::scratch());
    return 0;
}
