// Fuzz target for column's option and table handling: the input up to its first 0xFF byte is the
// argument list (NUL-separated; arguments naming paths and long numbers are refused so that no
// file is read and no width makes the run long), the rest is standard input, laid out as a list,
// a table or JSON as the arguments say.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "base/arena.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/table.h"

namespace {

kt::Io_Result sink(kt::Stream&, const char*, size_t n) { return {ssize_t(n), kt::no_error}; }

struct Input {
    std::string_view left;
};
// Hands out the input in pieces of up to 7 bytes, so lines cross read boundaries.
kt::Io_Result feed(kt::Stream& s, char* buf, size_t n) {
    Input& in = *static_cast<Input*>(s.data);
    size_t k = std::min({n, in.left.size(), size_t(7)});
    std::memcpy(buf, in.left.data(), k);
    in.left.remove_prefix(k);
    return {ssize_t(k), kt::no_error};
}

struct Run {
    std::optional<kt::Tool_Cmd> cmd;
    std::vector<std::string_view> args;
};

void body(kt::Tool_Ctx& cx, void* data) {
    Run& r = *static_cast<Run*>(data);
    cx.prog = r.cmd->name;
    kt::finish(cx, r.cmd->handler(cx, r.args));
}

bool refused(std::string_view a) {
    int digits = 0;
    for (char c : a) {
        digits = c >= '0' && c <= '9' ? digits + 1 : 0;
        if (digits >= 4) return true;
    }
    return a.find('/') != std::string_view::npos || (!a.empty() && a[0] != '-');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kt::Tool_Ctx cx;
    std::string_view all(reinterpret_cast<const char*>(data), size);
    size_t split = all.find('\xff');
    std::string_view words = all.substr(0, split);
    Input input;
    input.left = split == std::string_view::npos ? std::string_view() : all.substr(split + 1);
    Run run;
    run.cmd = kt::tool_find("column");
    if (!run.cmd) return 0;
    // The width is always given, so the terminal is never asked.
    run.args = {"-c", "60"};
    size_t start = 0;
    for (size_t i = 0; i <= words.size(); i++)
        if (i == words.size() || words[i] == '\0') {
            std::string_view a = words.substr(start, i - start);
            // An option's value may be any text; a bare word would name a file.
            bool value = !run.args.empty() && run.args.back().size() == 2 &&
                         std::string_view("nOCNlEHRTWcos").find(run.args.back()[1]) !=
                             std::string_view::npos;
            if (!value && refused(a)) return 0;
            if (value && a.find('/') == std::string_view::npos) {
                int digits = 0;
                for (char c : a) {
                    digits = c >= '0' && c <= '9' ? digits + 1 : 0;
                    if (digits >= 4) return 0;
                }
            }
            run.args.push_back(a);
            start = i + 1;
        }
    kt::Stream in, out;
    in.read = feed;
    in.data = &input;
    out.write = sink;
    kt::out_state_start(cx, in, out, out, base::heap_allocator(), true, false, nullptr);
    kt::Unwind_Point point;
    kt::try_run(cx, point, body, &run);
    kt::out_state_end(cx);
    base::arena_reset(base::scratch());
    return 0;
}
