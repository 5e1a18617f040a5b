// Fuzz target for the commands that read their arguments as a small language: printf's format
// and arguments, expr's and test's argument lists, and find's expression (parsed only: the one
// starting point does not exist, so nothing is walked and no command runs), xargs' reading of
// its input, and date's reading of date texts (-d, and -f - over the input; the clock is never
// set), cmp's byte counts (-n and -i), and diff's change lists: two inputs cut at the first NUL
// are compared in-process and the changes must turn the first into the second. Input: a byte
// choosing the command, then arguments separated by NUL bytes; for xargs, the byte also chooses the
// options and the rest is its standard input (its program does not exist, so the first run ends the
// reading).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "base/arena.h"
#include "tools/cmd/kt/cmd_date.h"
#include "tools/cmd/kt/diff/diff.h"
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
    std::optional<kt::Tool_Cmd> cmd;
    std::vector<std::string_view> args;
};

void body(kt::Tool_Ctx& cx, void* data) {
    Run& r = *static_cast<Run*>(data);
    cx.prog = r.cmd->name;
    kt::finish(cx, r.cmd->handler(cx, r.args));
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

// Two inputs compared under the options the byte picks; every unchanged stretch must hold lines
// with equal keys, the stretches and changes must cover both files in order, and hunks must be in
// order.
void check_diff(unsigned pick, std::string_view all) {
    size_t nul = all.find('\0');
    if (nul == std::string_view::npos) return;
    kt::Diff_State s;
    s.ignore_space_change = pick & 1;
    s.ignore_case = pick & 2;
    s.ignore_blank_lines = pick & 4;
    s.strip_trailing_cr = pick & 8;
    s.context = pick & 16 ? 0 : 3;
    kt::Diff_File f[2];
    f[0].data = std::string(all.substr(0, nul));
    f[1].data = std::string(all.substr(nul + 1));
    for (kt::Diff_File& x : f) {
        std::string_view d = x.data;
        size_t at = 0;
        while (at < d.size()) {
            size_t nl = d.find('\n', at);
            size_t end = nl == std::string_view::npos ? d.size() : nl;
            std::string_view line = d.substr(at, end - at);
            if (s.strip_trailing_cr && !line.empty() && line.back() == '\r') line.remove_suffix(1);
            x.lines.push_back(line);
            if (nl == std::string_view::npos) {
                x.no_final_newline = true;
                break;
            }
            at = nl + 1;
        }
    }
    std::vector<kt::Diff_Change> changes = kt::diff_compute(s, f[0], f[1]);
    int64_t a = 0, b = 0;
    auto same = [&](int64_t to_a) {
        for (; a < to_a; a++, b++)
            if (size_t(b) >= f[1].lines.size() || f[0].ids[size_t(a)] != f[1].ids[size_t(b)])
                std::abort();
    };
    for (const kt::Diff_Change& c : changes) {
        if (c.a_start < a || c.b_start - b != c.a_start - a || c.a_end < c.a_start ||
            c.b_end < c.b_start || (c.a_end == c.a_start && c.b_end == c.b_start))
            std::abort();
        same(c.a_start);
        a = c.a_end;
        b = c.b_end;
    }
    if (int64_t(f[0].lines.size()) - a != int64_t(f[1].lines.size()) - b) std::abort();
    same(int64_t(f[0].lines.size()));
    size_t next = 0;
    for (const kt::Diff_Group& g : kt::diff_hunks(s, changes)) {
        if (g.first < next || g.last < g.first || g.last >= changes.size()) std::abort();
        next = g.last + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kt::Tool_Ctx cx;
    if (size == 0) return 0;
    static const char* names[] = {"printf", "expr", "test", "find", "xargs", "date", "cmp", "diff"};
    kt::date_set_clock = [](const timeval*) { return 0; };
    if (data[0] % 8 == 7) {
        check_diff(data[0] / 8,
                   std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
        return 0;
    }
    Run run;
    run.cmd = kt::tool_find(names[data[0] % 8]);
    if (!run.cmd) return 0;
    std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The expression has begun before the first word of the input, so no word can be taken for
    // a starting point (a "/" found by the fuzzer walked the whole tree, and -delete could
    // have followed it).
    if (run.cmd->name == "find") run.args = {"/nonexistent/kt-fuzz", "-true"};
    Input input;
    if (run.cmd->name == "xargs") {
        run.args = xargs_options[(data[0] / 8) % 8];
        run.args.push_back("/nonexistent/kt-fuzz");
        input.left = all;
        all = {};
    } else if (run.cmd->name == "date") {
        if (data[0] / 8 % 2) {
            run.args = {"-f", "-", "+%F %T.%N %z"};
            input.left = all;
        } else {
            run.args = {"-d", all, "+%c %N %:::z"};
        }
        all = {};
    } else if (run.cmd->name == "cmp") {
        size_t nul = all.find('\0');
        run.args = {"-n",        all.substr(0, nul),
                    "-i",        nul == std::string_view::npos ? "0" : all.substr(nul + 1),
                    "/dev/null", "/dev/null"};
        all = {};
    }
    size_t start = 0;
    bool from_data = run.cmd->name != "xargs" && run.cmd->name != "date" && run.cmd->name != "cmp";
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
    kt::out_state_start(cx, in, out, out, base::heap_allocator(), true, false, nullptr);
    kt::Unwind_Point point;
    kt::try_run(cx, point, body, &run);
    kt::out_state_end(cx);
    base::arena_reset(base::scratch());
    return 0;
}
