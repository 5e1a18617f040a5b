// Windows on the Vulkan back end: each window's surface and swapchain with its attachments and
// frame slots, and the "present" thread that submits every window's frame of a pass, presents
// them and marks the pass with a fence, so a blocking present never stalls the main loop.
// Entry points: window_target_make, window_target_free, window_frame, present_start,
// present_hand_in, presenter_done, present_stop.
// Covered by src/app/test/kivoterm_vulkan_test.cpp (windows under Xvfb).
#pragma once

#include <atomic>
#include <cstdint>
#include <semaphore.h>
#include <string>
#include <vector>

#include "render/vk/draw.h"

struct GLFWwindow;
namespace spawn {
struct Thread;
}

namespace render::vk {

inline constexpr int window_slots = 3;
inline constexpr int max_images = 8;
inline constexpr int pass_marks = 8;
inline constexpr int max_pass_entries = 17;
// Passes allowed in flight before the frame loop waits.
inline constexpr int64_t present_depth = 2;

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
    } slots[window_slots];
    uint32_t slot = 0;
    Texture_Cache cache;
    GPU_Buffer readback;             // the window's pixels when a screenshot is asked for
    std::atomic<int32_t> pending{0}; // entries at the present thread
    std::atomic<int32_t> error{0};   // the first failed result of a submit or present
    bool rebuild = false;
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
    std::atomic<int64_t> dropped{0};
};

// A target for the window: surface through GLFW, the presentability check, the swapchain of
// the window's framebuffer size; the error text, empty on success.
std::string window_target_make(Vk_Renderer& r, GLFWwindow* window, Window_Target*& out);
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
// Waits until every handed pass is finished, stops the thread, frees the marks.
void present_stop(Present_Thread& p);

} // namespace render::vk
