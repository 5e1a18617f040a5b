// Real text for the content-index benchmarks: manual pages of a language (roff requests and
// font escapes taken out) and the plain-text files of the system's documentation folders.
// Entry points: man_pages, doc_files, files_under, load_text. Benchmarks only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace content_bench {

struct Doc {
    std::string name;
    std::string text;
};

// Pages of a man folder (such as "/usr/share/man/de"), gzip or plain, up to max_bytes of text.
std::vector<Doc> man_pages(const std::string& dir, int64_t max_bytes);
// Text files under a folder (gzip or plain, binary files skipped), up to max_bytes of text.
std::vector<Doc> doc_files(const std::string& dir, int64_t max_bytes);

// Regular files under a folder, in name order; and one file's text (gzip or plain; roff taken
// out of manual pages), empty for binary files.
std::vector<std::string> files_under(const std::string& dir);
std::string load_text(const std::string& path, bool roff);

} // namespace content_bench
