// The scope a key request needs, as a word's row in the program's table of words says: fixed,
// or ruled by the words after it (reading forms need Read, changing forms more), and the small
// tests those rules and the doors' (ctl/word.h) are written with. Entry points: Command_Scope,
// Word_Scope, needs, read_or, alone, more_words, any_words, second_is. Covered by
// ctl/test/scope_test.cpp.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "ctl/keys.h"
#include "ctl/words.h"

namespace ctl {

enum class Scope_Need : uint8_t { Unknown, None, Needs };

struct Command_Scope {
    Scope_Need need = Scope_Need::Unknown; // Unknown: no such command; None: any key
    Scope scope = Scope::Read;
};

inline constexpr Command_Scope needs(Scope s) { return {Scope_Need::Needs, s}; }
inline constexpr Command_Scope any_key{Scope_Need::None, Scope::Read};

using Scope_Rule = Command_Scope (*)(const Words& words);

// A row's scope: fixed, or a rule over the request's words. Made from either (a rule may be
// written as a lambda in the row itself).
struct Word_Scope {
    Command_Scope fixed{};
    Scope_Rule rule = nullptr;
    constexpr Word_Scope() = default;
    constexpr Word_Scope(Command_Scope s) : fixed(s) {}
    template <class F>
    requires std::convertible_to<F, Scope_Rule>
    constexpr Word_Scope(F f) : rule(f) {}
    Command_Scope of(const Words& words) const { return rule ? rule(words) : fixed; }
};

// Read for a reading form, the other scope for the rest.
Command_Scope read_or(bool read, Scope otherwise);
// No word after the command's name.
bool alone(const Words& words);
// At least one word after it.
bool more_words(const Words& words);
// Whatever follows it.
bool any_words(const Words& words);
// The word after the command's name is one of these.
bool second_is(const Words& words, std::initializer_list<std::string_view> any);

} // namespace ctl
