// The control port's `history` request, served on its connection's thread: the ranked search
// of the commands run, the full-text search of their captured output, and one run's output,
// every command line and output line that looks like a secret left out. Entry point:
// ctl_history. Covered by src/app/program/test/ctl_window_test.py.
#include "src/app/history/recorder.h"

#include <algorithm>

#include "base/clock.h"
#include "base/text.h"
#include "ctl/words.h"
#include "history/outindex.h"
#include "history/output.h"
#include "history/search.h"
#include "history/store.h"

namespace app {

namespace {

using ctl::Answer;
using ctl::done;
using ctl::failed;
using ctl::Words;

// Rows of a command search and hits of an output search.
constexpr size_t history_rows_max = 20;

constexpr char usage[] = "usage: history search QUERY [--output] | history output ID";
constexpr char nothing_stored[] =
    "no output has been stored yet (Preferences > History > Capture output)";

// Line breaks inside a command become spaces, so a command typed over two lines still fills one
// row of the answer: "for f in *\ndo" comes out as "for f in * do".
std::string one_line(std::string_view text) {
    std::string out(ctl::trim_space(text));
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

// Hexadecimal with an optional "0x"; 0 when it does not parse.
uint64_t run_id_of(std::string_view word) {
    // A bare "0x" is empty after this and falls to the next check.
    if (word.starts_with("0x") || word.starts_with("0X")) word.remove_prefix(2);
    // Sixteen hexadecimal digits fill 64 bits exactly, so the shifts below cannot push a digit out
    // of the number.
    if (word.empty() || word.size() > 16) return 0;
    uint64_t v = 0;
    for (char c : word) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return 0;
        // Each digit moves the earlier ones up four bits: "1f" gives 1, then 16 + 15 = 31.
        v = v << 4 | (uint64_t)d;
    }
    return v;
}

// What ctl_history passes to serve through the untyped pointer of history_lend. The words are
// borrowed from the caller; the answer is filled in by serve and read once history_lend returns.
struct History_Ask {
    const Words* words;
    history::Patterns secrets;
    Answer answer;
};

// Builds its search state afresh for each request, so nothing carries over from an earlier query.
// No folder is set in the context.
void commands_search(History_Ask& a, history::History& h, const std::string& query) {
    history::Search_State st;
    history::Search_Context ctx;
    ctx.now = base::wall_ns();
    uint64_t total = 0;
    std::vector<history::Result_Row> rows =
        history::search_rows(h.index, st, query, ctx, 0, history_rows_max, &total);
    if (rows.empty()) {
        a.answer = failed("no command matches " + ctl::quoted(query) + "; try other words");
        return;
    }
    std::string out;
    for (const history::Result_Row& r : rows) {
        // The duration is tested first: a negative one marks a run that has not ended, whose
        // status says nothing yet.
        std::string status = r.duration < 0  ? std::string("running")
                             : r.status == 0 ? std::string("ok")
                                             : base::str_printf("exit %d", r.status);
        // Status, folder and command, parted by tabs. Secrets are taken out before the line breaks
        // are folded, so the patterns see the command with its own lines.
        out += status + "\t" + r.folder + "\t" +
               one_line(history::redact_output(r.command, a.secrets)) + "\n";
    }
    a.answer = done(out);
}

void output_search(History_Ask& a, history::History& h, history::Out_Store* out,
                   const std::string& query) {
    // A null store means that nothing has been captured yet, which is answered differently from a
    // search without hits.
    if (!out) {
        a.answer = failed(nothing_stored);
        return;
    }
    content::Index* reader = nullptr;
    std::vector<outindex::Out_Hit> hits;
    std::string error = outindex::search(reader, *out, query, history_rows_max, hits);
    // Closed before the error is looked at, so both early returns below leave no reader open.
    outindex::reader_close(reader);
    if (!error.empty()) {
        a.answer = failed("cannot search the output: " + error);
        return;
    }
    if (hits.empty()) {
        a.answer = failed("no output matches " + ctl::quoted(query) + "; try other words");
        return;
    }
    std::string text;
    outindex::hits_text(hits, &h.index, a.secrets, text);
    a.answer = done(text);
}

// Runs inside history_lend, with the history lent for the length of the call. It reads w[1]
// unchecked because ctl_history has refused requests of fewer than two words. Each path sets the
// answer exactly once.
void serve(void* data, history::History& h, history::Out_Store* out) {
    History_Ask& a = *static_cast<History_Ask*>(data);
    const Words& w = *a.words;
    if (w[1] == "search") {
        std::string query;
        bool in_output = false;
        // The flag may stand anywhere among the words: "search git --output log" looks for "git
        // log" in the output.
        for (size_t i = 2; i < w.size(); ++i) {
            if (w[i] == "--output") {
                in_output = true;
                continue;
            }
            if (!query.empty()) query += ' ';
            query += w[i];
        }
        // A quoted argument of blanks alone ends up empty here and is refused.
        query = std::string(ctl::trim_space(query));
        if (query.empty()) {
            a.answer = failed("history search needs words to look for");
            return;
        }
        if (in_output) output_search(a, h, out, query);
        else commands_search(a, h, query);
        return;
    }
    if (w[1] == "output") {
        if (w.size() != 3) {
            a.answer =
                failed("usage: history output ID (the id that history search --output prints)");
            return;
        }
        uint64_t id = run_id_of(w[2]);
        // Zero stands for a word that does not parse, so a literal "0" is refused as well.
        if (id == 0) {
            a.answer = failed("not a run id: " + ctl::quoted(w[2]) +
                              " (history search --output prints them)");
            return;
        }
        std::string text;
        if (!out) a.answer = failed(nothing_stored);
        else if (!history::output_read(*out, id, text))
            a.answer = failed("no output is stored for run " + ctl::quoted(w[2]) +
                              " (Capture output was off when it ran, or it was forgotten)");
        else a.answer = done(history::redact_output(text, a.secrets));
        return;
    }
    a.answer = failed("no history command " + ctl::quoted(w[1]) + ". Use search or output.");
}

} // namespace

Answer ctl_history(App& app, const Words& words) {
    if (words.size() < 2) return failed(usage);
    History_Ask a;
    a.words = &words;
    a.secrets = history_secret_patterns(app);
    // When this is false the answer was not filled in, so the reason is given here instead.
    if (!history_lend(&app, serve, &a))
        return failed("the history is not ready: Keep history is off, or its file cannot be "
                      "opened.");
    return a.answer;
}

} // namespace app
