// Backups and questions shared by cp, mv and ln. See cp_settings.h.
#include "tools/cmd/kt/lib/cp_settings.h"
#include "base/text_rows.h"

#include <cstdlib>
#include <vector>

#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"

namespace kt {

// Records the backup and target folder options, turns the backup control word into a type, renames
// a file aside and asks yes/no questions. place_opt_take keeps the control word as typed;
// backup_type_parse has to turn it into a type before backup_name can use it, and backup_name
// takes both type and suffix from the same Backup_Settings. A successful backup_name leaves the
// new name in note and path there, replacing those of the backup before. A bad control word or a
// failed rename is reported here, so the caller just gets false.
bool place_opt_take(Place_Opts& p, Backup_Settings& b, const Opt_Found& f) {
    switch (f.id) {
    case Place_Backup:
        p.backups = true;
        p.backup_word = f.has_value ? f.value : std::string_view();
        return true;
    // The stored word stays as it is: after --backup=numbered a later -b still means numbered,
    // while a later bare --backup clears the word.
    case Place_B: p.backups = true; return true;
    case Place_Suffix:
        b.suffix = std::string(f.value);
        p.backups = true;
        return true;
    case Place_Target:
        p.target_dir = f.value;
        p.has_target = true;
        return true;
    case Place_No_Target: p.no_target = true; return true;
    }
    return false;
}

std::string backup_suffix_from_env(Tool_Ctx& cx) {
    auto v = run_lookup_env(cx, "SIMPLE_BACKUP_SUFFIX");
    // With a "/" in the suffix, name plus suffix would be a path in some other folder.
    if (!v || v->empty() || v->find('/') != std::string::npos) return "~";
    return *v;
}

bool backup_type_parse(Tool_Ctx& cx, std::string_view word, Backup_Type* out) {
    bool from_env = false;
    std::string env;
    if (word.empty()) {
        auto v = run_lookup_env(cx, "VERSION_CONTROL");
        if (!v || v->empty()) {
            *out = Backup_Type::Existing;
            return true;
        }
        // word is a view, so the value is copied into env, which lives until the function returns;
        // a view of v would dangle once this block ends.
        env = *v;
        word = env;
        from_env = true;
    }
    struct Name {
        std::string_view name;
        Backup_Type type;
    };
    static constexpr Name names_source[] = {
        {"none", Backup_Type::None},         {"off", Backup_Type::None},
        {"simple", Backup_Type::Simple},     {"never", Backup_Type::Simple},
        {"existing", Backup_Type::Existing}, {"nil", Backup_Type::Existing},
        {"numbered", Backup_Type::Numbered}, {"t", Backup_Type::Numbered},
    };
    static constexpr auto names = base::text_rows<names_source, &Name::name>();
    for (const Name& n : names)
        if (n.name == word) {
            *out = n.type;
            return true;
        }
    int found = -1;
    bool ambiguous = false;
    // An abbreviation is accepted when the names it begins agree on one type. "ne" begins just
    // "never" and gives Simple; "n" begins none, never, nil and numbered, whose types differ, and
    // is ambiguous.
    for (const Name& n : names) {
        if (n.name.substr(0, word.size()) != word) continue;
        if (found >= 0 && Backup_Type(found) != n.type) ambiguous = true;
        found = int(n.type);
    }
    if (found >= 0 && !ambiguous) {
        *out = Backup_Type(found);
        return true;
    }
    fail(cx, "%s argument %s for %s", ambiguous ? "ambiguous" : "invalid",
         std::string(quote(word)).c_str(),
         quote(from_env ? "$VERSION_CONTROL" : "backup type").data());
    out_flush(cx);
    err_write(cx, "Valid arguments are:\n  - 'none', 'off'\n  - 'simple', 'never'\n  - 'existing', "
                  "'nil'\n  - 'numbered', 't'\nTry '" +
                      std::string(cx.prog) + " --help' for more information.\n");
    return false;
}

namespace {

// The number of a numbered backup's middle ("12" of "f.~12~"), as strtol reads it with its
// 0b, 0o, 0d and 0x prefixes; false when it is not a number.
bool backup_number(std::string_view text, long long* n) {
    // strtoll needs a terminating NUL, which a view into the middle of a name lacks.
    std::string t(text);
    size_t at = 0;
    bool neg = false;
    if (at < t.size() && (t[at] == '+' || t[at] == '-')) neg = t[at++] == '-';
    int base = 10;
    // A prefix needs at least one character after it. "0x1f" is read in base 16 from "1f"; "0x"
    // stays in base 10, where strtoll stops at the "x" and the text is refused. "010" is decimal
    // 10, not octal.
    if (t.size() - at > 2 && t[at] == '0') {
        char p = char(t[at + 1] | 0x20);
        base = p == 'b' ? 2 : p == 'o' ? 8 : p == 'd' ? 10 : p == 'x' ? 16 : 0;
        if (base) at += 2;
        else base = 10;
    }
    if (at >= t.size()) return false;
    char* end = nullptr;
    long long v = std::strtoll(t.c_str() + at, &end, base);
    // Refuses trailing characters, a text without digits, and a second sign that strtoll would
    // take itself, as in "+-5".
    if (*end != 0 || end == t.c_str() + at || t[at] == '-' || t[at] == '+') return false;
    *n = neg ? -v : v;
    return true;
}

} // namespace

// Type None would take the numbered branch, so the caller has to rule it out first.
bool backup_name(Tool_Ctx& cx, Backup_Settings& b, std::string_view name) {
    std::string backup;
    if (b.type == Backup_Type::Simple) {
        backup = std::string(name) + b.suffix;
    } else {
        size_t slash = name.rfind('/');
        // "f" is looked up in ".", "a/f" in "a", and "/f" in "/", whose part before the slash is
        // empty.
        std::string folder =
            slash == std::string_view::npos ? "." : std::string(name.substr(0, slash));
        if (folder.empty()) folder = "/";
        std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
        long long highest = 0;
        if (auto entries = read_entries(cx, folder, false)) {
            for (const Dir_Entry& e : *entries) {
                std::string_view n = e.name;
                // Keeps names of the form last + ".~" + middle + "~" with a middle of at least one
                // character. The length test comes first, so the subtraction below cannot wrap:
                // for "f.~12~" and last "f" it takes 6 - 1 - 3 = 2 characters, "12".
                if (n.size() <= last.size() + 3 || n.substr(0, last.size()) != last ||
                    n.back() != '~' || n.substr(last.size(), 2) != ".~")
                    continue;
                long long v = 0;
                if (backup_number(n.substr(last.size() + 2, n.size() - last.size() - 3), &v) &&
                    v > highest)
                    highest = v;
            }
        }
        // Existing continues a numbered series when there is one and otherwise uses the plain
        // suffix. With "f.~1~" and "f.~12~" present the next name is "f.~13~"; gaps are not
        // filled.
        if (b.type == Backup_Type::Existing && highest == 0) backup = std::string(name) + b.suffix;
        else backup = std::string(name) + ".~" + std::to_string(highest + 1) + "~";
    }
    if (Error e = fs_rename(cx, name, backup)) {
        fail(cx, "cannot backup %s: %s", quote(name).data(), std::string(err_text(e)).c_str());
        return false;
    }
    b.note = " (backup: " + std::string(quote(backup)) + ")";
    b.path = backup;
    return true;
}

bool ask_yes(Tool_Ctx& cx, std::string_view question) {
    out_flush(cx);
    err_write(cx, std::string(cx.prog) + ": " + std::string(question));
    char first = 0;
    bool any = false;
    // The rest of the line is consumed too, so that it does not answer the next question, and
    // nothing past the newline is taken from the input. With no byte at all, first stays 0 and the
    // answer is no; a "y" ended by end of input still counts as yes.
    for (;;) {
        char c;
        Io_Result r = in_read(cx, &cx.in, &c, 1);
        if (r.err || r.count <= 0 || c == '\n') break;
        if (!any) first = c;
        any = true;
    }
    return first == 'y' || first == 'Y';
}

} // namespace kt
