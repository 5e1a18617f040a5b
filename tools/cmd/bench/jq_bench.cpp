// jq's speed and memory beside jq 1.6 and gojq in one run (hyperfine, output through a pipe):
// pretty-printing a 200 MB JSON document, -c over 1 M NDJSON lines with a select and an object
// construction, and group_by/sort_by over 1 M objects. The records are find's listing of /usr
// made into JSON by jq 1.6 itself. A regular-expression test and gsub over 1 M paths, join and
// add of the first 20,000 of them, two large objects read whole, and reduce building objects a
// member at a time. Prints mean times, ratios and each program's peak RSS (the middle of
// interleaved runs), with the machine's load before and after. Arguments: [kivotool] [data
// folder] [part of a case's label, to run only those].
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tools/cmd/bench/hyperfine_run.h"

namespace {

constexpr size_t Doc_Size = size_t(200) << 20;
constexpr size_t Ndjson_Lines = 1000000;
// jq 1.6 joins step by step, each step copying the text so far: 20,000 paths, not more.
constexpr size_t Join_Lines = 20000;

bool write_file(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Peak resident memory of a command line in KB, measured by /usr/bin/time: a child forked
// from this process would count this process's pages as its own peak.
long peak_rss_kb(const std::string& cmd) {
    char path[] = "/tmp/kt-jq-rss-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return 0;
    close(fd);
    kt_bench::run_timed({"/usr/bin/time", "-f", "%M", "-o", path, "/bin/sh", "-c", cmd});
    long kb = 0;
    if (FILE* f = std::fopen(path, "r")) {
        if (std::fscanf(f, "%ld", &kb) != 1) kb = 0;
        std::fclose(f);
    }
    unlink(path);
    return kb;
}

// The machine's load averages, as /proc/loadavg gives them.
std::string load_text() {
    std::string text;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        char line[128];
        if (std::fgets(line, sizeof line, f)) text = line;
        std::fclose(f);
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The middle of the peak memories of Rss_Runs runs of each command, the runs interleaved so a
// change of load falls on all of them alike.
constexpr int Rss_Runs = 3;
std::vector<long> median_rss_kb(const std::vector<std::string>& cmds) {
    std::vector<std::vector<long>> got(cmds.size());
    for (int r = 0; r < Rss_Runs; r++)
        for (size_t i = 0; i < cmds.size(); i++) got[i].push_back(peak_rss_kb(cmds[i]));
    std::vector<long> out;
    for (auto& g : got) {
        std::sort(g.begin(), g.end());
        out.push_back(g[g.size() / 2]);
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    std::string tool = argc > 1 ? argv[1] : std::string(KIVO_BIN_DIR) + "/kivotool";
    std::string dir = argc > 2 ? argv[2] : "/dev/shm";
    std::string only = argc > 3 ? argv[3] : ""; // run only the cases whose label holds this
    setenv("LC_ALL", "C", 1);
    std::string lines = kt_bench::capture(
        "find /usr -xdev -printf '%s\\t%i\\t%m\\t%n\\t%U\\t%p\\n' 2>/dev/null | jq -R -c 'split(\"\\t\") "
        "| {size: (.[0] | tonumber), inode: (.[1] | tonumber), mode: .[2], links: (.[3] | tonumber), "
        "uid: (.[4] | tonumber), path: .[5]}'");
    if (lines.empty()) {
        std::fprintf(stderr, "jq_bench: jq could not make the records\n");
        return 1;
    }
    std::string ndjson, doc = "[", few;
    size_t count = 0;
    while (count < Ndjson_Lines) {
        for (size_t p = 0; p < lines.size() && count < Ndjson_Lines;) {
            size_t nl = lines.find('\n', p);
            ndjson.append(lines, p, nl - p + 1);
            if (count == Join_Lines - 1) few = ndjson;
            p = nl + 1;
            count++;
        }
    }
    while (doc.size() < Doc_Size) {
        for (size_t p = 0; p < lines.size() && doc.size() < Doc_Size;) {
            size_t nl = lines.find('\n', p);
            if (doc.size() > 1) doc += ",";
            doc.append(lines, p, nl - p);
            p = nl + 1;
        }
    }
    doc += "]\n";
    // One object of every record keyed by its path (the record's last member), and one of a
    // million members whose keys come round again and again, each record's path about five
    // times, so that the reader drops the repeats.
    std::string paths_obj = "{", repeats_obj = "{";
    {
        std::vector<std::pair<std::string_view, std::string_view>> members;
        for (size_t p = 0; p < lines.size();) {
            size_t nl = lines.find('\n', p);
            std::string_view rec(lines.data() + p, nl - p);
            size_t at = rec.rfind("\"path\":");
            if (at != std::string_view::npos && rec.size() > at + 8)
                members.emplace_back(rec.substr(at + 7, rec.size() - at - 8), rec);
            p = nl + 1;
        }
        for (size_t i = 0; i < members.size(); i++) {
            if (i) paths_obj += ",";
            paths_obj.append(members[i].first).append(":").append(members[i].second);
        }
        for (size_t i = 0; i < Ndjson_Lines && !members.empty(); i++) {
            if (i) repeats_obj += ",";
            repeats_obj.append(members[i % members.size()].first)
                .append(":")
                .append(members[(i * 7) % members.size()].second);
        }
    }
    paths_obj += "}\n";
    repeats_obj += "}\n";
    std::string nd = dir + "/kt-jq-bench.ndjson", big = dir + "/kt-jq-bench.json",
                small = dir + "/kt-jq-bench-few.ndjson", paths = dir + "/kt-jq-bench-paths.json",
                repeats = dir + "/kt-jq-bench-repeats.json";
    if (!write_file(nd, ndjson) || !write_file(big, doc) || !write_file(small, few) ||
        !write_file(paths, paths_obj) || !write_file(repeats, repeats_obj)) {
        std::fprintf(stderr, "jq_bench: cannot write the data in %s\n", dir.c_str());
        return 1;
    }
    // A child forked from this process counts its resident pages as its own: let the data go
    // before the peak memory of the programs is read.
    std::string().swap(lines);
    std::string().swap(ndjson);
    std::string().swap(doc);
    std::string().swap(few);
    std::string().swap(paths_obj);
    std::string().swap(repeats_obj);
    struct Case {
        std::string label, args, file;
    };
    const Case cases[] = {
        {"pretty-print 200 MB", ".", big},
        {"-c select + object, 1 M", "-c 'select(.size > 4096) | {path, kib: (.size / 1024)}'", nd},
        {"group_by/sort_by, 1 M",
         "-s -c '(group_by(.uid) | map(length)), (sort_by(.size) | .[0].path)'", nd},
        {"test/gsub, 1 M strings",
         "-c '.path | select(test(\"\\\\.(so|py)\")) | gsub(\"/\"; \":\")'", nd},
        {"join/add, 20 k paths", "-n '[inputs.path] | (join(\",\") | length), (add | length)'",
         small},
        // Large objects read whole: every path once, and a million members with repeated keys.
        {"read object, every path", "length", paths},
        {"read object, 1 M repeats", "length", repeats},
        // Folds that build an object a member at a time.
        {"reduce build, 20 k keys",
         "-n 'reduce range(20000) as $i ({}; .[\"k\\($i)\"] = $i) | length'", small},
        {"reduce by path, 20 k", "-n 'reduce inputs as $r ({}; .[$r.path] = $r.size) | length'",
         small},
        {"reduce count by uid, 1 M", "-n -c 'reduce inputs as $r ({}; .[\"\\($r.uid)\"] += 1)'",
         nd},
    };
    std::printf("data in %s; mean of hyperfine runs, output through a pipe; peak RSS: the middle "
                "of %d interleaved runs\n",
                dir.c_str(), Rss_Runs);
    std::printf("load average at the start: %s\n", load_text().c_str());
    std::printf("  %-26s %9s %9s %9s %8s %8s %10s %10s %10s\n", "case", "kivotool", "jq 1.6",
                "gojq", "vs jq", "vs gojq", "RSS ours", "RSS jq", "RSS gojq");
    int status = 0;
    for (const Case& c : cases) {
        if (!only.empty() && c.label.find(only) == std::string::npos) continue;
        std::string tail = " " + c.args + " " + c.file;
        std::vector<std::string> cmds = {tool + " jq" + tail, "jq" + tail, "gojq" + tail};
        std::vector<double> m = kt_bench::hyperfine_means(cmds, 3);
        if (m.size() < 3) {
            std::printf("  %-26s hyperfine failed\n", c.label.c_str());
            status = 1;
            continue;
        }
        std::vector<long> rss = median_rss_kb(cmds);
        std::printf("  %-26s %8.2fs %8.2fs %8.2fs %7.2fx %7.2fx %8.1f MB %8.1f MB %8.1f MB\n",
                    c.label.c_str(), m[0], m[1], m[2], m[1] / m[0], m[2] / m[0],
                    double(rss[0]) / 1024, double(rss[1]) / 1024, double(rss[2]) / 1024);
    }
    std::printf("  (ratios: the other program's time over ours; above 1 is faster)\n");
    // The chunked input on worker threads: the -c filter with 1, 4 and 8 threads, elapsed and
    // processor time of the same runs.
    if (only.empty() || std::string("parallel").find(only) != std::string::npos) {
        std::string tail = " -c 'select(.size > 4096) | {path, kib: (.size / 1024)}' " + nd;
        std::vector<std::string> cmds = {"KIVOTOOL_JQ_THREADS=1 " + tool + " jq" + tail,
                                         "KIVOTOOL_JQ_THREADS=4 " + tool + " jq" + tail,
                                         "KIVOTOOL_JQ_THREADS=8 " + tool + " jq" + tail,
                                         "jq" + tail, "gojq" + tail};
        std::string json = kt_bench::hyperfine_json(cmds, 3);
        std::vector<double> wall = kt_bench::means(json);
        std::vector<double> user = kt_bench::json_figures(json, "user");
        std::vector<double> sys = kt_bench::json_figures(json, "system");
        if (wall.size() < 5 || user.size() < 5 || sys.size() < 5) {
            std::printf("  parallel filter: hyperfine failed\n");
            status = 1;
        } else {
            const char* names[] = {"1 thread", "4 threads", "8 threads", "jq 1.6", "gojq"};
            std::printf("  parallel -c filter, 1 M lines: elapsed / processor time, RSS\n");
            std::vector<long> all_rss = median_rss_kb(cmds);
            for (size_t i = 0; i < 5; i++) {
                long rss = all_rss[i];
                std::printf("  %-26s %8.2fs %8.2fs %8.1f MB   jq 1.6 / this %5.2fx\n", names[i],
                            wall[i], user[i] + sys[i], double(rss) / 1024, wall[3] / wall[i]);
            }
        }
    }
    std::printf("load average at the end: %s\n", load_text().c_str());
    unlink(nd.c_str());
    unlink(big.c_str());
    unlink(small.c_str());
    unlink(paths.c_str());
    unlink(repeats.c_str());
    return status;
}
