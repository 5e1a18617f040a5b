// What ls's stages share: the options as applied, an entry of a listing, the run record with the
// buffers kept from folder to folder, and the stages' entry points. cmd_ls.cpp reads the options
// and runs the listing, gather.cpp gathers and orders the entries of folders, print.cpp measures
// and prints them. Covered by tools/cmd/test/ls_test.cpp.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/ls/ls_color.h"
#include "tools/cmd/kt/ls/ls_text.h"

namespace kt {
struct Tool_Ctx;
}

namespace kt::ls {

constexpr int Status_Minor = 1; // trouble below a named folder
constexpr int Status_Major = 2; // a named file could not be used, or a bad option
// A file is recent when its time lies within the last half year: 365.2425 / 2 days.
constexpr int64_t Six_Months = 15778476;
constexpr int64_t Tab_Size_Max = int64_t(1) << 30;
constexpr int64_t Width_Max = int64_t(1) << 40;
// Column fitting tries every column count up to the width / 3 (the narrowest column: one
// character and two blanks); this caps the candidates, so a huge width costs bounded time and
// memory (the count's square in column widths).
constexpr size_t Column_Candidates_Max = 4096;
// A comma list leaves the line buffer in pieces of about this size.
constexpr size_t Comma_Flush = 60000;

enum class Ls_Format : uint8_t { Long, Columns, Across, Commas, One_Per_Line };
enum class Ls_Sort : uint8_t { Name, None, Time, Size, Version, Extension, Width };
enum class Ls_Time : uint8_t { Mtime, Ctime, Atime, Birth };
enum class Ls_Indicator : uint8_t { None, Slash, File_Type, Classify };
enum class Ls_Deref : uint8_t { Unset, Never, Dir_Links, Command_Line, Always };
enum class Ls_Hidden : uint8_t { Default, Almost_All, All };
enum class Ls_Time_Style : uint8_t { Locale, Full_Iso, Long_Iso, Iso, Custom };

struct Ls_Opts {
    Ls_Format format = Ls_Format::Long;
    bool format_given = false;
    Ls_Sort sort = Ls_Sort::Name;
    bool sort_given = false;
    bool reverse = false;
    Ls_Time time = Ls_Time::Mtime;
    Ls_Indicator indicator = Ls_Indicator::None;
    Ls_Quote quoting = Ls_Quote::Literal;
    bool quoting_given = false;
    bool hide_control = false, hide_given = false;
    Colour_When colour_when = Colour_When::Never;
    Colour_When hyperlink_when = Colour_When::Never;
    Ls_Deref deref = Ls_Deref::Unset;
    bool directory = false, recursive = false;
    Ls_Hidden hidden = Ls_Hidden::Default;
    bool ignore_backups = false;
    std::vector<std::string> hide_patterns, ignore_patterns;
    bool inode = false, size_blocks = false, author = false, context = false;
    bool no_owner = false, no_group = false, numeric_ids = false;
    bool group_dirs_first = false, dired = false, zero = false;
    int64_t width = 80;
    bool width_given = false;
    int64_t tab_size = 8;
    bool tab_given = false;
    Size_Spec size_spec, block_spec;
    bool block_given = false;
    Ls_Time_Style time_style = Ls_Time_Style::Locale;
    std::string old_format = "%b %e  %Y", recent_format = "%b %e %H:%M";
    std::string time_style_text;
    bool time_style_given = false;
};

constexpr Stat_Info No_Stat{};

// Entries are small and plain (copied freely while sorting); what only some listings need lives
// in the run's buffers: a listing that never looks at status, link targets or quoting touches
// no memory for them, and on a folder of 100,000 files fresh pages cost more than the listing.
struct Ls_Entry {
    std::string_view name;   // in the run's name store, or a command line word
    Stat_Info* st = nullptr; // in a status pool of the run, when stat_ok
    bool stat_ok = false, stat_failed = false;
    File_Kind kind = File_Kind::Unknown;
    bool command_line = false;
    uint64_t inode = 0;
    File_Kind target_kind = File_Kind::Unknown; // what a link leads to, when target_ok
    bool target_ok = false, target_tried = false, link_done = false;
    uint32_t target_perm = 0;
    bool quoted = false;
    bool shown_is_name = false; // the name shows as it is; else shown_at in the run's buffer
    uint32_t link_len = 0;
    size_t link_at = 0, shown_at = 0, shown_len = 0;
    int64_t name_width = 0;
    int64_t item_width = 0;
    size_t extension = 0; // where the name's extension starts (its size when it has none)

    const Stat_Info& stat() const { return st ? *st : No_Stat; }
};

// Status records with addresses that stay put while more are added; reset() keeps the memory
// for the next folder.
struct Stat_Pool {
    static constexpr size_t Chunk = 1024;
    std::vector<std::unique_ptr<Stat_Info[]>> chunks;
    size_t used = 0;

    Stat_Info* take(const Stat_Info& s) {
        if (used == chunks.size() * Chunk) chunks.push_back(std::make_unique<Stat_Info[]>(Chunk));
        Stat_Info* p = &chunks[used / Chunk][used % Chunk];
        used++;
        *p = s;
        return p;
    }
    void reset() { used = 0; }
};

// A name as the folder lists it, until its entry is made.
struct Ls_Found {
    std::string_view name; // in the run's name store
    uint64_t ino;
    File_Kind kind;
};

// The names of the folder being listed, in blocks that never move: a growing buffer would copy
// them all again each time it doubled. clear() keeps the blocks for the next folder.
class Name_Store {
public:
    std::string_view add(std::string_view name) {
        while (cur_ < blocks_.size() && used_ + name.size() > blocks_[cur_].size) {
            cur_++;
            used_ = 0;
        }
        if (cur_ == blocks_.size()) {
            size_t size = std::max(Block, name.size());
            blocks_.push_back({std::make_unique_for_overwrite<char[]>(size), size});
            used_ = 0;
        }
        char* at = blocks_[cur_].data.get() + used_;
        std::memcpy(at, name.data(), name.size());
        used_ += name.size();
        return {at, name.size()};
    }
    void clear() {
        cur_ = 0;
        used_ = 0;
    }

private:
    static constexpr size_t Block = 256 * 1024;
    struct Block_Mem {
        std::unique_ptr<char[]> data;
        size_t size;
    };
    std::vector<Block_Mem> blocks_;
    size_t cur_ = 0, used_ = 0;
};

struct Ls_Widths {
    int64_t inode = 0, blocks = 0, links = 0, owner = 0, group = 0, author = 0, size = 0, major = 0,
            minor = 0, time = 0;
    bool any_quoted = false;
};

struct Ls_Run {
    Ls_Opts o;
    bool stdout_tty = false, utf8 = false;
    bool colours_on = false, colour_used = false, hyperlinks_on = false;
    Ls_Colours colours;
    bool need_stat = false, need_kind = false;
    char eol = '\n';
    bool align_quotes = false, print_folder_names = false;
    int status = 0;
    bool first = true;
    int64_t bytes_out = 0, colour_bytes = 0;
    std::vector<int64_t> dired_spans, subdired_spans;
    bool common_widths = true;
    int64_t now = 0, six_months_ago = 0;
    std::vector<std::pair<uint64_t, uint64_t>> visited;
    // Lists kept from folder to folder: fresh memory for each folder's entries cost more in
    // page faults than listing them.
    std::vector<Ls_Entry> entries;
    std::deque<Ls_Found> found; // in blocks, for the same reason as the names
    Name_Store names;
    std::string_view folder;    // the folder being listed, empty for command line entries
    std::string shown, links;   // entries' quoted names and link targets
    Stat_Pool stats, arg_stats; // of the folder being listed; of command line entries
    std::string host_name;
    // The absolute form of the folder whose entries get hyperlinks, and the folder it is of.
    std::string url_folder, url_folder_of;
    bool url_folder_known = false;
    std::string line;
    Time_Zone tz;
    Id_Names ids;
    Quote_Opts quote_opts() const { return {o.quoting, o.hide_control, utf8}; }

    void raise(int s) {
        if (s > status) status = s;
    }
};

inline std::string err_string(Error e) { return std::string(err_text(e)); }

// Names in messages: always shell-quoted with escapes.
inline std::string quoteaf(const Ls_Run& r, std::string_view name) {
    std::string out;
    quote_name(out, name, {Ls_Quote::Shell_Escape_Always, false, r.utf8});
    return out;
}

// ---- Gathering (gather.cpp): entries, their status and order, folders and -R --------------

std::string entry_path(const Ls_Run& r, const Ls_Entry& e);
std::string_view shown_name(const Ls_Run& r, const Ls_Entry& e);
std::string_view link_target(const Ls_Run& r, const Ls_Entry& e);
int64_t select_time(const Ls_Run& r, const Stat_Info& st);
// Looks at what the layout needs of each entry: status, birth time, link targets, quoting.
void prepare(Tool_Ctx& cx, Ls_Run& r, std::vector<Ls_Entry>& entries);
void sort_entries(Ls_Run& r, std::vector<Ls_Entry>& entries);
// Lists a folder and, with -R, every folder below it.
void list_dir(Tool_Ctx& cx, Ls_Run& r, const std::string& path, std::string_view shown,
              bool command_line);

// ---- Printing (print.cpp): widths, long lines, columns, comma lists, headers ---------------

void measure(Ls_Run& r, std::vector<Ls_Entry>& entries, Ls_Widths& w);
void print_group(Tool_Ctx& cx, Ls_Run& r, std::vector<Ls_Entry>& entries, const Ls_Widths& w,
                 bool in_folder);
void print_header(Tool_Ctx& cx, Ls_Run& r, std::string_view path, std::string_view shown);

} // namespace kt::ls
