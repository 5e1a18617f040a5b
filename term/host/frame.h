// Delta frames between the session host and a window: what a window already has of a host
// session (Wire_Sent), the encoder that sends only what changed since, the side messages that
// follow a frame (line marks, command blocks, picture pixels and placements, search results),
// and the window's readers that apply them to its copy of the remote screen (Remote_View), from
// which drawing snapshots are then taken. Entry points: frame_encode, side_encode,
// find_results_encode, frame_apply, marks_apply, blocks_apply, picture_data_apply,
// pictures_list_apply, found_apply, remote_view_take.
// Covered by term/host/test/frame_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "term/host/snapshot.h"
#include "term/host/wire.h"
#include "term/session/find.h"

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
    base::Array<uint64_t> row_stamps;    // stamp_force sends the row again
    base::Array<Select_Span> row_select; // each row's selection as the window has it
    uint64_t edge_stamps[2] = {stamp_force, stamp_force};
    Select_Span edge_select[2];
    uint32_t palette[256] = {};
    std::string title, folder;
    base::Array<uint64_t> graphemes_sent; // bit i: grapheme id i
    base::Array<uint64_t> links_sent;     // bit i: link id i
    // Links whose address could not be read yet (the terminal was busy) or did not fit in the
    // last frame: tried again in the next one, so none is lost.
    base::Array<uint16_t> links_pending;
    bool marks_known = false; // marks_gen was sent (a full frame forgets it)
    uint64_t marks_gen = 0;
    int64_t pictures_key[3] = {-1, -1, -1};
    bool pictures_known = false;               // pictures_key was handled (a full frame forgets it)
    std::unordered_set<int64_t> pictures_sent; // pictures whose pixels the window has
    uint64_t blocks_sent = 0;                  // blocks_gen + 1 of the last Blocks; 0: none
};
void wire_sent_free(Wire_Sent& w);

// Sets bit i (growing the set); true when it was clear.
bool bit_test_set(base::Array<uint64_t>& bits, uint64_t i);

// What a frame carries besides the snapshot, gathered by the host from the session.
struct Frame_Extras {
    int64_t sb_bytes = 0, sb_lines = 0, sb_spill_bytes = 0;
    int64_t pid = 0;
    std::string clipboard;
    std::vector<Cmd_Event> commands; // finished command events taken from the terminal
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

// Pictures travel in pieces of at most this many bytes, so a message stays far under the cap.
inline constexpr size_t picture_piece_max = 16777216;
// What the window accepts of a picture and of a list.
inline constexpr int64_t wire_picture_side_max = 8192;
inline constexpr int64_t wire_source_side_max = 10000;
inline constexpr int64_t wire_picture_pixels_max = 40000000;
inline constexpr uint32_t wire_entries_max = 4096; // marks, blocks, placements
inline constexpr size_t wire_command_max = 4096;   // a block's command text

struct Side_Switches {
    bool marks = false, pictures = false, blocks = false;
};
// Takes one finished message out of the buffer (the host queues it for the window).
using Side_Emit = void (*)(void* user, Wire_Buf& b);

// The side messages due after a frame of session `id`, each emitted as soon as it is built:
// Blocks when they changed, the pixels of pictures the window has not had and the placement
// list when it changed, Marks when they changed; after a full frame all of them.
void side_encode(Wire_Buf& b, uint32_t id, const Snapshot& snap, Wire_Sent& sent, bool full,
                 Side_Switches want, Side_Emit emit, void* user,
                 size_t piece_max = picture_piece_max);
// One Find_Results message with what a search found since the last take.
void find_results_encode(Wire_Buf& b, uint32_t id, Find_Slot slot, const Find_Out& out);

// A picture being received in pieces.
struct Pending_Picture {
    int64_t sizes[4] = {}; // source width and height, width, height
    uint8_t* bytes = nullptr;
    size_t expected = 0, received = 0;
};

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
    Input_Modes input_modes;           // of the last frame, for encoding keys
    std::vector<Cmd_Event> cmd_events; // received and not yet taken
    // Pictures: those received whole (one reference each), those still arriving, and the
    // generation of the placement list in view.pictures.
    std::unordered_map<int64_t, Picture*> picture_table;
    std::unordered_map<int64_t, Pending_Picture> pending;
    int64_t pictures_gen = 0;
    // Search results per slot, gathered until taken; the generation each slot asked for last.
    Find_Out remote_find[find_slots];
    uint32_t find_generation[find_slots] = {};
    bool find_running[find_slots] = {};
};
void remote_view_free(Remote_View& v);

// Applies a Frame payload (after KIND). False for a malformed frame: the link is then lost.
bool frame_apply(Remote_View& v, const uint8_t* payload, size_t size);

// The side messages (payloads after KIND); false for a malformed one: the link is then lost.
bool marks_apply(Remote_View& v, const uint8_t* payload, size_t size);
bool blocks_apply(Remote_View& v, const uint8_t* payload, size_t size);
bool picture_data_apply(Remote_View& v, const uint8_t* payload, size_t size);
bool pictures_list_apply(Remote_View& v, const uint8_t* payload, size_t size);
// The window asked for a new search in a slot: results of earlier ones are dropped from now on.
void remote_find_begin(Remote_View& v, Find_Slot slot, uint32_t generation);
// Search results; *wanted tells whether they were for the search the window asked for last.
bool found_apply(Remote_View& v, const uint8_t* payload, size_t size, bool* wanted = nullptr);

// Copies a newly applied frame into a drawing snapshot (rows whose stamp differs); true when
// one had been applied since the last call.
bool remote_view_take(Remote_View& v, Snapshot& snap, const base::Allocator& alloc = {});
// Copies the last applied frame as remote_view_take does, leaving it new for the drawing (a
// reader beside the window's own, such as a share); false when it cannot be copied.
bool remote_view_copy(Remote_View& v, Snapshot& snap, const base::Allocator& alloc = {});

} // namespace term
