// The `ai` command: its sub-command table and dispatcher, and the services the sub-commands
// share: option parsing with --json and --help, the help printer, JSON text, whole-file reads,
// program lookup along PATH and byte counts as text. Entry point ai_main (the tool's `ai` row).
// Covered by tools/cmd/test/ai_test.cpp.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>

#include "base/text_rows.h"
#include "base/utf8.h"
#include "tools/cmd/kt/ai/ai.h"
#include "tools/cmd/kt/ai/llm_help.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/run.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

// The rows' texts; their handlers are in ai_handlers, in the same order, so that the texts are one
// block with nothing for the loader to rewrite at every start of the shell.
constexpr Ai_Cmd ai_source[] = {
    {"outline", "kivotool ai outline", "List a file's functions, types and sections by line",
     "outline [--json] FILE...", "",
     "files|one object per file\nfiles[].file|the path as given\nfiles[].lang|the language the "
     "scanner used\nfiles[].lines|the number of lines in the file\nfiles[].entries[].line|the "
     "line number, from 1\nfiles[].entries[].depth|nesting, 0 at the top\n"
     "files[].entries[].kind|proc, fn, func, method, class, struct, enum, type, const, var, "
     "macro, h1..h6, block ...\nfiles[].entries[].name|the name\nfiles[].entries[].sig|the "
     "signature shortened to one line, or empty"},
    {"slice", "kivotool ai slice", "Show exact lines from A to B of a file",
     "slice [--json] FILE:A-B", "",
     "file|the path\nfrom|first line shown\nto|last line shown\neof|true when the file ends at "
     "or before B\nlines[].n|the line number\nlines[].text|the line without its line break"},
    {"around", "kivotool ai around", "Show the lines around one line of a file",
     "around [--json] [-C N] FILE:LINE", "-C N|lines before and after (default 10)",
     "file|the path\nline|the line asked for\nfrom|first line shown\nto|last line shown\n"
     "lines[].n|the line number\nlines[].text|the line without its line break"},
    {"tree", "kivotool ai tree", "Show a folder overview within a line budget",
     "tree [--json] [--budget N] [DIR]", "--budget N|most lines to print (default 60)",
     "dir|the folder\nlines|lines printed\nentries[].path|path below dir\nentries[].kind|dir, "
     "file or cloud\nentries[].size|bytes (a folder: all it holds)\nentries[].files|files below "
     "a folder\nentries[].folded|true when not opened (build, vendor, ignored)"},
    {"brief", "kivotool ai brief", "Show the project at a glance: languages, build and tests",
     "brief [--json] [DIR]", "",
     "dir|the folder\nlanguages[].name|language\nlanguages[].bytes|size of its files\n"
     "languages[].files|number of files\nbuild_files|build files found\nbuild|likely build "
     "commands\ntest|likely test commands\nreadme|first lines of the README\nvcs|git, jj or "
     "none\nbranch|the current branch or bookmark"},
    {"symbol", "kivotool ai symbol", "Find where a name is defined and used",
     "symbol [--json] [--limit N] NAME [DIR]", "--limit N|most uses to print (default 100)",
     "name|the name\nfiles_scanned|files read\nuses_total|every use found\n"
     "definitions[].path|file\ndefinitions[].line|line\ndefinitions[].text|the line\n"
     "uses[].path|file\nuses[].line|line\nuses[].text|the line"},
    {"edit", "kivotool ai edit", "Replace one exact text in a file, which must occur once",
     "edit [--json] [--dry-run] FILE (--old TEXT | --old-file F) (--new TEXT | --new-file F)",
     "--old TEXT|the text to replace (must occur once)\n--new TEXT|the text to put in its place\n"
     "--old-file F|read the old text from a file\n--new-file F|read the new text from a file\n"
     "--dry-run|report what would change, write nothing",
     "file|the path\nchanged|true when the file was written\nline|the line where the text "
     "starts\nold_lines|lines replaced\nnew_lines|lines put in"},
    {"patch", "kivotool ai patch", "Apply a diff file and report what was applied",
     "patch [--json] [--dry-run] [--partial] FILE.diff",
     "--dry-run|report only, write nothing\n--partial|write the hunks that apply even if others "
     "fail",
     "files[].file|the file patched\nfiles[].hunks[].status|applied, offset or failed\n"
     "files[].hunks[].line|where it applied\nfiles[].hunks[].offset|lines it moved\n"
     "files[].written|true when the file was written"},
    {"run", "kivotool ai run", "Run a command; report output, status, time and memory",
     "run [--json] [--budget N] [--shell] -- CMD ARGS...",
     "--budget N|most lines kept of each of stdout and stderr (default 200)\n"
     "--shell|run the rest as one line through the shell",
     "stdout|its output, trimmed to the budget\nstderr|its error output, trimmed\n"
     "status|exit status\ntime_ms|milliseconds it took\n"
     "peak_memory_kb|largest memory the program itself used, or null when unknown\n"
     "stdout_lines|lines it wrote to stdout in all\nstderr_lines|lines it wrote to stderr in all"},
    {"wait-for", "kivotool ai wait-for", "Wait until a text appears in a terminal or file",
     "wait-for [--json] [--regex] [--new] --file F [--timeout S] PATTERN",
     "--file F|the file to follow (what it holds now is scanned first)\n--timeout S|give up after "
     "S seconds (default 30)\n--regex|PATTERN is an extended regular expression, not plain "
     "text\n--new|ignore what the file holds now; wait for lines written later",
     "found|true when a line matched\nline|the matching line\nline_number|its number in the "
     "file\nwaited_ms|milliseconds waited"},
    {"tokens", "kivotool ai tokens", "Estimate how many tokens a text would cost",
     "tokens [--json] [--model claude|gpt|gemini] FILE|-",
     "--model F|claude (default), gpt or gemini",
     "tokens|the estimate (the total of all files)\nbytes|bytes read\nlines|lines\nmodel|the "
     "family used\nerror|typical error of the estimate, in percent (15 for prose and code, 30 "
     "for other scripts and dense data, 60 for random letters such as keys and base64)\n"
     "files[].file|the path (- for standard input)\n"
     "files[].tokens|the estimate for that file"},
    {"env", "kivotool ai env", "Show the system, shells and tools for a bug report", "env [--json]",
     "",
     "os|system name and version\ncpu|processor\nmemory_mb|installed memory\nshells|shells "
     "found\ntools|version of each tool found\nkivoterm|KivoTerm's version\npath_problems|folders "
     "that do not exist, and names that shadow others"},
    {"checkpoint", "kivotool ai checkpoint", "Remember the state of the files now",
     "checkpoint [--json] [NAME]", "",
     "name|the checkpoint's name\nfiles|files remembered\nbytes|their size\nrepo|git, jj or "
     "none\ncommit|the recorded commit, or empty"},
    {"help", "kivotool ai help", "Show everything you can do in this terminal, on one page",
     "help [--json] [--markdown]", "--markdown|Print the page as Markdown",
     "schema|1, as KivoFind's --help --json\nname|kivoterm\nversion|KivoTerm's version\n"
     "url|KivoTerm's page\nsummary|what the page is\nintro|the page's first words\n"
     "topics[].id|commands, shell, ai, terminal or conventions\ntopics[].title|the section's "
     "heading\ntopics[].intro|the section's words\ntopics[].items[].name|the command or "
     "ability\ntopics[].items[].scope|the control key's scope it needs, or empty\n"
     "topics[].items[].meaning|what it does\ntopics[].items[].help|the command that lists its "
     "options, or empty\ntopics[].notes|extra lines of the section\nrules|what to do and not "
     "do\nfooter|the last words\nexit_codes[].code|an exit code\nexit_codes[].meaning|what it "
     "means\nenvironment[].name|a variable set in every split\nenvironment[].meaning|what it "
     "holds"},
    {"since", "kivotool ai since", "Show what changed since a checkpoint",
     "since [--json] [--max-diff-kb N] [NAME]",
     "--max-diff-kb N|largest text file to show a diff for (default 64)",
     "name|the checkpoint\nadded|new files\nremoved|files gone\nchanged|files that differ\n"
     "diffs[].file|path\ndiffs[].diff|unified diff of a text file"},
    {"last", "kivotool ai last", "Show the commands this split ran last, with their output",
     "last [--json] [--max-lines N] [--split S] [N]",
     "--max-lines N|most lines of each command's output (default 400; the first and last lines "
     "are kept)\n--split S|another split (needs KIVOTERM_KEY)",
     "commands[].command|the command line\ncommands[].status|exit status, or null\n"
     "commands[].seconds|how long it ran\ncommands[].lines|lines it printed\n"
     "commands[].truncated|true when the middle was left out\ncommands[].full_screen|true for a "
     "full-screen program, whose output is not kept\ncommands[].output|what it printed"},
    {"errors", "kivotool ai errors", "List the problems the last command in this split printed",
     "errors [--json] [--max N] [--split S]",
     "--max N|most problems (default 200)\n--split S|another split (needs KIVOTERM_KEY)",
     "command|the command line\nstatus|its exit status\nerrors|how many errors\nwarnings|how "
     "many warnings\nproblems[].kind|error or warning\nproblems[].file|the file, or empty\n"
     "problems[].line|its line, or 0\nproblems[].column|its column, or 0\n"
     "problems[].message|what it says"},
    {"agents", "kivotool ai agents", "List the splits an AI agent runs in", "agents [--json]", "",
     "[].split|the split's number\n[].agent|which agent\n[].model|its model, or empty\n"
     "[].folder|its folder\n[].state|working or idle"},
    {"lock", "kivotool ai lock", "Claim files so other agents in this checkout see they are taken",
     "lock [--json] [--owner NAME] [--ttl S] [--wait S] [--note TEXT] PATH...",
     "--owner NAME|who claims them (default: this split)\n--ttl S|seconds the claim lasts "
     "(default 900)\n--wait S|wait this long for others to let go (default 0)\n--note "
     "TEXT|what it is for, shown to the others",
     "locked|true when every path was claimed; exit status 1 otherwise\nowner|who claimed\n"
     "paths|the full paths claimed\nexpires_in|seconds left\nheld[].path|a path someone else "
     "holds\nheld[].owner|who\nheld[].note|why\nheld[].expires_in|seconds left"},
    {"unlock", "kivotool ai unlock", "Let go of files claimed with ai lock",
     "unlock [--json] [--owner NAME] [--force] (--all | PATH...)",
     "--owner NAME|whose claims (default: this split)\n--all|every claim of this owner\n"
     "--force|also another owner's claims",
     "unlocked|how many were let go\nrefused[].path|a path another owner holds\n"
     "refused[].owner|who\nrefused[].note|why\nrefused[].expires_in|seconds left"},
    {"locks", "kivotool ai locks", "Show which files agents have claimed", "locks [--json] [PATH]",
     "",
     "locks[].path|the full path\nlocks[].owner|who holds it\nlocks[].note|why\n"
     "locks[].expires_in|seconds left"},
};

// Only the six text members named here are handed over, so handler is not among them and ai_row
// fills it in. A text member added to Ai_Cmd has to be listed here too if readers of ai_rows are
// to see it.
constexpr auto ai_rows = base::text_rows<ai_source, &Ai_Cmd::name, &Ai_Cmd::prog, &Ai_Cmd::summary,
                                         &Ai_Cmd::usage, &Ai_Cmd::options, &Ai_Cmd::fields>();
// The position in this array is the only tie between a handler and its texts: ai_row pairs entry i
// here with row i of ai_rows. A sub-command added or moved in ai_source must be added or moved at
// the same index here.
constexpr int (*ai_handlers[])(Tool_Ctx& cx, std::span<const std::string_view>) = {
    ai_outline_main, ai_slice_main,  ai_around_main,     ai_tree_main, ai_brief_main,
    ai_symbol_main,  ai_edit_main,   ai_patch_main,      ai_run_main,  ai_wait_for_main,
    ai_tokens_main,  ai_env_main,    ai_checkpoint_main, ai_help_main, ai_since_main,
    ai_last_main,    ai_errors_main, ai_agents_main,     ai_lock_main, ai_unlock_main,
    ai_locks_main,
};
// Compares the counts only. A forgotten handler stops the build, but two handlers in swapped
// places still compile and would run under each other's names.
static_assert(std::size(ai_handlers) == std::size(ai_source), "one handler per row");

// Looks for an exact match from the first row on, so abbreviations are not accepted. The result
// comes through ai_row and therefore carries its handler, ready for ai_main to call; an unknown
// name gives nullopt.
std::optional<Ai_Cmd> find_row(std::string_view name) {
    for (size_t i = 0; i < ai_count(); i++)
        if (ai_rows[i].name == name) return ai_row(i);
    return std::nullopt;
}

// Calls f(left, right) for each line "left|right" of a document.
template <class F>
void each_pair(std::string_view doc, F f) {
    // An empty document makes no call at all, which is how rows without options of their own pass
    // through. A line break at the very end adds no empty pair, because the rest is then empty and
    // the loop stops.
    while (!doc.empty()) {
        size_t nl = doc.find('\n');
        std::string_view line = doc.substr(0, nl);
        // The rest is cut off before f is called, so each turn shortens doc by one line. Without a
        // line break the current line was the last, and doc becomes empty to end the loop.
        doc = nl == std::string_view::npos ? std::string_view() : doc.substr(nl + 1);
        size_t bar = line.find('|');
        // Only the first bar divides: "a|b|c" gives "a" and "b|c". A line without a bar is passed
        // whole as the left part, with an empty right part.
        if (bar == std::string_view::npos) f(line, std::string_view());
        else f(line.substr(0, bar), line.substr(bar + 1));
    }
}

// Kept in the "left|right" form of the rows' own options, so that each_pair can print it straight
// after them. These are the two options that ai_parse adds for its callers.
constexpr char common_options[] =
    "--json|Print one JSON object instead of text\n--help|Show this help (with --json: as data)";

// "  " + left padded to width + " " + right + "\n".
void padded(std::string& b, std::string_view left, size_t width, std::string_view right) {
    b += "  ";
    b += left;
    // A left text longer than width is not cut; it is followed by the single blank below, and its
    // right text starts further along. With width 11, "tree" gets 7 blanks of padding and then 1,
    // so the right text begins after 2 + 11 + 1 = 14 characters. Widths are counted in bytes.
    if (left.size() < width) b.append(width - left.size(), ' ');
    b += ' ';
    b += right;
    b += '\n';
}

// Builds the whole page in one string and writes it at once, either as a JSON object or as aligned
// text. Both forms walk the row's documents with each_pair, so a new line in a row's options or
// fields shows up in both without a change here.
void print_row_help(Tool_Ctx& cx, const Ai_Cmd& row, bool json) {
    std::string b;
    if (json) {
        b += "{\"name\":";
        base::json_quote(b, "ai " + std::string(row.name), Ai_Json);
        b += ",\"summary\":";
        base::json_quote(b, row.summary, Ai_Json);
        b += ",\"usage\":";
        base::json_quote(b, "kivotool ai " + std::string(row.usage), Ai_Json);
        b += ",\"options\":[";
        bool first = true;
        // Captures first by reference, so the comma state lives on from one each_pair call to the
        // next. For a row without options the --json entry comes first and gets no comma; for
        // "around" it follows "-C N" and gets one.
        auto option = [&](std::string_view flag, std::string_view meaning) {
            b += first ? "{\"flag\":" : ",{\"flag\":";
            first = false;
            base::json_quote(b, flag, Ai_Json);
            b += ",\"meaning\":";
            base::json_quote(b, meaning, Ai_Json);
            b += "}";
        };
        each_pair(row.options, option);
        each_pair(common_options, option);
        b += "],\"json_fields\":[";
        // A new array begins, so the comma state starts over. Left at false, the list of fields
        // would open with a comma and the JSON would not parse.
        first = true;
        each_pair(row.fields, [&](std::string_view name, std::string_view meaning) {
            b += first ? "{\"name\":" : ",{\"name\":";
            first = false;
            base::json_quote(b, name, Ai_Json);
            b += ",\"meaning\":";
            base::json_quote(b, meaning, Ai_Json);
            b += "}";
        });
        b += "]}\n";
        out_bytes(cx, b);
        return;
    }
    b += "Usage: kivotool ai " + std::string(row.usage) + "\n\n" + std::string(row.summary) +
         "\n\nOptions:\n";
    auto option = [&](std::string_view flag, std::string_view meaning) {
        padded(b, flag, 18, meaning);
    };
    each_pair(row.options, option);
    each_pair(common_options, option);
    // The heading is printed only when there are fields to put under it.
    if (!row.fields.empty()) {
        b += "\nWith --json the output is one object with the fields:\n";
        each_pair(row.fields, [&](std::string_view name, std::string_view meaning) {
            padded(b, name, 28, meaning);
        });
    }
    b += "\nPart of KivoTerm: " + std::string(Product_Url) + "\n";
    out_bytes(cx, b);
}

constexpr char group_summary[] =
    "Commands for AI agents to read, search, edit and run code in the terminal.";

// Lists the rows with name, summary and usage only; options and fields are left to print_row_help.
// It reads ai_rows directly because no handler is needed for printing.
void print_group_help(Tool_Ctx& cx, bool json) {
    std::string b;
    if (json) {
        b += "{\"name\":\"ai\",\"summary\":";
        jstr(b, group_summary);
        b += ",\"commands\":[";
        for (size_t i = 0; i < ai_rows.size(); ++i) {
            const Ai_Cmd& r = ai_rows[i];
            // Separates the objects by a comma before every one but the first, so none is left
            // over after the last.
            if (i) b += ',';
            b += "{\"name\":";
            jstr(b, r.name);
            b += ",\"summary\":";
            jstr(b, r.summary);
            b += ",\"usage\":";
            jstr(b, "kivotool ai " + std::string(r.usage));
            b += '}';
        }
        b += "]}\n";
        out_bytes(cx, b);
        return;
    }
    b = "Usage: kivotool ai SUBCOMMAND [ARGUMENT]...\n\n" + std::string(group_summary) +
        "\n\nSubcommands:\n";
    // Width 11 leaves room for the longest name, "checkpoint" with 10 letters, so the summaries
    // line up. A name of 12 letters or more would push its own summary to the right.
    for (const Ai_Cmd& r : ai_rows) padded(b, r.name, 11, r.summary);
    b += "\nEvery subcommand takes --json (stable field names) and --help (with --json: as data).\n"
         "Output is compact and never coloured. Line numbers are always shown.\n";
    out_bytes(cx, b);
    out_bytes(cx, "\nPart of KivoTerm: " + std::string(Product_Url) + "\n");
}

// The name's lookup with PATH's text as the job sees it.
std::string path_value(Tool_Ctx& cx) {
    // An unset PATH becomes an empty text, which ai_find_program reads as one empty entry, that
    // is, the current folder.
    std::optional<std::string> v = run_lookup_env(cx, "PATH");
    return v ? *v : std::string();
}

} // namespace

size_t ai_count() { return ai_rows.size(); }

// Returns a copy of row i with its handler joined on; the entry in ai_rows itself stays without
// one. The index is not checked, so i must be below ai_count().
Ai_Cmd ai_row(size_t i) {
    Ai_Cmd r = ai_rows[i];
    r.handler = ai_handlers[i];
    return r;
}

// Options of the group are looked at only in the first place, before any name is looked up.
// Whatever follows a sub-command's name is passed on untouched, so "ai slice --help" reaches the
// handler of slice and not the group's help. The result is the exit status: 0 for help and
// version, 1 for an unknown name, otherwise what the handler returns.
int ai_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    if (args.empty()) {
        print_group_help(cx, false);
        return 0;
    }
    // Takes two spellings to look for; a caller with only one passes it twice.
    auto any_is = [&](std::span<const std::string_view> from, std::string_view a,
                      std::string_view b) {
        for (std::string_view x : from)
            if (x == a || x == b) return true;
        return false;
    };
    if (args[0] == "--help" || args[0] == "-h") {
        print_group_help(cx, any_is(args, "--json", "--json"));
        return 0;
    }
    // Accepts the options in the other order, so "ai --json --help" prints the same data as "ai
    // --help --json". Without a help option after it, --json falls through to find_row and is
    // reported as an unknown subcommand.
    if (args[0] == "--json" && any_is(args.subspan(1), "--help", "-h")) {
        print_group_help(cx, true);
        return 0;
    }
    if (args[0] == "--version") {
        print_version(cx);
        return 0;
    }
    std::optional<Ai_Cmd> row = find_row(args[0]);
    if (!row) {
        // The format takes a C string, and a string_view does not promise a closing zero byte,
        // hence the copy.
        std::string name(args[0]);
        fail(cx, "unknown subcommand '%s' (kivotool ai --help lists them)", name.c_str());
        return 1;
    }
    // Changes the program name from the tool's "ai" row to the sub-command's own, for example
    // "kivotool ai slice". It has to come before the handler runs, so that the handler finds its
    // own name in cx.
    cx.prog = row->prog;
    return row->handler(cx, args.subspan(1));
}

// Parses a sub-command's arguments with --json and --help added to its own specs. False means that
// the parser refused the arguments, and out is then unchanged. True is also returned after help
// was printed, with out.help set, so a caller has to look at out.help before it starts its work.
// The name is used only to find the row whose help is printed.
bool ai_parse(Tool_Ctx& cx, std::string_view name, std::span<const std::string_view> args,
              std::span<const Opt_Spec> specs, bool stop_at_operand, Ai_Parsed& out) {
    // The loop below tells options apart by id alone, so this value must not occur in a caller's
    // specs: such an option would be taken for --json and would never reach out.found.
    constexpr int json_id = -100;
    std::vector<Opt_Spec> all(specs.begin(), specs.end());
    all.push_back({0, "json", Opt_Arg::None, json_id});
    all.push_back({'h', "help", Opt_Arg::None, Opt_Help});
    Opt_Set set{all, 0, stop_at_operand};
    Opt_Result r = opts_parse(cx, args, set);
    if (!r.ok) return false;
    // Clears what an earlier parse may have left, since the loop only sets flags and appends.
    out = Ai_Parsed{};
    // The two shared options are turned into flags and kept out of out.found, so a caller meets
    // only the ids it put in its specs.
    for (const Opt_Found& f : r.found) {
        if (f.id == json_id) out.json = true;
        else if (f.id == Opt_Help) out.help = true;
        else out.found.push_back(f);
    }
    out.operands = std::move(r.operands);
    // Waits until all options have been seen, so that --json counts on either side of --help. A
    // name without a row prints nothing, but out.help stays set.
    if (out.help)
        if (std::optional<Ai_Cmd> row = find_row(name)) print_row_help(cx, *row, out.json);
    return true;
}

void jbool(std::string& b, bool v) { b += v ? "true" : "false"; }

void jstr(std::string& b, std::string_view text) { base::json_quote(b, text, Ai_Json); }

// Appends the number aligned to the right: 42 with width 5 becomes three blanks and "42". A number
// wider than width is written in full.
void ai_write_num(std::string& b, int64_t value, int width) {
    char buf[32];
    // The longest 64-bit value takes 20 characters with its sign, so the buffer never cuts a
    // number. The cast matches %lld on platforms where int64_t is a plain long.
    int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
    if (n < width) b.append(size_t(width - n), ' ');
    b.append(buf, size_t(n));
}

// Returns the line that starts at pos and sets next to the start of the following one. pos must
// not be greater than text.size(), or substr throws. For "a\r\nb" the first call gives "a" and
// next 3, the second gives "b" and next 5, one past the size of 4. The returned view points into
// text and is valid only as long as that is.
std::string_view ai_next_line(std::string_view text, size_t pos, size_t& next) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    // Two endings are kept apart: after a last line without a line break next is size + 1, while
    // after a closing line break it is size. A loop that runs while pos <= size therefore gets one
    // more empty line for "a\n", and a loop with pos < size does not.
    next = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    std::string_view line = text.substr(pos, end - pos);
    // Drops one carriage return, so files with CRLF line ends give the same text as those with LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Reads plain decimal digits only; a sign, a blank or an empty text is refused. out is written
// only on success, so a default placed there beforehand survives a failure.
bool ai_digits(std::string_view text, int64_t& out) {
    // Fifteen digits stay far below the limit of int64_t, about 9.2e18, so the multiplication
    // below needs no overflow check. Leading zeros count towards the fifteen.
    if (text.empty() || text.size() > 15) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

int64_t count_lines(std::string_view text) {
    if (text.empty()) return 0;
    int64_t n = 0;
    // Each memchr jumps to the next line break, and ++p steps past it. After a break at the very
    // end p equals e, the length is 0 and memchr returns null, which ends the loop.
    for (const char *p = text.data(), *e = p + text.size();
         (p = static_cast<const char*>(std::memchr(p, '\n', size_t(e - p)))); ++p)
        ++n;
    // A last line without a line break counts as well: "a\nb" has one break and gives 2, while
    // "a\n" also has one and gives 1. The empty text returned above, because back() needs at least
    // one character.
    return n + (text.back() != '\n');
}

// Reads the whole file into bytes and reports a failure itself, so a caller needs no message of
// its own. bytes is meaningful only when the result is true: a failed open leaves the old
// contents, and a failed read leaves the part that was read before it.
bool ai_read(Tool_Ctx& cx, std::string_view path, std::string& bytes) {
    // A failed stat is not reported here; the open below then runs into the trouble and supplies
    // the error text.
    auto st = fs_stat_at(fs_dir_fd(cx), path, true);
    if (st && st->kind == File_Kind::Directory) {
        std::string p(quotef(cx, path));
        fail(cx, "%s is a folder, not a file.", p.c_str());
        return false;
    }
    auto f = fs_open(cx, path, Open_Read, 0);
    // Holds the open error or, later, a read error, so that both end in the one message below.
    Error e = f ? Error{} : f.error();
    if (f) {
        bytes.clear();
        // The size is only a hint that saves regrowing the string. The loop reads until the end
        // whatever it says, so a file that grows meanwhile, or one that reports size 0, is still
        // read in full.
        if (st && st->kind == File_Kind::Regular && st->size > 0) bytes.reserve(size_t(st->size));
        char buf[65536];
        for (;;) {
            Io_Result r = in_read(cx, f->stream(), buf, sizeof buf);
            if (r.err) {
                e = r.err;
                break;
            }
            if (r.count <= 0) break;
            bytes.append(buf, size_t(r.count));
        }
    }
    if (e) {
        std::string p(quotef(cx, path));
        std::string t(err_text(e));
        fail(cx, "cannot read %s: %s", p.c_str(), t.c_str());
        return false;
    }
    return true;
}

// Tries one folder for a program called name. On success path holds folder and name joined; on
// failure it is emptied, so nothing from an earlier try is left in it.
bool ai_program_in(Tool_Ctx& cx, std::string_view folder, std::string_view name,
                   std::string& path) {
    // An empty entry in PATH stands for the current folder.
    std::string dir = folder.empty() ? std::string(".") : std::string(folder);
    // Recognises a three-character root such as "C:/", which must keep its slash: "C:" alone means
    // the current folder of that drive. Other folders lose one closing separator, so "/usr/bin/"
    // gives "/usr/bin/name"; a lone "/" is too short to be touched.
    bool drive_root = dir.size() == 3 && dir[1] == ':' && (dir[2] == '/' || dir[2] == '\\');
    if (dir.size() >= 2 && (dir.back() == '/' || dir.back() == '\\') && !drive_root) dir.pop_back();
    std::string candidate = dir + "/" + std::string(name);
    auto st = fs_stat_at(fs_dir_fd(cx), candidate, true);
    // Folders usually carry the execute permission too, so the access check alone would accept a
    // folder of that name. The kind has to be tested as well.
    if (!st || st->kind != File_Kind::Regular || !fs_access(cx, candidate, X_OK)) {
        path.clear();
        return false;
    }
    path = std::move(candidate);
    return true;
}

std::string ai_find_program(Tool_Ctx& cx, std::string_view name) {
    // A name that contains a separator is already a path and is not searched for along PATH. It
    // comes back unchanged if something exists there, and otherwise the result is empty.
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos)
        return fs_stat_at(fs_dir_fd(cx), name, true) ? std::string(name) : std::string();
    std::string path = path_value(cx);
    size_t at = 0;
    std::string found;
    // Tries the entries from left to right, and the first hit wins. "/bin::/opt" gives "/bin", an
    // empty entry and "/opt"; a colon at the end gives one more empty entry, because at then
    // equals the size and substr still allows that. The test for the last entry comes after the
    // try, so that entry is not skipped.
    for (;;) {
        size_t colon = path.find(':', at);
        std::string_view entry =
            std::string_view(path).substr(at, colon == std::string::npos ? path.npos : colon - at);
        if (ai_program_in(cx, entry, name, found)) return found;
        if (colon == std::string::npos) return {};
        at = colon + 1;
    }
}

// Below 1024 the exact count is shown; from there on the value has one decimal and a unit in steps
// of 1024. 1023 gives "1023 B" and 1536 gives "1.5 KB".
std::string ai_size_text(int64_t bytes) {
    char buf[64];
    if (bytes < 1024) {
        std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(bytes));
        return buf;
    }
    // Characters, not pointers: nothing for the loader to relocate.
    static constexpr char units[][3] = {"KB", "MB", "GB", "TB"};
    double v = double(bytes) / 1024;
    int u = 0;
    // The limit of 3 is the last index of units, so anything beyond the terabyte range stays in TB
    // with a larger number and the array is not overrun.
    while (v >= 1024 && u < 3) {
        v /= 1024;
        ++u;
    }
    std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
    return buf;
}

// Supplies the row under which the tool finds ai_main.
Tool_Cmd ai_cmd() {
    // Both texts are static: they are built once, on the first call, and live until the program
    // ends, so a view of them remains valid after this function returns.
    static const std::string summary = "commands for AI agents to read, search, edit and run code";
    static const std::string help = [] {
        std::string b = "Usage: ai SUBCOMMAND [OPTIONS] [ARGS]\nTools for AI coding agents:\n";
        // Takes the list from ai_rows, so a new sub-command appears in this help without an edit
        // here.
        for (const Ai_Cmd& r : ai_rows) padded(b, r.name, 12, r.summary);
        return b + "kivotool ai SUBCOMMAND --help shows one subcommand's options.\n";
    }();
    return {"ai", ai_main, summary, false, help};
}

} // namespace kt
