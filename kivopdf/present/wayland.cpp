// The Wayland half: libwayland-client opened at run time; a private event queue and proxy
// wrappers, so GLFW's own queue is never read here; three wl_shm buffers per size in one
// memfd, each remembering the part of the frame it has not received yet (its stale
// rectangle), so any free buffer can take the next frame with only the changes copied.
#include <wayland-client-core.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <new>
#include <poll.h>
#include <sys/mman.h>
#include <type_traits>
#include <unistd.h>

#include "base/clock.h"
#include "base/mem.h"
#include "kivopdf/present/internal.h"

namespace present {

// Copies changed rectangles from a private drawing buffer into shared memory buffers and commits
// them to the window's surface. wl_open binds wl_shm on a private queue, wl_resize replaces the
// pool of three buffers, wl_present fills and commits a free one, and wl_pace then waits for that
// commit's frame callback. Handlers only set flags, and they run when this code dispatches the
// private queue, mostly through pump, so each loop that waits on a flag must keep pumping. A
// buffer is busy from its commit until the compositor's release event, and a pool replaced by a
// resize is kept until its buffers are released.
struct Shm_Pool;

// One of a pool's three frames. Its address is the release listener's data, so it must not move
// while its proxy lives.
struct Shm_Buffer {
    wl_proxy* buffer = nullptr;
    Shm_Pool* pool = nullptr;
    // Set at commit and cleared by buffer_release; while it is set the compositor may be reading
    // the pixels, so they must not be written.
    bool busy = false;
    // Bounding box of what changed in the drawing buffer since this one was last filled; an empty
    // rectangle means it is up to date.
    Rect stale{};
};

struct Shm_Pool {
    wl_proxy* pool = nullptr;
    uint8_t* memory = nullptr;
    // Bytes of the whole mapping, all three frames together, as munmap needs it.
    size_t size = 0;
    Shm_Buffer buffers[3];
    bool retired = false;
    int64_t width = 0, height = 0;
};

// The display belongs to the caller and is never closed here; the queue, the surface wrapper, the
// wl_shm proxy, the pools and the drawing buffer are owned and released by wl_close.
struct Wayland_Presenter {
    wl_display* display = nullptr;
    wl_event_queue* queue = nullptr;
    wl_proxy* surface = nullptr; // a wrapper of the window's surface on our queue
    wl_proxy* shm = nullptr;
    int surface_version = 0;
    void (*wake)() = nullptr;
    Shm_Pool* pool = nullptr;
    // Pools replaced by a resize while the compositor may still read their buffers; trim frees
    // them later.
    base::Array<Shm_Pool*> retired_pools;
    uint32_t* pixels = nullptr; // the drawing buffer
    int64_t buffer_width = 0, buffer_height = 0;
    // The callback of the latest commit, kept after it fires until the next commit or wl_close
    // destroys it.
    wl_proxy* frame_callback = nullptr;
    bool frame_done = false;
    // True from a commit until the next wl_pace, so one commit is waited for once.
    bool callback_requested = false;
    int64_t frames_committed = 0, buffer_waits = 0, frames_dropped = 0, wait_ns = 0;
    // When wl_pace last finished, from which the fallback interval is measured.
    int64_t last_commit = 0;
};

namespace {

struct Lib_Wayland {
    void (*wl_proxy_marshal)(wl_proxy*, uint32_t, ...);
    wl_proxy* (*wl_proxy_marshal_constructor)(wl_proxy*, uint32_t, const wl_interface*, ...);
    wl_proxy* (*wl_proxy_marshal_constructor_versioned)(wl_proxy*, uint32_t, const wl_interface*,
                                                        uint32_t, ...);
    int (*wl_proxy_add_listener)(wl_proxy*, void (**)(void), void*);
    void (*wl_proxy_destroy)(wl_proxy*);
    void* (*wl_proxy_create_wrapper)(void*);
    void (*wl_proxy_wrapper_destroy)(void*);
    void (*wl_proxy_set_queue)(wl_proxy*, wl_event_queue*);
    uint32_t (*wl_proxy_get_version)(wl_proxy*);
    wl_event_queue* (*wl_display_create_queue)(wl_display*);
    void (*wl_event_queue_destroy)(wl_event_queue*);
    int (*wl_display_dispatch_queue_pending)(wl_display*, wl_event_queue*);
    int (*wl_display_roundtrip_queue)(wl_display*, wl_event_queue*);
    int (*wl_display_flush)(wl_display*);
    int (*wl_display_prepare_read_queue)(wl_display*, wl_event_queue*);
    int (*wl_display_read_events)(wl_display*);
    void (*wl_display_cancel_read)(wl_display*);
    int (*wl_display_get_fd)(wl_display*);
    const wl_interface* wl_registry_interface;
    const wl_interface* wl_shm_interface;
    const wl_interface* wl_shm_pool_interface;
    const wl_interface* wl_buffer_interface;
    const wl_interface* wl_callback_interface;
};

std::mutex g_load_lock;
int g_state = 0; // 0 not tried, 1 loaded, 2 failed
Lib_Wayland W{};

bool load() {
    std::lock_guard hold(g_load_lock);
    if (g_state == 0) {
        // Marked failed before trying, so every early return leaves that answer and later calls do
        // not search for the library again.
        g_state = 2;
        void* l = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!l) return false;
        bool all = true;
        auto get = [&](auto& field, const char* name) {
            // The cast takes the type of the field itself, so one helper serves both the function
            // pointers and the wl_interface data symbols.
            field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(dlsym(l, name));
            all &= field != nullptr;
        };
        get(W.wl_proxy_marshal, "wl_proxy_marshal");
        get(W.wl_proxy_marshal_constructor, "wl_proxy_marshal_constructor");
        get(W.wl_proxy_marshal_constructor_versioned, "wl_proxy_marshal_constructor_versioned");
        get(W.wl_proxy_add_listener, "wl_proxy_add_listener");
        get(W.wl_proxy_destroy, "wl_proxy_destroy");
        get(W.wl_proxy_create_wrapper, "wl_proxy_create_wrapper");
        get(W.wl_proxy_wrapper_destroy, "wl_proxy_wrapper_destroy");
        get(W.wl_proxy_set_queue, "wl_proxy_set_queue");
        get(W.wl_proxy_get_version, "wl_proxy_get_version");
        get(W.wl_display_create_queue, "wl_display_create_queue");
        get(W.wl_event_queue_destroy, "wl_event_queue_destroy");
        get(W.wl_display_dispatch_queue_pending, "wl_display_dispatch_queue_pending");
        get(W.wl_display_roundtrip_queue, "wl_display_roundtrip_queue");
        get(W.wl_display_flush, "wl_display_flush");
        get(W.wl_display_prepare_read_queue, "wl_display_prepare_read_queue");
        get(W.wl_display_read_events, "wl_display_read_events");
        get(W.wl_display_cancel_read, "wl_display_cancel_read");
        get(W.wl_display_get_fd, "wl_display_get_fd");
        get(W.wl_registry_interface, "wl_registry_interface");
        get(W.wl_shm_interface, "wl_shm_interface");
        get(W.wl_shm_pool_interface, "wl_shm_pool_interface");
        get(W.wl_buffer_interface, "wl_buffer_interface");
        get(W.wl_callback_interface, "wl_callback_interface");
        // One absent symbol is enough to fail the load, so code past a successful load may call
        // through W without null checks.
        if (all) g_state = 1;
    }
    return g_state == 1;
}

// Request opcodes of the core protocol.
enum : uint32_t {
    // An opcode is the request's position within its own interface, so the same number means
    // different requests: 1 is get_registry on a display but attach on a surface.
    Display_Get_Registry = 1,
    Registry_Bind = 0,
    Shm_Create_Pool = 0,
    Pool_Create_Buffer = 0,
    Pool_Destroy = 1,
    Buffer_Destroy = 0,
    Surface_Attach = 1,
    Surface_Damage = 2,
    Surface_Frame = 3,
    Surface_Commit = 6,
    Surface_Damage_Buffer = 9,
};
// 32-bit words with red, green and blue in the low 24 bits; the top byte is ignored, so it need
// not hold an alpha value.
constexpr uint32_t shm_format_xrgb8888 = 1;
// wl_surface.damage_buffer exists from this version on.
constexpr int damage_buffer_version = 4;

struct Global {
    uint32_t name = 0, version = 0;
};

// Called once for each global the compositor announces. The data is a Global on wl_open's stack,
// which is why the registry is destroyed before that function returns.
void registry_global(void* data, wl_proxy*, uint32_t name, const char* interface,
                     uint32_t version) {
    if (std::strcmp(interface, "wl_shm") == 0) *static_cast<Global*>(data) = Global{name, version};
}
// Must exist although it does nothing: libwayland calls the listener's entry for each event that
// arrives, and a null entry would abort the program.
void registry_remove(void*, wl_proxy*, uint32_t) {}
// Listener structs are read as plain arrays of function pointers, so the members must stand in the
// protocol's event order.
struct Registry_Listener {
    void (*global)(void*, wl_proxy*, uint32_t, const char*, uint32_t);
    void (*remove)(void*, wl_proxy*, uint32_t);
} const registry_listener = {registry_global, registry_remove};

void buffer_release(void* data, wl_proxy*) { static_cast<Shm_Buffer*>(data)->busy = false; }
struct Buffer_Listener {
    void (*release)(void*, wl_proxy*);
} const buffer_listener = {buffer_release};

void frame_done(void* data, wl_proxy*, uint32_t) {
    static_cast<Wayland_Presenter*>(data)->frame_done = true;
}
struct Callback_Listener {
    void (*done)(void*, wl_proxy*, uint32_t);
} const callback_listener = {frame_done};

// libwayland keeps the pointer instead of copying the table, so the listener must outlive the
// proxy; the ones here are constants at namespace scope.
template <class L>
void listen(wl_proxy* p, const L& l, void* data) {
    W.wl_proxy_add_listener(p, reinterpret_cast<void (**)(void)>(const_cast<L*>(&l)), data);
}

// Runs the handlers of events already queued, then reads whatever arrived without waiting.
void pump(Wayland_Presenter* w) {
    W.wl_display_dispatch_queue_pending(w->display, w->queue);
    // Non-zero means events were already queued, so no read may begin; they are dispatched and new
    // data waits for the next pump.
    if (W.wl_display_prepare_read_queue(w->display, w->queue) != 0) {
        W.wl_display_dispatch_queue_pending(w->display, w->queue);
        return;
    }
    // Requests go out before looking for input, since the compositor cannot answer what it has not
    // received.
    W.wl_display_flush(w->display);
    pollfd pfd{W.wl_display_get_fd(w->display), POLLIN, 0};
    // A prepared read has to end in a read or a cancel; left open, it would block other threads
    // that read the same display connection.
    if (poll(&pfd, 1, 0) > 0) W.wl_display_read_events(w->display);
    else W.wl_display_cancel_read(w->display);
    W.wl_display_dispatch_queue_pending(w->display, w->queue);
}

// Proxies go before the memory and the record: once destroyed they deliver no more release events,
// which would otherwise write into a deleted Shm_Buffer. Null members are skipped, so a partly
// made pool can be freed too.
void pool_free(Shm_Pool* pool) {
    for (Shm_Buffer& b : pool->buffers) {
        if (!b.buffer) continue;
        W.wl_proxy_marshal(b.buffer, Buffer_Destroy);
        W.wl_proxy_destroy(b.buffer);
    }
    if (pool->pool) {
        W.wl_proxy_marshal(pool->pool, Pool_Destroy);
        W.wl_proxy_destroy(pool->pool);
    }
    if (pool->memory) munmap(pool->memory, pool->size);
    delete pool;
}

// Frees retired pools whose buffers the compositor has all released.
void trim(Wayland_Presenter* w) {
    // Runs from the end because removal moves the last entry into the gap; that entry has already
    // been looked at, so none is missed.
    for (int64_t i = w->retired_pools.len - 1; i >= 0; --i) {
        Shm_Pool* p = w->retired_pools[i];
        bool busy = false;
        for (Shm_Buffer& b : p->buffers) busy |= b.busy;
        if (busy) continue;
        pool_free(p);
        w->retired_pools[i] = w->retired_pools[w->retired_pools.len - 1];
        --w->retired_pools.len;
    }
}

// Bounding box of both, with an empty one ignored so that its zeros do not stretch the result.
// {0,0,10,10} and {20,20,30,30} give {0,0,30,30}; the extra area only costs copying, as its pixels
// are current too.
Rect unite(Rect a, Rect b) {
    if (a.x0 >= a.x1 || a.y0 >= a.y1) return b;
    if (b.x0 >= b.x1 || b.y0 >= b.y1) return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

void copy_rect(Wayland_Presenter* w, Shm_Buffer& b, Rect r) {
    int64_t width = w->buffer_width;
    // Clipped to the frame, so a caller's rectangle reaching outside it cannot touch a
    // neighbouring buffer.
    r.x0 = std::max<int64_t>(r.x0, 0), r.y0 = std::max<int64_t>(r.y0, 0);
    r.x1 = std::min(r.x1, width), r.y1 = std::min(r.y1, w->buffer_height);
    if (r.x0 >= r.x1 || r.y0 >= r.y1) return;
    // The buffer's place in the array gives its place in the memory: at 100 x 50 a frame is 5000
    // words, so buffer 2 starts at word 10000.
    int64_t index = &b - b.pool->buffers;
    auto* base = reinterpret_cast<uint32_t*>(b.pool->memory) + index * width * w->buffer_height;
    for (int64_t y = r.y0; y < r.y1; ++y)
        std::memcpy(base + y * width + r.x0, w->pixels + y * width + r.x0,
                    (size_t)(r.x1 - r.x0) * 4);
}

// A frame that finds no free buffer in this long is dropped (its changes stay stale).
constexpr int64_t buffer_wait_ns = 100000000;
constexpr int64_t poll_step_ns = 500000;
constexpr int64_t counted_wait_ns = 200000;
// A compositor may hold back callbacks for a window that is not visible, so the wait has a limit
// of 50 ms.
constexpr int64_t callback_wait_ns = 50000000;
// 16 ms, roughly 60 frames a second, for a pace with no callback to wait for.
constexpr int64_t fallback_frame_ns = 16000000;

} // namespace

Wayland_Presenter* wl_open(void* display, uintptr_t surface, void (*wake)()) {
    if (!load() || !display || !surface) return nullptr;
    auto* w = new (std::nothrow) Wayland_Presenter;
    if (!w) return nullptr;
    w->display = static_cast<wl_display*>(display);
    w->wake = wake;
    w->queue = W.wl_display_create_queue(w->display);
    if (!w->queue) {
        delete w;
        return nullptr;
    }
    // The wrapper lets the registry be created on the private queue without changing the queue of
    // the caller's display; objects made from the registry inherit that queue.
    auto* wrapper = static_cast<wl_proxy*>(W.wl_proxy_create_wrapper(display));
    wl_proxy* registry = nullptr;
    if (wrapper) {
        W.wl_proxy_set_queue(wrapper, w->queue);
        registry = W.wl_proxy_marshal_constructor(wrapper, Display_Get_Registry,
                                                  W.wl_registry_interface, nullptr);
        W.wl_proxy_wrapper_destroy(wrapper);
    }
    Global shm;
    if (registry) {
        // The listener must be in place before the round trip, which returns once the compositor
        // has announced its globals and the handler has run.
        listen(registry, registry_listener, &shm);
        W.wl_display_roundtrip_queue(w->display, w->queue);
        // Zero means no wl_shm was announced. An untyped bind sends the global's name, the
        // interface's name and the version, and the final null stands for the new object's id.
        if (shm.name)
            w->shm = W.wl_proxy_marshal_constructor_versioned(registry, Registry_Bind,
                                                              W.wl_shm_interface, 1, shm.name,
                                                              W.wl_shm_interface->name, 1, nullptr);
        W.wl_proxy_destroy(registry);
    }
    // The round trip reads the shared connection and may have put events on other queues, whose
    // loop would not see them by polling the socket; waking it makes it look.
    if (wake) wake();
    if (!w->shm) {
        // wl_close checks each member before releasing it, so it also cleans up a presenter that
        // is only partly open.
        wl_close(w);
        return nullptr;
    }
    w->surface =
        static_cast<wl_proxy*>(W.wl_proxy_create_wrapper(reinterpret_cast<void*>(surface)));
    if (!w->surface) {
        wl_close(w);
        return nullptr;
    }
    W.wl_proxy_set_queue(w->surface, w->queue);
    w->surface_version = (int)W.wl_proxy_get_version(w->surface);
    return w;
}

void wl_close(Wayland_Presenter* w) {
    const char* debug = std::getenv("KA_DEBUG_FRAMES");
    // The counts are reported only when asked for, when at least one frame was committed and when
    // the program has set log_line.
    if (debug && std::strcmp(debug, "1") == 0 && w->frames_committed > 0 && log_line) {
        char line[256];
        std::snprintf(line, sizeof line,
                      "present (Wayland): %lld frames committed, %lld waited %.1f ms in all for a "
                      "free buffer, %lld dropped",
                      (long long)w->frames_committed, (long long)w->buffer_waits,
                      (double)w->wait_ns / 1e6, (long long)w->frames_dropped);
        log_line(line);
    }
    if (w->frame_callback) W.wl_proxy_destroy(w->frame_callback);
    if (w->pool) pool_free(w->pool);
    for (Shm_Pool* p : w->retired_pools) pool_free(p);
    base::array_free(w->retired_pools);
    if (w->surface) W.wl_proxy_wrapper_destroy(w->surface);
    if (w->shm) W.wl_proxy_destroy(w->shm);
    if (w->queue) {
        // Sends the destroy requests still buffered; the queue goes last because the proxies above
        // were attached to it.
        W.wl_display_flush(w->display);
        W.wl_event_queue_destroy(w->queue);
    }
    std::free(w->pixels);
    delete w;
}

bool wl_resize(Presenter* p, int64_t width, int64_t height) {
    Wayland_Presenter* w = p->wayland;
    // Takes in release events first, so trim below can free the pool being replaced at once if
    // none of its buffers is busy.
    pump(w);
    if (w->pool) {
        w->pool->retired = true;
        // If the list cannot grow the pool is freed now, since nothing else would hold it.
        if (!base::array_push(w->retired_pools, w->pool)) pool_free(w->pool);
        w->pool = nullptr;
    }
    trim(w);
    std::free(w->pixels);
    w->pixels = nullptr;
    w->buffer_width = w->buffer_height = 0;
    // The old buffers are gone by this point, so an empty size ends with no pool and no pixels.
    if (width < 1 || height < 1) return false;
    // Bytes of one frame at 4 a pixel: 800 x 600 gives 1,920,000, and the file holds three times
    // that.
    size_t frame = (size_t)(width * height * 4);
    int fd = memfd_create("kivopdf-shm", MFD_CLOEXEC);
    if (fd < 0) return false;
    if (ftruncate(fd, (off_t)(3 * frame)) != 0) {
        ::close(fd);
        return false;
    }
    void* mem = mmap(nullptr, 3 * frame, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mem == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    auto* pool = new (std::nothrow) Shm_Pool;
    if (!pool) {
        munmap(mem, 3 * frame);
        ::close(fd);
        return false;
    }
    pool->memory = static_cast<uint8_t*>(mem);
    pool->size = 3 * frame;
    pool->width = width;
    pool->height = height;
    // The request carries its own duplicate of the descriptor and the mapping holds the memory, so
    // the descriptor can be closed right after.
    pool->pool = W.wl_proxy_marshal_constructor(w->shm, Shm_Create_Pool, W.wl_shm_pool_interface,
                                                nullptr, fd, (int32_t)(3 * frame));
    ::close(fd);
    for (int i = 0; i < 3; ++i) {
        Shm_Buffer& b = pool->buffers[i];
        b.pool = pool;
        // A new buffer has received nothing, so its first use copies the whole frame.
        b.stale = {0, 0, width, height};
        // Offset and stride are in bytes: at 800 x 600 the buffers start at 0, 1,920,000 and
        // 3,840,000, with 3200 bytes a row.
        b.buffer = W.wl_proxy_marshal_constructor(
            pool->pool, Pool_Create_Buffer, W.wl_buffer_interface, nullptr, (int32_t)(i * frame),
            (int32_t)width, (int32_t)height, (int32_t)(width * 4), shm_format_xrgb8888);
        if (b.buffer) listen(b.buffer, buffer_listener, &b);
    }
    w->pool = pool;
    // Drawing goes to ordinary memory, never to the shared buffers, so it can go on while the
    // compositor reads them; it starts zeroed.
    w->pixels = static_cast<uint32_t*>(std::calloc(frame, 1));
    if (!w->pixels) return false;
    w->buffer_width = width;
    w->buffer_height = height;
    p->pixels = w->pixels;
    return true;
}

void wl_present(Presenter* p, const Rect* rects, int64_t count) {
    Wayland_Presenter* w = p->wayland;
    if (!w->pool) return;
    pump(w);
    int64_t start = base::monotonic_ns();
    Shm_Buffer* free_buffer = nullptr;
    for (;;) {
        for (Shm_Buffer& b : w->pool->buffers)
            if (!b.busy && b.buffer) {
                free_buffer = &b;
                break;
            }
        if (free_buffer) break;
        // A dropped frame's rectangles are added to every buffer's stale area, and the drawing
        // buffer keeps the pixels, so the next commit shows them whichever buffer it takes.
        if (base::monotonic_ns() - start >= buffer_wait_ns) {
            ++w->frames_dropped;
            for (Shm_Buffer& b : w->pool->buffers)
                for (int64_t i = 0; i < count; ++i) b.stale = unite(b.stale, rects[i]);
            break;
        }
        // Releases arrive only through pump, so the loop sleeps half a millisecond and pumps
        // again.
        sleep_ns(poll_step_ns);
        pump(w);
    }
    if (free_buffer) {
        Shm_Buffer& b = *free_buffer;
        // Catches the buffer up on frames that went to others. If {0,0,10,10} went to buffer 0 and
        // {20,0,30,10} now goes to buffer 1, buffer 1 copies both and the damage is {0,0,30,10}.
        copy_rect(w, b, b.stale);
        Rect damage = b.stale;
        for (int64_t i = 0; i < count; ++i) {
            copy_rect(w, b, rects[i]);
            damage = unite(damage, rects[i]);
        }
        b.stale = {};
        // The other buffers missed this frame's rectangles and must copy them when their turn
        // comes.
        for (Shm_Buffer& other : w->pool->buffers)
            if (&other != &b)
                for (int64_t i = 0; i < count; ++i) other.stale = unite(other.stale, rects[i]);
        // Destroying the old proxy discards its event if it is still to come, so a late one cannot
        // mark the new frame as done.
        if (w->frame_callback) W.wl_proxy_destroy(w->frame_callback);
        w->frame_done = false;
        // The frame request, the attach and the damage are pending state that the commit applies
        // together, so all of them must come before it.
        w->frame_callback = W.wl_proxy_marshal_constructor(w->surface, Surface_Frame,
                                                           W.wl_callback_interface, nullptr);
        if (w->frame_callback) listen(w->frame_callback, callback_listener, w);
        W.wl_proxy_marshal(w->surface, Surface_Attach, b.buffer, 0, 0);
        // The older damage request counts in surface coordinates, which differ from buffer pixels
        // on a scaled surface, so the whole surface is damaged instead.
        if (w->surface_version < damage_buffer_version)
            W.wl_proxy_marshal(w->surface, Surface_Damage, 0, 0, INT32_MAX, INT32_MAX);
        else
            W.wl_proxy_marshal(w->surface, Surface_Damage_Buffer, (int32_t)damage.x0,
                               (int32_t)damage.y0, (int32_t)(damage.x1 - damage.x0),
                               (int32_t)(damage.y1 - damage.y0));
        W.wl_proxy_marshal(w->surface, Surface_Commit);
        b.busy = true;
        w->callback_requested = true;
        ++w->frames_committed;
        W.wl_display_flush(w->display);
    }
    int64_t waited = base::monotonic_ns() - start;
    if (waited > counted_wait_ns) {
        ++w->buffer_waits;
        w->wait_ns += waited;
    }
    trim(w);
}

void wl_pace(Presenter* p) {
    Wayland_Presenter* w = p->wayland;
    // Without a commit since the last pace there is no callback to expect, and the fixed interval
    // below is used.
    if (w->callback_requested && w->frame_callback) {
        int64_t start = base::monotonic_ns();
        while (!w->frame_done && base::monotonic_ns() - start < callback_wait_ns) {
            W.wl_display_flush(w->display);
            sleep_ns(poll_step_ns);
            // frame_done is set by a handler that runs inside pump, so this loop would run to its
            // limit without it.
            pump(w);
        }
    } else {
        int64_t since = base::monotonic_ns() - w->last_commit;
        // Sleeps only the rest of the interval: 5 ms after the last pace leaves 11 ms.
        if (since < fallback_frame_ns) sleep_ns(fallback_frame_ns - since);
    }
    w->callback_requested = false;
    w->last_commit = base::monotonic_ns();
}

Wayland_Stats wl_stats(const Wayland_Presenter* w) {
    int64_t busy = 0;
    // Busy buffers are counted in the current pool only, not in retired ones; with no pool the
    // count is zero.
    if (w->pool)
        for (const Shm_Buffer& b : w->pool->buffers) busy += b.busy;
    return {w->frames_committed, w->buffer_waits, w->frames_dropped, w->wait_ns, busy};
}

} // namespace present
