// Answers to the program (the reply queue and its limit), window operations with the title
// stack, and the small text helpers of string commands: control removal and Base64.
// Tests: term/test/reply_test.cpp.
#include <cstdarg>
#include <cstdio>

#include "base/base64.h"
#include "term/parser.h"

namespace term {

constexpr size_t clipboard_max = 1048576; // bytes of clipboard text a program may offer
constexpr size_t command_max = 65536;     // bytes of a typed command line

void reply(Terminal& t, std::string_view bytes) {
    // A program that never reads its input cannot make the terminal grow without bound.
    if (t.outbox.replies.size() > replies_max) return;
    t.outbox.replies.append(bytes);
}

void reply_printf(Terminal& t, const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if ((size_t)n >= sizeof buf) n = sizeof buf - 1;
    reply(t, std::string_view(buf, (size_t)n));
}

void window_op(Terminal& t) {
    const Parser& p = t.parser;
    if (p.param_count == 0) return;
    switch (param(p, 0)) {
    case 14:
        reply_printf(t, "\033[4;%lld;%lldt", (long long)(t.cell_px.h * t.rows),
                     (long long)(t.cell_px.w * t.cols));
        break;
    case 16:
        reply_printf(t, "\033[6;%lld;%lldt", (long long)t.cell_px.h, (long long)t.cell_px.w);
        break;
    case 18: reply_printf(t, "\033[8;%lld;%lldt", (long long)t.rows, (long long)t.cols); break;
    case 22:
        if (t.text.title_stack.size() < title_stack_max) t.text.title_stack.push_back(t.text.title);
        break;
    case 23:
        if (!t.text.title_stack.empty()) {
            std::string top = std::move(t.text.title_stack.back());
            t.text.title_stack.pop_back();
            if (top.size() > title_max) top.resize(title_max);
            t.text.title = std::move(top);
            t.text.title_changed = true;
            t.changes.dirty = true;
        }
        break;
    default: break;
    }
}

std::string sanitize(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        unsigned char b = (unsigned char)c;
        if (b >= 0x20 && b != 0x7F) out.push_back(c);
    }
    return out;
}

// Clipboard data: both alphabets, anything else skipped, at most 1 MiB produced.
void base64_decode_into(std::string& out, std::string_view text) {
    size_t room = out.size() < clipboard_max ? clipboard_max - out.size() : 0;
    // This mode never refuses: it skips what is not base64 and drops what is past the room.
    (void)base::base64_decode(out, text, base::Base64_Mode::Skip_Junk, room);
}

bool base64_decode_strict(std::string& out, std::string_view text) {
    size_t room = out.size() < command_max ? command_max - out.size() : 0;
    return bool(base::base64_decode(out, text, base::Base64_Mode::Strict, room));
}

} // namespace term
