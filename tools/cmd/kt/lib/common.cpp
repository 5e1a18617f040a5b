// Stream input and number helpers. Covered by tools/cmd/test/common_test.cpp.
#include "tools/cmd/kt/lib/common.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "base/arena.h"
#include "tools/cmd/kt/lib/host.h"
#include "tools/cmd/kt/lib/out.h"

namespace kt {

namespace {

// Reads input for the tools and holds their helpers for numbers, the locale and version-aware name
// order. in_read makes the end of input a plain count of 0 and, for a hosted command's own input,
// waits in short polls so that a cancelled job is noticed; read_whole repeats it until the end.
// parse_size_suffix saturates instead of wrapping, and uint_str and int_str put their text in the
// scratch arena. filevercmp ranks dot files first, splits names with file_prefix_len and compares
// the pieces with verrevcmp.
bool same_stream(const Stream* s, const Stream& t) {
    return s->fd == t.fd && s->read == t.read && s->data == t.data;
}

} // namespace

Io_Result in_read(Tool_Ctx& cx, Stream* s, char* buf, size_t n) {
    Tool_Ctx& o = cx;
    Host_Job* job = o.job;
    if (job && job->cancel.load(std::memory_order_relaxed)) tool_exit(cx, Exit_Interrupted);
    if (o.hosted && job && s && same_stream(s, o.in) && s->fd >= 0) {
        int fd = s->fd;
        // Only a terminal is claimed, at the first read from it; the flag keeps later reads from
        // claiming it again.
        if (job->tty_claim && !job->tty_claimed.load() && isatty(fd)) {
            job->tty_claimed.store(true);
            job->tty_claim(job->tty_claim_data);
        }
        // A blocking read would not see the cancel flag, so the wait is cut into slices of
        // Poll_Slice_Ms and the flag is looked at before each. A timeout or an interrupted poll
        // goes round again.
        for (;;) {
            if (job->cancel.load(std::memory_order_relaxed)) break;
            pollfd p{fd, POLLIN, 0};
            int r = poll(&p, 1, Poll_Slice_Ms);
            if (r > 0) break;
            if (r < 0 && errno != EINTR) break; // let the read report the trouble
        }
    }
    // Asked again because the wait may have ended through a cancel, and the read below could then
    // block.
    if (job && job->cancel.load(std::memory_order_relaxed)) tool_exit(cx, Exit_Interrupted);
    if (!s || !s->present()) return {0, gen_err(General_Error::Invalid_File)};
    if (!s->read) return {0, stream_err(Stream_Error::Unsupported)};
    Io_Result r = s->read(*s, buf, n);
    // Bytes that arrive together with an error are passed on with it.
    if (r.count > 0 || !r.err) return r;
    // A broken pipe on input counts as its end, not as a failure.
    if (is_broken_pipe(r.err) || r.err == stream_err(Stream_Error::Eof)) return {0, no_error};
    return {0, r.err};
}

// On success the bytes belong to allocator `a` and the view is the only handle to them. On failure
// nothing is left allocated.
base::Result<std::string_view, Error> read_whole(Tool_Ctx& cx, Stream* s, base::Allocator a) {
    Alloc_Site_Scope here;
    base::Array<char> buf{.alloc = a};
    struct Guard {
        base::Array<char>& b;
        bool keep = false;
        ~Guard() {
            if (!keep) base::array_free(b);
        }
    } guard{buf};
    if (!base::array_reserve(buf, Whole_First_Read))
        return base::err(alloc_err(Alloc_Error::Out_Of_Memory));
    for (;;) {
        // Doubling keeps the number of regrowths small for long input, and the minimum room avoids
        // reads of a few bytes.
        if (buf.cap - buf.len < Whole_Min_Room && !base::array_reserve(buf, buf.cap * 2))
            return base::err(alloc_err(Alloc_Error::Out_Of_Memory));
        Io_Result r = in_read(cx, s, buf.data + buf.len, size_t(buf.cap - buf.len));
        if (r.err) return base::err(r.err);
        if (r.count <= 0) break;
        buf.len += r.count;
    }
    base::array_shrink(buf);
    guard.keep = true;
    return std::string_view(buf.data, size_t(buf.len));
}

// The second field of the result is true for text that is no size. "2K" and "2KiB" give 2048, "
// +2KB" gives 2000, and "M" alone gives 1048576.
Size_Value parse_size_suffix(std::string_view t) {
    size_t i = 0;
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < t.size() && space(t[i])) i++;
    if (i == t.size()) return {0, true};
    if (t[i] == '+') i++;
    uint64_t v = 0;
    bool digits = false, overflow = false;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        digits = true;
        if (!overflow && (__builtin_mul_overflow(v, 10u, &v) ||
                          __builtin_add_overflow(v, uint64_t(t[i] - '0'), &v))) {
            // The remaining digits are still consumed after an overflow, so that a bad suffix
            // behind them is still rejected.
            overflow = true;
            v = UINT64_MAX;
        }
        i++;
    }
    if (i == t.size()) return digits ? Size_Value{v, false} : Size_Value{0, true};
    if (!digits) v = 1;
    std::string_view suf = t.substr(i);
    int power = 0;
    unsigned base = 1024;
    // Blocks of 512 bytes. Tested ahead of the switch, since this suffix takes no "B" or "iB"
    // after it.
    if (suf == "b") {
        uint64_t r;
        return {__builtin_mul_overflow(v, 512u, &r) ? UINT64_MAX : r, false};
    }
    switch (suf[0]) {
    case 'K':
    case 'k': power = 1; break;
    case 'M':
    case 'm': power = 2; break;
    case 'G': power = 3; break;
    case 'T': power = 4; break;
    case 'P': power = 5; break;
    case 'E': power = 6; break;
    case 'Z': power = 7; break;
    case 'Y': power = 8; break;
    case 'R': power = 9; break;
    case 'Q': power = 10; break;
    default: return {0, true};
    }
    std::string_view rest = suf.substr(1);
    if (rest == "B") base = 1000;
    else if (!rest.empty() && rest != "iB") return {0, true};
    uint64_t mult = 1;
    for (int k = 0; k < power; k++)
        if (__builtin_mul_overflow(mult, uint64_t(base), &mult)) return {UINT64_MAX, false};
    uint64_t r;
    // 15E still fits, while 16E is 2^64 and becomes the maximum.
    if (__builtin_mul_overflow(v, mult, &r)) return {UINT64_MAX, false};
    return {r, false};
}

bool locale_is_utf8(Tool_Ctx& cx) {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        auto v = run_lookup_env(cx, name);
        // The first variable with a value decides alone: LC_ALL=C gives false even when LANG names
        // UTF-8.
        if (!v || v->empty()) continue;
        if (*v == "C" || *v == "POSIX") return false;
        std::string low = *v;
        for (char& c : low)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return low.find("utf-8") != std::string::npos || low.find("utf8") != std::string::npos;
    }
    return false;
}

std::string_view uint_str(uint64_t n) {
    // The largest value has 20 digits, so 24 bytes also hold the final zero and a sign. The view
    // is valid only as long as the scratch arena keeps its memory.
    char* p = base::arena_array<char>(base::scratch(), 24);
    char tmp[24];
    int k = 0;
    // Runs at least once, so 0 gives "0".
    do {
        tmp[k++] = char('0' + n % 10);
        n /= 10;
    } while (n);
    for (int i = 0; i < k; i++) p[i] = tmp[k - 1 - i];
    p[k] = 0;
    return {p, size_t(k)};
}

std::string_view int_str(int64_t n) {
    if (n >= 0) return uint_str(uint64_t(n));
    // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude does
    // not fit the signed type.
    uint64_t mag = uint64_t(0) - uint64_t(n);
    std::string_view digits = uint_str(mag);
    char* p = base::arena_array<char>(base::scratch(), 24);
    p[0] = '-';
    std::memcpy(p + 1, digits.data(), digits.size() + 1);
    return {p, digits.size() + 1};
}

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }

// Weight of a byte in a non-digit run; the end of a run counts as 0.
int weight(char c) {
    // Letters keep their byte value and other bytes are lifted above them all by 256. "~" lies
    // below the end of a run, which puts "1.0~rc" before "1.0".
    if (is_alpha(c)) return (unsigned char)c;
    if (c == '~') return -1;
    return (unsigned char)c + 256;
}

} // namespace

// Finds where a trailing chain of extensions starts: "a-1.2.tar.gz" gives 5, the length of
// "a-1.2", because ".2" does not begin with a letter. Without such a chain the whole length is
// returned.
size_t file_prefix_len(std::string_view s) {
    size_t n = s.size();
    size_t i = 1; // a leading "." never starts the suffix
    while (i < n) {
        if (s[i] != '.' || i + 1 >= n || !(is_alpha(s[i + 1]) || s[i + 1] == '~')) {
            i++;
            continue;
        }
        // A chain of parts ".x..." starting here is the suffix if it reaches the end.
        size_t start = i, j = i;
        while (j + 1 < n && s[j] == '.' && (is_alpha(s[j + 1]) || s[j + 1] == '~')) {
            j += 2;
            while (j < n && (is_alnum(s[j]) || s[j] == '~')) j++;
        }
        if (j == n) return start;
        i = j > start ? j : start + 1;
    }
    return n;
}

// Compares runs of non-digits and runs of digits in turn, the digits by numeric value without
// converting them, so their length is not limited.
int verrevcmp(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        int first_diff = 0;
        while ((i < a.size() && !is_digit(a[i])) || (j < b.size() && !is_digit(b[j]))) {
            int ac = i < a.size() && !is_digit(a[i]) ? weight(a[i]) : 0;
            int bc = j < b.size() && !is_digit(b[j]) ? weight(b[j]) : 0;
            if (ac != bc) return ac - bc;
            if (i < a.size() && !is_digit(a[i])) i++;
            if (j < b.size() && !is_digit(b[j])) j++;
        }
        while (i < a.size() && a[i] == '0') i++;
        while (j < b.size() && b[j] == '0') j++;
        while (i < a.size() && j < b.size() && is_digit(a[i]) && is_digit(b[j])) {
            // The first differing digit counts only if both runs turn out equally long. For "10"
            // against "9" it says smaller, but the digit left over in "10" decides first.
            if (!first_diff) first_diff = a[i] - b[j];
            i++;
            j++;
        }
        if (i < a.size() && is_digit(a[i])) return 1;
        if (j < b.size() && is_digit(b[j])) return -1;
        if (first_diff) return first_diff;
    }
    return 0;
}

// Different names can still compare as 0, as "a01" and "a1" do, so a caller that needs a strict
// order must break ties itself.
int filevercmp(std::string_view a, std::string_view b) {
    if (a == b) return 0;
    if (a == ".") return -1;
    if (b == ".") return 1;
    if (a == "..") return -1;
    if (b == "..") return 1;
    bool ha = !a.empty() && a[0] == '.', hb = !b.empty() && b[0] == '.';
    if (ha && !hb) return -1;
    if (hb && !ha) return 1;
    // Setting the suffix aside puts "a.c" before "a1.c": "a" is compared with "a1", whereas on
    // whole names the "." would outweigh the end of the run. The suffixes matter only when the
    // prefixes tie.
    size_t pa = file_prefix_len(a), pb = file_prefix_len(b);
    int r = verrevcmp(a.substr(0, pa), b.substr(0, pb));
    if (!r) r = verrevcmp(a.substr(pa), b.substr(pb));
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

} // namespace kt
