// The scope a key request needs, from its words: most commands by their first word, a few by
// their second or third (reading forms need Read, changing forms more).
// Entry points: command_scope. Covered by ctl/test/scope_test.cpp.
#pragma once

#include <cstdint>

#include "ctl/keys.h"
#include "ctl/words.h"

namespace ctl {

enum class Scope_Need : uint8_t { Unknown, None, Needs };
struct Command_Scope {
    Scope_Need need = Scope_Need::Unknown; // Unknown: no such command; None: help
    Scope scope = Scope::Read;
};
// words holds at least one word.
Command_Scope command_scope(const Words& words);

} // namespace ctl
