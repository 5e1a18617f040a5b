// Scopes of the control commands. Covered by ctl/test/scope_test.cpp.
#include "ctl/scope.h"

#include <string_view>

namespace ctl {

namespace {

using SV = std::string_view;

constexpr SV read_words[] = {"splits",    "screen",     "links",      "pictures",      "blocks",
                             "hints",     "secrets",    "git",        "timestamps",    "ssh",
                             "coach",     "calendar",   "toast",      "background",    "title-bar",
                             "status",    "statusline", "wait",       "shot",          "selection",
                             "clipboard", "find",       "note",       "marks",         "menu",
                             "notices",   "icon",       "last",       "errors",        "agents",
                             "version",   "send-tail",  "zoom-glide", "palette-state", "gpu",
                             "watchdog",  "fs-owner",   "split-mem"};
constexpr SV type_words[] = {"type",   "keys",  "paste", "drop",     "feed",    "send",
                             "select", "mouse", "chord", "find-bar", "key-mode"};
constexpr SV run_words[] = {"run",    "split",    "close",   "focus",  "keep",
                            "resize", "continue", "arrange", "action", "open-link",
                            "hint",   "restart",  "notes",   "play",   "exec"};
constexpr SV rules_words[] = {"rule-add", "rule-list", "rule-remove", "rules"};
constexpr SV config_words[] = {"options", "get", "set", "chat", "people", "send-ask"};

template <size_t N>
bool among(const SV (&list)[N], SV w) {
    for (SV x : list)
        if (x == w) return true;
    return false;
}

bool any_of(SV w, std::initializer_list<SV> list) {
    for (SV x : list)
        if (x == w) return true;
    return false;
}

Command_Scope needs(Scope s) { return {Scope_Need::Needs, s}; }

} // namespace

Command_Scope command_scope(const Words& words) {
    SV first = words[0];
    size_t n = words.size();
    SV second = n >= 2 ? SV(words[1]) : SV();
    bool alone = n < 2;
    if (first == "help") return {Scope_Need::None, Scope::Read};
    if (among(read_words, first)) return needs(Scope::Read);
    if (among(type_words, first)) return needs(Scope::Type);
    if (among(run_words, first)) return needs(Scope::Run);
    if (among(rules_words, first)) return needs(Scope::Rules);
    if (among(config_words, first)) return needs(Scope::Config);
    if (first == "history") return needs(Scope::History);
    auto read_or = [](bool read, Scope otherwise) { return needs(read ? Scope::Read : otherwise); };
    if (first == "trigger")
        return read_or(alone ||
                           any_of(second, {"list", "show", "log", "test", "state", "open", "spot"}),
                       Scope::Rules);
    if (first == "report") return read_or(alone || second == "state", Scope::Run);
    if (first == "notifications" || first == "jobs")
        return read_or(alone || second == "list" || second == "state", Scope::Run);
    if (first == "display" || first == "scene" || first == "host")
        return read_or(alone, Scope::Run);
    if (first == "watch" || first == "media" || first == "beacon")
        return read_or(n < 3, Scope::Run);
    if (first == "notepad-cloud")
        return read_or(!(second == "take" || second == "build"), Scope::Run);
    if (first == "messages")
        return read_or(alone || any_of(second, {"list", "state", "links"}), Scope::Run);
    if (first == "workspace") return read_or(alone || second == "list", Scope::Run);
    if (first == "quick") return read_or(second != "toggle", Scope::Run);
    if (first == "activity")
        return read_or(!any_of(second, {"end", "renice", "click"}), Scope::Run);
    if (first == "panel") {
        if (!alone && second == "type") return needs(Scope::Type);
        return read_or(alone || any_of(second, {"list", "focus", "rows", "dropdown", "pages"}),
                       Scope::Run);
    }
    if (first == "window") return read_or(second == "list", Scope::Run);
    if (first == "tab") return read_or(second == "list" || second == "title", Scope::Run);
    if (first == "command") return read_or(second != "run", Scope::Run);
    if (first == "account")
        return read_or(alone || second == "status" || second == "list", Scope::Config);
    if (first == "alarm") return read_or(n >= 3 && words[2] == "status", Scope::Run);
    if (first == "fx") return read_or(!any_of(second, {"set", "reset", "play"}), Scope::Config);
    if (first == "config") return read_or(!(second == "set" || second == "reset"), Scope::Config);
    return {};
}

} // namespace ctl
