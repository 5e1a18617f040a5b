// The colour grade of films: the byte table made from brightness, contrast and gamma, the
// per-pixel step with saturation in integers, the frame luma the control port reports, and
// the worker that grades a film's newest frame off the main thread (three input slots and two
// output slots, so that neither side waits for the other). Entry points: grade_table,
// grade_pixels, grade_luma, grade_start, grade_feed, grade_values, grade_drain, grade_free.
// Covered by src/app/media/test/grade_test.cpp.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

namespace app {

// Brightness, contrast, gamma and saturation as the settings have them.
struct Grade_Values {
    float brightness = 0, contrast = 0, gamma = 100, saturation = 100;
    bool operator==(const Grade_Values&) const = default;
};
inline constexpr Grade_Values grade_neutral{};

using Grade_Table = std::array<uint8_t, 256>;
Grade_Table grade_table(const Grade_Values& v);
// The saturation factor in 1/256 units (256 at 100).
int32_t grade_saturation_factor(float saturation);
// Grades RGBA pixels from `in` into `out` (the smaller of the two sizes); alpha is copied.
void grade_pixels(const Grade_Table& t, int32_t sat, const uint8_t* in, int64_t in_bytes,
                  uint8_t* out, int64_t out_bytes);
// The average luma of every 97th pixel of an RGBA frame; 0 for fewer than 4 bytes.
int64_t grade_luma(const uint8_t* pixels, int64_t bytes);

// Shared by the main thread and the worker; every field under `lock` except the buffers'
// contents (A the main thread's, C and D the worker's, E whoever took it out).
struct Grade_State {
    std::thread thread;
    int64_t width = 0, height = 0;
    std::mutex lock;
    std::counting_semaphore<> wake{0};
    bool quit = false, request = false, new_input = false, ready = false;
    std::vector<uint8_t> a, b, c, d, e; // e empty while the main thread copies out of it
    Grade_Values values;
    uint64_t graded = 0;
    void (*woken)() = nullptr; // wakes the main loop once a graded frame is ready
};

// Starts a worker for frames of this size, grading `first` at once with `values`.
Grade_State* grade_start(int64_t width, int64_t height, const std::vector<uint8_t>& first,
                         const Grade_Values& values, void (*woken)());
// Hands over a new decoded frame of the state's size.
void grade_feed(Grade_State& g, const uint8_t* pixels, int64_t bytes);
// Hands over new values.
void grade_values(Grade_State& g, const Grade_Values& v);
// Copies a finished frame into out, when there is one; true then.
bool grade_drain(Grade_State& g, std::vector<uint8_t>& out);
uint64_t grade_count(Grade_State& g);
// Stops the worker and frees the state (null: nothing).
void grade_free(Grade_State* g);

} // namespace app
