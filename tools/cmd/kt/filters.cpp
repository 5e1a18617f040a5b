// Buffers and file headers shared by the text filters. Covered by
// tools/cmd/test/filters_unit_test.cpp.
#include "tools/cmd/kt/filters.h"

#include <cstring>
#include <new>

#include "tools/cmd/kt/out.h"

namespace kt {

void Mem_Buf::reset(size_t size) {
    release();
    a_ = t_out.alloc;
    p_ = static_cast<char*>(mem_alloc(a_, size ? size : 1, 64, false));
    if (!p_) throw std::bad_alloc();
    n_ = size;
}

void Mem_Buf::release() {
    if (p_) mem_free(a_, p_, n_);
    p_ = nullptr;
    n_ = 0;
}

Byte_Buf::~Byte_Buf() {
    if (p_) mem_free(a_, p_, cap_);
}

void Byte_Buf::grow(size_t need) {
    size_t cap = cap_ ? cap_ : 256;
    while (cap < need) {
        if (cap > SIZE_MAX / 2) throw std::bad_alloc();
        cap *= 2;
    }
    if (!p_) a_ = t_out.alloc;
    char* p = static_cast<char*>(mem_alloc(a_, cap, 16, false));
    if (!p) throw std::bad_alloc();
    if (len_) std::memcpy(p, p_, len_);
    if (p_) mem_free(a_, p_, cap_);
    p_ = p;
    cap_ = cap;
}

void Byte_Buf::drop_front(size_t n) {
    if (n >= len_) {
        len_ = 0;
        return;
    }
    std::memmove(p_, p_ + n, len_ - n);
    len_ -= n;
}

void Byte_Buf::shrink_to(size_t cap) {
    if (cap < len_) cap = len_;
    if (cap >= cap_ || cap == 0) return;
    char* p = static_cast<char*>(mem_alloc(a_, cap, 16, false));
    if (!p) return; // keeping the larger block is harmless
    if (len_) std::memcpy(p, p_, len_);
    mem_free(a_, p_, cap_);
    p_ = p;
    cap_ = cap;
}

void put_file_header(std::string_view name, bool first) {
    if (!first) out_byte('\n');
    out_bytes("==> ");
    out_bytes(name == "-" ? std::string_view("'standard input'") : name);
    out_bytes(" <==\n");
}

} // namespace kt
