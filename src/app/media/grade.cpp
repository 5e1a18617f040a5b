// The colour grade of films and its worker thread. Covered by
// src/app/media/test/grade_test.cpp.
#include "src/app/media/grade.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <time.h>

namespace app {

// Contrast turns about mid grey: 50 doubles each level's distance from it and -50 halves it.
// Brightness 40 alone adds 0.2, so byte 100 becomes 151. Gamma 200 alone takes the square root, so
// 64 becomes 128.
Grade_Table grade_table(const Grade_Values& v) {
    Grade_Table t{};
    const float scale = std::exp2(v.contrast / 50.0f);
    // The floor of 1 keeps a gamma of zero from dividing by zero.
    const float power = 100.0f / std::max(v.gamma, 1.0f);
    for (int i = 0; i < 256; ++i) {
        float x = (float)i / 255.0f;
        float y = (x - 0.5f) * scale + 0.5f + v.brightness / 200.0f;
        // Clamped before pow, since a negative base with a fractional power gives NaN.
        y = std::clamp(y, 0.0f, 1.0f);
        float z = std::pow(y, power);
        t[(size_t)i] = (uint8_t)std::clamp((int)(z * 255.0f + 0.5f), 0, 255);
    }
    return t;
}

int32_t grade_saturation_factor(float saturation) { return (int32_t)(saturation * 2.56f + 0.5f); }

void grade_pixels(const Grade_Table& t, int32_t sat, const uint8_t* in, int64_t in_bytes,
                  uint8_t* out, int64_t out_bytes) {
    const int64_t n = std::min(in_bytes, out_bytes) / 4;
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t* s = in + i * 4;
        uint8_t* d = out + i * 4;
        int32_t c0 = t[s[0]], c1 = t[s[1]], c2 = t[s[2]];
        if (sat != 256) {
            // The weights add up to 256, so a grey pixel keeps its value. At a factor of 128, pure
            // red (255, 0, 0) has l = 76 and becomes (165, 38, 38).
            int32_t l = (77 * c0 + 150 * c1 + 29 * c2) >> 8;
            c0 = std::clamp(l + ((sat * (c0 - l)) >> 8), 0, 255);
            c1 = std::clamp(l + ((sat * (c1 - l)) >> 8), 0, 255);
            c2 = std::clamp(l + ((sat * (c2 - l)) >> 8), 0, 255);
        }
        d[0] = (uint8_t)c0, d[1] = (uint8_t)c1, d[2] = (uint8_t)c2, d[3] = s[3];
    }
}

int64_t grade_luma(const uint8_t* pixels, int64_t bytes) {
    // Past this check at least one pixel is sampled, so the division below never meets a zero
    // count.
    if (bytes < 4) return 0;
    int64_t sum = 0, count = 0;
    for (int64_t at = 0; at + 4 <= bytes; at += 97 * 4) {
        const uint8_t* p = pixels + at;
        sum += (77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8;
        ++count;
    }
    return sum / count;
}

namespace {

// A signal can cut nanosleep short; the loop then sleeps what is left.
void sleep_1ms() {
    timespec ts{0, 1000000}, left{};
    while (nanosleep(&ts, &left) != 0) ts = left;
}

void worker(Grade_State* g) {
    for (;;) {
        g->wake.acquire();
        Grade_Values v;
        {
            std::lock_guard<std::mutex> held(g->lock);
            if (g->quit) return;
            // Several requests may be served by one pass, which leaves extra counts in the
            // semaphore; those wake-ups end here.
            if (!g->request) continue;
            g->request = false;
            // When only the values changed, C still holds the last input and is graded again.
            if (g->new_input) std::swap(g->b, g->c), g->new_input = false;
            v = g->values;
        }
        Grade_Table t = grade_table(v);
        grade_pixels(t, grade_saturation_factor(v.saturation), g->c.data(), (int64_t)g->c.size(),
                     g->d.data(), (int64_t)g->d.size());
        for (;;) {
            std::unique_lock<std::mutex> held(g->lock);
            if (g->quit) return;
            // E is empty while grade_drain copies from it. The lock is dropped before sleeping so
            // that the copy can be handed back, and quit is checked on every round.
            if (g->e.empty()) {
                held.unlock();
                sleep_1ms();
                continue;
            }
            // A finished frame not yet drained is replaced by the newer one.
            std::swap(g->d, g->e);
            g->ready = true;
            ++g->graded;
            break;
        }
        if (g->woken) g->woken();
    }
}

} // namespace

Grade_State* grade_start(int64_t width, int64_t height, const std::vector<uint8_t>& first,
                         const Grade_Values& values, void (*woken)()) {
    auto* g = new Grade_State;
    const size_t bytes = (size_t)width * (size_t)height * 4;
    g->width = width, g->height = height;
    g->a.assign(bytes, 0), g->b.assign(bytes, 0), g->d.assign(bytes, 0), g->e.assign(bytes, 0);
    // The first frame goes straight into C, so new_input stays false and the first pass grades it
    // without a swap.
    g->c = first;
    g->c.resize(bytes);
    g->values = values;
    g->request = true;
    g->woken = woken;
    g->thread = std::thread(worker, g);
    g->wake.release();
    return g;
}

void grade_feed(Grade_State& g, const uint8_t* pixels, int64_t bytes) {
    // Copied without the lock because the worker never touches A. A frame still waiting in B when
    // the next is fed is dropped.
    std::memcpy(g.a.data(), pixels, std::min<size_t>((size_t)bytes, g.a.size()));
    {
        std::lock_guard<std::mutex> held(g.lock);
        std::swap(g.a, g.b);
        g.new_input = true;
        g.request = true;
    }
    g.wake.release();
}

void grade_values(Grade_State& g, const Grade_Values& v) {
    {
        std::lock_guard<std::mutex> held(g.lock);
        g.values = v;
        g.request = true;
    }
    g.wake.release();
}

bool grade_drain(Grade_State& g, std::vector<uint8_t>& out) {
    std::vector<uint8_t> taken;
    {
        std::lock_guard<std::mutex> held(g.lock);
        if (!g.ready) return false;
        g.ready = false;
        // Leaving E empty makes the worker hold its next result until the buffer returns, so the
        // long copy needs no lock.
        taken.swap(g.e);
    }
    std::memcpy(out.data(), taken.data(), std::min(out.size(), taken.size()));
    std::lock_guard<std::mutex> held(g.lock);
    g.e.swap(taken);
    return true;
}

uint64_t grade_count(Grade_State& g) {
    std::lock_guard<std::mutex> held(g.lock);
    return g.graded;
}

void grade_free(Grade_State* g) {
    if (!g) return;
    {
        std::lock_guard<std::mutex> held(g->lock);
        g->quit = true;
    }
    // Wakes a worker blocked in acquire so that it sees quit; the join must finish before the
    // state is deleted.
    g->wake.release();
    if (g->thread.joinable()) g->thread.join();
    delete g;
}

} // namespace app
