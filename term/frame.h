// Delta frames between the session host and a window: what a window already has of a host
// session (Wire_Sent), the encoder that sends only what changed since, and the window's reader
// that applies a frame to its copy of the remote screen (Remote_View), from which drawing
// snapshots are then taken. Entry points: frame_encode, frame_apply, remote_view_take.
// Covered by term/test/frame_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "term/snapshot.h"
#include "term/wire.h"

namespace term {

// The window reads at most this many cells in a frame; a host never makes a session larger.
inline constexpr int64_t frame_cells_max = 16777216;
// A hosted session is never made larger than a window reads in one frame: sizes are clamped to
// 1..65535 and rows cut so that the cells stay within frame_cells_max.
void host_size_cap(int64_t* cols, int64_t* rows);
inline constexpr uint64_t stamp_force = ~0ull; // a stamp never sent: forces the row

// What a window already has of one host session.
struct Wire_Sent {
    int64_t cols = 0, rows = 0;
    base::Array<uint64_t> row_stamps; // stamp_force sends the row again
    uint64_t edge_stamps[2] = {stamp_force, stamp_force};
    Select_Span edge_select[2];
    uint32_t palette[256] = {};
    std::string title, folder;
    base::Array<uint64_t> graphemes_sent; // bit i: grapheme id i
    base::Array<uint64_t> links_sent;     // bit i: link id i
    // Links whose address could not be read yet (the terminal was busy) or did not fit in the
    // last frame: tried again in the next one, so none is lost.
    base::Array<uint16_t> links_pending;
};
void wire_sent_free(Wire_Sent& w);

// Sets bit i (growing the set); true when it was clear.
bool bit_test_set(base::Array<uint64_t>& bits, uint64_t i);

// What a frame carries besides the snapshot, gathered by the host from the session.
struct Frame_Extras {
    int64_t sb_bytes = 0, sb_lines = 0, sb_spill_bytes = 0;
    int64_t pid = 0;
    std::string clipboard;
    // A link's address; false when it cannot be read now (it is tried again next frame).
    bool (*link)(void* user, uint16_t id, std::string* out) = nullptr;
    void* link_user = nullptr;
};

struct Frame_Result {
    bool complete = true; // false: rows were left for the next frame (the size cap)
};

// Builds one Frame for session `id` into b. `full` resends everything. Rows that do not fit
// under the wire's cap stay unsent in `sent` and go in a later frame.
Frame_Result frame_encode(Wire_Buf& b, uint32_t id, const Snapshot& snap, Wire_Sent& sent,
                          bool full, const Frame_Extras& extras, size_t limit = wire_length_max);

// The window's copy of a host session's screen, as frames leave it.
struct Remote_View {
    Snapshot view;
    Grapheme_Pool graphemes; // the view's own pool; host ids are translated into it
    std::unordered_map<uint32_t, uint32_t> grapheme_ids; // host id -> id in `graphemes`
    std::unordered_map<uint16_t, std::string> link_targets;
    int64_t sb_bytes = 0, sb_lines = 0, sb_spill_bytes = 0;
    int64_t pid = 0;
    std::string clipboard; // received and not yet taken
    bool new_frame = false;
    Input_Modes input_modes; // of the last frame, for encoding keys
};
void remote_view_free(Remote_View& v);

// Applies a Frame payload (after KIND). False for a malformed frame: the link is then lost.
bool frame_apply(Remote_View& v, const uint8_t* payload, size_t size);

// Copies a newly applied frame into a drawing snapshot (rows whose stamp differs); true when
// one had been applied since the last call.
bool remote_view_take(Remote_View& v, Snapshot& snap, const base::Allocator& alloc = {});

} // namespace term
