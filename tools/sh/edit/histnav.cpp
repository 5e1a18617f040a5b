// History commands of the line editor: stepping through the history list, the incremental
// and non-incremental searches, the prefix and substring searches, and the commands that
// insert words of earlier lines. Covered by tools/sh/edit/test/interactive_test.py.
#include <algorithm>

#include "history/secrets.h"
#include "tools/sh/edit/editor.h"

namespace kivosh {

namespace {

// The text of the last accepted search, for an empty search text.
std::string& last_search(Editor& e) { return ed_state(e).last_search; }

const std::vector<std::string>& hist(Editor& e) { return ed_state(e).hist.list; }

// Signed, so that positions can be compared with -1 and stepped below zero without wrapping. A
// hist_pos equal to this length means the line being typed, not an entry.
int64_t hist_len(Editor& e) { return int64_t(hist(e).size()); }

// Removes a whole UTF-8 character: bytes of the form 10xxxxxx are continuations, so it backs up to
// the lead byte. For `é`, stored as C3 A9, both bytes go.
void drop_last_char(std::string& s) {
    if (s.empty()) return;
    size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    s.resize(i);
}

Rl_End f_next_history(Editor& e, int64_t count, unsigned char key);

// A negative count runs the opposite command, which is why f_next_history is declared ahead. Any
// key but an arrow asks for a plain move, which in the history list ignores the typed prefix.
Rl_End f_previous_history(Editor& e, int64_t count, unsigned char key) {
    if (count < 0) return f_next_history(e, -count, key);
    for (int64_t k = 0; k < count; ++k) ed_history_move(e, -1, !e.arrow_key);
    return Rl_End::Go;
}

Rl_End f_next_history(Editor& e, int64_t count, unsigned char key) {
    if (count < 0) return f_previous_history(e, -count, key);
    for (int64_t k = 0; k < count; ++k) ed_history_move(e, 1, !e.arrow_key);
    return Rl_End::Go;
}

Rl_End f_beginning_of_history(Editor& e, int64_t, unsigned char) {
    if (hist_len(e) > 0) hist_save_then(e, 0);
    return Rl_End::Go;
}

// Does nothing when already at the typed line, because saved_line is only brought up to date on
// leaving it and could be older than the text on screen.
Rl_End f_end_of_history(Editor& e, int64_t, unsigned char) {
    if (e.hist_pos != hist_len(e)) {
        e.hist_pos = hist_len(e);
        ed_set(e, e.saved_line);
    }
    return Rl_End::Go;
}

Rl_End f_fetch_history(Editor& e, int64_t count, unsigned char key) {
    if (!e.arg_for_command) return f_end_of_history(e, count, key);
    // A positive count is a 1-based position and a negative one counts from the end: with 5
    // entries 1 gives index 0 and -1 gives index 4. Zero gives 5, which is out of range and rings
    // the bell.
    int64_t i = count > 0 ? count - 1 : hist_len(e) + count;
    if (i < 0 || i >= hist_len(e)) {
        bell(e);
        return Rl_End::Go;
    }
    hist_save_then(e, i);
    return Rl_End::Go;
}

Rl_End f_operate_and_get_next(Editor& e, int64_t, unsigned char) {
    // Only a line recalled from the list has a following entry to note; a newly typed line is just
    // accepted.
    if (e.hist_pos >= 0 && e.hist_pos < hist_len(e))
        ed_state(e).pending_history_index = e.hist_pos + 1;
    return Rl_End::Line;
}

// Finds text in an entry: the last occurrence ending at or before `limit` (reverse) or the
// first starting at or after it (forward); npos when none. Entries are folded only when the
// search ignores case.
size_t find_in(const std::string& entry, const std::string& text, int64_t dir, int64_t limit,
               bool fold) {
    std::string folded;
    if (fold) {
        // Only ASCII letters are folded, one byte for one, so an offset found in the copy is also
        // valid in the entry. The text is not folded here: with `fold` set, the caller must pass
        // it without capitals.
        folded = entry;
        for (char& c : folded)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    const std::string& h = fold ? folded : entry;
    if (dir < 0) {
        // Most entries hold no match: the forward search (memchr-driven) rules them out fast.
        if (limit < int64_t(text.size()) || h.find(text) == std::string::npos)
            return std::string::npos;
        return h.rfind(text, size_t(limit) - text.size());
    }
    return h.find(text, size_t(limit));
}

// Runs its own key loop until a key ends the search. `match` is the index of the entry shown, or
// -1 for none, and `match_off` the byte offset of the text in it. The edited line is only replaced
// on leaving, by take() or by the abort key.
Rl_End isearch(Editor& e, int64_t dir) {
    const std::string start_line = e.line;
    const int64_t start_cursor = e.cursor;
    std::string text;
    int64_t match = -1, match_off = 0, start = hist_len(e);
    bool failed = false;
    const auto& h = hist(e);

    // Looks for the text; `from_current` tries the current match's entry first.
    auto search = [&](bool continuing) {
        if (text.empty()) return;
        std::string t = rl_search_ignore_case(e, text);
        const bool fold = rl_var_on(ed_state(e), "search-ignore-case");
        // A repeated search first looks for another hit in the same entry. Going back, the new hit
        // must end where the current one starts, so the two never overlap; going forward it may
        // start one byte later.
        if (continuing && match >= 0) {
            const std::string& ent = h[size_t(match)];
            size_t at = dir < 0 ? find_in(ent, t, -1, match_off, fold)
                                : find_in(ent, t, 1, match_off + 1, fold);
            if (at != std::string::npos) {
                match_off = int64_t(at);
                failed = false;
                return;
            }
            start = match;
        }
        // `start` itself is not searched, since the first index is start + dir. For a backward
        // search, hist_len therefore means beginning with the newest entry.
        for (int64_t i = start + dir; i >= 0 && i < int64_t(h.size()); i += dir) {
            size_t at = dir < 0 ? find_in(h[size_t(i)], t, -1, int64_t(h[size_t(i)].size()), fold)
                                : find_in(h[size_t(i)], t, 1, 0, fold);
            if (at != std::string::npos) {
                match = i;
                match_off = int64_t(at);
                start = i;
                failed = false;
                return;
            }
        }
        bell(e);
        // match is left as it was, so the prompt reports the failure while the last entry found
        // stays on screen.
        failed = true;
    };
    // Puts the entry on the edit line with the cursor at the start of the hit. Without a match the
    // line is left as the user typed it.
    auto take = [&]() {
        if (match < 0) return;
        e.hist_pos = match;
        ed_set(e, h[size_t(match)]);
        e.cursor = std::min<int64_t>(match_off, int64_t(e.line.size()));
    };

    for (;;) {
        std::string shown = failed ? "(failed " : "(";
        shown += dir < 0 ? "reverse" : "forward";
        shown += "-i-search)`";
        shown += text;
        // Taken before the closing part is added, so the cursor is drawn right after the search
        // text and not after the entry.
        int64_t cur = int64_t(shown.size());
        shown += "': ";
        shown += match >= 0 ? h[size_t(match)] : start_line;
        ed_draw_raw(e, shown, cur);
        Rl_Byte b = rl_byte(e, -1);
        if (!b.ok) return Rl_End::Eof;
        unsigned char c = b.byte;
        if (c == 18 || c == 19) {
            int64_t nd = c == 18 ? -1 : 1;
            // Pressing the search key with no text typed brings back the last accepted one, so two
            // presses in a row repeat the earlier search.
            if (text.empty() && !last_search(e).empty()) text = last_search(e);
            if (match < 0) {
                dir = nd;
                // With no match yet there is no entry to continue in, so the search scans from
                // `start`. With a match, a change of direction only flips `dir`, and the next
                // press of the same key moves.
                search(false);
            } else if (nd != dir) {
                dir = nd;
            } else {
                search(true);
            }
        } else if (c == 8 || c == 127) {
            // A shorter text may match an entry already passed over, so the search begins again
            // from the end of the list that suits `dir`. When the text becomes empty, search()
            // returns at once and the original line is shown.
            drop_last_char(text);
            match = -1;
            start = dir < 0 ? hist_len(e) : -1;
            failed = false;
            search(false);
        } else if (c == 3) {
            return Rl_End::Interrupt;
        } else if (c == 7) {
            ed_set(e, start_line);
            e.cursor = start_cursor;
            bell(e);
            return Rl_End::Go;
        } else if (c == 10 || c == 13) {
            take();
            if (!text.empty()) last_search(e) = text;
            return Rl_End::Line;
        } else if (c == 27) {
            take();
            return Rl_End::Go;
        } else if (c < 32) {
            take();
            // Any other control key ends the search and is pushed back, so it isn't lost and can
            // act on the line just taken.
            rl_push(e, std::string(1, char(c)));
            return Rl_End::Go;
        } else {
            if (text.size() >= kMax_Line) continue;
            text += char(c);
            if (c >= 0xC0) {
                // The lead byte tells how many bytes follow: one below E0, two below F0, otherwise
                // three. They are read before searching so that half a character is never looked
                // up, and the time limit stops a cut-off sequence from holding up the loop.
                int more = c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
                for (int k = 0; k < more; ++k) {
                    Rl_Byte nb = rl_byte(e, 50);
                    if (!nb.ok || nb.timed_out) break;
                    text += char(nb.byte);
                }
            }
            // The current entry is tried again in full before older ones; a text found
            // nowhere leaves the last match shown.
            const int64_t kept = match, kept_off = match_off;
            // Offsets the step that search() takes first: going back from entry 7, start becomes 8
            // and the first entry tried is 7 again. match is cleared so that a failed search can
            // be told from an old hit.
            if (match >= 0) start = match - dir;
            match = -1;
            search(false);
            if (match < 0) match = kept, match_off = kept_off;
        }
    }
}

Rl_End f_reverse_search(Editor& e, int64_t, unsigned char) { return isearch(e, -1); }
Rl_End f_forward_search(Editor& e, int64_t, unsigned char) { return isearch(e, 1); }

// Reads the whole text before searching. A cancelled prompt leaves everything as it was, while an
// accepted empty one repeats the last text. That text is shared with isearch, so either kind of
// search can pick up the other's.
void non_search(Editor& e, int64_t dir, std::string_view prompt) {
    std::string text;
    if (!mini_read(e, prompt, &text)) return;
    if (text.empty()) {
        if (last_search(e).empty()) return;
        text = last_search(e);
    } else {
        last_search(e) = text;
    }
    rl_history_search_step(e, dir, text);
}

Rl_End f_non_reverse(Editor& e, int64_t, unsigned char) {
    non_search(e, -1, "?");
    return Rl_End::Go;
}
Rl_End f_non_forward(Editor& e, int64_t, unsigned char) {
    non_search(e, 1, "/");
    return Rl_End::Go;
}
Rl_End f_non_reverse_again(Editor& e, int64_t, unsigned char) {
    if (!last_search(e).empty()) rl_history_search_step(e, -1, last_search(e));
    return Rl_End::Go;
}
Rl_End f_non_forward_again(Editor& e, int64_t, unsigned char) {
    if (!last_search(e).empty()) rl_history_search_step(e, 1, last_search(e));
    return Rl_End::Go;
}

// Steps to entries that begin with, or with `substring` contain, the text before the cursor. With
// the cursor at column 0 that text is empty and matches every entry.
void hsearch(Editor& e, int64_t count, int64_t dir, bool substring) {
    // The text is taken only on the first of a run of these commands. Later in the run e.line
    // already holds a recalled entry, and searching for its beginning would narrow the search at
    // each press.
    if (!e.prev_hsearched) {
        e.hsearch_text = e.line.substr(0, size_t(e.cursor));
        e.hsearch_cursor = e.cursor;
    }
    e.hsearched = true;
    const auto& h = hist(e);
    // Zero and negative counts make one step; they don't reverse the direction.
    for (int64_t k = 0; k < (count < 2 ? 1 : count); ++k) {
        int64_t i = e.hist_pos + dir;
        for (;; i += dir) {
            if (i < 0 || i >= int64_t(h.size())) {
                // Past the oldest entry, or forward from the typed line, there is nowhere to go:
                // the bell rings and the steps already made stand. Forward past the newest entry
                // returns to the typed line and its original cursor instead.
                if (dir < 0 || e.hist_pos == hist_len(e)) {
                    bell(e);
                    return;
                }
                e.hist_pos = hist_len(e);
                e.line = e.saved_line;
                e.cursor = std::min<int64_t>(e.hsearch_cursor, int64_t(e.line.size()));
                return;
            }
            const std::string& ent = h[size_t(i)];
            bool ok = substring ? ent.find(e.hsearch_text) != std::string::npos
                                : ent.rfind(e.hsearch_text, 0) == 0;
            // Entries equal to the line shown are skipped, so each step visibly changes the line
            // even over a run of identical commands.
            if (ok && ent != e.line) break;
        }
        hist_save_then(e, i);
    }
}

Rl_End f_hs_backward(Editor& e, int64_t count, unsigned char) {
    hsearch(e, count, -1, false);
    return Rl_End::Go;
}
Rl_End f_hs_forward(Editor& e, int64_t count, unsigned char) {
    hsearch(e, count, 1, false);
    return Rl_End::Go;
}
Rl_End f_hss_backward(Editor& e, int64_t count, unsigned char) {
    hsearch(e, count, -1, true);
    return Rl_End::Go;
}
Rl_End f_hss_forward(Editor& e, int64_t count, unsigned char) {
    hsearch(e, count, 1, true);
    return Rl_End::Go;
}

// Repeating the command replaces the inserted word with one from the next entry along.
// last_arg_index, last_arg_step and the span from last_arg_start to last_arg_end carry the run
// from call to call.
Rl_End f_insert_last_argument(Editor& e, int64_t count, unsigned char) {
    if (e.prev_arg_yanked) {
        e.last_arg_index += e.last_arg_step;
    } else {
        e.last_arg_index = hist_len(e) - 1;
        e.last_arg_step = -1;
        e.last_arg_start = e.last_arg_end = e.cursor;
    }
    if (e.arg_for_command && count < 0) e.last_arg_step = -e.last_arg_step;
    // Set before the checks below, so that a call that only rings the bell still counts as part of
    // the run.
    e.arg_yanked = true;
    if (e.last_arg_index < 0 || e.last_arg_index >= hist_len(e)) {
        // Takes the step back at the end of the list: from index 0 with step -1 the call reaches
        // -1, rings and returns to 0, so repeated presses don't drift further away.
        e.last_arg_index -= e.last_arg_step;
        bell(e);
        return Rl_End::Go;
    }
    std::vector<std::string_view> w = hist_words(hist(e)[size_t(e.last_arg_index)]);
    int64_t from_end = e.arg_for_command ? (count < 0 ? -count : count) : 1;
    if (w.empty() || from_end > int64_t(w.size())) {
        // The index has already moved, so an entry with too few words rings once and the next
        // press goes on past it.
        bell(e);
        return Rl_End::Go;
    }
    std::string word(w[w.size() - size_t(from_end)]);
    ed_save_undo(e);
    // Removes the word put in by the previous call; on the first call the span is empty. The undo
    // state is saved before this, so that it covers the removal and the insertion together.
    ed_delete(e, e.last_arg_start, e.last_arg_end);
    e.cursor = e.last_arg_start;
    ed_insert(e, word);
    e.last_arg_end = e.cursor;
    return Rl_End::Go;
}

// Always takes from the newest entry. Word 0 is the command, so the default of 1 is its first
// argument, and negative counts run from the end: with 4 words, -1 gives word 3.
Rl_End f_yank_nth_arg(Editor& e, int64_t count, unsigned char) {
    if (hist(e).empty()) {
        bell(e);
        return Rl_End::Go;
    }
    std::vector<std::string_view> w = hist_words(hist(e).back());
    int64_t n = e.arg_for_command ? count : 1;
    if (n < 0) n += int64_t(w.size());
    if (w.empty() || n < 0 || n >= int64_t(w.size())) {
        bell(e);
        return Rl_End::Go;
    }
    ed_save_undo(e);
    ed_insert(e, w[size_t(n)]);
    return Rl_End::Go;
}

struct Named {
    const char* name;
    Rl_Command proc;
};

// Several names may share one function. The table is a template argument of rl_find_named, so it
// has to be a constant with static storage and can't be moved into a function as a plain local.
constexpr Named kCommands[] = {
    {"beginning-of-history", f_beginning_of_history},
    {"end-of-history", f_end_of_history},
    {"fetch-history", f_fetch_history},
    {"vi-fetch-history", f_fetch_history},
    {"forward-search-history", f_forward_search},
    {"reverse-search-history", f_reverse_search},
    {"history-search-backward", f_hs_backward},
    {"history-search-forward", f_hs_forward},
    {"history-substring-search-backward", f_hss_backward},
    {"history-substring-search-forward", f_hss_forward},
    {"insert-last-argument", f_insert_last_argument},
    {"yank-last-arg", f_insert_last_argument},
    {"yank-nth-arg", f_yank_nth_arg},
    {"next-history", f_next_history},
    {"previous-history", f_previous_history},
    {"non-incremental-forward-search-history", f_non_forward},
    {"non-incremental-forward-search-history-again", f_non_forward_again},
    {"non-incremental-reverse-search-history", f_non_reverse},
    {"non-incremental-reverse-search-history-again", f_non_reverse_again},
    {"operate-and-get-next", f_operate_and_get_next},
};

} // namespace

void hist_save_then(Editor& e, int64_t index) {
    // The typed line is saved only on leaving it, before the position and text change. Moving from
    // one entry to another must not overwrite it, or the way back down would lose what was typed.
    // An index outside the list shows an empty line.
    if (e.hist_pos == hist_len(e)) e.saved_line = e.line;
    e.hist_pos = index;
    ed_set(e, index >= 0 && index < hist_len(e) ? std::string_view(hist(e)[size_t(index)])
                                                : std::string_view());
}

namespace {

// A candidate of the shared walk: longer text that begins with the typed line, not yet offered.
bool walk_accept(const Editor& e, const std::string& text) {
    // saved_line is both the prefix and the text at position -1, so an equal entry is refused
    // because it would look like a key that did nothing. walk_seen covers both sources, so a
    // command found in this session isn't offered again from the shared history.
    return !text.empty() && text != e.saved_line && text.starts_with(e.saved_line) &&
           !e.walk_seen.count(text);
}

// Position -1 is the typed line and 0 the first candidate found, so higher positions lie further
// back.
void walk_show(Editor& e) {
    ed_set(e, e.walk_pos < 0 ? e.saved_line : e.walk_list[size_t(e.walk_pos)]);
}

// Finds the next candidate: this shell's own lines of this session first, then the shared
// history. False when there is none (or the shared history is busy: the next key tries again).
bool walk_extend(Editor& e) {
    const auto& h = hist(e);
    // Entries before the mark are not taken from the local list; a negative mark is raised to 0 so
    // that the whole list can be walked.
    const int64_t mark = std::max<int64_t>(hist_start_mark(*e.shell), 0);
    while (e.walk_local >= mark && e.walk_local < int64_t(h.size())) {
        // The index moves down whether or not the entry is accepted, so each local entry is
        // examined once per walk. Those that looks_secret flags are passed over here but stay in
        // the list.
        const std::string& entry = h[size_t(e.walk_local--)];
        if (walk_accept(e, entry) && !history::looks_secret(entry, {})) {
            e.walk_seen.insert(entry);
            e.walk_list.push_back(entry);
            return true;
        }
    }
    std::string text;
    bool busy = false;
    while (shared_walk_next(e.walk, &text, &busy)) {
        if (walk_accept(e, text)) {
            // The insert has to come first, because the move in the next statement leaves text
            // without a usable value.
            e.walk_seen.insert(text);
            e.walk_list.push_back(std::move(text));
            return true;
        }
    }
    return false;
}

} // namespace

void ed_history_move(Editor& e, int64_t dir, bool plain) {
    // While the terminal records history the arrows walk its shared history, newest first,
    // each command once, those that begin with the typed line.
    if (records_history(*e.shell) && (e.walk_active || e.hist_pos >= hist_len(e))) {
        if (!e.walk_active) {
            if (dir > 0) return;
            // If the walk can't start, walk_active stays false and control falls through to the
            // ordinary list below, so the key still works.
            if (shared_walk_start(e.walk, e.line)) {
                e.walk_active = true;
                e.hist_pos = hist_len(e);
                e.saved_line = e.hist_prefix = e.line;
                e.walk_list.clear();
                e.walk_seen.clear();
                e.walk_pos = -1;
                // Local candidates start from the newest entry. The lists are cleared above
                // because they may hold candidates for an earlier typed line.
                e.walk_local = hist_len(e) - 1;
            }
        }
        if (e.walk_active) {
            if (dir > 0) {
                if (e.walk_pos < 0) return;
                --e.walk_pos;
                walk_show(e);
            } else if (e.walk_pos + 1 < int64_t(e.walk_list.size()) || walk_extend(e)) {
                ++e.walk_pos;
                walk_show(e);
            }
            return;
        }
    }
    const auto& h = hist(e);
    // The typed line and prefix are captured only when leaving the end of the list, so further
    // steps keep filtering by what was first typed. A plain move uses an empty prefix, which every
    // entry matches.
    if (e.hist_pos >= hist_len(e)) {
        e.hist_pos = hist_len(e);
        e.saved_line = e.line;
        e.hist_prefix = plain ? std::string() : e.line;
    }
    for (int64_t i = e.hist_pos + dir;; i += dir) {
        // Before the oldest match nothing changes, neither position nor line. Past the newest
        // entry the typed line comes back.
        if (i < 0) return;
        if (i >= int64_t(h.size())) {
            e.hist_pos = hist_len(e);
            ed_set(e, e.saved_line);
            return;
        }
        const std::string& ent = h[size_t(i)];
        // Entries equal to the current line are skipped, so a run of repeated commands takes one
        // key press.
        if (ent.rfind(e.hist_prefix, 0) == 0 && ent != e.line) {
            e.hist_pos = i;
            ed_set(e, ent);
            return;
        }
    }
}

// Reads a short text on a prompt line of its own. True means it was accepted, even if empty, and
// non_search relies on that to tell "repeat the last text" from a cancelled prompt. When
// cancelled, out is left empty.
bool mini_read(Editor& e, std::string_view prompt, std::string* out) {
    out->clear();
    for (;;) {
        std::string shown = std::string(prompt) + *out;
        ed_draw_raw(e, shown, int64_t(shown.size()));
        Rl_Byte b = rl_byte(e, -1);
        if (!b.ok || b.byte == 3 || b.byte == 7) {
            out->clear();
            return false;
        }
        if (b.byte == 8 || b.byte == 127) {
            // Erasing with nothing left to erase cancels the prompt.
            if (out->empty()) return false;
            drop_last_char(*out);
        } else if (b.byte == 10 || b.byte == 13) {
            return true;
        } else if (b.byte == 21) {
            out->clear();
        } else if (b.byte >= 32 && out->size() < kMax_Line) {
            *out += char(b.byte);
        }
    }
}

Rl_Command rl_history_command(std::string_view name) { return rl_find_named<kCommands>(name); }

} // namespace kivosh
