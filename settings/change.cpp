// The registry's change operations. Each one resolves an alias, finds the setting, checks the
// value, asks for consent when it is due, stores, logs and runs the hooks, all under the lock.
// Entry points: set_text, set_list, add, remove, reset, assign_scalar, assign_items.
// Covered by settings/test/change_test.cpp.
#include "settings/settings.h"

namespace settings {

static Setting* find_setting(Registry& r, std::string_view key) {
    for (Setting& s : r.entries)
        if (s.key == key) return &s;
    return nullptr;
}

static std::string joined(const Text_List& items, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

static bool consent_due(const Registry& r, const Setting& s, Origin origin) {
    return s.needs_consent && !r.trusted &&
           (origin == Origin::Config_Command || origin == Origin::Control_Port);
}

Resolved_Key resolve_alias(Registry& r, std::string_view key) {
    Registry_Lock held(r);
    for (const Alias& a : r.aliases) {
        if (a.old_key != key) continue;
        if (a.read_only) {
            std::string message = a.message.empty()
                                      ? a.old_key + " is now " + a.new_key + ": use the new key"
                                      : a.message;
            return Resolved_Key{key, Change_Status::Refused, std::move(message)};
        }
        return Resolved_Key{a.new_key, Change_Status::Ok, {}};
    }
    return Resolved_Key{key, Change_Status::Ok, {}};
}

// The common opening: the alias, then the setting. On failure *out holds the answer.
static Setting* open_change(Registry& r, std::string_view key, Change_Result* out) {
    Resolved_Key rk = resolve_alias(r, key);
    if (rk.status != Change_Status::Ok) {
        *out = Change_Result{rk.status, std::move(rk.message)};
        return nullptr;
    }
    Setting* s = find_setting(r, rk.key);
    if (!s) *out = Change_Result{Change_Status::Unknown_Key, "no setting " + quote(key)};
    return s;
}

static Change_Result not_a_list(std::string_view key) {
    return Change_Result{Change_Status::Wrong_Kind, std::string(key) + " is not a list"};
}

Change_Result set_text(Registry& r, std::string_view key, std::string_view text, Origin origin) {
    Registry_Lock held(r);
    Change_Result out;
    Setting* s = open_change(r, key, &out);
    if (!s) return out;
    if (s->kind == Kind::List) return set_list(r, s->key, Text_List{std::string(text)}, origin);
    Checked c = check(r, *s, text);
    if (!c.ok) {
        if (s->default_ == "system" && trim_space(text) == "system") c.text = "system";
        else return Change_Result{Change_Status::Bad_Value, std::move(c.message)};
    }
    if (consent_due(r, *s, origin)) {
        Gate_Answer g = gate(r, *s, origin, Change_Op::Set, c.text, {});
        if (g.status != Change_Status::Ok) return Change_Result{g.status, std::move(g.message)};
    }
    assign_scalar(r, *s, c.text, origin);
    return {};
}

Change_Result set_list(Registry& r, std::string_view key, const Text_List& items, Origin origin) {
    Registry_Lock held(r);
    Change_Result out;
    Setting* s = open_change(r, key, &out);
    if (!s) return out;
    if (s->kind != Kind::List) return not_a_list(key);
    Text_List fresh;
    for (const std::string& item : items) {
        Checked c = check(r, *s, item);
        if (!c.ok) return Change_Result{Change_Status::Bad_Value, std::move(c.message)};
        bool seen = false;
        for (const std::string& f : fresh) seen = seen || f == c.text;
        if (!seen) fresh.push_back(std::move(c.text));
    }
    if (consent_due(r, *s, origin)) {
        Gate_Answer g = gate(r, *s, origin, Change_Op::Set_List, joined(fresh, ", "), fresh);
        if (g.status != Change_Status::Ok) return Change_Result{g.status, std::move(g.message)};
    }
    assign_items(r, *s, fresh, origin);
    return {};
}

Change_Result add(Registry& r, std::string_view key, std::string_view item) {
    Registry_Lock held(r);
    Change_Result out;
    Setting* s = open_change(r, key, &out);
    if (!s) return out;
    if (s->kind != Kind::List) return not_a_list(key);
    Checked c = check(r, *s, item);
    if (!c.ok) return Change_Result{Change_Status::Bad_Value, std::move(c.message)};
    for (const std::string& have : s->items)
        if (have == c.text) return {};
    if (s->needs_consent && !r.trusted) {
        Gate_Answer g = gate(r, *s, Origin::Config_Command, Change_Op::Add, c.text, {});
        if (g.status != Change_Status::Ok) return Change_Result{g.status, std::move(g.message)};
    }
    Text_List next = s->items;
    next.push_back(std::move(c.text));
    assign_items(r, *s, next, Origin::Config_Command);
    return {};
}

Change_Result remove(Registry& r, std::string_view key, std::string_view item) {
    Registry_Lock held(r);
    Change_Result out;
    Setting* s = open_change(r, key, &out);
    if (!s) return out;
    if (s->kind != Kind::List) return not_a_list(key);
    std::string_view t = trim_space(item);
    bool present = false;
    for (const std::string& have : s->items) present = present || have == t;
    if (!present)
        return Change_Result{Change_Status::Bad_Value,
                             quote(item) + " is not in " + std::string(key)};
    if (s->needs_consent && !r.trusted) {
        // Consent withheld or pending stops the removal like any other change.
        Gate_Answer g = gate(r, *s, Origin::Config_Command, Change_Op::Remove, t, {});
        if (g.status != Change_Status::Ok) return Change_Result{g.status, std::move(g.message)};
    }
    Text_List next;
    for (const std::string& have : s->items)
        if (have != t) next.push_back(have);
    assign_items(r, *s, next, Origin::Config_Command);
    return {};
}

Change_Result reset(Registry& r, std::string_view key) {
    Registry_Lock held(r);
    Change_Result out;
    Setting* s = open_change(r, key, &out);
    if (!s) return out;
    if (s->needs_consent && !r.trusted) {
        // Consent withheld or pending stops the reset like any other change.
        Gate_Answer g = gate(r, *s, Origin::Config_Command, Change_Op::Reset, {}, {});
        if (g.status != Change_Status::Ok) return Change_Result{g.status, std::move(g.message)};
    }
    if (s->kind == Kind::List) assign_items(r, *s, {}, Origin::Config_Command);
    else assign_scalar(r, *s, std::string(s->default_), Origin::Config_Command);
    return {};
}

// The new value reaches the owner's variable, then the setting's apply procedure puts the
// change into effect (unless the registry is refreshing), then the registry's on_change hook
// runs. The descriptor and both texts are copies: a hook may change the setting again.
static void run_hooks(Registry& r, const Setting& s, const std::string& old_text, Origin origin) {
    const Setting_Desc d = s;
    const std::string now = value_text(r, s);
    if (d.set) (void)d.set(r, d, now);
    if (d.apply && !r.refreshing) d.apply(r, Change{d.key, old_text, now, origin});
    if (r.on_change) r.on_change(r, d.key, r.user);
}

// A refused line kept for a setting has had its day once the setting takes another value.
static void drop_kept(Registry& r, std::string_view key) {
    std::erase_if(r.kept_lines, [&](const Kept_Line& k) { return k.key == key; });
}

bool assign_scalar(Registry& r, Setting& s, std::string_view text, Origin origin) {
    Registry_Lock held(r);
    if (text == s.value) return false;
    std::string old_text = value_text(r, s);
    std::string old = std::move(s.value);
    s.value.assign(text);
    drop_kept(r, s.key);
    log_change(r, s.key, old, origin, s.value);
    run_hooks(r, s, old_text, origin);
    return true;
}

bool assign_items(Registry& r, Setting& s, const Text_List& items, Origin origin) {
    Registry_Lock held(r);
    if (items == s.items) return false;
    Text_List next = items; // items may be the setting's own list
    std::string old_text = value_text(r, s);
    if (!r.log_path.empty())
        log_change(r, s.key, joined(s.items, "\n"), origin, joined(next, "\n"));
    s.items = std::move(next);
    drop_kept(r, s.key);
    run_hooks(r, s, old_text, origin);
    return true;
}

} // namespace settings
