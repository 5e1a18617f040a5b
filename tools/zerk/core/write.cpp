// Text form of values, the output buffer and print, eprint and str.
// Entry points in write.h; covered by tools/zerk/core/test/write_test.cpp.
#include "tools/zerk/core/write.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

#include "base/file.h"
#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/sys.h"
#include "tools/zerk/core/text.h"

namespace zerk_core {

namespace {

// Turns values into text and carries that text to standard output and standard error. write_value
// and its bounded form share one recursive writer, which guards against cycles, deep nesting and
// huge results. print appends to the machine's own buffer and flush_output empties it under a lock
// shared by all machines, while eprint flushes that buffer first so that the two streams keep
// their order. interpolate builds joined texts and turns secrets away, and str relies on it for
// anything that is not already a text.
std::mutex g_output_lock; // every flush of any machine's buffer holds it while it writes
std::atomic<bool> g_output_failed{false};

// Up to this many values, a text with {...} is measured and built without the text builder.
constexpr int k_direct_pieces = 16;

} // namespace

void write_int(std::string& out, int64_t i) {
    // The longest result, the least 64-bit integer, takes 20 characters with its sign, so the
    // conversion can't run out of room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out.append(buf, r.ptr);
}

void write_float(std::string& out, double d) {
    // NaN is handled before the sign, so it never gets a minus.
    if (d != d) {
        out += "nan";
        return;
    }
    // signbit also sees the sign of a negative zero, which a comparison with 0 would miss, so it
    // is written as -0.0.
    if (std::signbit(d)) {
        out += '-';
        d = -d;
    }
    if (std::isinf(d)) {
        out += "inf";
        return;
    }
    if (d == 0) {
        out += "0.0";
        return;
    }
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf - 1, d, std::chars_format::scientific);
    *r.ptr = '\0';
    // buf holds "d[.ddd]e±XX": the shortest digits that read back as d.
    char digits[24];
    int nd = 0;
    const char* p = buf;
    digits[nd++] = *p++;
    if (*p == '.') {
        ++p;
        while (*p != 'e') digits[nd++] = *p++;
    }
    // p stands on the 'e', so the number after it is the power of ten of the first digit.
    int exp = std::atoi(p + 1);
    while (nd > 1 && digits[nd - 1] == '0') --nd;
    // Exponents from -4 to 15 are written without an exponent: 1e15 becomes 1000000000000000.0,
    // while 1e16 stays 1e+16.
    if (exp >= -4 && exp <= 15) {
        if (exp >= 0) {
            // For 1234.5 the digits are 12345 and exp is 3: four digits go before the point and
            // the remaining 5 after it. Where the digits run out, zeros fill the places, and a
            // whole number still gets .0, so it reads as a float.
            for (int i = 0; i <= exp; ++i) out += i < nd ? digits[i] : '0';
            out += '.';
            if (nd > exp + 1) out.append(digits + exp + 1, static_cast<size_t>(nd - exp - 1));
            else out += '0';
        } else {
            out += "0.";
            // For 0.00012 exp is -4, which gives three zeros after the point and then the digits
            // 12.
            out.append(static_cast<size_t>(-exp - 1), '0');
            out.append(digits, static_cast<size_t>(nd));
        }
        return;
    }
    out += digits[0];
    if (nd > 1) {
        out += '.';
        out.append(digits + 1, static_cast<size_t>(nd - 1));
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int mag = exp < 0 ? -exp : exp;
    // The exponent has at least two digits, as in 1e-05.
    if (mag < 10) out += '0';
    write_int(out, mag);
}

namespace {

// The containers being written, outermost first, and where the text must stop.
struct Writer {
    std::string& out;
    size_t end;
    const Obj* open[k_write_depth_limit];
    int nopen = 0;
};

// Interrupts are looked at once per this many items, so a huge list stops soon after Ctrl+C.
constexpr int64_t k_items_per_interrupt_look = 4096;

bool must_stop(Writer& w, int64_t item) {
    // The limit is tested before each item, not inside one, so it is a soft bound: a long text is
    // still appended whole, and the closing brackets come on top.
    if (w.out.size() >= w.end) return true;
    return item % k_items_per_interrupt_look == k_items_per_interrupt_look - 1 &&
           g_interrupted.load(std::memory_order_relaxed);
}

void write_one(Writer& w, Value v, bool quoted, int depth) {
    std::string& out = w.out;
    if (is_float(v)) {
        write_float(out, as_float(v));
        return;
    }
    if (is_small_int(v)) {
        write_int(out, small_int(v));
        return;
    }
    if (v == k_nil) {
        out += "nil";
        return;
    }
    if (v == k_true) {
        out += "true";
        return;
    }
    if (v == k_false) {
        out += "false";
        return;
    }
    if (!is_obj(v)) {
        out += "?";
        return;
    }
    // Only heap objects reach this test, so numbers held in the word, nil and the booleans are
    // still written at the limit, while a text there becomes "...". It also keeps nopen within the
    // open array, as each open container uses up one level of depth.
    if (depth >= k_write_depth_limit) {
        out += "...";
        return;
    }
    Obj* o = as_obj(v);
    if (o->kind == Obj_Kind::List || o->kind == Obj_Kind::Map) {
        // Only containers still being written count as a cycle. A list that holds the same inner
        // list twice writes it in full both times, since the inner one is taken off again when it
        // closes.
        for (int i = 0; i < w.nopen; ++i)
            if (w.open[i] == o) {
                out += o->kind == Obj_Kind::List ? "[...]" : "{...}";
                return;
            }
        if (w.out.size() >= w.end) {
            out += "...";
            return;
        }
    }
    switch (o->kind) {
    case Obj_Kind::Text:
        if (quoted) out += '"';
        out.append(text_view(v));
        if (quoted) out += '"';
        return;
    case Obj_Kind::List: {
        List_Obj* l = as_list(v);
        w.open[w.nopen++] = o;
        out += '[';
        for (int64_t i = 0; i < l->len; ++i) {
            if (i) out += ", ";
            // The separator is already written at this point, so a shortened list reads like [1,
            // 2, ...].
            if (must_stop(w, i)) {
                out += "...";
                break;
            }
            write_one(w, l->items[i], true, depth + 1);
        }
        out += ']';
        --w.nopen;
        return;
    }
    case Obj_Kind::Map: {
        Map_Obj* m = as_map(v);
        w.open[w.nopen++] = o;
        out += '{';
        bool first = true;
        for (int64_t i = 0; i < m->used; ++i) {
            const Map_Entry& e = m->entries[i];
            // Removed entries keep their slot in the array, so they are skipped, and first rather
            // than the index decides on the comma.
            if (e.key == k_removed) continue;
            if (!first) out += ", ";
            first = false;
            if (must_stop(w, i)) {
                out += "...";
                break;
            }
            write_one(w, e.key, true, depth + 1);
            out += ": ";
            write_one(w, e.val, true, depth + 1);
        }
        out += '}';
        --w.nopen;
        return;
    }
    case Obj_Kind::Int: write_int(out, as_big_int(v)->value); return;
    case Obj_Kind::Function: {
        Fn_Obj* f = as_fn(v);
        out += "<function ";
        if (f->proto) out += f->proto->name;
        else if (f->builtin >= 0 && f->builtin < k_builtin_count)
            out += builtin_table[f->builtin].name;
        out += '>';
        return;
    }
    // A secret's content never enters the output, whichever caller asks for its text.
    case Obj_Kind::Secret: out += "***"; return;
    }
    out += "?";
}

} // namespace

void write_value_within(std::string& out, Value v, bool quoted, int depth, size_t max_added) {
    // The bound counts from what out already holds, so earlier text in the buffer doesn't use up
    // the allowance.
    Writer w{out, out.size() + max_added, {}, 0};
    write_one(w, v, quoted, depth);
}

void write_value(std::string& out, Value v, bool quoted, int depth) {
    write_value_within(out, v, quoted, depth, k_max_value_text);
}

std::string value_text(Value v) {
    std::string s;
    write_value(s, v, true, 0);
    return s;
}

void set_secret_err(Vm* vm, const char* what) {
    // The arguments fill the three %s in order, so the hint ends up reading `with env: {NAME: s}`.
    set_err(vm,
            "a secret can't be %s: pass it to a command with `with stdin: s` or `with env: "
            "%sNAME: s%s`, or write it with write_file",
            {what, "{", "}"});
}

Value interpolate(Vm* vm, const Value* vals, int n) {
    // All values are checked before any text is built, so a secret raises an error here instead of
    // being joined as "***".
    for (int i = 0; i < n; ++i) {
        if (is_secret(vals[i])) {
            set_secret_err(vm, "put into a text with {...}");
            return k_nil;
        }
    }
    // The joined text's character count is known from its pieces, so len() of it (and of texts
    // joined from it) never has to count.
    int64_t count = 0;
    // Texts and word ints, the usual pieces, are measured first and copied once, straight into
    // the new text.
    if (n <= k_direct_pieces) {
        char digits[k_direct_pieces][24];
        uint8_t ndigits[k_direct_pieces];
        size_t total = 0;
        int i = 0;
        for (; i < n; ++i) {
            Value v = vals[i];
            if (is_text(v)) {
                total += static_cast<size_t>(as_text(v)->len);
                count += text_count(as_text(v));
            } else if (is_small_int(v)) {
                auto r = std::to_chars(digits[i], digits[i] + sizeof digits[i], small_int(v));
                ndigits[i] = static_cast<uint8_t>(r.ptr - digits[i]);
                total += ndigits[i];
                count += ndigits[i];
            } else {
                // Any other kind, such as a float, a list or an integer kept on the heap, sends
                // the whole job to the text builder below.
                break;
            }
        }
        if (i == n) {
            Text_Obj* t = text_alloc(vm, total);
            char* p = t->bytes();
            for (i = 0; i < n; ++i) {
                if (is_text(vals[i])) {
                    Text_Obj* piece = as_text(vals[i]);
                    if (piece->len) std::memcpy(p, piece->bytes(), static_cast<size_t>(piece->len));
                    p += piece->len;
                } else {
                    std::memcpy(p, digits[i], ndigits[i]);
                    p += ndigits[i];
                }
            }
            set_text_count(t, count);
            return obj_value(t);
        }
        // The pieces measured before the break were already counted, and the slower path counts
        // every value again.
        count = 0;
    }
    std::string& tb = vm->tb;
    tb.clear();
    for (int i = 0; i < n; ++i) {
        Value v = vals[i];
        size_t before = tb.size();
        write_value(tb, v, false, 0);
        // A text brings its own character count, and a number is plain ASCII, so its bytes are its
        // characters. Only the other kinds need their output scanned.
        if (is_text(v)) count += text_count(as_text(v));
        else if (is_number(v)) count += static_cast<int64_t>(tb.size() - before);
        else count += count_chars(tb.data() + before, tb.size() - before);
    }
    Value t = text_new(vm, tb);
    set_text_count(as_text(t), count);
    return t;
}

bool flush_output(Vm* vm) {
    if (vm->out.empty()) return true;
    bool written;
    {
        std::lock_guard<std::mutex> lock(g_output_lock);
        written = static_cast<bool>(base::write_all(1, vm->out));
    }
    // The buffer is emptied even when the write failed, so lost output is not tried again and
    // can't pile up.
    vm->out.clear();
    if (written) return true;
    g_output_failed.store(true, std::memory_order_relaxed);
    // Only the script's own machine turns a failed write into an exit; a worker just reports false
    // and leaves the shared flag set. The test of exiting keeps a flush made during an exit from
    // replacing the exit code already chosen.
    if (vm->owner == 0 && !vm->exiting) {
        vm->exit_code = k_broken_output_exit;
        start_exit(vm);
    }
    return false;
}

bool output_failed() { return g_output_failed.load(std::memory_order_relaxed); }

Value b_print(Vm* vm, Value* args, int n) {
    std::string& out = vm->out;
    for (int i = 0; i < n; ++i) {
        if (i) out += ' ';
        write_value(out, args[i], false, 0);
    }
    out += '\n';
    // The size is tested after the whole line is in, so the buffer may grow past the block size
    // but a line is not split between flushes.
    if (out.size() >= k_output_block) (void)flush_output(vm);
    return k_nil;
}

void error_line(std::string_view text) {
    // The newline is joined to the text first so that both go out in one call under the lock, and
    // lines from several threads don't mix.
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line += '\n';
    std::lock_guard<std::mutex> lock(g_output_lock);
    (void)base::write_all(2, line);
}

Value b_eprint(Vm* vm, Value* args, int n) {
    // Earlier print output goes out first, so it comes before this message. If that fails, nothing
    // is written to standard error.
    if (!flush_output(vm)) return k_nil;
    std::string& tb = vm->tb;
    tb.clear();
    for (int i = 0; i < n; ++i) {
        if (i) tb += ' ';
        write_value(tb, args[i], false, 0);
    }
    tb += '\n';
    (void)base::write_all(2, tb);
    return k_nil;
}

Value b_str(Vm* vm, Value* args, int n) {
    if (n != 1) {
        set_err(vm, "%s takes %d values, %d given", {"str", 1, n});
        return k_nil;
    }
    // A text is returned as the same value, with no copy made.
    if (is_text(args[0])) return args[0];
    return interpolate(vm, args, 1);
}

} // namespace zerk_core
