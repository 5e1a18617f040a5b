// `zerk ps` (the running jobs, as a table or as the broker's JSON) and `zerk events` (bus events
// as JSON lines, filtered by pattern and job, with --once and --timeout). Neither is a job: no
// hello, no bye. Entry point bus_cli in bus.h; covered by tools/zerk/test/bus_test.cpp.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "base/file.h"
#include "localchan/localchan.h"
#include "tools/zerk/core/bus.h"
#include "tools/zerk/core/bus_broker.h"
#include "tools/zerk/core/sys.h"

namespace zerk_core {

namespace {

// ps waits this long for each frame of the broker's answer.
constexpr int64_t k_ps_wait_ms = 5000;
// Exit codes of the two commands.
constexpr int k_no_answer = 1;
constexpr int k_bad_timeout = 2;
constexpr int k_timed_out = 3;

void out(const std::string& s) { (void)base::write_all(1, s); }
void err(const std::string& s) { (void)base::write_all(2, s); }

const Frame_Member* find(const std::vector<Frame_Member>& ms, std::string_view key) {
    for (const Frame_Member& m : ms)
        if (m.key == key) return &m;
    return nullptr;
}

// The jobs answer as a table: JOB, PID, STATE and SCRIPT in columns of 22, 8 and 10.
bool print_table(const std::string& body) {
    std::vector<Frame_Member> ms;
    if (!read_frame_object(body, &ms)) return false;
    const Frame_Member* jobs = find(ms, "jobs");
    if (!jobs || jobs->raw.size() < 2 || jobs->raw[0] != '[') return false;
    // The elements of the array, each an object read by the same member reader.
    std::vector<std::string> elements;
    std::string_view r = jobs->raw.substr(1, jobs->raw.size() - 2);
    int depth = 0;
    bool in_string = false;
    size_t begin = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        char c = r[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 0) {
            elements.emplace_back(r.substr(begin, i - begin));
            begin = i + 1;
        }
    }
    if (begin < r.size()) elements.emplace_back(r.substr(begin));
    if (elements.empty()) return false;
    char line[1024];
    std::snprintf(line, sizeof line, "%-22s %-8s %-10s %s\n", "JOB", "PID", "STATE", "SCRIPT");
    std::string text = line;
    for (const std::string& e : elements) {
        std::vector<Frame_Member> job;
        read_frame_object(e, &job);
        auto text_of = [&](const std::vector<Frame_Member>& v, std::string_view k) {
            const Frame_Member* m = find(v, k);
            return m && m->is_string ? m->text : std::string();
        };
        std::vector<Frame_Member> info;
        if (const Frame_Member* i = find(job, "info")) read_frame_object(i->raw, &info);
        long long pid = 0;
        if (const Frame_Member* p = find(info, "pid"); p && p->is_number)
            pid = static_cast<long long>(p->number);
        std::string jid = text_of(job, "job"), state = text_of(job, "state"),
                    script = text_of(info, "script");
        std::snprintf(line, sizeof line, "%-22s %-8lld %-10s ", jid.c_str(), pid, state.c_str());
        text += line + script + "\n";
    }
    out(text);
    return true;
}

int ps(const std::vector<std::string>& args) {
    localchan::Conn* c = localchan::connect(bus_path());
    if (!c) {
        out("no Zerk jobs (no bus running)\n");
        return 0;
    }
    std::string body;
    bool answered = bus_frame_send(*c, "{\"op\":\"jobs\"}");
    while (answered) {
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
    std::string job_mark = job.empty() ? "" : "\"job\":" + json_str(job);
    double start = monotonic_seconds();
    std::string body;
    for (;;) {
        int64_t wait = -1;
        if (timed) {
            double left = limit - (monotonic_seconds() - start);
            if (left <= 0) {
                localchan::free(c);
                return k_timed_out;
            }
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
    return timed && monotonic_seconds() - start >= limit ? k_timed_out : 0;
}

} // namespace

int bus_cli(std::string_view word, const std::vector<std::string>& args) {
    return word == "ps" ? ps(args) : events(args);
}

} // namespace zerk_core
