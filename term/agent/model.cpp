// Which model an agent uses and its display name: its command line, its own environment, its
// settings files (JSON for Claude and Gemini, TOML for Codex), what it printed on its screen.
// Covered by term/agent/test/agent_test.cpp.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "base/file.h"
#include "base/json_read.h"
#include "term/agent/agent.h"

namespace termagent {

namespace {

// The result is a view into s and lives no longer than its text. Once the first search has found a
// character to keep, the last one must succeed too.
std::string_view trim(std::string_view s, std::string_view set = " \t\r\n\f\v") {
    size_t a = s.find_first_not_of(set);
    if (a == std::string_view::npos) return {};
    return s.substr(a, s.find_last_not_of(set) - a + 1);
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = (char)std::tolower((unsigned char)c);
    return out;
}

// The top-level object's "model": a string, or an object's "name"; empty otherwise. A later
// member of the same name wins, and a file that is not JSON gives nothing.
std::string json_model_of(std::string_view text) {
    using Json = base::Json;
    Json doc;
    if (!base::json_read(text, &doc) || doc.kind != Json::Kind::Object) return {};
    std::string model;
    for (const auto& [key, v] : doc.members) {
        if (key != "model") continue;
        // Cleared for each "model" member, so a later one without a usable value also wipes an
        // earlier name: {"model":"a","model":5} gives an empty string.
        model.clear();
        if (v.kind == Json::Kind::String) model = v.text;
        for (const auto& [k, field] : v.members)
            if (k == "name" && field.kind == Json::Kind::String) model = field.text;
    }
    return model;
}

// Null for None; model_resolve tests for that before it looks into the agent's environment.
const char* model_variable(Agent a) {
    switch (a) {
    case Agent::Claude: return "ANTHROPIC_MODEL";
    case Agent::Codex: return "CODEX_MODEL";
    case Agent::Gemini: return "GEMINI_MODEL";
    case Agent::Test: return "FAKELLM_MODEL";
    default: return nullptr;
    }
}

// Reads the environment of this process, whereas agent_env reads the agent's. Unset and empty give
// the same result.
std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Text after `cut`, when `cut` occurs after the start of s; s itself otherwise.
std::string_view before(std::string_view s, std::string_view cut) {
    // A cut at the very start would leave nothing, so s is then kept whole.
    size_t at = s.find(cut);
    return at != std::string_view::npos && at > 0 ? s.substr(0, at) : s;
}

} // namespace

// Works on the joined text from proc_cmdline, where the bounds between arguments are already lost,
// so a value ends at the first blank. The first flag with a value that is not empty wins.
std::string model_from_cmdline(std::string_view cmdline) {
    std::vector<std::string_view> words;
    for (size_t at = 0; at < cmdline.size();) {
        at = cmdline.find_first_not_of(" \t\n", at);
        if (at == std::string_view::npos) break;
        size_t end = cmdline.find_first_of(" \t\n", at);
        words.push_back(cmdline.substr(at, end == std::string_view::npos ? end : end - at));
        at = end;
    }
    for (size_t i = 0; i < words.size(); i++) {
        std::string_view v;
        // A flag in last place has no word after it and is passed over. "--model opus" and
        // "--model=opus" both give "opus"; 8 is the length of "--model=".
        if ((words[i] == "-m" || words[i] == "--model") && i + 1 < words.size()) v = words[i + 1];
        else if (words[i].starts_with("--model=")) v = words[i].substr(8);
        else continue;
        v = trim(v, "\"'");
        if (!v.empty()) return std::string(v);
    }
    return {};
}

std::string agent_env(int64_t pid, std::string_view name) {
    if (pid <= 0) return {};
    // The kernel keeps here the environment the process was started with, as NAME=value entries
    // with a zero byte after each.
    std::string env =
        base::read_file("/proc/" + std::to_string(pid) + "/environ", 1 << 20).value_or("");
    for (size_t at = 0; at < env.size();) {
        size_t end = env.find('\0', at);
        std::string_view entry = std::string_view(env).substr(
            at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? env.size() : end + 1;
        // The split is at the first "=", so a value may itself contain "=". The name must match in
        // full, and the first matching entry is returned, even with an empty value.
        size_t eq = entry.find('=');
        if (eq != std::string_view::npos && entry.substr(0, eq) == name)
            return std::string(entry.substr(eq + 1));
    }
    return {};
}

// A file that cannot be read and one that names no model both give an empty string, on which
// model_resolve goes on to its next file.
std::string json_model(const std::string& path) {
    auto text = base::read_file(path, settings_file_max);
    return text ? json_model_of(*text) : std::string();
}

// Reads line by line and knows only as much TOML as a plain top-level key needs. The first "model"
// key decides, even when its value is empty.
std::string toml_model(const std::string& path) {
    auto text = base::read_file(path, settings_file_max);
    if (!text) return {};
    std::string_view all = *text;
    for (size_t at = 0; at <= all.size();) {
        size_t nl = all.find('\n', at);
        std::string_view line =
            all.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
        at = nl == std::string_view::npos ? all.size() + 1 : nl + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim(line);
        if (line.empty()) continue;
        if (line.starts_with('[')) return {}; // only keys before the first table
        if (!line.starts_with("model")) continue;
        // For "model_provider = ..." the rest after five characters starts with "_", not "=", and
        // the line is skipped.
        std::string_view v = trim(line.substr(5));
        if (!v.starts_with('=')) continue; // a longer key
        v = trim(v.substr(1));
        if (v.starts_with('"')) {
            // A quoted value ends at its closing quote: a comment after it is no part of it.
            size_t close = v.find('"', 1);
            // The closing quote is kept here and removed by the trim at the end: "gpt" # fast,
            // with its quotes, first loses the comment and then the quotes. A "#" between the
            // quotes stays part of the value.
            if (close != std::string_view::npos) v = v.substr(0, close + 1);
        } else {
            // Without a "#" find gives npos, and substr then keeps the whole value.
            v = trim(v.substr(0, v.find('#')));
        }
        return std::string(trim(v, "\"' "));
    }
    return {};
}

// Each source is used only when it gives a name that is not empty; otherwise the next is asked.
// The returned source tells which one answered.
Model model_resolve(const Agent_Found& found, std::string_view folder) {
    if (std::string m = model_from_cmdline(found.cmdline); !m.empty())
        return {m, Model_Source::Command_Line};
    if (const char* var = model_variable(found.agent); var && found.pid > 0)
        if (std::string m = agent_env(found.pid, var); !m.empty())
            return {m, Model_Source::Environment};
    std::vector<std::string> files;
    std::string home = env_text("HOME");
    switch (found.agent) {
    case Agent::Claude:
        // The order of the list is the order of precedence: the folder's local settings, its
        // shared settings, then those of the home.
        if (!folder.empty())
            for (const char* f : {"/.claude/settings.local.json", "/.claude/settings.json"})
                files.push_back(std::string(folder) + f);
        if (!home.empty()) files.push_back(home + "/.claude/settings.json");
        break;
    case Agent::Gemini:
        if (!home.empty()) files.push_back(home + "/.gemini/settings.json");
        break;
    case Agent::Codex: {
        std::string codex = env_text("CODEX_HOME");
        // When CODEX_HOME is set, the home's file is not tried, even if the first one is missing
        // or names no model.
        std::string file = !codex.empty()  ? codex + "/config.toml"
                           : !home.empty() ? home + "/.codex/config.toml"
                                           : std::string();
        // Codex is settled here because its file is TOML. Its list of files stays empty, so the
        // JSON loop below has nothing to do for it.
        if (!file.empty())
            if (std::string m = toml_model(file); !m.empty()) return {m, Model_Source::Settings};
        break;
    }
    default: break;
    }
    for (const std::string& f : files)
        if (std::string m = json_model(f); !m.empty()) return {m, Model_Source::Settings};
    return {};
}

// Two forms are recognised: a sentence about setting or keeping the model, on any line, and a
// header such as "Opus 4.5 with high effort", on the first eight lines only. Each hit replaces the
// one before it.
std::string model_from_output(std::span<const std::string> lines) {
    std::string result;
    for (size_t i = 0; i < lines.size(); i++) {
        std::string_view line = trim(lines[i]);
        for (std::string_view marker : {"Set model to ", "Kept model as "}) {
            size_t at = line.find(marker);
            if (at == std::string_view::npos) continue;
            std::string_view v = line.substr(at + marker.size());
            // The cuts are applied one after another to what is left: "Sonnet 4.5 (default) for
            // now" is shortened at " (" to "Sonnet 4.5", after which " for " no longer occurs.
            for (std::string_view cut : {" with ", " and ", " (", " for "}) v = before(v, cut);
            // Spaces, dots, middle dots and escapes round it go.
            auto strip = [](std::string_view s) {
                // Repeats until a pass removes nothing, because one piece can hide another: in
                // "Opus 4. ·" the middle dot goes in the first pass, the space and the dot in the
                // second. The middle dot is two bytes in UTF-8, so the pieces are strings and not
                // single characters.
                for (bool again = true; again && !s.empty();) {
                    again = false;
                    for (std::string_view junk : {" ", ".", "\xc2\xb7", "\x1b"}) {
                        if (s.starts_with(junk)) s.remove_prefix(junk.size()), again = true;
                        if (s.ends_with(junk)) s.remove_suffix(junk.size()), again = true;
                    }
                }
                return s;
            };
            v = strip(v);
            // A longer text is not taken for a name, and the earlier result stays. The limit
            // counts bytes.
            if (!v.empty() && v.size() <= 59) result = std::string(v);
        }
        if (i >= 8) continue;
        size_t with = line.find(" with ");
        if (with == std::string_view::npos || with == 0 ||
            line.find(" effort", with) == std::string_view::npos)
            continue;
        std::string_view v = line.substr(0, with);
        // Text in front of the name is set off by at least two spaces: "logo  Opus 4.5" gives
        // "Opus 4.5".
        size_t gap = v.rfind("  ");
        if (gap != std::string_view::npos) v = v.substr(gap + 2);
        v = trim(v);
        if (!v.empty() && v.size() <= 39 && v.find("  ") == std::string_view::npos)
            result = std::string(v);
    }
    return result;
}

// Changes only a to z, whatever the locale; a text starting with a digit or a byte above 127 comes
// back as it was.
std::string title(std::string_view text) {
    std::string out(text);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = (char)(out[0] - 'a' + 'A');
    return out;
}

// Whatever does not fit the known pattern comes back trimmed but in its own letter case, so an
// unknown model still has a name to show. Comparisons use the lower-cased copy.
std::string model_pretty(std::string_view id) {
    std::string fallback(trim(id));
    std::string l = lower(fallback);
    if (l.starts_with("claude-")) {
        std::string family;
        std::vector<std::string> versions;
        std::string_view rest = std::string_view(l).substr(7);
        for (size_t at = 0; at <= rest.size();) {
            size_t dash = rest.find('-', at);
            std::string_view part = rest.substr(
                at, dash == std::string_view::npos ? std::string_view::npos : dash - at);
            at = dash == std::string_view::npos ? rest.size() + 1 : dash + 1;
            bool digits =
                !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
            // Skipped parts count neither as family nor as version: "claude-sonnet-4-5-20250929"
            // leaves "sonnet", "4" and "5", which gives "Sonnet 4.5". The family may also come
            // after the numbers, as in "claude-3-5-sonnet-latest", which gives "Sonnet 3.5".
            if (part == "latest" || (digits && part.size() == 8)) continue; // a date
            if (part.empty()) return fallback;
            if (digits) versions.emplace_back(part);
            else if (part == "opus" || part == "sonnet" || part == "haiku") family = part;
            else return fallback;
        }
        // A name needs a family and one or two numbers; "claude-opus" alone or three numbers give
        // the identifier back.
        if (family.empty() || versions.empty() || versions.size() > 2) return fallback;
        std::string out = title(family) + " " + versions[0];
        if (versions.size() == 2) out += "." + versions[1];
        return out;
    }
    // Short names without a version only get their capital: "opusplan" becomes "Opusplan".
    if (l == "opus" || l == "sonnet" || l == "haiku" || l == "opusplan") return title(l);
    return fallback;
}

} // namespace termagent
