// The settings text reader and the library's plain writer. Covered by
// settings/test/rcfile_test.cpp.
#include "settings/rcfile.h"

#include <cerrno>
#include <map>
#include <sys/stat.h>

#include "base/file.h"

namespace settings {

namespace {

// Settings files are small; a larger one is not read.
constexpr size_t settings_text_max = 4u << 20;

void make_parents(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    std::string dir = path.substr(0, slash);
    if (dir == ".") return;
    for (size_t at = 1; at <= dir.size(); ++at)
        if (at == dir.size() || dir[at] == '/') ::mkdir(dir.substr(0, at).c_str(), 0777);
}

} // namespace

std::vector<Kept_Line> text_pairs(std::string_view text) {
    std::vector<Kept_Line> out;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = trim_space(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        out.push_back(Kept_Line{std::string(trim_space(line.substr(0, eq))),
                                std::string(trim_space(line.substr(eq + 1)))});
    }
    return out;
}

std::vector<Kept_Line> lines_to_keep(Registry& r, const std::vector<Kept_Line>& pairs) {
    Registry_Lock held(r);
    std::vector<Kept_Line> out;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const Kept_Line& p = pairs[i];
        const Setting* known = nullptr;
        for (const Setting& s : r.entries)
            if (s.key == p.key) known = &s;
        if (!known) {
            out.push_back(p);
            continue;
        }
        // A refused value that decides the setting (the last line of a scalar, any line of a
        // list) stays in the file as written.
        if (known->kind != Kind::List) {
            bool last = true;
            for (size_t j = i + 1; j < pairs.size(); ++j) last = last && pairs[j].key != p.key;
            if (!last) continue;
        }
        if (!check(r, *known, p.value).ok) out.push_back(p);
    }
    return out;
}

std::vector<Kept_Line> migrated_pairs(Registry& r, const std::vector<Kept_Line>& pairs) {
    std::map<std::string, std::string> before;
    for (const Kept_Line& p : pairs) before[p.key] = p.value;
    std::map<std::string, std::string> after = before;
    r.migrate(r, after);
    std::vector<Kept_Line> out;
    // The lines the hook left as they were, in file order, then what it added or changed.
    for (const Kept_Line& p : pairs) {
        auto it = after.find(p.key);
        if (it != after.end() && it->second == before[p.key]) out.push_back(p);
    }
    for (const auto& [key, value] : after) {
        auto was = before.find(key);
        if (was == before.end() || was->second != value) out.push_back(Kept_Line{key, value});
    }
    return out;
}

std::vector<std::string> load_text(Registry& r, std::string_view text, Origin origin) {
    Registry_Lock held(r);
    std::vector<Kept_Line> pairs = text_pairs(text);
    if (r.migrate) pairs = migrated_pairs(r, pairs);
    r.kept_lines = lines_to_keep(r, pairs);
    std::vector<std::string> changed;
    for (Setting& s : r.entries) {
        bool last_refused = false, any_refused = false;
        std::string candidate = s.default_;
        Text_List items;
        for (const Kept_Line& p : pairs) {
            if (p.key != s.key) continue;
            Checked c = check(r, s, p.value);
            last_refused = !c.ok;
            any_refused = any_refused || !c.ok;
            if (!c.ok) continue;
            if (s.kind == Kind::List) {
                bool have = false;
                for (const std::string& i : items) have = have || i == c.text;
                if (!have) items.push_back(std::move(c.text));
            } else {
                candidate = std::move(c.text);
            }
        }
        bool stored;
        if (s.kind == Kind::List) {
            if (any_refused) continue;
            stored = assign_items(r, s, items, origin);
        } else {
            if (last_refused) continue;
            stored = assign_scalar(r, s, candidate, origin);
        }
        if (stored) changed.emplace_back(s.key);
    }
    return changed;
}

std::string save_text(Registry& r) {
    Registry_Lock held(r);
    std::string out;
    for (const Setting& s : r.entries) {
        if (s.kind == Kind::List) {
            for (const std::string& item : s.items) out += std::string(s.key) + " = " + item + "\n";
        } else if (s.value != s.default_) {
            out += std::string(s.key) + " = " + s.value + "\n";
        }
    }
    for (const Kept_Line& k : r.kept_lines) out += k.key + " = " + k.value + "\n";
    return out;
}

void load_file(Registry& r) {
    if (r.path.empty()) return;
    auto text = base::read_file(r.path, settings_text_max);
    if (text) (void)load_text(r, *text, Origin::File);
    else if (text.error().code == ENOENT) (void)load_text(r, "", Origin::File);
}

bool save_file(Registry& r) {
    if (r.path.empty()) return false;
    Registry_Lock held(r);
    if (!r.saved_once) {
        r.saved_once = true;
        if (r.before_first_save) r.before_first_save(r);
    }
    std::string text = save_text(r);
    make_parents(r.path);
    if (!base::write_file_atomic(r.path, text, 0644)) return false;
    r.saved_text = text;
    return true;
}

} // namespace settings
