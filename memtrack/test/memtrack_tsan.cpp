// The tracker shared by several threads that allocate, resize and free at once, with checks
// and leak listings running beside them; built with ThreadSanitizer, which fails the run on
// any data race. Plain main: the test framework is built for the address sanitizer.
#include <cstdio>
#include <thread>
#include <vector>

#include "memtrack/memtrack.h"

int main() {
    memtrack::Tracker t;
    memtrack::Options o;
    o.keep_freed = 64;
    memtrack::init(t, base::heap_allocator(), o);
    base::Allocator a = memtrack::allocator(t);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&] {
            std::vector<void*> held;
            for (int i = 0; i < 2000; ++i) {
                void* p = base::mem_alloc(a, size_t(16 + i % 200));
                p = base::mem_resize(a, p, size_t(16 + i % 200), 300);
                held.push_back(p);
                if (held.size() > 20) {
                    base::mem_free(a, held.front(), 300);
                    held.erase(held.begin());
                }
            }
            for (void* p : held) base::mem_free(a, p, 300);
        });
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
            memtrack::check(t, memtrack::Location{});
            (void)memtrack::leaks(t);
        }
    });
    for (std::thread& th : threads) th.join();
    int64_t bytes, blocks;
    memtrack::live(t, &bytes, &blocks);
    int64_t errs = memtrack::error_count(t);
    memtrack::destroy(t);
    if (blocks != 0 || errs != 0) {
        fprintf(stderr, "memtrack_tsan: %lld blocks held, %lld errors\n", (long long)blocks,
                (long long)errs);
        return 1;
    }
    return 0;
}
