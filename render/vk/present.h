// Windows on the Vulkan back end: each window's surface and swapchain with its attachments and
// frame slots, the "present" thread that submits every window's frame of a pass, presents
// them, marks the pass with a fence and acquires each window's next image ahead, so a blocking
// present never stalls the main loop, and the "present waker" thread that wakes the main loop
// a lead time before the display's next blank (pacing.h decides when).
// Entry points: window_target_make, window_target_free, window_frame, present_start,
// present_hand_in, presenter_done, present_done_check, present_stop, ring_since,
// present_depth_from_env.
// Covered by src/app/program/test/kivoterm_vulkan_test.cpp (windows under Xvfb) and
// render/vk/test/present_test.cpp (timing rings, depth).
#pragma once

#include <atomic>
#include <cstdint>
#include <semaphore.h>
#include <string>
#include <vector>

#include "render/vk/draw.h"
#include "render/vk/pacing.h"

struct GLFWwindow;
namespace spawn {
struct Thread;
}

namespace render::vk {

inline constexpr int window_slots = 3;
inline constexpr int max_images = 8;
inline constexpr int pass_marks = 8;
inline constexpr int max_pass_entries = 17;
// Passes allowed in flight before the frame loop waits, unless a benchmark asks for another
// depth (1 to 3: the pass ring has three slots).
inline constexpr int64_t present_depth = 2;
inline constexpr int64_t ring_size = 4096;

// Frame timings, milliseconds; entry k of the ring lies at k modulo ring_size.
struct Timing_Ring {
    double at[ring_size] = {};
    std::atomic<int64_t> count{0};
    void push(double ms) {
        int64_t n = count.load();
        at[n % ring_size] = ms;
        count.store(n + 1);
    }
};
// The entries from max(since, count - ring_size) to count - 1, oldest first.
std::vector<double> ring_since(const Timing_Ring& ring, int64_t since);
// KIVOTERM_BENCH_DEPTH, read only when KIVO_TEST is set: the depth, else present_depth.
int64_t present_depth_from_env();

struct Window_Target {
    GLFWwindow* window = nullptr;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    VkSurfaceFormatKHR format{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    uint32_t width = 0, height = 0;
    std::vector<VkImage> images;
    std::vector<VkImageView> views;
    VkSemaphore image_sems[max_images] = {}; // signalled by the acquire of that image
    VkSemaphore spare_sem = VK_NULL_HANDLE;
    VkSemaphore done_sems[max_images] = {}; // rendering done, the present waits on it
    Texture msaa, stencil;
    struct Slot {
        VkCommandBuffer cb = VK_NULL_HANDLE;
        VkFence fence = VK_NULL_HANDLE;
        GPU_Buffer upload; // the frame's vertices, kept for the slot's next frame
    } slots[window_slots];
    uint32_t slot = 0;
    Texture_Cache cache;
    GPU_Buffer readback;             // the window's pixels when a screenshot is asked for
    std::atomic<int32_t> pending{0}; // entries at the present thread
    std::atomic<int32_t> error{0};   // the first failed result of a submit or present
    bool rebuild = false;
    bool surface_lost = false;          // the surface is made again with the swapchain
    int made_for_w = 0, made_for_h = 0; // the framebuffer's size the swapchain was made for
    Resize_Settle settle;               // the size while the window's border is dragged
    int64_t retry_at = 0; // a swapchain that could not be made is tried again from then
    std::atomic<bool> submit_fails{false}; // tests: this window's next submission fails
    // An image the present thread acquired ahead (index + 1; 0: none) and the semaphore its
    // acquire signals; the main thread takes it, and acquires itself only when pending is 0.
    std::atomic<int32_t> ready{0};
    VkSemaphore ready_sem = VK_NULL_HANDLE;
};

struct Present_Entry {
    VkCommandBuffer cmds[2];
    uint32_t cmd_count;
    VkSemaphore wait, signal;
    VkFence fence;
    Window_Target* target;
    uint32_t image;
};
struct Present_Pass {
    Present_Entry entries[max_pass_entries];
    int64_t count = 0;
    bool paced = false; // the frame waited for its time before the blank
};

struct Present_Thread {
    Vk_Renderer* renderer = nullptr;
    spawn::Thread* thread = nullptr;
    sem_t sem;
    std::atomic<bool> quit{false};
    Present_Pass passes[3];
    Present_Pass building; // main thread: this loop pass's frames
    std::atomic<int64_t> head{0}, tail{0};
    VkFence marks[pass_marks] = {};
    std::atomic<int64_t> marked{0};
    int64_t done = 0; // main thread
    int64_t depth = present_depth;
    Timing_Ring present_ms;      // each pass's first present call
    Timing_Ring interval_ms;     // between successive first presents
    int64_t last_present_ns = 0; // present thread
    // Pacing: the main thread's state, the blanks and late frames the present thread sees
    // (monotonic ns), and the "present waker" thread that wakes the main loop at wake_at.
    Pacing_State pacing;
    int64_t deadline = 0; // main thread: the blank the frame being built aims at
    std::atomic<int64_t> frame_interval{0};
    std::atomic<int64_t> last_vsync{0}, last_late{0};
    std::atomic<int64_t> wake_at{0};
    std::atomic<int64_t> ahead[2] = {0, 0}; // windows presented with an image ahead / without
    void (*wake)() = nullptr;               // wakes the main loop (posts an empty event)
    spawn::Thread* waker = nullptr;
    sem_t waker_sem;
};

// A target for the window: surface through GLFW (or the one given, which it then owns), the
// presentability check, the swapchain of the window's framebuffer size; the error text, empty
// on success.
std::string window_target_make(Vk_Renderer& r, GLFWwindow* window, Window_Target*& out,
                               VkSurfaceKHR surface = VK_NULL_HANDLE);
// The surface maker of the start (GLFW's).
bool window_surface_make(void* window, VkInstance instance, VkSurfaceKHR* out);
// After its frames are done (pending 0, fences signalled).
void window_target_free(Vk_Renderer& r, Window_Target* t);
bool window_target_busy(Vk_Renderer& r, const Window_Target& t);

// Draws the batch into the window's next image and adds it to the pass being built; with
// `shot` the pixels are copied into the target's readback buffer. False when the frame is not
// drawn now (no image yet, the swapchain being rebuilt, the slot busy): the window draws again
// later.
bool window_frame(Vk_Renderer& r, Present_Thread& p, Renderer& owner, Window_Target& t,
                  const UI_Batch& batch, int width, int height, uint32_t clear, bool shot);

bool present_start(Vk_Renderer& r, Present_Thread& p);
// Hands the pass built so far to the thread (nothing when empty); the pass's number, from 1.
int64_t present_hand_in(Present_Thread& p);
// Passes whose mark fence has signalled.
int64_t presenter_done(Present_Thread& p);
// Whether the frame loop may begin a frame now: the passes in flight allow it and pacing does
// not hold it back; `hold_until` is the time the loop waits for (0: none), when the waker
// wakes it.
bool present_done_check(Present_Thread& p, int64_t* hold_until);
// Waits until every handed pass is finished, stops the thread, frees the marks.
void present_stop(Present_Thread& p);

} // namespace render::vk
