// The text runner: parses one top-level command line at a time and runs it before parsing the
// next, so a syntax error further down does not stop the lines before it and a command may
// switch the parsing rules for the lines after it. Entry points: run_text, text_complete.
// Covered by tools/sh/test/run_test.cpp.
#include <new>

#include "tools/sh/parse.h"
#include "tools/sh/run.h"

namespace kivosh {

namespace {

int64_t run_lines(Shell& sh, Tree_Ref tree, int64_t first_line, std::string_view prefix) {
    std::string_view src = tree->text;
    auto session = std::make_unique<Parse_Session>();
    Parse_Session& s = *session;
    parse_start(s, tree->arena, src, first_line, sh.dialect, &sh);

    if (ksh_rules(sh) && !sh.ksh.uses_sh_match && src.find(".sh.match") != std::string_view::npos)
        sh.ksh.uses_sh_match = true;
    if (sh.flow.ctl != Ctl_None) return sh.status;

    size_t echoed = 0; // end of the last line parsed, where -v's next echo begins
    for (;;) {
        parse_set_mode(s, sh.dialect);
        // The nodes of a line that nothing keeps (no function defined in it, no task still
        // running it) are given back before the next line is parsed; not while the lexer still
        // reads an alias value of several lines, which lives in that memory.
        Node_Arena::Mark mark = tree->arena.mark();
        auto give_back = [&] {
            if (tree->refs.load(std::memory_order_acquire) == 1 && s.lx.alias_stack.empty()) {
                tree->arena.rewind(mark);
                s.lx.pending.clear();
            }
        };
        bool at_end = false;
        Syntax_Node* line = parse_and_or_list(s.p, &at_end);
        // Each line's text ends where the next one's begins, whether or not -v was on for it.
        size_t end = std::min(s.p.after_pos, src.size());
        if (sh.opt.verbose && end > echoed) fd_write(sh, 2, src.substr(echoed, end - echoed));
        echoed = std::max(echoed, end);
        if (!s.lx.err.empty()) {
            sh.lineno = s.lx.err_line;
            shell_error(sh, "%.*sSyntax error: %s", int(prefix.size()), prefix.data(),
                        s.lx.err.c_str());
            sh.status = ksh_rules(sh) ? 3 : 2;
            // A script ends, also where the text was run by `eval`, `.` or a trap.
            if (!sh.interactive) sh.flow.ctl = Ctl_Exit;
            return sh.status;
        }
        if (at_end || !line) return sh.status;
        if (sh.opt.noexec) {
            give_back();
            continue;
        }

        auto exec = sh.services.exec_node;
        if (!exec) {
            sh.lineno = line->line;
            shell_error(sh, "commands cannot run in this build of kivosh; -n checks syntax");
            sh.status = 2;
            if (!sh.interactive) sh.flow.ctl = Ctl_Exit;
            return sh.status;
        }
        Tree_Ref outer = sh.running_tree;
        sh.running_tree = tree;
        ++sh.flow.run_depth;
        sh.status = exec(sh, line);
        --sh.flow.run_depth;
        sh.running_tree = outer;
        give_back();
        if (sh.flow.ctl == Ctl_Abandon && sh.flow.run_depth == 0) {
            sh.flow.ctl = Ctl_None;
            sh.flow.expand_error = false;
            continue;
        }
        if (sh.flow.ctl != Ctl_None) return sh.status;
    }
}

} // namespace

int64_t run_tree(Shell& sh, Tree_Ref tree, int64_t first_line, std::string_view prefix) {
    // The boundary where a failed allocation ends: the frames it tore down did not undo their
    // changes, so the counters of this level are put back here (the interactive loop puts back
    // the rest of a top-level command's state).
    const int64_t run_depth = sh.flow.run_depth;
    Tree_Ref running = sh.running_tree;
    try {
        return run_lines(sh, std::move(tree), first_line, prefix);
    } catch (const std::bad_alloc&) {
        sh.flow.run_depth = run_depth;
        sh.running_tree = running;
        out_of_memory(sh);
        return sh.status;
    }
}

int64_t run_text(Shell& sh, std::string_view text, int64_t first_line, std::string_view prefix) {
    return run_tree(sh, tree_new(std::string(text)), first_line, prefix);
}

bool text_complete(std::string_view text, Dialect mode) {
    Node_Arena arena;
    auto session = std::make_unique<Parse_Session>();
    Parse_Session& s = *session;
    parse_start(s, arena, text, 1, mode, nullptr);
    skip_newlines(s.p);
    parse_list(s.p);
    // A final backslash-newline joins the next line to this one; a here-document whose
    // delimiter line has not come yet takes the next lines as its body.
    if (s.lx.continued_at_end || s.lx.heredoc_open) return false;
    if (!has_error(s.p) && s.p.tok.kind != Token_Kind::Eof) unexpected(s.p);
    if (!has_error(s.p)) return true;
    // Text nested past the parser's limit is an error more lines cannot mend.
    if (s.lx.too_deep) return true;
    return s.p.tok.kind != Token_Kind::Eof && s.lx.missing_closer.empty() && s.lx.pos < text.size();
}

} // namespace kivosh
