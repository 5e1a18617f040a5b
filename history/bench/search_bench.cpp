// History search latency over 100,000 unique commands beside `fzf --filter` on the same list,
// in the same run. The commands are made from this machine's files (a verb and a real path, as
// a history of editing, listing and building looks), so the texts are real paths and names.
// The goal is under 16 ms a query, one keystroke's frame.
//   history_search_bench [COMMANDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "history/jump.h"
#include "history/search.h"

namespace {

namespace fs = std::filesystem;

double now_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The verb follows the number of commands accepted so far, so the eight take turns however many
// candidates are dropped. Roots are walked in order until want is reached; smaller trees give
// fewer commands, which is why main goes by commands.size() afterwards.
std::vector<std::string> real_commands(size_t want) {
    static const char* verbs[] = {"vim ",  "ls -l ",   "cat ",           "git diff ",
                                  "less ", "make -C ", "grep -rn main ", "cp -a "};
    std::set<std::string> seen;
    std::vector<std::string> out;
    std::error_code ec;
    for (const char* root : {"/usr/share", "/usr/include", "/usr/lib", "/etc"}) {
        for (fs::recursive_directory_iterator
                 it(root, fs::directory_options::skip_permission_denied, ec),
             end;
             it != end && out.size() < want; it.increment(ec)) {
            if (ec) break;
            std::string p = it->path().string();
            std::string c = verbs[out.size() % 8] + p;
            if (seen.insert(c).second) out.push_back(c);
        }
    }
    return out;
}

// Seven samples give index 3, the fourth smallest, so a single slow run does not move the result.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    size_t count = argc > 1 ? size_t(std::atol(argv[1])) : 100000;
    std::vector<std::string> commands = real_commands(count);
    history::History_Index x;
    // A fixed time instead of the clock gives the records and the search context the same ages on
    // every run. The product is 1.8e18, within int64_t.
    const int64_t now = 1800000000LL * 1000000000LL;
    // The fields vary by position so the index holds a mix: one record in seven has the folder
    // /home/user, one in nine has status 1, and split cycles through 0 to 4. Starts rise in steps
    // of 60,000,000,000: with 100,000 commands the first lies 100,000 steps before now and the
    // last one step before it.
    for (size_t i = 0; i < commands.size(); i++) {
        history::Decoded_Record d;
        d.kind = history::Record_Kind::Run;
        d.run.id = 2 * i + 1;
        d.run.command = commands[i];
        d.run.folder = i % 7 ? "/home/user/src" : "/home/user";
        d.run.status = i % 9 ? 0 : 1;
        d.run.start = now - int64_t(commands.size() - i) * 60000000000LL;
        d.run.split = uint32_t(i % 5);
        d.size = 100;
        history::index_apply(x, d);
    }
    // fzf reads its candidates from this file, one command a line, through shell redirection. It
    // is written whole and closed before the first query.
    char tmpl[] = "/tmp/history-search-bench-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return 1;
    std::string list;
    for (const std::string& c : commands) list += c + "\n";
    if (write(fd, list.data(), list.size()) != ssize_t(list.size())) return 1;
    close(fd);

    printf("history search over %zu unique commands (median of 7 runs a query)\n", commands.size());
    printf("%-22s %10s %10s %10s %10s %8s\n", "query", "ours ms", "1-thread", "fzf ms", "rows",
           "ratio");
    history::Search_Context ctx{"/home/user/src", "", 2, now};
    const char* queries[] = {"gco mn",  "vim conf",     "^make", "share doc copyright",
                             "py test", "'include sys", "zzzzqx"};
    for (const char* q : queries) {
        // Each query gets two fresh states, so neither column gains from an earlier query. They
        // differ only in pool_disabled, which gives the 1-thread column.
        history::Search_State par, ser;
        ser.pool_disabled = true;
        history::search(x, par, q, ctx, 0, 200); // base scores for this minute and the pool
        history::search(x, ser, q, ctx, 0, 200);
        std::vector<double> ours, one, fzf;
        size_t rows = 0;
        for (int r = 0; r < 7; r++) {
            double t0 = now_ms();
            rows = history::search(x, par, q, ctx, 0, 200).records.size();
            ours.push_back(now_ms() - t0);
            t0 = now_ms();
            history::search(x, ser, q, ctx, 0, 200);
            one.push_back(now_ms() - t0);
            // The queries contain spaces, ^ and a leading single quote, which the shell would
            // interpret if they were not quoted.
            std::string cmd = "fzf --filter " + jump::sh_quote(q) + " < " + tmpl + " > /dev/null";
            t0 = now_ms();
            // A query without matches makes fzf exit with 1, a positive status, so the run
            // continues; only a negative result, a failed launch, ends it.
            if (std::system(cmd.c_str()) < 0) return 1;
            fzf.push_back(now_ms() - t0);
        }
        double a = median(ours), b = median(fzf);
        // Above 1 means the pooled search was faster: 2 ms against 50 ms prints 25.00x. A median
        // of zero prints 0 instead of dividing by it.
        printf("%-22s %10.2f %10.2f %10.2f %10zu %7.2fx\n", q, a, median(one), b, rows,
               a > 0 ? b / a : 0);
    }
    printf("ratio: fzf time / ours (above 1: ours is faster); fzf includes starting the "
           "program and reading the list\n");
    unlink(tmpl);
    return 0;
}
