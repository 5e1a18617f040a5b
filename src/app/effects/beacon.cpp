// The beacon of a split: fired and stopped, its strobe sound (at most one in 3 s, counted,
// silent in test runs) synthesised into a WAV file in the temporary folder and handed to the
// system's sound player. Covered by src/app/effects/test/effects_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>

#include "base/clock.h"
#include "base/file.h"
#include "base/text.h"
#include "proc/hidden.h"
#include "src/app/effects/effects.h"
#include "src/app/platform/platform.h"
#include "src/app/windows/manage.h"

namespace app {

namespace {

constexpr int64_t sound_gap_ns = 3'000'000'000;
// 0.96 s at 44100 samples a second, which is exactly three of the 0.32 s periods used in
// strobe_wav.
constexpr int64_t strobe_samples = 42336;

// Writes the low byte first whatever the machine's own order, as a WAV file requires.
void put16(std::string& s, uint32_t v) {
    s += (char)(v & 255);
    s += (char)(v >> 8 & 255);
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

std::string temp_folder() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Blocks until the player ends, so it runs on a thread of its own. The file is named by volume and
// reused once it exists; after a change to strobe_wav, files already in the temporary folder still
// play the old sound. The first player found is the only one tried.
void sound_play(int64_t volume) {
    const std::string path =
        temp_folder() + base::str_printf("/kivoterm-strobe-%lld.wav", (long long)volume);
    if (!exists(path)) (void)base::write_file_atomic(path, strobe_wav(volume), 0644);
    for (const char* player : {"/usr/bin/paplay", "/usr/bin/pw-play", "/usr/bin/aplay"}) {
        if (!exists(player)) continue;
        proc::Hidden_Run run;
        run.argv = {player, path};
        run.wait = true;
        int64_t code = 0;
        proc::spawn_hidden(run, &code, nullptr);
        return;
    }
}

} // namespace

std::string strobe_wav(int64_t volume) {
    const double g = (double)std::clamp<int64_t>(volume, 0, 100) / 100 * 0.6;
    std::string out = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 44 bytes of header less 8 is 36, plus two
    // bytes a sample.
    put32(out, 36 + strobe_samples * 2);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1), put16(out, 1);
    put32(out, 44100), put32(out, 88200);
    put16(out, 2), put16(out, 16);
    out += "data";
    put32(out, strobe_samples * 2);
    double phi = 0;
    for (int64_t i = 0; i < strobe_samples; ++i) {
        const double t = (double)i / 44100, p = std::fmod(t, 0.32);
        double v = 0;
        if (p < 0.26) {
            const double x = p / 0.26;
            // The pitch glides from 520 to 1500 Hz, so the phase is summed sample by sample;
            // computing it from the current pitch times t would bend the glide.
            phi += 2 * M_PI * (520 + 980 * x * x) / 44100;
            // Rises over the first 8% of the tone and falls over the last 15%, reaching zero at
            // both ends so that the tone doesn't click. The harmonics' weights below add up to 1,
            // which with g at most 0.6 keeps samples within 16 bits.
            const double e = std::min({x / 0.08, (1 - x) / 0.15, 1.0});
            v = (0.7 * std::sin(phi) + 0.2 * std::sin(2 * phi) + 0.1 * std::sin(3 * phi)) * e;
        }
        put16(out, (uint16_t)(int16_t)(v * g * 32767));
    }
    return out;
}

void beacon_fire(App& app, Pane* p, std::string_view why) {
    if (!p || !app.settings.vars.beacon) return;
    Split_Fx& f = p->fx;
    // Firing a beacon that is already on keeps its start time and replaces only the reason.
    if (!f.beacon) f.beacon_since = base::monotonic_ns();
    f.beacon_why = std::string(why);
    f.beacon = true;
    for (Window* w : app.wins.windows) w->dirty = true;
    if (!app.settings.vars.beacon_sound) return;
    Effects_State& e = held_get(app.effects);
    const int64_t now = base::monotonic_ns();
    // The gap is shared by all splits, and zero means no sound yet. Exactly 3 s after the last one
    // is still too soon.
    if (e.last_sound_ns != 0 && now - e.last_sound_ns <= sound_gap_ns) return;
    e.last_sound_ns = now;
    // Counted before the test-run exit below, so a silent run can still check the number through
    // ctl_beacon_text.
    ++e.sounds;
    if (!env_text("KIVO_TEST").empty() && !env_text("KIVOTERM_HOME").empty()) return;
    try {
        std::thread(sound_play, app.settings.vars.beacon_volume).detach();
    } catch (...) {
        // no thread: no sound
    }
}

void beacon_stop(App& app, Pane* p) {
    if (!p || !p->fx.beacon) return;
    p->fx.beacon = false;
    p->fx.beacon_why.clear();
    for (Window* w : app.wins.windows) w->dirty = true;
}

void split_quiet(App& app, Pane* p) {
    if (!p) return;
    beacon_stop(app, p);
    Pane::Alarm_Run& a = p->alarm_run;
    if (!a.ringing) return;
    a.ringing = false;
    // Only the alarm's own notice is removed; any other text stays.
    if (p->notice.starts_with("Alarm")) p->notice.clear();
    if (Window* w = window_of(p)) w->dirty = true;
}

void split_input_seen(App& app, Window& w) {
    const int64_t now = base::monotonic_ns();
    w.last_activity = now;
    Pane* p = w.focused;
    if (!p) return;
    touchscroll::Scroller& s = p->scroller;
    // Ends a moving scroll where it stands: the target becomes the current position, and speed,
    // spring and overshoot are zeroed so nothing carries it further.
    if (p->scroller_started && s.state != touchscroll::State::Rest) {
        s.g.ease_time = 0;
        s.g.momentum = s.g.spring = false;
        s.g.pending = s.g.velocity = 0;
        s.g.target = s.g.pos;
        s.over = s.band = 0;
        s.state = touchscroll::State::Rest;
    }
    split_quiet(app, p);
    if (const term::Snapshot* snap =
            app.wins.view.snapshot ? app.wins.view.snapshot(app, *p) : nullptr;
        snap && snap->scroll_offset > 0)
        w.dirty = true;
}

// Other words change nothing and just report. The state is read after the action, so "fire"
// already answers with its result. p must not be null here, although fire and stop accept that.
std::string ctl_beacon_text(App& app, Pane* p, const std::vector<std::string>& words) {
    if (words.size() >= 3 && words[2] == "fire") beacon_fire(app, p, "asked by ctl");
    else if (words.size() >= 3 && words[2] == "stop") beacon_stop(app, p);
    return base::str_printf("on %s\nwhy %s\nsounds %lld\n", p->fx.beacon ? "true" : "false",
                            p->fx.beacon_why.c_str(), (long long)held_get(app.effects).sounds);
}

} // namespace app
