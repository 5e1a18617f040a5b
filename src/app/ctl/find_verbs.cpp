// The searches of the control port: find started, and answered as it ends.
// Covered by src/app/ctl/test/exec_test.cpp.
#include "src/app/ctl/find_verbs.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "ctl/server.h"
#include "history/secrets.h"
#include "src/app/core/app.h"
#include "src/app/ctl/exec.h"
#include "src/app/history/recorder.h"
#include "src/app/platform/platform.h"
#include "src/app/port/port.h"
#include "src/app/windows/manage.h"
#include "term/session/find.h"
#include "term/session/session.h"

namespace app {

using ctl::Answer;
using ctl::Words;

namespace {

constexpr char find_usage[] = "find SPLIT TEXT [--regex] [--case] [--word] [--json]";
// A search is answered with what it has by then; the connection waits 30 s in all.
constexpr int64_t find_answer_ns = 28 * base::ns_per_s;

// Starts a search for a find request; false when it was answered at once.
bool find_start(App& app, ctl::Ctl_Request* r) {
    const Words& w = r->words;
    auto refuse = [&](std::string text) {
        r->answer = std::move(text);
        r->ok = false;
        return false;
    };
    // The length is tested twice so that the split can be looked up in between: `find 9` with no
    // split 9 gets "no split 9", while `find` alone, or a known split without a text, gets the
    // usage line.
    if (w.size() < 2) return refuse(find_usage);
    Pane* p = split_by_word(app, w[1]);
    if (!p) return refuse("no split " + w[1]);
    if (w.size() < 3) return refuse(find_usage);
    term::Session* s = p->session.load();
    if (!s) return refuse("that split has no terminal yet");
    uint8_t flags = term::Find_Line_Text;
    bool json = false;
    std::string text;
    // Options may stand before or after the text. The first word that is not an option is the text
    // and later ones are dropped, so `find 3 foo --case bar` looks for foo with case matched; a
    // text with spaces has to arrive as one word.
    for (size_t i = 2; i < w.size(); ++i) {
        if (w[i] == "--case") flags |= term::Find_Match_Case;
        else if (w[i] == "--regex") flags |= term::Find_Use_Regex;
        else if (w[i] == "--word") flags |= term::Find_Whole_Word;
        else if (w[i] == "--json") json = true;
        else if (text.empty()) text = w[i];
    }
    if (text.empty()) return refuse("find needs the text to look for");
    Port_Find f;
    // From here the request stays open: ctl_finds_check finishes it through this pointer and then
    // drops the entry.
    f.request = r;
    f.split = p->id;
    // Kept to be compared with the split's present session, not to be followed: by the next frame
    // it may be gone.
    f.session = s;
    f.json = json;
    f.started_ns = monotonic_ns();
    f.generation = term::session_find(*s, text, flags, term::Find_Slot::Port);
    app.ctl.finds.push_back(std::move(f));
    return true;
}

// The lines found, each as the other answers that carry screen text show it: a line that looks
// like a secret is left out.
std::string find_answer(Port_Find& f, const history::Patterns& secrets, bool* ok) {
    // Done before either output form is built, so the JSON and the plain rows both carry the
    // redacted text.
    for (Port_Find::Match& m : f.matches) m.text = history::redact_output(m.text, secrets);
    *ok = true;
    // An error outweighs any matches gathered; with --json it still comes as an object with an
    // empty match list.
    if (!f.error.empty()) {
        *ok = false;
        std::string message = "Not a valid pattern: " + f.error;
        return f.json ? "{\"error\":" + base::json_quote(message) + ",\"total\":0,\"matches\":[]}"
                      : message;
    }
    // Matches are appended report by report, so the order by line and column is made here.
    std::sort(f.matches.begin(), f.matches.end(), [](const auto& a, const auto& b) {
        return a.line != b.line ? a.line < b.line : a.col < b.col;
    });
    std::string out;
    if (f.json) {
        double ms = (double)(monotonic_ns() - f.started_ns) / 1e6;
        // Zero stands for no report having come before the time ran out.
        double first = f.first_report_ns ? (double)(f.first_report_ns - f.started_ns) / 1e6 : 0;
        out = base::str_printf("{\"total\":%lld,\"listed\":%zu,\"more\":%s,\"ms\":%.1f,"
                               "\"first_ms\":%.1f,\"matches\":[",
                               (long long)f.total, f.matches.size(), f.more ? "true" : "false", ms,
                               first);
        for (size_t i = 0; i < f.matches.size(); ++i) {
            const Port_Find::Match& m = f.matches[i];
            out += base::str_printf("%s{\"line\":%lld,\"col\":%lld,\"text\":", i ? "," : "",
                                    (long long)(m.line - f.first_line + 1), (long long)m.col + 1);
            out += base::json_quote(m.text) + "}";
        }
        return out + "]}";
    }
    for (const Port_Find::Match& m : f.matches)
        out += base::str_printf("%lld\t%lld\t%s\n", (long long)(m.line - f.first_line + 1),
                                (long long)m.col + 1, m.text.c_str());
    return out + base::str_printf("total %lld", (long long)f.total);
}

} // namespace

// The result is turned round: a started search (true) means "not answered yet" to the port, and a
// refusal (false) has already filled in the answer.
bool do_find(App& app, Window*, ctl::Ctl_Request* r) { return !find_start(app, r); }

void ctl_finds_check(App& app) {
    std::vector<Port_Find>& finds = app.ctl.finds;
    // The index moves on only past a search still waiting; erasing an answered one brings the next
    // into its place.
    for (size_t i = 0; i < finds.size();) {
        Port_Find& f = finds[i];
        Pane* p = nullptr;
        for (Pane* q : app.wins.panes)
            if (q->id == f.split) p = q;
        term::Session* s = p ? p->session.load() : nullptr;
        bool answer = false;
        // A split that now runs another session counts as closed too, since the search belonged to
        // the old one.
        if (!s || s != f.session) {
            f.request->answer = "the split closed while it searched";
            f.request->ok = false;
            ctl::request_finish(app.ctl.server, f.request);
            finds.erase(finds.begin() + (ptrdiff_t)i);
            continue;
        }
        term::Find_Out out = term::session_find_take(*s, term::Find_Slot::Port);
        // A report of another generation belongs to a different search and is left out of this
        // answer.
        if (out.generation == f.generation) {
            if (f.first_report_ns == 0) f.first_report_ns = monotonic_ns();
            for (term::Find_Match& m : out.matches)
                if (!m.continued) f.matches.push_back({m.line, m.start, std::move(m.text)});
            // Matches add up over the reports, but these values are replaced, so all line numbers
            // are counted from the latest first line.
            f.first_line = out.first_line;
            f.total = out.total;
            f.more = out.limited;
            if (!out.message.empty()) f.error = out.message;
            answer = out.done;
        }
        // Tested outside the generation check, so a search that never reports ends as well.
        // Running out of time is no failure: what was found so far is answered with ok true.
        if (monotonic_ns() - f.started_ns > find_answer_ns) answer = true;
        if (!answer) {
            ++i;
            continue;
        }
        term::session_find_stop(*s, term::Find_Slot::Port);
        bool ok = false;
        f.request->answer = find_answer(f, patterns_of(app.settings.vars.hist_patterns), &ok);
        f.request->ok = ok;
        // Finished only once answer and ok are set, and before the erase, which leaves f no longer
        // referring to this search.
        ctl::request_finish(app.ctl.server, f.request);
        finds.erase(finds.begin() + (ptrdiff_t)i);
    }
}

} // namespace app
