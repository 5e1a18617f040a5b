// truncate: sets each file's size from an absolute or relative SIZE or a reference file, making
// missing files unless -c. Entry point truncate_main; rows and scenarios in
// tools/cmd/test/files_test.cpp.
#include <cstdint>
#include <string>
#include <unistd.h>

#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

// Settles one operation and one size from the options, then applies them to each operand in turn:
// open, find the base size, let new_size work out the target, call ftruncate. The base is the
// reference file's size with -r, otherwise the operand's own current size. Mistakes in the options
// or in SIZE end the run before any operand is opened. A failure on one operand is reported and
// turns the status to 1, but the remaining operands are still handled.
constexpr char truncate_help[] =
    "Usage: truncate OPTION... FILE...\n"
    "Shrink or extend the size of each FILE to the specified size\n"
    "\n"
    "A FILE argument that does not exist is created.\n"
    "\n"
    "If a FILE is larger than the specified size, the extra data is lost.\n"
    "If a FILE is shorter, it is extended and the sparse extended part (hole)\n"
    "reads as zero bytes.\n"
    "\n"
    "Mandatory arguments to long options are mandatory for short options too.\n"
    "  -c, --no-create\n"
    "         do not create any files\n"
    "  -o, --io-blocks\n"
    "         treat SIZE as number of IO blocks instead of bytes\n"
    "  -r, --reference=RFILE\n"
    "         base size on RFILE\n"
    "  -s, --size=SIZE\n"
    "         set or adjust the file size by SIZE bytes\n"
    "\n"
    "The SIZE argument is an integer and optional unit (example: 10K is 10*1024).\n"
    "Units are K,M,G,T,P,E,Z,Y,R,Q (powers of 1024) or KB,MB,... (powers of 1000).\n"
    "Binary prefixes can be used, too: KiB=K, MiB=M, and so on.\n"
    "\n"
    "SIZE may also be prefixed by one of the following modifying characters:\n"
    "'+' extend by, '-' reduce by, '<' at most, '>' at least,\n"
    "'/' round down to multiple of, '%' round up to multiple of.\n";

enum Truncate_Opt : int { R_No_Create = 1, R_Blocks, R_Reference, R_Size };

constexpr Opt_Spec truncate_opts[] = {
    {'c', "no-create", Opt_Arg::None, R_No_Create},
    {'o', "io-blocks", Opt_Arg::None, R_Blocks},
    {'r', "reference", Opt_Arg::Required, R_Reference},
    {'s', "size", Opt_Arg::Required, R_Size},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

// Each prefixed operation is one more than the position of its character in "+-<>/%", which
// truncate_main relies on when it casts. For example '<' is at position 2 and becomes 3, At_Most.
// The two orders must change together.
enum class Size_Op : uint8_t {
    Set = 0,
    Extend = 1,
    Reduce = 2,
    At_Most = 3,
    At_Least = 4,
    Round_Down = 5,
    Round_Up = 6,
};

// -o counts blocks of this many bytes.
constexpr int64_t Io_Block = 4096;

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Digits followed by a single "b": the 512-byte unit, which sizes here do not take.
bool size_ends_in_b(std::string_view t) {
    // "12b" stops at i = 2 with "b" left and matches. A bare "b" has no digits and "12kb" leaves
    // "kb", so neither matches here.
    size_t i = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') i++;
    return i > 0 && t.substr(i) == "b";
}

// Expects size to be non-negative, and non-zero for the two rounding operations, since they divide
// by it; truncate_main checks both. With base 10 and size 4, Round_Down gives 8 and Round_Up gives
// 12.
int64_t new_size(Size_Op op, int64_t base, int64_t size) {
    int64_t r = 0;
    switch (op) {
    case Size_Op::Set: r = size; break;
    // A sum that does not fit becomes the largest size instead of wrapping to a negative one,
    // which the last line would turn into 0.
    case Size_Op::Extend: r = __builtin_add_overflow(base, size, &r) ? INT64_MAX : r; break;
    case Size_Op::Reduce: r = base - size; break;
    case Size_Op::At_Most: r = std::min(base, size); break;
    case Size_Op::At_Least: r = std::max(base, size); break;
    case Size_Op::Round_Down: r = base / size * size; break;
    case Size_Op::Round_Up: {
        // A base that is already a multiple stays as it is: base 8 with size 4 gives 8, not 12.
        int64_t down = base / size * size;
        r = down == base ? base : __builtin_add_overflow(down, size, &r) ? INT64_MAX : r;
        break;
    }
    }
    // Reducing by more than the file holds lands here: base 3 less 10 is -7, and the file becomes
    // empty.
    return r < 0 ? 0 : r;
}

int truncate_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result parsed = opts_parse(cx, args, Opt_Set{truncate_opts, 0, false});
    if (!parsed.ok) return 1;
    bool no_create = false, blocks = false, has_size = false, has_ref = false;
    std::string size_text, ref;
    // Options act in the order found, so a later -s or -r replaces an earlier one, and --help
    // returns before the checks that follow the loop.
    for (const Opt_Found& f : parsed.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, truncate_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case R_No_Create: no_create = true; break;
        case R_Blocks: blocks = true; break;
        case R_Reference:
            ref = std::string(f.value);
            has_ref = true;
            break;
        case R_Size:
            size_text = std::string(f.value);
            has_size = true;
            break;
        }
    }
    if (!has_size && !has_ref) {
        fail_usage(cx, "you must specify either %s or %s", std::string(quote("--size")).c_str(),
                   quote("--reference").data());
        return 1;
    }
    // Blocks only scale the value given with -s; a reference size is already in bytes.
    if (blocks && !has_size) {
        fail_usage(cx, "%s was specified but %s was not", std::string(quote("--io-blocks")).c_str(),
                   quote("--size").data());
        return 1;
    }
    Size_Op op = Size_Op::Set;
    int64_t size = 0;
    if (has_size) {
        std::string_view rest = size_text;
        static constexpr std::string_view prefixes = "+-<>/%";
        // An empty SIZE has no first character to look up. It keeps the Set operation and is
        // refused below as an invalid number.
        size_t p = rest.empty() ? std::string_view::npos : prefixes.find(rest[0]);
        if (p != std::string_view::npos) {
            op = Size_Op(p + 1);
            rest.remove_prefix(1);
        }
        // The trimmed copy serves the checks only, while the parser gets the text with its blanks.
        // The checks refuse a SIZE with nothing after the prefix and a second plus, as in "++5".
        std::string_view trimmed = rest;
        while (!trimmed.empty() && is_blank(trimmed[0])) trimmed.remove_prefix(1);
        Size_Value v = parse_size_suffix(rest);
        if (v.bad || trimmed.empty() || trimmed[0] == '+' || size_ends_in_b(trimmed)) {
            fail(cx, "Invalid number: %s", quote(size_text).data());
            return 1;
        }
        // A count of blocks whose byte size does not fit is refused like any too large size.
        if (v.value >= (uint64_t(1) << 63) ||
            (blocks && v.value > uint64_t(INT64_MAX / Io_Block))) {
            fail(cx, "Invalid number: %s: Value too large for defined data type",
                 quote(size_text).data());
            return 1;
        }
        // The limits above keep both the cast and the product in range: the largest block count
        // let through is 2251799813685247, one less than 2^51. With -o, a SIZE of 3 becomes 12288
        // bytes.
        size = int64_t(v.value) * (blocks ? Io_Block : 1);
        // This must come before new_size, which divides by size for these two operations.
        if (size == 0 && (op == Size_Op::Round_Down || op == Size_Op::Round_Up)) {
            fail(cx, "division by zero");
            return 1;
        }
        if (has_ref && op == Size_Op::Set) {
            fail_usage(cx, "you must specify a relative %s with %s",
                       std::string(quote("--size")).c_str(), quote("--reference").data());
            return 1;
        }
    }
    if (parsed.operands.empty()) {
        fail_usage(cx, "missing file operand");
        return 1;
    }
    int64_t ref_size = 0;
    // The reference is measured once, ahead of the loop, so every operand gets the same base even
    // if the reference file is itself among them.
    if (has_ref) {
        auto st = fs_stat(cx, ref, true);
        if (!st) {
            fail(cx, "cannot stat %s: %s", quote(ref).data(), err_text(st.error()).data());
            return 1;
        }
        ref_size = st->size;
        // With -r alone the operation is still Set, so the reference size itself becomes the
        // target.
        if (!has_size) size = ref_size;
    }
    int status = 0;
    for (std::string_view name : parsed.operands) {
        auto f = fs_open(cx, name, Open_Write | (no_create ? 0u : Open_Create), 0666);
        if (!f) {
            // Under -c a missing file is passed over without a message and without changing the
            // status.
            if (no_create && is_not_found(f.error())) continue;
            fail(cx, "cannot open %s for writing: %s", quote(name).data(),
                 err_text(f.error()).data());
            status = 1;
            continue;
        }
        int64_t base = ref_size;
        if (!has_ref) {
            // The size is taken from the open stream, so it belongs to the same file that
            // ftruncate then changes.
            auto st = stream_stat(f->stream());
            if (!st) {
                fail(cx, "cannot fstat %s: %s", quote(name).data(), err_text(st.error()).data());
                status = 1;
                continue;
            }
            base = st->size;
        }
        int64_t target = new_size(op, base, size);
        if (ftruncate(f->fd(), off_t(target)) != 0) {
            fail(cx, "failed to truncate %s at %lld bytes: %s", quote(name).data(),
                 (long long)target, err_text(sys_err(errno)).data());
            status = 1;
        }
    }
    return status;
}

} // namespace

Tool_Cmd truncate_cmd() {
    return {"truncate", truncate_main, "shrink or extend the size of files", false, truncate_help};
}

} // namespace kt
