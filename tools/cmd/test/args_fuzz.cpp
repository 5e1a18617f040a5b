// Fuzz target for the helpers that take command-line text: the option parser over arbitrary
// argument lists, both quoting styles, JSON literals, size suffixes, version order, mode texts
// (parsed and applied: only the 12 mode bits come out) and canonical names (resolved against the
// real tree from the current folder, read only: absolute, with no ".", ".." or empty parts).
// Input: arguments separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/arena.h"
#include "tools/cmd/kt/lib/canon.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/mode.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"

namespace {

// The table mixes the three argument kinds, long options with no short letter, two spellings that
// share the id 'c', and long names that begin alike.
constexpr kt::Opt_Spec specs[] = {
    {'a', "all", kt::Opt_Arg::None, 'a'},         {'o', "output", kt::Opt_Arg::Required, 'o'},
    {'p', "pad", kt::Opt_Arg::Optional, 'p'},     {0, "color", kt::Opt_Arg::Optional, 'c'},
    {0, "colour", kt::Opt_Arg::Optional, 'c'},    {0, "columns", kt::Opt_Arg::Required, 'C'},
    {0, "help", kt::Opt_Arg::None, kt::Opt_Help},
};

// Claims all n bytes as written, so output never fails or falls short and nothing leaves the
// process.
kt::Io_Result sink(kt::Stream&, const char*, size_t n) { return {ssize_t(n), kt::no_error}; }

void check_canonical(kt::Tool_Ctx& cx, std::string_view a) {
    for (kt::Canon_Mode m : {kt::Canon_Mode::Missing, kt::Canon_Mode::All_But_Last}) {
        for (bool logical : {false, true}) {
            auto r = kt::canon_path(cx, a, m, logical);
            if (!r) {
                // Only Missing with logical off has to resolve every non-empty name. An empty
                // name, or a failure in the other combinations, is a valid outcome and is skipped.
                if (m == kt::Canon_Mode::Missing && !a.empty() && !logical) std::abort();
                continue;
            }
            const std::string& p = *r;
            // The size test lets the root "/" through, the one result that may end in a slash.
            // "/a/../b" is caught by find and "/a/.." by ends_with, while a name like "/..a"
            // passes.
            if (p.empty() || p[0] != '/' || (p.size() > 1 && p.back() == '/') ||
                p.find("//") != std::string::npos || p.find("/./") != std::string::npos ||
                p.find("/../") != std::string::npos || p.ends_with("/.") || p.ends_with("/.."))
                std::abort();
            if (kt::canon_relative(p, p) != "." || !kt::canon_has_prefix("/", p)) std::abort();
        }
    }
}

void check_quoted(std::string_view q) {
    // Read as unsigned, since with a signed char the bytes from 128 up would be negative and fail
    // the c < 32 test.
    for (unsigned char c : q)
        if (c < 32 || c == 127) std::abort(); // control bytes are always escaped
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kt::Tool_Ctx cx;
    kt::Stream s;
    s.write = sink;
    kt::out_state_start(cx, kt::Stream{}, s, s, base::heap_allocator(), false, false, nullptr);
    std::string_view all(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> args;
    size_t start = 0;
    // Runs one step past the last byte so that the final argument is pushed too: "a\0\0b" gives
    // "a", "" and "b", and empty input gives one empty argument.
    for (size_t i = 0; i <= all.size(); i++)
        if (i == all.size() || all[i] == '\0') {
            args.push_back(all.substr(start, i - start));
            start = i + 1;
        }
    kt::Opt_Set set{specs};
    set.number_id = 9;
    kt::Opt_Result r = kt::opts_parse(cx, args, set);
    if (r.operands.size() > args.size()) std::abort();
    const std::string_view words[] = {"always", "never", "auto"};
    for (std::string_view a : args) {
        check_quoted(kt::quote(a));
        std::string_view qf = kt::quotef(cx, a);
        if (qf.empty()) std::abort();
        kt::json_put_string(cx, a);
        (void)kt::parse_size_suffix(a);
        (void)kt::arg_choice(cx, a, "--when", words);
        kt::Mode_Spec spec;
        if (kt::mode_parse(a, &spec))
            for (uint32_t old : {0u, 0755u, 07777u})
                for (bool folder : {false, true})
                    if (kt::mode_apply(spec, old, folder, 022) & ~07777u) std::abort();
        if (a.size() < 256) check_canonical(cx, a);
    }
    for (size_t i = 0; i + 1 < args.size(); i++) {
        // Swapping the operands must flip the sign and keep the magnitude, so equality has to hold
        // both ways.
        int x = kt::filevercmp(args[i], args[i + 1]), y = kt::filevercmp(args[i + 1], args[i]);
        if (x != -y) std::abort();
    }
    kt::out_state_end(cx);
    // The scratch arena outlives this call, so without the reset memory would pile up from input
    // to input.
    base::arena_reset(base::scratch());
    return 0;
}
