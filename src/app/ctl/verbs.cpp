// What the word table gives the port and the people reading kivoterm ctl's help: the rows the
// port is handed, a request's row back on the main thread, and the usage text and each word's
// help made from the rows' forms and meanings in the rows' order (the rows themselves are in
// exec.cpp, their procedures in the files of their areas). Covered by
// src/app/ctl/test/exec_test.cpp.
#include "src/app/ctl/verbs.h"

#include <vector>

#include "ctl/server.h"

namespace app {

namespace {

constexpr std::string_view usage_head = "kivoterm ctl: KivoTerm from scripts and AI agents (a key "
                                        "with scopes; every call in the audit log)";
// Meanings start at this column (from 0) behind a short form; longer lines are carried on at
// it once they would pass the width.
constexpr size_t meaning_column = 43;
constexpr size_t usage_width = 120;

// One usage line laid out: the form's lines, the meaning behind the last of them.
void usage_line_put(std::string& out, const Usage_Line& u) {
    std::vector<std::string> lines;
    std::string_view form = u.form;
    for (bool first = true; !form.empty() || first; first = false) {
        size_t nl = form.find('\n');
        // The form's later lines carry their own indentation.
        lines.push_back((first ? "  " : "") + std::string(form.substr(0, nl)));
        form = nl == std::string_view::npos ? std::string_view() : form.substr(nl + 1);
    }
    std::string line = std::move(lines.back());
    lines.pop_back();
    const std::string_view meaning = u.meaning;
    if (line.size() + 2 <= meaning_column) {
        line.resize(meaning_column, ' ');
        line += meaning;
    } else if (line.size() + 3 + meaning.size() <= usage_width) {
        line += "   " + std::string(meaning);
    } else if (line.size() + 2 + meaning.size() <= usage_width) {
        line += "  " + std::string(meaning);
    } else {
        lines.push_back(std::move(line));
        line = std::string(meaning_column, ' ') + std::string(meaning);
    }
    // A meaning too long for the width goes on at the meaning column, broken at a blank.
    while (line.size() > usage_width) {
        size_t cut = line.rfind(' ', usage_width);
        if (cut == std::string::npos || cut <= meaning_column) break;
        lines.push_back(line.substr(0, cut));
        line = std::string(meaning_column, ' ') + line.substr(cut + 1);
    }
    lines.push_back(std::move(line));
    for (const std::string& l : lines) out += "\n" + l;
}

} // namespace

const Verb* verb_of(std::string_view word, std::span<const Verb> table) {
    if (word.empty()) return nullptr;
    for (const Verb& v : table)
        if (v.word == word) return &v;
    return nullptr;
}

const Verb* verb_of(const ctl::Ctl_Request& r) {
    if (r.row && r.row->own) return r.row->own;
    return r.words.empty() ? nullptr : verb_of(r.words[0]);
}

std::vector<ctl::Word_Row> port_rows_of(std::span<const Verb> table) {
    std::vector<ctl::Word_Row> rows;
    for (const Verb& v : table)
        if (!v.word.empty())
            rows.push_back(
                {.word = v.word, .scope = v.scope, .doors = v.doors, .port = v.port, .own = &v});
    return rows;
}

std::span<const ctl::Word_Row> port_rows() {
    static const std::vector<ctl::Word_Row> rows = port_rows_of(verbs());
    return rows;
}

std::string usage_text_of(std::span<const Verb> table) {
    std::string out(usage_head);
    for (const Verb& v : table) {
        if (!v.usage.form.empty() && !v.usage.help_only) usage_line_put(out, v.usage);
        for (const Usage_Line& u : v.more)
            if (!u.help_only) usage_line_put(out, u);
    }
    return out;
}

const std::string& ctl_usage_text() {
    static const std::string text = usage_text_of(verbs());
    return text;
}

std::string ctl_word_help(std::string_view word) {
    const Verb* v = verb_of(word);
    if (!v || v->usage.form.empty()) return {};
    std::string out;
    auto put = [&](const Usage_Line& u) {
        std::string form(u.form);
        // A form carried on to a second line keeps its place under the first.
        for (size_t at = form.find('\n'); at != std::string::npos; at = form.find('\n', at + 1))
            form.insert(at + 1, "             ");
        out += "kivoterm ctl " + form + "\n  " + std::string(u.help.empty() ? u.meaning : u.help) +
               "\n";
    };
    put(v->usage);
    for (const Usage_Line& u : v->more) put(u);
    // Its lines that the usage text lists elsewhere.
    for (const Verb& lines : verbs())
        if (lines.word.empty() && lines.lines_of == word)
            for (const Usage_Line& u : lines.more) put(u);
    return out;
}

} // namespace app
