// The allocation tracker behind KIVOTOOL_MEMTRACK. Covered by tools/cmd/test/memtrack_test.cpp.
#include "tools/cmd/kt/memtrack.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>

namespace kt {

namespace {

constexpr size_t Guard_Size = 16;
constexpr unsigned char Guard_Byte = 0xA5;
constexpr unsigned char Freed_Byte = 0xDF;

struct Block {
    void* raw;
    size_t raw_size;
    size_t size;
    Alloc_Site site;
};

struct Track_Error {
    const char* what;
    uintptr_t addr;
    size_t size;
    Alloc_Site made;
};

} // namespace

struct Memtrack {
    base::Allocator parent;
    Memtrack_Options opt;
    std::mutex lock;
    std::unordered_map<void*, Block> live;
    std::deque<std::pair<void*, Block>> freed;
    std::vector<Track_Error> errors;
    int error_count = 0;
    size_t bytes = 0, peak = 0, allocations = 0;
    bool list_leaks = false;
};

namespace {

void record(Memtrack* t, const char* what, void* p, const Block* b) {
    t->error_count++;
    if (int(t->errors.size()) < t->opt.max_errors)
        t->errors.push_back(
            {what, reinterpret_cast<uintptr_t>(p), b ? b->size : 0, b ? b->site : Alloc_Site{}});
}

bool guard_ok(void* p, const Block& b) {
    auto* g = static_cast<unsigned char*>(p) + b.size;
    for (size_t i = 0; i < Guard_Size; i++)
        if (g[i] != Guard_Byte) return false;
    return true;
}

bool fill_ok(void* p, const Block& b) {
    auto* q = static_cast<unsigned char*>(p);
    for (size_t i = 0; i < b.size; i++)
        if (q[i] != Freed_Byte) return false;
    return true;
}

void* track_alloc(Memtrack* t, size_t size, size_t align, const Alloc_Site& site) {
    if (align < base::default_align) align = base::default_align;
    size_t total;
    if (__builtin_add_overflow(size, align + Guard_Size, &total)) return nullptr;
    void* raw = base::mem_alloc(t->parent, total);
    if (!raw) return nullptr;
    uintptr_t user = (reinterpret_cast<uintptr_t>(raw) + align - 1) & ~uintptr_t(align - 1);
    void* p = reinterpret_cast<void*>(user);
    std::memset(static_cast<char*>(p) + size, Guard_Byte, Guard_Size);
    std::lock_guard<std::mutex> g(t->lock);
    t->live.emplace(p, Block{raw, total, size, site});
    t->bytes += size;
    t->allocations++;
    t->peak = std::max(t->peak, t->bytes);
    return p;
}

void track_free(Memtrack* t, void* p) {
    if (!p) return;
    std::lock_guard<std::mutex> g(t->lock);
    auto it = t->live.find(p);
    if (it == t->live.end()) {
        bool was_freed = std::any_of(t->freed.begin(), t->freed.end(),
                                     [&](const auto& f) { return f.first == p; });
        record(t, was_freed ? "double free" : "foreign free", p, nullptr);
        return;
    }
    Block b = it->second;
    t->live.erase(it);
    t->bytes -= b.size;
    if (t->opt.check_guards && !guard_ok(p, b)) record(t, "guard bytes damaged", p, &b);
    if (!t->opt.check_freed || t->opt.quarantine <= 0) {
        base::mem_free(t->parent, b.raw, b.raw_size);
        return;
    }
    std::memset(p, Freed_Byte, b.size);
    t->freed.emplace_back(p, b);
    if (int(t->freed.size()) > t->opt.quarantine) {
        auto [q, old] = t->freed.front();
        t->freed.pop_front();
        if (!fill_ok(q, old)) record(t, "write after free", q, &old);
        base::mem_free(t->parent, old.raw, old.raw_size);
    }
}

// The tracker as a base::Allocator: every block is new, so that a moved block's old address is
// checked and kept as freed like any other.
void* track_resize(void* state, void* old, size_t old_size, size_t new_size, size_t align) {
    auto* t = static_cast<Memtrack*>(state);
    if (new_size == 0) {
        track_free(t, old);
        return nullptr;
    }
    void* p = track_alloc(t, new_size, align, alloc_site());
    if (!p) return nullptr;
    if (old) {
        std::memcpy(p, old, std::min(old_size, new_size));
        track_free(t, old);
    }
    return p;
}

void write_text(Stream& s, const std::string& text) {
    if (s.write) (void)s.write(s, text.data(), text.size());
}

std::string fmt(const char* f, auto... args) {
    int n = std::snprintf(nullptr, 0, f, args...);
    std::string out(size_t(n > 0 ? n : 0) + 1, '\0');
    std::snprintf(out.data(), out.size(), f, args...);
    out.pop_back();
    return out;
}

std::vector<Leak_Site> leaks_locked(Memtrack* t) {
    std::map<std::tuple<std::string, int, int>, Leak_Site> sites;
    for (const auto& [p, b] : t->live) {
        auto key = std::make_tuple(std::string(b.site.file ? b.site.file : ""), b.site.line,
                                   b.site.column);
        auto [it, fresh] =
            sites.try_emplace(key, Leak_Site{b.site.file ? b.site.file : "", b.site.line,
                                             b.site.column, "untagged", 0, 0});
        it->second.bytes += b.size;
        it->second.blocks++;
    }
    std::vector<Leak_Site> out;
    for (auto& [k, v] : sites) out.push_back(v);
    std::stable_sort(out.begin(), out.end(),
                     [](const Leak_Site& a, const Leak_Site& b) { return a.bytes > b.bytes; });
    return out;
}

int memtrack_exit_status(int status) {
    Memtrack* t = t_out.tracker;
    if (!t) return status;
    memtrack_check(t);
    std::string prog(t_out.prog);
    if (memtrack_error_count(t) > 0) {
        memtrack_report(t, t_out.err, prog + ": memtrack");
        return 70;
    }
    if (t->list_leaks) {
        auto sites = memtrack_leaks(t);
        std::string text;
        for (size_t i = 0; i < sites.size() && i < 10; i++)
            text +=
                fmt("%s: memtrack: held at exit: %d bytes in %d blocks at %s:%d\n", prog.c_str(),
                    int(sites[i].bytes), sites[i].blocks, sites[i].file, sites[i].line);
        write_text(t_out.err, text);
    }
    return status;
}

} // namespace

Memtrack* memtrack_new(base::Allocator parent, const Memtrack_Options& options) {
    auto* t = new Memtrack;
    t->parent = parent;
    t->opt = options;
    return t;
}

void memtrack_free(Memtrack* t) {
    if (!t) return;
    for (auto& [p, b] : t->live) base::mem_free(t->parent, b.raw, b.raw_size);
    for (auto& [p, b] : t->freed) base::mem_free(t->parent, b.raw, b.raw_size);
    delete t;
}

base::Allocator memtrack_allocator(Memtrack* t) { return {track_resize, t}; }

void memtrack_check(Memtrack* t) {
    std::lock_guard<std::mutex> g(t->lock);
    if (t->opt.check_guards)
        for (const auto& [p, b] : t->live)
            if (!guard_ok(p, b)) record(t, "guard bytes damaged", p, &b);
    for (const auto& [p, b] : t->freed)
        if (!fill_ok(p, b)) record(t, "write after free", p, &b);
}

int memtrack_error_count(Memtrack* t) {
    std::lock_guard<std::mutex> g(t->lock);
    return t->error_count;
}

std::vector<Leak_Site> memtrack_leaks(Memtrack* t) {
    std::lock_guard<std::mutex> g(t->lock);
    return leaks_locked(t);
}

void memtrack_report(Memtrack* t, Stream& s, std::string_view title) {
    std::lock_guard<std::mutex> g(t->lock);
    auto sites = leaks_locked(t);
    if (sites.empty() && t->error_count == 0) return;
    size_t blocks = t->live.size();
    std::string text =
        fmt("%.*s: %d leaked blocks (%d bytes), %d errors; peak %d bytes, %d allocations\n",
            int(title.size()), title.data(), int(blocks), int(t->bytes), t->error_count,
            int(t->peak), int(t->allocations));
    for (size_t i = 0; i < sites.size() && i < 40; i++)
        text += fmt("  leak  %8d bytes in %5d blocks  %s:%d:%d  [%s]\n", int(sites[i].bytes),
                    sites[i].blocks, sites[i].file, sites[i].line, sites[i].column, "untagged");
    if (sites.size() > 40) text += fmt("  ... %d more sites\n", int(sites.size() - 40));
    for (const Track_Error& e : t->errors) {
        text +=
            fmt("  error %s: block %lx of %d bytes", e.what, (unsigned long)e.addr, int(e.size));
        if (e.made.line) text += fmt(", made at %s:%d", e.made.file, e.made.line);
        text += "\n";
    }
    if (t->error_count > int(t->errors.size()))
        text += fmt("  ... %d more errors\n", t->error_count - int(t->errors.size()));
    write_text(s, text);
}

Exit_Hook memtrack_exit_hook(Memtrack* t, bool list_leaks) {
    t->list_leaks = list_leaks;
    t_out.tracker = t;
    return memtrack_exit_status;
}

} // namespace kt
