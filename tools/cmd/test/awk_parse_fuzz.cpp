// Fuzz target for the awk parser: any bytes as a program source end in a model or in the first
// error, with its report built, never in a crash or a runaway recursion. Input: the source.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/arena.h"
#include "tools/cmd/kt/awk/awk.h"
#include "tools/cmd/kt/lib/out.h"

namespace {

kt::Io_Result sink(kt::Stream&, const char*, size_t n) { return {ssize_t(n), kt::no_error}; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kt::Tool_Ctx cx;
    kt::Stream s;
    s.write = sink;
    kt::out_state_start(cx, kt::Stream{}, s, s, base::heap_allocator(), false, false, nullptr);
    {
        kt::awk::State state;
        cx.cmd_run = &state;
        kt::awk::register_specials(state.prog);
        std::string_view src(reinterpret_cast<const char*>(data), size);
        kt::awk::Parse_Error e = kt::awk::parse_source(cx, state.prog, "cmd. line", src);
        if (!e.message.empty()) {
            std::string report = kt::awk::syntax_report("cmd. line", src, e);
            if (report.find("^ ") == std::string::npos) std::abort();
        }
        for (auto& [name, f] : state.prog.funcs)
            if (f->defined && f->param_is_array.size() != f->params.size()) std::abort();
        cx.cmd_run = nullptr;
    }
    kt::out_state_end(cx);
    base::arena_reset(base::scratch());
    return 0;
}
