// The glyph store folder, its pruning, and prebuilding. Prebuilding works face by face under
// the file's advisory lock, so two terminal programs filling the store at once write each file
// one after the other; batches of 64 keep a stop request prompt and reach the disk at once.
// Covered by render/glyph/test/glyph_store_test.cpp.
#include "render/glyph/glyph_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

#include "base/clock.h"
#include "base/cpu.h"
#include "base/mem.h"
#include "kivopdf/pdf/font.h"
#include "render/glyph/glyph_cache.h"

namespace render {

// Picks the folder where glyph files live, keeps it under its size limit, and fills it ahead of
// use on a background thread. A prebuild copies what it needs from the store into its job, lists
// the glyphs its font chains give for the ranges below, then opens, locks and completes one glyph
// file per font identity. The starter and the worker share just the job: the atomics carry the
// stop request and the progress, and the rest is set before the thread starts or read after it
// finishes. Every job from glyph_prebuild_start goes back through glyph_prebuild_end.
const Prebuild_Range prebuild_ranges[16] = {
    {0x0020, 0x007E}, {0x00A0, 0x017F}, {0x2010, 0x205E}, {0x20A0, 0x20BF},
    {0x2100, 0x214F}, {0x2190, 0x21FF}, {0x2200, 0x22FF}, {0x2300, 0x23FF},
    {0x25A0, 0x25FF}, {0x2700, 0x27BF}, {0xE0A0, 0xE0D7}, {0xE5FA, 0xE6B7},
    {0xE700, 0xE8EF}, {0xEA60, 0xEC1E}, {0xED00, 0xF2FF}, {0xF400, 0xF533},
};

static constexpr int64_t prebuild_batch = 64;
static constexpr int64_t max_prebuild_threads = 8;
static constexpr useconds_t lock_retry_us = 20'000;

// Creates each parent in turn, since mkdir makes one level: "/a/b" gives "/a", then "/a/b".
// Starting at 1 keeps a leading slash from yielding an empty path. Results are ignored, so folders
// that already exist do no harm.
static void make_dirs(const std::string& dir) {
    for (size_t at = 1; at <= dir.size(); ++at)
        if (at == dir.size() || dir[at] == '/') mkdir(dir.substr(0, at).c_str(), 0700);
}

Store_Dir glyph_store_dir(const std::string& fallback) {
    const char* env = std::getenv("KL_MSDF_DIR");
    if (env && *env) {
        make_dirs(env);
        return {env, true};
    }
    std::string base;
    if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) base = x;
    else if (const char* h = std::getenv("HOME"); h && *h) base = std::string(h) + "/.cache";
    if (!base.empty()) {
        std::string folder = base + "/dunmarrow/msdf";
        make_dirs(folder);
        return {folder, true};
    }
    // The fallback is marked as not own, which keeps glyph_store_open_fonts from pruning it. An
    // empty folder in the result means no store, and glyph_prebuild_start then returns null.
    if (!fallback.empty()) return {fallback + "/msdf", false};
    return {};
}

void glyph_store_prune(Disk_Store* store) {
    DIR* d = opendir(store->folder.c_str());
    if (!d) return;
    struct File {
        std::string path;
        int64_t size;
        timespec mtime;
    };
    std::vector<File> files;
    int64_t sum = 0;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // The length test comes first because size() - 5 would wrap around on a shorter name.
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".msdf") != 0) continue;
        std::string path = store->folder + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        files.push_back({path, int64_t(st.st_size), st.st_mtim});
        sum += st.st_size;
    }
    closedir(d);
    // Deletes by oldest modification time until the sum fits: files of 300, 600 and 200 MiB,
    // oldest first, sum to 1100, so the first goes and 800 stays. A file leaves the list even when
    // unlink fails, so the loop ends, but only a real deletion lowers the sum.
    while (sum > glyph_store_limit && !files.empty()) {
        size_t oldest = 0;
        for (size_t i = 1; i < files.size(); ++i) {
            const timespec &a = files[i].mtime, &b = files[oldest].mtime;
            if (a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec)) oldest = i;
        }
        File f = files[oldest];
        files[oldest] = files.back();
        files.pop_back();
        if (unlink(f.path.c_str()) == 0) sum -= f.size;
    }
}

void glyph_store_open_fonts(Disk_Store* store, const std::vector<pdf::Font*>& chains) {
    {
        std::lock_guard<std::mutex> g(store->lock);
        ++store->generation;
        for (pdf::Font* head : chains)
            for (pdf::Font* f = head; f; f = f->next) disk_font(store, Face::of(f));
    }
    // Runs after the lock is released, so the folder scan holds up no other user of the store, and
    // after the opening has touched the files in use, so older ones go first.
    if (store->own) glyph_store_prune(store);
}

int64_t collect(const Disk_Font* df, const std::vector<Glyph_Job>& jobs,
                std::vector<Glyph_Job>* missing) {
    // Clearing lets prebuild_font pass the same vector twice.
    missing->clear();
    int64_t present = 0;
    for (const Glyph_Job& j : jobs) {
        if (df->index.count(uint32_t(j.key))) ++present;
        else missing->push_back(j);
    }
    return present;
}

// The job copies the font pointers, not the fonts, so these must outlive the job.
Prebuild_Job* glyph_prebuild_start(Disk_Store* store, const std::vector<pdf::Font*>& faces) {
    if (store->folder.empty()) return nullptr;
    Prebuild_Job* job = new Prebuild_Job;
    job->folder = store->folder;
    job->own = store->own;
    job->faces = faces;
    const int n = base::cpus_allowed();
    // Half the allowed processors, from 1 to 8: 1 gives 1, 6 gives 3, 32 gives 8.
    job->threads = std::min<int64_t>(std::max(n / 2, 1), max_prebuild_threads);
    try {
        job->thread = std::thread(prebuild_run, job);
    } catch (...) { job->finished = true; }
    return job;
}

void glyph_prebuild_end(Prebuild_Job* job) {
    if (!job) return;
    job->stop = true;
    // The worker uses the job until it returns, so the join must precede the delete. It can wait
    // for the batch in hand.
    if (job->thread.joinable()) job->thread.join();
    delete job;
}

struct Face_Jobs {
    pdf::Font* font;
    std::vector<Glyph_Job> jobs;
};

// Adds to done even for glyphs it cannot store, so that progress can still reach the total; a stop
// or a broken write leaves it short.
static void prebuild_font(Prebuild_Job* job, uint64_t identity, Face_Jobs& fj) {
    int64_t all = int64_t(fj.jobs.size());
    Disk_Font* df = disk_font_open(job->folder, job->own, identity);
    if (disk_refresh(df)) disk_reset(df);
    std::vector<Glyph_Job> missing;
    int64_t present = collect(df, fj.jobs, &missing);
    if (missing.empty()) {
        job->done += present;
        disk_font_close(df);
        return;
    }
    if (df->disabled || !disk_writable(df)) {
        job->done += all;
        disk_font_close(df);
        return;
    }
    // Polls instead of blocking, so a stop request is seen within about 20 ms while another
    // program holds the lock.
    while (!disk_try_lock(df)) {
        if (job->stop) {
            disk_font_close(df);
            return;
        }
        usleep(lock_retry_us);
    }
    if (disk_refresh(df)) {
        job->done += all;
        disk_unlock(df);
        disk_font_close(df);
        return;
    }
    // Counts again, as the lock's last holder may have added glyphs: of 100 jobs with 40 present
    // at first and 30 added meanwhile, done grows by 70 and 30 are left to make. The first count
    // is not added on this path, or those 40 would count twice.
    job->done += collect(df, fj.jobs, &missing);
    // 150 missing glyphs go as 64, 64 and 22.
    for (size_t at = 0; at < missing.size() && !job->stop; at += prebuild_batch) {
        size_t n = std::min<size_t>(prebuild_batch, missing.size() - at);
        std::span<Glyph_Job> batch(missing.data() + at, n);
        int64_t made = glyph_jobs_make(batch, int(job->threads), true);
        for (Glyph_Job& j : batch) {
            disk_add(df, uint32_t(j.key), j.bitmap);
            if (!j.bitmap.empty)
                base::mem_free({}, j.bitmap.pixels, size_t(j.bitmap.width * j.bitmap.height * 4));
            j.bitmap = msdf::Glyph_Bitmap{};
        }
        // Leaves only the loop, so the file is still unlocked and closed; this batch is not
        // counted.
        if (disk_cover_tail(df).broken) break;
        job->generated += made;
        job->done += int64_t(n);
    }
    disk_unlock(df);
    disk_font_close(df);
}

// The common characters of the cuts not yet in the store, listed per font and built.
static void prebuild_list_and_build(Prebuild_Job* job) {
    std::unordered_map<uint64_t, Face_Jobs> per_font;
    // Keeps the fonts in the order first met, which the unordered map would lose.
    std::vector<uint64_t> order;
    std::unordered_set<uint64_t> seen;
    int64_t total = 0;
    for (pdf::Font* head : job->faces) {
        if (!head) continue;
        for (const Prebuild_Range& r : prebuild_ranges) {
            for (int32_t c = r.first; c <= r.last; ++c) {
                pdf::Font_Advance fa = pdf::font_chain_advance(head, uint32_t(c));
                // Glyph 0 is the font's missing-character glyph, not worth storing.
                if (!fa.owner || fa.gid == 0) continue;
                uint64_t key = glyph_key(fa.owner->id, fa.gid);
                // Several characters, or chains sharing a fallback font, can lead to one glyph; it
                // is listed once, with the first character found.
                if (!seen.insert(key).second) continue;
                uint64_t identity = face_identity(fa.owner);
                if (identity == 0) continue;
                auto [it, fresh] = per_font.try_emplace(identity, Face_Jobs{fa.owner, {}});
                if (fresh) order.push_back(identity);
                Glyph_Job j{};
                j.key = key;
                j.font = fa.owner;
                j.glyph = fa.gid;
                j.code = uint32_t(c);
                it->second.jobs.push_back(j);
                ++total;
            }
        }
        if (job->stop) break;
    }
    // Published after the listing, so the total reads 0 until then.
    job->total.exchange(total);
    for (uint64_t identity : order) {
        if (job->stop) break;
        prebuild_font(job, identity, per_font[identity]);
    }
}

void prebuild_run(Prebuild_Job* job) {
    int64_t start = base::monotonic_ns();
    prebuild_list_and_build(job);
    // The lists of a few thousand glyphs per cut and the builders' work are freed by now, but
    // the allocator kept their pages (a megabyte of a fresh window's memory): they go back.
    base::heap_give_back();
    job->elapsed = base::monotonic_ns() - start;
    // Set last: elapsed is a plain integer, and glyph_store_trace reads it only once it has seen
    // this flag.
    job->finished.exchange(true);
}

std::string glyph_store_trace(int64_t made_for_frames, const Prebuild_Job* job,
                              const std::string& folder) {
    // Loaded once, so the word and the time in the line agree. A null job prints zeros and "going
    // on".
    bool finished = job && job->finished.load();
    char line[512];
    std::snprintf(line, sizeof line,
                  "glyphs: %lld made for frames, %lld of %lld built ahead (%lld made, %s, "
                  "%.0f ms), store %s\n",
                  (long long)made_for_frames, (long long)(job ? job->done.load() : 0),
                  (long long)(job ? job->total.load() : 0),
                  (long long)(job ? job->generated.load() : 0), finished ? "finished" : "going on",
                  finished ? job->elapsed / 1e6 : 0.0, folder.c_str());
    return line;
}

} // namespace render
