// Searching a session's whole text (the screen and every scroll-back line, spilled ones too)
// on a finder thread per slot, so that neither the window nor the reader thread waits. The
// window asks with session_find, polls once a frame with session_find_take (never blocking)
// and cancels with session_find_stop; results come in batches, the rows in view first, and
// name rows by absolute line numbers so they stay valid while output goes on.
// Entry points: session_find, session_find_take, session_find_stop, find_stop, find_quote.
// Covered by term/session/test/find_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace term {

struct Session;

enum class Find_Slot : uint8_t { View = 0, Port = 1 }; // the find bar and the control port
inline constexpr int find_slots = 2;

enum Find_Flags : uint8_t {
    Find_Match_Case = 1, // without it case is ignored
    Find_Use_Regex = 2,  // without it the text is matched literally
    Find_Whole_Word = 4,
    Find_Line_Text = 8, // each match carries its logical line's text
};

// One piece of a match on one row: a match over soft-wrapped rows gives a piece per row.
struct Find_Match {
    int64_t line = 0;  // absolute row number
    int64_t start = 0; // first column
    int64_t end = 0;   // column after the last
    bool continued = false;
    std::string text; // first piece with Find_Line_Text: the logical line, at most 4096 bytes
};

struct Find_Out {
    uint32_t generation = 0; // 0: nothing
    std::vector<Find_Match> matches;
    int64_t total = 0;      // matches found so far, stored or not
    int64_t first_line = 0; // the oldest row kept when the search began
    bool done = false;
    bool limited = false; // more than find_stored_max were found
    std::string message;  // why the pattern is not valid
    bool ready = false;   // something new to take
};

inline constexpr int64_t find_stored_max = 10000;
inline constexpr size_t find_text_max = 4096;
inline constexpr int64_t find_rows_max = 1024; // rows matched at once in a long logical line
inline constexpr int64_t find_cols_max = 32767;

// One slot's finder: its thread, the request it was given and what it found.
struct Find_Job {
    Session* session = nullptr;
    std::thread thread;
    std::counting_semaphore<> wake{0};
    std::mutex lock; // the request and `out`
    uint32_t generation = 0;
    std::string pattern;
    uint8_t flags = 0;
    bool pending = false;
    std::atomic<uint32_t> current{0}; // the generation allowed to run
    std::atomic<bool> stop{false};
    std::atomic<bool> news{false}; // `out` changed since the window last looked
    Find_Out out;
};

// Starts a search in a slot, cancelling the one running there; gives its generation.
uint32_t session_find(Session& s, std::string_view pattern, uint8_t flags, Find_Slot slot);
// The same with the generation the asker chose (a window asking the session host, which
// matches the results it gets back by it).
void session_find_as(Session& s, std::string_view pattern, uint8_t flags, Find_Slot slot,
                     uint32_t generation);
// What was found since the last take (matches accumulate at the caller); empty when nothing
// is new or the finder is busy this instant.
Find_Out session_find_take(Session& s, Find_Slot slot);
void session_find_stop(Session& s, Find_Slot slot);
// Ends every finder thread of a session (when it is freed).
void find_stop(Session& s);
// A literal text as a pattern: every character that means something to patterns escaped.
std::string find_quote(std::string_view text);

} // namespace term
