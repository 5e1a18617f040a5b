// Mode parsing. See mode.h.
#include "tools/cmd/kt/lib/mode.h"

namespace kt {

namespace {

bool octal_digit(char c) { return c >= '0' && c <= '7'; }

// Octal digits from `i`, at most 07777 in value (leading zeros are free); false past that.
bool read_octal(std::string_view t, size_t& i, uint32_t* v) {
    *v = 0;
    size_t start = i;
    while (i < t.size() && octal_digit(t[i])) {
        // Tested before multiplying: 511 * 8 + 7 is 4095 (07777), while 512 * 8 would already need
        // a thirteenth bit.
        if (*v >= 512) return false;
        *v = *v * 8 + uint32_t(t[i] - '0');
        i++;
    }
    return i > start;
}

// Each class carries its special bit: set-user-ID for u, set-group-ID for g, sticky for o. Zero
// means the character is no who letter.
uint32_t who_mask(char c) {
    switch (c) {
    case 'u': return 04700;
    case 'g': return 02070;
    case 'o': return 01007;
    case 'a': return 07777;
    default: return 0;
    }
}

uint32_t class_bits(uint32_t m, char c) {
    return c == 'u' ? (m >> 6) & 7 : c == 'g' ? (m >> 3) & 7 : m & 7;
}

uint32_t all_classes(uint32_t three) { return three << 6 | three << 3 | three; }

} // namespace

// On false, `out` may hold the changes read so far, so callers must not apply it.
bool mode_parse(std::string_view t, Mode_Spec* out) {
    *out = Mode_Spec{};
    if (t.empty()) return false;
    if (octal_digit(t[0])) {
        size_t i = 0;
        if (!read_octal(t, i, &out->octal) || i != t.size()) return false;
        out->is_octal = true;
        // Leading zeros count here, since mode_apply treats 755 and 00755 differently on folders.
        out->digits = int64_t(t.size());
        return true;
    }
    out->changes.reserve(8);
    size_t i = 0;
    for (;;) {
        uint32_t who = 0;
        bool any_who = false;
        while (i < t.size() && who_mask(t[i])) {
            who |= who_mask(t[i++]);
            any_who = true;
        }
        if (i >= t.size() || (t[i] != '+' && t[i] != '-' && t[i] != '=')) return false;
        // Several operators may share one who list: u+r-w becomes two changes, both for u.
        while (i < t.size() && (t[i] == '+' || t[i] == '-' || t[i] == '=')) {
            Mode_Change c;
            c.who = who;
            c.op = t[i++];
            if (i < t.size() && (t[i] == 'u' || t[i] == 'g' || t[i] == 'o')) {
                c.copy = t[i++];
            } else if (i < t.size() && octal_digit(t[i])) {
                // Octal digits stand only without who letters: =755 parses, u=7 does not. The full
                // mask set below keeps the umask out.
                if (any_who) return false;
                if (!read_octal(t, i, &c.octal)) return false;
                c.is_octal = true;
                c.who = 07777;
            } else {
                for (; i < t.size(); i++) {
                    char l = t[i];
                    if (l == 'r') c.perms |= 4;
                    else if (l == 'w') c.perms |= 2;
                    else if (l == 'x') c.perms |= 1;
                    else if (l == 'X') c.x_if = true;
                    else if (l == 's') c.s = true;
                    else if (l == 't') c.t = true;
                    else break;
                }
            }
            out->changes.push_back(c);
        }
        if (i == t.size()) return true;
        if (t[i] != ',') return false;
        if (++i == t.size()) return false;
    }
}

uint32_t mode_apply(const Mode_Spec& spec, uint32_t mode, bool is_folder, uint32_t umask) {
    if (spec.is_octal) {
        // Fewer than five digits on a folder leave its set-ID bits alone unless they set them.
        if (is_folder && spec.digits < 5) return (mode & 06000) | (spec.octal & 07777);
        // On a folder with mode 02755, 00755 gives 0755, while 755 keeps the 02000 above.
        return spec.octal & 07777;
    }
    uint32_t m = mode & 07777;
    // Changes build on each other: a-x,a+X on a file with mode 0755 ends at 0644, as no x is left
    // for X to find.
    for (const Mode_Change& c : spec.changes) {
        uint32_t e;
        if (c.is_octal) {
            e = c.octal;
        } else if (c.copy) {
            e = all_classes(class_bits(m, c.copy));
        } else {
            uint32_t p = c.perms;
            if (c.x_if && (is_folder || (m & 0111))) p |= 1;
            e = all_classes(p) | (c.s ? 06000 : 0) | (c.t ? 01000 : 0);
        }
        // Without who letters the umask filters: +w under umask 022 is 0222 & 07755 = 0200. With
        // them the mask picks the bits, so u+s keeps 04000 of 06000.
        uint32_t g = e & (c.who ? c.who : (~umask & 07777));
        if (c.op == '+') {
            m |= g;
        } else if (c.op == '-') {
            m &= ~g;
        } else {
            uint32_t keep = c.who ? (~c.who & 07777) : 0;
            // A folder keeps its set-ID bits under = unless s is named: g=rx turns 02775 into
            // 02755.
            if (is_folder && !c.s) keep |= 06000;
            m = g | (m & keep);
        }
    }
    return m & 07777;
}

} // namespace kt
