// `kivoterm help --llm | --commands`. Covered by src/app/program/test/ctl_client_test.cpp.
#include "src/app/program/llm_help.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/json.h"
#include "base/text.h"
#include "ctl/answer.h"
#include "ctl/client.h"
#include "proc/proc.h"
#include "settings/describe.h"
#include "src/app/ctl/command_verb.h"
#include "src/app/input/input.h"
#include "src/app/platform/folders.h"
#include "src/app/program/config_cmd.h"
#include "src/app/prompt/repo.h"
#include "src/app/settings/desc.h"

namespace app {

namespace {

// Stands alone as the message for a misplaced or missing word, and in parentheses after the name
// of an unknown option; both end with status 2.
constexpr char usage[] = "usage: kivoterm help --llm [--json | --markdown] | kivoterm help "
                         "--commands [WORD] [--kind KIND] [--names | --count] [--json]";
constexpr char no_tool[] = "the commands program (kivotool) is not beside KivoTerm, so the page "
                           "cannot be made; run `kivotool ai help` instead";
// Serves twice: as the words --kind accepts and as the order of the --count lines. The error text
// in help_commands repeats the list by hand, so a new kind goes into both. The entries are printed
// through data() with %s, which needs them to be whole literals with their ending zero.
constexpr std::string_view kinds[] = {"tool", "builtin", "ai", "kivoterm", "ctl", "window"};
constexpr char settings_heading[] = "Reading and changing settings";
constexpr char settings_sentence[] =
    "`kivoterm config get|set|reset KEY` (or `kivoterm ctl set KEY VALUE` from inside a split) "
    "changes a setting, applied at once in the running KivoTerm and saved; `kivoterm config list "
    "--json` gives them all as data.";

std::string lower(std::string_view s) {
    // Works byte by byte; the cast matters because tolower is undefined for the negative values a
    // plain char can hold.
    std::string out(s);
    for (char& c : out) c = (char)std::tolower((unsigned char)c);
    return out;
}

// The tool of the tools folder beside this program.
std::string tool_beside() {
    char buf[PATH_MAX];
    // readlink writes no ending zero, so the string is built from the length it returns. A failure
    // gives an empty path, which tool_run turns down.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string tools = tools_dir_beside(std::string(buf, (size_t)n));
    return tools.empty() ? std::string() : tools + "/kivotool";
}

// Runs the tool with its standard input on /dev/null; its whole output, or false.
bool tool_run(const std::string& tool, const std::vector<std::string>& args, std::string* out) {
    // Checked before anything is started, so an absent tool and a failed run look the same to
    // help_main: one message and status 1.
    if (tool.empty() || ::access(tool.c_str(), X_OK) != 0) return false;
    std::vector<std::string> argv = {tool};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_hidden(argv, out);
}

std::string values_text(Settings_Ctx& s, const Setting_Desc& d) {
    using settings::Kind;
    switch (d.kind) {
    case Kind::Bool: return "on|off";
    case Kind::Choice: {
        std::vector<std::string> values;
        // Choices worked out at run time come first; the fixed list of the description is used
        // only when they give nothing.
        if (d.choices_of) (void)d.choices_of(s.registry, &values);
        if (values.empty())
            for (std::string_view c : d.choices) values.emplace_back(c);
        std::string out;
        for (size_t i = 0; i < values.size(); ++i) out += (i ? "|" : "") + values[i];
        return out;
    }
    case Kind::Int:
    case Kind::Float:
        // The unit is a string_view, so it is printed by its length and not up to an ending zero.
        return base::str_printf("%g-%g %.*s", d.min, d.max, (int)d.unit.size(), d.unit.data());
    case Kind::Text: return "text";
    default: return {};
    }
}

std::string settings_part(Settings_Ctx& s, bool markdown) {
    std::string out;
    if (markdown)
        out = base::str_printf("## %s\n\n%s\n\n| Key | Values | Default | What it does |\n"
                               "|---|---|---|---|\n",
                               settings_heading, settings_sentence);
    else out = base::str_printf("%s\n%s\n", settings_heading, settings_sentence);
    for (const Setting_Desc& d : setting_table()) {
        // A setting without a description is explained by its title, so the last column still has
        // text.
        std::string_view what = d.description.empty() ? d.title : d.description;
        std::string values = values_text(s, d), def = setting_default_text(s, d);
        if (markdown) {
            std::string escaped;
            // A bare bar would end the table cell in Markdown: "on|off" is written as "on\|off" to
            // stay in one column.
            for (char c : values) escaped += c == '|' ? std::string("\\|") : std::string(1, c);
            out +=
                base::str_printf("| `%.*s` | %s | `%s` | %.*s |\n", (int)d.key.size(), d.key.data(),
                                 escaped.c_str(), def.c_str(), (int)what.size(), what.data());
        } else {
            // Pads the key to 28 columns; the precision is the key's own length, so a longer key
            // is printed whole and only shifts its line.
            out += base::str_printf("  %-28.*s %s (default %s): %.*s\n", (int)d.key.size(),
                                    d.key.data(), values.c_str(), def.c_str(), (int)what.size(),
                                    what.data());
        }
    }
    return out + "\n";
}

// Status 2 is kept for a refused command line. help_main relies on it to tell bad words from a
// list that is merely empty, which is status 1.
Help_Out usage_error(std::string message) { return {2, {}, "kivoterm: " + message + "\n"}; }

} // namespace

std::vector<Command_Row> command_rows_parse(std::string_view text) {
    std::vector<Command_Row> rows;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t t1 = line.find('\t');
        // A missing tab is passed on as npos instead of being searched from: npos + 1 wraps to 0
        // and would find the first tab again.
        size_t t2 = t1 == std::string_view::npos ? t1 : line.find('\t', t1 + 1);
        size_t t3 = t2 == std::string_view::npos ? t2 : line.find('\t', t2 + 1);
        // A line needs three tabs to be a row, so blank lines and stray messages drop out. Tabs
        // after the third stay in the summary, and an empty field is kept: "tool", "x", "", "text"
        // gives an empty scope.
        if (t3 == std::string_view::npos) continue;
        rows.push_back(
            {std::string(line.substr(0, t1)), std::string(line.substr(t1 + 1, t2 - t1 - 1)),
             std::string(line.substr(t2 + 1, t3 - t2 - 1)), std::string(line.substr(t3 + 1))});
    }
    return rows;
}

void window_rows_add(std::vector<Command_Row>& rows) {
    // Counting starts at 1, so id 0 gets no row. The scope is left empty, which makes the listing
    // omit its brackets.
    for (int c = 1; c < command_count; ++c)
        rows.push_back({"window", "kivoterm command " + std::string(command_name(c)), "",
                        std::string(command_label(c))});
}

// Depends only on its arguments, which lets help_main call it once without rows to check the words
// and again with the real ones. Status is 0 with matches, 1 without and 2 for bad words; --count
// gives 0 even when nothing matched.
Help_Out help_commands(const std::vector<Command_Row>& rows, const std::vector<std::string>& args) {
    std::string word, kind;
    bool names = false, count = false, json = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--commands") continue;
        if (a == "--kind") {
            // The word after --kind is taken whatever it looks like; "--kind --json" is then
            // refused below as an unknown kind.
            if (i + 1 == args.size()) return usage_error(usage);
            kind = args[++i];
        } else if (a == "--names") {
            names = true;
        } else if (a == "--count") {
            count = true;
        } else if (a == "--json") {
            json = true;
        } else if (a.starts_with("-") || !word.empty()) {
            return usage_error("no option " + ctl::quoted(a) + " (" + usage + ")");
        } else {
            word = a;
        }
    }
    if (names && count) return usage_error(usage);
    if (!kind.empty() && std::find(std::begin(kinds), std::end(kinds), kind) == std::end(kinds))
        return usage_error("no kind " + ctl::quoted(kind) +
                           ": tool, builtin, ai, kivoterm, ctl or window");
    std::string needle = lower(word);
    std::vector<const Command_Row*> kept;
    for (const Command_Row& r : rows) {
        if (!kind.empty() && r.kind != kind) continue;
        // The word may stand in the name or the summary, in either case of letters, while the kind
        // must match exactly.
        if (!needle.empty() && lower(r.name).find(needle) == std::string::npos &&
            lower(r.summary).find(needle) == std::string::npos)
            continue;
        // Pointers into the caller's rows, not copies: the rows must stay unchanged until the text
        // is built.
        kept.push_back(&r);
    }
    Help_Out o;
    if (count) {
        // Goes through the table and not the rows, so a kind without matches is still listed with
        // 0. The total counts every kept row, including one whose kind the table lacks.
        for (size_t k = 0; k < std::size(kinds); ++k) {
            long n = (long)std::count_if(kept.begin(), kept.end(),
                                         [&](const Command_Row* r) { return r->kind == kinds[k]; });
            o.out += json ? base::str_printf("%s\"%s\":%ld", k ? "," : "{", kinds[k].data(), n)
                          : base::str_printf("%-9s %ld\n", kinds[k].data(), n);
        }
        o.out += json ? base::str_printf(",\"total\":%zu}", kept.size())
                      : base::str_printf("%-9s %zu", "total", kept.size());
        o.out += "\n";
        return o;
    }
    // Set before the output forms part, so an empty JSON list is still printed in full but carries
    // status 1.
    o.status = kept.empty() ? 1 : 0;
    if (json) {
        o.out = base::str_printf("{\"schema\":1,\"total\":%zu,\"commands\":[", kept.size());
        for (size_t i = 0; i < kept.size(); ++i) {
            const Command_Row& r = *kept[i];
            o.out += (i ? ",{\"kind\":" : "{\"kind\":") + base::json_quote(r.kind) +
                     ",\"name\":" + base::json_quote(r.name);
            if (!names)
                o.out += ",\"scope\":" + base::json_quote(r.scope) +
                         ",\"summary\":" + base::json_quote(r.summary);
            o.out += "}";
        }
        o.out += "]}\n";
        return o;
    }
    if (kept.empty()) return o;
    size_t width = 0;
    for (const Command_Row* r : kept) width = std::max(width, r->name.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        const Command_Row& r = *kept[i];
        if (i) o.out += "\n";
        if (names) {
            o.out += r.name;
            continue;
        }
        // Nine columns leave a space after the longest kind, "kivoterm" with its 8 letters; names
        // are padded to the longest one kept.
        o.out += base::str_printf("%-9s%-*s  ", r.kind.c_str(), (int)width, r.name.c_str());
        if (!r.scope.empty()) o.out += "[" + r.scope + "] ";
        o.out += r.summary;
    }
    o.out += "\n";
    return o;
}

std::string llm_with_settings(Settings_Ctx& s, std::string page, std::string_view form) {
    if (form == "--json") {
        // The last brace closes the outermost object, so the settings become its final member:
        // {"a":1} turns into {"a":1,"settings":[...]}. The leading comma requires that the object
        // already has a member.
        size_t close = page.rfind('}');
        if (close == std::string::npos) return page;
        std::string list = settings::list_json(s.registry, "", false, "");
        // Only the array is wanted from the listing: the text from the first "[" to the last "]"
        // is cut out, and whatever wraps it is dropped. Without such a pair the member is an empty
        // array.
        size_t open = list.find('['), end = list.rfind(']');
        std::string array = open == std::string::npos || end == std::string::npos || end < open
                                ? std::string("[]")
                                : list.substr(open, end - open + 1);
        page.insert(close, ",\"settings\":" + array);
        return page;
    }
    bool markdown = form == "--markdown";
    std::string part = settings_part(s, markdown);
    // The settings go just before the conventions. In plain text the match includes the preceding
    // newline, so the insertion is one further on and the heading keeps its own line start. A page
    // without that heading gets the part at its end.
    size_t at = markdown ? page.find("## Conventions") : page.find("\nConventions");
    if (at == std::string::npos) return page + "\n\n" + part;
    page.insert(markdown ? at : at + 1, part);
    return page;
}

int help_main(const std::vector<std::string>& args, const std::string& tool_given) {
    auto emit = [](const Help_Out& o) {
        std::fputs(o.out.c_str(), stdout);
        std::fputs(o.err.c_str(), stderr);
        std::fflush(stdout);
        return o.status;
    };
    bool llm = !args.empty() && args[0] == "--llm";
    bool commands = !args.empty() && args[0] == "--commands";
    if (!llm && !commands) return emit(usage_error(usage));
    std::string form;
    if (llm) {
        for (size_t i = 1; i < args.size(); ++i) {
            // At most one form is taken, so a repeated one is refused as well.
            if ((args[i] != "--json" && args[i] != "--markdown") || !form.empty())
                return emit(usage_error(usage));
            form = args[i];
        }
    } else {
        // The words are checked before the tool is started.
        Help_Out checked = help_commands({}, args);
        // With no rows a good command line gives 0 or 1, so only 2 is a refusal; a mistyped option
        // is thus reported even where the tool is absent.
        if (checked.status == 2) return emit(checked);
    }
    std::string tool = tool_given.empty() ? tool_beside() : tool_given;
    std::vector<std::string> tool_args = {"ai", "help"};
    // The tool is asked for plain rows even when --json was given: filtering and formatting happen
    // here, after the window commands have joined.
    if (commands) tool_args.push_back("--command-rows");
    else if (!form.empty()) tool_args.push_back(form);
    std::string text;
    if (!tool_run(tool, tool_args, &text))
        return emit({1, {}, std::string("kivoterm: ") + no_tool + "\n"});
    if (commands) {
        std::vector<Command_Row> rows = command_rows_parse(text);
        window_rows_add(rows);
        return emit(help_commands(rows, args));
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    Settings_Ctx s;
    // Must come before the page is completed, since the choices and defaults are taken from this
    // context.
    settings_file_read(s);
    return emit({0, llm_with_settings(s, std::move(text), form) + "\n", {}});
}

} // namespace app
