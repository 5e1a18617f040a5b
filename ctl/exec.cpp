// Running one command line at a split's prompt. Covered by ctl/test/server_test.cpp.
#include "ctl/exec.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "base/clock.h"
#include "base/text.h"

namespace ctl {

namespace {

// Runs a command in a split by turning one request into a series of short steps on the window.
// exec_serve reads the options, repeats "exec-start" while the prompt is not ready, then repeats
// "exec-poll" until it brings a text, a failure or the time limit. The pauses between steps are
// spent here, so the window is held for no longer than one step at a time.
constexpr double exec_timeout_default_s = 120;
constexpr double exec_timeout_max_s = 3600;
constexpr int64_t lines_default = 400, lines_max = 100'000;
// While the prompt is not ready, the start is tried again this often, for this long.
constexpr int64_t start_retry_ms = 25;
constexpr int64_t start_retry_for_ns = 2 * base::ns_per_s;
constexpr int64_t poll_every_ms = 30;

constexpr char usage[] = "exec SPLIT [--timeout SECONDS] [--max-lines N] [--json] [--] COMMAND...";
// This text and the next are compared with the answer to "exec-start" to decide on another try, so
// they must match its wording exactly.
constexpr char not_at_prompt[] = "the shell has not shown its prompt yet; try again shortly";
constexpr char typed_already[] =
    "something is already typed at this split's prompt, so nothing was run; clear it and try "
    "again";

Answer step(Server& s, const Ctl_Key& key, Words words) {
    // The row is looked up before the words are moved into the request.
    const Word_Row* row = row_of(s, words[0]);
    return on_window(s, request_make(row, key.name, key.scopes, std::move(words)),
                     wait_ordinary_ms);
}

} // namespace

Answer exec_serve(Port_Call& call) {
    Server& s = call.s;
    const Ctl_Key& key = call.key;
    const Words& words = call.words;
    // Typing a command at a prompt is typing: the key needs that scope beside its own.
    if (!(key.scopes & scope_bit(Scope::Type)))
        return {"this key has no " + quoted(scope_name(Scope::Type)) + " scope", false};
    if (words.size() < 2) return {usage, false};
    double timeout_s = exec_timeout_default_s;
    int64_t lines = lines_default;
    bool json = false;
    size_t i = 2;
    for (; i < words.size(); ++i) {
        const std::string& w = words[i];
        // Ends the options, so a command whose own first word is "--json" can still be given.
        if (w == "--") {
            ++i;
            break;
        }
        if (w == "--json") {
            json = true;
        } else if (w == "--timeout" || w == "--max-lines") {
            if (i + 1 >= words.size()) return {usage, false};
            const std::string& v = words[++i];
            if (w == "--timeout") {
                char* end = nullptr;
                timeout_s = std::strtod(v.c_str(), &end);
                // "5s" fails on the leftover "s"; the negated comparison refuses NaN along with
                // zero and negative numbers.
                if (v.empty() || *end != 0 || !(timeout_s > 0)) return {usage, false};
                if (timeout_s > exec_timeout_max_s) timeout_s = exec_timeout_max_s;
            } else {
                auto n = whole_number(v);
                if (!n || *n < 1) return {usage, false};
                // Too large a count is lowered, not refused: 250000 becomes 100000.
                lines = *n > lines_max ? lines_max : *n;
            }
        } else {
            // The first word that is no option starts the command, so in "exec 1 ls --json" the
            // flag belongs to ls.
            break;
        }
    }
    std::string command;
    // Words are joined by single spaces without quoting: "echo" and "a b" become echo a b.
    for (size_t j = i; j < words.size(); ++j) command += (j > i ? " " : "") + words[j];
    if (i >= words.size()) return {usage, false};
    if (command.find_first_of("\r\n") != std::string::npos)
        return {"exec takes one line: it cannot hold a line break", false};

    const int64_t start = base::monotonic_ns();
    Answer started;
    for (;;) {
        started = step(s, key, {"exec-start", words[1], command});
        if (started.ok) break;
        bool again = started.text == not_at_prompt || started.text == typed_already;
        // Any other failure returns at once; these two return only when a try fails more than 2 s
        // after the start.
        if (!again || base::monotonic_ns() - start > start_retry_for_ns) return started;
        pause_ms(start_retry_ms);
    }
    // The limit counts from before the first start attempt: 1.5 s spent waiting for the prompt
    // leaves 8.5 s of a 10 s timeout.
    const int64_t limit_ns = (int64_t)(timeout_s * 1e9);
    for (;;) {
        Answer a = step(
            s, key,
            {"exec-poll", words[1], started.text, std::to_string(lines), json ? "json" : "text"});
        // An empty success means the command is still running.
        if (!a.ok || !a.text.empty()) return a;
        // Checked after the poll, so even a tiny timeout gets one look at the result.
        if (base::monotonic_ns() - start >= limit_ns)
            return {base::str_printf("still running after %g s. It keeps running; kivoterm ctl "
                                     "last %s shows its output once it has ended",
                                     timeout_s, words[1].c_str()),
                    false};
        pause_ms(poll_every_ms);
    }
}

} // namespace ctl
