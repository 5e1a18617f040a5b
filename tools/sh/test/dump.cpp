// Test-only syntax-tree printer. Notation:
//   top level   items joined by "; ", background items end in " &" (" |&" for co-processes)
//   [ ... ]     a nested list, same notation
//   (cmd (= a=1) w1 w2 >out 2>&1)     simple command: assignments, words, redirections
//   (and-or A && B || C)  (pipe A B)  (pipe! A)  (subshell L)  (group L)  (if C T E)
//   (while C B)  (until C B)  (for x in:[a b] B)  (select ...)  (case S (p|q: B ;;) ...)
//   (function f B)  (cond E)  (arith «t»)  (arith-for «i» «c» «s» B)  (time P)
//   here-documents: <<EOF[delimiter flags «body»] with q for quoted, "unread" before reading
// Words are printed raw; a word with blanks or newlines (⏎) is wrapped in «».
#include "tools/sh/test/dump.h"

#include <memory>

#include "tools/sh/run.h"
#include "tools/sh/shell.h"

namespace kivosh::test {

namespace {

// Newlines become ⏎, so a multi-line word stays on one dump line. An empty word prints as «»,
// which keeps it visible among its neighbours. The wrap decision is complete only after the loop,
// because any single blank, tab or newline switches it on: a b gives «a b», while ab stays bare.
std::string show(std::string_view w, bool always_wrap = false) {
    bool wrap = always_wrap || w.empty();
    std::string out;
    for (char c : w) {
        if (c == ' ' || c == '\t' || c == '\n') wrap = true;
        if (c == '\n') out += "⏎";
        else out += c;
    }
    return wrap ? "«" + out + "»" : out;
}

std::string at(int64_t line, const Dump_Options& o) {
    return o.lines ? "@" + std::to_string(line) : "";
}

// Pieces are added in shell order: descriptor, {name}, &, operator, target. A negative fd means no
// number is printed. With fd 2, Dup_Out and target 1 the result is 2>&1.
std::string redir(const Redir& r, const Dump_Options& o) {
    std::string s;
    if (r.fd >= 0) s += std::to_string(r.fd);
    if (!r.fd_name.empty()) s += "{" + std::string(r.fd_name) + "}";
    if (r.both) s += "&";
    switch (r.op) {
    case Redir_Op::In: s += "<"; break;
    case Redir_Op::Out: s += ">"; break;
    case Redir_Op::Append: s += ">>"; break;
    case Redir_Op::Clobber: s += ">|"; break;
    case Redir_Op::Dup_In: s += "<&"; break;
    case Redir_Op::Dup_Out: s += ">&"; break;
    case Redir_Op::Read_Write: s += "<>"; break;
    case Redir_Op::Seek: s += "#"; break;
    case Redir_Op::Here_Doc:
        // The here-string test comes first, and heredoc is checked for null before its strip_tabs
        // is read.
        s += r.herestring ? "<<<" : (r.heredoc && r.heredoc->strip_tabs ? "<<-" : "<<");
        break;
    }
    s += show(r.target, r.op == Redir_Op::Seek && r.target.find(' ') != std::string_view::npos);
    if (r.heredoc) {
        const Heredoc& h = *r.heredoc;
        s += "[" + show(h.delimiter);
        if (h.quoted) s += " q";
        // The body is wrapped even when empty, so a here-document that was read but has no lines
        // shows «» and can't be confused with one still marked unread.
        if (h.read) s += " " + show(h.body, true);
        else s += " unread";
        s += "]";
    }
    return s + at(r.line, o);
}

// background runs parallel to children and needs an entry for each child. The coprocess flag sits
// on the child itself and matters only when its background entry is set. A background item
// followed by another prints as "A &; B".
std::string list_items(const Syntax_Node* n, const Dump_Options& o) {
    std::string s;
    for (size_t i = 0; i < n->children.size(); ++i) {
        if (i) s += "; ";
        s += dump_node(n->children[i], o);
        if (n->background[i]) s += n->children[i]->coprocess ? " |&" : " &";
    }
    return s;
}

// Brackets are added here rather than in dump_node, so a list is bracketed when nested but bare at
// top level. A missing part prints as "-", which keeps the positions of the others readable.
std::string sub(const Syntax_Node* n, const Dump_Options& o) {
    if (!n) return "-";
    if (n->kind == Node_Kind::List) return "[" + list_items(n, o) + "]";
    return dump_node(n, o);
}

// Each redirection brings its own leading space, so callers can put the result straight before the
// closing parenthesis even when there are none.
std::string redirs(const Syntax_Node* n, const Dump_Options& o) {
    std::string s;
    for (const Redir& r : n->redirs) s += " " + redir(r, o);
    return s;
}

} // namespace

// Recurses in prefix form, so grouping shows without precedence rules: -f x && ! -d y becomes (&&
// (-f x) (! (-d y))). Not uses only the left operand, and a missing operand prints as "-".
std::string dump_cond(const Cond_Expr* e) {
    if (!e) return "-";
    switch (e->kind) {
    case Cond_Kind::Word: return show(e->word);
    case Cond_Kind::Unary: return "(" + std::string(e->op) + " " + show(e->word) + ")";
    case Cond_Kind::Compare:
        return "(" + std::string(e->op) + " " + show(e->word) + " " + show(e->right) + ")";
    case Cond_Kind::Not: return "(! " + dump_cond(e->left) + ")";
    case Cond_Kind::And: return "(&& " + dump_cond(e->left) + " " + dump_cond(e->right_expr) + ")";
    case Cond_Kind::Or: return "(|| " + dump_cond(e->left) + " " + dump_cond(e->right_expr) + ")";
    }
    return "?";
}

std::string dump_node(const Syntax_Node* n, Dump_Options o) {
    if (!n) return "-";
    std::string l = at(n->line, o);
    switch (n->kind) {
    case Node_Kind::List: return list_items(n, o);
    // Needs at least one child, since children[0] is read without a check. and_ops[i - 1] is the
    // operator between children i - 1 and i, so it holds one entry fewer than children: A && B ||
    // C has true, false. The chain prints flat, in source order.
    case Node_Kind::And_Or: {
        std::string s = "(and-or" + l + " " + dump_node(n->children[0], o);
        for (size_t i = 1; i < n->children.size(); ++i)
            s += std::string(n->and_ops[i - 1] ? " && " : " || ") + dump_node(n->children[i], o);
        return s + ")";
    }
    case Node_Kind::Pipeline: {
        std::string s = n->negated ? "(pipe!" : "(pipe";
        s += l;
        for (const Syntax_Node* c : n->children) s += " " + dump_node(c, o);
        return s + ")";
    }
    case Node_Kind::Simple: {
        std::string s = "(cmd" + l;
        if (!n->assignments.empty()) {
            s += " (=";
            for (std::string_view a : n->assignments) s += " " + show(a);
            s += ")";
        }
        for (std::string_view w : n->words) s += " " + show(w);
        return s + redirs(n, o) + ")";
    }
    case Node_Kind::Subshell: return "(subshell" + l + " " + sub(n->body, o) + redirs(n, o) + ")";
    case Node_Kind::Group: return "(group" + l + " " + sub(n->body, o) + redirs(n, o) + ")";
    case Node_Kind::If: {
        std::string s = "(if" + l + " " + sub(n->cond, o) + " " + sub(n->body, o);
        // Without an else part nothing is printed, not even "-", so the node then shows just two
        // parts.
        if (n->else_part) s += " " + sub(n->else_part, o);
        return s + redirs(n, o) + ")";
    }
    case Node_Kind::While:
    case Node_Kind::Until:
        return std::string(n->kind == Node_Kind::While ? "(while" : "(until") + l + " " +
               sub(n->cond, o) + " " + sub(n->body, o) + redirs(n, o) + ")";
    case Node_Kind::For:
    case Node_Kind::Select: {
        std::string s =
            std::string(n->kind == Node_Kind::For ? "(for" : "(select") + l + " " + show(n->name);
        // has_in is tested instead of in_words being non-empty, so an explicit but empty word list
        // prints in:[] and differs from a loop with no "in" at all.
        if (n->has_in) {
            s += " in:[";
            for (size_t i = 0; i < n->in_words.size(); ++i)
                s += (i ? " " : "") + show(n->in_words[i]);
            s += "]";
        }
        return s + " " + sub(n->body, o) + redirs(n, o) + ")";
    }
    case Node_Kind::Case: {
        std::string s = "(case" + l + " " + show(n->subject);
        for (const Case_Item& it : n->items) {
            s += " (";
            for (size_t i = 0; i < it.patterns.size(); ++i)
                s += (i ? "|" : "") + show(it.patterns[i]);
            s += ": " + sub(it.body, o);
            s += it.end == Case_End::Fall_Through ? " ;&)"
                 : it.end == Case_End::Test_Next  ? " ;;&)"
                                                  : " ;;)";
        }
        return s + redirs(n, o) + ")";
    }
    case Node_Kind::Function_Def: {
        std::string s = "(function" + l + " " + show(n->name);
        // The ksh form is recorded on the body, not on the function node, hence the null check
        // before reading it.
        if (n->body && n->body->ksh_function_form) s += " ksh-scope";
        return s + " " + sub(n->body, o) + ")";
    }
    case Node_Kind::Cond: return "(cond" + l + " " + dump_cond(n->cond_expr) + redirs(n, o) + ")";
    case Node_Kind::Arith:
        return "(arith" + l + " " + show(n->arith_text, true) + redirs(n, o) + ")";
    // All three clauses are wrapped even when empty, so for ((;;)) still shows three «» in fixed
    // positions.
    case Node_Kind::Arith_For:
        return "(arith-for" + l + " " + show(n->for_init, true) + " " + show(n->for_cond, true) +
               " " + show(n->for_step, true) + " " + sub(n->body, o) + redirs(n, o) + ")";
    // A bare time has no body and prints as (time).
    case Node_Kind::Time: return "(time" + l + (n->body ? " " + dump_node(n->body, o) : "") + ")";
    }
    return "?";
}

std::string dump_text(std::string_view text, Dialect mode, Dump_Options o, int64_t first_line) {
    // The arena must outlive every dump_node call below; only the finished string leaves this
    // function, never a node.
    Node_Arena arena;
    auto s = std::make_unique<Parse_Session>();
    parse_start(*s, arena, text, first_line, mode, nullptr);
    std::string out;
    for (;;) {
        bool at_end = false;
        Syntax_Node* n = parse_and_or_list(s->p, &at_end);
        if (!s->lx.err.empty())
            return out + "error: " + std::to_string(s->lx.err_line) + ": " + s->lx.err;
        // This has to follow the error check: a null node ends the dump quietly, so a failed parse
        // returning null would otherwise pass for the end of input.
        if (at_end || !n) return out;
        if (!out.empty()) out += "\n";
        out += dump_node(n, o);
    }
}

std::string dump_text_by_lines(std::string_view text, Dialect mode, Dump_Options o) {
    std::string out, buf;
    int64_t line = 1;
    size_t i = 0;
    auto run = [&](bool last) {
        std::string d = dump_text(buf, mode, o, line);
        // A chunk that yields no nodes adds nothing, not even a blank line.
        if (!d.empty()) out += (out.empty() ? "" : "\n") + d;
        // Must run after the dump, which needs the chunk's starting line, and before buf is
        // cleared. Each newline adds one.
        for (char c : buf) line += c == '\n';
        buf.clear();
        return last || d.starts_with("error:") || d.find("\nerror:") != std::string::npos;
    };
    while (i < text.size()) {
        size_t nl = text.find('\n', i);
        // The newline stays with its line, as the line count in run depends on it; a last line
        // without one extends to the end of the text.
        size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        buf.append(text.substr(i, end - i));
        i = end;
        // At the end of the text the chunk is run even if incomplete, so an unfinished construct
        // still reaches the parser.
        if (i >= text.size() || text_complete(buf, mode)) {
            if (run(i >= text.size())) break;
        }
    }
    return out;
}

} // namespace kivosh::test
