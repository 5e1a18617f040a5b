// Error texts, descriptor streams and the allocator modes. Covered by tools/cmd/test/out_test.cpp.
#include "tools/cmd/kt/lib/io.h"
#include "base/text_rows.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace kt {

namespace {

// err_text indexes these rows by the enumerator's number, so their order must follow
// General_Error. The assertion below compares only the count, so two swapped rows would still
// compile.
constexpr std::string_view general_texts_source[] = {
    "File exists",
    "No such file or directory",
    "i/o timeout",
    "Broken pipe",
    "Invalid argument",
    "Not a directory",
    "Invalid argument",
    "invalid callback",
    "invalid command",
    "pattern has separator",
    "glob pattern syntax error",
    "no $HOME variable",
    "environment variable not found",
};
constexpr auto general_texts = base::text_rows<general_texts_source, base::whole_row>();
static_assert(std::size(general_texts) == size_t(General_Error::Env_Var_Not_Found) + 1);

constexpr std::string_view stream_texts_source[] = {
    "eof",
    "unexpected eof",
    "short write",
    "invalid write result",
    "short buffer",
    "multiple read calls return no data or error",
    "invalid whence",
    "invalid offset",
    "invalid unread",
    "negative read",
    "negative write",
    "negative count",
    "buffer full",
    "unknown error",
    "file has no definite size",
    "Permission denied",
    "file already closed",
    "unsupported",
};
constexpr auto stream_texts = base::text_rows<stream_texts_source, base::whole_row>();
static_assert(std::size(stream_texts) == size_t(Stream_Error::Unsupported) + 1);

constexpr std::string_view alloc_texts_source[] = {
    "out of memory",
    "invalid allocator pointer",
    "invalid allocator argument",
    "allocator mode not implemented",
};
constexpr auto alloc_texts = base::text_rows<alloc_texts_source, base::whole_row>();

// A count of 0 without an error means the end of input. A signal that interrupts the call before
// any byte arrives only restarts it.
Io_Result fd_read(Stream& s, char* buf, size_t n) {
    for (;;) {
        ssize_t r = ::read(s.fd, buf, n);
        if (r >= 0) return {r, no_error};
        if (errno != EINTR) return {0, sys_err(errno)};
    }
}

Io_Result fd_write(Stream& s, const char* buf, size_t n) {
    for (;;) {
        ssize_t r = ::write(s.fd, buf, n);
        // A write may take fewer bytes than asked, and that count goes back as success; sending
        // the rest is left to the caller.
        if (r >= 0) return {r, no_error};
        if (errno != EINTR) return {0, sys_err(errno)};
    }
}

thread_local constinit Alloc_Site t_site{};

} // namespace

std::string_view err_text(Error e) {
    switch (e.kind) {
    case Err_Kind::None: return {};
    case Err_Kind::General:
        // The cast turns a negative code into a huge index, so one comparison rejects both ends of
        // the range.
        return size_t(e.code) < std::size(general_texts) ? general_texts[e.code] : "unknown error";
    case Err_Kind::Stream:
        return size_t(e.code) < std::size(stream_texts) ? stream_texts[e.code] : "unknown error";
    case Err_Kind::Alloc:
        return size_t(e.code) < std::size(alloc_texts) ? alloc_texts[e.code] : "unknown error";
    case Err_Kind::Sys: {
        // glibc's untranslated text, null for an unknown number, so comparisons such as
        // is_not_found do not depend on the locale.
        const char* t = strerrordesc_np(e.code);
        return t ? t : "";
    }
    }
    return {};
}

// Comparing the words matches both Not_Exist and a system ENOENT with one test.
bool is_not_found(Error e) { return e && err_text(e) == "No such file or directory"; }

bool is_broken_pipe(Error e) {
    if (e == gen_err(General_Error::Broken_Pipe) || e == sys_err(EPIPE)) return true;
    // This form reads the thread's current errno, so ask before another call can change it.
    return e == stream_err(Stream_Error::Unknown) && errno == EPIPE;
}

Stream fd_stream(int fd) {
    Stream s;
    s.read = fd_read;
    s.write = fd_write;
    s.fd = fd;
    return s;
}

Alloc_Result alloc_call(const base::Allocator& a, Alloc_Mode mode, size_t size, size_t align,
                        void* old, size_t old_size) {
    Alloc_Result r;
    switch (mode) {
    case Alloc_Mode::Alloc:
    case Alloc_Mode::Alloc_Non_Zeroed:
        r.ptr = base::mem_alloc(a, size, align);
        if (!r.ptr) {
            r.err = alloc_err(Alloc_Error::Out_Of_Memory);
            return r;
        }
        if (mode == Alloc_Mode::Alloc) std::memset(r.ptr, 0, size);
        r.size = size;
        return r;
    case Alloc_Mode::Free: base::mem_free(a, old, old_size); return r;
    case Alloc_Mode::Resize:
    case Alloc_Mode::Resize_Non_Zeroed:
        // Success here leaves ptr null, as Free does, so callers must test err and not ptr to
        // detect failure.
        if (size == 0) {
            base::mem_free(a, old, old_size);
            return r;
        }
        if (!old) old_size = 0;
        r.ptr = base::mem_resize(a, old, old_size, size, align);
        if (!r.ptr) {
            r.err = alloc_err(Alloc_Error::Out_Of_Memory);
            return r;
        }
        // Only the grown part is cleared: from 16 to 40 bytes, bytes 16 to 39. A null old block
        // counts as size 0 and is cleared whole.
        if (mode == Alloc_Mode::Resize && size > old_size)
            std::memset(static_cast<char*>(r.ptr) + old_size, 0, size - old_size);
        r.size = size;
        return r;
    // The set comes back in size, with ptr null: 1 + 2 + 8 + 16 + 64 + 128 = 219.
    case Alloc_Mode::Query_Features: r.size = Alloc_Features; return r;
    case Alloc_Mode::Free_All:
    case Alloc_Mode::Query_Info: r.err = alloc_err(Alloc_Error::Mode_Not_Implemented); return r;
    }
    return r;
}

// The reference follows the calling thread's live site, so copy it to keep it past the scope.
const Alloc_Site& alloc_site() { return t_site; }

// The default argument is evaluated where the scope is declared, so it names the caller's line.
// Saving the previous site lets scopes nest.
Alloc_Site_Scope::Alloc_Site_Scope(std::source_location at) : saved_(t_site) {
    t_site = {at.file_name(), int(at.line()), int(at.column())};
}

Alloc_Site_Scope::~Alloc_Site_Scope() { t_site = saved_; }

} // namespace kt
