// The picture helper's request handler and the parent's check of what it answers.
// Covered by sandbox/test/sandbox_test.cpp (a PNG made by ImageMagick decoded in the sandbox).
#include "sandbox/picture.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

#include "base/arena.h"
#include "base/clock.h"
#include "base/mem.h"
#include "image/image.h"
#include "sandbox/helper.h"
#include "sandbox/pool.h"

namespace sandbox {

Answer picture_request(const Request& req) {
    Answer a;
    if (req.kind != kind_picture) {
        a.status = Status::Unsupported;
        return a;
    }
    image::Image_Result r = image::decode(req.data, base::heap_allocator());
    // Emptied after each decode, failed ones included, so scratch memory does not pile up over a
    // long run of requests. The pixels are unaffected, being allocated from the heap.
    base::arena_reset(base::scratch());
    if (!r) {
        a.status = Status::Damaged;
        return a;
    }
    image::Decoded_Image img = r.value();
    // Widened before multiplying: 40000 by 40000 pixels need 6,400,000,000 bytes, more than 32
    // bits hold.
    const uint64_t bytes = uint64_t(img.width) * uint64_t(img.height) * 4;
    // A max_answer of 0 skips this early test; helper_serve then applies its default cap to the
    // finished answer.
    if (req.max_answer && bytes > req.max_answer) {
        image::decoded_image_free(img);
        a.status = Status::Too_Large;
        return a;
    }
    // The answer takes its own copy, so the decoded image can be freed before returning.
    a.data.assign(img.pixels.data, img.pixels.data + bytes);
    char text[64];
    std::snprintf(text, sizeof text, "w=%lld\nh=%lld", (long long)img.width, (long long)img.height);
    a.text = text;
    image::decoded_image_free(img);
    return a;
}

int picture_helper_main() {
    Confine_Options opt;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (A sanitizer's shadow memory cannot live under an address-space ceiling: the sanitized
    // test build goes without it, at level Partial.)
    opt.address_space = picture_address_space;
#endif
    return helper_serve(
        opt, picture_caps, 1, [](void*, const Request& r) { return picture_request(r); }, nullptr);
}

namespace {

// Nine digits give at most 999,999,999, so neither the sum here nor the product of two dimensions
// can overflow 64 bits. Signs and spaces are refused, and so is zero.
bool dimension(std::string_view v, int64_t* out) {
    if (v.empty() || v.size() > 9) return false;
    int64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    *out = n;
    return n >= 1;
}

} // namespace

bool picture_answer_valid(const Answer& a, int64_t* width, int64_t* height) {
    int64_t w = 0, h = 0;
    if (!dimension(answer_field(a.text, "w"), &w) || !dimension(answer_field(a.text, "h"), &h))
        return false;
    // The pixel cap is tested first, which keeps the multiplication by 4 small. For w=200 and
    // h=100 the data must be exactly 80,000 bytes. The output sizes are written only once both
    // tests pass.
    if (w * h > max_answer_pixels || uint64_t(a.data.size()) != uint64_t(w * h * 4)) return false;
    *width = w;
    *height = h;
    return true;
}

namespace {

Picture_Helper& program_helper() {
    static Picture_Helper h;
    return h;
}

constexpr int64_t kPicture_Mem_Mib = 1024;

} // namespace

bool picture_pool_set_tools(std::string_view tools_dir) {
    Picture_Helper& h = program_helper();
    // The folder is read once, by the first decode; setting it later changes the record but starts
    // no other helper.
    std::lock_guard<std::mutex> g(h.lock);
    h.tools_dir = std::string(tools_dir);
    return !tools_dir.empty() && access((h.tools_dir + "/kivotool").c_str(), X_OK) == 0;
}

bool picture_helper_decode(Picture_Helper& h, std::span<const uint8_t> file,
                           const base::Allocator& alloc, uint8_t** rgba, int64_t* width,
                           int64_t* height) {
    *rgba = nullptr;
    *width = *height = 0;
    {
        // The lock covers the start and the readiness test but not the job, so one slow picture
        // does not keep other callers waiting here.
        std::lock_guard<std::mutex> g(h.lock);
        if (!h.started) {
            h.started = true;
            if (!h.tools_dir.empty())
                h.ready = pool_make(h.pool, {h.tools_dir + "/kivotool", "--picture-helper"}, 1,
                                    Pool_Options{kPicture_Mem_Mib}, Pool_Config{});
        }
        // The job's input limit is a 32-bit field, and a larger file would be cut short by the
        // cast below.
        if (!h.ready || file.size() > UINT32_MAX) return false;
    }
    Job_Spec spec;
    spec.kind = kind_picture;
    spec.timeout_ms = 5000;
    spec.max_input = uint32_t(file.size());
    spec.max_answer = picture_max_answer;
    spec.data = file;
    Answer a;
    // The deadline is a point on the monotonic clock, so changes to the wall clock do not move it.
    Status s = job_make(h.pool, "", spec, base::monotonic_ns() + picture_deadline_ns, &a);
    int64_t w = 0, ht = 0;
    // The helper's word is not taken for the size: nothing is allocated or copied until the answer
    // has been checked.
    if (s != Status::Ok || !picture_answer_valid(a, &w, &ht)) return false;
    // The check above makes this exactly width × height × 4 bytes and never zero. The caller owns
    // the block and frees it through the same allocator.
    uint8_t* px = static_cast<uint8_t*>(base::mem_alloc(alloc, a.data.size()));
    if (!px) return false;
    std::memcpy(px, a.data.data(), a.data.size());
    *rgba = px;
    *width = w;
    *height = ht;
    return true;
}

bool picture_decode(std::span<const uint8_t> file, const base::Allocator& alloc, uint8_t** rgba,
                    int64_t* width, int64_t* height) {
    return picture_helper_decode(program_helper(), file, alloc, rgba, width, height);
}

void picture_helper_free(Picture_Helper& h) {
    std::lock_guard<std::mutex> g(h.lock);
    if (h.ready) pool_free(h.pool);
    // Keeps a second call from freeing the pool again and makes later decodes return false. As
    // started is left set, a pool that once ran is not started anew.
    h.ready = false;
}

void picture_pool_free() { picture_helper_free(program_helper()); }

} // namespace sandbox
