// Message files: one JSON file per job note in the messages folder, with the folder layout
// (M/<id>.json, M/bin/<id>.json, M/kivomail.cursor, M/kivomail.key), the text form, the write
// through ".tmp" and rename, the cleaning of fields, adding a new note, the background file
// jobs and the scan the list is built from. Entry points: msgs_path, msg_read_file, msg_write,
// msg_text, clean_field, msg_add, Msg_Jobs, touch_now, msgs_scan. Covered by
// src/app/messages/test/msg_file_test.cpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace app {

// Longest message id; ids are also file names.
inline constexpr size_t msg_id_max = 64;

struct Msg {
    std::string id, job, project, title, from, markdown;
    int64_t at = 0; // Unix seconds
    bool read = false;
    int64_t file_time = 0; // modification time of its file (ns) when read; 0: not from a file
};

struct Msg_Seen {
    std::string id;
    int64_t file_time = 0;
};

struct Msg_Scan {
    int64_t stamp = 0; // -1 when a file could not be read
    std::vector<Msg_Seen> seen;
    std::vector<Msg> msgs; // new or changed ones only
};

enum class Msg_Job_Kind : uint8_t { Write = 0, Bin = 1, Restore = 2 };

// The messages folder: the data folder joined with "messages"; empty when there is none.
std::string messages_folder();

// folder [+ "/" + sub] + "/" + id + ".json".
std::string msgs_path(std::string_view folder, std::string_view sub, std::string_view id);
// 1 to 64 bytes of [0-9A-Za-z_-].
bool msg_id_valid(std::string_view id);
// The message in the file, or false (the record then all empty). A body that earlier builds
// sealed at rest ("markdown_sealed") is opened with the key of the messages folder the file
// lies in (or whose bin it lies in).
bool msg_read_file(const std::string& path, Msg* out);
// The bytes reach path.tmp first (0644), then up to 20 renames 10 ms apart; after the last
// failure path.tmp is removed and false returned.
bool msg_write(const std::string& path, std::string_view data);
// The text form of a message: one member per line, tab-indented, in the fixed order, no line
// end after the closing brace.
std::string msg_text(const Msg& m);
// A single-line field: cut at max bytes on a character start, controls and blanks as spaces,
// trimmed of white space.
std::string clean_field(std::string_view text, size_t max);

enum class Msg_Add : uint8_t { Written = 0, Exists = 1, Failed = 2 };
// Stores a new note as M/<id>.json with cleaned fields and a plausible time; a note whose id is
// in the folder or in its bin is never written again.
Msg_Add msg_add_why(const std::string& folder, const Msg& m);
inline bool msg_add(const std::string& folder, const Msg& m) {
    return msg_add_why(folder, m) == Msg_Add::Written;
}
// Access and modification times to now.
void touch_now(const std::string& path);

// None (null) when the folder cannot be read, or when nothing changed since last_stamp and
// force is false.
std::unique_ptr<Msg_Scan> msgs_scan(const std::string& folder, int64_t last_stamp,
                                    const std::vector<Msg_Seen>& before, bool force);
// The file jobs of one folder, carried out in the order they were asked for on one worker
// thread; each sets *changed when done, so the list is read again. Failures are silent.
struct Msg_Jobs {
    struct Job {
        Msg_Job_Kind kind;
        std::string folder, id, text;
    };
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Job> queue;
    std::thread worker;
    bool stopping = false;
    std::atomic<uint8_t>* changed = nullptr;
    void (*wake_main)() = nullptr;
    ~Msg_Jobs();
};
void msg_job(Msg_Jobs& jobs, Msg_Job_Kind kind, std::string folder, std::string id,
             std::string text);
// Carries one job out on the calling thread.
void msg_job_run(const Msg_Jobs::Job& job);
// Waits until every job asked for so far is done (for tests and the end of the program).
void msg_jobs_drain(Msg_Jobs& jobs);

// Removes bin entries ("*.json") modified before now - days (wall clock).
void msgs_bin_trim_run(const std::string& folder, int64_t days);

} // namespace app
