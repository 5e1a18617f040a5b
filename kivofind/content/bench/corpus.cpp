// Loading the benchmarks' real text. Benchmarks only.
#include "kivofind/content/bench/corpus.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace content_bench {

namespace {

// The text's length as the file tells it: its size, or for gzip data the length in its trailer.
size_t length_hint(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    size_t hint = 0;
    unsigned char head[2] = {}, tail[4] = {};
    if (std::fread(head, 1, 2, f) == 2 && std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        hint = size > 0 ? size_t(size) : 0;
        if (head[0] == 0x1f && head[1] == 0x8b && size >= 4 && std::fseek(f, -4, SEEK_END) == 0 &&
            std::fread(tail, 1, 4, f) == 4)
            hint = size_t(tail[0]) | size_t(tail[1]) << 8 | size_t(tail[2]) << 16 |
                   size_t(tail[3]) << 24;
    }
    std::fclose(f);
    return hint;
}

// The room is taken once, from the length the file tells: grown by appends, a large text left
// each smaller copy behind in the heap, and those counted in every engine's peak memory.
std::string read_maybe_gz(const std::string& path) {
    std::string out;
    out.reserve(std::min<size_t>(length_hint(path), size_t(1) << 30));
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[65536];
    for (int n; (n = gzread(f, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    gzclose(f);
    return out;
}

// roff source to text: comment lines dropped, request names dropped, font escapes removed.
std::string strip_roff(const std::string& src) {
    std::string out;
    out.reserve(src.size());
    size_t i = 0;
    while (i < src.size()) {
        size_t e = src.find('\n', i);
        if (e == std::string::npos) e = src.size();
        std::string_view line(src.data() + i, e - i);
        i = e + 1;
        if (line.starts_with(".\\\"") || line.starts_with("'\\\"")) continue;
        if (line.starts_with(".")) {
            size_t sp = line.find(' ');
            if (sp == std::string_view::npos) continue;
            line.remove_prefix(sp + 1);
        }
        for (size_t k = 0; k < line.size(); ++k) {
            if (line[k] == '\\' && k + 1 < line.size()) {
                char c = line[k + 1];
                if (c == 'f' && k + 2 < line.size()) {
                    k += line[k + 2] == '(' ? 4 : 2;
                    continue;
                }
                if (c == '-' || c == '&' || c == 'e') {
                    if (c == '-') out += '-';
                    ++k;
                    continue;
                }
            }
            out += line[k];
        }
        out += '\n';
    }
    return out;
}

bool looks_binary(const std::string& s) {
    const size_t z = s.find('\0');
    return z != std::string::npos && z < 8192;
}

} // namespace

std::vector<std::string> files_under(const std::string& dir) {
    std::vector<std::string> paths;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             dir, std::filesystem::directory_options::skip_permission_denied, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) paths.push_back(it->path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string load_text(const std::string& path, bool roff) {
    if (path.ends_with(".png") || path.ends_with(".jpg") || path.ends_with(".pdf")) return {};
    std::string text = read_maybe_gz(path);
    if (roff) text = strip_roff(text);
    // Returned by move: the conditional form copied the text, and the original's pages stayed
    // in the heap as touched free room, counted in every engine's peak memory while it added
    // the copy (12.7 MiB for the largest text of the documentation).
    if (looks_binary(text)) return {};
    return text;
}

std::vector<Doc> man_pages(const std::string& dir, int64_t max_bytes) {
    std::vector<Doc> docs;
    int64_t total = 0;
    for (const std::string& p : files_under(dir)) {
        if (total >= max_bytes) break;
        std::string text = load_text(p, true);
        if (text.empty()) continue;
        total += int64_t(text.size());
        docs.push_back({p, std::move(text)});
    }
    return docs;
}

std::vector<Doc> doc_files(const std::string& dir, int64_t max_bytes) {
    std::vector<Doc> docs;
    int64_t total = 0;
    for (const std::string& p : files_under(dir)) {
        if (total >= max_bytes) break;
        std::string text = load_text(p, false);
        if (text.empty()) continue;
        total += int64_t(text.size());
        docs.push_back({p, std::move(text)});
    }
    return docs;
}

} // namespace content_bench
