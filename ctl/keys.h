// Control keys and tokens: scopes and their names, the keys file "ai-keys" (name, scopes,
// SHA-256 of the key, creation time; the key itself is never stored), the constant-time key
// lookup, new keys, the send token kept in "send-token" and the per-split tokens derived from
// it. Entry points: scopes_parse, scopes_text, sha256_hex, same_bytes, keys_parse, keys_text,
// keys_load, keys_save, keys_stamp, key_find, key_new, Send_Token, split_token.
// Covered by ctl/test/keys_test.cpp.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ctl {

enum class Scope : uint8_t { Read = 0, Type = 1, Run = 2, Rules = 3, Config = 4, History = 5 };
inline constexpr int scope_count = 6;
inline constexpr const char* scope_names[scope_count] = {"read",  "type",   "run",
                                                         "rules", "config", "history"};
inline constexpr uint8_t scope_bit(Scope s) { return (uint8_t)(1u << (uint8_t)s); }
inline const char* scope_name(Scope s) { return scope_names[(uint8_t)s]; }

// "read,run" into bits (unknown names are passed over), and back in enumeration order.
uint8_t scopes_parse(std::string_view list);
std::string scopes_text(uint8_t scopes);

// What tells a control key and a send token apart at a glance (and from each other).
inline constexpr std::string_view key_prefix = "kc_";
inline constexpr std::string_view send_token_prefix = "ks_";
// 24 random bytes behind the prefix, as 48 lower-case hex digits.
inline constexpr size_t secret_random_bytes = 24;

struct Ctl_Key {
    std::string name;
    uint8_t scopes = 0;
    std::string hash;    // SHA-256 of the key's text, 64 lower-case hex digits
    std::string created; // as the key's maker wrote it; may be empty
};

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);
// Equal length and bytes, in time that depends only on the length.
bool same_bytes(std::string_view a, std::string_view b);

// The keys file's text: one "name TAB scopes TAB hash TAB created LF" a key. Lines with fewer
// than three fields are passed over; a CR before the LF is dropped.
std::vector<Ctl_Key> keys_parse(std::string_view text);
std::string keys_text(const std::vector<Ctl_Key>& keys);
// No file, or one that cannot be read, gives no keys.
std::vector<Ctl_Key> keys_load(const std::string& path);
// Written whole beside the file and renamed over it, readable by the user alone.
bool keys_save(const std::string& path, const std::vector<Ctl_Key>& keys);
// The file's size XOR its modification time in nanoseconds; 0 when it cannot be examined.
int64_t keys_stamp(const std::string& path);

// The key whose hash is the presented key's; every stored hash is compared whatever matched,
// and the last match wins. Null when none.
const Ctl_Key* key_find(const std::vector<Ctl_Key>& keys, std::string_view presented);

// A fresh secret: prefix and 48 hex digits from the system's random source; empty when the
// random source failed.
std::string secret_new(std::string_view prefix);

// The send token of the installation, read from or made in "<data folder>/send-token" once and
// kept for the life of the process; a file that cannot be used still gives a token, in memory.
struct Send_Token {
    std::mutex lock;
    std::string cached;
};
std::string send_token(Send_Token& t, const std::string& data_dir);
// SHA-256 of "<send token>:<split word>" as hex: exactly the word given ("07" is not "7").
std::string split_token(std::string_view send_token, std::string_view split_word);

} // namespace ctl
