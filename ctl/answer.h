// What a control command answers, a text and whether it succeeded, with the word helpers every
// command reads its request with (ctl/words.h): the commands' own headers need this and not the
// socket server. Entry points: Answer, done, failed.
#pragma once

#include <string>
#include <utility>

#include "ctl/words.h"

namespace ctl {

struct Answer {
    std::string text;
    bool ok = false;
};
inline Answer done(std::string text) { return {std::move(text), true}; }
inline Answer failed(std::string text) { return {std::move(text), false}; }

} // namespace ctl
