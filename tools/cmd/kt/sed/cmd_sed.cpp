// sed: the stream editor. Options and the script's assembly, the reader that keeps one line
// ahead (so "$" is known), the cycle, every command, pattern matching and substitution.
// The parser is cmd_sed_parse.cpp, the files written and edited cmd_sed_files.cpp.
// Rows in tools/cmd/test/sed_test.cpp.
#include <cstdlib>
#include <cstring>

#include "regex/chars.h"
#include "regex/unicode.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/run.h"
#include "tools/cmd/kt/sed/cmd_sed.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace sed {
namespace {

// The last column is the id that sed_main switches on, so rows sharing an id are synonyms: -E and
// -r are both 4. A new option needs an unused id and a case there.
constexpr Opt_Spec sed_opts[] = {
    {'n', "quiet", Opt_Arg::None, 1},
    {0, "silent", Opt_Arg::None, 1},
    {'e', "expression", Opt_Arg::Required, 2},
    {'f', "file", Opt_Arg::Required, 3},
    {'E', "regexp-extended", Opt_Arg::None, 4},
    {'r', "", Opt_Arg::None, 4},
    {'i', "in-place", Opt_Arg::Optional, 5},
    {'s', "separate", Opt_Arg::None, 6},
    {'z', "null-data", Opt_Arg::None, 7},
    {'u', "unbuffered", Opt_Arg::None, 8},
    {'l', "line-length", Opt_Arg::Required, 9},
    {0, "posix", Opt_Arg::None, 10},
    {0, "sandbox", Opt_Arg::None, 11},
    {0, "follow-symlinks", Opt_Arg::None, 12},
    {0, "debug", Opt_Arg::None, 13},
    {'b', "binary", Opt_Arg::None, 14},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr char sed_help[] =
    "Usage: sed [OPTION]... {script-only-if-no-other-script} [input-file]...\n"
    "\n"
    "  -n, --quiet, --silent\n"
    "                 print only what the script prints\n"
    "      --debug\n"
    "                 accepted; changes nothing\n"
    "  -e script, --expression=script\n"
    "                 append script to the commands to run\n"
    "  -f script-file, --file=script-file\n"
    "                 append the commands of script-file (- for standard input)\n"
    "  --follow-symlinks\n"
    "                 with -i, edit the file a symbolic link leads to\n"
    "  -i[SUFFIX], --in-place[=SUFFIX]\n"
    "                 edit the files themselves; keep the old ones with SUFFIX if given\n"
    "  -l N, --line-length=N\n"
    "                 wrap the output of the l command at N columns (0: never)\n"
    "  --posix\n"
    "                 keep to the portable command set\n"
    "  -E, -r, --regexp-extended\n"
    "                 read patterns as extended regular expressions\n"
    "  -s, --separate\n"
    "                 treat each file as a stream of its own\n"
    "      --sandbox\n"
    "                 refuse the e, r and w commands\n"
    "  -u, --unbuffered\n"
    "                 read little at a time and write each line at once\n"
    "  -z, --null-data\n"
    "                 lines end with a NUL byte instead of a newline\n"
    "      --help     show this help\n"
    "      --version  show the version\n"
    "\n"
    "Without -e, --expression, -f or --file, the first operand is the script.\n"
    "The other operands are the input files; with none, standard input is read.\n";

// Also the measure of a long line: take_next and release_long_line start their special handling
// around four times this, 1 MiB.
constexpr size_t Read_Step = 262144;

// ---- output -------------------------------------------------------------------------------

void emit(Tool_Ctx& cx, Sed& s, std::string_view b) {
    if (s.ip.active) ip_emit(s, b);
    else out_bytes(cx, b);
}

// A last input line that lacks its separator is printed without one, and the separator stays owed
// until more output follows. For the input "a" with no newline, `sed p` prints "a", then the owed
// newline, then "a", and the output again ends without one.
void put_missing_newline(Tool_Ctx& cx, Sed& s) {
    if (s.missing_newline) {
        emit(cx, s, std::string_view(&s.separator, 1));
        s.missing_newline = false;
    }
}

// Does not settle an owed separator itself, so callers run put_missing_newline first; without that
// two lines would run together.
void print_ps(Tool_Ctx& cx, Sed& s) {
    emit(cx, s, s.ps);
    if (s.ps_has_sep) emit(cx, s, std::string_view(&s.separator, 1));
    else s.missing_newline = true;
}

void autoprint(Tool_Ctx& cx, Sed& s) {
    put_missing_newline(cx, s);
    print_ps(cx, s);
    if (s.unbuffered && !s.ip.active) out_flush(cx);
}

// For text that is not an input line, such as the number printed by "=", which gets its separator
// whatever the current line ended with.
void print_line(Tool_Ctx& cx, Sed& s, std::string_view text) {
    put_missing_newline(cx, s);
    emit(cx, s, text);
    emit(cx, s, std::string_view(&s.separator, 1));
}

// ---- input --------------------------------------------------------------------------------

void close_input(Sed& s) {
    s.input_file.close();
    s.input = nullptr;
    s.input_seekable = -1;
}

// Leaves standard input just after the last line the script took, for whoever reads it next
// (`(sed 1q; cat) < file`): a seekable one is moved back over what was read ahead.
void give_back_unread(Tool_Ctx& cx, Sed& s) {
    if (s.input != &cx.in) return;
    int64_t at = stream_tell(s.input);
    if (at < 0) return;
    // The unread part starts at the line held ahead, or at rstart when there is none. With the 6
    // bytes "1\n2\n3\n" read in one go, `1q` finds the stream at 6 and the next line at offset 2,
    // so it seeks to 6 - 4 = 2.
    size_t from = s.have_next ? size_t(s.next_line.data() - s.read_buf.data()) : s.rstart;
    stream_seek(s.input, at - int64_t(s.rend - from));
}

// Leaves the next line in next_line, or have_next false. Unread bytes lie from rstart up to rend,
// and those before rscanned are known to hold no separator. next_line is a view into read_buf, so
// its bytes must be taken before the next call, which may move or grow the buffer.
void read_from_cur(Tool_Ctx& cx, Sed& s) {
    s.have_next = false;
    for (;;) {
        if (!s.input) {
            // With -s or -i the reader stops at the end of a file, and sed_main opens the next one
            // itself; that makes "$" the last line of each file.
            if (s.separate || !next_input(cx, s)) return;
        }
        // Fetched anew on each turn, because growing the buffer below can move it.
        const char* base = s.read_buf.data();
        if (s.rscanned < s.rend) {
            const void* hit = std::memchr(base + s.rscanned, s.separator, s.rend - s.rscanned);
            if (hit) {
                size_t at = size_t(static_cast<const char*>(hit) - base);
                s.next_line = std::string_view(base + s.rstart, at - s.rstart);
                s.next_has_sep = true;
                s.rstart = s.rscanned = at + 1;
                s.have_next = true;
                s.next_name = s.input_name;
                return;
            }
            // Remembers what was searched, so a long line that arrives over many reads is scanned
            // once and not from its start after each read.
            s.rscanned = s.rend;
        }
        if (s.input_ended) {
            // Bytes after the last separator still make a line; next_has_sep false is what later
            // makes print_ps leave the separator owed. With nothing left over, the input is closed
            // and the next one tried.
            if (s.rstart < s.rend) {
                s.next_line = std::string_view(base + s.rstart, s.rend - s.rstart);
                s.next_has_sep = false;
                s.rstart = s.rscanned = s.rend;
                s.have_next = true;
                s.next_name = s.input_name;
                return;
            }
            close_input(s);
            if (s.separate) return;
            continue;
        }
        // Keep the unread bytes at the front and read more after them.
        size_t keep = s.rend - s.rstart;
        if (s.rstart) std::memmove(s.read_buf.data(), base + s.rstart, keep);
        s.rscanned -= s.rstart;
        s.rstart = 0;
        s.rend = keep;
        // Unbuffered from a pipe, a byte at a time, so that no byte past the line is taken
        // from whoever reads it next.
        if (s.unbuffered && s.input_seekable < 0) s.input_seekable = stream_tell(s.input) >= 0;
        size_t step = !s.unbuffered ? Read_Step : s.input_seekable ? 4096 : 1;
        // A line longer than the buffer: reads as large as what is held, so a long line takes
        // few reads and few moves of the buffer.
        if (!s.unbuffered) step = std::max(step, keep);
        if (s.read_buf.size() < keep + step) {
            // Grown without clearing the new room, which the read fills.
            s.read_buf.resize_and_overwrite(keep + step, [](char*, size_t n) { return n; });
        }
        Io_Result r = in_read(cx, s.input, s.read_buf.data() + keep, step);
        if (r.err) {
            fail(cx, "read error on %s: %s", s.input_name == "-" ? "stdin" : s.input_name.c_str(),
                 std::string(err_text(r.err)).c_str());
            // A read error is reported and then handled like the end of the input: bytes already
            // held are still processed, and the exit status becomes 2 unless q or Q gives another.
            s.status = 2;
            s.input_ended = true;
        } else if (r.count == 0) {
            s.input_ended = true;
        } else {
            s.rend += size_t(r.count);
        }
    }
}

// After a long line was taken into the pattern space, the read buffer that held it gives its
// memory back, keeping only the bytes not yet read: a 2 GiB line is then held once, not twice.
void release_long_line(Sed& s) {
    // Acts when the buffer has more than 1 MiB of room and at most 256 KiB is unread, so the copy
    // is small beside the memory given back. next_line is not adjusted, which is why advance calls
    // this after the line was taken and before another is read.
    if (s.read_buf.capacity() <= 4 * Read_Step || s.rend - s.rstart > Read_Step) return;
    size_t keep = s.rend - s.rstart;
    std::string rest(s.read_buf, s.rstart, keep);
    s.read_buf = std::move(rest);
    s.rscanned -= s.rstart;
    s.rstart = 0;
    s.rend = keep;
}

// After the line ahead was taken: the next one is read ahead, except unbuffered from a pipe,
// where it waits until something asks whether there is one (so `sed -u 1q` leaves line 2 to
// whoever reads the pipe next).
void advance(Tool_Ctx& cx, Sed& s) {
    release_long_line(s);
    if (s.unbuffered && s.input) {
        // The value is -1 until the stream has been asked; the answer then holds until close_input
        // resets it.
        if (s.input_seekable < 0) s.input_seekable = stream_tell(s.input) >= 0;
        if (!s.input_seekable) {
            s.have_next = false;
            s.next_pending = true;
            return;
        }
    }
    read_from_cur(cx, s);
}

// Whether a line follows the one in the pattern space.
bool has_next(Tool_Ctx& cx, Sed& s) {
    // Settles a read that advance put off. On a pipe this can block until data or the end arrives,
    // so call it where the answer is really needed, as "$", n, N and the main loops do.
    if (s.next_pending) {
        s.next_pending = false;
        read_from_cur(cx, s);
    }
    return s.have_next;
}

// Needs a line ahead, so has_next must have returned true. The name and the separator flag are
// copied along with the text before advance runs, since advance replaces the next_ fields.
void take_next(Tool_Ctx& cx, Sed& s) {
    if (s.next_line.size() >= 4 * Read_Step) {
        // A long line becomes the pattern space where it lies, without a copy; the bytes read
        // past it move to a buffer of their own.
        size_t off = size_t(s.next_line.data() - s.read_buf.data()), len = s.next_line.size();
        // The unread bytes are saved first because the swap gives the whole buffer to the pattern
        // space. The erase then drops what lies before the line, and the resize cuts off the
        // separator and everything after it.
        std::string rest(s.read_buf, s.rstart, s.rend - s.rstart);
        std::swap(s.ps, s.read_buf);
        if (off) s.ps.erase(0, off);
        s.ps.resize(len);
        s.read_buf = std::move(rest);
        // The saved bytes now start at 0, so the offsets shift by the old rstart to keep pointing
        // at the same data.
        s.rscanned -= s.rstart;
        s.rstart = 0;
        s.rend = s.read_buf.size();
    } else {
        s.ps.assign(s.next_line);
    }
    s.ps_has_sep = s.next_has_sep;
    s.cur_name = s.next_name;
    s.line_number++;
    advance(cx, s);
}

// ---- matching -----------------------------------------------------------------------------

[[noreturn]] void no_previous(Tool_Ctx& cx) {
    fail(cx, "-e expression #1, char 0: no previous regular expression");
    finish(cx, 1);
}

// An empty pattern means the last one used while running, not the last one written in the script,
// so each use is remembered here: in `/a/s//b/` the substitution searches for "a". With none used
// before, the command ends with status 1.
Sed_Regex* pick(Tool_Ctx& cx, Sed& s, Sed_Regex* re) {
    if (!re) re = s.last_regex;
    if (!re) no_previous(cx);
    s.last_regex = re;
    return re;
}

bool has_literal(std::string_view text, const std::string& lit) {
    return memmem(text.data(), text.size(), lit.data(), lit.size()) != nullptr;
}

// The cheap tests come first. `required` is text that each match contains, so its absence settles
// the matter without the engine. Kinds 2 and 3 are a lone start or end anchor, which fits any
// pattern space, even an empty one; kind 1 is a single byte out of a set.
bool match_ps(Tool_Ctx& cx, Sed& s, Sed_Regex* given) {
    Sed_Regex* re = pick(cx, s, given);
    if (re->is_literal) return has_literal(s.ps, re->literal);
    if (!re->required.empty() && !has_literal(s.ps, re->required)) return false;
    if (re->kind == 2 || re->kind == 3) return true;
    if (re->kind == 1) {
        for (char c : s.ps)
            if (re->byteset.has(uint8_t(c))) return true;
        return false;
    }
    return rx::is_match(*re->rx, s.ps);
}

// ---- substitution -------------------------------------------------------------------------

size_t char_len_at(const Sed& s, std::string_view t, size_t i) {
    // Gives the length of the character at `i`, which must lie inside the text, so that stepping
    // over an empty match does not split a UTF-8 character.
    if (!s.utf8 || (unsigned char)t[i] < 0x80) return 1;
    return size_t(
        regex::char_len(reinterpret_cast<const uint8_t*>(t.data()) + i, int64_t(t.size() - i)));
}

void put_cased(Sed& s, std::string_view text, char persistent, char& once) {
    if (!persistent && !once) {
        s.result.append(text);
        return;
    }
    for (size_t i = 0; i < text.size();) {
        auto b = (unsigned char)text[i];
        int32_t cp = b;
        size_t len = 1;
        if (b >= 0x80) {
            regex::Decoded d{-1, 1};
            if (s.utf8)
                d = regex::decode_multi(reinterpret_cast<const uint8_t*>(text.data()) + i,
                                        int64_t(text.size() - i));
            // A byte that starts no valid character, or one from 0x80 up outside UTF-8, is copied
            // unchanged and still uses up the one-shot.
            if (d.cp < 0) {
                s.result += char(b);
                once = 0;
                i++;
                continue;
            }
            cp = d.cp;
            len = size_t(d.len);
        }
        // After a one-shot \u or \l without \U or \L, the other characters stay as they are.
        char op = once ? once : persistent;
        once = 0;
        bool up = op == 'U' || op == 'u';
        if (op && cp < 128) {
            if (up && cp >= 'a' && cp <= 'z') cp -= 32;
            if (!up && cp >= 'A' && cp <= 'Z') cp += 32;
        } else if (op) {
            cp = up ? regex::simple_upper(cp) : regex::simple_lower(cp);
        }
        // Tested again on the mapped value, because a case mapping can lead into ASCII: U+017F
        // becomes "S" in upper case.
        if (cp < 128) {
            s.result += char(cp);
        } else {
            uint8_t enc[4];
            int n = regex::utf8_put(cp, enc);
            s.result.append(reinterpret_cast<char*>(enc), size_t(n));
        }
        i += len;
    }
}

void run_eval(Tool_Ctx& cx, Sed& s) {
    std::string out = fs_process_exec(cx, s.ps);
    // One trailing newline goes, since the pattern space holds a line without its separator;
    // further newlines stay.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    s.ps = std::move(out);
}

// Builds the new text in s.result while `ps`, a view of s.ps, stays unchanged for searching. `pos`
// is how far the input has been copied, `prev_end` where the last match ended and `count` how many
// were seen. If nothing gets replaced, the pattern space and the `replaced` flag stay as they
// were.
void do_s(Tool_Ctx& cx, Sed& s, Sed_Cmd& c) {
    Sed_Regex* re = pick(cx, s, c.regex);
    std::string_view ps = s.ps;
    const std::string& lit = re->is_literal ? re->literal : re->required;
    if (!lit.empty() && !has_literal(ps, lit)) return;
    s.result.clear();
    int64_t slots[20];
    // Ten pairs hold the whole match and groups 1 to 9. Patterns with more groups get just these,
    // through find_caps's path for short arrays.
    size_t nslots = size_t(2 * std::min<int64_t>(re->groups + 1, 10));
    size_t pos = 0;
    int64_t prev_end = -1, count = 0;
    bool did = false;
    const size_t n = ps.size();
    for (;;) {
        int64_t ms, me;
        if (re->is_literal) {
            const void* h =
                pos <= n ? memmem(ps.data() + pos, n - pos, lit.data(), lit.size()) : nullptr;
            if (!h) break;
            ms = static_cast<const char*>(h) - ps.data();
            me = ms + int64_t(lit.size());
        } else if (re->kind == 2) {
            // A lone start anchor matches once, at offset 0. With the g flag the second turn
            // arrives with a larger `pos` and ends here.
            if (pos != 0) break;
            ms = me = 0;
        } else if (re->kind == 3) {
            ms = me = int64_t(n);
        } else if (re->kind == 1) {
            size_t i = pos;
            while (i < n && !re->byteset.has(uint8_t(ps[i]))) i++;
            if (i >= n) break;
            ms = int64_t(i);
            me = ms + 1;
        } else {
            if (!rx::find_caps(*re->rx, ps, int64_t(pos), std::span(slots, nslots))) break;
            ms = slots[0];
            me = slots[1];
        }
        if (ms == me && ms == prev_end) {
            if (size_t(prev_end) >= n) break;
            size_t l = char_len_at(s, ps, pos);
            s.result.append(ps.substr(pos, l));
            pos += l;
            continue;
        }
        count++;
        // A match before the wanted one is copied as it is. `s/a/X/2` on "aaa" copies the first,
        // replaces the second, leaves the loop and appends the rest: "aXa". With 2g the result is
        // "aXX".
        if (count < c.occurrence || (count > c.occurrence && !c.global)) {
            s.result.append(ps.substr(pos, size_t(me) - pos));
        } else {
            s.result.append(ps.substr(pos, size_t(ms) - pos));
            did = true;
            char persistent = 0, once = 0;
            for (const Repl_Part& p : c.parts) {
                switch (p.kind) {
                case Repl_Part::Case:
                    if (p.case_op == 'U' || p.case_op == 'L') {
                        persistent = p.case_op;
                        once = 0;
                    } else if (p.case_op == 'E') {
                        persistent = once = 0;
                    } else {
                        once = p.case_op;
                    }
                    break;
                case Repl_Part::Literal: put_cased(s, p.text, persistent, once); break;
                case Repl_Part::Group: {
                    int64_t gs, ge;
                    if (p.group == 0) {
                        gs = ms;
                        ge = me;
                    } else if (re->kind == 0 && !re->is_literal &&
                               size_t(2 * p.group + 1) < nslots && slots[2 * p.group] >= 0) {
                        gs = slots[2 * p.group];
                        ge = slots[2 * p.group + 1];
                    } else {
                        // A group that took no part in the match has -1 in its slot and adds
                        // nothing to the result.
                        break;
                    }
                    put_cased(s, ps.substr(size_t(gs), size_t(ge - gs)), persistent, once);
                    break;
                }
                }
            }
        }
        // After an empty match one character is copied and passed over; otherwise the next search
        // would start at the same place. At the end of the text there is nothing to pass, so the
        // loop ends.
        if (ms == me) {
            if (size_t(me) >= n) {
                pos = n;
                break;
            }
            size_t l = char_len_at(s, ps, size_t(me));
            s.result.append(ps.substr(size_t(me), l));
            pos = size_t(me) + l;
        } else {
            pos = size_t(me);
        }
        if ((count >= c.occurrence && !c.global) || pos > n) break;
        prev_end = me;
    }
    if (!did) return;
    if (pos < n) s.result.append(ps.substr(pos));
    // Swapping keeps the memory of both strings for later lines. From here on `ps` no longer shows
    // the pattern space and must not be used.
    std::swap(s.result, s.ps);
    s.replaced = true;
    // Evaluation comes before the printing and the w file, so both get the command's output and
    // not the command.
    if (c.eval) {
        put_missing_newline(cx, s);
        run_eval(cx, s);
    }
    for (int i = 0; i < c.print_count; i++) {
        put_missing_newline(cx, s);
        print_ps(cx, s);
    }
    if (c.out) write_out(cx, s, c.out, s.ps);
}

// ---- commands -----------------------------------------------------------------------------

// The whole of the file `r` names goes out (nothing when it cannot be read).
void emit_file(Tool_Ctx& cx, Sed& s, const std::string& name) {
    std::string content;
    if (name == "-" || name == "/dev/stdin") {
        // The block read comes from cx.alloc and is given back with its exact size after the copy.
        auto r = read_whole(cx, &cx.in, cx.alloc);
        if (r) {
            content.assign(r->data(), r->size());
            base::mem_free(cx.alloc, const_cast<char*>(r->data()), r->size());
        }
    } else if (auto h = fs_open(cx, name, Open_Read, 0)) {
        auto r = read_whole(cx, h->stream(), cx.alloc);
        if (r) {
            content.assign(r->data(), r->size());
            base::mem_free(cx.alloc, const_cast<char*>(r->data()), r->size());
        }
    }
    if (!content.empty()) {
        put_missing_newline(cx, s);
        emit(cx, s, content);
    }
}

// Puts out what a, r and R queued, in the order they ran. It has to follow the autoprint, since
// the text belongs below the line. Commands that end the cycle early call it themselves, because
// cycle does so just for End::List.
void flush_appends(Tool_Ctx& cx, Sed& s) {
    for (Append_Item& a : s.appends) {
        if (!a.is_file) {
            put_missing_newline(cx, s);
            emit(cx, s, a.text);
        } else if (!a.rfile) {
            emit_file(cx, s, a.text);
        } else {
            Read_File& f = *a.rfile;
            // The position lives in the Read_File, so each R on it takes up where the last one
            // stopped; once the file is used up, nothing is added. A last line without a newline
            // is given one.
            if (!f.loaded || f.pos >= f.content.size()) continue;
            put_missing_newline(cx, s);
            size_t nl = f.content.find('\n', f.pos);
            if (nl != std::string::npos) {
                emit(cx, s, std::string_view(f.content).substr(f.pos, nl + 1 - f.pos));
                f.pos = nl + 1;
            } else {
                emit(cx, s, std::string_view(f.content).substr(f.pos));
                emit(cx, s, "\n");
                f.pos = f.content.size();
            }
        }
    }
    s.appends.clear();
}

void list_ps(Tool_Ctx& cx, Sed& s, const Sed_Cmd& c) {
    put_missing_newline(cx, s);
    int64_t width = c.has_number ? c.number : s.line_length;
    std::string out;
    out.reserve(s.ps.size() * 2 + 8);
    int64_t col = 0;
    std::string_view ps = s.ps;
    for (size_t i = 0; i < ps.size();) {
        auto b = (unsigned char)ps[i];
        char buf[8];
        std::string_view r;
        size_t take = 1;
        if (b >= 7 && b <= 13) {
            buf[0] = '\\';
            // Bytes 7 to 13 index the string of escape letters: a tab is 9, 9 - 7 = 2, which picks
            // "t".
            buf[1] = "abtnvfr"[b - 7];
            r = std::string_view(buf, 2);
        } else if (b == '\\') {
            r = "\\\\";
        } else if (b >= 0x20 && b < 0x7F) {
            buf[0] = char(b);
            r = std::string_view(buf, 1);
        } else {
            regex::Decoded d{-1, 1};
            if (s.utf8 && b >= 0x80)
                d = regex::decode_multi(reinterpret_cast<const uint8_t*>(ps.data()) + i,
                                        int64_t(ps.size() - i));
            // The visible characters from U+00A1 to U+00FF are shown as they are, their two bytes
            // counting as one column. Other characters outside ASCII go out byte by byte in octal.
            if (d.cp >= 0xA1 && d.cp <= 0xFF && d.cp != 0xAD) {
                r = ps.substr(i, size_t(d.len));
                take = size_t(d.len);
            } else {
                buf[0] = '\\';
                // Three octal digits, from the top bits down: byte 27 gives 0, 3 and 3, written
                // \033.
                buf[1] = char('0' + (b >> 6));
                buf[2] = char('0' + ((b >> 3) & 7));
                buf[3] = char('0' + (b & 7));
                r = std::string_view(buf, 4);
            }
        }
        int64_t w = take > 1 ? 1 : int64_t(r.size());
        // One column is kept for the "\" that marks the break: at width 5, "abcdef" becomes
        // "abcd\" and then "ef$". The piece is measured whole, so an escape is never split across
        // lines. A width of 0 turns wrapping off.
        if (width > 0 && col + w > width - 1) {
            out += "\\\n";
            col = 0;
        }
        out.append(r);
        col += w;
        i += take;
    }
    out += "$\n";
    emit(cx, s, out);
}

void translate(Sed& s, const Sed_Cmd& c) {
    // Without a character map the byte table does the work in place, as the length cannot change.
    // With a map a replacement may be longer or shorter than the original character, so a new
    // string is built.
    if (c.ymap.empty()) {
        for (char& ch : s.ps) ch = char(c.ytable[(unsigned char)ch]);
        return;
    }
    std::string out;
    std::string_view ps = s.ps;
    for (size_t i = 0; i < ps.size();) {
        regex::Decoded d = regex::char_at(reinterpret_cast<const uint8_t*>(ps.data()) + i,
                                          int64_t(ps.size() - i), false);
        // A character the map does not name keeps its bytes, also a byte that is no UTF-8
        // (re-encoded, it would become the three bytes of U+FFFD).
        auto it = c.ymap.find(d.cp);
        if (it == c.ymap.end()) {
            out.append(ps.substr(i, size_t(d.len)));
        } else {
            uint8_t enc[4];
            int n = regex::utf8_put(it->second, enc);
            out.append(reinterpret_cast<char*>(enc), size_t(n));
        }
        i += size_t(d.len);
    }
    s.ps = std::move(out);
}

bool addr_matches(Tool_Ctx& cx, Sed& s, const Sed_Addr& a) {
    switch (a.kind) {
    case Addr_Kind::Line: return s.line_number == a.n;
    case Addr_Kind::Last: return !has_next(cx, s);
    case Addr_Kind::Regex: return match_ps(cx, s, a.regex);
    case Addr_Kind::Step:
        if (a.step <= 0) return s.line_number == a.n;
        return s.line_number >= a.n && (s.line_number - a.n) % a.step == 0;
    default: return false;
    }
}

// Whether the command's addresses select the current line (before negation).
bool in_range(Tool_Ctx& cx, Sed& s, Sed_Cmd& c) {
    // A range keeps its state in the command from one line to the next, so this has to run
    // whenever the command is reached, negated or not, as run_commands does. The range's last line
    // is reported as selected with range_active already false, which the c command relies on.
    if (c.addr1.kind == Addr_Kind::None) return true;
    if (c.addr2.kind == Addr_Kind::None) return addr_matches(cx, s, c.addr1);
    const Sed_Addr& e = c.addr2;
    if (!c.range_active) {
        bool start;
        if (c.addr1.kind == Addr_Kind::Zero) {
            start = !c.zero_done;
            c.zero_done = true;
        } else {
            start = addr_matches(cx, s, c.addr1);
        }
        if (!start) return false;
        c.range_active = true;
        switch (e.kind) {
        case Addr_Kind::Line:
            if (s.line_number >= e.n) c.range_active = false;
            break;
        case Addr_Kind::Last:
            if (!has_next(cx, s)) c.range_active = false;
            break;
        case Addr_Kind::Plus:
            c.range_end = s.line_number + e.n;
            if (e.n == 0) c.range_active = false;
            break;
        case Addr_Kind::Multiple:
            if (e.n == 0 || s.line_number % e.n == 0) c.range_active = false;
            break;
        case Addr_Kind::Regex:
            if (c.addr1.kind == Addr_Kind::Zero && match_ps(cx, s, e.regex)) c.range_active = false;
            break;
        default: break;
        }
        return true;
    }
    switch (e.kind) {
    case Addr_Kind::Line:
        if (s.line_number >= e.n) c.range_active = false;
        return s.line_number <= e.n;
    case Addr_Kind::Last:
        if (!has_next(cx, s)) c.range_active = false;
        return true;
    case Addr_Kind::Regex:
        if (match_ps(cx, s, e.regex)) c.range_active = false;
        return true;
    case Addr_Kind::Plus:
        if (s.line_number >= c.range_end) c.range_active = false;
        return true;
    case Addr_Kind::Multiple:
        if (e.n <= 0 || s.line_number % e.n == 0) c.range_active = false;
        return true;
    default: c.range_active = false; return true;
    }
}

// How a run of the script ended, for cycle. List leaves the autoprint and the queued text to
// cycle; Delete and Quit need nothing more from it, as their commands did their own output;
// Restart runs the script again on what is left.
enum class End { List, Delete, Restart, Quit };

// n and N without a next line.
End no_next_line(Tool_Ctx& cx, Sed& s) {
    // The pattern space is still printed before the end, except with --posix or -n; the commands
    // after the n or N do not run.
    if (!s.posix && !s.quiet) autoprint(cx, s);
    flush_appends(cx, s);
    s.quit = true;
    return End::Quit;
}

End run_commands(Tool_Ctx& cx, Sed& s) {
    const int64_t count = int64_t(s.commands.size());
    for (int64_t pc = 0; pc < count;) {
        Sed_Cmd& c = s.commands[size_t(pc)];
        // Advanced before the command runs, so a jump just overwrites it with its target.
        pc++;
        if (c.cmd == '}') continue;
        bool hit = in_range(cx, s, c);
        if (hit == c.negate) {
            if (c.cmd == '{') pc = c.target;
            continue;
        }
        bool selected = !c.negate;
        switch (c.cmd) {
        case '{': break;
        case '=': print_line(cx, s, int_str(s.line_number)); break;
        case 'a': s.appends.push_back({c.arg, nullptr, false}); break;
        case 'b': pc = c.target; break;
        case 'c':
            if (!selected || c.addr2.kind == Addr_Kind::None || !c.range_active) {
                put_missing_newline(cx, s);
                emit(cx, s, c.arg);
            }
            flush_appends(cx, s);
            return End::Delete;
        case 'd': flush_appends(cx, s); return End::Delete;
        case 'D': {
            const void* nl = std::memchr(s.ps.data(), s.separator, s.ps.size());
            // Queued text goes out here because cycle does not flush on a restart. Without a
            // separator in the pattern space, D acts as d does.
            flush_appends(cx, s);
            if (!nl) return End::Delete;
            s.ps.erase(0, size_t(static_cast<const char*>(nl) - s.ps.data()) + 1);
            return End::Restart;
        }
        case 'e':
            put_missing_newline(cx, s);
            if (c.arg.empty()) run_eval(cx, s);
            else emit(cx, s, fs_process_exec(cx, c.arg));
            break;
        case 'F': print_line(cx, s, s.cur_name); break;
        case 'g':
            s.ps = s.hs;
            s.ps_has_sep = s.hs_has_sep;
            break;
        case 'G':
            // An empty hold space still adds the separator, which is how `sed G` puts a blank line
            // after each line.
            s.ps += s.separator;
            s.ps += s.hs;
            s.ps_has_sep = s.hs_has_sep;
            break;
        case 'h':
            s.hs = s.ps;
            s.hs_has_sep = s.ps_has_sep;
            break;
        case 'H':
            s.hs += s.separator;
            s.hs += s.ps;
            s.hs_has_sep = s.ps_has_sep;
            break;
        case 'i':
            put_missing_newline(cx, s);
            emit(cx, s, c.arg);
            break;
        case 'l':
        case 'L': list_ps(cx, s, c); break;
        case 'n':
            // Asked before the autoprint because no_next_line does its own; in the other order the
            // last line would be printed twice.
            if (!has_next(cx, s)) return no_next_line(cx, s);
            if (!s.quiet) autoprint(cx, s);
            flush_appends(cx, s);
            take_next(cx, s);
            break;
        case 'N': {
            if (!has_next(cx, s)) return no_next_line(cx, s);
            flush_appends(cx, s);
            bool sep = s.next_has_sep;
            s.ps += s.separator;
            // next_line points into the read buffer, so it is appended before advance moves that
            // buffer.
            s.ps.append(s.next_line);
            s.ps_has_sep = sep;
            s.cur_name = s.next_name;
            s.line_number++;
            advance(cx, s);
            break;
        }
        case 'p':
            put_missing_newline(cx, s);
            print_ps(cx, s);
            break;
        case 'P': {
            put_missing_newline(cx, s);
            const void* nl = std::memchr(s.ps.data(), s.separator, s.ps.size());
            if (!nl) {
                print_ps(cx, s);
            } else {
                size_t n = size_t(static_cast<const char*>(nl) - s.ps.data());
                // The separator found is part of the output, so this line is complete and nothing
                // becomes owed, whatever ps_has_sep says.
                emit(cx, s, std::string_view(s.ps).substr(0, n + 1));
            }
            break;
        }
        case 'q':
            if (c.has_number) s.exit_code = int(c.number);
            if (!s.quiet) autoprint(cx, s);
            flush_appends(cx, s);
            s.quit = true;
            return End::Quit;
        case 'Q':
            if (c.has_number) s.exit_code = int(c.number);
            flush_appends(cx, s);
            s.quit = true;
            return End::Quit;
        // Just the name is queued; the file is opened when flush_appends gets to it, after the
        // line has been printed.
        case 'r': s.appends.push_back({c.arg, nullptr, true}); break;
        case 'R': s.appends.push_back({{}, c.rfile, true}); break;
        case 's': do_s(cx, s, c); break;
        case 't':
            // Taking the branch clears the flag, so another t jumps only after a further
            // successful substitution.
            if (s.replaced) {
                s.replaced = false;
                pc = c.target;
            }
            break;
        case 'T':
            if (s.replaced) s.replaced = false;
            else pc = c.target;
            break;
        case 'w': write_out(cx, s, c.out, s.ps); break;
        case 'W': {
            const void* nl = std::memchr(s.ps.data(), s.separator, s.ps.size());
            size_t n = nl ? size_t(static_cast<const char*>(nl) - s.ps.data()) : s.ps.size();
            write_out(cx, s, c.out, std::string_view(s.ps).substr(0, n));
            break;
        }
        case 'x':
            std::swap(s.ps, s.hs);
            std::swap(s.ps_has_sep, s.hs_has_sep);
            break;
        case 'y': translate(s, c); break;
        case 'z': s.ps.clear(); break;
        }
    }
    return End::List;
}

void cycle(Tool_Ctx& cx, Sed& s) {
    take_next(cx, s);
    // Cleared for each new line but not on a restart, so after D a t can still see a substitution
    // made before it.
    s.replaced = false;
    for (;;) {
        End e = run_commands(cx, s);
        if (e == End::Restart) {
            // The rest of the pattern space runs the script again, with no new line read.
            continue;
        }
        if (e == End::List) {
            if (!s.quiet) autoprint(cx, s);
            flush_appends(cx, s);
        }
        return;
    }
}

bool add_file_piece(Tool_Ctx& cx, Sed& s, std::string_view name) {
    std::string text;
    if (name == "-") {
        auto r = read_whole(cx, &cx.in, cx.alloc);
        if (!r) {
            fail(cx, "couldn't open file -: %s", std::string(err_text(r.error())).c_str());
            return false;
        }
        text.assign(r->data(), r->size());
        base::mem_free(cx.alloc, const_cast<char*>(r->data()), r->size());
    } else {
        auto h = fs_open(cx, name, Open_Read, 0);
        base::Result<std::string_view, Error> r =
            h ? read_whole(cx, h->stream(), cx.alloc)
              : base::Result<std::string_view, Error>(base::err(h.error()));
        if (!r) {
            fail(cx, "couldn't open file %s: %s", std::string(name).c_str(),
                 std::string(err_text(r.error())).c_str());
            return false;
        }
        text.assign(r->data(), r->size());
        base::mem_free(cx.alloc, const_cast<char*>(r->data()), r->size());
    }
    // Recorded before the text is appended, so the offset is where this piece starts in the joined
    // script. Pieces from files carry their name and the number 0, those from -e no name and a
    // number from 1 up.
    s.pieces.push_back({s.script.size(), std::string(name), 0});
    s.script += text;
    // Each piece ends with a newline, so its last command cannot run into the first one of the
    // next piece.
    if (text.empty() || text.back() != '\n') s.script += '\n';
    return true;
}

} // namespace

int sed_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result r = opts_parse(cx, args, {sed_opts});
    if (!r.ok) return 1;
    Sed s;
    int expressions = 0;
    bool have_script = false;
    for (const Opt_Found& f : r.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, sed_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case 1: s.quiet = true; break;
        case 2:
            s.pieces.push_back({s.script.size(), {}, ++expressions});
            s.script += f.value;
            // The newline lets one -e continue another: `-e 'a\' -e 'text'` reads as an a command
            // with its text on the next line.
            s.script += '\n';
            have_script = true;
            break;
        case 3:
            if (!add_file_piece(cx, s, f.value)) return 4;
            have_script = true;
            break;
        case 4: s.extended = true; break;
        case 5:
            // Editing in place implies separate files, since each result goes back to its own
            // file; line numbers and "$" then count per file.
            s.in_place = s.separate = true;
            s.backup_suffix = std::string(f.value);
            break;
        case 6: s.separate = true; break;
        case 7:
            s.null_data = true;
            s.separator = '\0';
            break;
        case 8: s.unbuffered = true; break;
        case 9: {
            int64_t v = 0;
            bool ok = !f.value.empty();
            for (char ch : f.value) {
                // The bound is tested before multiplying, so `v` is at most 2^40 there and ten
                // times that still fits in 64 bits. A longer number is refused and does not wrap
                // around.
                if (ch < '0' || ch > '9' || v > (int64_t(1) << 40)) ok = false;
                else v = v * 10 + (ch - '0');
            }
            if (!ok) {
                fail(cx, "invalid line length: %s", std::string(f.value).c_str());
                return 1;
            }
            s.line_length = v;
            break;
        }
        case 10: s.posix = true; break;
        case 11: s.sandbox = true; break;
        case 12: s.follow_symlinks = true; break;
        case 13: s.debug = true; break;
        default: break;
        }
    }
    std::vector<std::string_view> operands(r.operands.begin(), r.operands.end());
    if (!have_script) {
        if (operands.empty()) {
            out_flush(cx);
            std::string usage(sed_help);
            usage += "\n";
            usage += Product_Url;
            usage += "\n";
            err_write(cx, usage);
            return 1;
        }
        s.pieces.push_back({0, {}, 1});
        s.script += operands[0];
        s.script += '\n';
        operands.erase(operands.begin());
    }
    s.utf8 = locale_is_utf8(cx);
    // Looks at the start of the joined script, wherever that came from. A script of just "#n"
    // passes the size test thanks to the newline added to each piece, while "#no" is an ordinary
    // comment.
    if (s.script.size() >= 3 && s.script.starts_with("#n") &&
        (s.script[2] == '\n' || s.script[2] == '\t' || s.script[2] == ' '))
        s.quiet = true;
    if (!sed_parse(cx, s)) return 1;
    for (std::string_view o : operands) s.inputs.emplace_back(o);
    if (s.inputs.empty()) s.inputs.emplace_back("-");
    s.ps.reserve(4096);
    s.hs.reserve(256);
    if (!s.separate) {
        // Reads the first line ahead, without which has_next would report an empty input.
        read_from_cur(cx, s);
        while (!s.quit && has_next(cx, s)) cycle(cx, s);
    } else {
        while (!s.quit && next_input(cx, s)) {
            // Each file counts its lines from 1, as take_next adds one before the script runs.
            s.line_number = 0;
            read_from_cur(cx, s);
            while (!s.quit && has_next(cx, s)) cycle(cx, s);
            if (s.in_place) ip_finish(cx, s);
            if (s.quit) break;
            close_input(s);
        }
    }
    if (s.in_place) ip_finish(cx, s);
    // An input is still open here when the script quit early; after a normal end close_input has
    // already cleared it.
    if (s.input) give_back_unread(cx, s);
    close_outs(s);
    out_flush(cx);
    // A code given to q or Q wins; a negative exit_code means none was given, and then errors met
    // on the way decide.
    return s.exit_code >= 0 ? s.exit_code : s.status;
}

} // namespace sed

Tool_Cmd sed_cmd() {
    return {"sed", sed::sed_main, "edit text as it passes through, by a script",
            false, sed::sed_help, 4};
}

} // namespace kt
