// Secret tests: whether a command line or an output line holds a secret written out literally
// (a password, key, token or private-key block), and output with such lines replaced by a
// notice. Pure procedures, safe on any thread. Entry points: looks_secret, secret_line,
// redact_output, command_prints_secret, shell_tokens, command_base, is_assignment. Covered by
// history/test/secrets_test.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace history {

// The program that wraps the 1Password command-line tool; a substitution of it is a reference
// to a secret, not a secret.
inline constexpr std::string_view outside_secrets_program = "op-secret";
inline constexpr std::string_view secret_notice = "[line left out: it looks like a secret]";
inline constexpr int shell_tokens_max = 512;

struct Shell_Token {
    std::string_view text; // a word without one outer pair of quotes, or an operator
    bool is_operator = false;
    bool is_pipe = false;
};

using Patterns = std::vector<std::string>;

bool looks_secret(std::string_view line, const Patterns& extra);
// One line of output; `in_key_block` (the caller's, false at the start of a text) follows
// private-key blocks across lines.
bool secret_line(std::string_view line, bool& in_key_block, const Patterns& extra);
// The text with every secret line replaced by the notice, line feeds kept.
std::string redact_output(std::string_view text, const Patterns& extra);

// Whether the command prints secrets though its line holds none (a password manager, a
// decryption, a cluster secret, a key file shown): its output is then never kept.
bool command_prints_secret(std::string_view line);
// The same for the word tokens of one pipeline segment.
bool segment_prints_secret(const Shell_Token* words, int n);

// Fills `out` (shell_tokens_max records) and returns the number of tokens.
int shell_tokens(std::string_view line, Shell_Token* out);
std::string_view command_base(std::string_view word);
bool is_assignment(std::string_view word);

} // namespace history
