// The control port's player commands. Covered by src/app/ctl/test/play_test.cpp and
// src/app/program/test/media_window_test.py.
#include "src/app/ctl/play.h"

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

#include "base/text.h"
#include "media/confined/pump.h"
#include "media/player/player.h"
#include "src/app/core/app.h"
#include "src/app/media/view.h"
#include "src/app/windows/manage.h"

namespace app {

namespace {

constexpr char play_usage[] = "play SPLIT [--beside] FILE";
constexpr char media_usage[] =
    "media SPLIT [pause|resume|seek S|volume N|mute|full|normal|luma|close]";
constexpr char cannot_split[] = "Can't split here right now.";
constexpr const char* state_names[] = {"Opening", "Playing", "Paused", "Ended", "Failed"};
constexpr const char* decoder_names[] = {"None", "Vp8", "Vp9", "System", "System_Gpu", "Avi_Rgb"};
constexpr const char* part_names[] = {"None", "Play", "Line", "Volume", "Full", "Picture"};

// media_open's answer: a failure unless the file is playing.
ctl::Answer opened(const std::string& answer) {
    return answer.starts_with("Playing ") ? ctl::done(answer) : ctl::failed(answer);
}

ctl::Answer play_beside(App& app, Pane& p, const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return ctl::failed("Can't find the file " + media_shown_text(file));
    // An own split of the same tab takes the new file.
    for (Pane* q : app.wins.panes)
        if (q != &p && q->tab == p.tab && q->media && q->media->own_split) {
            std::string answer = media_open(app, *q, file);
            if (q->media) q->media->own_split = true;
            return opened(answer);
        }
    split_focus(app, &p);
    Window* w = window_of(&p);
    if (!w || w->focused != &p) return ctl::failed(cannot_split);
    layout_apply(app, *w);
    // The side: beside a wide split, above a tall one, unless the setting names one.
    uint8_t side = app.settings.vars.media_layout; // auto, right, left, above, below
    if (side == 0) side = p.rect.y1 - p.rect.y0 <= p.rect.x1 - p.rect.x0 ? 1 : 3;
    split_focused(app, *w, side <= 2 ? arrange::Split::Right : arrange::Split::Down);
    Pane* made = w->focused;
    arrange::Layout_Node* leaf = made ? arrange::find_leaf(w->root, made) : nullptr;
    if (made == &p || !leaf || !leaf->parent) return ctl::failed(cannot_split);
    arrange::Layout_Node* parent = leaf->parent;
    const bool first = side == 2 || side == 3;
    if (first) std::swap(parent->first, parent->second);
    split_focus(app, &p);
    float share = (float)std::clamp<int64_t>(app.settings.vars.media_split, 20, 80) / 100.0f;
    parent->ratio = first ? share : 1 - share;
    layout_refresh(app, *w);
    std::string answer = media_open(app, *made, file);
    if (made->media) {
        made->media->own_split = true;
        media_slide_in(app, *made, first ? 0.0f : 1.0f, parent->ratio);
    }
    return opened(answer);
}

std::string status_text(const Media_View& v) {
    Media_Time t = media_position(v);
    int64_t w = v.frame_w, h = v.frame_h;
    uint8_t dec = v.video ? (uint8_t)v.video->kind.load() : 0;
    uint8_t state = std::min<uint8_t>(media_state(v), 4);
    std::string why;
    // A failure's reason; else what went wrong while it played (damage, a cut, the sound).
    if (state == 4) why = v.player ? v.player->message : v.video ? v.video->why : std::string();
    else why = media_trouble_text(v);
    uint64_t graded = v.grade ? grade_count(*v.grade) : 0;
    return base::str_printf(
        "playing true\nname %s\nkind %s\nstate %s\nat %.2f\nlength %.2f\nsize %lldx%lld\n"
        "frames %lld\nvolume %d\nmuted %s\nfull %s\ngraded %llu\nfx_draws %d\nclicked %s\n"
        "decoder %s\nown_split %s\nsliding %s\nsound_confined %s\nwhy %s\n",
        media_shown_text(v.name).c_str(),
        v.player || (v.video && v.video->sound_only.load()) ? "sound" : "film", state_names[state],
        t.at, t.length, (long long)w, (long long)h, (long long)v.frames,
        (int)std::lround(v.volume * 100), v.muted ? "true" : "false", v.full ? "true" : "false",
        (unsigned long long)graded, (int)v.fx_frames, part_names[(int)v.clicked],
        decoder_names[std::min<uint8_t>(dec, 5)], v.own_split ? "true" : "false",
        v.slide != 0 ? "true" : "false", "true", media_shown_text(why).c_str());
}

} // namespace

ctl::Answer ctl_play(App& app, Pane& p, const ctl::Words& words) {
    if (words.size() < 3) return ctl::failed(play_usage);
    if (words[2] != "--beside") return opened(media_open(app, p, words[2]));
    if (words.size() < 4) return ctl::failed(play_usage);
    return play_beside(app, p, words[3]);
}

std::optional<double> media_value(std::string_view word, double most) {
    const std::optional<double> n = ctl::decimal_number(word);
    if (!n || !std::isfinite(*n) || *n < 0) return std::nullopt;
    return std::min(*n, most);
}

ctl::Answer ctl_media(App& app, Pane& p, const ctl::Words& words) {
    const std::string action = words.size() > 2 ? words[2] : std::string();
    const bool value = words.size() > 3;
    // A seek or volume that is no number from 0 is refused, whether a player is there or not:
    // read leniently, "-5" would seek to 5 s and "1e3" set the volume to 13. A volume above 100
    // is full volume.
    std::optional<double> number;
    if (value && (action == "seek" || action == "volume")) {
        number = media_value(words[3], action == "seek" ? HUGE_VAL : 100);
        if (!number)
            return ctl::failed(
                std::string(action == "seek"
                                ? "seek takes seconds from 0"
                                : "volume takes a number from 0 (100 and above: full)") +
                ", not \"" + words[3] + "\": " + media_usage);
    }
    if (!p.media) return ctl::done("playing false\n");
    Media_View& v = *p.media;
    if (action == "pause" || action == "resume") {
        bool play = action == "resume";
        if (v.player) play ? player::play(v.player) : player::pause(v.player);
        else if (v.video) v.video->want_play.store(play);
    } else if (action == "close") {
        media_quit(app, p);
        return ctl::done("playing false\n");
    } else if (action == "mute") {
        v.muted = !v.muted;
        media_volume_apply(v);
    } else if (action == "seek" && number) {
        media_seek(v, *number);
    } else if (action == "volume" && number) {
        v.volume = (float)(*number / 100);
        media_volume_apply(v);
    } else if (action == "luma") {
        return ctl::done(base::str_printf(
            "%lld", (long long)grade_luma(v.pixels.data(), (int64_t)v.pixels.size())));
    } else if (action == "full" || action == "normal") {
        media_full(app, p, action == "full");
    }
    return ctl::done(status_text(v));
}

} // namespace app
