// Reports of a split's commands from its command blocks. Covered by
// src/app/ctl/test/exec_test.cpp and src/app/program/test/ctl_window_test.py.
#include "src/app/ctl/blocks.h"

#include <algorithm>

#include "base/clock.h"
#include "base/json.h"
#include "base/text.h"
#include "ctl/status_words.h"
#include "ctl/words.h"
#include "term/host/snapshot.h"
#include "term/linemark.h"
#include "term/session/session.h"

namespace app {

namespace {

using ctl::Answer;
using ctl::Words;

using ctl::done;
using ctl::failed;

// Rows read of one block's output.
constexpr int64_t block_rows_max = 20'000;
constexpr int64_t last_max = 50, lines_default = 400, lines_max = 100'000;
constexpr char none_yet[] = "no finished commands in this split yet";
constexpr char exec_usage[] =
    "exec SPLIT [--timeout SECONDS] [--max-lines N] [--json] [--] COMMAND...";

// A block that ended this recently is reported once the window's copy of the screen holds the
// prompt after it; one that ended longer ago is read as the copy stands. Half a second was too
// short on a loaded machine: a request that came 0.6 s after the end read the rows against a
// bottom line one row behind the session host's text.
constexpr int64_t settle_ns = 3'000'000'000;

bool finished(const term::Command_Block& b) { return b.output_line >= 0 && b.end_line >= 0; }

// The last n finished blocks, oldest first.
std::vector<term::Command_Block> blocks_ended(const term::Blocks_Copy& c, int64_t n) {
    std::vector<term::Command_Block> out;
    for (auto it = c.blocks.rbegin(); it != c.blocks.rend() && (int64_t)out.size() < n; ++it)
        if (finished(*it)) out.push_back(*it);
    std::reverse(out.begin(), out.end());
    return out;
}

// The block's rows read from the bottom of the screen whose last row is `bottom`.
std::string block_rows_text(term::Session& s, int64_t bottom, const term::Command_Block& b) {
    if (b.output_line < 0 || b.output_line > bottom) return {};
    int64_t rows = std::min(bottom - b.output_line + 1, block_rows_max);
    std::string text = term::remote_tail_text(s, rows);
    if (b.end_line >= 0 && b.end_line <= bottom) {
        std::string tail =
            term::remote_tail_text(s, std::min(bottom - b.end_line + 1, block_rows_max));
        if (!tail.empty() && text.size() >= tail.size() &&
            text.compare(text.size() - tail.size(), tail.size(), tail) == 0) {
            text.resize(text.size() - tail.size());
        } else {
            std::string first = tail.substr(0, tail.find('\n'));
            size_t at = first.empty() ? std::string::npos : text.rfind(first);
            if (at != std::string::npos) text.resize(at);
        }
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Whether block `at` of the copy can be read: its rows are counted from the screen's bottom, and
// a shell drawing its prompt just after the command ended can scroll the screen, which the
// session host's copy shows a moment after the end. Once the prompt after the block stands in
// the copy (the session host tells a command's end at once, and in a split nothing draws
// before the prompt that follows it comes), the copy holds the block's whole end.
bool block_settled(const term::Blocks_Copy& c, size_t at) {
    const term::Command_Block& b = c.blocks[at];
    if (b.ended_ns <= 0 || base::wall_ns() - b.ended_ns > settle_ns) return true;
    return at + 1 < c.blocks.size() && c.blocks[at + 1].input_line >= 0;
}

// What the block printed, with every line that looks like a secret left out: the reports
// leave the program through the port.
std::string block_output(term::Session& s, const term::Blocks_Copy& c, const term::Command_Block& b,
                         const history::Patterns& secrets) {
    // A full-screen program drew on the alternate screen: its rows are gone, and the main
    // screen's rows below its start are whatever came after it.
    if (b.full_screen) return {};
    return history::redact_output(block_rows_text(s, c.bottom_line, b), secrets);
}

// The block's command line as a report shows it.
std::string block_command(const term::Command_Block& b, const history::Patterns& secrets) {
    std::string command(ctl::trim_space(b.command));
    if (history::looks_secret(command, secrets)) command = history::secret_notice;
    return command;
}

// "status unknown", or the status with the words of the signal that ended it.
std::string status_text(int32_t status) {
    return status == -1 ? std::string("status unknown")
                        : base::str_printf("status %d", status) + ctl::exit_words(status);
}

void block_report(std::string& out, const term::Command_Block& b, const std::string& output,
                  const history::Patterns& secrets, int64_t limit, bool json) {
    std::string command = block_command(b, secrets);
    double seconds =
        b.started_ns > 0 && b.ended_ns > 0 ? (double)(b.ended_ns - b.started_ns) / 1e9 : 0;
    int64_t lines = 0;
    bool cut = false;
    std::string shown = output_trim(output, limit, &lines, &cut);
    if (json) {
        out += "{\"command\":" + base::json_quote(command);
        if (b.exit_code == -1) {
            out += ",\"status\":null,\"why\":null";
        } else {
            out += base::str_printf(",\"status\":%d", b.exit_code);
            std::string why = ctl::signal_words(b.exit_code, true);
            out += why.empty() ? std::string(",\"why\":null") : ",\"why\":" + base::json_quote(why);
        }
        out += base::str_printf(",\"seconds\":%.3f,\"lines\":%lld,\"truncated\":%s,"
                                "\"full_screen\":%s,\"output\":",
                                seconds, (long long)lines, cut ? "true" : "false",
                                b.full_screen ? "true" : "false");
        out += base::json_quote(shown) + "}";
        return;
    }
    std::string status = status_text(b.exit_code);
    out += base::str_printf("$ %s\n%s, %.3f s, %lld lines%s\n", command.c_str(), status.c_str(),
                            seconds, (long long)lines,
                            b.full_screen ? ", full-screen program: no output kept" : "");
    if (!shown.empty()) out += shown + "\n";
}

struct Problem {
    bool error = true;
    std::string file;
    int64_t line = 0, column = 0;
    std::string message;
    bool operator==(const Problem&) const = default;
};

std::string problem_message(std::string_view line, const std::optional<Place>& place) {
    std::string m;
    if (place) {
        std::string before(ctl::trim_space(line.substr(0, place->start)));
        std::string after(line.substr(place->end));
        m = before.empty() ? after : before + " " + after;
    } else {
        m = std::string(line);
    }
    size_t skip = m.find_first_not_of(" \t:)(-");
    m = skip == std::string::npos ? std::string() : m.substr(skip);
    m = std::string(ctl::trim_space(m));
    for (std::string_view word :
         {"fatal error:", "fatal:", "error:", "Error:", "warning:", "Warning:"}) {
        if (m.starts_with(word)) {
            m = std::string(ctl::trim_space(std::string_view(m).substr(word.size())));
            break;
        }
    }
    return m;
}

// The lines of a text without their LFs; an empty text has none.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

term::Line_Mark classify(std::string_view line) {
    static const term::Mark_Words builtin;
    return term::mark_classify_line(line, builtin);
}

} // namespace

std::string output_trim(std::string_view output, int64_t limit, int64_t* lines, bool* cut) {
    std::vector<std::string_view> ls = lines_of(output);
    *lines = (int64_t)ls.size();
    *cut = *lines > limit;
    if (!*cut) return std::string(output);
    int64_t head = 2 * limit / 5;
    std::string out;
    for (int64_t i = 0; i < head; ++i) {
        out += ls[(size_t)i];
        out += '\n';
    }
    out += base::str_printf("... %lld lines not shown ...", (long long)(*lines - limit));
    for (int64_t i = *lines - (limit - head); i < *lines; ++i) {
        out += '\n';
        out += ls[(size_t)i];
    }
    return out;
}

std::optional<Place> problem_place(std::string_view line) {
    // A traceback's form first: File "path", line N.
    if (size_t f = line.find("File \""); f != std::string_view::npos) {
        size_t q = line.find('"', f + 6);
        size_t l = q == std::string_view::npos ? q : line.find(", line ", q);
        if (l == q + 1) {
            size_t d = l + 7, e = d;
            while (e < line.size() && std::isdigit((unsigned char)line[e])) ++e;
            auto n = ctl::whole_number(line.substr(d, e - d));
            if (n && *n > 0) return Place{std::string(line.substr(f + 6, q - f - 6)), *n, 0, f, e};
        }
    }
    // path:line[:column], the path without blanks, quotes or brackets, holding a "." or "/".
    for (size_t colon = line.find(':'); colon != std::string_view::npos;
         colon = line.find(':', colon + 1)) {
        size_t start = colon;
        while (start > 0 && !std::strchr(" \t\"'()[]<>,;", line[start - 1])) --start;
        std::string_view path = line.substr(start, colon - start);
        if (path.empty() || path.find_first_of("./") == std::string_view::npos) continue;
        size_t d = colon + 1, e = d;
        while (e < line.size() && std::isdigit((unsigned char)line[e])) ++e;
        auto n = ctl::whole_number(line.substr(d, e - d));
        if (!n || *n <= 0) continue;
        Place p{std::string(path), *n, 0, start, e};
        if (e + 1 < line.size() && line[e] == ':' && std::isdigit((unsigned char)line[e + 1])) {
            size_t c = e + 1, ce = c;
            while (ce < line.size() && std::isdigit((unsigned char)line[ce])) ++ce;
            p.column = ctl::whole_number(line.substr(c, ce - c)).value_or(0);
            p.end = ce;
        }
        return p;
    }
    return std::nullopt;
}

bool blocks_report_ready(Pane* p) {
    term::Session* s = p->session.load();
    if (!s) return true;
    term::Blocks_Copy c = term::session_blocks(*s);
    for (size_t at = c.blocks.size(); at-- > 0;)
        if (finished(c.blocks[at])) return block_settled(c, at);
    return true;
}

Answer ctl_last(Pane* p, const Words& words, const history::Patterns& secrets) {
    constexpr char usage[] = "last SPLIT [N] [--max-lines M] [--json]";
    int64_t n = 1, limit = lines_default;
    bool json = false;
    for (size_t i = 2; i < words.size(); ++i) {
        if (words[i] == "--json") {
            json = true;
        } else if (words[i] == "--max-lines") {
            auto v = i + 1 < words.size() ? ctl::whole_number(words[++i]) : std::nullopt;
            if (!v || *v < 1) return failed(usage);
            limit = std::min(*v, lines_max);
        } else {
            auto v = ctl::whole_number(words[i]);
            if (!v || *v < 1) return failed(usage);
            n = std::min(*v, last_max);
        }
    }
    term::Session* s = p->session.load();
    if (!s) return json ? done("{\"commands\":[]}") : done(none_yet);
    term::Blocks_Copy c = term::session_blocks(*s);
    std::vector<term::Command_Block> blocks = blocks_ended(c, n);
    if (!json && blocks.empty()) return done(none_yet);
    std::string out = json ? "{\"commands\":[" : "";
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (json && i) out += ',';
        block_report(out, blocks[i], block_output(*s, c, blocks[i], secrets), secrets, limit, json);
    }
    if (json) out += "]}";
    while (!json && !out.empty() && out.back() == '\n') out.pop_back();
    return done(out);
}

Answer ctl_errors(Pane* p, const Words& words, const history::Patterns& secrets) {
    constexpr char usage[] = "errors SPLIT [--max N] [--json]";
    int64_t max = 200;
    bool json = false;
    for (size_t i = 2; i < words.size(); ++i) {
        if (words[i] == "--json") {
            json = true;
        } else if (words[i] == "--max") {
            auto v = i + 1 < words.size() ? ctl::whole_number(words[++i]) : std::nullopt;
            if (!v || *v < 1) return failed(usage);
            max = *v;
        } else {
            return failed(usage);
        }
    }
    term::Session* s = p->session.load();
    term::Blocks_Copy c = s ? term::session_blocks(*s) : term::Blocks_Copy{};
    std::vector<term::Command_Block> last = blocks_ended(c, 1);
    if (last.empty()) return {none_yet, !json};
    const term::Command_Block& b = last[0];
    std::string output = block_output(*s, c, b, secrets);
    std::vector<std::string_view> lines = lines_of(output);
    std::vector<Problem> found;
    for (size_t i = 0; i < lines.size() && (int64_t)found.size() < max; ++i) {
        term::Line_Mark mark = classify(lines[i]);
        if (mark == term::Mark_None) continue;
        std::optional<Place> place = problem_place(lines[i]);
        Problem pr;
        pr.error = mark == term::Mark_Error;
        pr.message = problem_message(lines[i], place);
        if (!place)
            for (size_t j = i + 1; j < lines.size() && j <= i + 3; ++j) {
                if (classify(lines[j]) != term::Mark_None) break;
                if ((place = problem_place(lines[j]))) break;
            }
        if (place) {
            pr.file = place->file;
            pr.line = place->line;
            pr.column = place->column;
        }
        if (std::find(found.begin(), found.end(), pr) == found.end()) found.push_back(pr);
    }
    int64_t errors = std::count_if(found.begin(), found.end(), [](auto& x) { return x.error; });
    int64_t warnings = (int64_t)found.size() - errors;
    std::string command = block_command(b, secrets);
    std::string out;
    if (json) {
        out = "{\"command\":" + base::json_quote(command) +
              base::str_printf(",\"status\":%d,\"errors\":%lld,\"warnings\":%lld,\"problems\":[",
                               b.exit_code, (long long)errors, (long long)warnings);
        for (size_t i = 0; i < found.size(); ++i) {
            const Problem& pr = found[i];
            out +=
                std::string(i ? "," : "") + "{\"kind\":\"" + (pr.error ? "error" : "warning") +
                "\",\"file\":" + base::json_quote(pr.file) +
                base::str_printf(",\"line\":%lld,\"column\":%lld,\"message\":", (long long)pr.line,
                                 (long long)pr.column) +
                base::json_quote(pr.message) + "}";
        }
        return done(out + "]}");
    }
    for (const Problem& pr : found) {
        if (!pr.file.empty()) {
            out += pr.file;
            if (pr.line > 0) out += base::str_printf(":%lld", (long long)pr.line);
            if (pr.column > 0) out += base::str_printf(":%lld", (long long)pr.column);
            out += ": ";
        }
        out += std::string(pr.error ? "error" : "warning") + ": " + pr.message + "\n";
    }
    out += base::str_printf("%lld errors, %lld warnings in: %s (status %d)", (long long)errors,
                            (long long)warnings, command.c_str(), b.exit_code);
    return done(out);
}

Answer ctl_exec_start(Pane* p, const Words& words) {
    if (words.size() < 3) return failed(exec_usage);
    term::Session* s = p->session.load();
    if (!s || p->ended.load() || s->ended.load()) return failed("the split's shell is not running");
    term::Blocks_Copy c = term::session_blocks(*s);
    if (c.blocks.empty())
        return failed("this split's shell sends no prompt marks, so the end of a command cannot be "
                      "seen");
    const term::Command_Block& b = c.blocks.back();
    if (b.output_line >= 0) {
        if (b.end_line < 0)
            return failed(
                base::str_printf("a command is still running in split %lld", (long long)p->id));
        return failed("the shell has not shown its prompt yet; try again shortly");
    }
    if (b.input_line >= 0 && (b.input_line != c.cursor_line || b.input_col != c.cursor_col))
        return failed("something is already typed at this split's prompt, so nothing was run; "
                      "clear it and try again");
    int64_t stamp = base::wall_ns();
    term::session_text(*s, words[2] + "\r");
    return done(std::to_string(stamp));
}

Answer ctl_exec_poll(Pane* p, const Words& words, const history::Patterns& secrets,
                     const Split_Ctl& run) {
    if (words.size() < 5) return failed(exec_usage);
    int64_t stamp = ctl::whole_number(words[2]).value_or(0);
    int64_t limit = ctl::whole_number(words[3]).value_or(lines_default);
    if (limit < 1) limit = lines_default;
    bool json = words[4] == "json";
    term::Session* s = p->session.load();
    if (s) {
        term::Blocks_Copy c = term::session_blocks(*s);
        for (auto it = c.blocks.rbegin(); it != c.blocks.rend(); ++it) {
            if (it->started_ns == 0) continue;
            if (it->started_ns < stamp) break;
            if (it->end_line < 0 || it->ended_ns == 0) return done("");
            if (!block_settled(c, (size_t)(c.blocks.rend() - it - 1))) {
                term::session_keep_up(*s);
                return done("");
            }
            std::string out;
            block_report(out, *it, block_output(*s, c, *it, secrets), secrets, limit, json);
            while (!json && !out.empty() && out.back() == '\n') out.pop_back();
            return done(out);
        }
        // Clearing the screen drops the blocks whose prompts it held, the running one too; its
        // end was still marked. Once the blocks had time to follow the marks, that is the end
        // of this command, whose output went with the screen.
        if (run.run_started_ns >= stamp && run.run_ended_ns > 0 &&
            base::wall_ns() - run.run_ended_ns > settle_ns)
            return failed(base::str_printf(
                "the screen was cleared while the command ran, so its output is gone; it ended "
                "with %s after %.3f s",
                status_text(run.run_status).c_str(),
                (double)(run.run_ended_ns - run.run_started_ns) / 1e9));
        if (!s->ended.load()) return done("");
    }
    return failed("the split's program ended before the command did");
}

std::string duration_text(int64_t ns) {
    int64_t ms = ns / 1'000'000;
    if (ns <= 999'999'999) return base::str_printf("%lld ms", (long long)ms);
    if (ns <= 9'999'999'999) return base::str_printf("%.1f s", (double)ms / 1000);
    if (ns <= 59'999'999'999) return base::str_printf("%lld s", (long long)(ms / 1000));
    if (ns <= 3'599'999'999'999)
        return base::str_printf("%lld min %lld s", (long long)(ms / 60'000),
                                (long long)(ms % 60'000 / 1000));
    return base::str_printf("%lld h %lld min", (long long)(ms / 3'600'000),
                            (long long)(ms % 3'600'000 / 60'000));
}

std::string blocks_text(const std::vector<term::Command_Block>& blocks,
                        const history::Patterns& secrets) {
    if (blocks.empty()) return "no commands seen (the shell sends no prompt marks)";
    std::string out;
    for (const term::Command_Block& b : blocks) {
        std::string state = b.output_line < 0   ? "waiting"
                            : b.end_line < 0    ? "running"
                            : b.exit_code == -1 ? "ended"
                                                : "status " + std::to_string(b.exit_code) +
                                                      ctl::exit_words(b.exit_code);
        std::string took = b.started_ns > 0 && b.ended_ns > 0
                               ? duration_text(b.ended_ns - b.started_ns)
                               : std::string("-");
        std::string command = b.command;
        while (!command.empty() && command.back() == ' ') command.pop_back();
        if (history::looks_secret(command, secrets)) command = history::secret_notice;
        out +=
            base::str_printf("prompt %lld\toutput %lld\tend %lld\t%s\t%s\t%s\n",
                             (long long)b.prompt_line, (long long)b.output_line,
                             (long long)b.end_line, state.c_str(), took.c_str(), command.c_str());
    }
    return out;
}

Answer ctl_blocks(Pane* p, const history::Patterns& secrets) {
    term::Session* s = p->session.load();
    if (!s) return done(blocks_text({}, secrets));
    return done(blocks_text(term::session_blocks(*s).blocks, secrets));
}

} // namespace app
