// A program that is the media helper, as the terminal program is when "--media-helper" is
// its only argument (there it is the one line `confined::helper_main(...)` of its start-up):
// the tests and the benchmark run it through the pool. Its video worker plays every film
// through the system decoder and hands each picture over as soon as it is converted and the
// one before was taken (converting the next meanwhile), with no clock (so the benchmark sees the
// road's own speed and the tests every picture), and puts one caption up with the first picture so
// the caption's road can be followed. Used by media/confined/test/helper_test.py,
// media/confined/test/helper_test.cpp and media/confined/bench/confined_bench.cpp.
#include <cstring>
#include <unistd.h>

#include "media/confined/helper.h"
#include "media/frame/frame.h"
#include "media/sysdecode/sysdecode.h"
#include "media/video/playback.h"

namespace {

const base::Allocator heap = base::heap_allocator();
constexpr int64_t kIdle_Ns = 50000000;

[[noreturn]] void fail(video::Video_Worker* w, const char* why, bool damaged) {
    w->why = why;
    w->damaged = damaged;
    w->state = video::State::Failed;
    for (;;) video::wake_wait(*w, w->wake.load(), 100000000);
}

void show_caption(video::Video_Worker* w) {
    video::Caption c;
    c.text.alloc = c.runs.alloc = c.lines.alloc = c.pictures.alloc = heap;
    const char text[] = "Two lines\nof caption";
    video::Text_Run run;
    run.text_len = sizeof text - 1;
    run.italic = true;
    video::Caption_Line line;
    line.run_count = 1;
    line.look.alignment = 8;
    line.look.font_size = 24;
    if (base::array_append(c.text, reinterpret_cast<const uint8_t*>(text), run.text_len) &&
        base::array_push(c.runs, run) && base::array_push(c.lines, line))
        video::caption_put(*w, &c);
    video::caption_free(c);
}

// Until the helper has taken the picture handed before, or a control arrives: no picture is
// replaced unseen, so every one goes out.
void wait_taken(video::Video_Worker* w, bool playing) {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(w->picture_lock);
            if (!w->picture.pixels) return;
        }
        if (w->seek_to.load() >= 0 || w->step.load() != 0 || w->want_play.load() != playing) return;
        usleep(200);
    }
}

void system_worker(video::Video_Worker* w) {
    audio::Source source = w->source;
    w->source = audio::Source{};
    if (!audio::source_learn_size(source)) {
        audio::source_destroy(source);
        fail(w, "This video could not be read.", false);
    }
    sysdecode::Sys_Decoder* d = nullptr;
    const sysdecode::Error e = sysdecode::open_reader(source, sysdecode::Video, heap, &d);
    if (e != sysdecode::Error::None) {
        bool damaged = false;
        const char* why = video::why_of(e, &damaged);
        fail(w, why, damaged);
    }
    w->kind = video::Decoder_Kind::System;
    w->length = d->duration_ns;
    w->state = video::State::Paused;
    bool playing = false, shown = false, captioned = false;
    for (;;) {
        const uint32_t seen = w->wake.load();
        const int64_t s = w->seek_to.exchange(-1);
        if (s >= 0) {
            sysdecode::seek(d, s);
            shown = false;
            if (w->state == video::State::Ended) w->state = video::State::Paused;
        }
        if (w->step.exchange(0) != 0) {
            w->want_play = false;
            shown = false; // one picture more
        }
        const bool p = w->want_play;
        if (p && w->state == video::State::Ended) {
            int64_t none = -1; // a seek that came with the play stands
            w->seek_to.compare_exchange_strong(none, 0);
            continue;
        }
        if (p != playing) {
            playing = p;
            w->state = p ? video::State::Playing : video::State::Paused;
        }
        if (!playing && shown) {
            video::wake_wait(*w, seen, kIdle_Ns);
            continue;
        }
        sysdecode::Sys_Frame f;
        if (sysdecode::video_pull(d, &f) != sysdecode::Pull::Got) {
            if (playing) {
                w->want_play = false;
                w->state = video::State::Ended;
                playing = false;
            }
            shown = true;
            video::wake_wait(*w, seen, kIdle_Ns);
            continue;
        }
        w->kind = video::Decoder_Kind::System;
        // Converted while the helper may still be sending the picture before.
        frame::Video_Picture pic;
        pic.from_system = true;
        pic.system = f;
        const sysdecode::Converted c = frame::to_pixels(pic, w->max_w, w->bgra, heap);
        wait_taken(w, playing);
        if (c.pixels) video::hand_frame(*w, c.pixels, c.bytes, c.width, c.height, f.pts_ns);
        if (!captioned) {
            show_caption(w);
            captioned = true;
        }
        shown = true;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--media-helper") != 0) return 2;
    _exit(confined::helper_main(system_worker));
}
