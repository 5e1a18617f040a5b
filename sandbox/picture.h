// The picture helper (the multi-call tool's "--picture-helper" mode) and the parent's check of
// its answers, and the terminal's decoding through it. Entry points: picture_helper_main,
// picture_request, picture_answer_valid, picture_decode, picture_helper_decode.
// Covered by sandbox/test/sandbox_test.cpp.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/mem.h"

#include "sandbox/pool.h"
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

// A picture helper's pool: the folder whose "kivotool" it runs, and whether the pool was
// started (once: a start that failed or was impossible is not tried again) and is ready. The
// program has one (picture_decode's); tests make their own.
struct Picture_Helper {
    std::mutex lock; // guards the start
    std::string tools_dir;
    bool started = false, ready = false;
    Pool pool;
};

// Names the folder whose "kivotool" the program's picture pool runs as its helper, before the
// first decode; false when the folder holds no such program (the pool could never start one).
bool picture_pool_set_tools(std::string_view tools_dir);
// Decodes a picture file through the program's one picture pool (made on the first call):
// premultiplied RGBA8 in alloc, as a terminal's picture decoder gives it. False, with *rgba
// null and the sizes 0, when the helper refused, failed, timed out or answered something that
// does not check out.
bool picture_decode(std::span<const uint8_t> file, const base::Allocator& alloc, uint8_t** rgba,
                    int64_t* width, int64_t* height);
// The same through a helper record of one's own.
bool picture_helper_decode(Picture_Helper& h, std::span<const uint8_t> file,
                           const base::Allocator& alloc, uint8_t** rgba, int64_t* width,
                           int64_t* height);
// Stops the program's pool and its helper (at the program's end).
void picture_pool_free();
void picture_helper_free(Picture_Helper& h);

} // namespace sandbox
