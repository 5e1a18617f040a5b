// Files in conversations: the attachments a message names, the safe form of a received name,
// and the transfer jobs. Sending seals the file on a thread of its own into a spool file under a
// key of its own (derived from the conversation key of the generation and a random key id),
// uploads the spool ("conv.attach", chunked by the client) and then posts the message that names
// it; fetching downloads the spool ("conv.attach_get", its SHA-256 checked by the client) and
// opens it on a thread into the destination. The service sees neither the file nor its name.
// Entry points: conv_file_send, conv_file_fetch, conv_files_poll, conv_files_progress, job_end,
// job_free, spool_remove, conv_plain_files, conv_file_safe_name.
// Covered by kivocloud/test/conv_files_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kivocloud/conv.h"

namespace kivocloud {

// What a file may weigh: it is sealed and opened whole in memory.
inline constexpr int64_t max_file_bytes = 256 << 20;

enum class Job_State : uint8_t { Preparing = 0, Attached = 1, Fetching = 2, Done = 3, Failed = 4 };

struct Transfer_Job {
    Convs* store = nullptr;
    int64_t epoch = 0;
    int64_t serial = 0; // answers find their job by it, never by a pointer that may be freed
    bool upload = false;
    Job_State state = Job_State::Preparing;
    std::string error;
    std::string conv_id;
    uint8_t id[16] = {};
    uint32_t gen = 0;
    uint8_t key[32] = {}; // the conversation key of `gen`; wiped
    uint8_t key_id[16] = {};
    std::string path; // the file sent, or where a fetched file goes
    std::string name; // as named in the message
    std::string text; // the message sent with the file; wiped
    std::string spool, att_id;
    int64_t plain_size = 0, spool_size = 0;
    uint8_t spool_sha256[32] = {};
    int64_t progress = 0; // bytes sent or received
    spawn::Thread* thread = nullptr;
    std::atomic<uint8_t> thread_done{0};
    std::string thread_error; // written by the thread before thread_done
};

// The attachments of a payload's "files" array; empty when none is usable.
std::vector<Message_File> conv_plain_files(std::string_view plain);
// The last part of the name, control and reserved characters made "_", dots and spaces trimmed,
// at most 255 bytes; "file" when nothing is left.
std::string conv_file_safe_name(std::string_view name);

// Sends the file at `path` with a message text. False (with the store's error) when it cannot
// start: no key, no spool folder, a text too long, no thread.
bool conv_file_send(Convs* c, Conversation* conv, const std::string& path, std::string_view text);
// Fetches one attachment of an opened message into `dest`.
bool conv_file_fetch(Convs* c, Conversation* conv, const Message& m, const Message_File& f,
                     const std::string& dest);
// Once per frame: finished job threads carried on.
void conv_files_poll(Convs* c);
// "upload.progress" and "download.progress" events.
void conv_files_progress(Convs* c, std::string_view name, std::string_view data);
void job_end(Convs* c, Transfer_Job* job, std::string_view code);
void job_free(Transfer_Job* job);
const std::string& job_spool(const Transfer_Job* job);
// Deletes the file on a short-lived thread; the caller never waits.
void spool_remove(const std::string& path);

} // namespace kivocloud
