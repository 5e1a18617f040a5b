// `zerk ps` (the running jobs, as a table or as the broker's JSON) and `zerk events` (bus events
// as JSON lines, filtered by pattern and job, with --once and --timeout). Neither is a job: no
// hello, no bye. Entry point bus_cli in bus.h; covered by tools/zerk/test/bus_test.cpp.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/json_read.h"
#include "localchan/localchan.h"
#include "tools/zerk/core/bus.h"
#include "tools/zerk/core/sys.h"

namespace zerk_core {

namespace {

// ps waits this long for each frame of the broker's answer.
constexpr int64_t k_ps_wait_ms = 5000;
// Exit codes of the two commands.
constexpr int k_no_answer = 1;
constexpr int k_bad_timeout = 2;
// Returned once the --timeout limit has passed, even when events were printed before it.
constexpr int k_timed_out = 3;

void out(const std::string& s) { (void)base::write_all(1, s); }
void err(const std::string& s) { (void)base::write_all(2, s); }

// The jobs answer as a table: JOB, PID, STATE and SCRIPT in columns of 22, 8 and 10.
bool print_table(const std::string& body) {
    using Json = base::Json;
    Json answer;
    if (!base::json_read(body, &answer) || answer.kind != Json::Kind::Object) return false;
    const Json* jobs = answer.member("jobs");
    // False makes ps print "no Zerk jobs", so an empty list never leaves a bare header row.
    if (!jobs || jobs->kind != Json::Kind::Array || jobs->items.empty()) return false;
    // A null object, a missing member and a non-string value all give an empty string, so a job
    // without "info" still gets its row.
    auto text_of = [](const Json* v, std::string_view k) {
        const Json* m = v ? v->member(k) : nullptr;
        return m && m->kind == Json::Kind::String ? m->text : std::string();
    };
    char line[1024];
    std::snprintf(line, sizeof line, "%-22s %-8s %-10s %s\n", "JOB", "PID", "STATE", "SCRIPT");
    std::string text = line;
    for (const Json& job : jobs->items) {
        const Json* info = job.member("info");
        const Json* p = info ? info->member("pid") : nullptr;
        long long pid = p && p->kind == Json::Kind::Number
                            ? static_cast<long long>(std::strtod(p->text.c_str(), nullptr))
                            : 0;
        std::string jid = text_of(&job, "job"), state = text_of(&job, "state"),
                    script = text_of(info, "script");
        // The widths are minimums: a job name over 22 bytes pushes the later columns right. The
        // script is appended outside the buffer, so its length isn't bound by the buffer's 1024
        // bytes.
        std::snprintf(line, sizeof line, "%-22s %-8lld %-10s ", jid.c_str(), pid, state.c_str());
        text += line + script + "\n";
    }
    out(text);
    return true;
}

int ps(const std::vector<std::string>& args) {
    // A plain connect, so asking for the jobs never starts a broker; finding none counts as
    // success.
    localchan::Conn* c = localchan::connect(bus_path());
    if (!c) {
        out("no Zerk jobs (no bus running)\n");
        return 0;
    }
    std::string body;
    bool answered = bus_frame_send(*c, "{\"op\":\"jobs\"}");
    while (answered) {
        // Frames other than the jobs answer are skipped, and each read gets the full wait again.
        // The 12 bytes compared are the compact opening {"op":"jobs", so "op" must come first,
        // without spaces.
        if (!bus_frame_read(*c, k_ps_wait_ms, &body)) answered = false;
        else if (body.size() >= 12 && body.compare(0, 12, "{\"op\":\"jobs\"") == 0) break;
    }
    localchan::free(c);
    if (!answered) {
        err("zerk: the bus didn't answer\n");
        return k_no_answer;
    }
    if (!args.empty() && args[0] == "--json") out(body + "\n");
    else if (!print_table(body)) out("no Zerk jobs\n");
    return 0;
}

int events(const std::vector<std::string>& args) {
    // Unlike ps, this starts a broker if none answers. It runs before the options are read, so the
    // bad-timeout return has to free the connection.
    localchan::Conn* c = bus_connect_or_start();
    if (!c) {
        err("zerk: the bus could not be started\n");
        return k_no_answer;
    }
    std::vector<std::string> patterns;
    std::string job;
    bool once = false, timed = false;
    double limit = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--job" && i + 1 < args.size()) job = args[++i];
        else if (a == "--once") once = true;
        else if (a == "--timeout" && i + 1 < args.size()) {
            const std::string& v = args[++i];
            if (!parse_secs(v, &limit)) {
                err("zerk events: --timeout takes seconds (10, 0.5), not " + v + "\n");
                localchan::free(c);
                return k_bad_timeout;
            }
            timed = true;
        } else if (a != "--job" && a != "--timeout") {
            patterns.push_back(a);
        }
    }
    if (patterns.empty()) patterns.push_back("*");
    for (size_t i = 0; i < patterns.size(); ++i)
        bus_frame_send(*c, "{\"op\":\"sub\",\"id\":" + std::to_string(i + 1) +
                               ",\"pattern\":" + json_str(patterns[i]) + "}");
    // Matched as plain text anywhere in the frame. For the job build it is "job":"build", whose
    // closing quote keeps build2 from matching.
    std::string job_mark = job.empty() ? "" : "\"job\":" + json_str(job);
    double start = monotonic_seconds();
    std::string body;
    for (;;) {
        int64_t wait = -1;
        if (timed) {
            // Recomputed on every pass, so frames that the filters drop don't extend the limit.
            double left = limit - (monotonic_seconds() - start);
            if (left <= 0) {
                localchan::free(c);
                return k_timed_out;
            }
            // The cast drops the fraction of a millisecond, and the 1 makes up for it: 0.2507 s
            // left becomes 251 ms, not 250. Otherwise a read could give up just before the limit
            // and miss the timeout exit code below.
            wait = static_cast<int64_t>(left * 1000) + 1;
        }
        if (!bus_frame_read(*c, wait, &body)) break;
        if (body.size() < 13 || body.compare(0, 13, "{\"op\":\"event\"") != 0) continue;
        if (!job_mark.empty() && body.find(job_mark) == std::string::npos) continue;
        out(body + "\n");
        if (once) {
            localchan::free(c);
            return 0;
        }
    }
    localchan::free(c);
    // A failed read doesn't say whether time ran out or the connection ended, so the clock
    // decides: 3 once the limit is reached, otherwise 0.
    return timed && monotonic_seconds() - start >= limit ? k_timed_out : 0;
}

} // namespace

int bus_cli(std::string_view word, const std::vector<std::string>& args) {
    return word == "ps" ? ps(args) : events(args);
}

} // namespace zerk_core
