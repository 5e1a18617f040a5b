// Scrubbing report text: UTF-8 repair, paths, e-mail addresses, then names, each one forward
// pass over the output of the one before. Covered by crash/test/scrub_test.cpp.
#include "crash/scrub.h"

#include "base/utf8.h"
#include "kivofind/content/text.h"

namespace crashreport {

namespace {

// Source locations in failure messages name files of this extension, then "(line:column)".
constexpr std::string_view source_location_mark = ".cpp(";

// ASCII letters and digits only. The underscore is left out, so path_starts has to test for it on
// its own.
bool word_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
bool local_byte(char c) {
    return word_byte(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
bool domain_byte(char c) { return word_byte(c) || c == '-' || c == '.'; }
// The bytes that end a path in scrub_paths. A space is not one of them, so a path with spaces in
// its folder names is taken whole, along with the words after it.
bool terminator(char c) {
    return c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '|';
}
bool path_guard(char c) { // bytes before a path that make it part of something else
    return c == ')' || c == '.' || c == '/' || c == ':' || c == '\\' || c == '_';
}

std::string repair_utf8(std::string_view text) {
    std::string out;
    bool in_bad = false;
    for (size_t i = 0; i < text.size();) {
        base::Utf8_Decoded d = base::utf8_decode(text, i);
        if (d.valid) {
            out.append(text.substr(i, d.len));
            in_bad = false;
            i += d.len;
        } else {
            if (!in_bad) out += '?';
            in_bad = true;
            // One byte forward rather than d.len, so a valid character that begins inside a broken
            // sequence is still found.
            i += 1;
        }
    }
    return out;
}

bool path_starts(std::string_view t, size_t i) {
    // The start of the text counts as a space, so a path may begin at the first byte.
    const char prev = i == 0 ? ' ' : t[i - 1];
    if (word_byte(prev)) return false;
    const char c = t[i];
    // A drive path such as "C:\x" or "C:/x". This comes before the path_guard test, so the drive
    // in "file:C:\x" or "\\?\C:\x" is still found; only a word byte or "_" in front rules it out.
    if (word_byte(c))
        return i + 2 < t.size() && t[i + 1] == ':' && (t[i + 2] == '\\' || t[i + 2] == '/') &&
               prev != '_';
    if (path_guard(prev)) return false;
    if (c == '~') return i + 1 < t.size() && t[i + 1] == '/';
    // A network path, "\\server\share": two backslashes, then a byte that can begin a server name.
    if (c == '\\')
        return i + 2 < t.size() && t[i + 1] == '\\' && t[i + 2] != '\\' && t[i + 2] != '/' &&
               t[i + 2] != '.' && t[i + 2] != '?';
    if (c == '/') {
        if (i + 2 >= t.size()) return false;
        const char n = t[i + 1];
        if (!(word_byte(n) || n == '.' || n == '_' || n == '~')) return false;
        // A second slash must come before a space or line feed: "/usr/lib" is a path, a lone
        // "/help" is not.
        for (size_t k = i + 1; k < t.size(); ++k) {
            if (t[k] == ' ' || t[k] == '\n') return false;
            if (t[k] == '/') return true;
        }
    }
    return false;
}

} // namespace

std::string path_replacement(std::string_view path) {
    // Without this a folder written "/a/docs/" would have an empty last part.
    while (!path.empty() && (path.back() == '/' || path.back() == '\\' || path.back() == ' '))
        path.remove_suffix(1);
    const size_t cut = path.find_last_of("/\\");
    std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
    // Starting at 1 keeps the leading dot of ".profile" from counting as an extension.
    for (size_t j = 1; j + 1 < last.size(); ++j) {
        if (last[j] != '.') continue;
        size_t k = j + 1;
        while (k < last.size() && word_byte(last[k])) ++k;
        const size_t n = k - (j + 1);
        if (n >= 1 && n <= 8 && (k == last.size() || last[k] == ' ')) {
            std::string ext(last.substr(j + 1, n));
            for (char& c : ext)
                if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            return "<file:" + ext + ">";
        }
    }
    return "<path>";
}

std::string scrub_paths(std::string_view t) {
    std::string out;
    out.reserve(t.size());
    for (size_t i = 0; i < t.size();) {
        if (!path_starts(t, i)) {
            out += t[i++];
            continue;
        }
        size_t end = i;
        while (end < t.size() && !terminator(t[end]) &&
               !(t[end] == ':' && end >= i + 3 && end + 1 < t.size() && t[end + 1] == ' '))
            ++end;
        std::string_view token = t.substr(i, end - i);
        if (size_t at = token.find(source_location_mark); at != std::string_view::npos) {
            // Only the file name of a source location stays; its line and column follow.
            const size_t paren = at + source_location_mark.size() - 1;
            // Searched only before the mark, so a slash later in the token cannot shift the start
            // of the file name.
            const size_t slash = token.substr(0, at).find_last_of("/\\");
            const size_t from = slash == std::string_view::npos ? 0 : slash + 1;
            out.append(token.substr(from, paren - from));
            // Goes on at the "(", not at the token's end, so the rest of the line is scanned for
            // further paths: "/src/app/main.cpp(12:5)" becomes "main.cpp(12:5)".
            i += paren;
            continue;
        }
        out += path_replacement(token);
        i = end;
    }
    return out;
}

std::string scrub_email(std::string_view t) {
    if (t.find('@') == std::string_view::npos) return std::string(t);
    std::string out;
    out.reserve(t.size());
    // The bytes before `copied` went into `out` replaced: a local part reaches back no
    // further, so it never takes in an address already replaced (out would be cut short).
    size_t copied = 0;
    for (size_t i = 0; i < t.size();) {
        if (t[i] != '@') {
            out += t[i++];
            continue;
        }
        size_t local = 0;
        while (local < i - copied && local_byte(t[i - 1 - local])) ++local;
        size_t end = i + 1;
        while (end < t.size() && domain_byte(t[end])) ++end;
        std::string_view domain = t.substr(i + 1, end - i - 1);
        // The domain needs a dot, so "root@localhost" stays. The find also proves the domain is
        // not empty, which back() relies on.
        if (local > 0 && domain.find('.') != std::string_view::npos && domain.back() != '.') {
            // Bytes since `copied` went into `out` one for one, so dropping `local` bytes removes
            // exactly the local part.
            out.resize(out.size() - local);
            out += "<email>";
            i = copied = end;
        } else {
            out += '@';
            ++i;
        }
    }
    return out;
}

std::string replace_fold(std::string_view t, std::string_view value, std::string_view replacement) {
    if (value.empty()) return std::string(t);
    std::string out;
    out.reserve(t.size());
    for (size_t i = 0; i < t.size();) {
        // The value's characters against the text's, each by its simple case folding.
        size_t a = i, b = 0;
        // A match may begin only at a word's start, and the test after the loop asks the same of
        // its end: "ann" is replaced in "(ANN)" but not in "Anna" or "Joann".
        bool same = i == 0 || !word_byte(t[i - 1]);
        while (same && b < value.size()) {
            if (a >= t.size()) {
                same = false;
                break;
            }
            base::Utf8_Decoded x = base::utf8_decode(t, a), y = base::utf8_decode(value, b);
            same =
                x.valid == y.valid &&
                (x.valid ? content::case_fold(x.cp) == content::case_fold(y.cp) : t[a] == value[b]);
            // Each side moves by its own length, as characters that fold alike may take different
            // numbers of bytes.
            a += x.len, b += y.len;
        }
        if (same && (a == t.size() || !word_byte(t[a]))) {
            out.append(replacement);
            i = a;
        } else {
            out += t[i++];
        }
    }
    return out;
}

std::string scrub_for(std::string_view text, const Identity& id) {
    // Repair runs first so the later passes see well-formed text. Addresses go before the names,
    // since a host name already turned into "<host>" would break the domain that scrub_email looks
    // for.
    std::string s = scrub_email(scrub_paths(repair_utf8(text)));
    s = replace_fold(s, id.user, "<user>");
    // The full host name goes before the short one; otherwise "pc.example.net" would become
    // "<host>.example.net".
    s = replace_fold(s, id.host, "<host>");
    s = replace_fold(s, id.short_host, "<host>");
    return replace_fold(s, id.full_name, "<user>");
}

} // namespace crashreport
