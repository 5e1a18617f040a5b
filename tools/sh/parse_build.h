// Private helpers of the parser files: sequences grown on shared stacks and the nesting guard.
#pragma once

#include <memory>
#include <vector>

#include "tools/sh/parse.h"

namespace kivosh {

// A sequence under construction on one of the parse context's stacks. Builders of one stack
// nest strictly (a recursive descent finishes the inner sequence before the outer grows), so
// each owns the top of the stack from its start; it gives the stack back when it ends.
template <class T>
class Build {
public:
    explicit Build(std::vector<T>& stack) : stack_(stack), start_(stack.size()) {}
    Build(const Build&) = delete;
    Build& operator=(const Build&) = delete;
    ~Build() { stack_.resize(start_); }

    void push(const T& x) { stack_.push_back(x); }
    size_t size() const { return stack_.size() - start_; }

    // Copies the elements into the arena and empties the builder.
    Seq<T> take(Node_Arena& arena) {
        Seq<T> s;
        s.count = size();
        if (s.count) {
            s.items = arena.array<T>(s.count);
            if (s.items)
                std::uninitialized_copy(stack_.begin() + std::ptrdiff_t(start_), stack_.end(),
                                        s.items);
            else s.count = 0; // the arena's failure becomes the parse's error
        }
        stack_.resize(start_);
        return s;
    }

private:
    std::vector<T>& stack_;
    size_t start_;
};

// The text of a function definition that began at `start` of `src`, up to the end of its body:
// what `declare -f` prints. Empty when an alias's text holds either end.
std::string_view definition_text(const Parser& p, std::string_view src, size_t start);
// Where the current token starts in the text (past its end when it lies elsewhere, as an
// alias's value does).
size_t text_offset(const Parser& p, std::string_view src);

// Counts parser recursion; past the nesting limit the text is refused with an error.
struct Parse_Nest {
    Parse_Ctx* ctx;
    bool ok;
    explicit Parse_Nest(Parser& p);
    ~Parse_Nest() { --ctx->depth; }
};

} // namespace kivosh
