// ai symbol: the lines of a tree that hold a name as a whole word, those where the outline
// scanner sees it declared listed first as definitions, then the uses up to a limit. Files are
// taken one at a time by up to 8 worker threads. Entry point ai_symbol_main. Covered by
// tools/cmd/test/ai_symbol_env_test.cpp.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/utf8.h"
#include "tools/cmd/kt/ai/ai.h"
#include "tools/cmd/kt/ai/outline/scan.h"
#include "tools/cmd/kt/ai/walk.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/host.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"

namespace kt {

namespace {

// The limit is inclusive: 2097152 is 2 * 1024 * 1024, and a file of exactly that size is still
// read.
constexpr int64_t File_Max = 2097152;      // bigger files are generated or data, not code
constexpr size_t Hits_Per_File_Max = 2000; // hits kept of one file
constexpr size_t Hits_Per_Worker_Max = 5000;

// Entries are lower case and carry no dot, because collect_files compares them whole with what
// ext_lower returns. Binary files with other extensions are left to the zero byte test in
// scan_files.
constexpr std::string_view binary_exts[] = {
    "o",    "a",   "exe",    "dll",  "pdb",   "obj",  "lib", "dylib", "so",  "bin", "png",   "jpg",
    "jpeg", "gif", "ico",    "bmp",  "webp",  "zip",  "gz",  "7z",    "xz",  "zst", "tar",   "pdf",
    "wasm", "ttf", "otf",    "woff", "woff2", "mp3",  "mp4", "mov",   "wav", "ogg", "class", "jar",
    "pyc",  "db",  "sqlite", "lz4",  "iso",   "msix", "dmg", "res",   "pak", "spv", "icns"};

struct Symbol_File {
    // path is what gets opened, shown is what gets printed. For the folder "." they differ:
    // "./src/a.cpp" is opened and "src/a.cpp" is printed.
    std::string path, shown;
};

struct Symbol_Hit {
    // file is an index into the job's file list, not an id of its own, so that list must keep its
    // order until the output is written. line counts from 1.
    int64_t file = 0, line = 0;
    std::string text;
    bool def = false;
};

struct Symbol_Job {
    // Borrowed, like name below. Both are only read while the workers run, so they need no lock;
    // the two counters are the only members the threads write.
    std::vector<Symbol_File>* files = nullptr;
    std::string_view name;
    std::atomic<size_t> next{0};
    std::atomic<int64_t> total{0};
};

struct Symbol_Worker {
    Symbol_Job* job = nullptr;
    // Written by the one thread that runs this worker and read by ai_symbol_main after the joins,
    // which is why no lock guards it.
    std::vector<Symbol_Hit> hits;
};

// Bytes from 0x80 up count as word bytes, so a UTF-8 letter continues a word: "caf" is not a whole
// word in "café". The unsigned parameter matters, since a plain char may be negative there.
bool word_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c >= 0x80;
}

// Walks depth first and appends in the order of the tree. That order becomes the file index of
// each hit and so the order of the output. Folded and cloud-only folders are not entered.
void collect_files(const Tree_Node& node, const std::string& folder, const std::string& shown,
                   std::vector<Symbol_File>& files) {
    for (const auto& c : node.children) {
        std::string path = folder + "/" + c->name;
        if (c->is_dir) {
            if (!c->folded && !c->cloud) collect_files(*c, path, shown + c->name + "/", files);
            continue;
        }
        if (c->cloud || c->size < 1 || c->size > File_Max) continue;
        std::string ext = ext_lower(c->name);
        if (std::find(std::begin(binary_exts), std::end(binary_exts), ext) != std::end(binary_exts))
            continue;
        files.push_back({path, shown + c->name});
    }
}

std::string_view trim_space(std::string_view s) {
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
    };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Tells whether an outline item declares the name. An item may list several names, split at
// commas, and a part may be qualified: "Widget::draw" and "ui.draw" both declare "draw", while
// "redraw" does not, because "re" ends with neither "." nor "::".
bool defines(std::string_view item, std::string_view name) {
    while (true) {
        size_t comma = item.find(',');
        std::string_view part = trim_space(item.substr(0, comma));
        if (part == name) return true;
        if (part.size() > name.size() && part.ends_with(name)) {
            std::string_view before = part.substr(0, part.size() - name.size());
            if (before.ends_with(".") || before.ends_with("::")) return true;
        }
        if (comma == std::string_view::npos) return false;
        item.remove_prefix(comma + 1);
    }
}

// The body of each worker. The shared counter hands out every index once, so threads that get
// small files simply take more of them, and a worker that starts late finds the list used up and
// returns.
void scan_files(Tool_Ctx& cx, void* data) {
    Symbol_Worker& w = *static_cast<Symbol_Worker*>(data);
    Symbol_Job& job = *w.job;
    std::string_view name = job.name;
    for (;;) {
        size_t fi = job.next.fetch_add(1);
        if (fi >= job.files->size()) return;
        const Symbol_File& f = (*job.files)[fi];
        auto bytes = read_file_all(cx, f.path);
        if (!bytes) continue;
        std::string_view text = *bytes;
        // A zero byte in the first 4096 bytes marks the file as binary.
        if (std::memchr(text.data(), 0, std::min<size_t>(text.size(), 4096))) continue;
        size_t first_hit = w.hits.size(), per_file = 0;
        int64_t line = 1;
        size_t counted = 0, pos = 0;
        while (pos < text.size()) {
            // Searches for the name first and works out the line around it afterwards, so lines
            // without the name cost no work of their own. The next search starts after this line,
            // so one line gives at most one hit.
            size_t v = text.find(name, pos);
            if (v == std::string_view::npos) break;
            size_t ls = text.rfind('\n', v);
            ls = ls == std::string_view::npos ? 0 : ls + 1;
            size_t le = text.find('\n', v);
            if (le == std::string_view::npos) le = text.size();
            pos = le + 1;
            bool whole = (v == 0 || !word_byte(text[v - 1])) &&
                         (v + name.size() >= text.size() || !word_byte(text[v + name.size()]));
            if (!whole) continue;
            line += std::count(text.begin() + counted, text.begin() + ls, '\n');
            counted = ls;
            // Counted before the caps below, so a file with 2500 matching lines keeps at most 2000
            // hits but still adds 2500 to the total.
            job.total.fetch_add(1);
            if (per_file < Hits_Per_File_Max && w.hits.size() < Hits_Per_Worker_Max) {
                ++per_file;
                w.hits.push_back(
                    {int64_t(fi), line,
                     ai_short(base::utf8_trim_white_space(text.substr(ls, le - ls)), 200), false});
            }
        }
        // The outline scan only serves to mark hits, so it is skipped for a file that gave none.
        if (w.hits.size() == first_hit) continue;
        Outline_Lang lang = lang_of(f.path, text);
        if (lang == Outline_Lang::Generic || lang == Outline_Lang::Markdown ||
            lang == Outline_Lang::Toml)
            continue;
        std::vector<Outline_Item> items;
        std::string ext = ext_lower(f.path);
        ai_scan(text, lang, ext == "h" || ext == "hpp" || ext == "hh" || ext == "hxx", items);
        for (const Outline_Item& it : items) {
            // Package and impl items are passed over, so a hit on such a line stays a use: an impl
            // block names a type that is declared elsewhere.
            if (it.kind == "package" || it.kind == "impl" || it.name.empty() ||
                !defines(it.name, name))
                continue;
            // Starts at first_hit because earlier entries belong to other files, where the same
            // line number means a different line.
            for (size_t h = first_hit; h < w.hits.size(); ++h)
                if (w.hits[h].line == it.line) w.hits[h].def = true;
        }
    }
}

// Writes the objects with commas between them but no brackets, which the caller adds. count must
// not exceed hits.size().
void emit(std::string& b, const std::vector<Symbol_Hit>& hits, size_t count,
          const std::vector<Symbol_File>& files) {
    for (size_t i = 0; i < count; ++i) {
        if (i) b += ',';
        b += "{\"path\":";
        jstr(b, files[size_t(hits[i].file)].shown);
        b += ",\"line\":" + std::to_string(hits[i].line) + ",\"text\":";
        jstr(b, hits[i].text);
        b += '}';
    }
}

} // namespace

int ai_symbol_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    static constexpr Opt_Spec specs[] = {{0, "limit", Opt_Arg::Required, 1}};
    Ai_Parsed p;
    if (!ai_parse(cx, "symbol", args, specs, false, p)) return 1;
    if (p.help) return 0;
    int64_t limit = 100;
    for (const Opt_Found& f : p.found) {
        int64_t v = 0;
        if (!ai_digits(f.value, v) || v < 1) {
            std::string q(quotef(cx, f.value));
            fail(cx, "the limit %s is not a whole number of at least 1.", q.c_str());
            return 1;
        }
        // When the option is given more than once, the last value wins.
        limit = v;
    }
    if (p.operands.empty() || p.operands.size() > 2) {
        fail_usage(cx, "a NAME and at most one folder are needed");
        return 1;
    }
    std::string_view name = p.operands[0];
    // An empty name would be found at every position of every file.
    if (name.empty()) {
        fail(cx, "the name is empty.");
        return 1;
    }
    std::string dir = p.operands.size() > 1 ? std::string(p.operands[1]) : ".";
    auto st = fs_stat_at(fs_dir_fd(cx), dir, true);
    if (!st || st->kind != File_Kind::Directory) {
        std::string q(quotef(cx, dir));
        fail(cx, "%s is not a folder.", q.c_str());
        return 1;
    }
    Walk_State ws;
    ws.limit = 2000000;
    Tree_Node root;
    root.name = dir;
    root.is_dir = true;
    ai_walk(cx, ws, dir, "", root);
    std::string shown;
    if (dir != ".") {
        std::string_view d = dir;
        while (!d.empty() && (d.back() == '/' || d.back() == '\\')) d.remove_suffix(1);
        shown = std::string(d) + "/";
    }
    std::vector<Symbol_File> files;
    files.reserve(size_t(root.files));
    collect_files(root, dir, shown, files);
    Symbol_Job job;
    job.files = &files;
    job.name = name;
    int threads = 1;
    // Below 64 files the calling thread does all the work. Above that, the CPUs this process may
    // run on set the number, held between 1 and 8; if the call fails, it stays at 1.
    if (files.size() >= 64) {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0) threads = CPU_COUNT(&set);
        threads = std::clamp(threads, 1, 8);
    }
    // Sized once and never grown, since the tasks hold pointers to its elements.
    std::vector<Symbol_Worker> workers(static_cast<size_t>(threads));
    std::vector<Run_Task*> tasks;
    for (Symbol_Worker& w : workers) w.job = &job;
    // Worker 0 is left for the calling thread. If a task cannot be started, its worker runs right
    // here instead, so the scan still covers the whole list.
    for (size_t k = 1; k < workers.size(); ++k) {
        Run_Task* t = nullptr;
        if (run_spawn(cx, scan_files, &workers[k], 0, &t)) tasks.push_back(t);
        else scan_files(cx, &workers[k]);
    }
    scan_files(cx, &workers[0]);
    // The hits and the total are complete only after these joins.
    for (Run_Task* t : tasks) run_join(cx, t);
    std::vector<Symbol_Hit> all;
    for (Symbol_Worker& w : workers)
        for (Symbol_Hit& h : w.hits) all.push_back(std::move(h));
    // Threads take files in no fixed order, so sorting by file index and line brings back the
    // order of the tree. No two hits share both keys, so an unstable sort is enough.
    std::sort(all.begin(), all.end(), [](const Symbol_Hit& a, const Symbol_Hit& b) {
        return a.file != b.file ? a.file < b.file : a.line < b.line;
    });
    std::vector<Symbol_Hit> defs, uses;
    for (Symbol_Hit& h : all) (h.def ? defs : uses).push_back(std::move(h));
    // Taken from the full count, not from the hits kept. With a total of 130, 2 definitions and
    // the limit at 100, it is 128 and the text ends with "... 28 more uses".
    int64_t uses_total = job.total.load() - int64_t(defs.size());
    size_t shown_uses = std::min(size_t(limit), uses.size());
    std::string b;
    if (p.json) {
        b += "{\"name\":";
        jstr(b, name);
        b += ",\"files_scanned\":" + std::to_string(files.size()) + ",\"definitions\":[";
        emit(b, defs, defs.size(), files);
        b += "],\"uses\":[";
        emit(b, uses, shown_uses, files);
        b += "],\"uses_total\":" + std::to_string(uses_total) + "}\n";
    } else {
        auto line = [&](const Symbol_Hit& h) {
            b += files[size_t(h.file)].shown + ":" + std::to_string(h.line) + ": " + h.text + "\n";
        };
        for (const Symbol_Hit& h : defs) line(h);
        if (!defs.empty() && shown_uses > 0) b += '\n';
        for (size_t i = 0; i < shown_uses; ++i) line(uses[i]);
        if (int64_t(shown_uses) < uses_total) {
            int64_t more = uses_total - int64_t(shown_uses);
            b += "... " + std::to_string(more) + (more == 1 ? " more use" : " more uses") +
                 " (--limit raises the number shown)\n";
        }
        if (defs.empty() && job.total.load() == 0)
            b += "no match for " + std::string(name) + " in " + std::to_string(files.size()) +
                 " files\n";
    }
    out_bytes(cx, b);
    // As with grep, the status is 0 when something was found and 1 when nothing was.
    return defs.size() + size_t(uses_total) >= 1 ? 0 : 1;
}

} // namespace kt
