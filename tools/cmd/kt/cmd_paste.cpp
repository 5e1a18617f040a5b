// paste: the n-th lines of all inputs side by side (or, with -s, each input's lines on one
// line), joined by a rotating list of delimiters. Rows in tools/cmd/test/filters_test.cpp.
#include <memory>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/filters.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/line_reader.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

// Room for a line's delimiters from the start; more grows it.
constexpr size_t First_Buf = 4096;

constexpr Opt_Spec paste_opts[] = {
    {'d', "delimiters", Opt_Arg::Required, 1},  {'s', "serial", Opt_Arg::None, 2},
    {'z', "zero-terminated", Opt_Arg::None, 3}, {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr char paste_help[] =
    "Usage: paste [OPTION]... [FILE]...\n"
    "Write lines consisting of the sequentially corresponding lines from\n"
    "each FILE, separated by TABs, to standard output.\n"
    "\n"
    "With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "  -d, --delimiters=LIST   reuse characters from LIST instead of TABs\n"
    "  -s, --serial            paste one file at a time instead of in parallel\n"
    "  -z, --zero-terminated   line delimiter is NUL, not newline\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n";

size_t char_len(std::string_view s, size_t at, bool utf8) {
    if (!utf8 || (unsigned char)s[at] < 0x80) return 1;
    base::Utf8_Decoded d = base::utf8_decode(s, at);
    return d.valid ? d.len : 1;
}

bool paste_delims(Tool_Ctx& cx, std::string_view list, bool utf8, std::vector<std::string>& out) {
    size_t i = 0;
    while (i < list.size()) {
        if (list[i] == '\\') {
            if (i + 1 >= list.size()) {
                fail(cx, "delimiter list ends with an unescaped backslash: %s",
                     std::string(list).c_str());
                return false;
            }
            char c = list[i + 1];
            switch (c) {
            case '0':
                out.emplace_back();
                i += 2;
                continue;
            case '\\':
                out.emplace_back("\\");
                i += 2;
                continue;
            case 'n':
                out.emplace_back("\n");
                i += 2;
                continue;
            case 't':
                out.emplace_back("\t");
                i += 2;
                continue;
            default: {
                size_t len = char_len(list, i + 1, utf8);
                out.emplace_back(list.substr(i + 1, len));
                i += 1 + len;
                continue;
            }
            }
        }
        size_t len = char_len(list, i, utf8);
        out.emplace_back(list.substr(i, len));
        i += len;
    }
    if (out.empty()) out.emplace_back();
    return true;
}

// One input: its reader (shared by every "-"), its name for messages, and whether its read error
// was reported.
struct Input {
    Line_Reader* r;
    std::string_view name;
    bool* reported;
};

struct Inputs {
    std::unique_ptr<Line_Reader_Scope> shared; // over standard input, for every "-"
    bool shared_reported = false;
    std::vector<std::unique_ptr<File_Handle>> opened; // closed together at the end
    std::vector<std::unique_ptr<Line_Reader_Scope>> own;
    std::vector<std::unique_ptr<bool>> reported;

    ~Inputs() {
        own.clear(); // readers before the streams they read
        shared.reset();
    }
};

// The reader for one operand, or none after reporting why the file cannot be opened.
bool open_one(Tool_Ctx& cx, std::string_view name, Inputs& in, Input* out) {
    if (name == "-") {
        if (!in.shared) in.shared = std::make_unique<Line_Reader_Scope>(cx, &cx.in);
        *out = {&in.shared->r, name, &in.shared_reported};
        return true;
    }
    auto f = fs_open(cx, name, Open_Read, 0);
    if (!f) {
        fail(cx, "%s: %s", quotef(cx, name).data(), std::string(err_text(f.error())).c_str());
        return false;
    }
    in.opened.push_back(std::make_unique<File_Handle>(std::move(*f)));
    in.own.push_back(std::make_unique<Line_Reader_Scope>(cx, in.opened.back()->stream()));
    in.reported.push_back(std::make_unique<bool>(false));
    *out = {&in.own.back()->r, name, in.reported.back().get()};
    return true;
}

// Writes the input's next record, piece by piece (a record of any length is never held); false
// when the input has ended. `before` is written first when there is a record.
bool put_record(Tool_Ctx& cx, Input& in, char rdelim, Byte_Buf& before) {
    std::string_view piece;
    bool ended = false, had = false, any = false;
    while (!ended && lr_next_piece(cx, *in.r, rdelim, &piece, &ended, &had)) {
        if (!any) {
            out_bytes(cx, before.view());
            before.clear();
            any = true;
        }
        out_bytes(cx, piece);
    }
    return any;
}

// A read error ends an input like its end does, and is reported once, with status 1.
int read_status(Tool_Ctx& cx, Input& in) {
    if (!in.r->read_error || *in.reported) return 0;
    *in.reported = true;
    fail(cx, "%s: %s", quotef(cx, in.name).data(), std::string(err_text(in.r->read_error)).c_str());
    return 1;
}

int paste_parallel(Tool_Ctx& cx, std::span<const std::string_view> names,
                   const std::vector<std::string>& delims, char rdelim) {
    Inputs in;
    std::vector<Input> inputs(names.size());
    for (size_t i = 0; i < names.size(); i++)
        if (!open_one(cx, names[i], in, &inputs[i])) return 1;
    std::vector<bool> ended(inputs.size(), false);
    // The delimiters of a line wait here until some input gives the line a record.
    Byte_Buf pending(cx, First_Buf);
    int status = 0;
    for (;;) {
        pending.clear();
        bool any = false;
        for (size_t i = 0; i < inputs.size(); i++) {
            if (!ended[i]) {
                if (put_record(cx, inputs[i], rdelim, pending)) {
                    any = true;
                } else {
                    ended[i] = true;
                    status |= read_status(cx, inputs[i]);
                }
            }
            if (i + 1 < inputs.size()) pending.append(delims[i % delims.size()]);
        }
        if (!any) break;
        pending.push(rdelim);
        out_bytes(cx, pending.view());
        if (cx.write_failed) break;
    }
    return status;
}

int paste_serial(Tool_Ctx& cx, std::span<const std::string_view> names,
                 const std::vector<std::string>& delims, char rdelim) {
    Inputs in;
    int status = 0;
    Byte_Buf before(cx, First_Buf);
    for (std::string_view n : names) {
        Input input;
        if (!open_one(cx, n, in, &input)) {
            status = 1;
            continue;
        }
        size_t k = 0;
        bool first = true;
        for (;;) {
            before.clear();
            if (!first) before.append(delims[k % delims.size()]);
            if (!put_record(cx, input, rdelim, before)) break;
            if (!first) k++;
            first = false;
            if (cx.write_failed) break;
        }
        out_byte(cx, rdelim);
        status |= read_status(cx, input);
        if (!in.own.empty() && input.r == &in.own.back()->r) {
            in.own.pop_back();
            in.opened.pop_back();
        }
        if (cx.write_failed) break;
    }
    return status;
}

int paste_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result r = opts_parse(cx, args, {paste_opts});
    if (!r.ok) return 1;
    std::string_view list = "\t";
    bool serial = false;
    char rdelim = '\n';
    for (const Opt_Found& f : r.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, paste_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case 1: list = f.value; break;
        case 2: serial = true; break;
        case 3: rdelim = '\0'; break;
        }
    }
    std::vector<std::string> delims;
    if (!paste_delims(cx, list, locale_is_utf8(cx), delims)) return 1;
    std::vector<std::string_view> names(r.operands.begin(), r.operands.end());
    if (names.empty()) names.push_back("-");
    return serial ? paste_serial(cx, names, delims, rdelim)
                  : paste_parallel(cx, names, delims, rdelim);
}

} // namespace

Tool_Cmd paste_cmd() {
    return {"paste", paste_main, "join lines of files side by side", false, paste_help};
}

} // namespace kt
