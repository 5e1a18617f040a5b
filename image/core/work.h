// Working memory of the picture decoders for their large intermediates (inflated PNG rows, JPEG
// coefficients and planes, GIF indices), kept per thread from one picture to the next. A 5120 x
// 2880 picture needs some 60 MiB of them; memory fresh from the system costs a page fault per
// 4 KiB page, and a decoder that gave its blocks back after each picture paid those faults on
// every one. Kept blocks are mapped with huge pages where the system allows.
// Entry points: work_begin, work_alloc, work_allocator, work_release.
// Covered by image/test/image_test.cpp; speed in image/bench/image_bench.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/mem.h"

namespace image {

// Bytes of working memory a thread keeps between pictures; blocks past it are given back when
// the next picture begins.
inline constexpr size_t work_keep = size_t(256) << 20;

// Starts a picture on this thread: what work_alloc handed out before becomes invalid.
void work_begin();
// n bytes of working memory (16-byte aligned, contents undefined) until the next work_begin on
// this thread; null when memory runs out.
void* work_alloc(size_t n);
template <class T>
T* work_array(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T*>(work_alloc(n * sizeof(T)));
}
// The same as an allocator for procedures that take one: frees do nothing, growth copies.
base::Allocator work_allocator();
// Gives the calling thread's blocks back to the system.
void work_release();
// Bytes the calling thread holds (tests).
size_t work_held();

} // namespace image
