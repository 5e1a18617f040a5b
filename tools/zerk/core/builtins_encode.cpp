// Bytes into other bytes: Base64 both ways, percent-encoding both ways, quoting for a POSIX
// shell, the MD5 and HMAC-SHA256 digests, a moment written by a strftime format, and whole
// files read as a text or a list of byte numbers. Handlers declared in handlers.h; covered by
// tools/zerk/core/test/encode_test.cpp and tools/zerk/core/test/cases_test.cpp (the data
// files under cases/).
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/base64.h"
#include "base/clock.h"
#include "simdscan/simdscan.h"
#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/digest.h"
#include "tools/zerk/core/files.h"
#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/http.h"
#include "tools/zerk/core/text.h"
#include "tools/zerk/core/write.h"

namespace zerk_core {

namespace {

const char k_upper_hex[] = "0123456789ABCDEF";

// A whole file read as a text is at most this large, and as a list of numbers (eight bytes of
// list for each byte of file) at most this: files are read before anything is made from them,
// so the cap is what keeps a huge file from taking all memory.
constexpr int64_t k_max_file_text = int64_t(1) << 30;
// The bytes a file's lines are read in, a block at a time, by `for l in lines(read_file(p))`:
// large enough that opening the file again for each block costs little beside the reading
// (3,400 opens for 223 MB), small enough that the blocks left for the collector add nothing
// to the peak (1 MiB blocks raised the word count's by 6%).
constexpr size_t k_line_block = size_t(1) << 16;
constexpr int64_t k_max_file_list = int64_t(128) << 20;
// date writes into a buffer of this many bytes, its terminating zero included.
constexpr size_t k_date_room = 512;

// The C library's gmtime and localtime share state; one lock for every machine's conversions.
std::mutex g_time_lock;

bool byte_list_item(Value v, unsigned char* b) {
    if (!is_int(v)) return false;
    int64_t i = int_of(v);
    if (i < 0 || i > 255) return false;
    *b = static_cast<unsigned char>(i);
    return true;
}

// The bytes of base64_encode's data: a text's own, or a list's numbers.
bool bytes_of(Vm* vm, const char* name, Value data, std::string* buf, std::string_view* out) {
    if (is_text(data)) {
        *out = text_view(data);
        return true;
    }
    if (!is_list(data)) {
        set_err(vm, "%s takes a text or a list of bytes", {name});
        return false;
    }
    List_Obj* l = as_list(data);
    buf->resize(static_cast<size_t>(l->len));
    for (int64_t i = 0; i < l->len; ++i) {
        unsigned char b;
        if (!byte_list_item(l->items[i], &b)) {
            set_err(vm, "%s: a list of bytes holds numbers 0 to 255; item %d isn't one", {name, i});
            return false;
        }
        (*buf)[static_cast<size_t>(i)] = static_cast<char>(b);
    }
    *out = *buf;
    return true;
}

bool plain_url_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool shell_plain(std::string_view w) {
    if (w.empty()) return false;
    for (unsigned char c : w)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              std::strchr("%+,-./:=@_", c)))
            return false;
    return true;
}

// One shell word: as it is when it needs no quoting, else in single quotes.
void one(std::string& out, std::string_view w) {
    if (shell_plain(w)) {
        out.append(w);
        return;
    }
    out += '\'';
    for (char c : w) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += '\'';
}

bool word_text(Vm* vm, Value v, std::string* out) {
    out->clear();
    if (is_text(v)) {
        out->assign(text_view(v));
        return true;
    }
    if (is_number(v)) {
        write_value(*out, v, false, 0);
        return true;
    }
    if (is_bool(v)) {
        *out = v == k_true ? "true" : "false";
        return true;
    }
    set_err(vm, "sh_quote takes texts, numbers or a list of them, not %s", {a_type(v)});
    return false;
}

enum class File_Read { Ok, Cannot, Too_Large };

// What is left to read of fd, appended to out, which may hold at most `cap` bytes.
File_Read read_to_end(int fd, int64_t cap, std::string* out) {
    char buf[65536];
    for (;;) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return File_Read::Cannot; // a folder too
        if (got == 0) return File_Read::Ok;
        if (static_cast<int64_t>(out->size()) + got > cap) return File_Read::Too_Large;
        out->append(buf, static_cast<size_t>(got));
    }
}

// The whole file at path, whatever it is (a pipe, /dev/stdin or a shell's <(...) too), at most
// `cap` bytes.
File_Read read_whole_file(std::string_view path, int64_t cap, std::string* out) {
    std::string p(path);
    if (p.find('\0') != std::string::npos) return File_Read::Cannot;
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return File_Read::Cannot;
    struct stat st;
    File_Read why = File_Read::Cannot;
    if (fstat(fd, &st) == 0) {
        if (S_ISREG(st.st_mode) && st.st_size > cap) why = File_Read::Too_Large;
        else {
            if (S_ISREG(st.st_mode)) out->reserve(size_t(st.st_size) + 1);
            why = read_to_end(fd, cap, out);
        }
    }
    ::close(fd);
    return why;
}

} // namespace

bool read_whole(const std::string& path, std::string* out) {
    return read_whole_file(path, INT64_MAX, out) == File_Read::Ok;
}

namespace {

// The message of a file that could not be read; `prefix` is the built-in's name and ": " for
// read_file_bytes, empty for the others.
void file_err(Vm* vm, const char* prefix, std::string_view path, File_Read why, int64_t cap) {
    switch (why) {
    case File_Read::Too_Large:
        set_err(vm, "%scan't read %s: it is larger than %d MiB", {prefix, path, cap >> 20});
        break;
    default: set_err(vm, "%scan't read %s", {prefix, path}); break;
    }
}

bool date_letter(char c) { return std::strchr("aAbBcdHIjmMpSUwWxXyYzZ", c) != nullptr && c; }

} // namespace

std::string unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
                   hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

Value b_base64_encode(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "base64_encode", n, 1, 2)) return k_nil;
    std::string buf;
    std::string_view in;
    if (!bytes_of(vm, "base64_encode", args[0], &buf, &in)) return k_nil;
    bool url = n == 2 && args[1] != k_nil && args[1] != k_false;
    return text_new(vm, base::base64_encode(in, url ? base::Base64_Alphabet::Url
                                                    : base::Base64_Alphabet::Standard));
}

Value b_base64_decode(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "base64_decode", n, 1, 1) || !need_text(vm, "base64_decode", args[0]))
        return k_nil;
    std::string_view s = text_view(args[0]);
    std::string out;
    auto done = base::base64_decode(out, s, base::Base64_Mode::Loose_Tail_Dropped);
    if (!done) {
        // The one refusal of this mode: a byte of neither alphabet.
        size_t at = done.error().at;
        set_err(vm, "base64_decode: '%c' at %d isn't base64",
                {static_cast<int>(static_cast<unsigned char>(s[at])), at});
        return k_nil;
    }
    return text_new(vm, out);
}

Value b_url_encode(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "url_encode", n, 1, 1) || !need_text(vm, "url_encode", args[0]))
        return k_nil;
    std::string_view s = text_view(args[0]);
    std::string out;
    out.reserve(s.size() * 3);
    for (unsigned char c : s) {
        if (plain_url_byte(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += k_upper_hex[c >> 4];
            out += k_upper_hex[c & 15];
        }
    }
    return text_new(vm, out);
}

Value b_url_decode(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "url_decode", n, 1, 1) || !need_text(vm, "url_decode", args[0]))
        return k_nil;
    return text_new(vm, unescape(text_view(args[0])));
}

Value b_sh_quote(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "sh_quote", n, 1, 1)) return k_nil;
    std::string out, word;
    if (is_list(args[0])) {
        List_Obj* l = as_list(args[0]);
        for (int64_t i = 0; i < l->len; ++i) {
            if (!word_text(vm, l->items[i], &word)) return k_nil;
            if (i) out += ' ';
            one(out, word);
        }
    } else {
        if (!word_text(vm, args[0], &word)) return k_nil;
        one(out, word);
    }
    return text_new(vm, out);
}

Value b_md5(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "md5", n, 1, 1) || !need_text(vm, "md5", args[0])) return k_nil;
    return text_new(vm, md5_hex(text_view(args[0])));
}

Value b_md5_file(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "md5_file", n, 1, 1) || !need_text(vm, "md5_file", args[0])) return k_nil;
    std::string path(text_view(args[0]));
    // Streamed, so no size cap: whatever the path is, it is read to its end.
    int fd = path.find('\0') == std::string::npos ? open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    File_Read why = File_Read::Cannot;
    std::string hex;
    if (fd >= 0 && md5_hex_of_fd(fd, &hex)) why = File_Read::Ok;
    if (fd >= 0) close(fd);
    if (why != File_Read::Ok) {
        file_err(vm, "", path, why, 0);
        return k_nil;
    }
    return text_new(vm, hex);
}

Value b_hmac_sha256(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "hmac_sha256", n, 2, 3)) return k_nil;
    Value key = args[0];
    if (!is_text(key) && !is_secret(key)) {
        set_err(vm, "%s needs a text here, not %s", {"hmac_sha256", a_type(key)});
        return k_nil;
    }
    if (!need_text(vm, "hmac_sha256", args[1])) return k_nil;
    bool raw = n == 3 && args[2] == k_true;
    unsigned char mac[k_sha256_bytes];
    hmac_sha256(text_view(key), text_view(args[1]), mac);
    Value out = raw ? text_new(vm, reinterpret_cast<const char*>(mac), k_sha256_bytes)
                    : text_new(vm, hex_of(mac, k_sha256_bytes));
    explicit_bzero(mac, sizeof mac);
    if (is_secret(key)) as_obj(out)->kind = Obj_Kind::Secret;
    return out;
}

Value b_date(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "date", n, 0, 3)) return k_nil;
    Value given = n >= 1 ? args[0] : k_nil;
    double secs;
    if (given == k_nil) {
        secs = static_cast<double>(base::wall_ns()) / 1e9;
        given = make_float(secs);
    } else {
        if (!need_number(vm, "date", given)) return k_nil;
        secs = is_float(given) ? as_float(given) : static_cast<double>(int_of(given));
    }
    std::string format = "%Y-%m-%d %H:%M:%S";
    if (n >= 2 && args[1] != k_nil) {
        if (!need_text(vm, "date", args[1])) return k_nil;
        format.assign(text_view(args[1]));
    }
    bool utc = n == 3 && args[2] != k_nil && args[2] != k_false;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (i + 1 < format.size() && (format[i + 1] == '%' || date_letter(format[i + 1]))) {
            ++i;
            continue;
        }
        set_err(vm,
                "date: %q is not a format date knows (%%Y %%m %%d %%H %%M %%S %%B %%b %%A %%a %%j "
                "%%p %%I %%y %%z %%Z %%%%, and a few more)",
                {format.substr(i, i + 1 < format.size() ? 2 : 1)});
        return k_nil;
    }
    if (format.empty()) return text_new(vm, "");
    double whole = std::floor(secs);
    // The conversion takes a time_t: a moment outside it (or NaN) has no calendar time.
    bool in_range =
        whole >= static_cast<double>(LLONG_MIN) && whole < static_cast<double>(LLONG_MAX);
    char buf[k_date_room];
    size_t len = 0;
    bool converted = false;
    if (in_range) {
        time_t t = static_cast<time_t>(whole);
        struct tm tm;
        std::lock_guard<std::mutex> lock(g_time_lock);
        if (utc ? gmtime_r(&t, &tm) : localtime_r(&t, &tm)) {
            converted = true;
            len = strftime(buf, sizeof buf, format.c_str(), &tm);
        }
    }
    if (!converted) {
        set_err(vm, "date: %v seconds is no moment this system can show", {Fmt_Arg::value(given)});
        return k_nil;
    }
    if (len == 0) {
        set_err(vm, "date: the format gives nothing, or more than %d bytes",
                {static_cast<int64_t>(k_date_room)});
        return k_nil;
    }
    return text_new(vm, buf, len);
}

namespace {

// A regular file read straight into a new text of its size (one copy of its bytes, and a
// server's memory cap is asked for room before they are read); nil when it is no such file, not
// a regular one or grew while it was read: then the caller reads it the usual way. A pipe is
// told by its path before any open, since opening one lets its writer go on.
Value read_into_text(Vm* vm, std::string_view path) {
    std::string p(path);
    struct stat pre;
    if (p.find('\0') != std::string::npos || stat(p.c_str(), &pre) != 0 || !S_ISREG(pre.st_mode))
        return k_nil;
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return k_nil;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > k_max_file_text) {
        ::close(fd);
        return k_nil;
    }
    Text_Obj* t = text_alloc(vm, size_t(st.st_size));
    int64_t got = 0;
    for (;;) {
        // One byte past the size would be a file that grew: read the usual way.
        char probe;
        char* into = got < t->len ? t->bytes() + got : &probe;
        ssize_t r = ::read(fd, into, got < t->len ? size_t(t->len - got) : 1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (r > 0 && got == t->len)) {
            ::close(fd);
            t->len = 0; // garbage now, of the size it was counted with
            return k_nil;
        }
        if (r == 0) break;
        got += r;
    }
    ::close(fd);
    t->len = got; // a file that shrank meanwhile gives what it held
    return obj_value(t);
}

} // namespace

Value b_read_file(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "read_file", n, 1, 1) || !need_text(vm, "read_file", args[0]))
        return k_nil;
    if (Value v = read_into_text(vm, text_view(args[0])); v != k_nil) return v;
    std::string bytes;
    File_Read r = read_whole_file(text_view(args[0]), k_max_file_text, &bytes);
    if (r != File_Read::Ok) {
        file_err(vm, "", text_view(args[0]), r, k_max_file_text);
        return k_nil;
    }
    return text_new(vm, bytes);
}

bool file_lines_step(Vm* vm, Value* r) {
    if (!need_text(vm, "read_file", r[1])) return false;
    std::string_view path = text_view(r[1]);
    const Value k_ended = make_small_int(-1); // r[4] once the file's end was read
    for (;;) {
        std::string_view rest;
        if (is_text(r[3])) {
            std::string_view s = text_view(r[3]);
            size_t b = static_cast<size_t>(int_of(r[2]));
            bool whole = simdscan::index_any3(s, int64_t(b), '\n', '\n', '\n') < int64_t(s.size());
            if (whole || (r[4] == k_ended && b < s.size())) {
                take_line(vm, s, b, false, r);
                return true;
            }
            rest = s.substr(b);
        }
        if (r[4] == k_ended) return false;
        // The next block, after the unfinished line: at least as large as that line, so a long
        // line is read in doubling blocks, not copied again for every small one.
        std::string p(path);
        if (p.find('\0') != std::string::npos) {
            file_err(vm, "", path, File_Read::Cannot, k_max_file_text);
            return false;
        }
        struct stat st;
        bool stream = stat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
        int fd = stream ? -1 : open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        File_Read why = File_Read::Ok;
        if (!stream && (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)))
            why = File_Read::Cannot;
        size_t want = std::max<size_t>(k_line_block, rest.size());
        if (why == File_Read::Ok && static_cast<int64_t>(rest.size() + want) > k_max_file_text)
            why = File_Read::Too_Large;
        std::string& buf = vm->tb;
        ssize_t got = 0;
        if (why == File_Read::Ok && stream) {
            // A pipe or device can't be read again at an offset: it is read whole, at once.
            buf.clear();
            why = rest.empty() && r[4] == make_small_int(0)
                      ? read_whole_file(p, k_max_file_text, &buf)
                      : File_Read::Cannot;
            got = static_cast<ssize_t>(buf.size());
        } else if (why == File_Read::Ok) {
            buf.resize(want);
            do got = pread(fd, buf.data(), want, int_of(r[4]));
            while (got < 0 && errno == EINTR);
            if (got < 0) why = File_Read::Cannot;
        }
        if (fd >= 0) close(fd);
        if (why != File_Read::Ok) {
            file_err(vm, "", path, why, k_max_file_text);
            return false;
        }
        Text_Obj* t = text_alloc(vm, rest.size() + static_cast<size_t>(got));
        if (!rest.empty()) std::memcpy(t->bytes(), rest.data(), rest.size());
        if (got > 0) std::memcpy(t->bytes() + rest.size(), buf.data(), static_cast<size_t>(got));
        r[4] = got == 0 || stream ? k_ended : make_small_int(int_of(r[4]) + got);
        r[3] = obj_value(t);
        r[2] = make_small_int(0);
    }
}

Value b_read_file_bytes(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "read_file_bytes", n, 1, 1) || !need_text(vm, "read_file_bytes", args[0]))
        return k_nil;
    std::string bytes;
    File_Read r = read_whole_file(text_view(args[0]), k_max_file_list, &bytes);
    if (r != File_Read::Ok) {
        file_err(vm, "read_file_bytes: ", text_view(args[0]), r, k_max_file_list);
        return k_nil;
    }
    List_Obj* out = list_new(vm, static_cast<int64_t>(bytes.size()));
    for (unsigned char c : bytes) out->items[out->len++] = make_small_int(c);
    return obj_value(out);
}

} // namespace zerk_core
