// Folder jumping: "jump.db" read and written whole, visits with ageing and eviction, the
// frecency ranking and word matching, the folder `j` goes to, and the shell functions.
// Covered by history/test/jump_test.cpp.
#include "history/jump.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "base/number.h"
#include "history/gitinfo.h"

namespace jump {

namespace {

// Changes ASCII letters alone, so the bytes of UTF-8 characters pass through and the locale plays
// no part.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

bool has_capital(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool equal_fold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The first occurrence of word in text at or after from; npos when none.
size_t find_word(std::string_view text, std::string_view word, size_t from, bool fold) {
    // With fold false the case must agree; words_match passes true for a word without capitals.
    if (!fold) return text.find(word, from);
    if (word.size() > text.size()) return std::string_view::npos;
    for (size_t i = from; i + word.size() <= text.size(); i++)
        if (equal_fold(text.substr(i, word.size()), word)) return i;
    return std::string_view::npos;
}

std::string_view base_name(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_folder(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so a link to a folder counts as one. A path that cannot be
    // examined counts as none.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool parse_score(std::string_view s, double& out) {
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The number must fill the whole field: "1.5x" is refused instead of being read as 1.5.
    return ec == std::errc() && end == s.data() + s.size();
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // Larger than any digit, so a caller's test against the base refuses the character.
    return 99;
}

} // namespace

// Drops trailing slashes but keeps the root: "/a//" gives "/a" and "///" gives "/". The result is
// a view into the argument and lives no longer than it. Paths are compared in this form
// throughout.
std::string_view trim(std::string_view path) {
    size_t n = path.size();
    while (n > 1 && path[n - 1] == '/') n--;
    return path.substr(0, n);
}

// Both times are in seconds. A visit two hours ago (7200) gives 2.0. A last visit later than now
// makes the age negative and gets 4.0, like a fresh one.
double age_factor(int64_t last_visit, int64_t now) {
    int64_t age = now - last_visit;
    if (age < 3600) return 4.0;
    if (age < 86400) return 2.0;
    if (age < 604800) return 0.5;
    return 0.25;
}

std::string unescape(std::string_view f) {
    std::string out;
    out.reserve(f.size());
    for (size_t i = 0; i < f.size(); i++) {
        // A percent sign without two hex digits after it stays as it is, so "100%" is kept and
        // "%09" becomes a tab.
        if (f[i] == '%' && i + 2 < f.size() && digit_value(f[i + 1]) < 16 &&
            digit_value(f[i + 2]) < 16) {
            out += char(digit_value(f[i + 1]) * 16 + digit_value(f[i + 2]));
            i += 2;
            continue;
        }
        out += f[i];
    }
    return out;
}

void escape_into(std::string& out, std::string_view path) {
    static const char hex[] = "0123456789ABCDEF";
    for (char c : path) {
        // Tab and line feed separate the fields and lines of the file, carriage return is escaped
        // along with them, and the percent sign must be too, or unescape would misread a folder
        // really named "%41".
        if (c == '\t' || c == '\n' || c == '\r' || c == '%') {
            out += '%';
            out += hex[uint8_t(c) >> 4];
            out += hex[uint8_t(c) & 15];
        } else {
            out += c;
        }
    }
}

// Reads a header line, then one entry a line: score, last visit and escaped path, divided by tabs.
// A malformed line is skipped by itself and the rest still load.
void parse_into(Jump_DB& db, std::string_view text) {
    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (first) {
            // With another first line nothing is loaded, so a file in a different format is not
            // taken for entries.
            if (line != file_header) return;
            first = false;
            continue;
        }
        if (line.empty()) continue;
        size_t t1 = line.find('\t');
        if (t1 == std::string_view::npos) continue;
        // The path is all that follows the second tab, so further tabs in the line would belong to
        // it.
        size_t t2 = line.find('\t', t1 + 1);
        if (t2 == std::string_view::npos) continue;
        double score = 0;
        int64_t visit = 0;
        if (!parse_score(line.substr(0, t1), score)) continue;
        if (!base::parse_int(line.substr(t1 + 1, t2 - t1 - 1), &visit)) continue;
        std::string path = unescape(line.substr(t2 + 1));
        // !(score > 0) also drops NaN.
        if (path.empty() || !(score > 0) || score > score_sum_max) continue;
        if (db.entries.size() >= entries_max) return;
        db.entries.push_back({std::move(path), score, visit});
    }
}

Jump_DB load(const std::string& data_dir) {
    Jump_DB db;
    if (data_dir.empty()) return db;
    // Set before the read, so a database whose file does not exist yet can still be saved. With an
    // empty data folder the path stays empty and save refuses.
    db.file_path = data_dir + "/jump.db";
    auto text = base::read_file(db.file_path, file_max);
    if (text) parse_into(db, text.value());
    return db;
}

bool save(const Jump_DB& db) {
    if (db.file_path.empty()) return false;
    std::string text(file_header);
    text += '\n';
    char num[64];
    for (const Jump_Entry& e : db.entries) {
        // Scores are kept to three decimals, so 1.23456 comes back as 1.235.
        snprintf(num, sizeof num, "%.3f\t%lld\t", e.score, (long long)e.last_visit);
        text += num;
        escape_into(text, e.path);
        text += '\n';
    }
    return bool(base::write_file_atomic(db.file_path, text, {0644, false, false}));
}

// Keeps the sum of scores bounded: once it passes the limit, all scores shrink by a tenth and
// those falling below 1 go. A score of 1.1 becomes 0.99 and is dropped, while 1.2 becomes 1.08 and
// stays.
void age(Jump_DB& db) {
    double sum = 0;
    for (const Jump_Entry& e : db.entries) sum += e.score;
    if (sum <= score_sum_max) return;
    size_t kept = 0;
    for (size_t i = 0; i < db.entries.size(); i++) {
        Jump_Entry& e = db.entries[i];
        e.score *= 0.9;
        if (e.score < 1.0) continue;
        // Survivors move forward in their order; the test avoids moving an entry onto itself.
        if (kept != i) db.entries[kept] = std::move(e);
        kept++;
    }
    db.entries.resize(kept);
}

// Weighs entries as query does, without the bonus for a name: a score of 10 last visited eight
// days ago weighs 2.5 and goes before a score of 1 visited just now, which weighs 4.
void drop_lowest(Jump_DB& db, int64_t now) {
    if (db.entries.empty()) return;
    size_t low = 0;
    double low_w = db.entries[0].score * age_factor(db.entries[0].last_visit, now);
    for (size_t i = 1; i < db.entries.size(); i++) {
        double w = db.entries[i].score * age_factor(db.entries[i].last_visit, now);
        if (w < low_w) low = i, low_w = w;
    }
    // The last entry fills the gap, which saves shifting the rest but changes the order of
    // entries.
    if (low + 1 != db.entries.size()) db.entries[low] = std::move(db.entries.back());
    db.entries.pop_back();
}

bool add(Jump_DB& db, std::string_view path, int64_t now) {
    const char* home = std::getenv("HOME");
    return add(db, path, now, home ? home : "");
}

bool add(Jump_DB& db, std::string_view path, int64_t now, std::string_view home) {
    std::string_view p = trim(path);
    if (p.empty() || p[0] != '/') return false;
    // The home folder is not recorded: cd_target goes there anyway when it gets no words.
    if (!home.empty() && p == trim(home)) return false;
    for (Jump_Entry& e : db.entries) {
        // The stored path is trimmed as well, because one read from the file may end in a slash.
        if (trim(e.path) == p) {
            e.score += 1.0;
            e.last_visit = now;
            age(db);
            return true;
        }
    }
    // Makes room before the new entry goes in, so the newcomer cannot be the one evicted and the
    // count stays within the limit.
    if (db.entries.size() >= entries_max) drop_lowest(db, now);
    db.entries.push_back({std::string(p), 1.0, now});
    age(db);
    return true;
}

// Changes the database in memory alone; the caller has to save it.
bool remove(Jump_DB& db, std::string_view path) {
    std::string_view p = trim(path);
    for (size_t i = 0; i < db.entries.size(); i++) {
        if (trim(db.entries[i].path) != p) continue;
        db.entries.erase(db.entries.begin() + ptrdiff_t(i));
        return true;
    }
    return false;
}

size_t purge(Jump_DB& db) {
    size_t before = db.entries.size();
    // A folder that cannot be reached at the moment, such as one on a drive that is not mounted,
    // is removed like a deleted one.
    std::erase_if(db.entries, [](const Jump_Entry& e) { return !is_folder(e.path); });
    return before - db.entries.size();
}

// The words must occur in the path in the given order without overlapping, and the last one must
// reach into the path's last element. "/srv/app/web" matches "app web" but neither "web app" nor
// "app" alone.
bool words_match(std::string_view path, std::span<const std::string> words) {
    size_t from = 0, prev_end = 0, last_end = 0;
    bool any = false;
    std::string_view last;
    for (const std::string& w : words) {
        if (w.empty()) continue;
        // A word without capitals matches either case; one with a capital must match exactly.
        size_t at = find_word(path, w, from, !has_capital(w));
        if (at == std::string_view::npos) return false;
        // Remembers where the word before this one ended, in case this turns out to be the last
        // word and must be searched for again below.
        prev_end = from;
        from = last_end = at + w.size();
        last = w;
        any = true;
    }
    if (!any) return true;
    size_t slash = path.rfind('/');
    size_t d = slash == std::string_view::npos ? 0 : slash + 1;
    if (last_end > d) return true;
    // The first occurrence may lie too early although a later one would do: in "/web/app/web" the
    // word "web" is found at 1, but the last element starts at 9, so the search is repeated from
    // there. It must not start before the end of the previous word.
    return find_word(path, last, std::max(d, prev_end), !has_capital(last)) !=
           std::string_view::npos;
}

// Orders the higher score first and equal scores by path.
bool entry_less(const Jump_Entry& a, const Jump_Entry& b) {
    if (a.score > b.score) return true;
    if (a.score < b.score) return false;
    if (a.score == b.score) return a.path < b.path;
    return false;
}

// Ranks the matching entries and returns the best ones. The folder the user is in is left out,
// since jumping there would do nothing.
std::vector<Jump_Entry> query(const Jump_DB& db, std::span<const std::string> words,
                              std::string_view current, int64_t now, size_t limit,
                              bool only_existing) {
    struct Candidate {
        // Points into the database, so that just the returned paths are copied; db must not change
        // while candidates are in use.
        const std::string* path;
        double rank;
    };
    std::string_view cur = trim(current);
    std::vector<Candidate> cands;
    for (const Jump_Entry& e : db.entries) {
        if (!cur.empty() && trim(e.path) == cur) continue;
        if (!words_match(e.path, words)) continue;
        double rank = e.score * age_factor(e.last_visit, now);
        if (!words.empty()) {
            std::string_view w = words.back(), b = base_name(e.path);
            // The last word earns a bonus, here without regard to case: for "web", a folder named
            // "web" with score 3 visited within the hour ranks 3 * 4 * 2 = 24, and "website" with
            // the same history 3 * 4 * 1.5 = 18.
            if (equal_fold(b, w)) rank *= 2;
            else if (w.empty() || (b.size() >= w.size() && equal_fold(b.substr(0, w.size()), w)))
                rank *= 1.5;
        }
        cands.push_back({&e.path, rank});
    }
    std::sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) {
        if (a.rank != b.rank) return a.rank > b.rank;
        // Equal ranks are ordered by path, so the same data gives the same answer each time.
        return *a.path < *b.path;
    });
    std::vector<Jump_Entry> out;
    for (const Candidate& c : cands) {
        if (out.size() >= limit) break;
        // Checked after sorting and until the limit is filled, so the disk is asked about as few
        // folders as possible.
        if (only_existing && !is_folder(*c.path)) continue;
        // The score of a result is its rank and the visit time is 0, so results must not be put
        // back into the database.
        out.push_back({*c.path, c.rank, 0});
    }
    return out;
}

bool below(std::string_view path, std::string_view folder) {
    if (folder.empty()) return false;
    std::string_view f = trim(folder), p = trim(path);
    // The root needs its own case because the test below looks for a slash after the folder's
    // name.
    if (f == "/") return p != "/";
    // The slash keeps "/srv/app2" from counting as below "/srv/app". A folder is not below itself.
    return p.size() > f.size() && p.substr(0, f.size()) == f && p[f.size()] == '/';
}

std::vector<std::string> resolve(const Jump_DB& db, std::span<const std::string> words,
                                 const std::string& current, bool child, size_t want, int64_t now,
                                 Index_Ask ask, size_t child_scan) {
    std::vector<std::string> out;
    // The child filter comes after the ranking, so more candidates are requested then: the best
    // match may lie outside the current folder, and a limit of want could leave nothing.
    for (Jump_Entry& e : query(db, words, current, now, child ? child_scan : want, true)) {
        if (child && !below(e.path, current)) continue;
        if (out.size() >= want) break;
        out.push_back(std::move(e.path));
    }
    // The index is asked just when there are words and the database gave too few folders; its
    // answers come after the database's own.
    if (words.empty() || out.size() >= want || !ask) return out;
    std::vector<std::string> answer;
    // Twice the number wanted, since the current folder and those already in the list are dropped
    // from the answer.
    if (!ask(words, 2 * want, child ? current : std::string(), answer)) return out;
    for (std::string& f : answer) {
        if (out.size() >= want) break;
        std::string_view t = trim(f);
        if (!current.empty() && t == trim(current)) continue;
        bool seen =
            std::any_of(out.begin(), out.end(), [&](const std::string& o) { return trim(o) == t; });
        // t is a view into f, so the comparison has to be done before f is moved.
        if (!seen) out.push_back(std::move(f));
    }
    return out;
}

std::string cd_target(const std::string& data_dir, std::span<const std::string> words,
                      const std::string& current, bool child, int64_t now, Index_Ask ask) {
    if (words.size() == 1) {
        const std::string& w = words[0];
        // A single word that looks like a path is tried as one first. If it names no folder, as
        // "src/web" may not, it goes on to the ranking like any other word.
        if (w == "." || w == ".." || w.find('/') != std::string::npos) {
            std::string p = w[0] == '/' || current.empty() ? history::path_join_clean(w, "")
                                                           : history::path_join_clean(current, w);
            if (is_folder(p)) return std::string(trim(p));
        }
    }
    if (words.empty()) {
        const char* home = std::getenv("HOME");
        // An empty result means there is nowhere to go; the shell functions test for it before
        // changing folder.
        return home ? home : "";
    }
    Jump_DB db = load(data_dir);
    std::vector<std::string> got = resolve(db, words, current, child, 1, now, ask);
    return got.empty() ? std::string() : got[0];
}

bool jump_shell_kind(std::string_view name, Jump_Shell& kind) {
    static const struct {
        std::string_view name;
        Jump_Shell kind;
    } table[] = {
        {"sh", Jump_Shell::Posix},
        {"dash", Jump_Shell::Posix},
        {"ash", Jump_Shell::Posix},
        {"ksh", Jump_Shell::Posix},
        {"mksh", Jump_Shell::Posix},
        {"kivosh", Jump_Shell::Posix},
        {"zsh", Jump_Shell::Zsh},
        {"bash", Jump_Shell::Bash},
        {"fish", Jump_Shell::Fish},
        {"pwsh", Jump_Shell::Powershell},
        {"powershell", Jump_Shell::Powershell},
        {"cmd", Jump_Shell::Cmd},
    };
    // The name must match exactly, without a path or extension, and kind is left untouched when it
    // does not.
    for (const auto& row : table) {
        if (row.name != name) continue;
        kind = row.kind;
        return true;
    }
    return false;
}

std::string sh_quote(std::string_view text) {
    std::string out = "'";
    // Nothing can be escaped inside single quotes in these shells, so a quote closes the string,
    // adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string_view("'\\''") : std::string_view(&c, 1);
    return out + "'";
}

std::string fish_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        // Unlike the other shells here, fish reads a backslash inside single quotes as an escape,
        // so backslashes are doubled too.
        if (c == '\\') out += "\\\\";
        else if (c == '\'') out += "\\'";
        else out += c;
    }
    return out + "'";
}

std::string ps_quote(std::string_view text) {
    std::string out = "'";
    // PowerShell writes a quote inside single quotes as two.
    for (char c : text) out += c == '\'' ? std::string_view("''") : std::string_view(&c, 1);
    return out + "'";
}

// Returns the text a shell evaluates at its start. A program cannot change the folder of the shell
// that started it, so the functions run the tool with --cd, take the folder it prints and change
// to it themselves.
std::string init_script(Jump_Shell kind, std::string_view tool_path, bool record) {
    const std::string_view comment =
        "# j, jc, jo: KivoTerm's folder jumping (kivotool jump --help)\n";
    std::string s;
    // cmd has no functions, so these are doskey macros. The empty delims keeps a folder with
    // spaces in one piece, and cd /d changes the drive as well. The comment line is left out
    // because # starts no comment here, and record has no effect.
    if (kind == Jump_Shell::Cmd) {
        std::string p(tool_path);
        s = "@doskey j=for /f \"usebackq delims=\" %i in (`\"" + p +
            "\" jump --cd $*`) do @cd /d \"%i\"\r\n"
            "@doskey jc=for /f \"usebackq delims=\" %i in (`\"" +
            p +
            "\" jump --cd --child $*`) do @cd /d \"%i\"\r\n"
            "@doskey jo=\"" +
            p + "\" jump --open $*\r\n";
        return s;
    }
    s = comment;
    if (kind == Jump_Shell::Fish) {
        std::string q = fish_quote(tool_path);
        // "j -" goes to the previous folder through the shell's own cd, without running the tool.
        s += "function j\n\tif test (count $argv) -gt 0; and test \"$argv[1]\" = -\n\t\tcd -; "
             "return\n\tend\n";
        // Options go straight to the tool, so that what "j --help" prints is shown and not taken
        // for a folder. A bare "--" is let through to the jump, for words that start with a dash.
        s += "\tif test (count $argv) -gt 0; and string match -qr -- '^-' $argv[1]; and test "
             "\"$argv[1]\" != --\n\t\t" +
             q + " jump $argv; return\n\tend\n\tset -l d (" + q +
             " jump --cd $argv); or return\n\ttest -n \"$d\"; and cd -- $d\nend\n";
        s += "function jc\n\tset -l d (" + q +
             " jump --cd --child $argv); or return\n\ttest -n \"$d\"; and cd -- $d\nend\n";
        s += "function jo\n\t" + q + " jump --open $argv\nend\n";
        // fish runs the function whenever PWD changes; errors are discarded so they do not appear
        // at the prompt.
        if (record)
            s += "function __kt_jrec --on-variable PWD\n\t" + q +
                 " jump --add \"$PWD\" 2>/dev/null\nend\n";
        return s;
    }
    if (kind == Jump_Shell::Powershell) {
        std::string q = ps_quote(tool_path);
        // The tool's output is decoded as UTF-8 so that non-ASCII folder names survive, and
        // finally restores the user's encoding even after an error. LiteralPath keeps brackets in
        // a name from acting as wildcards.
        s += "function global:__kt_jask { $e = [Console]::OutputEncoding; "
             "[Console]::OutputEncoding = [Text.Encoding]::UTF8; try { $d = & " +
             q +
             " jump @args } finally { [Console]::OutputEncoding = $e }; if ($LASTEXITCODE -eq 0 "
             "-and $d) { Set-Location -LiteralPath $d } }\n";
        s += "function global:j { if ($args.Count -eq 1 -and $args[0] -eq '-') { Set-Location "
             "-; return }; if ($args.Count -gt 0 -and \"$($args[0])\".StartsWith('-') -and "
             "$args[0] -ne '--') { & " +
             q + " jump @args; return }; __kt_jask --cd @args }\n";
        s += "function global:jc { __kt_jask --cd --child @args }\n";
        s += "function global:jo { & " + q + " jump --open @args }\n";
        // Wraps the prompt function: a folder is recorded when it differs from the last one, then
        // the saved prompt draws as before. Places outside the file system, such as the registry,
        // are passed over.
        if (record)
            s += "$global:__kt_jprompt = $function:prompt; function global:prompt { $l = "
                 "$executionContext.SessionState.Path.CurrentLocation; if ($l.Provider.Name "
                 "-eq 'FileSystem' -and $l.ProviderPath -ne $global:__kt_jlast) { "
                 "$global:__kt_jlast = $l.ProviderPath; & " +
                 q + " jump --add $l.ProviderPath 2>$null }; & $global:__kt_jprompt }\n";
        return s;
    }
    std::string q = sh_quote(tool_path);
    s += "__kt_j() {\n\tif [ $# -gt 0 ] && [ \"$1\" = - ]; then cd -; return; fi\n";
    // The :- form keeps the test working without arguments when the shell treats unset variables
    // as errors. Storing the answer in the positional parameters avoids a variable that would stay
    // behind in the user's shell.
    s += "\tcase \"${1:-}\" in --*|-[!-]*) if [ \"$1\" != \"--\" ]; then " + q +
         " jump \"$@\"; return; fi ;; esac\n\tset -- \"$(" + q +
         " jump --cd \"$@\")\" || return\n\t[ -n \"$1\" ] && cd -- \"$1\"\n}\n";
    s += "j() { __kt_j \"$@\"; }\n";
    s += "jc() { set -- \"$(" + q +
         " jump --cd --child \"$@\")\" || return; [ -n \"$1\" ] && cd -- \"$1\"; }\n";
    s += "jo() { " + q + " jump --open \"$@\"; }\n";
    if (!record) return s;
    s += "__kt_jrec() { " + q + " jump --add \"$PWD\" 2>/dev/null; }\n";
    // bash checks before each prompt whether PWD has changed and puts its function in front of an
    // existing PROMPT_COMMAND, which still runs. zsh has a hook for folder changes and needs no
    // such check.
    if (kind == Jump_Shell::Bash)
        s += "__kt_jlast=; __kt_jprompt() { [ \"$PWD\" = \"$__kt_jlast\" ] || { "
             "__kt_jlast=$PWD; __kt_jrec; }; }\nPROMPT_COMMAND=\"__kt_jprompt${PROMPT_COMMAND:+;"
             "$PROMPT_COMMAND}\"\n";
    else if (kind == Jump_Shell::Zsh)
        s += "autoload -Uz add-zsh-hook 2>/dev/null && add-zsh-hook chpwd __kt_jrec\n";
    return s;
}

} // namespace jump
