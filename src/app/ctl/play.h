// The control port's player commands: `play SPLIT [--beside] FILE` opens a film or a sound in
// the split or in a split of its own beside it; `media SPLIT [ACTION [VALUE]]` reports on the
// split's player and drives it. Entry points: ctl_play, ctl_media, media_value.
// Covered by src/app/ctl/test/play_test.cpp and src/app/program/test/media_window_test.py.
#pragma once

#include <optional>
#include <string_view>

#include "ctl/answer.h"
#include "ctl/words.h"

namespace app {

struct App;
struct Pane;

ctl::Answer ctl_play(App& app, Pane& p, const ctl::Words& words);
ctl::Answer ctl_media(App& app, Pane& p, const ctl::Words& words);
// The number of seek (seconds) and volume (percent): a decimal number from 0, one above `most`
// kept at `most`; none for any other word.
std::optional<double> media_value(std::string_view word, double most);

} // namespace app
