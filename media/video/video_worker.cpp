// The hand-over between a video worker and the helper: the picture and caption slots with
// their serials, caption copies, and the wake word the worker sleeps on (a futex, so a post
// from the helper ends a sleep at once). Entry points in media/video/video_worker.h; covered
// by media/video/test/loop_test.cpp, media/confined/test/helper_test.cpp and
// media/confined/test/answers_test.cpp.
#include "media/video/video_worker.h"

#include <algorithm>
#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "base/clock.h"

namespace video {

namespace {

// Pictures and captions change hands by moving ownership: a put gives its heap memory to a slot
// under picture_lock and frees whatever was still waiting there. Serials are worked out from both
// the waiting and the handed slot. Sleeping is separate from that lock: a waiter reads the wake
// word first, then sleeps only while the word still holds that value. At the end, slots_free
// releases both sides' slots.
const base::Allocator heap = base::heap_allocator();

template <class T>
bool copy_array(const base::Array<T>& from, base::Array<T>* to) {
    to->alloc = heap;
    return base::array_append(*to, from.data, from.len);
}

} // namespace

void picture_free(Picture_Slot& p) {
    // The size passed back must be the one allocated, so bytes has to stay paired with pixels.
    if (p.pixels) base::mem_free(heap, p.pixels, size_t(p.bytes));
    p = Picture_Slot{};
}

void caption_free(Caption& c) {
    for (Caption_Picture& p : c.pictures)
        if (p.pixels) base::mem_free(heap, p.pixels, size_t(p.width * p.height * 4));
    base::array_free(c.text);
    base::array_free(c.runs);
    base::array_free(c.lines);
    base::array_free(c.pictures);
    c = Caption{};
}

// from and *out must be different captions, since *out is emptied before anything is read.
bool caption_copy(const Caption& from, Caption* out) {
    caption_free(*out);
    Caption& c = *out;
    c.play_res_x = from.play_res_x;
    c.play_res_y = from.play_res_y;
    c.picture_width = from.picture_width;
    c.picture_height = from.picture_height;
    c.serial = from.serial;
    bool ok = copy_array(from.text, &c.text) && copy_array(from.runs, &c.runs) &&
              copy_array(from.lines, &c.lines);
    c.pictures.alloc = heap;
    for (int64_t i = 0; ok && i < from.pictures.len; ++i) {
        Caption_Picture p = from.pictures[i];
        const size_t bytes = size_t(p.width * p.height * 4);
        p.pixels = static_cast<uint8_t*>(base::mem_alloc(heap, bytes));
        if (!p.pixels) ok = false;
        else if (!base::array_push(c.pictures, p)) {
            // The failed push left this buffer out of the list, so the caption_free below would
            // not reach it.
            base::mem_free(heap, p.pixels, bytes);
            ok = false;
        } else if (bytes) {
            __builtin_memcpy(p.pixels, from.pictures[i].pixels, bytes);
        }
    }
    if (!ok) caption_free(c);
    return ok;
}

void hand_frame(Video_Worker& w, uint8_t* pixels, int64_t bytes, int64_t width, int64_t height,
                int64_t time_ns) {
    Picture_Slot old;
    {
        std::lock_guard<std::mutex> lock(w.picture_lock);
        // With serial 5 waiting untaken the new picture gets 6; with the slot empty and 5 handed
        // over, it also gets 6.
        const int64_t serial = (w.picture.pixels ? w.picture.serial : w.handed.serial) + 1;
        old = w.picture;
        w.picture = Picture_Slot{pixels, bytes, width, height, serial};
        // Inside the lock: whoever takes the picture reads its own time with it.
        w.at.store(time_ns);
        w.shown_width.store(width);
    }
    // Freed after the lock is released, which keeps the hold short for a helper that only tries
    // the lock.
    picture_free(old);
}

void caption_put(Video_Worker& w, Caption* c) {
    std::lock_guard<std::mutex> lock(w.picture_lock);
    // Read before caption_free, which resets the slot's serial to 0.
    const int64_t serial = std::max(w.caption.serial, w.handed_caption.serial) + 1;
    caption_free(w.caption);
    w.caption = *c;
    w.caption.serial = serial;
    w.caption_changed = true;
    *c = Caption{};
}

void wake_post(Video_Worker& w) {
    // The count changes before the wake call, so a worker that has read the old value but is not
    // yet asleep returns from its wait at once.
    w.wake.fetch_add(1);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&w.wake), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
}

void wake_wait(Video_Worker& w, uint32_t seen, int64_t timeout_ns) {
    if (timeout_ns <= 0) return;
    // A relative time: 1500000000 ns becomes 1 s and 500000000 ns.
    const timespec ts{time_t(timeout_ns / 1000000000), long(timeout_ns % 1000000000)};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&w.wake), FUTEX_WAIT_PRIVATE, seen, &ts, nullptr,
            0);
}

int64_t worker_now(const Video_Worker& w) {
    return w.clock.now ? w.clock.now(w.clock.ctx) : base::monotonic_raw_ns();
}

void worker_sleep(Video_Worker& w, uint32_t seen, int64_t ns) {
    if (w.clock.sleep) return w.clock.sleep(w.clock.ctx, w, seen, ns);
    // A fixed end keeps early wake-ups from stretching the sleep: 250 ms runs as waits of about
    // 100, 100 and 50 ms.
    const int64_t end = base::monotonic_raw_ns() + ns;
    for (int64_t left = ns; left > 0 && !w.stop.load() && w.wake.load() == seen;
         left = end - base::monotonic_raw_ns())
        wake_wait(w, seen, std::min(left, stop_check_ns));
}

void worker_stop(Video_Worker& w) {
    wake_post(w);
    // Stored last because the worker may free the record once it sees this. A worker that wakes
    // before the store may sleep again, and the default sleep then notices stop at its next slice.
    w.stop.store(true);
}

void slots_free(Video_Worker& w) {
    std::lock_guard<std::mutex> lock(w.picture_lock);
    picture_free(w.picture);
    picture_free(w.handed);
    caption_free(w.caption);
    caption_free(w.handed_caption);
    base::array_free(w.subtitle_text);
}

} // namespace video
