// history: list, count, import, export, search the captured output of, forget and clear the
// commands of the terminal's shared history ("history.log" in its data folder). The argument
// loop is the command's own (no option parser). Entry point: history_cmd. Covered by
// tools/cmd/test/history_cmd_test.cpp.
#include <cinttypes>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/clock.h"
#include "base/file.h"
#include "base/number.h"
#include "history/outindex.h"
#include "history/output.h"
#include "history/store.h"
#include "tools/cmd/kt/history/shellfmt.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/run.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

using hist::Shell_Format;

// Both the -h branch of history_main and the table entry built by history_cmd use this one text,
// so an option added to the argument loop needs its line here only once.
constexpr char history_help[] =
    "Usage: history [options]\n"
    "Show, import, export or forget commands in the history.\n"
    "\n"
    "  n                     show the last n commands\n"
    "  --stats               show usage statistics\n"
    "  --import bash|zsh|fish [FILE]\n"
    "                        read history from a bash, zsh or fish file\n"
    "  --export bash|zsh|fish [FILE]\n"
    "                        write history as a bash, zsh or fish file\n"
    "  --forget TEXT         remove commands matching TEXT\n"
    "  --output QUERY        find commands by the output they printed\n"
    "  --show-output ID      print a run's stored output (its id from --output)\n"
    "  -c                    clear the history\n"
    "  -h, --help            show this help\n";

// Largest count accepted as n, 2^40 or 1099511627776; a larger number is refused as an invalid
// argument.
constexpr int64_t list_max = int64_t(1) << 40;

// Puts one space between words, so "git" and "push" become "git push". An empty word still gets
// its separator, and an empty span gives an empty string.
std::string joined(std::span<const std::string_view> words) {
    std::string s;
    for (size_t i = 0; i < words.size(); i++) {
        if (i) s += ' ';
        s += words[i];
    }
    return s;
}

// Reports its own failure, so a caller only has to return 1. On true the caller owns the open
// history and must close it with history_close.
bool open_history(Tool_Ctx& cx, history::History& h) {
    std::string dir = history::data_folder(run_env_text(cx));
    if (dir.empty() || !history::history_open(h, dir + "/history.log")) {
        fail(cx, "cannot open the command history");
        return false;
    }
    // Must be on before anything is forgotten: output_forget works from the killed_ids list and
    // returns at once when that is empty.
    h.index.collect_killed = true;
    return true;
}

// The captured-output store, when the terminal ever stored any.
bool open_output(Tool_Ctx& cx, history::Out_Store& st) {
    std::string dir = history::data_folder(run_env_text(cx));
    struct stat s;
    // The folder is tested before the store is opened, so that a terminal that never captured
    // output gets the hint about the setting, not the general open error.
    if (dir.empty() || stat((dir + "/history-output").c_str(), &s) != 0 || !S_ISDIR(s.st_mode)) {
        fail(cx, "no output has been stored yet (Preferences > History > Capture output)");
        return false;
    }
    if (!history::output_open(st, dir)) {
        fail(cx, "cannot open the stored output");
        return false;
    }
    return true;
}

// Removes the stored output of the runs the history forgot since it was opened.
void output_forget(Tool_Ctx& cx, history::History& h) {
    std::vector<uint64_t> ids;
    // The swap empties the index's list as it takes it, so a second call does not handle the same
    // ids again.
    ids.swap(h.index.killed_ids);
    if (ids.empty()) return;
    std::string dir = history::data_folder(run_env_text(cx));
    struct stat s;
    // No folder means no stored output to remove, which is no error here; that is why this does
    // not go through open_output, which would print a message.
    if (dir.empty() || stat((dir + "/history-output").c_str(), &s) != 0) return;
    history::Out_Store st;
    if (!history::output_open(st, dir)) return;
    history::output_forget_ids(st, ids);
    history::output_close(st);
}

// The ids of live commands whose text holds `text` (every live command with all).
size_t forget_matching(history::History& h, std::string_view text, bool all) {
    // Every string contains the empty string, so without this test an empty text would match each
    // live command and wipe the history. Clearing everything has to be asked for with all.
    if (text.empty() && !all) return 0;
    std::string frames;
    size_t n = 0;
    for (const history::Unique_Command& u : h.index.uniques) {
        if (!u.live || (!all && u.text.find(text) == std::string::npos)) continue;
        // One Forget record per unique command, keyed by its hash. They gather in frames and go
        // out in a single append after the loop, so the store is not written while uniques is
        // being walked.
        history::encode(frames, history::Record_Kind::Forget, {}, u.hash);
        n++;
    }
    if (n == 0 || !history::store_append(h, frames)) return 0;
    // Brings the index in line with the records just appended. It has to come before the caller's
    // output_forget, which reads the ids from the index.
    history::history_refresh(h);
    return n;
}

// Returns 0 only when at least one hit was printed; a blank query, no match and a failed search
// all give 1. It opens its own history and store, and each path closes what it opened.
int find_output(Tool_Ctx& cx, std::string_view query) {
    history::History h;
    if (!open_history(cx, h)) return 1;
    history::Out_Store st;
    if (!open_output(cx, st)) {
        history::history_close(h);
        return 1;
    }
    // Bring the index up to date; a pass gives up when another writer keeps the index for
    // 400 ms, and the search then runs over what is already indexed.
    outindex::index_pass(st, &h.index, outindex::search_pass_budget);
    // Trims blanks from both ends; the range '\t' to '\r' covers tab, newline, vertical tab, form
    // feed and carriage return. Blanks between the words stay.
    std::string_view q = query;
    while (!q.empty() && (q.front() == ' ' || (q.front() >= '\t' && q.front() <= '\r')))
        q.remove_prefix(1);
    while (!q.empty() && (q.back() == ' ' || (q.back() >= '\t' && q.back() <= '\r')))
        q.remove_suffix(1);
    int status = 1;
    content::Index* reader = nullptr;
    std::vector<outindex::Out_Hit> hits;
    // A query that was all blanks skips the search and leaves both err and hits empty, so it ends
    // in the "no output matches" branch below.
    std::string err = q.empty() ? std::string() : outindex::search(reader, st, q, 20, hits);
    if (!err.empty()) {
        fail(cx, "cannot search the output: %s", err.c_str());
    } else if (hits.empty()) {
        fail(cx, "no output matches %s; try other words", quote(query).data());
    } else {
        std::string text;
        outindex::hits_text(hits, &h.index, {}, text);
        out_bytes(cx, text);
        status = 0;
    }
    // The reader is closed before the store it searched. It is still null here when a blank query
    // skipped the search.
    outindex::reader_close(reader);
    history::output_close(st);
    history::history_close(h);
    return status;
}

// Reads the id as hexadecimal, with or without a 0x prefix: "0x1F" loses its prefix, then 1
// becomes 1 * 16 + 15 = 31. The id is checked before the store is opened, so a malformed one is
// reported as such even where no output was ever stored.
int show_output(Tool_Ctx& cx, std::string_view id_text) {
    std::string_view t = id_text;
    if (t.starts_with("0x")) t.remove_prefix(2);
    if (t.starts_with("0X")) t.remove_prefix(2);
    uint64_t id = 0;
    // Sixteen hex digits fill exactly 64 bits, so no accepted id loses its leading digits in the
    // shifts below.
    bool ok = !t.empty() && t.size() <= 16;
    for (char c : t) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        // A bad character only clears ok and the loop runs on; the masked digit it adds does no
        // harm, since id is not used once ok is false.
        if (d < 0) ok = false;
        id = id << 4 | uint64_t(d & 15);
    }
    if (!ok || id == 0) {
        fail(cx, "not a run id: %s (history --output prints them)", quote(id_text).data());
        return 1;
    }
    history::Out_Store st;
    if (!open_output(cx, st)) return 1;
    std::string text;
    bool found = history::output_read(st, id, text);
    history::output_close(st);
    if (!found) {
        fail(cx,
             "no output is stored for run %s (Capture output was off when it ran, or it was "
             "forgotten)",
             quote(id_text).data());
        return 1;
    }
    out_bytes(cx, text);
    // Ends the output with a newline when it lacks one, so the next prompt starts on a line of its
    // own. A run stored with empty output therefore prints one newline.
    if (text.empty() || text.back() != '\n') out_byte(cx, '\n');
    return 0;
}

// The home folder as the import's default files see it.
std::string home_folder(Tool_Ctx& cx) {
    // An empty variable counts as unset and the next source is tried: HOME, then USERPROFILE, then
    // the process's own HOME. The result is empty when none of them is set.
    std::optional<std::string> home = run_lookup_env(cx, "HOME");
    if (home && !home->empty()) return *home;
    std::optional<std::string> profile = run_lookup_env(cx, "USERPROFILE");
    if (profile && !profile->empty()) return *profile;
    const char* h = std::getenv("HOME");
    return h ? h : "";
}

// Empty parts are skipped, so an empty home yields the relative ".bash_history" and not
// "/.bash_history". A home of "/home/u/" first gives "/home/u//.bash_history", and path_clean then
// tidies the doubled slash.
std::string join_clean(std::initializer_list<std::string_view> parts) {
    std::string s;
    for (std::string_view p : parts) {
        if (p.empty()) continue;
        if (!s.empty()) s += '/';
        s += p;
    }
    return path_clean(s);
}

// The file --import reads when none is named. HISTFILE is consulted for zsh only and taken as it
// stands; for fish a non-empty XDG_DATA_HOME replaces the .local/share folder under home.
std::string default_shell_file(Tool_Ctx& cx, Shell_Format f) {
    std::string home = home_folder(cx);
    if (f == Shell_Format::Bash) return join_clean({home, ".bash_history"});
    if (f == Shell_Format::Zsh) {
        std::optional<std::string> file = run_lookup_env(cx, "HISTFILE");
        if (file && !file->empty()) return *file;
        return join_clean({home, ".zsh_history"});
    }
    std::optional<std::string> data = run_lookup_env(cx, "XDG_DATA_HOME");
    if (data && !data->empty()) return join_clean({*data, "fish", "fish_history"});
    return join_clean({home, ".local", "share", "fish", "fish_history"});
}

int import_out(Tool_Ctx& cx, history::History& h, Shell_Format f, std::string_view file) {
    std::string path = file.empty() ? default_shell_file(cx, f) : std::string(file);
    bool from_stdin = path == "-";
    // Base time handed to the parser: the current time for standard input, replaced by the file's
    // modification time when a file is read. If fs_stat fails, the current time stays.
    int64_t base_ns = base::wall_ns();
    // Declared outside the block below because in points at this handle's stream, which has to
    // stay open until read_whole is done.
    File_Handle handle;
    Stream* in = &cx.in;
    if (!from_stdin) {
        auto opened = fs_open(cx, path, Open_Read, 0);
        if (!opened) {
            fail(cx, "cannot read %s: %s", quote(path).data(), err_text(opened.error()).data());
            return 1;
        }
        handle = std::move(*opened);
        in = handle.stream();
        if (auto st = fs_stat(cx, path, true)) base_ns = st->mtime;
    }
    auto text = read_whole(cx, in, {});
    if (!text) {
        fail(cx, "cannot read %s: %s", quote(path).data(), err_text(text.error()).data());
        return 1;
    }
    std::vector<hist::Parsed_Command> cmds = hist::parse_shell_history(*text, f, base_ns);
    // The buffer from read_whole is ours to free. cmds is used after this line, so a parsed
    // command must hold its own text and not a view into the buffer.
    base::mem_free({}, const_cast<char*>(text->data()), int64_t(text->size()));
    hist::Import_Counts n =
        hist::history_import_shell(h, cmds, history::secret_patterns_setting(run_env_text(cx)));
    out_printf(cx, "%" PRId64 " imported, %" PRId64 " already there, %" PRId64 " skipped\n",
               n.imported, n.already, n.skipped);
    return 0;
}

// Without a file, or with "-", the export goes to standard output. This differs from --import,
// where a missing file means the shell's own history file; here that file is written only when
// named.
int export_out(Tool_Ctx& cx, history::History& h, Shell_Format f, std::string_view file) {
    std::string text = hist::export_shell_history(h.index, f);
    if (file.empty() || file == "-") {
        out_bytes(cx, text);
        return 0;
    }
    // An existing file is emptied on opening. The export text is already complete by then, so the
    // file is open only for the write.
    auto opened = fs_open(cx, file, Open_Write | Open_Create | Open_Truncate, 0666);
    if (!opened) {
        fail(cx, "cannot write %s: %s", quote(file).data(), err_text(opened.error()).data());
        return 1;
    }
    auto written = base::write_all(opened->fd(), text);
    opened->close();
    if (!written) {
        fail(cx, "cannot write %s: %s", quote(file).data(),
             err_text(sys_err(written.error().code)).data());
        return 1;
    }
    return 0;
}

// Works in two steps: the loop settles on one action and its operands, then the history is opened
// and the action runs. Thus "-c --help" prints the help and clears nothing. The two output actions
// return from inside the loop, as they open what they need themselves.
int history_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    std::string_view action, shell, file;
    std::string forget_text;
    int64_t n = -1;
    for (size_t i = 0; i < args.size(); i++) {
        std::string_view w = args[i];
        // The views need not end in a null byte, hence the explicit lengths. It returns 1 so that
        // a branch can report and leave in one statement.
        auto conflict = [&] {
            fail_usage(cx, "use only one of %.*s and %.*s at a time", int(action.size()),
                       action.data(), int(w.size()), w.data());
            return 1;
        };
        if (w == "-h" || w == "--help") {
            out_bytes(cx, history_help); // the text alone, without the product's footer
            return 0;
        }
        if (w == "--version") {
            print_version(cx);
            return 0;
        }
        if (w == "-c" || w == "--stats") {
            if (!action.empty()) return conflict();
            action = w;
        } else if (w == "--import" || w == "--export") {
            if (!action.empty()) return conflict();
            action = w;
            if (i + 1 >= args.size()) {
                fail_usage(cx, "%.*s needs a shell: bash, zsh or fish", int(w.size()), w.data());
                return 1;
            }
            shell = args[++i];
            // The next word is the file unless it is longer than one character and starts with
            // '-'. So "--import bash -" reads standard input, while in "--import bash --stats" the
            // file stays empty and --stats is then refused as a second action.
            if (i + 1 < args.size() && !(args[i + 1].size() > 1 && args[i + 1][0] == '-'))
                file = args[++i];
        } else if (w == "--output") {
            if (!action.empty()) return conflict();
            if (i + 1 >= args.size()) {
                fail_usage(cx, "--output needs words to look for");
                return 1;
            }
            // Everything after --output belongs to the query, even words that look like options:
            // "--output disk full" looks for "disk full".
            return find_output(cx, joined(args.subspan(i + 1)));
        } else if (w == "--show-output") {
            if (!action.empty()) return conflict();
            // The difference counts the option itself, so 2 means exactly one word follows.
            if (args.size() - i != 2) {
                fail_usage(cx, "--show-output needs one run id");
                return 1;
            }
            return show_output(cx, args[i + 1]);
        } else if (w == "--forget") {
            if (!action.empty()) return conflict();
            if (i + 1 >= args.size()) {
                fail_usage(cx, "--forget needs the text to forget");
                return 1;
            }
            action = w;
            forget_text = joined(args.subspan(i + 1));
            // The rest of the line is already in forget_text; going on would read those words as
            // options.
            break;
        } else {
            bool digits = !w.empty() && w.find_first_not_of("0123456789") == std::string_view::npos;
            int64_t v = 0;
            // A count is accepted only while no action has been chosen. When several are given the
            // last one wins, so "5 10" lists 10.
            if (digits && base::parse_decimal(w, &v) && v <= list_max && action.empty()) {
                n = v;
                continue;
            }
            if (!w.empty() && w[0] == '-' && !digits)
                fail_usage(cx, "unknown option %s", quote(w).data());
            else fail_usage(cx, "invalid argument %s", quote(w).data());
            return 1;
        }
    }
    // The shell name is checked before the history is opened, so a misspelt one ends the run with
    // nothing read or written. Bash is the starting value and needs no branch of its own.
    Shell_Format format = Shell_Format::Bash;
    if (action == "--import" || action == "--export") {
        if (shell == "zsh") format = Shell_Format::Zsh;
        else if (shell == "fish") format = Shell_Format::Fish;
        else if (shell != "bash") {
            fail_usage(cx, "unknown shell %s: use bash, zsh or fish", quote(shell).data());
            return 1;
        }
    }
    history::History h;
    if (!open_history(cx, h)) return 1;
    int status = 0;
    if (action == "-c") {
        // The order counts: forgetting fills the list of killed ids, output_forget uses it up, and
        // the compaction comes last.
        forget_matching(h, {}, true);
        output_forget(cx, h);
        history::history_compact(h, 0);
    } else if (action == "--forget") {
        size_t forgotten = forget_matching(h, forget_text, false);
        output_forget(cx, h);
        // Forgetting ends silently; only a text that matched nothing is told.
        if (!forgotten) {
            fail(cx, "nothing matches %s", quote(forget_text).data());
            status = 1;
        }
    } else if (action == "--stats") {
        out_bytes(cx, hist::history_stats(h.index));
    } else if (action == "--import") {
        status = import_out(cx, h, format, file);
    } else if (action == "--export") {
        status = export_out(cx, h, format, file);
    } else {
        // n is still -1 when no count was given, and list_history receives it as it is.
        out_bytes(cx, hist::list_history(h.index, n));
    }
    // Each action that reaches the open above ends here, so a new branch should set status and not
    // return early, or the history stays open.
    history::history_close(h);
    return status;
}

} // namespace

Tool_Cmd history_cmd() {
    return {"history", history_main, "show, import, export or forget the command history", false,
            history_help};
}

} // namespace kt
