// The tests the words' scope rules and doors are written with. Covered by ctl/test/scope_test.cpp.
#include "ctl/scope.h"

namespace ctl {

Command_Scope read_or(bool read, Scope otherwise) { return needs(read ? Scope::Read : otherwise); }

bool alone(const Words& words) { return words.size() < 2; }

bool more_words(const Words& words) { return words.size() >= 2; }

bool any_words(const Words&) { return true; }

bool second_is(const Words& words, std::initializer_list<std::string_view> any) {
    if (words.size() < 2) return false;
    for (std::string_view w : any)
        if (words[1] == w) return true;
    return false;
}

} // namespace ctl
