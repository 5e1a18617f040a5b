// Window swapchains, their frames, and the present thread.
#include "render/vk/present.h"

#define GLFW_INCLUDE_VULKAN
#include <GLFW/glfw3.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <string_view>

#include "base/clock.h"
#include "kivopdf/spawn/spawn.h"

namespace render::vk {

namespace {

// Gives a null handle on failure, after reporting it, so swapchain_create can chain calls with &&
// and stop at the first one that fails.
VkSemaphore semaphore(Vk_Renderer& r) {
    VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    VkSemaphore s = VK_NULL_HANDLE;
    VkResult res = fn.CreateSemaphore(r.device, &si, nullptr, &s);
    if (res != VK_SUCCESS) {
        report_failure("vkCreateSemaphore", res);
        return VK_NULL_HANDLE;
    }
    return s;
}

// Nulls the caller's handle after destroying it, so a second views_destroy over the same arrays
// finds nothing left to destroy. No queue work may still use the semaphore.
void semaphore_free(Vk_Renderer& r, VkSemaphore& s) {
    if (!s) return;
    fn.DestroySemaphore(r.device, s, nullptr);
    s = VK_NULL_HANDLE;
}

// Views, semaphores and attachments of the current swapchain.
void views_destroy(Vk_Renderer& r, Window_Target& t) {
    // The GPU must be done with this window before its views go, which window_frame ensures
    // through window_target_busy and drop_ahead. The images themselves are only forgotten, because
    // they belong to the swapchain and go with it.
    for (VkImageView v : t.views) { fn.DestroyImageView(r.device, v, nullptr); }
    t.views.clear();
    t.images.clear();
    for (VkSemaphore& s : t.image_sems) semaphore_free(r, s);
    for (VkSemaphore& s : t.done_sems) semaphore_free(r, s);
    semaphore_free(r, t.spare_sem);
    texture_destroy(r, t.msaa);
    texture_destroy(r, t.stencil);
    buffer_destroy(r, t.readback);
}

// Makes the swapchain for the window's present size, then all that hangs on its images: views,
// semaphores, the multisample and stencil attachments and the readback buffer. An existing
// swapchain is replaced, so nothing of the window may be in flight. On false, `rebuild` is still
// set and window_frame tries again later.
bool swapchain_create(Vk_Renderer& r, Window_Target& t) {
    // Set first and cleared only at the very end, so each early return leaves the window asking
    // for another try.
    t.rebuild = true;
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(t.window, &fw, &fh);
    VkSurfaceCapabilitiesKHR caps;
    if (fn.GetPhysicalDeviceSurfaceCapabilitiesKHR(r.physical_device, t.surface, &caps) !=
        VK_SUCCESS)
        return false;
    VkExtent2D extent{(uint32_t)std::max(fw, 1), (uint32_t)std::max(fh, 1)};
    // A width of 0xFFFFFFFF means the surface leaves the size to the swapchain, and the
    // framebuffer size is then used. Any other value is the size the surface demands.
    if (caps.currentExtent.width != 0xFFFFFFFF) extent = caps.currentExtent;
    // std::clamp needs its low bound to be no higher than its high one. The inner max keeps that
    // true even if the surface reports a maximum below its minimum.
    extent.width = std::clamp(extent.width, caps.minImageExtent.width,
                              std::max(caps.minImageExtent.width, caps.maxImageExtent.width));
    extent.height = std::clamp(extent.height, caps.minImageExtent.height,
                               std::max(caps.minImageExtent.height, caps.maxImageExtent.height));
    // A surface can report a zero extent, as some do for a minimised window, and a swapchain of
    // that size is not allowed.
    if (extent.width == 0 || extent.height == 0) return false;
    // Two images beyond the minimum leave room to acquire one ahead while others are queued or
    // shown. A maximum of 0 means no limit: a minimum of 2 gives 4 images, or 3 if the maximum is
    // 3.
    uint32_t count = caps.minImageCount + 2;
    if (caps.maxImageCount && count > caps.maxImageCount) count = caps.maxImageCount;
    VkCompositeAlphaFlagBitsKHR alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    // Takes the first mode the surface supports, opaque first so the desktop does not show through
    // where the platform allows it.
    for (VkCompositeAlphaFlagBitsKHR a :
         {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR,
          VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR, VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR})
        if (caps.supportedCompositeAlpha & a) {
            alpha = a;
            break;
        }
    VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    info.surface = t.surface;
    info.minImageCount = count;
    info.imageFormat = t.format.format;
    info.imageColorSpace = t.format.colorSpace;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    // Copying out of the images is optional for a surface. Without it no readback buffer is made
    // below, and window_frame skips the copy even when a shot is asked for.
    if (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT)
        info.imageUsage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = caps.currentTransform;
    info.compositeAlpha = alpha;
    // FIFO is the one mode every Vulkan surface must support. It queues images for the display's
    // blank, which present_work uses to time its presents.
    info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
    info.clipped = VK_TRUE;
    // The old swapchain is named here so the driver can hand its resources over, so it must stay
    // alive until the create call has returned.
    info.oldSwapchain = t.swapchain;
    VkSwapchainKHR made = VK_NULL_HANDLE;
    VkResult res = fn.CreateSwapchainKHR(r.device, &info, nullptr, &made);
    if (res != VK_SUCCESS) {
        check_lost(r, res);
        report_failure("vkCreateSwapchainKHR", res);
        return false;
    }
    views_destroy(r, t);
    if (t.swapchain) {
        fn.DestroySwapchainKHR(r.device, t.swapchain, nullptr);
        ++gpu_counts.swapchain_rebuilds;
    }
    t.swapchain = made;
    t.width = extent.width;
    t.height = extent.height;
    // The framebuffer size asked for, not the clamped extent, is kept for the resize test in
    // window_frame.
    t.made_for_w = fw, t.made_for_h = fh;
    uint32_t n = 0;
    fn.GetSwapchainImagesKHR(r.device, made, &n, nullptr);
    // The per-image semaphore arrays are fixed, so no more than max_images images are used. The
    // second call then may answer VK_INCOMPLETE, which is accepted; an acquired index past the
    // kept images is turned down where it is acquired.
    n = std::min<uint32_t>(n, max_images);
    t.images.resize(n);
    res = fn.GetSwapchainImagesKHR(r.device, made, &n, t.images.data());
    if (res != VK_SUCCESS && res != VK_INCOMPLETE) {
        report_failure("vkGetSwapchainImagesKHR", res);
        return false;
    }
    t.images.resize(n);
    bool ok = true;
    for (uint32_t i = 0; i < n && ok; ++i) {
        VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        vi.image = t.images[i];
        vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vi.format = t.format.format;
        vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkImageView v = VK_NULL_HANDLE;
        res = fn.CreateImageView(r.device, &vi, nullptr, &v);
        if (res != VK_SUCCESS) {
            report_failure("vkCreateImageView", res);
            ok = false;
            break;
        }
        t.views.push_back(v);
        // Each image has one semaphore that signals when it is acquired and one that signals when
        // its drawing is done. The second is kept per image because a present gives no other sign
        // that it has finished waiting than the image being acquired again.
        ok = (t.image_sems[i] = semaphore(r)) && (t.done_sems[i] = semaphore(r));
    }
    // One acquire semaphore more than there are images: the index is not known until the acquire
    // returns, so no image's own semaphore could be chosen beforehand.
    ok = ok && (t.spare_sem = semaphore(r));
    // With a single sample the frame is drawn straight into the swapchain image, and t.msaa stays
    // empty, which window_frame reads as "no resolve".
    if (ok && r.samples > 1)
        ok = texture_create(r, t.width, t.height, t.format.format,
                            VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                                VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT,
                            r.samples, 1, VK_IMAGE_ASPECT_COLOR_BIT, t.msaa);
    if (ok)
        ok = texture_create(r, t.width, t.height, r.stencil_format,
                            VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, r.samples, 1,
                            VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, t.stencil);
    // Four bytes for each pixel with no row padding, so 800 by 600 takes 1,920,000 bytes. The
    // 64-bit cast comes first so the product cannot wrap at 32 bits.
    if (ok && (info.imageUsage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT))
        ok = buffer_create(r, (uint64_t)t.width * t.height * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                           t.readback);
    // A half-made set is taken down whole. The null swapchain makes window_frame treat the window
    // as needing a new one.
    if (!ok) {
        views_destroy(r, t);
        fn.DestroySwapchainKHR(r.device, t.swapchain, nullptr);
        t.swapchain = VK_NULL_HANDLE;
        return false;
    }
    t.rebuild = false;
    // Errors left by the old swapchain must not cause another rebuild of the new one.
    t.error.store(0);
    return true;
}

// The window's surface is gone (the window system took it): the swapchain and the surface are
// made again for the same window.
bool surface_remake(Vk_Renderer& r, Window_Target& t) {
    // The order is fixed by Vulkan: views before their swapchain, and the swapchain before the
    // surface it was made for.
    views_destroy(r, t);
    if (t.swapchain) {
        fn.DestroySwapchainKHR(r.device, t.swapchain, nullptr);
        t.swapchain = VK_NULL_HANDLE;
    }
    if (t.surface) {
        fn.DestroySurfaceKHR(r.instance, t.surface, nullptr);
        t.surface = VK_NULL_HANDLE;
    }
    if (glfwCreateWindowSurface(r.instance, t.window, nullptr, &t.surface) != VK_SUCCESS) {
        t.surface = VK_NULL_HANDLE;
        return false;
    }
    VkBool32 ok = VK_FALSE;
    // Support for presenting belongs to the pair of queue family and surface, so it is asked again
    // for the new surface.
    if (fn.GetPhysicalDeviceSurfaceSupportKHR(r.physical_device, r.queue_family, t.surface, &ok) !=
            VK_SUCCESS ||
        !ok)
        return false;
    // Cleared before the swapchain is made: if only that step fails, the next frame retries the
    // swapchain and keeps this surface.
    t.surface_lost = false;
    t.error.store(0);
    return swapchain_create(r, t);
}

// One acquire with the spare semaphore, which then takes the image's place; false when no
// image came (a failure other than not-ready sets the window's error).
bool acquire(Vk_Renderer& r, Window_Target& t, uint64_t timeout_ns, uint32_t* image, bool* failed) {
    *failed = false;
    // On success the spare semaphore will signal when the image may be drawn on. The swap below
    // files it under the image and keeps the image's former one, whose wait belongs to an earlier
    // frame, as the next spare.
    VkResult res = fn.AcquireNextImageKHR(r.device, t.swapchain, timeout_ns, t.spare_sem,
                                          VK_NULL_HANDLE, image);
    check_lost(r, res);
    if (res == VK_NOT_READY || res == VK_TIMEOUT) return false;
    int32_t zero = 0;
    if ((res != VK_SUCCESS && res != VK_SUBOPTIMAL_KHR) || *image >= t.images.size()) {
        // Stored only if no error is there yet, so the first failure stands until a rebuild clears
        // it. An index past the kept images is recorded as out of date, which makes window_frame
        // rebuild.
        t.error.compare_exchange_strong(
            zero, (int32_t)(*image >= t.images.size() ? VK_ERROR_OUT_OF_DATE_KHR : res));
        *failed = true;
        return false;
    }
    // A suboptimal image was really acquired and must still be used; the recorded error only asks
    // for a rebuild at a later frame.
    if (res == VK_SUBOPTIMAL_KHR) t.error.compare_exchange_strong(zero, (int32_t)res);
    std::swap(t.spare_sem, t.image_sems[*image]);
    return true;
}

// Present thread, right after a window was presented: its next image acquired ahead, so the
// main loop finds it ready; a short wait at a time, given up when a new pass waits, the
// program stops or 100 ms went by.
void acquire_ahead(Present_Thread& p, Vk_Renderer& r, Window_Target& t) {
    constexpr int64_t give_up_ns = 100'000'000;
    constexpr uint64_t step_ns = 2'000'000;
    const int64_t from = base::monotonic_ns();
    // The first try does not wait at all; later ones wait 2 ms each, so quitting or a new pass is
    // noticed within about that time.
    for (uint64_t wait = 0;; wait = step_ns) {
        uint32_t image = 0;
        bool failed = false;
        if (acquire(r, t, wait, &image, &failed)) {
            // Written before `ready`, since the main thread may take the image as soon as it sees
            // `ready` set.
            t.ready_sem = t.image_sems[image];
            // Kept as the index plus one so that 0 can mean "none": image 2 is stored as 3, and
            // window_frame subtracts the one again.
            t.ready.store((int32_t)image + 1);
            p.ahead[0].fetch_add(1);
            return;
        }
        if (failed || p.quit.load() || p.head.load() != p.tail.load() ||
            base::monotonic_ns() - from > give_up_ns)
            break;
    }
    // ahead[1] counts the times it gave up, ahead[0] the images it got.
    p.ahead[1].fetch_add(1);
}

// Main thread, before the swapchain goes: an image acquired ahead is waited for on the queue
// (its semaphore must not stay signalled) and the queue left idle.
void drop_ahead(Vk_Renderer& r, Window_Target& t) {
    // The exchange takes the image away so that no frame can use it, and with nothing ahead there
    // is no semaphore to clear.
    if (t.ready.exchange(0) <= 0 || !t.ready_sem) return;
    const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    VkSubmitInfo s{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    s.waitSemaphoreCount = 1;
    s.pWaitSemaphores = &t.ready_sem;
    s.pWaitDstStageMask = &stage;
    // An empty submit whose only task is to wait on the semaphore, which unsignals it. The idle
    // call then makes sure that wait has ended before the semaphore is destroyed.
    queue_submit(r, s, VK_NULL_HANDLE);
    device_idle(r);
    t.ready_sem = VK_NULL_HANDLE;
}

// Calls p.wake once when the time in `wake_at` comes, so the main loop can sleep until
// present_done_check would let a frame begin. Zero means no time is set; present_done_check sets
// one and posts the semaphore.
void waker_work(void* data) {
    auto& p = *static_cast<Present_Thread*>(data);
    pthread_setname_np(pthread_self(), "present waker");
    while (!p.quit.load()) {
        int64_t at = p.wake_at.load();
        if (at == 0) {
            while (sem_wait(&p.waker_sem) != 0 && errno == EINTR) {}
            continue;
        }
        if (at > base::monotonic_ns()) {
            // The time is absolute and split into seconds and nanoseconds: 5,250,000,000 becomes 5
            // s and 250,000,000 ns. Whether the wait ends by a post, a signal or the time itself,
            // the loop reads `wake_at` afresh.
            timespec ts{(time_t)(at / 1'000'000'000), (long)(at % 1'000'000'000)};
            sem_clockwait(&p.waker_sem, CLOCK_MONOTONIC, &ts);
            continue;
        }
        // Cleared only if it still holds the time just reached. If the main thread has set a new
        // one meanwhile, the exchange fails and the loop waits for that instead.
        if (p.wake_at.compare_exchange_strong(at, 0) && p.wake) p.wake();
    }
}

// Takes passes in the order present_hand_in queued them: submits every window's frame, presents
// them, fences the pass, frees its slot, then acquires each shown window's next image. Only this
// thread raises `tail`, and only present_hand_in raises `head`.
void present_work(void* data) {
    auto& p = *static_cast<Present_Thread*>(data);
    Vk_Renderer& r = *p.renderer;
    pthread_setname_np(pthread_self(), "present");
    for (;;) {
        while (sem_wait(&p.sem) != 0 && errno == EINTR) {}
        int64_t tail = p.tail.load();
        // Quitting is looked at only when the queue is empty, so passes already handed in are
        // finished before the thread ends.
        if (tail >= p.head.load()) {
            if (p.quit.load()) return;
            continue;
        }
        Present_Pass& pass = p.passes[tail % 3];
        const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        for (int64_t i = 0; i < pass.count; ++i) {
            Present_Entry& e = pass.entries[i];
            VkSubmitInfo s{VK_STRUCTURE_TYPE_SUBMIT_INFO};
            // The frame waits for its image only at the colour output stage, so vertex work can
            // run before the image is free.
            s.waitSemaphoreCount = e.wait ? 1 : 0;
            s.pWaitSemaphores = &e.wait;
            s.pWaitDstStageMask = &stage;
            s.commandBufferCount = e.cmd_count;
            s.pCommandBuffers = e.cmds;
            s.signalSemaphoreCount = e.signal ? 1 : 0;
            s.pSignalSemaphores = &e.signal;
            // Once the device is lost or a frame was refused, no frame reaches it any more: a
            // later frame, recorded before that was known, samples images whose uploads went
            // with the refused one and never ran.
            const bool stopped = r.lost.load() || r.out_of_memory.load();
            // Starts as lost so that a stopped renderer, which skips the submit, takes the failure
            // path below and still has its fence signalled.
            VkResult res = VK_ERROR_DEVICE_LOST;
            if (!stopped) {
                if (e.target->submit_fails.exchange(false)) check_lost(r, res); // tests
                else res = queue_submit(r, s, e.fence);
            }
            if (res == VK_ERROR_OUT_OF_HOST_MEMORY || res == VK_ERROR_OUT_OF_DEVICE_MEMORY)
                r.out_of_memory.store(true);
            if (res != VK_SUCCESS) {
                if (!stopped) report_failure("vkQueueSubmit (frame)", res);
                // The fence must still signal, so the main loop never waits for it forever;
                // when even that cannot be submitted, nothing more reaches this device.
                VkSubmitInfo empty{VK_STRUCTURE_TYPE_SUBMIT_INFO};
                if (e.fence && queue_submit(r, empty, e.fence) != VK_SUCCESS)
                    check_lost(r, VK_ERROR_DEVICE_LOST);
                int32_t zero = 0;
                // A lost device is written as out of date, so the window only asks for a new
                // swapchain; the loss itself is kept in r.lost.
                e.target->error.compare_exchange_strong(
                    zero,
                    res == VK_ERROR_DEVICE_LOST ? (int32_t)VK_ERROR_OUT_OF_DATE_KHR : (int32_t)res);
                e.signal = VK_NULL_HANDLE; // nothing to present
            }
        }
        // Presenting is a second loop because a present may block until the display's blank. With
        // all frames submitted first, no window's drawing waits for another window's present.
        bool first = true;
        for (int64_t i = 0; i < pass.count; ++i) {
            Present_Entry& e = pass.entries[i];
            // A frame that was not submitted never signals its semaphore, and a present waiting on
            // it would hang.
            if (!e.signal) continue;
            int64_t t0 = base::monotonic_raw_ns();
            VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
            pi.waitSemaphoreCount = 1;
            pi.pWaitSemaphores = &e.signal;
            pi.swapchainCount = 1;
            pi.pSwapchains = &e.target->swapchain;
            pi.pImageIndices = &e.image;
            VkResult res = queue_present(r, pi);
            if (first) {
                // The first window's present shows where the display's blank is.
                int64_t t1 = base::monotonic_raw_ns();
                p.present_ms.push((double)(t1 - t0) / 1e6);
                // A present that took at least vsync_min_ns is taken to have blocked until the
                // blank, so its end marks one. Durations use the raw clock, but the stored moments
                // use monotonic_ns, the clock present_done_check passes to pace().
                if (t1 - t0 >= vsync_min_ns) p.last_vsync.store(base::monotonic_ns());
                if (p.last_present_ns) {
                    p.interval_ms.push((double)(t1 - p.last_present_ns) / 1e6);
                    if (present_late(t1 - p.last_present_ns, p.frame_interval.load(), pass.paced))
                        p.last_late.store(base::monotonic_ns());
                }
                p.last_present_ns = t1;
                first = false;
            }
            // Suboptimal counts here too: the image was shown, but the window is to be rebuilt, so
            // acquiring ahead from the old swapchain would be wasted.
            if (res != VK_SUCCESS) {
                int32_t zero = 0;
                e.target->error.compare_exchange_strong(zero, (int32_t)res);
                e.signal = VK_NULL_HANDLE; // no image to acquire ahead after it
            }
        }
        // An empty submit with a fence signals once all earlier work on the queue is complete, so
        // this one fence stands for the whole pass.
        VkFence mark = p.marks[tail % pass_marks];
        if (mark) {
            fn.ResetFences(r.device, 1, &mark);
            VkSubmitInfo empty{VK_STRUCTURE_TYPE_SUBMIT_INFO};
            if (queue_submit(r, empty, mark) != VK_SUCCESS) check_lost(r, VK_ERROR_DEVICE_LOST);
        }
        // Raised only after the fence was reset and submitted again. presenter_done looks at
        // fences below `marked` alone, so it does not mistake the signal of an older pass for this
        // one.
        p.marked.store(tail + 1);
        // The pass's slot is free once its entries are copied out; the windows are the main
        // thread's again once their next image is acquired ahead.
        Window_Target* presented[max_pass_entries];
        bool shown[max_pass_entries];
        int64_t n = pass.count;
        for (int64_t i = 0; i < n; ++i) {
            // Copied before `tail` moves, because present_hand_in may overwrite the slot from then
            // on.
            presented[i] = pass.entries[i].target;
            shown[i] = pass.entries[i].signal != VK_NULL_HANDLE;
        }
        pass.count = 0;
        p.tail.store(tail + 1);
        // Wakes the main loop now, so it can start the next pass without waiting for the acquires
        // below.
        if (p.wake) p.wake();
        for (int64_t i = 0; i < n; ++i) {
            Window_Target& t = *presented[i];
            if (shown[i] && t.ready.load() == 0 && t.error.load() == 0 && !r.lost.load())
                acquire_ahead(p, r, t);
            // Lowered last: while `pending` is above zero the main thread neither acquires from
            // this swapchain nor destroys it.
            t.pending.fetch_sub(1);
            if (p.wake) p.wake();
        }
    }
}

} // namespace

// Samples from number `since` on, oldest first. Those already overwritten are skipped by starting
// no earlier than count minus ring_size; with a count of 10 and `since` 7 the result is samples 7,
// 8 and 9, if the ring holds that many.
std::vector<double> ring_since(const Timing_Ring& ring, int64_t since) {
    int64_t n = ring.count.load();
    std::vector<double> out;
    for (int64_t k = std::max(since, n - ring_size); k < n; ++k)
        out.push_back(ring.at[k % ring_size]);
    return out;
}

// The depth can be changed only when KIVO_TEST is set as well. The whole text must be a positive
// number: "2" gives 2, "2x" and "0" give the default, and "9" gives 3, the number of pass slots.
int64_t present_depth_from_env() {
    const char* test = std::getenv("KIVO_TEST");
    const char* depth = std::getenv("KIVOTERM_BENCH_DEPTH");
    if (!test || !*test || !depth || !*depth) return present_depth;
    char* end = nullptr;
    long long d = std::strtoll(depth, &end, 10);
    if (end == depth || *end || d <= 0) return present_depth;
    return std::min<int64_t>(d, 3);
}

bool window_surface_make(void* window, VkInstance instance, VkSurfaceKHR* out) {
    return glfwCreateWindowSurface(instance, static_cast<GLFWwindow*>(window), nullptr, out) ==
           VK_SUCCESS;
}

// Takes over `surface` when one is given, and destroys it on failure too, so the caller must not
// free it afterwards. An empty string means success; otherwise `out` is null and the text says
// why.
std::string window_target_make(Vk_Renderer& r, GLFWwindow* window, Window_Target*& out,
                               VkSurfaceKHR surface) {
    out = nullptr;
    auto* t = new Window_Target;
    t->window = window;
    t->surface = surface;
    if (!t->surface && !window_surface_make(window, r.instance, &t->surface)) {
        delete t;
        return "no Vulkan surface for the window";
    }
    VkBool32 ok = VK_FALSE;
    if (fn.GetPhysicalDeviceSurfaceSupportKHR(r.physical_device, r.queue_family, t->surface, &ok) !=
            VK_SUCCESS ||
        !ok) {
        fn.DestroySurfaceKHR(r.instance, t->surface, nullptr);
        delete t;
        return "the graphics device cannot show in this window";
    }
    uint32_t n = 0;
    fn.GetPhysicalDeviceSurfaceFormatsKHR(r.physical_device, t->surface, &n, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(n);
    if (n && fn.GetPhysicalDeviceSurfaceFormatsKHR(r.physical_device, t->surface, &n,
                                                   formats.data()) == VK_SUCCESS) {
        // The surface's first format is the fallback. The two preferred ones are UNORM, which
        // stores colours as written with no sRGB conversion.
        t->format = formats[0];
        for (VkFormat want : {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM}) {
            auto f = std::find_if(formats.begin(), formats.end(),
                                  [&](const VkSurfaceFormatKHR& s) { return s.format == want; });
            if (f != formats.end()) {
                t->format = *f;
                break;
            }
        }
    }
    // The start's own window (its surface made by the start) marks its steps.
    const bool starting = surface != VK_NULL_HANDLE;
    swapchain_create(r, *t); // a failure is retried by the next frame
    if (starting) mark("swapchain");
    for (auto& s : t->slots) {
        VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        ai.commandPool = r.command_pool;
        ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        ai.commandBufferCount = 1;
        VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        // Made signalled because window_frame takes a signalled fence to mean a free slot;
        // otherwise the first frame would never begin.
        fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
        VkResult res = fn.AllocateCommandBuffers(r.device, &ai, &s.cb);
        if (res == VK_SUCCESS) res = fn.CreateFence(r.device, &fi, nullptr, &s.fence);
        if (res != VK_SUCCESS) {
            report_failure(s.cb ? "vkCreateFence" : "vkAllocateCommandBuffers", res);
            // Copes with a half-made window: handles that were never made are null and are
            // skipped.
            window_target_free(r, t);
            return "the frames could not be made";
        }
    }
    if (starting) mark("frames");
    out = t;
    return {};
}

// Tells whether the present thread or the GPU may still use the window. A lost device may never
// signal its fences, so they are not asked then, but `pending` still counts because the present
// thread could be using the target.
bool window_target_busy(Vk_Renderer& r, const Window_Target& t) {
    if (t.pending.load() > 0) return true;
    if (r.lost.load()) return false;
    for (auto& s : t.slots)
        if (s.fence && fn.GetFenceStatus(r.device, s.fence) == VK_NOT_READY) return true;
    return false;
}

// Does not wait for the window's own frames, so the caller must first see window_target_busy
// return false. The image acquired ahead is dropped before its semaphore and swapchain go.
void window_target_free(Vk_Renderer& r, Window_Target* t) {
    if (!t) return;
    if (!r.lost.load()) drop_ahead(r, *t);
    for (auto& s : t->slots) {
        retire_buffer(r, s.upload);
        if (s.fence) { fn.DestroyFence(r.device, s.fence, nullptr); }
        if (s.cb) { fn.FreeCommandBuffers(r.device, r.command_pool, 1, &s.cb); }
    }
    texture_cache_free(r, t->cache);
    views_destroy(r, *t);
    if (t->swapchain) { fn.DestroySwapchainKHR(r.device, t->swapchain, nullptr); }
    if (t->surface) { fn.DestroySurfaceKHR(r.instance, t->surface, nullptr); }
    delete t;
}

// Records one window's frame into the pass being built; present_hand_in later sends the pass off.
// It does not wait for the GPU or the display in the usual case: false means no frame was added
// now, and the loop may call again.
bool window_frame(Vk_Renderer& r, Present_Thread& p, Renderer& owner, Window_Target& t,
                  const UI_Batch& batch, int width, int height, uint32_t clear, bool shot) {
    if (r.lost.load() || r.out_of_memory.load() || p.building.count >= max_pass_entries - 1)
        return false;
    std::string_view fail = test_failure_due();
    if (fail == "memory") {
        r.out_of_memory.store(true);
        return false;
    }
    if (fail == "lost") {
        check_lost(r, VK_ERROR_DEVICE_LOST);
        return false;
    }
    if (fail == "surface") t.surface_lost = true;
    if (fail == "submit") t.submit_fails.store(true);
    int32_t error = t.error.load();
    if (error == VK_ERROR_SURFACE_LOST_KHR) t.surface_lost = true;
    if (t.surface_lost) {
        // `surface_lost` stays set, so the surface is made again at a later call, when nothing
        // uses the old one.
        if (window_target_busy(r, t)) return false;
        drop_ahead(r, t);
        if (!surface_remake(r, t)) return false;
    }
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(t.window, &fw, &fh);
    const int64_t now = base::monotonic_ns();
    const bool needed = t.rebuild || !t.swapchain || error == VK_ERROR_OUT_OF_DATE_KHR ||
                        error == VK_SUBOPTIMAL_KHR;
    // Against the size the swapchain was made for, not its extent: a surface whose extent
    // cannot follow the window's size would otherwise be remade at every frame.
    bool resized = t.swapchain && (fw != t.made_for_w || fh != t.made_for_h) && fw > 0 && fh > 0;
    // While the border is dragged the old swapchain goes on drawing; the loop comes back to
    // see whether the size has rested.
    if (!needed && resized && !resize_settled(t.settle, fw, fh, now)) {
        glfwPostEmptyEvent();
        return false;
    }
    if (!resized) t.settle = Resize_Settle{};
    if (needed || resized) {
        // After a failed attempt the next one is held off by swapchain_retry_ns, so a window that
        // cannot have a swapchain does not try at every frame.
        if (now < t.retry_at) return false;
        // The swapchain is made again once nothing of this window is in flight.
        if (window_target_busy(r, t)) return false;
        drop_ahead(r, t);
        if (!swapchain_create(r, t)) {
            t.retry_at = now + swapchain_retry_ns;
            return false;
        }
        t.retry_at = 0;
        t.settle = Resize_Settle{};
    }
    // The slots are used in turn, so this one is the oldest; an unsignalled fence means the GPU
    // still runs its command buffer.
    Window_Target::Slot& slot = t.slots[t.slot];
    if (fn.GetFenceStatus(r.device, slot.fence) != VK_SUCCESS) return false;
    uint32_t image = 0;
    // Taken only after the slot proved free. Taken earlier, a return for a busy slot would lose
    // the image, which would then never be presented.
    if (int32_t ahead = t.ready.exchange(0); ahead > 0) {
        image = (uint32_t)ahead - 1; // its semaphore is image_sems[image]
    } else {
        // The present thread still owns the window until it acquired ahead or gave up.
        if (t.pending.load() > 0) return false;
        // A timeout of zero keeps the main loop from blocking; with no image free the frame is
        // tried again later.
        VkResult res =
            fn.AcquireNextImageKHR(r.device, t.swapchain, 0, t.spare_sem, VK_NULL_HANDLE, &image);
        check_lost(r, res);
        if (res == VK_ERROR_OUT_OF_DATE_KHR) {
            t.rebuild = true;
            return false;
        }
        if (res == VK_ERROR_SURFACE_LOST_KHR) {
            t.surface_lost = true;
            return false;
        }
        if ((res != VK_SUCCESS && res != VK_SUBOPTIMAL_KHR) || image >= t.images.size())
            return false;
        // The image is still good to draw on, so this frame goes out and the next one rebuilds.
        if (res == VK_SUBOPTIMAL_KHR) t.rebuild = true;
        std::swap(t.spare_sem, t.image_sems[image]);
    }
    // Reset only once a frame is sure to be handed on. A return after this without a submit would
    // leave the fence unsignalled and the slot busy for good.
    fn.ResetFences(r.device, 1, &slot.fence);
    fn.ResetCommandBuffer(slot.cb, 0);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    fn.BeginCommandBuffer(slot.cb, &begin);
    VkImage target = t.images[image];
    // With multisampling the frame is drawn into t.msaa and the swapchain image is passed as the
    // second view, the one it resolves into.
    bool msaa = t.msaa.image != VK_NULL_HANDLE;
    attachments_to_draw(slot.cb, target, t.msaa.image, t.stencil.image);
    (void)width, (void)height; // the swapchain's own size is what is drawn
    // Without memory for the frame's vertices the frame is still handed on (the present thread
    // then only signals its fence); the caller sees out_of_memory and goes on with the CPU
    // renderer.
    if (!draw_record(r, owner, t.cache, slot.cb, batch, t.width, t.height, clear,
                     msaa ? t.msaa.view : t.views[image], msaa ? t.views[image] : VK_NULL_HANDLE,
                     t.stencil.view, slot.upload))
        r.out_of_memory.store(true);
    if (shot && t.readback.buffer) {
        image_barrier(slot.cb, target, VK_IMAGE_ASPECT_COLOR_BIT, 1,
                      VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                      VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        VkBufferImageCopy copy{};
        copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        // The row length and image height of the copy stay 0, which Vulkan reads as tightly
        // packed, matching the size of the readback buffer.
        copy.imageExtent = {t.width, t.height, 1};
        fn.CmdCopyImageToBuffer(slot.cb, target, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                t.readback.buffer, 1, &copy);
        image_barrier(slot.cb, target, VK_IMAGE_ASPECT_COLOR_BIT, 1,
                      VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    } else {
        // An image must be in the PRESENT_SRC layout when it is presented; both branches end
        // there.
        image_barrier(slot.cb, target, VK_IMAGE_ASPECT_COLOR_BIT, 1,
                      VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    }
    fn.EndCommandBuffer(slot.cb);
    texture_cache_sweep(r, t.cache);
    Present_Entry& e = p.building.entries[p.building.count++];
    // Entries are used again pass after pass, and only the count is reset, so old command buffers
    // and their count must be cleared.
    e = {};
    // The pass's uploads go in front of its first window's frame.
    if (r.uploads.recording) {
        VkCommandBuffer up = r.uploads.cmds[r.uploads.slot];
        fn.EndCommandBuffer(up);
        // Later windows of the same pass find no recording and add nothing, so the uploads are
        // submitted once, ahead of every frame that samples them.
        r.uploads.recording = false;
        e.cmds[e.cmd_count++] = up;
        // The next uploads go into another buffer: this one is in flight with the pass.
        r.uploads.slot = (r.uploads.slot + 1) % frame_slots;
    }
    e.cmds[e.cmd_count++] = slot.cb;
    e.wait = t.image_sems[image];
    e.signal = t.done_sems[image];
    e.fence = slot.fence;
    e.target = &t;
    e.image = image;
    // Counted from now, not from the hand-in, so the window already reads as busy while its pass
    // is being built.
    t.pending.fetch_add(1);
    t.slot = (t.slot + 1) % window_slots;
    return true;
}

bool present_start(Vk_Renderer& r, Present_Thread& p) {
    p.renderer = &r;
    p.depth = present_depth_from_env();
    if (sem_init(&p.sem, 0, 0) != 0) return false;
    for (VkFence& m : p.marks) {
        VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
        VkResult res = fn.CreateFence(r.device, &fi, nullptr, &m);
        if (res != VK_SUCCESS) {
            report_failure("vkCreateFence (pass mark)", res);
            // A missing mark is tolerated: present_work then submits none for that pass, and
            // presenter_done counts the pass as done once it is marked.
            m = VK_NULL_HANDLE;
        }
    }
    p.pacing.bench_lead = bench_lead_from_env();
    if (sem_init(&p.waker_sem, 0, 0) != 0) {
        present_stop(p);
        return false;
    }
    // Both semaphores, the marks and the depth must be ready before this, as the threads use them
    // at once.
    p.thread = spawn::rec_new(&p, present_work);
    if (p.thread) p.waker = spawn::rec_new(&p, waker_work);
    if (!p.thread || !p.waker) {
        present_stop(p);
        return false;
    }
    return true;
}

// Queues the built pass and returns its number, counted from 1, or 0 when no window drew. A slot
// must be free, that is, fewer than three passes between `tail` and `head`, or a waiting pass
// would be overwritten.
int64_t present_hand_in(Present_Thread& p) {
    if (p.building.count == 0) return 0;
    int64_t head = p.head.load();
    p.building.paced = p.pacing.paced;
    p.pacing.paced = false;
    if (p.deadline) p.pacing.last_deadline = p.deadline;
    p.deadline = 0;
    // The pass is copied before `head` moves, and `head` moves before the post, so the woken
    // thread finds a complete pass.
    p.passes[head % 3] = p.building;
    p.building.count = 0;
    p.head.store(head + 1);
    sem_post(&p.sem);
    return head + 1;
}

// Counts the passes the GPU has finished, in order, stopping at the first that has not. With
// `done` at 3, `marked` at 5 and only the fence of pass 3 signalled, the result is 4.
int64_t presenter_done(Present_Thread& p) {
    Vk_Renderer& r = *p.renderer;
    while (p.done < p.marked.load()) {
        VkFence m = p.marks[p.done % pass_marks];
        if (m) {
            VkResult res = fn.GetFenceStatus(r.device, m);
            check_lost(r, res);
            if (res != VK_SUCCESS) break;
        }
        ++p.done;
    }
    return p.done;
}

// Asks whether the main loop may begin a new pass. On false, a zero `hold_until` means passes must
// finish first, and any other value is the time at which to ask again.
bool present_done_check(Present_Thread& p, int64_t* hold_until) {
    *hold_until = 0;
    if (!passes_allow(p.head.load(), presenter_done(p), p.tail.load(), p.depth)) return false;
    // The present thread writes these as atomics; they are copied so that pace() works on one
    // fixed set of values.
    p.pacing.frame_interval = p.frame_interval.load();
    p.pacing.last_vsync = p.last_vsync.load();
    p.pacing.last_late = p.last_late.load();
    Pace pc = pace(p.pacing, base::monotonic_ns());
    // Kept until present_hand_in, which makes it last_deadline only if a pass really goes out.
    p.deadline = pc.deadline;
    if (pc.begin) return true;
    // The waker is posted only when the time changed, so asking repeatedly with the same answer
    // does not wake it.
    if (p.wake_at.exchange(pc.wake_at) != pc.wake_at) sem_post(&p.waker_sem);
    *hold_until = pc.wake_at;
    return false;
}

void present_stop(Present_Thread& p) {
    // Set before the posts, so a thread woken by them sees it and ends instead of sleeping again.
    p.quit.store(true);
    if (p.thread) {
        sem_post(&p.sem);
        spawn::thread_join(p.thread);
        p.thread = nullptr;
    }
    if (p.waker) {
        sem_post(&p.waker_sem);
        spawn::thread_join(p.waker);
        p.waker = nullptr;
    }
    Vk_Renderer& r = *p.renderer;
    for (VkFence& m : p.marks) {
        if (!m) continue;
        // A fence must not be destroyed while the queue uses it. The wait is limited to 2 seconds,
        // so a GPU that hangs cannot hold up the stop for ever.
        fn.WaitForFences(r.device, 1, &m, VK_TRUE, 2'000'000'000ull);
        fn.DestroyFence(r.device, m, nullptr);
        m = VK_NULL_HANDLE;
    }
    // Destroyed only after both joins, since the threads sleep on these semaphores.
    sem_destroy(&p.sem);
    sem_destroy(&p.waker_sem);
}

} // namespace render::vk
