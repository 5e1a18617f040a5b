// The notepad's sync document: one JSON record per line (a note "n" or a job message "m", a
// key, a time in milliseconds, then either "del":true or the record's own members), read
// leniently, merged record by record (the later time wins, equal times go to the line that sorts
// higher) and written in one canonical order, so every computer ends with the same bytes
// whichever copy it merged first. Entry points: line, quote, parse, canonical, merge.
// Covered by kivocloud/test/notesync_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivocloud::notesync {

struct Sync_Record {
    std::string kind; // "m" or "n"
    std::string key;  // not empty
    int64_t t = 0;
    bool del = false;
    std::string_view line; // the line as it stood, trimmed; points into the parsed text
};

// Extra members: the name and the value as ready JSON text, in the writer's order.
using Members = std::vector<std::pair<std::string, std::string>>;

// Appends text as a JSON string: TAB, LF, CR, '"' and '\' escaped, other bytes below 0x20 as
// \u00xx, every other byte as it is.
void quote(std::string& out, std::string_view text);
// One record line, without its line feed.
std::string line(std::string_view kind, std::string_view key, int64_t t, bool del,
                 const Members& extra);
// The records of a document, in line order; lines that are not records are dropped.
std::vector<Sync_Record> parse(std::string_view text);
// The lines sorted by kind, then key (bytes, unsigned), each followed by a line feed.
std::string canonical(std::vector<Sync_Record> records);
// Both documents merged into canonical text.
std::string merge(std::string_view a, std::string_view b);

} // namespace kivocloud::notesync
