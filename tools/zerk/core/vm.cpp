// Machine set-up and tear-down, message formatting and the pending error's bookkeeping.
// Entry points in vm.h; covered by tools/zerk/core/test/interp_test.cpp.
#include "tools/zerk/core/vm.h"

#include <sys/mman.h>

#include "base/utf8.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/regex.h"
#include "tools/zerk/core/write.h"

namespace zerk_core {

namespace {

// A few registers below register 0 stay unused, so that a stray read of R[-1] stays inside the
// reservation; as many past the last one take the fixed-count clearing of a new frame
// (run_from), which may reach 8 registers past the frame's top.
constexpr int64_t k_reg_guard = 8;

// A text in double quotes for a message: quotes, backslashes and controls escaped, and bytes that
// are no part of a UTF-8 character written as \xNN, so a message never carries a broken byte.
void append_quoted(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    auto byte = [&](unsigned char c) {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    };
    out += '"';
    // The step differs by branch, so the loop header has none: a valid UTF-8 character advances by
    // its whole length, a broken byte by one. Scanning therefore resumes right after a bad byte,
    // and a plain letter following it is still shown as itself.
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            base::Utf8_Decoded d = base::utf8_decode(s, i);
            if (d.valid) out.append(s.data() + i, d.len);
            else byte(c);
            i += d.valid ? d.len : 1;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7f) byte(c);
            else out += static_cast<char>(c);
        }
        ++i;
    }
    out += '"';
}

} // namespace

bool vm_init(Vm* vm) {
    // The region holds 1048576 registers plus 8 guard slots on each side.
    size_t reg_bytes = static_cast<size_t>(k_max_registers + 2 * k_reg_guard) * sizeof(Value);
    size_t frame_bytes = static_cast<size_t>(k_max_frames) * sizeof(Frame);
    void* r = mmap(nullptr, reg_bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (r == MAP_FAILED) return false;
    void* f = mmap(nullptr, frame_bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (f == MAP_FAILED) {
        munmap(r, reg_bytes);
        return false;
    }
    // The fields are set only once both mappings exist, so a failed start leaves the region
    // pointers null and vm_free has nothing to unmap.
    vm->reg_region = r;
    vm->reg_region_size = reg_bytes;
    vm->frame_region = f;
    vm->frame_region_size = frame_bytes;
    // Register 0 lies 8 slots into the mapping, so unmapping must use reg_region and never regs.
    vm->regs = static_cast<Value*>(r) + k_reg_guard;
    vm->globals = vm->regs;
    vm->frames = static_cast<Frame*>(f);
    vm->heap.threshold = Heap::k_first_threshold;
    vm->err_value = k_nil;
    // Nil marks an entry that has not been made yet; the struct itself gives these two arrays no
    // starting value.
    for (Value& v : vm->one_char) v = k_nil;
    for (Value& v : vm->http_keys) v = k_nil;
    vm->cmd_timeout = k_default_cmd_timeout;
    vm->out.reserve(k_output_block);
    return true;
}

void vm_free(Vm* vm) {
    heap_destroy(vm);
    pattern_cache_free(vm);
    if (vm->reg_region) munmap(vm->reg_region, vm->reg_region_size);
    if (vm->frame_region) munmap(vm->frame_region, vm->frame_region_size);
    vm->reg_region = vm->frame_region = nullptr;
    vm->regs = vm->globals = nullptr;
    vm->frames = nullptr;
    // The names in err_fn and the trace are views into these records, so they must not be read
    // once the records are deleted.
    for (Proto* p : vm->functions) delete p;
    vm->functions.clear();
    vm->constants.clear();
}

std::string format_message(std::string_view fmt, std::initializer_list<Fmt_Arg> args) {
    // With no arguments even %% stays as two characters; ready-made text holding percent signs
    // passes through unchanged.
    if (args.size() == 0) return std::string(fmt);
    std::string out;
    const Fmt_Arg* next = args.begin();
    const Fmt_Arg* end = args.end();
    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c != '%' || i + 1 == fmt.size()) {
            out += c;
            continue;
        }
        char verb = fmt[++i];
        if (verb == '%') {
            out += '%';
            continue;
        }
        // When the arguments run out, the verb is copied as written: "%s of %s" given only "a"
        // becomes "a of %s". Surplus arguments are ignored.
        if (next == end) {
            out += '%';
            out += verb;
            continue;
        }
        const Fmt_Arg& a = *next++;
        switch (verb) {
        case 'q':
            if (a.kind == Fmt_Arg::Val && is_text(a.v)) append_quoted(out, text_view(a.v));
            else append_quoted(out, a.s);
            break;
        case 'c': {
            char buf[4];
            size_t n = base::utf8_encode(static_cast<uint32_t>(a.i), buf);
            out.append(buf, n);
            break;
        }
        // The argument's kind picks the form here, not the verb's letter, so %d given a text
        // writes that text.
        default: // %s, %d, %v
            switch (a.kind) {
            case Fmt_Arg::Str: out += a.s; break;
            case Fmt_Arg::Int: write_int(out, a.i); break;
            case Fmt_Arg::Float: write_float(out, a.d); break;
            case Fmt_Arg::Val: write_value(out, a.v, false, 0); break;
            }
        }
    }
    return out;
}

void set_err(Vm* vm, std::string_view fmt, std::initializer_list<Fmt_Arg> args) {
    // The new message is built in a separate string before the old one is replaced, so an argument
    // may refer to the old message. The trace is left as it was.
    vm->message = format_message(fmt, args);
    if (vm->message.empty()) vm->message = "error"; // an empty message would mean no error
}

void fail_at(Vm* vm, Proto* fn, const uint64_t* pc, int64_t depth) {
    // A trace that already has entries belongs to the place first recorded, so later calls while
    // the error travels outwards change nothing. It must be emptied before another error's place
    // can be recorded.
    if (!vm->trace.empty()) return;
    auto line_at = [](const Proto* p, const uint64_t* at) -> int32_t {
        // pc points one past the instruction concerned, hence the 1 taken off: a pc at exec index
        // 5 looks up line entry 4. This relies on exec and lines sharing their indices. A pc at
        // the very start gives -1 and is raised to 0.
        int64_t i = at - p->exec.data() - 1;
        if (i < 0) i = 0;
        if (p->lines.empty()) return 0;
        if (i >= static_cast<int64_t>(p->lines.size()))
            i = static_cast<int64_t>(p->lines.size()) - 1;
        return p->lines[static_cast<size_t>(i)];
    };
    int32_t line = line_at(fn, pc);
    vm->err_line = static_cast<uint32_t>(line);
    vm->err_fn = fn->name;
    vm->trace.push_back({fn->name, line});
    // The record at index d holds the caller's state for the call made at depth d, so a failure at
    // depth 2 reads frames 1 and 0. The trace runs from the innermost function out to the main
    // body.
    for (int64_t d = depth - 1; d >= 0; --d) {
        const Frame& f = vm->frames[d];
        vm->trace.push_back({f.fn->name, line_at(f.fn, f.pc)});
    }
}

int err_file_number(const Vm* vm, uint32_t packed_line) {
    int n = file_number_of(packed_line);
    // The top byte is read as signed, so values from 128 up come out negative and fail the lower
    // bound, as does 0, the script itself.
    if (n >= 1 && n <= static_cast<int>(vm->files.size())) return n;
    return 0;
}

Value build_error_map(Vm* vm) {
    // An error value that is a map is filled in place, so its own entries survive except where
    // msg, line or file replace them.
    Map_Obj* m = is_map(vm->err_value) ? as_map(vm->err_value) : map_new(vm);
    map_set_text_key(vm, m, "msg", text_new(vm, vm->message));
    map_set_text_key(vm, m, "line", make_int(vm, line_of(vm->err_line)));
    if (int n = err_file_number(vm, vm->err_line))
        map_set_text_key(vm, m, "file", text_new(vm, vm->files[static_cast<size_t>(n - 1)]->path));
    return obj_value(m);
}

Value map_get_text_key(Vm* vm, std::string_view name) {
    if (!is_map(vm->err_value)) return k_nil;
    Map_Obj* m = as_map(vm->err_value);
    // A plain scan compares the bytes of each text key, which avoids making a text value for the
    // name. An entry that holds nil can't be told from a missing one.
    for (int64_t i = 0; i < m->used; ++i) {
        const Map_Entry& e = m->entries[i];
        if (is_text(e.key) && text_view(e.key) == name) return e.val;
    }
    return k_nil;
}

} // namespace zerk_core
