// yes: print a line over and over, in blocks of at least Yes_Block bytes written straight to the
// output stream. Differential rows in tools/cmd/test/small_cmds_test.cpp; the hosted stop in
// tools/cmd/test/hosted_test.cpp.
#include <cstring>
#include <string>

#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

// Large enough that a reader taking big reads gets them whole.
constexpr size_t Yes_Block = 16384;

constexpr Opt_Spec yes_opts[] = {
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr char yes_help[] = "Usage: yes [STRING]...\n"
                            "  or:  yes OPTION\n"
                            "Print the STRINGs, or 'y', on a line of their own, over and over.\n"
                            "\n"
                            "      --help     show this help and stop\n"
                            "      --version  show the version and stop\n";

int yes_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result r = opts_parse(cx, args, {yes_opts});
    if (!r.ok) return 1;
    for (const Opt_Found& f : r.found) {
        if (f.id == Opt_Help) {
            print_help(cx, yes_help);
            return 0;
        }
        if (f.id == Opt_Version) {
            print_version(cx);
            return 0;
        }
    }
    std::string line;
    for (size_t i = 0; i < r.operands.size(); i++) {
        if (i) line.push_back(' ');
        line.append(r.operands[i]);
    }
    if (r.operands.empty()) line.push_back('y');
    line.push_back('\n');
    size_t copies = (Yes_Block + line.size() - 1) / line.size();
    size_t size = copies * line.size();
    struct Block {
        base::Allocator a;
        char* p;
        size_t size;
        ~Block() { base::mem_free(a, p, size); }
    } block{cx.alloc, static_cast<char*>(base::mem_alloc(cx.alloc, size)), size};
    if (!block.p) {
        fail(cx, "memory exhausted");
        return 1;
    }
    for (size_t i = 0; i < copies; i++)
        std::memcpy(block.p + i * line.size(), line.data(), line.size());
    out_flush(cx);
    for (;;) {
        // A hosted run is stopped here even while its output is being dropped.
        job_check_cancel(cx);
        out_write_all(cx, &cx.out, {block.p, size});
        if (cx.write_failed) {
            cx.write_error = {}; // yes stops without a word: the status alone tells
            return 1;
        }
    }
}

} // namespace

Tool_Cmd yes_cmd() { return {"yes", yes_main, "print a line over and over", false, yes_help}; }

} // namespace kt
