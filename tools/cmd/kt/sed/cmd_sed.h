// The stream editor's state shared by its sources: the command line and the cycle
// (cmd_sed.cpp), the script parser (cmd_sed_parse.cpp) and the files it writes and edits in
// place (cmd_sed_files.cpp). Everything lives in one Sed record per run, so hosted runs on
// several threads share nothing. Rows in tools/cmd/test/sed_test.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/rx/rx.h"

namespace kt {
struct Tool_Ctx;
}

namespace kt::sed {

struct Sed_Regex {
    rx::Rx_Owner rx;
    std::string literal; // the whole pattern when it is a plain literal
    bool is_literal = false;
    // 0 general; 1 one byte class; 2 a lone start anchor; 3 a lone end anchor.
    int kind = 0;
    std::string required; // bytes every match contains (empty: none)
    rx::Rx_Step byteset;
    int64_t groups = 0;
};

enum class Addr_Kind : uint8_t { None, Line, Last, Regex, Step, Zero, Plus, Multiple };

struct Sed_Addr {
    Addr_Kind kind = Addr_Kind::None;
    int64_t n = 0;
    int64_t step = 0;
    Sed_Regex* regex = nullptr; // none with Regex: the last pattern used
};

struct Repl_Part {
    enum Kind : uint8_t { Literal, Group, Case } kind = Literal;
    std::string text;
    int group = 0;
    char case_op = 0; // U, L, u, l, E
};

struct Out_File {
    std::string name;
    File_Handle file;
    std::string buffer;
    enum Kind : uint8_t { File = 0, Stdout = 1, Stderr = 2 } kind = File;
};

struct Read_File {
    std::string content;
    size_t pos = 0;
    bool loaded = false;
};

struct Sed_Cmd {
    Sed_Addr addr1, addr2;
    bool negate = false;
    char cmd = 0;
    bool range_active = false;
    int64_t range_end = 0;
    bool zero_done = false; // a 0,/re/ range has started once (it never restarts)
    std::string arg;
    int64_t target = -1;
    Out_File* out = nullptr;
    Read_File* rfile = nullptr;
    Sed_Regex* regex = nullptr;
    std::vector<Repl_Part> parts;
    bool global = false;
    int64_t occurrence = 1;
    int print_count = 0;
    bool eval = false;
    uint8_t ytable[256];
    std::map<int32_t, int32_t> ymap;
    int64_t number = 0;
    bool has_number = false;
};

struct Script_Piece {
    size_t start = 0;
    std::string file_name;
    int expression_number = 0;
};

struct Append_Item {
    std::string text;
    Read_File* rfile = nullptr;
    bool is_file = false;
};

// The file being edited in place: its temporary file, removed unless it was renamed into place.
struct In_Place {
    File_Handle temp;
    std::string temp_path, path;
    uint32_t perm = 0;
    Stat_Info st{};
    bool active = false;
    Tool_Ctx* cx = nullptr; // the run whose folder temp_path is named in, while active
    Error write_error{};
    std::string buffer;
    ~In_Place();
};

struct Sed {
    // Options.
    bool quiet = false, extended = false, in_place = false, separate = false, null_data = false,
         unbuffered = false, posix = false, sandbox = false, follow_symlinks = false, debug = false,
         utf8 = false;
    std::string backup_suffix;
    int64_t line_length = 70;
    char separator = '\n';
    // Script and parser.
    std::string script;
    size_t cursor = 0;
    std::vector<Script_Piece> pieces;
    std::vector<Sed_Cmd> commands;
    std::map<std::string, int64_t> labels;
    std::vector<int64_t> blocks;
    std::vector<std::unique_ptr<Sed_Regex>> regexes;
    std::map<std::string, std::unique_ptr<Out_File>> out_files;
    std::map<std::string, std::unique_ptr<Read_File>> read_files;
    // Input.
    std::vector<std::string> inputs;
    size_t next_index = 0;
    File_Handle input_file;
    Stream* input = nullptr;
    std::string input_name;
    std::string read_buf;
    size_t rstart = 0, rend = 0, rscanned = 0;
    int input_seekable = -1; // whether `input` can seek; -1 before it is asked
    bool input_ended = false;
    std::string_view next_line;
    bool next_has_sep = false, have_next = false;
    bool next_pending = false; // the line ahead is read only when asked for (-u from a pipe)
    std::string next_name;
    int64_t line_number = 0;
    // Spaces and the cycle.
    std::string ps, hs = {}, result;
    bool ps_has_sep = false, hs_has_sep = true;
    std::string cur_name;
    bool missing_newline = false, replaced = false, quit = false;
    int exit_code = -1;
    int status = 0;
    Sed_Regex* last_regex = nullptr;
    std::vector<Append_Item> appends;
    In_Place ip;
};

// Parser (cmd_sed_parse.cpp): false after reporting a script error (status 1); an undefined
// label ends the run with status 4.
bool sed_parse(Tool_Ctx& cx, Sed& s);
// A script error at a byte position of the script (-1: the cursor).
void report_error(Tool_Ctx& cx, Sed& s, std::string_view msg, int64_t pos = -1);

// Files (cmd_sed_files.cpp).
Out_File* open_out(Tool_Ctx& cx, Sed& s, const std::string& name);
// Writes a line and then the separator, also after a last line that had none.
void write_out(Tool_Ctx& cx, Sed& s, Out_File* f, std::string_view text);
Read_File* r_file(Tool_Ctx& cx, Sed& s, const std::string& name);
void close_outs(Sed& s);
bool next_input(Tool_Ctx& cx, Sed& s);
void ip_finish(Tool_Ctx& cx, Sed& s);
void ip_emit(Sed& s, std::string_view bytes);

} // namespace kt::sed
