// Picture decodes through the sandbox pool beside the same decodes in this process, on the
// PNG files the system's packages installed (icons made by other programs): the latency a
// request adds, the throughput of 4 helpers beside 4 threads decoding in-process, and the time
// a helper takes to start (process, lock-in and handshake). Medians over rounds taken in turns.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/arena.h"
#include "base/clock.h"
#include "base/mem.h"
#include "image/image.h"
#include "sandbox/picture.h"
#include "sandbox/pool.h"

namespace {

// This program started as the pool's helper serves pictures and never reaches main.
const bool helper_mode = [] {
    // make_pool puts this variable in the helper's environment and names this same executable as
    // the helper. A start from the shell lacks it, so the initialiser yields false and main runs
    // the benchmark.
    if (!getenv("KIVO_SANDBOX_BENCH_HELPER")) return false;
    // The process ends here, still inside static initialisation; _exit skips exit handlers and
    // static destructors.
    _exit(sandbox::picture_helper_main());
}();

// readlink writes no terminating zero, so the string is built from the returned length. A failed
// call gives an empty path.
std::string self_exe() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// Replaces what `out` held. False means the file could not be opened; an empty file gives true and
// no bytes.
bool read_file(const std::string& path, std::vector<uint8_t>* out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    out->clear();
    uint8_t buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out->insert(out->end(), buf, buf + n);
    fclose(f);
    return true;
}

// Walks depth first and stops at 200 files in `out`, a total shared by all the starting
// directories. Depth 0 to 4 is entered, so a file may lie at most four directories below the
// start. A symbolic link reports DT_LNK, not DT_DIR, so linked directories are not followed and
// cannot form a loop.
void collect(const std::string& dir, int depth, std::vector<std::vector<uint8_t>>* out) {
    if (out->size() >= 200 || depth > 4) return;
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        if (e->d_type == DT_DIR) collect(path, depth + 1, out);
        else if (name.size() > 4 && name.substr(name.size() - 4) == ".png") {
            std::vector<uint8_t> data;
            // The count is tested again here because the entry test runs once per directory, while
            // this loop can pass 200 within one.
            if (read_file(path, &data) && data.size() > 64 && out->size() < 200)
                out->push_back(std::move(data));
        }
    }
    closedir(d);
}

sandbox::Pool make_pool() {
    sandbox::Pool pool;
    sandbox::Pool_Config config;
    config.env = {"KIVO_SANDBOX_BENCH_HELPER=1"};
    sandbox::pool_make(pool, {self_exe()}, 1, sandbox::Pool_Options{1024}, config);
    return pool;
}

// True needs both an Ok status and an answer that passes the picture check; the sizes written to w
// and h are not used further.
bool decode_sandboxed(sandbox::Pool& pool, const std::vector<uint8_t>& file) {
    sandbox::Job_Spec spec;
    spec.kind = sandbox::kind_picture;
    spec.timeout_ms = 5000;
    spec.max_input = uint32_t(file.size());
    spec.max_answer = 160000000;
    spec.data = file;
    sandbox::Answer a;
    sandbox::Status s =
        sandbox::job_make(pool, "", spec, base::monotonic_ns() + int64_t(5) * 1000000000, &a);
    int64_t w, h;
    return s == sandbox::Status::Ok && sandbox::picture_answer_valid(a, &w, &h);
}

// The picture is allocated from the heap, apart from the scratch arena, so the arena can be reset
// before the picture is freed. Resetting before the test of `r` covers failed decodes too and
// keeps scratch from growing over thousands of calls.
bool decode_here(const std::vector<uint8_t>& file) {
    image::Image_Result r = image::decode(file, base::heap_allocator());
    base::arena_reset(base::scratch());
    if (!r) return false;
    image::decoded_image_free(r.value());
    return true;
}

// Takes a copy, so the caller's samples keep their order. An even count gives the upper middle
// value: {1, 2, 3, 4} gives 3. No samples give 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main() {
    std::vector<std::vector<uint8_t>> files;
    for (const char* dir : {"/usr/share/icons", "/usr/share/pixmaps", "/usr/share/doc"})
        collect(dir, 0, &files);
    // Only pictures both roads decode.
    std::erase_if(files, [](const std::vector<uint8_t>& f) { return !decode_here(f); });
    if (files.empty()) {
        std::printf("no PNG files found on this system\n");
        return 0;
    }
    size_t bytes = 0;
    for (auto& f : files) bytes += f.size();
    std::printf("%zu PNG files, %.1f KB\n", files.size(), double(bytes) / 1024);

    // Latency: each picture decoded both ways in turn, rounds of the whole set.
    sandbox::Pool pool = make_pool();
    decode_sandboxed(pool, files[0]); // the helper is started before timing
    std::vector<double> here_us, box_us;
    for (int round = 0; round < 5; round++) {
        // t1 ends one measurement and starts the next, so both ways decode the same picture back
        // to back. With 200 files the five rounds give 1000 samples a side, and the median is
        // taken over all of them together.
        for (const auto& f : files) {
            int64_t t0 = base::monotonic_ns();
            decode_here(f);
            int64_t t1 = base::monotonic_ns();
            decode_sandboxed(pool, f);
            int64_t t2 = base::monotonic_ns();
            here_us.push_back(double(t1 - t0) / 1e3);
            box_us.push_back(double(t2 - t1) / 1e3);
        }
    }
    sandbox::pool_free(pool);
    const double h = median(here_us), b = median(box_us);
    std::printf("%-34s %10s %10s %10s\n", "", "sandbox", "in-process", "ratio");
    std::printf("%-34s %10.1f %10.1f %10.2f   (added %.1f us per request)\n",
                "decode latency, median us", b, h, b / h, b - h);

    // Throughput: 4 helpers fed by 4 threads, beside 4 threads decoding here.
    auto throughput = [&](bool boxed) {
        std::vector<sandbox::Pool> pools(4);
        if (boxed)
            for (auto& p : pools) {
                p = make_pool();
                decode_sandboxed(p, files[0]);
            }
        // Threads draw job numbers from this one counter, so a slow picture holds up only its own
        // thread. With 10 files there are 80 jobs, and job 27 decodes file 7.
        std::atomic<size_t> next{0};
        const size_t total = files.size() * 8;
        int64_t t0 = base::monotonic_ns();
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; i++)
            threads.emplace_back([&, i] {
                for (size_t k; (k = next++) < total;) {
                    if (boxed) decode_sandboxed(pools[i], files[k % files.size()]);
                    else decode_here(files[k % files.size()]);
                }
            });
        // The clock is read after the last join, so the time includes starting the threads and
        // waiting for the slowest; starting and freeing helpers stays outside it.
        for (auto& t : threads) t.join();
        double secs = double(base::monotonic_ns() - t0) / 1e9;
        if (boxed)
            for (auto& p : pools) sandbox::pool_free(p);
        return double(total) / secs;
    };
    std::vector<double> box_tp, here_tp;
    for (int round = 0; round < 3; round++) {
        box_tp.push_back(throughput(true));
        here_tp.push_back(throughput(false));
    }
    const double bt = median(box_tp), ht = median(here_tp);
    // Here a ratio above 1 means the sandbox is faster, the reverse of the latency row.
    std::printf("%-34s %10.0f %10.0f %10.2f\n", "4 workers, pictures per second", bt, ht, bt / ht);

    // Helper start: the first job of a fresh pool beside a job on a started helper.
    std::vector<double> first_ms, warm_ms;
    for (int round = 0; round < 15; round++) {
        // Made before t0, so the first time covers only what the first job itself sets off.
        sandbox::Pool p = make_pool();
        int64_t t0 = base::monotonic_ns();
        decode_sandboxed(p, files[0]);
        int64_t t1 = base::monotonic_ns();
        decode_sandboxed(p, files[0]);
        int64_t t2 = base::monotonic_ns();
        sandbox::pool_free(p);
        first_ms.push_back(double(t1 - t0) / 1e6);
        warm_ms.push_back(double(t2 - t1) / 1e6);
    }
    // Both jobs decode the same file, so subtracting cancels the decode and the request: 12.5 ms
    // first and 0.5 ms next print a start of 12.00 ms.
    const double f = median(first_ms), w = median(warm_ms);
    std::printf("%-34s %10.2f %10.2f %10s   (helper start %.2f ms)\n",
                "first job / next job, median ms", f, w, "", f - w);
    return 0;
}
