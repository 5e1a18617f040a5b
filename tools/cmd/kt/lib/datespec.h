// The free-form date reader behind date -d/-f/-s and touch -d: "next friday", "3 days ago",
// "2026-01-15T10:30:00+05:30", "@1700000000.5". Entry point datespec_parse, with the zone-word
// lookup ds_zone that date uses too. Covered by tools/cmd/test/date_test.cpp and the fuzz target
// tools/cmd/test/commands_fuzz.cpp.
#pragma once

#include <cstdint>
#include <string_view>

namespace kt {

class Time_Zone;

struct Date_Point {
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    bool ok = false;
};

// Reads `text` against the reference time (`ref_seconds`, `ref_nanoseconds`), the local time
// being that of `zone`. A text it cannot read, or a time out of range, gives ok false.
Date_Point datespec_parse(std::string_view text, int64_t ref_seconds, int64_t ref_nanoseconds,
                          const Time_Zone& zone);

// A lower-case zone word's offset east of UTC in seconds; false when it names no zone.
bool ds_zone(std::string_view word, int64_t* offset);

// The largest Unix time the reader gives (about 2.9 billion years either way), so that every
// later step (zone offsets, calendar fields) stays within 64 bits.
inline constexpr int64_t Datespec_Max_Seconds = int64_t(1) << 56;

} // namespace kt
