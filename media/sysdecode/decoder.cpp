// The system decoder's pipelines: refusals before GStreamer is touched, one playbin per kind
// with an app sink at its end, the bus read into our errors, appsrc fed from a Source, picture
// and sound pulls with time limits, seeking. Entry points in media/sysdecode/sysdecode.h;
// covered by media/sysdecode/test/sysdecode_test.cpp.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <strings.h>
#include <unistd.h>

#include "base/clock.h"
#include "media/sysdecode/gst_api.h"
#include "media/sysdecode/sysdecode.h"

namespace sysdecode {

static_assert(sizeof(GstMapInfo) <= sizeof(Held_Picture::map), "room for a buffer mapping");

namespace {

constexpr GstClockTime kWait_Step = 100 * GST_MSECOND; // state waits and their bus checks
constexpr GstClockTime kPull_Step = 200 * GST_MSECOND; // sample pulls between bus checks
constexpr int64_t kNeed_Data_Default = 65536;
constexpr int64_t kNeed_Data_Max = 1048576;

const uint8_t kAsf_Guid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                               0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// Pictures come as packed B, G, R, x bytes, turned upright; the hand-over scales them.
const char* const kPicture_Bin =
    "videoconvert ! videoflip video-direction=auto ! videoconvert ! video/x-raw,format=BGRx ! "
    "appsink name=sink sync=false max-buffers=3 enable-last-sample=false";
const char* const kSound_Bin =
    "audioconvert name=mix ! audioresample ! capsfilter name=caps "
    "caps=\"audio/x-raw,format=F32LE,layout=interleaved\" ! "
    "appsink name=sink sync=false max-buffers=16 enable-last-sample=false";

const Gst_Api& gst() { return *api(); }

GObject* object(void* p) { return static_cast<GObject*>(p); }
GstElement* element(void* p) { return static_cast<GstElement*>(p); }
void unref_mini(void* p) { gst().gst_mini_object_unref(static_cast<GstMiniObject*>(p)); }

Error error_of(const GError* e) {
    if (!e) return Error::Corrupt;
    const char* domain = gst().g_quark_to_string(e->domain);
    if (!domain) return Error::Corrupt;
    if (std::strcmp(domain, "gst-resource-error-quark") == 0) return Error::Io;
    if (std::strcmp(domain, "gst-stream-error-quark") == 0) {
        switch (e->code) {
        case GST_STREAM_ERROR_NOT_IMPLEMENTED:
        case GST_STREAM_ERROR_WRONG_TYPE:
        case GST_STREAM_ERROR_CODEC_NOT_FOUND:
        case GST_STREAM_ERROR_DECRYPT:
        case GST_STREAM_ERROR_DECRYPT_NOKEY: return Error::Unsupported_Codec;
        case GST_STREAM_ERROR_TYPE_NOT_FOUND: return Error::Not_Recognised;
        default: return Error::Corrupt;
        }
    }
    if (std::strcmp(domain, "gst-core-error-quark") == 0)
        return e->code == GST_CORE_ERROR_NEGOTIATION || e->code == GST_CORE_ERROR_MISSING_PLUGIN
                   ? Error::Unsupported_Codec
                   : Error::Corrupt;
    return Error::Corrupt;
}

// Takes every waiting error and element message; the pipe's first error, as Unsupported_Codec
// once a plugin was found missing.
Error check_bus(Sys_Pipe* p) {
    const Gst_Api& g = gst();
    while (GstMessage* m =
               g.gst_bus_pop_filtered(static_cast<GstBus*>(p->bus),
                                      GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_ELEMENT))) {
        if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ELEMENT) {
            const GstStructure* s = g.gst_message_get_structure(m);
            const char* name = s ? g.gst_structure_get_name(s) : nullptr;
            if (name && std::strcmp(name, "missing-plugin") == 0) p->missing_plugin = true;
        } else {
            GError* err = nullptr;
            gchar* debug = nullptr;
            g.gst_message_parse_error(m, &err, &debug);
            const Error e = error_of(err);
            // An element that cannot go on posts its own error, and the source whose data it
            // refused a data-flow failure after it, from another thread: either may come first.
            const bool generic =
                err && err->code == GST_STREAM_ERROR_FAILED &&
                std::strcmp(g.g_quark_to_string(err->domain), "gst-stream-error-quark") == 0;
            if (err) g.g_error_free(err);
            if (debug) g.g_free(debug);
            if (p->bus_error == Error::None || (p->bus_error_generic && !generic)) {
                p->bus_error = e;
                p->bus_error_generic = generic;
            }
        }
        unref_mini(m);
    }
    if (p->bus_error != Error::None && p->missing_plugin) return Error::Unsupported_Codec;
    return p->bus_error;
}

// Waits for a state change to settle: None, the bus's error, or Corrupt after `limit` or on a
// failure answer.
Error wait_state(Sys_Pipe* p, int64_t limit) {
    const int64_t end = base::monotonic_ns() + limit;
    for (;;) {
        GstState state, pending;
        const GstStateChangeReturn r =
            gst().gst_element_get_state(element(p->playbin), &state, &pending, kWait_Step);
        const Error e = check_bus(p);
        if (e != Error::None) return e;
        if (r == GST_STATE_CHANGE_FAILURE) return Error::Corrupt;
        if (r != GST_STATE_CHANGE_ASYNC) return Error::None;
        if (base::monotonic_ns() >= end) return Error::Corrupt;
    }
}

void on_seek_data_locked(Sys_Pipe* p, int64_t offset) {
    std::lock_guard<std::mutex> lock(p->offset_lock);
    p->read_offset = offset;
}

gboolean on_seek_data(GstAppSrc*, guint64 offset, gpointer user) {
    on_seek_data_locked(static_cast<Sys_Pipe*>(user), int64_t(offset));
    return TRUE;
}

void on_need_data(GstAppSrc* src, guint length, gpointer user) {
    const Gst_Api& g = gst();
    auto* p = static_cast<Sys_Pipe*>(user);
    std::lock_guard<std::mutex> lock(p->offset_lock);
    const int64_t left = p->source.size - p->read_offset;
    if (left <= 0) {
        g.gst_app_src_end_of_stream(src);
        return;
    }
    int64_t n = length >= 1 && length <= kNeed_Data_Max ? int64_t(length) : kNeed_Data_Default;
    n = std::min(n, left);
    void* bytes = g.g_malloc(gsize(n));
    if (!bytes) {
        g.gst_app_src_end_of_stream(src);
        return;
    }
    const int64_t got = audio::reader_read_at(p->source, p->read_offset, bytes, n);
    if (got <= 0) {
        g.g_free(bytes);
        g.gst_app_src_end_of_stream(src);
        return;
    }
    p->read_offset += got;
    g.gst_app_src_push_buffer(src, g.gst_buffer_new_wrapped(bytes, gsize(got)));
}

void on_source_setup(GstElement*, GstElement* source, gpointer user) {
    const Gst_Api& g = gst();
    auto* p = static_cast<Sys_Pipe*>(user);
    char size[32];
    std::snprintf(size, sizeof size, "%lld", (long long)std::max<int64_t>(p->source.size, 0));
    g.gst_util_set_object_arg(object(source), "stream-type", "random-access");
    g.gst_util_set_object_arg(object(source), "format", "bytes");
    g.gst_util_set_object_arg(object(source), "size", size);
    g.g_signal_connect_data(source, "need-data", G_CALLBACK(on_need_data), p, nullptr,
                            GConnectFlags(0));
    g.g_signal_connect_data(source, "seek-data", G_CALLBACK(on_seek_data), p, nullptr,
                            GConnectFlags(0));
}

void set_object(void* target, const char* name, void* value) {
    const Gst_Api& g = gst();
    GValue v = G_VALUE_INIT;
    g.g_value_init(&v, g.gst_element_get_type());
    g.g_value_set_object(&v, value);
    g.g_object_set_property(object(target), name, &v);
    g.g_value_unset(&v);
}

int get_int(void* target, const char* name) {
    const Gst_Api& g = gst();
    GValue v = G_VALUE_INIT;
    g.g_value_init(&v, G_TYPE_INT);
    g.g_object_get_property(object(target), name, &v);
    const int n = g.g_value_get_int(&v);
    g.g_value_unset(&v);
    return n;
}

void pipe_close(const base::Allocator& a, Sys_Pipe* p) {
    if (!p) return;
    const Gst_Api* g = api();
    if (g && p->playbin) g->gst_element_set_state(element(p->playbin), GST_STATE_NULL);
    for (void* o : {p->sink, p->caps, p->mix, p->bus, p->playbin})
        if (g && o) g->gst_object_unref(o);
    audio::source_destroy(p->source);
    p->~Sys_Pipe();
    base::mem_free(a, p, sizeof(Sys_Pipe));
}

// The outcome of one pipe: made, dropped as absent (its state change failed with no error on
// the bus), or failed with an error.
struct Pipe_Result {
    Sys_Pipe* pipe = nullptr;
    Error error = Error::None;
};

// One playbin for the kind, prerolled. `source` (appsrc pipes) is taken over in every case.
Pipe_Result pipe_open(const base::Allocator& a, bool picture, const char* uri,
                      audio::Source* source) {
    const Gst_Api& g = gst();
    Pipe_Result r;
    void* mem = base::mem_alloc(a, sizeof(Sys_Pipe), alignof(Sys_Pipe));
    if (!mem) {
        if (source) audio::source_destroy(*source);
        r.error = Error::Out_Of_Memory;
        return r;
    }
    Sys_Pipe* p = new (mem) Sys_Pipe;
    if (source) {
        p->source = *source;
        p->appsrc = true;
        *source = {};
    }
    auto fail = [&](Error e) {
        pipe_close(a, p);
        r.error = e;
        return r;
    };
    p->playbin = g.gst_element_factory_make("playbin", nullptr);
    if (!p->playbin) return fail(Error::Unsupported_Codec);
    GError* err = nullptr;
    GstElement* bin =
        g.gst_parse_bin_from_description(picture ? kPicture_Bin : kSound_Bin, TRUE, &err);
    if (err || !bin) {
        if (err) g.g_error_free(err);
        if (bin) g.gst_object_unref(bin);
        return fail(Error::Unsupported_Codec);
    }
    p->sink = g.gst_bin_get_by_name(reinterpret_cast<GstBin*>(bin), "sink");
    if (!picture) {
        p->caps = g.gst_bin_get_by_name(reinterpret_cast<GstBin*>(bin), "caps");
        p->mix = g.gst_bin_get_by_name(reinterpret_cast<GstBin*>(bin), "mix");
    }
    g.gst_util_set_object_arg(object(p->playbin), "flags", picture ? "1" : "2");
    set_object(p->playbin, picture ? "video-sink" : "audio-sink", bin);
    set_object(p->playbin, picture ? "audio-sink" : "video-sink",
               g.gst_element_factory_make("fakesink", nullptr));
    set_object(p->playbin, "text-sink", g.gst_element_factory_make("fakesink", nullptr));
    g.gst_util_set_object_arg(object(p->playbin), "uri", uri);
    if (!p->sink || (!picture && (!p->caps || !p->mix))) return fail(Error::Unsupported_Codec);
    if (p->appsrc)
        g.g_signal_connect_data(p->playbin, "source-setup", G_CALLBACK(on_source_setup), p, nullptr,
                                GConnectFlags(0));
    p->bus = g.gst_element_get_bus(element(p->playbin));
    if (!p->bus) return fail(Error::Corrupt);
    if (g.gst_element_set_state(element(p->playbin), GST_STATE_PAUSED) ==
        GST_STATE_CHANGE_FAILURE) {
        const Error e = check_bus(p);
        if (e != Error::None) return fail(e);
        pipe_close(a, p);
        return r; // absent
    }
    Error e = wait_state(p, preroll_limit_ns);
    if (e != Error::None) {
        // Stopping the streaming threads (READY keeps the bus) lets every error they had to
        // post arrive, so the most telling one decides.
        g.gst_element_set_state(element(p->playbin), GST_STATE_READY);
        e = check_bus(p);
    }
    const bool none = get_int(p->playbin, picture ? "n-video" : "n-audio") <= 0;
    // A film without a stream of this kind may stop with a data-flow failure of the stream it
    // has (nothing takes its pads) before the preroll ends: that is still no stream.
    if (e != Error::None && !(none && p->bus_error_generic)) return fail(e);
    if (none) return fail(p->missing_plugin ? Error::Unsupported_Codec : Error::No_Stream);
    r.pipe = p;
    return r;
}

void release_held(Held_Picture& h) {
    const Gst_Api* g = api();
    if (h.mapped && g)
        g->gst_buffer_unmap(static_cast<GstBuffer*>(h.buffer),
                            reinterpret_cast<GstMapInfo*>(h.map));
    if (h.sample && g) unref_mini(h.sample);
    h = Held_Picture{};
}

// The first structure of a sample's caps, or null.
const GstStructure* caps_structure(GstSample* s) {
    GstCaps* caps = gst().gst_sample_get_caps(s);
    return caps ? gst().gst_caps_get_structure(caps, 0) : nullptr;
}

int64_t query_duration(Sys_Pipe* p) {
    gint64 d = 0;
    if (!gst().gst_element_query_duration(element(p->playbin), GST_FORMAT_TIME, &d)) return 0;
    return d > 0 ? int64_t(d) : 0;
}

void picture_info(Sys_Decoder* d) {
    const Gst_Api& g = gst();
    Sys_Pipe* p = d->video;
    if (GstSample* s = g.gst_app_sink_try_pull_preroll(static_cast<GstAppSink*>(p->sink), 0)) {
        if (const GstStructure* st = caps_structure(s)) {
            gint w = 0, h = 0, num = 0, den = 0;
            if (g.gst_structure_get_int(st, "width", &w)) d->width = w;
            if (g.gst_structure_get_int(st, "height", &h)) d->height = h;
            if (g.gst_structure_get_fraction(st, "framerate", &num, &den) && den > 0)
                d->fps = double(num) / den;
        }
        unref_mini(s);
    }
    d->duration_ns = query_duration(p);
    g.gst_element_set_state(element(p->playbin), GST_STATE_PLAYING);
}

// Channels without speaker positions (a mask of 0, or none given) cannot be mixed by position.
bool unpositioned(const GstStructure* st) {
    const GValue* mask = gst().gst_structure_get_value(st, "channel-mask");
    return !mask || gst().gst_value_get_bitmask(mask) == 0;
}

// Sound of more channels than are delivered, with no positions to mix them by: the converter
// refuses to change their count on its own, which would stop the stream at its first buffer
// after the preroll. It is told to keep the first ones, as sound_pull does with the prerolled
// buffer. Left untold when the text cannot be made: the stream then fails on the bus.
void keep_first_channels(Sys_Decoder* d, int32_t in) {
    base::Array<char> text;
    text.alloc = d->allocator;
    bool ok = true;
    auto put = [&](const char* t) {
        ok = ok && base::array_append(text, t, int64_t(std::strlen(t)));
    };
    put("<");
    for (int32_t out = 0; out < d->channels; ++out) {
        put(out ? ",<" : "<");
        for (int32_t i = 0; i < in; ++i) {
            if (i) put(",");
            put(i == out ? "(float)1" : "(float)0");
        }
        put(">");
    }
    put(">");
    ok = ok && base::array_push(text, '\0');
    if (ok) gst().gst_util_set_object_arg(object(d->sound->mix), "mix-matrix", text.data);
    base::array_free(text);
}

void sound_info(Sys_Decoder* d) {
    const Gst_Api& g = gst();
    Sys_Pipe* p = d->sound;
    gint rate = 0, channels = 0;
    bool positions = true;
    if (GstSample* s = g.gst_app_sink_try_pull_preroll(static_cast<GstAppSink*>(p->sink), 0)) {
        if (const GstStructure* st = caps_structure(s)) {
            g.gst_structure_get_int(st, "rate", &rate);
            g.gst_structure_get_int(st, "channels", &channels);
            positions = !unpositioned(st);
        }
        unref_mini(s);
    }
    d->rate = rate > 0 ? rate : 48000;
    d->channels = channels > 0 ? std::min<int32_t>(channels, max_channels) : 2;
    if (channels > d->channels && !positions) keep_first_channels(d, channels);
    // The stream keeps its own rate and channel count, which the reads are told.
    char caps[160];
    std::snprintf(caps, sizeof caps,
                  "audio/x-raw,format=F32LE,layout=interleaved,rate=%d,channels=%d", int(d->rate),
                  int(d->channels));
    g.gst_util_set_object_arg(object(p->caps), "caps", caps);
    if (d->duration_ns <= 0) d->duration_ns = query_duration(p);
    g.gst_element_set_state(element(p->playbin), GST_STATE_PLAYING);
}

void decoder_free(Sys_Decoder* d) {
    const base::Allocator a = d->allocator;
    release_held(d->held[0]);
    release_held(d->held[1]);
    pipe_close(a, d->video);
    pipe_close(a, d->sound);
    base::array_free(d->pending);
    d->~Sys_Decoder();
    base::mem_free(a, d, sizeof(Sys_Decoder));
}

// Both kinds asked for, pictures first; `source` (appsrc: uri "appsrc://") is taken over.
Error start(const char* uri, audio::Source* source, uint8_t kinds, const base::Allocator& a,
            Sys_Decoder** out) {
    void* mem = base::mem_alloc(a, sizeof(Sys_Decoder), alignof(Sys_Decoder));
    if (!mem) {
        if (source) audio::source_destroy(*source);
        return Error::Out_Of_Memory;
    }
    Sys_Decoder* d = new (mem) Sys_Decoder;
    d->allocator = a;
    d->kinds = kinds;
    d->pending.alloc = a;
    // Appsrc pipes: the first takes the Source, the second a second reference to its bytes,
    // taken before the first can destroy it.
    const bool both = (kinds & Streams::Video) && (kinds & Streams::Sound);
    audio::Source second = source && both ? audio::source_share(*source) : audio::Source{};
    Error kept = Error::None;
    bool first = true;
    for (const bool picture : {true, false}) {
        if (!(kinds & (picture ? Streams::Video : Streams::Sound))) continue;
        audio::Source* own = source ? (first ? source : &second) : nullptr;
        first = false;
        Pipe_Result r;
        if (own && own->kind == audio::Source_Kind::Empty) r.error = Error::Io;
        else r = pipe_open(a, picture, uri, own);
        if (r.pipe) (picture ? d->video : d->sound) = r.pipe;
        else if (r.error == Error::Unsupported_Codec ||
                 (r.error != Error::None && kept == Error::None))
            kept = r.error;
    }
    audio::source_destroy(second);
    if (source) audio::source_destroy(*source);
    if (!d->video && !d->sound) {
        decoder_free(d);
        return kept != Error::None ? kept : Error::No_Stream;
    }
    if (d->video) {
        d->has_video = true;
        d->video_label = "video";
        picture_info(d);
    }
    if (d->sound) {
        d->has_sound = true;
        d->sound_label = "sound";
        sound_info(d);
    }
    *out = d;
    return Error::None;
}

// Waits for the sink's next sample: null at its end (*failed false) or on a bus error or after
// pull_limit_ns (*failed true).
GstSample* pull_sample(Sys_Pipe* p, bool* failed) {
    const Gst_Api& g = gst();
    *failed = false;
    auto* sink = static_cast<GstAppSink*>(p->sink);
    const int64_t end = base::monotonic_ns() + pull_limit_ns;
    while (base::monotonic_ns() < end) {
        if (GstSample* s = g.gst_app_sink_try_pull_sample(sink, kPull_Step)) return s;
        if (g.gst_app_sink_is_eos(sink)) return nullptr;
        if (check_bus(p) != Error::None) break;
    }
    *failed = true;
    return nullptr;
}

int64_t clock_ns(GstClockTime t) { return t == GST_CLOCK_TIME_NONE ? 0 : int64_t(t); }

// A buffer's time in the film: its timestamp through the sample's segment, so that a film
// whose first pictures are held back for reordering still starts at 0 and seek targets and
// picture times agree. A timestamp outside the segment (or none) gives 0.
int64_t stream_time(GstSample* s, GstClockTime pts) {
    const Gst_Api& g = gst();
    if (pts == GST_CLOCK_TIME_NONE) return 0;
    const GstSegment* seg = g.gst_sample_get_segment(s);
    if (!seg || seg->format != GST_FORMAT_TIME) return int64_t(pts);
    return clock_ns(g.gst_segment_to_stream_time(seg, GST_FORMAT_TIME, pts));
}

Error seek_pipe(Sys_Pipe* p, int64_t t, GstSeekFlags flags) {
    if (!gst().gst_element_seek_simple(element(p->playbin), GST_FORMAT_TIME, flags, t))
        return Error::Corrupt;
    return wait_state(p, seek_limit_ns);
}

} // namespace

const char* error_name(Error e) {
    switch (e) {
    case Error::None: return "None";
    case Error::Unavailable: return "Unavailable";
    case Error::Cloud_Only: return "Cloud_Only";
    case Error::Refused: return "Refused";
    case Error::Io: return "Io";
    case Error::Not_Recognised: return "Not_Recognised";
    case Error::No_Stream: return "No_Stream";
    case Error::Unsupported_Codec: return "Unsupported_Codec";
    case Error::Corrupt: return "Corrupt";
    case Error::Out_Of_Memory: return "Out_Of_Memory";
    }
    return "?";
}

bool refused_name(const char* path) {
    const char* name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    const char* dot = std::strrchr(name, '.');
    if (!dot) return false;
    for (const char* ext : {"asf", "wma", "wmv", "wm"})
        if (strcasecmp(dot + 1, ext) == 0) return true;
    return false;
}

bool asf_header(const uint8_t* bytes, int64_t n) {
    return n >= 16 && std::memcmp(bytes, kAsf_Guid, 16) == 0;
}

Error open(const char* path, uint8_t kinds, const base::Allocator& a, Sys_Decoder** out) {
    *out = nullptr;
    if (refused_name(path)) return Error::Refused;
    // Non-blocking, so that a FIFO cannot hold the open waiting for a writer.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Error::Io;
    uint8_t head[16];
    const int64_t got = audio::stream_read_full_at(fd, 0, head, 16);
    ::close(fd);
    if (asf_header(head, got)) return Error::Refused;
    if (!load()) return Error::Unavailable;
    const Gst_Api& g = gst();
    GError* err = nullptr;
    gchar* uri = g.gst_filename_to_uri(path, &err);
    if (err) g.g_error_free(err);
    if (!uri) return Error::Io;
    const Error e = start(uri, nullptr, kinds, a, out);
    g.g_free(uri);
    return e;
}

Error open_reader(audio::Source source, uint8_t kinds, const base::Allocator& a,
                  Sys_Decoder** out) {
    *out = nullptr;
    if ((source.kind != audio::Source_Kind::Reader && source.kind != audio::Source_Kind::Memory) ||
        !audio::source_learn_size(source)) {
        audio::source_destroy(source);
        return Error::Io;
    }
    uint8_t head[16];
    if (asf_header(head, audio::reader_read_at(source, 0, head, 16))) {
        audio::source_destroy(source);
        return Error::Refused;
    }
    if (!load()) {
        audio::source_destroy(source);
        return Error::Unavailable;
    }
    return start("appsrc://", &source, kinds, a, out);
}

Pull video_pull(Sys_Decoder* d, Sys_Frame* frame) {
    *frame = Sys_Frame{};
    if (!d || !d->video) return Pull::End;
    const Gst_Api& g = gst();
    bool failed = false;
    GstSample* s = pull_sample(d->video, &failed);
    if (!s) return failed ? Pull::Failed : Pull::End;
    Held_Picture& h = d->held[d->next_held];
    release_held(h);
    h.sample = s;
    h.buffer = g.gst_sample_get_buffer(s);
    auto* map = reinterpret_cast<GstMapInfo*>(h.map);
    if (!h.buffer || !g.gst_buffer_map(static_cast<GstBuffer*>(h.buffer), map, GST_MAP_READ))
        return Pull::Failed;
    h.mapped = true;
    d->next_held ^= 1;
    int64_t w = d->width, ht = d->height;
    if (const GstStructure* st = caps_structure(s)) {
        gint cw = 0, ch = 0;
        if (g.gst_structure_get_int(st, "width", &cw) &&
            g.gst_structure_get_int(st, "height", &ch)) {
            w = cw;
            ht = ch;
        }
    }
    if (w <= 0 || ht <= 0 || w > (int64_t(1) << 20) || ht > (int64_t(1) << 20) ||
        int64_t(map->size) / 4 / w < ht)
        return Pull::Failed;
    frame->stride = w * 4;
    auto* buf = static_cast<GstBuffer*>(h.buffer);
    frame->pixels = map->data;
    frame->size = int64_t(map->size);
    frame->width = w;
    frame->height = ht;
    frame->pts_ns = stream_time(s, GST_BUFFER_PTS(buf));
    frame->duration_ns = clock_ns(GST_BUFFER_DURATION(buf));
    return Pull::Got;
}

Pull sound_pull(Sys_Decoder* d) {
    if (!d || !d->sound || !d->sound->sink || !api()) return Pull::Failed;
    const Gst_Api& g = gst();
    bool failed = false;
    GstSample* s = pull_sample(d->sound, &failed);
    if (!s) return failed ? Pull::Failed : Pull::End;
    // The buffer prerolled before the channels were capped has them all: unpositioned ones give
    // their first channels, as the converter does from then on; a buffer of another layout
    // would read as noise and adds nothing.
    gint channels = d->channels;
    bool first = false;
    if (const GstStructure* st = caps_structure(s)) {
        g.gst_structure_get_int(st, "channels", &channels);
        first = channels > d->channels && unpositioned(st);
    }
    GstBuffer* buf = g.gst_sample_get_buffer(s);
    GstMapInfo map;
    bool ok = true;
    if ((channels == d->channels || first) && buf && g.gst_buffer_map(buf, &map, GST_MAP_READ)) {
        const int64_t frames = int64_t(map.size / 4) / channels;
        const int64_t n = frames * d->channels;
        float* dst = base::array_extend(d->pending, n);
        const auto* src = reinterpret_cast<const float*>(map.data);
        if (dst && channels == d->channels) std::memcpy(dst, src, size_t(n) * 4);
        else if (dst)
            for (int64_t f = 0; f < frames; ++f)
                std::memcpy(dst + f * d->channels, src + f * channels, size_t(d->channels) * 4);
        ok = dst || n == 0;
        g.gst_buffer_unmap(buf, &map);
    }
    unref_mini(s);
    return ok ? Pull::Got : Pull::Failed;
}

Error seek(Sys_Decoder* d, int64_t t) {
    release_held(d->held[0]);
    release_held(d->held[1]);
    t = std::max<int64_t>(t, 0);
    if (d->video) {
        const Error e =
            seek_pipe(d->video, t, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT));
        if (e != Error::None) return e;
    }
    if (d->sound) {
        d->pending.len = 0;
        d->pending_delivered = 0;
        const Error e =
            seek_pipe(d->sound, t, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE));
        if (e != Error::None) return e;
    }
    return Error::None;
}

void close(Sys_Decoder* d) {
    if (d) decoder_free(d);
}

} // namespace sysdecode
