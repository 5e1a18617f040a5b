// The config verbs: words, help, load, the verb, one change step and its report.
// Covered by settings/test/config_test.cpp.
#include "settings/config.h"

#include <cstdio>

#include "base/json_read.h"
#include "settings/describe.h"
#include "settings/rcfile.h"

namespace settings {

namespace {

struct Run {
    Registry& r;
    Config_Output* out;
    bool json = false;
};

std::string app_name(const Registry& r) { return r.app_name.empty() ? "PROGRAM" : r.app_name; }

int fail(Run& run, const char* code, std::string_view key, std::string_view message) {
    if (!run.json) {
        say(run.out, true, message);
    } else {
        std::string line = "{\"error\":";
        json_string(line, code);
        line += ",\"key\":";
        json_string(line, key);
        line += ",\"message\":";
        json_string(line, message);
        line += "}";
        say(run.out, false, line);
    }
    return 0;
}

int fail_usage(Run& run, std::string_view usage) {
    fail(run, "usage", "", "usage: " + app_name(run.r) + " config " + std::string(usage));
    return 2;
}

int fail_no_setting(Run& run, std::string_view key) {
    fail(run, "unknown_key", key, "no setting " + quote(key) + " (config list shows them)");
    return 1;
}

int fail_write(Run& run) {
    fail(run, "write_failed", "", "could not write " + run.r.path);
    return 3;
}

// The setting a verb may work on: it exists and is not hidden now.
const Setting* visible(Registry& r, std::string_view key) {
    Registry_Lock held(r);
    Alias_Match m = alias_find(r, key);
    if (m.index < 0) return nullptr;
    const Setting& s = r.entries[(size_t)m.index];
    if (s.hidden && s.hidden(r, s)) return nullptr;
    return &s;
}

const char* applies_of(Registry& r, std::string_view key) {
    Registry_Lock held(r);
    Alias_Match m = alias_find(r, key);
    return m.index < 0 ? "live" : applies_word(r.entries[(size_t)m.index].applies);
}

using Step = Change_Result (*)(Registry& r, std::string_view key, std::string_view value,
                               const Text_List& items);

int change(Run& run, std::string_view key, std::string_view value, const Text_List& items,
           Step step) {
    std::string old = lookup(run.r, key).text;
    Change_Result c = step(run.r, key, value, items);
    switch (c.status) {
    case Change_Status::Ok: break;
    case Change_Status::Unknown_Key: fail(run, "unknown_key", key, c.message); return 1;
    case Change_Status::Bad_Value: fail(run, "bad_value", key, c.message); return 2;
    case Change_Status::Wrong_Kind: fail(run, "wrong_kind", key, c.message); return 2;
    case Change_Status::Refused: fail(run, "refused", key, c.message); return 2;
    case Change_Status::Pending: fail(run, "pending", key, c.message); return 4;
    }
    if (!run.r.path.empty() && !save_file(run.r)) return fail_write(run);
    std::string now = lookup(run.r, key).text;
    if (run.json) {
        std::string line = "{\"key\":";
        json_string(line, key);
        line += ",\"old\":";
        json_string(line, old);
        line += ",\"new\":";
        json_string(line, now);
        line += std::string(",\"changed\":") + (old != now ? "true" : "false");
        line += ",\"applied\":\"" + std::string(applies_of(run.r, key)) + "\"}";
        say(run.out, false, line);
    } else {
        say(run.out, false, std::string(key) + " = " + comma_lines(now));
    }
    return 0;
}

Change_Result config_set(Registry& r, std::string_view key, std::string_view value,
                         const Text_List& items) {
    const Setting* s = visible(r, key);
    if (s && s->kind == Kind::List) return set_list(r, key, items, Origin::Config_Command);
    return set_text(r, key, value, Origin::Config_Command);
}

Change_Result config_add(Registry& r, std::string_view key, std::string_view value,
                         const Text_List&) {
    return add(r, key, value);
}

Change_Result config_remove(Registry& r, std::string_view key, std::string_view value,
                            const Text_List&) {
    return remove(r, key, value);
}

Change_Result config_reset(Registry& r, std::string_view key, std::string_view, const Text_List&) {
    return reset(r, key);
}

// Every setting back to its default, but hidden ones and changed sensitive ones.
void reset_all(Registry& r) {
    Registry_Lock held(r);
    for (Setting& s : r.entries) {
        if (s.hidden && s.hidden(r, s)) continue;
        bool changed = s.kind == Kind::List ? !s.items.empty() : s.value != s.default_;
        if (s.needs_consent && changed) continue;
        if (s.kind == Kind::List) (void)assign_items(r, s, {}, Origin::Config_Command);
        else (void)assign_scalar(r, s, s.default_, Origin::Config_Command);
    }
}

void help(Run& run) {
    const std::string p = app_name(run.r);
    const std::string list =
        run.r.flat_keys ? "config list [--page PAGE]" : "config list [SCOPE] [--page PAGE]";
    const std::string lines[] = {
        p + " config: the settings of " + p + ", for people and for AI assistants.",
        "A running " + p + " applies a change at once.",
        "  " + p + " " + list +
            "   every setting as key=value; --json: type, range, default, meaning",
        "  " + p + " config get KEY             the value",
        "  " + p +
            " config set KEY VALUE       checked first; a list takes several values or one JSON array",
        "  " + p + " config add KEY ITEM        add an item to a list",
        "  " + p + " config remove KEY ITEM     remove an item from a list",
        "  " + p + " config reset KEY|--all     back to the default",
        "  " + p + " config describe KEY        what it takes, its default, what it does",
        "Every verb takes --json. Exit codes: 0 done, 1 unknown key, 2 bad value, 3 file not "
        "written, 4 waits for the person's answer.",
    };
    std::string text;
    for (const std::string& l : lines) text += (text.empty() ? "" : "\n") + l;
    say(run.out, false, text);
}

} // namespace

void say(Config_Output* output, bool to_error, std::string_view text) {
    std::string* b = output ? (to_error ? output->err : output->out) : nullptr;
    if (b) {
        b->append(text);
        *b += '\n';
        return;
    }
    std::FILE* f = to_error ? stderr : stdout;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fputc('\n', f);
}

bool json_strings(std::string_view t, Text_List* out) {
    out->clear();
    base::Json v;
    base::Json_Options strict;
    strict.lone_surrogates = false;
    if (!base::json_read(t, &v, strict) || v.kind != base::Json::Kind::Array) return false;
    for (const base::Json& e : v.items)
        if (e.kind != base::Json::Kind::String) return false;
    for (base::Json& e : v.items) out->push_back(std::move(e.text));
    return true;
}

int run_config(Registry& r, const std::vector<std::string>& args, Config_Output* output) {
    Run run{r, output};
    std::vector<std::string> pos;
    bool all = false;
    std::string page;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--json") {
            run.json = true;
            continue;
        }
        bool listing = !pos.empty() && pos[0] == "list";
        if (listing && a == "--all") {
            all = true;
        } else if (listing && a == "--page") {
            if (i + 1 >= args.size() || args[i + 1].empty())
                return fail_usage(run, "list --page PAGE");
            page = args[++i];
        } else if (listing && a.starts_with("--page=") && a.size() > 7) {
            page = a.substr(7);
        } else {
            pos.push_back(a);
        }
    }
    if (pos.empty() || pos[0] == "help" || pos[0] == "--help") {
        help(run);
        return 0;
    }
    load_file(r);
    const std::string& verb = pos[0];
    std::vector<std::string> ops(pos.begin() + 1, pos.end());
    if (verb == "get") {
        if (ops.size() != 1) return fail_usage(run, "get KEY");
        Found_Text f = run.json ? get_json(r, ops[0]) : lookup(r, ops[0]);
        if (!f.found || is_hidden(r, ops[0])) return fail_no_setting(run, ops[0]);
        say(run.out, false, f.text);
        return 0;
    }
    if (verb == "list") {
        if (r.flat_keys && !ops.empty()) return fail_usage(run, "list [--page PAGE] [--all]");
        if (ops.size() > 1) return fail_usage(run, "list [SCOPE] [--page PAGE] [--all]");
        std::string scope = ops.empty() ? std::string() : ops[0];
        std::vector<std::string_view> keys = keys_filtered(r, scope, all, page);
        if (!page.empty() && keys.empty()) {
            fail(run, "bad_value", "", "no page " + quote(page));
            return 2;
        }
        if (run.json) {
            say(run.out, false, list_json(r, scope, all, page));
            return 0;
        }
        Registry_Lock held(r);
        for (std::string_view k : keys) {
            const Setting& s = r.entries[(size_t)alias_find(r, k).index];
            std::string value =
                s.kind == Kind::List ? "[" + comma_lines(value_text(r, s)) + "]" : value_text(r, s);
            bool changed = s.kind == Kind::List ? !s.items.empty() : s.value != s.default_;
            say(run.out, false, std::string(k) + "=" + value + (changed ? "  (changed)" : ""));
        }
        return 0;
    }
    if (verb == "describe") {
        if (ops.size() != 1) return fail_usage(run, "describe KEY");
        Found_Text f = run.json ? describe_json(r, ops[0]) : describe(r, ops[0]);
        if (!f.found) return fail_no_setting(run, ops[0]);
        say(run.out, false, f.text);
        return 0;
    }
    if (verb == "set") {
        if (ops.size() < 2) return fail_usage(run, "set KEY VALUE");
        const Setting* s = visible(r, ops[0]);
        if (!s) return fail_no_setting(run, ops[0]);
        Text_List items;
        if (s->kind == Kind::List) {
            if (ops.size() == 2 && trim_space(ops[1]).starts_with("[")) {
                if (!json_strings(ops[1], &items)) {
                    fail(run, "bad_value", ops[0], ops[0] + " takes a JSON array of strings");
                    return 2;
                }
            } else {
                items.assign(ops.begin() + 1, ops.end());
            }
        } else if (ops.size() != 2) {
            return fail_usage(run, "set KEY VALUE");
        }
        return change(run, ops[0], ops[1], items, config_set);
    }
    if (verb == "add" || verb == "remove") {
        if (ops.size() != 2) return fail_usage(run, verb + " KEY ITEM");
        if (!visible(r, ops[0])) return fail_no_setting(run, ops[0]);
        return change(run, ops[0], ops[1], {}, verb == "add" ? config_add : config_remove);
    }
    if (verb == "reset") {
        if (ops.size() != 1) return fail_usage(run, "reset KEY|--all");
        if (ops[0] == "--all") {
            reset_all(r);
            if (!r.path.empty() && !save_file(r)) return fail_write(run);
            say(run.out, false,
                run.json ? "{\"reset\":\"all\"}" : "all settings back to their defaults");
            return 0;
        }
        if (!visible(r, ops[0])) return fail_no_setting(run, ops[0]);
        return change(run, ops[0], "", {}, config_reset);
    }
    return fail_usage(run,
                      "list | get KEY | set KEY VALUE | add KEY ITEM | remove KEY ITEM | reset "
                      "KEY|--all | describe KEY");
}

} // namespace settings
