// rev: each line with its characters in reverse order. Rows in tools/cmd/test/filters_test.cpp.
#include <cstring>
#include <new>

#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/filters.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/line_reader.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

constexpr Opt_Spec rev_opts[] = {
    {'0', "zero", Opt_Arg::None, 1},
    {'h', "help", Opt_Arg::None, Opt_Help},
    {'V', "version", Opt_Arg::None, Opt_Version},
};

constexpr char rev_help[] = "Usage: rev [options] [file ...]\n"
                            "\n"
                            "Reverse lines characterwise.\n"
                            "\n"
                            "Options:\n"
                            " -0, --zero     use NUL as line separator\n"
                            " -h, --help     show this help\n"
                            " -V, --version  show the version\n";

// After a byte reversal every multi-byte character stands as its continuation bytes followed
// by its lead byte; put each well-formed one back in its own order.
void repair_utf8(char* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        auto c = (unsigned char)p[i];
        if (c < 0x80 || c > 0xBF) {
            i++;
            continue;
        }
        size_t run = i;
        while (run < n && (unsigned char)p[run] >= 0x80 && (unsigned char)p[run] <= 0xBF) run++;
        size_t count = run - i;
        if (run < n) {
            auto lead = (unsigned char)p[run];
            size_t want = lead >= 0xC0 && lead <= 0xDF   ? 1
                          : lead >= 0xE0 && lead <= 0xEF ? 2
                          : lead >= 0xF0 && lead <= 0xF7 ? 3
                                                         : 0;
            if (want && want == count) {
                for (size_t a = i, b = run; a < b; a++, b--) std::swap(p[a], p[b]);
                i = run + 1;
                continue;
            }
        }
        i = run;
    }
}

bool rev_stream(Tool_Ctx& cx, Stream* s, std::string_view name, char delim, bool utf8,
                Byte_Buf& rbuf) {
    Line_Reader_Scope lr(cx, s);
    std::string_view rec;
    bool had = false;
    while (lr_next(cx, lr.r, delim, &rec, &had)) {
        if (rbuf.capacity() < rec.size()) rbuf.reserve_tail(rec.size() * 2);
        rbuf.resize(rec.size());
        char* out = rbuf.data();
        bool high = false;
        for (size_t i = 0, n = rec.size(); i < n; i++) {
            out[n - 1 - i] = rec[i];
            high |= (unsigned char)rec[i] >= 0x80;
        }
        if (utf8 && high) repair_utf8(out, rec.size());
        out_bytes(cx, rbuf.view());
        if (had) out_byte(cx, delim);
        if (cx.write_failed) return true;
    }
    if (lr.r.read_error) {
        std::string n(name);
        fail(cx, "%s: read error: %s", n.c_str(), std::string(err_text(lr.r.read_error)).c_str());
        return false;
    }
    return true;
}

int rev_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result r = opts_parse(cx, args, {rev_opts});
    if (!r.ok) return 1;
    char delim = '\n';
    for (const Opt_Found& f : r.found) {
        if (f.id == Opt_Help) {
            print_help(cx, rev_help);
            return 0;
        }
        if (f.id == Opt_Version) {
            out_bytes(cx, "rev from KivoTerm tools ");
            out_bytes(cx, Tool_Version);
            out_byte(cx, '\n');
            return 0;
        }
        if (f.id == 1) delim = '\0';
    }
    bool utf8 = locale_is_utf8(cx);
    Byte_Buf rbuf(cx, 4096);
    if (r.operands.empty()) return rev_stream(cx, &cx.in, "-", delim, utf8, rbuf) ? 0 : 1;
    int status = 0;
    for (std::string_view name : r.operands) {
        auto f = fs_open(cx, name, Open_Read, 0);
        if (!f) {
            std::string n(name);
            fail(cx, "cannot open %s: %s", n.c_str(), std::string(err_text(f.error())).c_str());
            status = 1;
            continue;
        }
        if (!rev_stream(cx, f->stream(), name, delim, utf8, rbuf)) status = 1;
        if (cx.write_failed) break;
    }
    return status;
}

} // namespace

Tool_Cmd rev_cmd() { return {"rev", rev_main, "reverse each line", false, rev_help}; }

} // namespace kt
