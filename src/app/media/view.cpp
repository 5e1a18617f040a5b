// The media view of a split: its model, keys, operations and per-frame tick. Covered by
// src/app/media/test/view_test.cpp and src/app/program/test/media_window_test.py.
#include "src/app/media/view.h"

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

#include "base/text.h"
#include "media/confined/fetch.h"
#include "media/confined/pump.h"
#include "media/confined/sound.h"
#include "media/player/player.h"
#include "reducemotion/reducemotion.h"
#include "render/soft/renderer.h"
#include "src/app/core/app.h"
#include "src/app/platform/platform.h"
#include "src/app/settings/change.h"
#include "src/app/windows/manage.h"
#include "src/arrange/layout.h"

namespace app {

namespace {

constexpr std::string_view sound_extensions[] = {"mp3", "flac", "opus", "ogg", "oga",  "wav",
                                                 "m4a", "aac",  "ac3",  "aif", "aiff", "aifc"};
constexpr int64_t seek_step_s = 5;
// A film's seek has landed once its place is within this of the target (pictures keep coming
// while it plays); a seek that lands farther off is given up on after seek_wait_ns.
constexpr double seek_landed_s = 1.5;
constexpr int64_t seek_wait_ns = 2'000'000'000;
constexpr float volume_step = 0.1f;
constexpr int64_t grade_glide_ns = 150'000'000;
constexpr int64_t controls_shown_ns = 2'800'000'000;
constexpr int64_t notice_shown_ns = 1'250'000'000;
constexpr int64_t opened_redraw_ns = 370'000'000;
// How long the view says that the sound stopped and went on again.
constexpr int64_t sound_notice_shown_ns = 4'000'000'000;

bool file_exists(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0;
}

void exists_check(const char* path, bool* exists, bool* cloud_only) {
    *exists = file_exists(path);
    *cloud_only = false;
}

// The first open of the process sets up the confined helper: this program with
// "--media-helper", and sounds decoded there too.
void helper_configure(App& app) {
    Media_State& ms = held_get(app.media);
    if (ms.configured) return;
    ms.configured = true;
    confined::config_fill(app.exe_path);
    confined::config().cloud_only_check = exists_check;
    player::set_open_hook(confined::open_sound_decoder);
}

Grade_Values grade_settings(const App& app) {
    const auto& s = app.settings.vars;
    return {(float)s.media_brightness, (float)s.media_contrast, (float)s.media_gamma,
            (float)s.media_saturation};
}

void window_redraw(Pane& p) {
    if (Window* w = window_of(&p)) w->dirty = true;
}

render::Renderer* renderer_of(App& app) {
    return app.wins.gfx.renderer ? app.wins.gfx.renderer(app) : nullptr;
}

void texture_let_go(Media_View& v) {
    if (v.texture && v.renderer) render::texture_retire(*v.renderer, v.texture);
    v.texture = nullptr;
    v.renderer = nullptr;
    media_caption_pictures_free(v);
}

// The settings the letter keys step, with their labels and steps.
struct Key_Setting {
    char key;
    std::string_view setting, label;
    int64_t step;
};
constexpr Key_Setting key_settings[] = {
    {'b', "media_brightness", "Brightness", 5},
    {'c', "media_contrast", "Contrast", 5},
    {'g', "media_gamma", "Gamma", 5},
    {'s', "media_saturation", "Saturation", 10},
    {'v', "media_vignette", "Vignette", 10},
    {'n', "media_grain", "Film grain", 10},
    {'a', "media_ambient", "Ambient light", 10},
    {'d', "media_dim", "Dimming", 10},
};

int64_t setting_value(const App& app, std::string_view key) {
    const auto& s = app.settings.vars;
    if (key == "media_brightness") return s.media_brightness;
    if (key == "media_contrast") return s.media_contrast;
    if (key == "media_gamma") return s.media_gamma;
    if (key == "media_saturation") return s.media_saturation;
    if (key == "media_vignette") return s.media_vignette;
    if (key == "media_grain") return s.media_grain;
    if (key == "media_ambient") return s.media_ambient;
    return s.media_dim;
}

void notice_post(Media_View& v, std::string label, int64_t value) {
    v.notice = std::move(label);
    v.notice_value = value;
    v.notice_at = monotonic_ns();
}

} // namespace

bool media_is_sound(std::string_view path) {
    size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = last.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string ext(last.substr(dot + 1));
    for (char& c : ext) c = (char)std::tolower((unsigned char)c);
    return std::find(std::begin(sound_extensions), std::end(sound_extensions), ext) !=
           std::end(sound_extensions);
}

std::string media_base_name(std::string_view path) {
    if (path.empty()) return ".";
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string media_shown_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = (unsigned char)text[i];
        // C0 controls, DEL, and the C1 controls as UTF-8 (0xC2 0x80..0x9F).
        if (c < 0x20 || c == 0x7f) out += '?';
        else if (c == 0xc2 && i + 1 < text.size() && (unsigned char)text[i + 1] >= 0x80 &&
                 (unsigned char)text[i + 1] <= 0x9f)
            out += '?', ++i;
        else out += (char)c;
    }
    return out;
}

std::string media_open(App& app, Pane& p, const std::string& path) {
    if (!file_exists(path.c_str())) return "Can't find the file " + media_shown_text(path);
    media_close(app, p);
    helper_configure(app);
    auto* v = new Media_View;
    v->name = media_base_name(path);
    v->path = path;
    v->shown = grade_settings(app);
    if (media_is_sound(path)) {
        v->player = player::open(path);
        if (v->player) player::play(v->player);
    } else {
        v->video = confined::video_open(path);
        if (v->video) v->video->want_play.store(true);
    }
    v->shown_at = v->input_at = monotonic_ns();
    p.media = v;
    window_redraw(p);
    return "Playing " + media_shown_text(v->name);
}

void media_close(App& app, Pane& p) {
    p.media_resume.clear();
    Media_View* v = p.media;
    if (!v) return;
    if (v->full) media_full(app, p, false);
    grade_free(v->grade);
    v->grade = nullptr;
    if (Media_State* ms = app.media.p) {
        if (ms->dragged == &p) ms->dragged = nullptr;
        if (ms->closing == &p) ms->closing = nullptr;
    }
    p.media = nullptr;
    if (v->player) player::close(v->player);
    if (v->video) v->video->stop.store(true);
    texture_let_go(*v);
    delete v;
    window_redraw(p);
}

Media_Time media_position(const Media_View& v) {
    Media_Time t;
    if (v.player) {
        uint32_t rate = v.player->rate.load();
        if (rate == 0) return t;
        t.at = (double)(v.player->base_frame.load() + v.player->played_frames.load()) / rate;
        t.length = (double)v.player->total_frames.load() / rate;
        if (t.length > 0) t.at = std::min(t.at, t.length);
    } else if (v.video) {
        t.at = (double)v.video->at.load() / 1e9;
        t.length = (double)v.video->length.load() / 1e9;
    }
    // At the end the place is the whole length (a film's last picture starts before it), unless
    // the file was cut short of it or its reading stopped at damage.
    if (media_state(v) == 3 && t.length > 0 &&
        !(v.video && (v.video->cut_short.load() || v.video->damage_end.load())))
        t.at = t.length;
    return t;
}

void media_seek(Media_View& v, double seconds) {
    seconds = std::max(seconds, 0.0);
    if (v.player) {
        uint32_t rate = v.player->rate.load();
        if (rate == 0) return;
        player::seek(v.player, (int64_t)(seconds * rate));
    } else if (v.video) {
        v.video->seek_to.store((int64_t)(seconds * 1e9));
    } else {
        return;
    }
    v.seek_asked = seconds;
    v.seek_asked_frames = v.frames;
    v.seek_asked_ns = monotonic_ns();
}

double media_seek_base(const Media_View& v, const Media_Time& t) {
    if (v.seek_asked < 0) return t.at;
    // A sound's seek has landed once the player carried it out; a film's once a picture came
    // after. Pictures decoded before the seek was taken still come after it: until the film's
    // place is near the target (or two seconds have gone by), the target stands.
    const bool far = std::abs(t.at - v.seek_asked) > seek_landed_s &&
                     monotonic_ns() - v.seek_asked_ns < seek_wait_ns;
    const bool pending = v.player ? v.player->seek_to.load() != -1
                                  : v.video && (v.video->seek_to.load() != -1 ||
                                                v.frames == v.seek_asked_frames || far);
    return pending ? v.seek_asked : t.at;
}

uint8_t media_state(const Media_View& v) {
    if (v.player) return (uint8_t)v.player->state.load();
    if (!v.video) return 0;
    const video::State s = v.video->state.load();
    // A file opened as a film that holds only sound is opening as a sound (the next tick).
    if (s == video::State::Failed && v.video->sound_only.load()) return 0;
    return (uint8_t)s;
}

bool media_is_still(const Media_View& v) { return v.video && v.video->still.load(); }

std::string media_trouble_text(const Media_View& v) {
    std::string t;
    auto add = [&](const std::string& s) { t += (t.empty() ? "" : " ") + s; };
    if (v.video) {
        if (const int64_t d = v.video->damage_at.load(); d >= 0)
            add(base::str_printf("The file is damaged at %.1f s.", (double)d / 1e9));
        if (v.video->cut_short.load())
            add(base::str_printf("The file is cut short: it ends at %.1f s.",
                                 (double)v.video->at.load() / 1e9));
        if (v.video->sound_lost.load()) add(player::message_unreadable);
    }
    const int64_t now = monotonic_ns();
    if (v.no_output_at > 0 && now - v.no_output_at < sound_notice_shown_ns)
        add(player::message_no_device);
    return t;
}

std::string media_state_text(const Media_View& v) {
    std::string why = "This file can't be played";
    if (!v.player && !v.video) return why;
    const std::string trouble = media_trouble_text(v);
    if (media_is_still(v)) return trouble; // a picture has no state to tell
    switch (media_state(v)) {
    case 0: return "Opening\xe2\x80\xa6";
    case 1: return trouble;
    case 2: return trouble.empty() ? "Paused" : "Paused. " + trouble;
    case 3: return trouble.empty() ? "Finished" : "Finished. " + trouble;
    default: break;
    }
    const std::string& told = v.player ? v.player->message : v.video->why;
    return told.empty() ? why : told;
}

void media_toggle(Media_View& v) {
    bool playing = media_state(v) == 1;
    if (v.player) playing ? player::pause(v.player) : player::play(v.player);
    else if (v.video) v.video->want_play.store(!playing);
}

void media_volume_apply(Media_View& v) {
    v.volume_at = monotonic_ns(); // the volume toast shows the new value
    float gain = v.muted ? 0.0f : std::clamp(v.volume, 0.0f, 1.0f);
    if (v.player) player::set_volume(v.player, gain);
    else if (v.video) v.video->volume.store(gain);
}

void media_full(App& app, Pane& p, bool on) {
    Media_View* v = p.media;
    Window* w = window_of(&p);
    if (!v || !w || v->full == on) return;
    v->full = on;
    v->shown_at = monotonic_ns();
    v->no_fade = true;
    if (on) {
        v->full_focused = w->focused;
        v->full_zoomed = w->zoomed;
        w->zoomed = &p;
        w->focused = &p;
        // The window itself fills its monitor, except in test runs, where it stays as it is.
        const Win_Sys& sys = app.wins.sys;
        if (!test_run() && sys.full_screen && sys.pos && sys.size) {
            sys.pos(w->handle, &v->full_x, &v->full_y);
            sys.size(w->handle, &v->full_w, &v->full_h);
            sys.full_screen(w->handle, true, 0, 0, 0, 0);
            v->full_window = true;
        }
    } else {
        if (v->full_window && app.wins.sys.full_screen)
            app.wins.sys.full_screen(w->handle, false, v->full_x, v->full_y, v->full_w, v->full_h);
        v->full_window = false;
        auto alive = [&](Pane* q) {
            return q && std::find(app.wins.panes.begin(), app.wins.panes.end(), q) !=
                            app.wins.panes.end();
        };
        w->zoomed = alive(v->full_zoomed) ? v->full_zoomed : nullptr;
        if (alive(v->full_focused)) w->focused = v->full_focused;
        v->full_focused = v->full_zoomed = nullptr;
    }
    layout_apply(app, *w);
    w->dirty = true;
}

namespace {

arrange::Layout_Node* parent_of(Window& w, Pane& p) {
    arrange::Layout_Node* leaf = w.root ? arrange::find_leaf(w.root, &p) : nullptr;
    return leaf ? leaf->parent : nullptr;
}

// One step of a slide: the parent's share eased towards its end; true once it is there.
bool slide_step(App& app, Window& w, Pane& p, Media_View& v, int64_t now) {
    arrange::Layout_Node* parent = parent_of(w, p);
    const double duration = v.slide > 0 ? 0.2e9 : 0.15e9;
    double t = std::clamp((double)(now - v.slide_start) / duration, 0.0, 1.0);
    // Only while the split's tab shows and no split is zoomed; else the share jumps.
    if (!parent || p.tab != w.current_tab || w.zoomed) t = 1;
    if (parent) {
        double eased = 1 - std::pow(1 - t, 3);
        parent->ratio = (float)(v.slide_from + eased * (v.slide_to - v.slide_from));
        layout_apply(app, w);
    }
    w.dirty = true;
    return t >= 1;
}

} // namespace

void media_slide_in(App& app, Pane& p, float from, float to) {
    Window* w = window_of(&p);
    arrange::Layout_Node* parent = w ? parent_of(*w, p) : nullptr;
    if (!p.media || !parent) return;
    if (reducemotion::platform_reduced()) {
        parent->ratio = to;
        layout_apply(app, *w);
        return;
    }
    Media_View& v = *p.media;
    v.slide = 1, v.slide_start = monotonic_ns(), v.slide_from = from, v.slide_to = to;
    parent->ratio = from;
    layout_apply(app, *w);
}

void media_quit(App& app, Pane& p) {
    if (!p.media) return;
    Media_View& v = *p.media;
    if (!v.own_split) {
        media_close(app, p);
        return;
    }
    if (v.slide < 0) return; // already going
    Window* w = window_of(&p);
    arrange::Layout_Node* parent = w ? parent_of(*w, p) : nullptr;
    if (w && w->zoomed == &p) w->zoomed = nullptr;
    const bool second = parent && arrange::find_leaf(parent->second, &p) != nullptr;
    if (w && parent && w->focused == &p) {
        std::vector<arrange::Layout_Node*> leaves =
            arrange::leaves(second ? parent->first : parent->second);
        if (!leaves.empty()) w->focused = static_cast<Pane*>(leaves.front()->pane);
    }
    if (!w || !parent || reducemotion::platform_reduced()) {
        held_get(app.media).closing = &p; // the tick closes the split
        return;
    }
    // The split shrinks to nothing: towards its sibling's side.
    v.slide = -1, v.slide_start = monotonic_ns(), v.slide_from = parent->ratio;
    v.slide_to = second ? 1.0f : 0.0f;
    w->dirty = true;
}

bool media_setting_set(App& app, Media_View& v, char key, bool lower) {
    for (const Key_Setting& k : key_settings) {
        if (k.key != key) continue;
        int64_t now = setting_value(app, k.setting);
        int64_t next = lower ? now - k.step : now + k.step;
        // The setting's own check refuses a value outside its range: the value stays.
        (void)setting_change(app.settings, k.setting, std::to_string(next), Change_By::Keys);
        notice_post(v, std::string(k.label), setting_value(app, k.setting));
        return true;
    }
    return false;
}

bool media_picture_key(App& app, Window& w, int key, int mods) {
    Pane* p = w.focused;
    if (!p || !p->media || (mods & (2 | 4 | 8))) return false;
    Media_View& v = *p->media;
    w.dirty = true;
    v.input_at = monotonic_ns();
    const bool shift = mods & 1;
    app.wins.suppress_char = true; // the character of the key does not reach the terminal
    if (key >= 'A' && key <= 'Z') {
        char c = (char)(key - 'A' + 'a');
        if (media_setting_set(app, v, c, shift)) return true;
        if (c == 'f') media_full(app, *p, !v.full);
        else if (c == 'm') {
            v.muted = !v.muted;
            media_volume_apply(v);
        } else if (c == 'q') media_quit(app, *p);
        else if (c == 'r') {
            for (auto [k, value] : {std::pair{"media_brightness", "0"},
                                    {"media_contrast", "0"},
                                    {"media_gamma", "100"},
                                    {"media_saturation", "100"}})
                (void)setting_change(app.settings, k, value, Change_By::Keys);
            notice_post(v, "Picture reset", 0);
        }
        return true;
    }
    Media_Time t = media_position(v);
    switch (key) {
    case ' ': media_toggle(v); break;
    case 256: // Escape
        if (v.full) media_full(app, *p, false);
        else media_quit(app, *p);
        break;
    case 262: { // presses in quick succession (or a held key) add up
        const double from = media_seek_base(v, t);
        media_seek(v, t.length > 0 ? std::min(from + seek_step_s, t.length) : from + seek_step_s);
        break;
    }
    case 263: media_seek(v, std::max(media_seek_base(v, t) - seek_step_s, 0.0)); break;
    case 265:
        v.volume = std::min(v.volume + volume_step, 1.0f);
        media_volume_apply(v);
        break;
    case 264:
        v.volume = std::max(v.volume - volume_step, 0.0f);
        media_volume_apply(v);
        break;
    default: break;
    }
    return true;
}

void media_edges(const uint8_t* px, int64_t w, int64_t h, float edges[4][3], bool eased) {
    if (w < 1 || h < 1) return;
    float sums[4][3] = {};
    auto add = [&](int side, int64_t x, int64_t y) {
        const uint8_t* q = px + (y * w + x) * 4;
        for (int c = 0; c < 3; ++c) sums[side][c] += q[c];
    };
    for (int64_t k = 0; k < 24; ++k) {
        add(0, w / 16, k * h / 24);
        add(1, w - 1 - w / 16, k * h / 24);
        add(2, k * w / 24, h / 16);
        add(3, k * w / 24, h - 1 - h / 16);
    }
    for (int side = 0; side < 4; ++side)
        for (int c = 0; c < 3; ++c) {
            float target = sums[side][c] / 6120.0f;
            edges[side][c] = eased ? edges[side][c] + 0.12f * (target - edges[side][c]) : target;
        }
}

float media_dim_step(float now, float target, double dt, bool reduced) {
    float next = reduced ? target : now + (float)std::min(1.0, dt / 0.2) * (target - now);
    return std::fabs(next - target) < 0.005f ? target : next;
}

namespace {

// The grade: started when away from neutral, eased towards the settings, drained.
void grade_tick(App& app, Media_View& v, int64_t now, Window& w) {
    Grade_Values want = grade_settings(app);
    if (!v.grade && !v.pixels.empty() && !(want == grade_neutral && v.shown == grade_neutral)) {
        v.grade = grade_start(v.frame_w, v.frame_h, v.pixels, v.shown, main_wake);
        v.grade_step_at = now;
    }
    if (!(v.shown == want)) {
        double t = std::clamp((double)(now - v.grade_step_at) / grade_glide_ns, 0.0, 1.0);
        if (reducemotion::platform_reduced()) t = 1;
        float* s[4] = {&v.shown.brightness, &v.shown.contrast, &v.shown.gamma, &v.shown.saturation};
        const float g[4] = {want.brightness, want.contrast, want.gamma, want.saturation};
        float left = 0;
        for (int i = 0; i < 4; ++i) {
            *s[i] += (float)t * (g[i] - *s[i]);
            left += std::fabs(g[i] - *s[i]);
        }
        if (left < 0.25f) v.shown = want;
        if (v.grade) grade_values(*v.grade, v.shown);
        w.dirty = true;
    }
    v.grade_step_at = now;
    if (v.grade && grade_drain(*v.grade, v.pixels)) {
        if (v.texture && v.renderer)
            render::texture_upload(*v.renderer, v.texture, v.pixels.data(),
                                   (int64_t)v.pixels.size());
        w.dirty = true;
    }
}

void film_tick(App& app, Media_View& v, Window& w, int64_t now) {
    render::Renderer* r = renderer_of(app);
    // Pictures come at the width they are drawn at (at most the decoder's 1920): a smaller one
    // costs the helper, the copies and the drawing less.
    if (v.drawn_w > 0)
        v.video->width.store(std::min<int64_t>(confined::default_video_width, v.drawn_w));
    if (v.texture && v.renderer != r) texture_let_go(v);
    if (confined::video_take(v.video)) {
        confined::Video_Frame& f = v.video->taken;
        if (f.width != v.frame_w || f.height != v.frame_h) {
            texture_let_go(v);
            grade_free(v.grade);
            v.grade = nullptr;
            v.frame_w = f.width, v.frame_h = f.height;
            v.pixels.assign((size_t)(f.width * f.height * 4), 0);
        }
        ++v.frames;
        if (app.settings.vars.media_ambient >= 1 &&
            f.pixels.size() >= (size_t)(f.width * f.height * 4)) {
            media_edges(f.pixels.data(), f.width, f.height, v.edges, v.edges_ready);
            v.edges_ready = true;
        }
        if (v.grade) grade_feed(*v.grade, f.pixels.data(), (int64_t)f.pixels.size());
        else if (f.pixels.size() == v.pixels.size())
            v.pixels.swap(f.pixels); // the frame becomes the copy; the pump frees the old one
        else
            std::copy_n(f.pixels.begin(), std::min(f.pixels.size(), v.pixels.size()),
                        v.pixels.begin());
        if (!v.texture && r && v.frame_w > 0) {
            v.texture =
                render::texture_create(*r, v.frame_w, v.frame_h, 1, render::format_r8g8b8a8_unorm);
            v.renderer = v.texture ? r : nullptr;
        }
        if (!v.grade && v.texture)
            render::texture_upload(*r, v.texture, v.pixels.data(), (int64_t)v.pixels.size());
        w.dirty = true;
    }
    const bool caption_new = media_caption_take(*v.video);
    if (caption_new) w.dirty = true;
    media_caption_pictures(v, v.video->caption_shown, r, caption_new);
    grade_tick(app, v, now, w);
}

} // namespace

namespace {

// A split restored with the media it showed: "MODE|SECONDS|PATH" (MODE "1": the split was
// opened for the media alone) reopens the file paused at its place; a file that is gone takes
// such a split with it.
void media_resume(App& app, Pane& p) {
    std::string note = std::move(p.media_resume);
    p.media_resume.clear();
    size_t a = note.find('|'), b = a == std::string::npos ? a : note.find('|', a + 1);
    if (b == std::string::npos) return;
    const bool own = note.substr(0, a) == "1";
    double seconds = 0, scale = 0;
    for (char c : note.substr(a + 1, b - a - 1)) {
        if (c == '.' && scale == 0) scale = 0.1;
        else if (c >= '0' && c <= '9' && scale == 0) seconds = seconds * 10 + (c - '0');
        else if (c >= '0' && c <= '9') seconds += (c - '0') * scale, scale /= 10;
    }
    const std::string path = note.substr(b + 1);
    if (!file_exists(path.c_str())) {
        p.media_gone_close = own;
        return;
    }
    (void)media_open(app, p, path);
    Media_View* v = p.media;
    if (!v) return;
    v->own_split = own;
    if (v->player) {
        player::pause(v->player);
        v->resume_at = seconds; // the rate comes with the open
    } else if (v->video) {
        v->video->want_play.store(false);
        media_seek(*v, seconds);
    }
}

// What the saved session keeps of a split's media.
void resume_note(Pane& p, const Media_View& v) {
    p.media_resume =
        base::str_printf("%d|%.2f|%s", v.own_split ? 1 : 0, media_position(v).at, v.path.c_str());
}

} // namespace

namespace {

// A file opened as a film that holds no picture but sound plays as a song in the same view.
void sound_instead(Pane& p, Media_View& v) {
    v.video->stop.store(true);
    v.video = nullptr;
    texture_let_go(v);
    v.frame_w = v.frame_h = 0;
    v.pixels.clear();
    v.player = player::open(v.path);
    if (v.player) {
        media_volume_apply(v);
        player::play(v.player);
    }
    v.shown_at = monotonic_ns();
    window_redraw(p);
}

} // namespace

void media_split_tick(App& app, Pane& pane, int64_t now) {
    Pane* p = &pane;
    if (!p->media && !p->media_resume.empty()) media_resume(app, *p);
    // A split restored for a film that is gone goes once it runs (a tab not shown yet starts
    // its splits later).
    if (p->media_gone_close && p->session.load()) {
        p->media_gone_close = false;
        held_get(app.media).closing = p;
    }
    if (!p->media) return;
    Window* w = window_of(p);
    if (!w) return;
    Media_View& v = *p->media;
    if (v.resume_at >= 0 && v.player && v.player->rate.load() > 0) {
        media_seek(v, v.resume_at);
        v.resume_at = -1;
    }
    if (v.slide != 0 && slide_step(app, *w, *p, v, now)) {
        if (v.slide < 0) held_get(app.media).closing = p;
        v.slide = 0;
        w->state_dirty = true;
    }
    if (v.video && v.video->sound_only.load() && v.video->state.load() == video::State::Failed)
        sound_instead(*p, v);
    // A film on a computer without sound output plays silent; the first one says why.
    if (v.video && v.video->no_sound_output.load() && !held_get(app.media).no_output_told) {
        held_get(app.media).no_output_told = true;
        v.no_output_at = now;
        w->dirty = true;
    }
    if (now - v.no_output_at < sound_notice_shown_ns) w->redraw_again = true;
    if (v.video) film_tick(app, v, *w, now);
    if (p->tab != w->current_tab) return;
    // What moves on screen: the controls fading, a notice; a sound's time once a second.
    // A film's pictures mark the window when they come (the loop looks for them, see
    // media_polled).
    if (now - v.shown_at < opened_redraw_ns || now - v.input_at < controls_shown_ns ||
        now - v.notice_at < notice_shown_ns)
        w->redraw_again = true;
    int64_t second = (int64_t)media_position(v).at;
    if (second != v.drawn_second) {
        v.drawn_second = second, w->dirty = true;
        resume_note(*p, v);
    }
}

void media_closes_tick(App& app) {
    if (Media_State* ms = app.media.p; ms && ms->closing) {
        Pane* p = ms->closing;
        ms->closing = nullptr;
        media_close(app, *p);
        split_close(app, p);
    }
}

void media_tick_all(App& app) {
    const int64_t now = monotonic_ns();
    for (Pane* p : std::vector<Pane*>(app.wins.panes)) media_split_tick(app, *p, now);
    media_closes_tick(app);
}

bool media_polled(const Pane& p) {
    const Media_View* v = p.media;
    return v && ((v->video && media_state(*v) <= 1) || v->grade || v->slide != 0);
}

void media_textures_drop(App& app, render::Renderer& r) {
    for (Pane* p : app.wins.panes)
        if (p->media && (p->media->renderer == &r || p->media->caption_renderer == &r))
            texture_let_go(*p->media);
}

} // namespace app
