// Pieces shared by the text filters: buffers from the command's allocator, the vectorised byte
// counter (cmd_wc.cpp), and tail's search for where the last lines start (cmd_tail.cpp), which
// head uses as well. Covered by tools/cmd/test/filters_unit_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/mem.h"
#include "tools/cmd/kt/lib/io.h"

namespace kt {

struct Tool_Ctx;

// Blocks for bulk reads start on a cache line, so the vector scans over them never load across one
// line boundary more than they must.
inline constexpr size_t Mem_Buf_Align = 64;

// A block from the run's allocator (the tracked heap when hosted), freed by its destructor,
// so that a command ended by unwinding leaves nothing behind. Allocation failure throws
// std::bad_alloc, which the command's runner reports as "memory exhausted".
class Mem_Buf {
public:
    Mem_Buf() = default;
    explicit Mem_Buf(Tool_Ctx& cx, size_t size) { reset(cx, size); }
    ~Mem_Buf() { release(); }
    Mem_Buf(const Mem_Buf&) = delete;
    Mem_Buf& operator=(const Mem_Buf&) = delete;

    // Drops the old contents and takes a block of `size` bytes.
    void reset(Tool_Ctx& cx, size_t size);
    void release();
    char* data() const { return p_; }
    size_t size() const { return n_; }

private:
    base::Allocator a_{};
    char* p_ = nullptr;
    size_t n_ = 0;
};

// A growable byte array from the run's allocator that frees itself, as Mem_Buf does; growth
// failure throws std::bad_alloc.
class Byte_Buf {
public:
    explicit Byte_Buf(Tool_Ctx& cx);
    Byte_Buf(Tool_Ctx& cx, size_t reserve) : Byte_Buf(cx) { grow(reserve); }
    ~Byte_Buf() { base::array_free(b_); }
    Byte_Buf(const Byte_Buf&) = delete;
    Byte_Buf& operator=(const Byte_Buf&) = delete;

    char* data() const { return b_.data; }
    size_t size() const { return size_t(b_.len); }
    size_t capacity() const { return size_t(b_.cap); }
    bool empty() const { return b_.len == 0; }
    std::string_view view() const { return {b_.data, size_t(b_.len)}; }
    void clear() { b_.len = 0; }
    void append(std::string_view s) {
        if (size_t(b_.cap - b_.len) < s.size()) grow(size() + s.size());
        if (!s.empty()) __builtin_memcpy(b_.data + b_.len, s.data(), s.size());
        b_.len += int64_t(s.size());
    }
    void push(char c) {
        if (b_.len == b_.cap) grow(size() + 1);
        b_.data[b_.len++] = c;
    }
    // Room for n more bytes; the caller writes them at end() and then calls added(n).
    char* reserve_tail(size_t n) {
        if (size_t(b_.cap - b_.len) < n) grow(size() + n);
        return b_.data + b_.len;
    }
    void added(size_t n) { b_.len += int64_t(n); }
    // Removes the first n bytes.
    void drop_front(size_t n);
    void resize(size_t n) {
        if (n > capacity()) grow(n);
        b_.len = int64_t(n);
    }
    // Gives the memory back (for a buffer that grew far past what it now holds).
    void shrink_to(size_t cap);
    // Exchanges the contents (and the blocks) of two buffers.
    void swap(Byte_Buf& o) {
        base::Array<char> t = b_;
        b_ = o.b_;
        o.b_ = t;
    }

private:
    void grow(size_t need);
    base::Array<char> b_;
};

// How many times `value` occurs in p[0..n).
uint64_t count_byte(const char* p, size_t n, unsigned char value);

// The offset in the stream at which the last n lines before `end` begin (lines ended by
// `delim`; a delimiter as the very last byte does not start an extra line), never below
// `lower`. Reads backwards with positional reads into buf.
int64_t tail_seek_lines(const Stream* s, int64_t end, uint64_t n, char delim, char* buf,
                        size_t buf_size, int64_t lower);
// The offset in `buf` at which its last n lines begin.
size_t tail_lines_start(std::string_view buf, uint64_t n, char delim);

// Whether a regular file's size can be trusted to find its end. Pseudo-files (everything under
// /proc and /sys) report 0 or one page whatever they hold: a size of 0, or a size of at most
// Pseudo_File_Size with bytes past it, means the file is read as a stream instead.
bool size_is_reliable(const Stream* s, int64_t size);
inline constexpr int64_t Pseudo_File_Size = 4096;

// The header written before each file when several are shown ("==> name <==").
void put_file_header(Tool_Ctx& cx, std::string_view name, bool first);

} // namespace kt
