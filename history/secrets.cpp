// Secret detection: whole-line forms first (extra patterns, vendor token forms, private keys,
// web tokens, key=value, authorization), then the command rules token by token, then
// random-looking runs. Covered by history/test/secrets_test.cpp.
#include "history/secrets.h"
#include "base/text_rows.h"
#include "base/utf8.h"
#include "regex/unicode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace history {

namespace {

using sv = std::string_view;

// Decides whether a command line or a line of output holds a secret, and whether a command would
// print one. looks_secret tries its tests in turn and stops at the first that fires; command_rules
// is the one that splits the line with shell_tokens and keeps track of the command each word
// belongs to. secret_line adds the state of a private key block that spans lines, and
// redact_output drives it over a whole text. command_prints_secret cuts a line at its operators
// and puts each segment to segment_prints_secret. Character classes here are ASCII only.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_letter(c) || is_digit(c); }
bool is_token_char(char c) { return is_alnum(c) || c == '-' || c == '_'; }
bool is_ident_char(char c) { return is_alnum(c) || c == '_'; }
// Neither "/" nor "=" belongs to the class, so paths and key=value words fall apart into shorter
// runs.
bool is_entropy_char(char c) { return is_alnum(c) || c == '+' || c == '-' || c == '_'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The Unicode simple case mappings, character by character (a pattern of the person's own may
// hold any letters); a byte that is no UTF-8 becomes U+FFFD in the copy. Offsets found in a copy
// are used in that copy only.
std::string mapped(sv s, int32_t (*map)(int32_t)) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        // ASCII bytes skip the decoder, which covers nearly all of a usual command line.
        if ((uint8_t)s[i] < 0x80) {
            out += (char)map((uint8_t)s[i]);
            i++;
            continue;
        }
        base::Utf8_Decoded d = base::utf8_decode(s, i);
        base::utf8_append(out, d.valid ? (uint32_t)map((int32_t)d.cp) : 0xFFFDu);
        // A decoded length of 0 still moves on by one byte, so the loop always ends.
        i += d.len ? d.len : 1;
    }
    return out;
}

std::string lower(sv s) { return mapped(s, regex::simple_lower); }
std::string upper(sv s) { return mapped(s, regex::simple_upper); }

bool has(sv s, sv part) { return s.find(part) != sv::npos; }

bool is_identifier(sv s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!is_ident_char(c)) return false;
    return true;
}

// Whether the value starting at `at` is written out, not a variable or a secret reference.
bool literal_value(sv text, size_t at) {
    // at may equal the size: the value is then empty and counts as not written out.
    if (at > text.size()) return false;
    sv v = text.substr(at);
    while (!v.empty() && (v[0] == '"' || v[0] == '\'')) v.remove_prefix(1);
    // After opening quotes are dropped, an empty value or one cut off by a separator holds nothing
    // to hide.
    if (v.empty() || v[0] == ' ' || v[0] == '&' || v[0] == ';' || v[0] == '|') return false;
    if (v[0] != '$') return true;
    // A substitution that asks a secret manager for the value shows only where the secret is kept.
    // Other substitutions count as written out, since their text may contain it.
    if (v.starts_with("$(op") && (v.size() == 4 || v[4] == ' ')) return false;
    if (v.starts_with("$(") && v.substr(2).starts_with(outside_secrets_program)) return false;
    if (v.size() == 1) return true;
    if (v[1] == '(') return true;
    if (v[1] == '{') {
        size_t close = v.find('}', 2);
        if (close == sv::npos) return true;
        // "${TOKEN}" is a plain reference, while "${TOKEN:-abc}" carries a default written in the
        // line and counts as literal.
        return !is_identifier(v.substr(2, close - 2));
    }
    // Measures the variable name. "$TOKEN" ends with its name and is a reference, and so is
    // "$TOKEN" with a closing quote after it; "$$" has no name and counts as literal.
    size_t n = 1;
    while (n < v.size() && is_ident_char(v[n])) n++;
    if (n == 1) return true;
    if (n == v.size()) return false;
    return v[n] == '(' || v[n] == '`';
}

// Expects a lower-cased name; the comparisons are exact.
bool secret_name(sv name) {
    static constexpr sv names_source[] = {"token", "key",    "secret",      "password", "passwd",
                                          "pass",  "apikey", "credentials", "cookie",   "webhook"};
    static constexpr auto names = base::text_rows<names_source, base::whole_row>();
    for (sv n : names) {
        if (name == n) return true;
        // A listed word also counts as the last part of a longer name, but only after a separator:
        // "db_password" and "ssh-key" match, "monkey" does not. The size test keeps the index of
        // the character before it in range.
        if (name.size() > n.size() && name.ends_with(n)) {
            char before = name[name.size() - n.size() - 1];
            if (before == '_' || before == '-') return true;
        }
    }
    return false;
}

// Takes "Name: value" and judges by the name alone, so a value that is a variable counts as well.
// There must be something before the colon and after it.
bool secret_header(sv header) {
    size_t colon = header.find(':');
    if (colon == sv::npos || colon == 0 || colon + 1 >= header.size()) return false;
    std::string name = lower(header.substr(0, colon));
    // Found anywhere in the name, which covers "X-Api-Key" and "Proxy-Authorization" without
    // listing them.
    for (sv w : {"auth", "key", "token", "secret", "password", "cookie"})
        if (has(name, w)) return true;
    return false;
}

// The characters a token's run after its prefix is made of (a kind, not a function pointer: the
// table below then holds no pointer for the loader to rewrite).
enum class Run_Chars : uint8_t { Upper_Or_Digit, Alnum, Ident, Token };

bool run_char(Run_Chars k, char c) {
    switch (k) {
    case Run_Chars::Upper_Or_Digit: return is_upper(c) || is_digit(c);
    case Run_Chars::Alnum: return is_alnum(c);
    case Run_Chars::Ident: return is_ident_char(c);
    case Run_Chars::Token: return is_token_char(c);
    }
    // Reached only by a value outside the enum; such a run has length 0.
    return false;
}

struct Token_Form {
    sv prefix;
    // Whether a letter or digit right before the prefix rules the match out. It keeps "sk-" from
    // being found inside "task-".
    bool boundary;
    Run_Chars allowed;
    // The fewest characters that must follow the prefix. A longer run still matches, so there is
    // no upper bound.
    size_t min_run;
};

using enum Run_Chars;

// The vendors' published token prefixes, in the order they are tried.
constexpr Token_Form token_forms_source[] = {
    {"AKIA", true, Upper_Or_Digit, 16},
    {"ASIA", true, Upper_Or_Digit, 16},
    {"ghp_", false, Alnum, 20},
    {"gho_", false, Alnum, 20},
    {"ghu_", false, Alnum, 20},
    {"ghs_", false, Alnum, 20},
    {"ghr_", false, Alnum, 20},
    {"github_pat_", false, Ident, 20},
    {"sk-", true, Token, 20},
    {"xoxb-", false, Token, 10},
    {"xoxp-", false, Token, 10},
    {"xoxa-", false, Token, 10},
    {"xoxr-", false, Token, 10},
    {"xoxs-", false, Token, 10},
    {"glpat-", false, Token, 20},
    {"AIza", true, Token, 35},
    {"sk_live_", false, Alnum, 10},
    {"rk_live_", false, Alnum, 10},
    {"npm_", true, Alnum, 36},
    // HashiCorp Vault's service and batch tokens.
    {"hvs.", true, Token, 20},
    {"hvb.", true, Token, 20},
};
constexpr auto token_forms = base::text_rows<token_forms_source, &Token_Form::prefix>();

bool prefixed_token(sv line) {
    for (const Token_Form& f : token_forms) {
        // Resuming one past the last find, not past the whole prefix, lets every occurrence be
        // tried: a first one that is too short does not hide a second.
        for (size_t at = line.find(f.prefix); at != sv::npos; at = line.find(f.prefix, at + 1)) {
            if (f.boundary && at > 0 && is_alnum(line[at - 1])) continue;
            size_t n = 0;
            for (size_t i = at + f.prefix.size(); i < line.size() && run_char(f.allowed, line[i]);
                 i++)
                n++;
            if (n >= f.min_run) return true;
        }
    }
    return false;
}

// A web token: a base64url header, a dot, and a second part starting the same way.
bool web_token(sv line) {
    constexpr sv start = "eyJ";
    for (size_t at = line.find(start); at != sv::npos; at = line.find(start, at + 1)) {
        size_t i = at + start.size(), n = 0;
        while (i < line.size() && is_token_char(line[i])) i++, n++;
        // At least 5 characters must follow the first start before the dot. The second part needs
        // only its opening three, so a token cut short is still caught.
        if (n >= 5 && i < line.size() && line[i] == '.' && line.substr(i + 1).starts_with(start))
            return true;
    }
    return false;
}

// Shannon entropy in bits per character: "aaaa" gives 0, "aabb" gives 1, and 16 different
// characters used equally often give 4.
float entropy(sv s) {
    if (s.empty()) return 0;
    int counts[256] = {};
    for (unsigned char c : s) counts[c]++;
    float sum = 0, n = (float)s.size();
    for (int c : counts) {
        if (c == 0) continue;
        float p = (float)c / n;
        sum += -p * ((float)std::log((double)p) / 0.6931472f);
    }
    return sum;
}

bool uuid_form(sv r) {
    // The dashes of the 8-4-4-4-12 shape. The length is not tested here, so the caller must have
    // made sure of 36 characters.
    for (size_t i = 0; i < r.size(); i++) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? r[i] != '-' : !is_hex(r[i])) return false;
    }
    return true;
}

bool high_entropy_token(sv line) {
    for (size_t i = 0; i < line.size();) {
        if (!is_entropy_char(line[i])) {
            i++;
            continue;
        }
        size_t start = i;
        while (i < line.size() && is_entropy_char(line[i])) i++;
        sv r = line.substr(start, i - start);
        // Shorter runs are too often ordinary words and names to be judged by their look.
        if (r.size() < 24) continue;
        // The edges of the line count as blanks, so a run that starts or ends the line is not
        // taken for part of a path.
        char before = start > 0 ? line[start - 1] : ' ';
        char after = i < line.size() ? line[i] : ' ';
        // A neighbouring dot or slash marks a piece of a path, host or file name, which may look
        // random without being secret.
        if (before == '.' || before == '/' || before == '\\' || before == '~') continue;
        if (after == '.' || after == '/' || after == '\\') continue;
        bool all_hex = true;
        for (char c : r) all_hex = all_hex && is_hex(c);
        if (all_hex && (r.size() == 40 || r.size() == 64)) continue; // digests
        if (r.size() == 36 && uuid_form(r)) continue;
        size_t seps = 0, stretch = 0, longest = 0;
        bool up = false, low = false, dig = false;
        for (char c : r) {
            if (c == '-' || c == '_') {
                seps++;
                stretch = 0;
            } else {
                longest = std::max(longest, ++stretch);
            }
            up = up || is_upper(c);
            low = low || (c >= 'a' && c <= 'z');
            dig = dig || is_digit(c);
        }
        // One separator for every 8 characters or more reads as words joined together: a run of 32
        // is skipped with 4 separators and goes on with 3.
        if (8 * seps >= r.size()) continue;
        // With separators present, some stretch between them must reach 16 characters, or the run
        // is still likely a compound name.
        if (seps != 0 && longest < 16) continue;
        // At least two of upper case, lower case and digits are needed.
        if ((int)up + (int)low + (int)dig < 2) continue;
        // 4 bits per character cannot be reached with fewer than 16 different characters, which
        // repetitive identifiers seldom have.
        if (entropy(r) >= 4.0f) return true;
    }
    return false;
}

// Expects a lower-cased parameter name.
bool secret_query_name(sv n) {
    static constexpr sv names_source[] = {"key",
                                          "sig",
                                          "pwd",
                                          "auth",
                                          "token",
                                          "secret",
                                          "passwd",
                                          "apikey",
                                          "api_key",
                                          "api-key",
                                          "password",
                                          "signature",
                                          "access_token",
                                          "refresh_token",
                                          "id_token",
                                          "client_secret",
                                          "x-amz-signature",
                                          "x-amz-credential",
                                          "x-amz-security-token"};
    static constexpr auto names = base::text_rows<names_source, base::whole_row>();
    for (sv s : names)
        if (n == s) return true;
    if (n.size() < 4) return false;
    // Names outside the list count by their ending: "csrftoken" and "my_key" do, "monkey" does
    // not, because "key" needs the underscore.
    return (n.size() >= 5 && n.ends_with("token")) || n.ends_with("_key") ||
           (n.size() >= 6 && n.ends_with("secret")) || n.ends_with("_sig");
}

bool url_secret(sv w) {
    size_t scheme = w.find("://");
    if (scheme == sv::npos) return false;
    sv rest = w.substr(scheme + 3);
    sv authority = rest.substr(0, rest.find_first_of("/?#"));
    // The last "@" ends the user part, so a password that itself contains "@" is kept whole.
    size_t at = authority.rfind('@');
    if (at != sv::npos) {
        sv user = rest.substr(0, at);
        size_t colon = user.find(':');
        // "bob:abc@host" is a secret; "bob@host", "bob:@host" and "bob:$PASS@host" are not.
        if (colon != sv::npos && colon + 1 < user.size() && literal_value(user, colon + 1))
            return true;
    }
    // Webhooks whose address is their key: Slack's, Discord's.
    std::string host = lower(authority.substr(at == sv::npos ? 0 : at + 1));
    sv path = rest.substr(authority.size());
    // Compares the host exactly, lower-cased and without the user part, and asks for at least 8
    // characters after the path prefix, so that links to the bare path pass.
    for (auto [h, p] : {std::pair<sv, sv>{"hooks.slack.com", "/services/"},
                        {"discord.com", "/api/webhooks/"},
                        {"discordapp.com", "/api/webhooks/"}})
        if (host == h && path.starts_with(p) && path.size() >= p.size() + 8) return true;
    size_t q = rest.find('?');
    if (q == sv::npos || q + 1 >= rest.size()) return false;
    sv query = rest.substr(q + 1);
    while (!query.empty()) {
        // Splitting at "#" as well as "&" means that parameters in the fragment are tested too.
        size_t end = query.find_first_of("&#");
        sv piece = query.substr(0, end);
        size_t eq = piece.find('=');
        // Both name and value must be non-empty, and a value that is only a variable is passed
        // over.
        if (eq != sv::npos && eq > 0 && eq + 1 < piece.size() &&
            secret_query_name(lower(piece.substr(0, eq))) && literal_value(piece, eq + 1))
            return true;
        if (end == sv::npos) break;
        query.remove_prefix(end + 1);
    }
    return false;
}

bool one_of(sv s, std::initializer_list<sv> list) {
    for (sv x : list)
        if (s == x) return true;
    return false;
}

// Walks the words once. command, login_seen and segment_start describe the current segment, and
// most rules need them because the same option means different things to different programs.
bool command_rules(sv line) {
    Shell_Token tokens[shell_tokens_max];
    int count = shell_tokens(line, tokens);
    std::string command;
    bool login_seen = false;
    int segment_start = 0;
    for (int i = 0; i < count; i++) {
        const Shell_Token& t = tokens[i];
        // An operator starts a new command, so what was learned about the previous one must not
        // leak into it: a "login" before "&&" says nothing about the words after it.
        if (t.is_operator) {
            command.clear();
            login_seen = false;
            segment_start = i + 1;
            continue;
        }
        sv w = t.text;
        std::string low = lower(w);
        // A following operator is no value: in "x --token | y" the option has none.
        bool next_word = i + 1 < count && !tokens[i + 1].is_operator;
        sv next = next_word ? tokens[i + 1].text : sv{};
        if (command.empty()) {
            // Assignments and wrappers come before the real command: "sudo A=1 mysql" is judged as
            // mysql.
            bool skip = (has(w, "=") && is_assignment(w)) ||
                        one_of(low, {"env", "command", "sudo", "time"});
            if (!skip) {
                command = lower(command_base(w));
                // Keeps command from staying empty, which would make the next word pass for the
                // command's name.
                if (command.empty()) command.push_back('?'); // no name of its own
            }
        }
        if (low == "login") login_seen = true;
        // The "=" is found in the word itself: a lowered letter may be longer or shorter.
        size_t eq = w.find('=');
        // A word that begins with "=" has no key and is treated as having no "=" at all.
        bool has_eq = eq != sv::npos && eq >= 1;
        std::string key_text = has_eq ? lower(w.substr(0, eq)) : low;
        sv key = key_text;
        if (one_of(key, {"--password", "--passwd", "--passphrase", "--pass", "--token", "--secret",
                         "--api-key", "--apikey", "--client-secret", "--access-token",
                         "--auth-token", "--secret-key", "--access-key", "--secret-access-key"})) {
            // Two spellings: "--token=abc" carries the value in the word, "--token abc" in the
            // next one. A next word starting with "-" is another option and not the value.
            if (has_eq) {
                if (literal_value(w, eq + 1)) return true;
            } else if (next_word && (next.empty() || next[0] != '-') && literal_value(next, 0)) {
                return true;
            }
        }
        // "-p" is a password only for some programs; "docker run -p 80:80" must pass. A separate
        // value therefore needs sshpass, or a listed tool after "login". The database clients take
        // it attached, as in "-pabc", and there any attached text counts.
        if (w.size() >= 2 && w.starts_with("-p")) {
            if (w == "-p" && next_word && literal_value(next, 0)) {
                if (command == "sshpass") return true;
                if (login_seen &&
                    one_of(command, {"helm", "docker", "podman", "nerdctl", "buildah", "skopeo"}))
                    return true;
            } else if (w.size() > 2 && w[2] != '-' &&
                       one_of(command, {"mysql", "mariadb", "mysqldump", "mysqlpump", "mysqladmin",
                                        "mysqlcheck", "mysqlimport", "mariadb-dump"})) {
                return true;
            }
        }
        if (w == "-a" && command == "redis-cli" && next_word && literal_value(next, 0)) return true;
        // htpasswd -b takes the password on the command line; vault login a token.
        if (command == "htpasswd" && w.size() >= 2 && w[0] == '-' && w[1] != '-' && has(w, "b") &&
            i > segment_start)
            return true;
        if (command == "vault" && login_seen && low != "login" && !w.starts_with("-") &&
            !has(w, "=") && literal_value(w, 0))
            return true;
        // The size test asks for something after "pass:", which is 5 characters long. Other
        // sources, such as a file, are left alone.
        if ((low == "-passin" || low == "-passout") && i + 1 < count &&
            tokens[i + 1].text.starts_with("pass:") && tokens[i + 1].text.size() > 5)
            return true;
        // These names are followed by their value as a word of its own, and any following word
        // counts.
        if ((low == "aws_secret_access_key" || low == "aws_session_token") && next_word)
            return true;
        if (has_eq) {
            sv name = key;
            // Drops PowerShell's "$env:" so that "$env:API_TOKEN=abc" is judged by the name
            // API_TOKEN.
            if (name.size() >= 5 && name.starts_with("$env:")) name.remove_prefix(5);
            // The identifier test keeps out words such as links, whose text before the first "="
            // is no name; url_secret deals with those.
            if (is_identifier(name) && secret_name(name) && literal_value(w, eq + 1)) return true;
        }
        // The same assignment with spaces arrives as three words: "$env:API_TOKEN", "=" and the
        // value, hence the look two words ahead.
        if (low.size() >= 5 && low.starts_with("$env:") && !has(low, "=") && next_word &&
            next == "=" && i + 2 < count && secret_name(sv(low).substr(5)) &&
            literal_value(tokens[i + 2].text, 0))
            return true;
        // Here name and value are separate words, and both must be there.
        if (low == "setx" && next_word && i + 2 < count && secret_name(lower(next))) return true;
        // low has lost its case, so "-H" is what arrives here as "-h". The attached form below
        // tests the word as typed.
        if (low == "-h" || low == "--header") {
            if (next_word && secret_header(next)) return true;
        } else {
            if (w.size() > 2 && w.starts_with("-H") && secret_header(w.substr(2))) return true;
            if (low.starts_with("--header=") && secret_header(w.substr(9))) return true;
        }
        if (one_of(command, {"curl", "wget", "http", "https"})) {
            sv value;
            bool taken = true;
            // next is empty when no word follows, and then no colon is found in it.
            if (low == "-u" || low == "--user" || low == "--proxy-user") value = next;
            else if (w.size() > 2 && w.starts_with("-u") && w[2] != '-') value = w.substr(2);
            else if (low.starts_with("--user=")) value = w.substr(7);
            else if (low.starts_with("--proxy-user=")) value = w.substr(13);
            else taken = false;
            size_t colon = taken ? value.find(':') : sv::npos;
            // Only "user:password" counts. "-u bob" makes the client ask for the password, so the
            // line holds none.
            if (colon != sv::npos && colon + 1 < value.size() && literal_value(value, colon + 1))
                return true;
        }
        if (has(w, "://") && url_secret(w)) return true;
        // These options read the secret from standard input, so the line shows it only if the line
        // itself supplies that input.
        if (one_of(low, {"--with-token", "--passphrase-stdin", "--password-stdin", "--stdin"})) {
            if (has(line, "<<<")) return true;
            // In "echo abc | docker login --password-stdin" segment_start is 3 and token 2 is the
            // pipe. The walk back from token 1 runs off the front to -1, and the step forward
            // lands on "echo". A file or another program feeding the pipe is not reported.
            if (segment_start >= 1 && tokens[segment_start - 1].is_pipe) {
                // The first word of the segment feeding the pipe.
                int first = segment_start - 2;
                while (first >= 0 && !tokens[first].is_operator) first--;
                first++;
                // The first test covers a pipe with no words before it, where first would point at
                // the pipe itself.
                if (first < segment_start - 1 &&
                    one_of(command_base(tokens[first].text), {"echo", "printf", "print"}))
                    return true;
            }
        }
    }
    return false;
}

} // namespace

// out must have room for shell_tokens_max entries; words beyond that are not returned. The texts
// are views into line and live no longer than it does.
int shell_tokens(std::string_view line, Shell_Token* out) {
    int n = 0;
    size_t i = 0;
    while (n < shell_tokens_max) {
        while (i < line.size() && is_blank(line[i])) i++;
        if (i >= line.size()) break;
        size_t start = i;
        Shell_Token t;
        if (line[i] == '&' || line[i] == '|' || line[i] == ';') {
            // A run of "|" and "&" joins it; a ";" ends it, so ";;" is two operators.
            i++;
            while (i < line.size() && (line[i] == '|' || line[i] == '&')) i++;
            t.text = line.substr(start, i - start);
            t.is_operator = true;
            // Decided by the first character: "|&" counts as a pipe, "&&" does not.
            t.is_pipe = line[start] == '|';
        } else {
            char quote = 0;
            while (i < line.size()) {
                char c = line[i];
                // Inside quotes only the same quote character ends the quoting; blanks and
                // operators are ordinary text there. A quote never closed runs to the end of the
                // line.
                if (quote) {
                    if (c == quote) quote = 0;
                    i++;
                    continue;
                }
                if (is_blank(c) || c == ';' || c == '|') break;
                // A single "&" inside a word stays part of it, which keeps an unquoted link such
                // as "x?a=1&b=2" in one piece for url_secret.
                if (c == '&' && i + 1 < line.size() && line[i + 1] == '&') break;
                if (c == '"' || c == '\'') quote = c;
                else if (c == '\\' && i + 1 < line.size()) i++;
                i++;
            }
            sv w = line.substr(start, i - start);
            // Only quotes around the whole word are removed: "a b" loses them, while --name="a b"
            // keeps its own, which literal_value strips later. An empty quoted word becomes an
            // empty token and still counts as a word.
            if (w.size() >= 2 && (w[0] == '"' || w[0] == '\'') && w.back() == w[0])
                w = w.substr(1, w.size() - 2);
            t.text = w;
        }
        out[n++] = t;
    }
    return n;
}

// Both kinds of slash are cut at, so "/usr/bin/mysql" and "C:\bin\mysql.exe" both give "mysql". A
// word ending in a slash gives an empty name, which callers have to expect.
std::string_view command_base(std::string_view word) {
    size_t slash = word.find_last_of("/\\");
    sv base = slash == sv::npos ? word : word.substr(slash + 1);
    if (base.size() >= 4 && base.ends_with(".exe")) base.remove_suffix(4);
    return base;
}

bool is_assignment(std::string_view word) {
    size_t eq = word.find('=');
    if (eq == sv::npos) return false;
    sv name = word.substr(0, eq);
    if (name.size() >= 5 && name.starts_with("$env:")) name.remove_prefix(5);
    // A name may not start with a digit, so "2x=1" is no assignment.
    if (name.empty() || is_digit(name[0])) return false;
    for (char c : name)
        if (!is_alnum(c) && c != '_' && c != '-') return false;
    return true;
}

namespace {

// The base name of a file a viewer is given names a key, a credentials or an environment file.
bool secret_file(sv word) {
    size_t slash = word.find_last_of("/\\");
    std::string base = lower(slash == sv::npos ? word : word.substr(slash + 1));
    sv b = base;
    // Takes in variants on either side: ".env", ".env.local" and "prod.env".
    if (b == ".env" || b.starts_with(".env.") || b.ends_with(".env")) return true;
    for (sv end : {".pem", ".key", ".p12", ".pfx", ".ppk", ".kdbx", ".jks", ".keystore"})
        if (b.ends_with(end)) return true;
    return one_of(b, {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519", ".netrc", "credentials",
                      ".npmrc", ".pgpass"});
}

} // namespace

// Expects the words of one command with no operators among them; command_prints_secret cuts the
// line that way.
bool segment_prints_secret(const Shell_Token* words, int n) {
    int at = 0;
    for (; at < n; at++) {
        sv w = words[at].text;
        bool skip = (has(w, "=") && is_assignment(w)) ||
                    one_of(lower(w), {"env", "command", "sudo", "time", "doas"});
        if (!skip) break;
    }
    // Nothing but wrappers and assignments: there is no command to judge.
    if (at >= n) return false;
    std::string name = lower(command_base(words[at].text));
    // Script wrappers count as the tool they stand for, so "gh.cmd" is judged as "gh".
    // command_base has already removed ".exe".
    for (sv end : {".cmd", ".bat", ".ps1"})
        if (sv(name).ends_with(end)) name.resize(name.size() - end.size());
    if (name.empty()) return false;
    std::vector<std::string> args;
    for (int i = at + 1; i < n; i++) args.push_back(lower(words[i].text));
    // These options mean the same whatever the program is, so they are tested before its name.
    // Matching the start also takes "--show-token=true".
    for (const std::string& a : args)
        for (sv opt : {"--show-secret", "--show-token", "--show-password", "--show-key",
                       "--show-credentials", "--reveal-secret", "--reveal-password"})
            if (sv(a).starts_with(opt)) return true;
    // Asks for two neighbouring arguments in this order: "gh auth token" passes the test, "gh auth
    // status" does not.
    auto pair = [&](auto first, auto second) {
        for (size_t i = 0; i + 1 < args.size(); i++)
            if (first(sv(args[i])) && second(sv(args[i + 1]))) return true;
        return false;
    };
    auto is = [](sv want) { return [want](sv a) { return a == want; }; };
    auto any = [&](auto test) {
        return std::any_of(args.begin(), args.end(),
                           [&](const std::string& a) { return test(sv(a)); });
    };
    sv c = name;
    // These count with any arguments at all, even when the particular call would print nothing
    // secret.
    if (c == "op" || c == outside_secrets_program || c == "pass" || c == "gopass") return true;
    if (c == "gh") return pair(is("auth"), is("token"));
    if (c == "gpg" || c == "gpg2")
        return any([](sv a) { return a == "-d" || a == "--decrypt" || a == "--decrypt-files"; });
    if (c == "security")
        return any([](sv a) {
            return a.size() >= 9 && a.starts_with("find-") && a.ends_with("-password");
        });
    if (c == "aws") return pair(is("configure"), is("get"));
    if (c == "vault") return any(is("read")) || pair(is("kv"), is("get"));
    // The resource has to follow the verb directly, either alone or as "secret/name".
    if (c == "kubectl" || c == "oc")
        return pair([](sv a) { return a == "get" || a == "describe"; },
                    [](sv a) {
                        return a == "secret" || a == "secrets" || a.starts_with("secret/") ||
                               a.starts_with("secrets/");
                    });
    // Viewers are harmless by themselves; what decides is whether one of their arguments names a
    // file that usually holds secrets.
    if (one_of(c, {"cat", "type", "bat", "less", "more", "head", "tail", "get-content", "gc", "nl",
                   "tac", "strings"}))
        for (int i = at + 1; i < n; i++)
            if (secret_file(words[i].text)) return true;
    return false;
}

bool command_prints_secret(std::string_view line) {
    std::vector<Shell_Token> tokens(shell_tokens_max);
    int n = shell_tokens(line, tokens.data());
    for (int i = 0; i < n;) {
        if (tokens[size_t(i)].is_operator) {
            i++;
            continue;
        }
        int end = i;
        while (end < n && !tokens[size_t(end)].is_operator) end++;
        // One such segment is enough, wherever it stands: "cd x && cat .env" is caught by its
        // second part.
        if (segment_prints_secret(tokens.data() + i, end - i)) return true;
        i = end;
    }
    return false;
}

// Each test can only answer yes, so their order changes the cost and not the result.
bool looks_secret(std::string_view line, const Patterns& extra) {
    if (line.empty()) return false;
    if (line[0] == ' ') return true; // a line typed with a leading space is held back whole
    std::string low = lower(line);
    // Patterns are plain text found anywhere, ignoring case. An empty one is skipped because it
    // would be found in every line.
    for (const std::string& p : extra)
        if (!p.empty() && has(low, lower(p))) return true;
    if (prefixed_token(line)) return true;
    if (has(low, "-----begin") && has(low, "private key-----")) return true;
    if (web_token(line)) return true;
    // Tries every occurrence, not just the first: in "token=$A token=abc" only the second value is
    // written out.
    for (sv k : {"password=", "passwd=", "token=", "secret=", "apikey=", "api_key=", "api-key="})
        for (size_t at = low.find(k); at != sv::npos; at = low.find(k, at + 1))
            if (literal_value(low, at + k.size())) return true;
    // The mere mention is enough; the value is not looked at.
    if (has(low, "authorization:") || has(low, "authorization =")) return true;
    // 7 is the length of "bearer ". At least 8 characters must follow, so a sentence ending in
    // "bearer of" passes.
    if (size_t at = low.find("bearer ");
        at != sv::npos && low.size() - (at + 7) >= 8 && literal_value(low, at + 7))
        return true;
    if (command_rules(line)) return true;
    return high_entropy_token(line);
}

// Lines must come in order, and the caller carries in_key_block from one to the next, starting
// with false.
bool secret_line(std::string_view line, bool& in_key_block, const Patterns& extra) {
    // Output is often indented. Without the trimming, the rule in looks_secret about a leading
    // space would hold back every such line.
    sv s = line;
    while (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
    constexpr sv begin = "-----BEGIN", end = "-----END";
    if (in_key_block) {
        // The closing line ends the block but is itself still reported as secret.
        if (has(s, end)) in_key_block = false;
        return true;
    }
    if (has(s, begin) || has(s, end)) {
        std::string up = upper(s);
        size_t at = s.find(begin);
        if (has(up, "PRIVATE KEY-----") && at != sv::npos) {
            // A key written on a single line has its end marker right there and must not open a
            // block, or all later lines would be held back.
            in_key_block = !has(s.substr(at + begin.size()), end);
            return true;
        }
    }
    // Measured after trimming; shorter lines skip the tests, though not inside a key block.
    if (s.size() < 6) return false;
    return looks_secret(s, extra);
}

std::string redact_output(std::string_view text, const Patterns& extra) {
    std::string out;
    out.reserve(text.size());
    // The block state lasts for one call, so a key split over two calls is not recognised as one
    // block in the second.
    bool block = false;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        sv line = text.substr(0, nl);
        // The whole line gives way to the notice, not only the secret part. Newlines are copied,
        // so the result has as many lines as the text.
        out += secret_line(line, block, extra) ? secret_notice : line;
        if (nl == sv::npos) break;
        out += '\n';
        text.remove_prefix(nl + 1);
    }
    return out;
}

} // namespace history
