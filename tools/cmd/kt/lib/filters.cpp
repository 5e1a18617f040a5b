// Buffers and file headers shared by the text filters. Covered by
// tools/cmd/test/filters_unit_test.cpp.
#include "tools/cmd/kt/lib/filters.h"

#include <cstring>
#include <new>

#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/out.h"

namespace kt {

// Manages the memory blocks behind the text filters, tests whether a reported file size can be
// used, and writes per-file headings. Both buffers report a failed allocation by throwing, and
// Mem_Buf drops its old block, through the allocator that gave it, before it takes a new one.
void Mem_Buf::reset(Tool_Ctx& cx, size_t size) {
    release();
    Alloc_Site_Scope here;
    a_ = cx.alloc;
    p_ = static_cast<char*>(base::mem_alloc(a_, size ? size : 1, Mem_Buf_Align));
    if (!p_) throw std::bad_alloc();
    n_ = size;
}

void Mem_Buf::release() {
    base::mem_free(a_, p_, n_);
    p_ = nullptr;
    n_ = 0;
}

Byte_Buf::Byte_Buf(Tool_Ctx& cx) { b_.alloc = cx.alloc; }

void Byte_Buf::grow(size_t need) {
    Alloc_Site_Scope here;
    // need is the whole capacity wanted, not the extra; the first test keeps it within the signed
    // length type.
    if (need > size_t(INT64_MAX) || !base::array_reserve(b_, int64_t(need < 256 ? 256 : need)))
        throw std::bad_alloc();
}

void Byte_Buf::drop_front(size_t n) {
    if (n >= size()) {
        b_.len = 0;
        return;
    }
    std::memmove(b_.data, b_.data + n, size() - n);
    b_.len -= int64_t(n);
}

void Byte_Buf::shrink_to(size_t cap) {
    if (cap < size()) cap = size();
    if (cap >= capacity() || cap == 0) return;
    int64_t len = b_.len;
    // The length stands in for the wanted capacity while array_shrink runs, then gets its real
    // value back.
    b_.len = int64_t(cap);
    base::array_shrink(b_); // keeps the larger block when the allocator refuses: harmless
    b_.len = len;
}

bool size_is_reliable(const Stream* s, int64_t size) {
    if (size <= 0) return false;
    if (size > Pseudo_File_Size) return true;
    char probe;
    // Nothing readable at offset size means the size is taken as the end; a failed read counts the
    // same.
    return stream_pread(s, &probe, 1, size).count <= 0;
}

void put_file_header(Tool_Ctx& cx, std::string_view name, bool first) {
    if (!first) out_byte(cx, '\n');
    out_bytes(cx, "==> ");
    out_bytes(cx, name == "-" ? std::string_view("'standard input'") : name);
    out_bytes(cx, " <==\n");
}

} // namespace kt
