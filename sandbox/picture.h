// The picture helper (the multi-call tool's "--picture-helper" mode) and the parent's check of
// its answers. Entry points: picture_helper_main, picture_request, picture_answer_valid.
// Covered by sandbox/test/sandbox_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/mem.h"

#include "sandbox/wire.h"

namespace sandbox {

// The request kind of a picture decode.
inline constexpr uint16_t kind_picture = 1;
// The largest picture an answer may describe, in pixels.
inline constexpr int64_t max_answer_pixels = 40000000;

// Locks the process in and serves picture requests until its input ends; the exit status.
int picture_helper_main();
// One request: kind 1 decodes the data into RGBA pixels with the text "w=%d\nh=%d".
Answer picture_request(const Request& request);
// Whether an answer describes a picture the terminal may use: "w" and "h" each 1 to 9 digits,
// both at least 1, their product at most max_answer_pixels, and exactly w × h × 4 bytes.
bool picture_answer_valid(const Answer& answer, int64_t* width, int64_t* height);

// The time one picture may take in the pool, queueing included.
inline constexpr int64_t picture_deadline_ns = int64_t(5) * 1000000000;
inline constexpr uint32_t picture_max_answer = 160000000;

// Names the folder whose "kivotool" the picture pool runs as its helper, before the first
// decode; false when the folder holds no such program (the pool could never start a helper).
bool picture_pool_set_tools(std::string_view tools_dir);
// Decodes a picture file through the program's one picture pool (made on the first call; a
// make that failed or was impossible is not tried again): premultiplied RGBA8 in alloc, as a
// terminal's picture decoder gives it. False when the helper refused, failed or answered
// something that does not check out.
bool picture_pool_decode(std::span<const uint8_t> file, const base::Allocator& alloc,
                         uint8_t** rgba, int64_t* width, int64_t* height);
// Stops the pool and its helper (at the program's end).
void picture_pool_free();

} // namespace sandbox
