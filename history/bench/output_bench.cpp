// Full-text search over captured output beside `rg` on the same text uncompressed, in the same
// run. The outputs are this machine's headers and documents (one file a run, its last 128 KiB
// kept, as a command that prints it would be captured), cycled until the target size is
// stored; the full-text index is built by the same passes the terminal runs. Printed: storing
// and indexing throughput, then per query our search time (20 hits with snippets) beside
// `rg -c -i -w` over the uncompressed text.
//   history_output_bench [MEGABYTES]   (default 1024)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/file.h"
#include "history/jump.h"
#include "history/outindex.h"
#include "history/output.h"
#include "kivofind/content/index.h"

namespace {

namespace fs = std::filesystem;

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The error_code overloads keep a missing or unreadable root from throwing: the iterator then
// equals end and the walk goes on to the next root. Directory order is unspecified, so the final
// sort makes repeated runs on the same files store them in the same order.
std::vector<std::string> text_files() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const char* root : {"/usr/include", "/usr/share/doc", "/usr/share/common-licenses"}) {
        for (fs::recursive_directory_iterator
                 it(root, fs::directory_options::skip_permission_denied, ec),
             end;
             it != end; it.increment(ec)) {
            if (ec) break;
            if (!it->is_regular_file(ec) || it->path().extension() == ".gz") continue;
            out.push_back(it->path().string());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Takes a copy, so the caller's samples keep their order. Five samples give index 2, the third
// smallest; an even count gives the upper of the two middle values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    // The argument counts units of 2^20 bytes while the printed figures divide by 1e6, so the
    // default 1024 is 1,073,741,824 bytes and prints as about 1074 MB.
    int64_t target = int64_t(argc > 1 ? std::atol(argv[1]) : 1024) << 20;
    char tmpl[] = "/tmp/history-output-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;
    history::Out_Store st;
    if (!history::output_open(st, dir)) return 1;
    std::vector<std::string> files = text_files();
    if (files.empty()) return 1;
    FILE* plain = fopen((dir + "/plain.txt").c_str(), "w");
    if (!plain) return 1;

    int64_t stored = 0;
    uint64_t id = 1;
    double t0 = now_s();
    // Only kept bytes count towards the target, so a skipped file just moves on to the next, and
    // the last output may overshoot the target. The time taken also covers reading the sources and
    // writing plain.txt, not the store alone.
    for (size_t i = 0; stored < target; i++) {
        std::string text = base::read_file(files[i % files.size()], 1 << 24).value_or("");
        std::string_view kept = history::out_kept(text);
        // rg handles a file holding a NUL byte as binary, so one such output would change how it
        // searches the whole of plain.txt.
        if (kept.empty() || kept.find('\0') != std::string_view::npos) continue;
        if (!history::output_append(st, id, kept)) return 1;
        fwrite(kept.data(), 1, kept.size(), plain);
        // Without this newline the last line of one output could join the first of the next, and
        // rg counts by line. It is not added to stored.
        fputc('\n', plain);
        stored += int64_t(kept.size());
        // Ids stay odd: 1, 3, 5. After n runs id is 2n + 1, so the id / 2 printed below is n.
        id += 2;
    }
    fclose(plain);
    double store_s = now_s() - t0;
    // The summed segment sizes serve twice: as the packed size printed and as the position the
    // indexing loop must reach. Nothing is appended after this, so the figure stays valid.
    int64_t packed = 0;
    for (uint32_t s : history::out_segments(st)) {
        std::error_code ec;
        packed += int64_t(fs::file_size(history::out_segment_path(st, s), ec));
    }
    printf("captured output: %.0f MB in %llu runs, stored as %.0f MB of LZ4 records at %.0f "
           "MB/s\n",
           double(stored) / 1e6, (unsigned long long)(id / 2), double(packed) / 1e6,
           double(stored) / 1e6 / store_s);

    t0 = now_s();
    int passes = 0;
    // One pass need not cover everything, so the mark is read back after each and its positions
    // are summed over the segments. The loop ends once that sum reaches packed.
    for (;;) {
        if (!outindex::index_pass(st, nullptr)) return 1;
        passes++;
        history::Out_Mark m = history::output_mark_read(st);
        int64_t done = 0;
        for (const auto& [seg, pos] : m.segments) done += int64_t(pos);
        if (done >= packed) break;
    }
    double index_s = now_s() - t0;
    printf("indexed in %d passes: %.1f s, %.1f MB/s of output\n", passes, index_s,
           double(stored) / 1e6 / index_s);

    printf("%-24s %10s %10s %8s %8s\n", "query", "ours ms", "rg ms", "hits", "ratio");
    content::Index* reader = nullptr;
    const char* words[] = {"warranty", "pthread_mutex_lock", "deprecated", "zebra", "copyright"};
    for (const char* w : words) {
        std::vector<outindex::Out_Hit> hits;
        // This untimed search keeps first-use costs out of the five samples below. The same reader
        // serves all the words and is closed after the last.
        outindex::search(reader, st, w, 20, hits);
        std::vector<double> ours, rg;
        for (int r = 0; r < 5; r++) {
            double a = now_s();
            outindex::search(reader, st, w, 20, hits);
            ours.push_back(now_s() - a);
            std::string cmd =
                "rg -c -i -w " + jump::sh_quote(w) + " " + dir + "/plain.txt > /dev/null";
            a = now_s();
            // Each rg sample includes starting a shell and rg itself. When rg finds nothing it
            // exits with 1, which system reports as a positive status, so only a failure to launch
            // stops the run.
            if (std::system(cmd.c_str()) < 0) return 1;
            rg.push_back(now_s() - a);
        }
        double o = median(ours) * 1000, g = median(rg) * 1000;
        printf("%-24s %10.2f %10.2f %8zu %7.1fx\n", w, o, g, hits.size(), o > 0 ? g / o : 0);
    }
    printf("ratio: rg time / ours (above 1: ours is faster); ours includes reading and "
           "decompressing each hit's output for its snippet\n");
    outindex::reader_close(reader);
    history::output_close(st);
    fs::remove_all(dir);
    return 0;
}
