// The media helper's requests: sound opened through the probe (the system decoder behind
// it), read and seeked; a video handed to its worker thread (ending the one opened before),
// polled with its controls and the sound's clock for its state and newest picture, and its
// caption sent on asking. Only opens, reads, seeks and polls may fetch; the
// file's size is the one the last open named. Entry points in media/confined/helper.h;
// covered by media/confined/test/helper_test.py and media/confined/test/helper_test.cpp.
#include "media/confined/helper.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "base/arena.h"
#include "base/file.h"
#include "base/text.h"
#include "media/audiofile/audiofile.h"
#include "media/confined/caption.h"
#include "media/confined/requests.h"
#include "sandbox/confine.h"
#include "sandbox/helper.h"

namespace confined {

static_assert(std::endian::native == std::endian::little,
              "samples go out as the little-endian floats they are in memory");

namespace {

using sandbox::Answer;
using sandbox::Status;

// Rounds of 1 ms a poll waits for a new picture: the pump then runs some 60 times a second.
constexpr int kPoll_Rounds = 15;

struct Helper_State {
    video::Worker_Proc worker = nullptr;
    std::atomic<int64_t> file_size{0}; // from the last open; the byte reader's size
    audio::Audio_Stream* sound = nullptr;
    video::Video_Worker* video = nullptr;
    bool video_running = false; // a worker thread owns `video`
    video::Caption caption;     // the one the last "caption=1" announced
    int64_t pictures = 0;       // pictures attached to answers so far
};
Helper_State& state() {
    static Helper_State s;
    return s;
}

bool fetch_read(void*, int64_t offset, uint8_t* dst, int64_t count, int64_t* got) {
    bool eof = false;
    *got = int64_t(sandbox::fetch_range(uint64_t(offset), {dst, size_t(count)}, &eof));
    return *got <= 0;
}

bool fetch_size(void*, int64_t* size) {
    *size = state().file_size.load();
    return true;
}

// The file's bytes as the helper reaches them: fetches to the main process.
audio::Source fetched_source() {
    return audio::source_from_reader(nullptr, fetch_read, fetch_size, nullptr);
}

bool fetch_rule(void*, const sandbox::Request& r, uint64_t* size) {
    if (r.kind == Sound_Open || r.kind == Video_Open) {
        int64_t v = 0;
        field_int(r.text, "size", &v);
        state().file_size = std::max<int64_t>(v, 0);
    }
    *size = uint64_t(state().file_size.load());
    return r.kind == Sound_Open || r.kind == Sound_Read || r.kind == Sound_Seek ||
           r.kind == Video_Poll;
}

Answer text_answer(std::string text) {
    Answer a;
    a.text = std::move(text);
    return a;
}
Answer status_answer(Status s) {
    Answer a;
    a.status = s;
    return a;
}
std::string err_text(audio::Error e) { return base::str_printf("err=%d\n", int(e)); }

Answer sound_open() {
    Helper_State& st = state();
    audio::Source source = fetched_source();
    if (source.kind == audio::Source_Kind::Empty)
        return text_answer(err_text(audio::Error::Out_Of_Memory));
    audio::Audio_Stream* s = nullptr;
    const audio::Error e = audiofile::open_with_system(source, base::heap_allocator(), &s);
    if (e != audio::Error::None) return text_answer(err_text(e));
    // A sound opened before is left as it is: its decoder may still be waiting on a fetch.
    st.sound = s;
    const audio::Audio_Info& in = s->info;
    return text_answer(base::str_printf("err=0\nrate=%u\nchannels=%u\ntotal=%lld\nknown=%d\n",
                                        in.rate, in.channels, (long long)in.total_frames,
                                        in.total_known ? 1 : 0));
}

Answer sound_read(const sandbox::Request& r) {
    audio::Audio_Stream* s = state().sound;
    if (!s) return status_answer(Status::Damaged);
    int64_t n = 0;
    field_int(r.text, "frames", &n);
    n = std::clamp<int64_t>(n, 1, max_read_frames);
    const int64_t c = std::max<int64_t>(s->info.channels, 1);
    // In the scratch arena, which stays until the next request: the answer goes out from it.
    float* buf = base::arena_array<float>(base::scratch(), size_t(n * c));
    if (!buf) return text_answer(err_text(audio::Error::Out_Of_Memory));
    int64_t frames = 0;
    const audio::Error e = audio::stream_read_f32(s, buf, n * c, &frames);
    Answer a = text_answer(err_text(e));
    a.data_view = {reinterpret_cast<const uint8_t*>(buf),
                   size_t(std::max<int64_t>(frames, 0) * c * 4)};
    return a;
}

Answer sound_seek(const sandbox::Request& r) {
    audio::Audio_Stream* s = state().sound;
    if (!s) return status_answer(Status::Damaged);
    int64_t frame = 0;
    field_int(r.text, "frame", &frame);
    return text_answer(err_text(audio::stream_seek(s, uint64_t(std::max<int64_t>(frame, 0)))));
}

Answer video_open(const sandbox::Request& r) {
    Helper_State& st = state();
    audio::Source source = fetched_source();
    if (source.kind == audio::Source_Kind::Empty) return status_answer(Status::Damaged);
    auto* w = new video::Video_Worker;
    w->source = source;
    w->subtitle_text.alloc = base::heap_allocator();
    if (!base::array_append(w->subtitle_text, r.data.data(), int64_t(r.data.size()))) {
        audio::source_destroy(w->source);
        delete w;
        return status_answer(Status::Damaged);
    }
    w->bgra = field(r.text, "bgra") == "1";
    int64_t max_w = 0;
    field_int(r.text, "max_w", &max_w);
    w->max_w = max_w;
    // A video opened before is ended: its worker would go on reading the new file's bytes.
    if (st.video && st.video_running) video::worker_stop(*st.video);
    else if (st.video) {
        video::slots_free(*st.video);
        delete st.video;
    }
    st.video = w;
    st.video_running = false;
    const char* why = st.worker ? nullptr : why_not_played;
    if (st.worker) {
        try {
            std::thread(st.worker, w).detach();
            st.video_running = true;
        } catch (const std::system_error&) { why = "This video could not be read."; }
    }
    if (why) {
        audio::source_destroy(w->source);
        w->why = why;
        w->state = video::State::Failed;
    }
    return Answer{};
}

Answer video_poll(const sandbox::Request& r) {
    Helper_State& st = state();
    video::Video_Worker* w = st.video;
    if (!w) return status_answer(Status::Damaged);
    int64_t v = 0;
    // Every control is in place before the worker is woken for any of them: a worker woken by
    // the play would otherwise convert at the old width, or start an ended film again from 0
    // over the seek of the same poll.
    bool woken = false;
    if (field_int(r.text, "width", &v)) w->max_w = v;
    if (field_int(r.text, "seek", &v)) {
        w->seek_to = poll_seek_ns(v);
        woken = true;
    }
    if (field_int(r.text, "step", &v)) {
        w->step += v;
        woken = true;
    }
    if (field(r.text, "play") == "1") {
        w->want_play = true;
        woken = true;
    }
    if (field(r.text, "pause") == "1") {
        w->want_play = false;
        woken = true;
    }
    if (woken) video::wake_post(*w);
    // The sound's clock holds for this poll only: without one the pictures keep their own.
    w->sound_offset = field_int(r.text, "clock", &v) ? v : video::no_sound_clock;
    bool took = false;
    int64_t at = 0;
    for (int i = 0; i < kPoll_Rounds && !took; ++i) {
        if (w->picture_lock.try_lock()) {
            if (w->picture.pixels) {
                video::picture_free(w->handed);
                w->handed = w->picture;
                w->picture = video::Picture_Slot{};
                at = w->at.load(); // the taken picture's own time
                took = true;
            }
            w->picture_lock.unlock();
        }
        if (!took) usleep(1000);
    }
    if (!took) at = w->at.load();
    const video::State state = w->state;
    std::string t = base::str_printf(
        "state=%d\nat=%lld\nlength=%lld\nkind=%d\n", int(state), (long long)answer_time_ns(at),
        (long long)answer_time_ns(w->length.load()), int(w->kind.load()));
    if (state == video::State::Failed) {
        std::string why = w->why ? w->why : "";
        std::replace(why.begin(), why.end(), '\n', ' ');
        t += base::str_printf("why=%s\ndamaged=%d\n", why.c_str(), w->damaged ? 1 : 0);
        if (w->sound_only) t += "sound_only=1\n";
    }
    if (const int64_t d = w->damage_at.load(); d >= 0)
        t += base::str_printf("damage_at=%lld\n", (long long)d);
    if (w->cut_short) t += "cut=1\n";
    if (w->damage_end) t += "damage_end=1\n";
    if (w->still) t += "still=1\n";
    if (w->picture_lock.try_lock()) {
        if (w->caption_changed) {
            video::caption_free(w->handed_caption);
            w->handed_caption = w->caption;
            w->caption = video::Caption{};
            w->caption_changed = false;
            if (video::caption_copy(w->handed_caption, &st.caption)) t += "caption=1\n";
        }
        w->picture_lock.unlock();
    }
    Answer a;
    if (took) {
        ++st.pictures;
        t += base::str_printf("w=%lld\nh=%lld\nserial=%lld\n", (long long)w->handed.width,
                              (long long)w->handed.height, (long long)st.pictures);
        a.data_view = {w->handed.pixels, size_t(w->handed.bytes)};
    }
    a.text = std::move(t);
    return a;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The address space this process holds now, from /proc/self/statm (0 when unreadable).
uint64_t reserved_bytes() {
    const std::string statm = base::read_file("/proc/self/statm", 256).value_or("");
    int64_t pages = 0;
    parse_decimal(std::string_view(statm).substr(0, statm.find(' ')), &pages);
    return uint64_t(std::max<int64_t>(pages, 0)) * uint64_t(sysconf(_SC_PAGESIZE));
}
#endif

Answer serve(void*, const sandbox::Request& r) {
    base::arena_reset(base::scratch()); // the last answer has gone out
    switch (r.kind) {
    case Sound_Open: return sound_open();
    case Sound_Read: return sound_read(r);
    case Sound_Seek: return sound_seek(r);
    case Video_Open: return video_open(r);
    case Video_Poll: return video_poll(r);
    case Caption_Get: {
        Answer a;
        a.data = caption_encode(state().caption);
        return a;
    }
    default: return status_answer(Status::Unsupported);
    }
}

} // namespace

Answer media_request(const sandbox::Request& request) { return serve(nullptr, request); }

int helper_main(video::Worker_Proc worker) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A film's pictures (several MB each, thirty a second) come from the heap and go back to
    // it, instead of a mapping made, faulted in page by page and unmapped for each: the helper
    // lives for one film, so what the heap keeps goes with it. (32 MB is the most the C
    // library takes; the sanitizers' allocators have settings of their own.)
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
    state().worker = worker;
    sandbox::Confine_Options opt;
    opt.extra_paths = sandbox::media_dirs();
    opt.socket_pairs = true;
    opt.address_space = sandbox::media_address_space;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer reserves its shadow memory (terabytes of address space) before we run: the
    // ceiling then allows the helper the same 8 GiB beyond it.
    opt.address_space += reserved_bytes();
#endif
    return sandbox::helper_serve(opt, sandbox::media_caps, 1, serve, nullptr, fetch_rule);
}

} // namespace confined
