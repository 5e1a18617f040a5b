// The records of "history.log": one frame per record (marker, body length, CRC-32C of the
// body, then the body: a kind byte and its fields), encoded for one write and decoded with
// every field bounds-checked. Entry points: encode, frame_at, decode, command_key.
// Covered by history/test/records_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace history {

inline constexpr uint32_t History_Marker = 0x3CC35AA5;
inline constexpr uint32_t frame_head = 12;
// Readers take bodies of 1 byte to 1 MiB; anything longer is damage.
inline constexpr uint32_t body_max = 1048576;
// The status of a run that has not finished.
inline constexpr int32_t status_running = INT32_MIN;

enum class Record_Kind : uint8_t {
    None = 0,
    Run = 1,
    Completed = 2,
    Forget = 3,
    Pin = 4,
    Unpin = 5,
    Batch = 6,
};

// One command run. Decoded texts are views into the bytes decoded from, valid while they are.
struct Run_Record {
    uint64_t id = 0;
    std::string_view command, folder, repository, branch;
    int32_t status = status_running;
    int64_t start = 0;
    int64_t duration = 0;
    uint32_t split = 0;
    uint32_t instance = 0;
};

struct Decoded_Record {
    Record_Kind kind = Record_Kind::None; // None: nothing usable
    Run_Record run;                       // Run; id, status and duration of a Completed
    uint64_t key = 0;                     // Forget, Pin, Unpin
    std::vector<Run_Record> batch;        // Batch
    int64_t size = 0;                     // the whole frame, header included
};

// The command key: XXH3-64 with seed 0 of the command's exact bytes.
uint64_t command_key(std::string_view command);

uint32_t crc32c(const uint8_t* p, size_t n);

void put_u32(std::string& b, uint32_t v);
void put_u64(std::string& b, uint64_t v);
void put_str(std::string& b, std::string_view s);
void put_run(std::string& b, const Run_Record& r);

// Appends one whole frame of the kind to b (which may already hold frames). `run` serves Run
// and Completed, `key` Forget, Pin and Unpin, `batch` Batch.
void encode(std::string& b, Record_Kind kind, const Run_Record& run, uint64_t key = 0,
            const std::vector<Run_Record>& batch = {});

// The length of the whole valid frame at `at` (marker, length in range, all there, check
// right); 0 when there is none.
uint32_t frame_at(const uint8_t* data, int64_t size, int64_t at);

// The record in a frame's body of n bytes; kind None when its kind is unknown or a field does
// not fit. `size` is the frame's whole length, stored in the result.
Decoded_Record decode(const uint8_t* body, uint32_t n, int64_t size);

} // namespace history
