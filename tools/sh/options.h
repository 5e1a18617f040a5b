// The option words at the front of a built-in's arguments, read the one way the built-ins share:
// each letter of a word "-abc" in turn; "--" ends the options and is skipped; "-" alone, or a
// word that does not begin with "-", is the first operand.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kivosh {

struct Option_Walk {
    const std::vector<std::string>& args;
    size_t word = 1;   // the option word being read
    size_t letter = 0; // the letter's place in it

    // The argument of the letter just read: the rest of its word, else the next word (which
    // is then skipped); false when there is neither. Either way the word's letters end here.
    bool argument(std::string* out) {
        const std::string& a = args[word];
        bool found = true;
        if (letter + 1 < a.size()) *out = a.substr(letter + 1);
        else if (word + 1 < args.size()) *out = args[++word];
        else found = false;
        letter = args[word].size();
        return found;
    }
};

// Calls on(letter, walk) for every option letter, in order. `on` returns false to stop at a
// fault it has reported; the result is then empty, else the index of the first operand.
template <class On>
std::optional<size_t> option_letters(const std::vector<std::string>& args, On&& on) {
    Option_Walk w{args};
    for (; w.word < args.size(); ++w.word) {
        const std::string& a = args[w.word];
        if (a == "--") return w.word + 1;
        if (a.size() < 2 || a[0] != '-') break;
        for (w.letter = 1; w.letter < args[w.word].size(); ++w.letter)
            if (!on(args[w.word][w.letter], w)) return std::nullopt;
    }
    return w.word;
}

} // namespace kivosh
