// The control port's player commands: `play SPLIT [--beside] FILE` opens a film or a sound in
// the split or in a split of its own beside it; `media SPLIT [ACTION [VALUE]]` reports on the
// split's player and drives it. Entry points: ctl_play, ctl_media, media_number.
// Covered by src/app/ctl/test/play_test.cpp and src/app/program/test/media_window_test.py.
#pragma once

#include <string_view>

#include "ctl/answer.h"
#include "ctl/words.h"

namespace app {

struct App;
struct Pane;

ctl::Answer ctl_play(App& app, Pane& p, const ctl::Words& words);
ctl::Answer ctl_media(App& app, Pane& p, const ctl::Words& words);
// The lenient number of seek and volume: digits, one "." for the fraction; everything else
// (a sign too) is skipped; nothing is 0.
float media_number(std::string_view word);

} // namespace app
