// The records find's sources share: the run's state, the expression's nodes, a visited file,
// output targets, exec records and the folder read-ahead. cmd_find.cpp parses the command line,
// find_eval.cpp walks and evaluates, find_posix.cpp holds the system lookups and the
// read-ahead. Covered by tools/cmd/test/find_test.cpp.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/ls/ls_text.h"
#include "tools/cmd/kt/rx/rx.h"

namespace kt {

struct Tool_Ctx;

struct Run_Task;

namespace find {

enum class Kind : uint8_t {
    And,
    Or,
    Not,
    Comma,
    True,
    False,
    Name,
    Path,
    Regex,
    Lname,
    Type,
    Xtype,
    Size,
    Empty,
    Perm,
    Links,
    Inum,
    Samefile,
    Uid,
    Gid,
    User,
    Group,
    Nouser,
    Nogroup,
    Age,
    Newer,
    Used,
    Access,
    Fstype,
    Print,
    Printf,
    Ls,
    Prune,
    Quit,
    Delete,
    Exec,
};

inline bool side_effect(Kind k) { return k >= Kind::Print; }

// An output target: the job's standard output, its error stream, or a file.
struct Fout {
    uint8_t kind = 0; // 0 standard output, 1 standard error, 2 a file
    int fd = -1;
    std::string name;
    std::string buffer;
};

struct Exec_Rec {
    std::vector<std::string> tmpl;
    bool plus = false, dir = false, ok = false;
    std::string name;
    std::vector<std::string> batch;
    std::string batch_folder;
    int64_t batch_size = 0;
};

struct Node {
    Kind kind = Kind::True;
    Node* left = nullptr;
    Node* right = nullptr;
    std::string text;
    bool fold = false;
    rx::Rx_Owner regex;
    uint8_t cmp = 0; // 0 exactly, 1 less than, 2 more than
    int64_t number = 0;
    double amount = 0;
    bool minutes = false;
    char letter = 0;
    int64_t ref_time = 0;
    uint8_t types = 0; // bits by File_Kind
    uint32_t mode = 0;
    char mode_prefix = 0;
    uint64_t same_dev = 0, same_ino = 0;
    int64_t unit = 1;
    char terminator = '\n';
    Fout* out = nullptr;
    Exec_Rec* exec = nullptr;
};

// One visited file.
struct Entry {
    std::string path;
    std::string_view start;
    int64_t depth = 0;
    File_Kind kind = File_Kind::Unknown;
    Stat_Info status;
    bool looked_up = false;
    Stat_Info link_status;
    bool link_looked_up = false;
    Error error;
    bool follow = false;
    int parent_fd = -1;
    std::string_view name;
};

// A folder listing read ahead by a worker.
struct Listing {
    std::string path;
    std::vector<Dir_Entry> entries;
    Error error;
    uint8_t state = 0; // 0 queued, 1 reading, 2 done, 3 taken
};

struct Ahead {
    std::mutex lock;
    std::condition_variable work_signal, done_signal;
    std::vector<Listing*> work;
    std::map<std::string, std::unique_ptr<Listing>, std::less<>> pending;
    bool started = false, stop = false;
    bool walk_waiting = false; // the walk waits for a listing being read
    std::vector<Run_Task*> workers;
};

struct State {
    uint8_t symlink_mode = 0; // 0 -P, 1 -H, 2 -L
    int64_t max_depth = -1, min_depth = 0;
    bool depth_first = false, same_device = false, day_start = false;
    bool regex_extended = false, regex_emacs = true, warn = false;
    int64_t now = 0, reference = 0;
    int status = 0;
    bool quit = false, prune = false;
    bool utf8 = false;
    Node* root = nullptr;
    bool has_action = false;
    uint64_t root_device = 0;
    std::vector<std::pair<uint64_t, uint64_t>> ancestors;
    std::deque<Exec_Rec> execs;
    std::deque<Fout> outputs;
    Fout std_out, std_err;
    std::span<const std::string_view> words;
    size_t pos = 0;
    std::string_view last_test, last_dash;
    std::string scratch;
    bool parallel = false;
    std::unique_ptr<Ahead> ahead;
    std::deque<Node> nodes;
    std::map<uint64_t, std::string> fstypes;
    Id_Names names;
    Time_Zone tz;
    bool tz_loaded = false;
};

// find_eval.cpp
bool eval(Tool_Ctx& cx, State& s, Node* n, Entry& e);
void descend_into(Tool_Ctx& cx, State& s, Entry& e);
bool stat_entry(Tool_Ctx& cx, State& s, Entry& e);
bool entry_info(Tool_Ctx& cx, State& s, Entry& e, Stat_Info* out);
void report_stat_error(Tool_Ctx& cx, State& s, Entry& e);
void check_format(Tool_Ctx& cx, State& s, std::string_view format);
void fout_write(Tool_Ctx& cx, State& s, Fout* out, std::string_view bytes);
void exec_flush(Tool_Ctx& cx, State& s, Exec_Rec& r);
std::string_view base_name(std::string_view path);

// find_posix.cpp
bool find_account_id(std::string_view text, bool group, uint32_t* id);
bool account_exists(uint32_t id, bool group);
std::string_view find_fstype(State& s, const Stat_Info& st);
int64_t utc_offset(Tool_Ctx& cx, State& s, int64_t seconds);
// The run's time zone (the job's TZ), loaded at first use.
const Time_Zone& zone(Tool_Ctx& cx, State& s);
void listing_queue(Tool_Ctx& cx, State& s, std::string_view path,
                   const std::vector<Dir_Entry>& entries);
bool listing_take(State& s, std::string_view path, std::vector<Dir_Entry>* entries, Error* err);
void ahead_stop(Tool_Ctx& cx, State& s);

} // namespace find

} // namespace kt
