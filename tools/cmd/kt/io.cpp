// Error texts, descriptor streams and the heap allocator. Covered by tools/cmd/test/out_test.cpp.
#include "tools/cmd/kt/io.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace kt {

namespace {

constexpr std::string_view general_texts[] = {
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
static_assert(std::size(general_texts) == size_t(General_Error::Env_Var_Not_Found) + 1);

constexpr std::string_view stream_texts[] = {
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
static_assert(std::size(stream_texts) == size_t(Stream_Error::Unsupported) + 1);

constexpr std::string_view alloc_texts[] = {
    "out of memory",
    "invalid allocator pointer",
    "invalid allocator argument",
    "allocator mode not implemented",
};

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
        if (r >= 0) return {r, no_error};
        if (errno != EINTR) return {0, sys_err(errno)};
    }
}

Alloc_Result heap_proc(void*, Alloc_Mode mode, size_t size, size_t align, void* old,
                       size_t old_size, const Alloc_Site&) {
    Alloc_Result r;
    auto get = [&](bool zeroed) -> void* {
        void* p;
        if (align <= alignof(std::max_align_t)) {
            p = zeroed ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
        } else {
            size_t rounded = (size + align - 1) / align * align;
            p = std::aligned_alloc(align, rounded ? rounded : align);
            if (p && zeroed) std::memset(p, 0, rounded);
        }
        return p;
    };
    switch (mode) {
    case Alloc_Mode::Alloc:
    case Alloc_Mode::Alloc_Non_Zeroed:
        r.ptr = get(mode == Alloc_Mode::Alloc);
        if (!r.ptr) r.err = alloc_err(Alloc_Error::Out_Of_Memory);
        else r.size = size;
        return r;
    case Alloc_Mode::Free: std::free(old); return r;
    case Alloc_Mode::Resize:
    case Alloc_Mode::Resize_Non_Zeroed: {
        if (size == 0) {
            std::free(old);
            return r;
        }
        r.ptr = get(mode == Alloc_Mode::Resize);
        if (!r.ptr) {
            r.err = alloc_err(Alloc_Error::Out_Of_Memory);
            return r;
        }
        if (old) {
            std::memcpy(r.ptr, old, old_size < size ? old_size : size);
            std::free(old);
        }
        r.size = size;
        return r;
    }
    case Alloc_Mode::Query_Features:
        r.size = (1u << unsigned(Alloc_Mode::Alloc)) | (1u << unsigned(Alloc_Mode::Free)) |
                 (1u << unsigned(Alloc_Mode::Resize)) |
                 (1u << unsigned(Alloc_Mode::Query_Features)) |
                 (1u << unsigned(Alloc_Mode::Alloc_Non_Zeroed)) |
                 (1u << unsigned(Alloc_Mode::Resize_Non_Zeroed));
        return r;
    default: r.err = alloc_err(Alloc_Error::Mode_Not_Implemented); return r;
    }
}

} // namespace

std::string_view err_text(Error e) {
    switch (e.kind) {
    case Err_Kind::None: return {};
    case Err_Kind::General:
        return size_t(e.code) < std::size(general_texts) ? general_texts[e.code] : "unknown error";
    case Err_Kind::Stream:
        return size_t(e.code) < std::size(stream_texts) ? stream_texts[e.code] : "unknown error";
    case Err_Kind::Alloc:
        return size_t(e.code) < std::size(alloc_texts) ? alloc_texts[e.code] : "unknown error";
    case Err_Kind::Sys: {
        const char* t = strerrordesc_np(e.code);
        return t ? t : "";
    }
    }
    return {};
}

bool is_not_found(Error e) { return e && err_text(e) == "No such file or directory"; }

bool is_broken_pipe(Error e) {
    if (e == gen_err(General_Error::Broken_Pipe) || e == sys_err(EPIPE)) return true;
    return e == stream_err(Stream_Error::Unknown) && errno == EPIPE;
}

Stream fd_stream(int fd) {
    Stream s;
    s.read = fd_read;
    s.write = fd_write;
    s.fd = fd;
    return s;
}

Allocator heap_allocator() { return {heap_proc, nullptr}; }

void* mem_alloc(Allocator a, size_t size, size_t align, bool zeroed, Alloc_Site site) {
    if (!a.proc) a = heap_allocator();
    return a
        .proc(a.data, zeroed ? Alloc_Mode::Alloc : Alloc_Mode::Alloc_Non_Zeroed, size, align,
              nullptr, 0, site)
        .ptr;
}

void mem_free(Allocator a, void* p, size_t size) {
    if (!p) return;
    if (!a.proc) a = heap_allocator();
    a.proc(a.data, Alloc_Mode::Free, 0, 0, p, size, Alloc_Site{});
}

void* mem_resize(Allocator a, void* p, size_t old_size, size_t new_size, size_t align,
                 Alloc_Site site) {
    if (!a.proc) a = heap_allocator();
    return a.proc(a.data, Alloc_Mode::Resize_Non_Zeroed, new_size, align, p, old_size, site).ptr;
}

} // namespace kt
