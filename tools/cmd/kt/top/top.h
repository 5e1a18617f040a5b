// top's shared records: the columns, the configuration, the per-thread state of one run (the
// computation of two samples, the live view, the terminal) and the procedures of its stages:
// cmd_top.cpp (front, toprc, batch), top_view.cpp (rates, view, lines), top_ui.cpp (live loop,
// keys, screens), top_term_posix.cpp (terminal mode, input events). Covered by
// tools/cmd/test/top_test.cpp and tools/cmd/test/top_pty.py.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <termios.h>
#include <unordered_map>
#include <vector>

#include "tools/cmd/kt/top/top_model.h"

namespace kt {

struct Tool_Ctx;

enum class Top_Fld : uint8_t {
    PID,
    PPID,
    UID,
    USER,
    PR,
    NI,
    NTH,
    P,
    VIRT,
    RES,
    SHR,
    CODE,
    DATA,
    S,
    CPU,
    MEM,
    TIME,
    TIMEP,
    IOR,
    IOW,
    GPU,
    COMMAND
};
inline constexpr int Top_Fld_Count = 22;

enum class Top_Style : uint8_t {
    Plain,
    Bold,
    Head,
    Head_Sort,
    Sel,
    Run,
    Dim,
    Us,
    Sy,
    Ni,
    Wa,
    Irq,
    Ok,
    Warn,
    Bad,
    Spark,
    Gpu,
    Cache,
    Prompt,
    Title,
    Label
};

struct Top_Fld_Desc {
    std::string_view head;
    int64_t width;
    bool left;
    std::string_view desc;
};
// The columns' descriptions by Top_Fld, handed out by value (their texts are constant).
struct Top_Fld_Table {
    Top_Fld_Desc operator[](size_t i) const;
};
extern const Top_Fld_Table top_fld_descs;
// The column a header text names (any case); false when none does.
bool top_fld_by_name(std::string_view name, Top_Fld& out);

struct Top_Cfg {
    double delay = 3.0;
    int64_t iterations = 0;
    bool batch = false;
    int64_t width = 0;
    bool width_auto = false;
    std::vector<int32_t> pids;
    std::string user;
    bool user_not = false;
    Top_Fld sort = Top_Fld::CPU;
    bool reverse = false;
    std::vector<Top_Fld> order;
    bool shown[Top_Fld_Count] = {};
    bool cmdline = false, idle = true, threads = false, irix = true, tree = false;
    bool colour = false, hi_run = true, hi_col = false;
    int64_t cpu_mode = 0, mem_mode = 0;
    bool per_cpu = false;
    int64_t cpu_columns = 0;
    bool show_load = true, zero_supp = false;
    int64_t sum_scale = 1, task_scale = 0;
    bool extra_line = false;
    std::string search;
    bool mouse = true;
    bool fresh = false;
};
void top_cfg_default(Top_Cfg& c);

struct Top_Prev {
    uint64_t cpu_us = 0, read_bytes = 0, write_bytes = 0, start_ticks = 0;
};

enum class Top_Key : uint8_t {
    None,
    Char,
    Up,
    Down,
    Left,
    Right,
    Page_Up,
    Page_Down,
    Home,
    End,
    Enter,
    Escape,
    Tab,
    Backspace,
    Delete,
    Insert
};

struct Top_Event {
    uint8_t kind = 0; // 0 none, 1 time limit, 2 key, 3 mouse, 4 redraw, 5 quit
    Top_Key key = Top_Key::None;
    int32_t code_point = 0;
    bool ctrl = false, alt = false;
    int64_t x = -1, y = -1;
    int64_t button = 3;
    bool press = false;
};
enum : uint8_t { Ev_None, Ev_Timeout, Ev_Key, Ev_Mouse, Ev_Redraw, Ev_Quit };

struct Top_Span {
    Top_Fld fld;
    int64_t start, end;
};

struct Top_Line {
    std::string text;
    int64_t used = 0, width = 0;
};

struct Top_State {
    Top_Cfg cfg;
    std::string proc_root = "/proc"; // a canned tree in tests

    // Two samples and what is computed from them.
    Top_Sample cur;
    bool prev_valid = false;
    Top_Cpu_Ticks prev_cpu;
    std::vector<Top_Cpu_Ticks> prev_cpus;
    int64_t prev_time_us = 0;
    uint64_t prev_net_rx = 0, prev_net_tx = 0;
    std::unordered_map<int64_t, Top_Prev> prev_procs, next_procs;
    Top_Cpu_Ticks cpu_delta;
    std::vector<Top_Cpu_Ticks> cpus_delta;
    int64_t elapsed_us = 0;
    double net_rx_rate = 0, net_tx_rate = 0, io_read_sum = 0, io_write_sum = 0;
    int64_t tasks_total = 0, tasks_running = 0, tasks_sleeping = 0, tasks_stopped = 0,
            tasks_zombie = 0;
    std::vector<int64_t> view;
    std::unordered_map<int64_t, std::string> cmdline_cache;

    // The live view.
    uint8_t screen = 0;
    bool quit = false, repaint_all = true;
    int64_t cols = 80, rows = 24;
    int32_t sel = 0;
    int64_t scroll_row = 0, cmd_scroll = 0;
    bool detail = false;
    float hist[60] = {};
    int64_t hist_count = 0;
    int32_t hist_id = 0;
    Top_Mem_Detail mem_detail;
    std::string msg, locate;
    bool prompt_on = false;
    std::string prompt_label, prompt_text;
    int64_t prompt_cursor = 0;
    int64_t fld_cursor = 0;
    bool fld_moving = false;
    int32_t own_id = 0;
    bool styled = false, rich_colour = false;
    bool sample_now = false; // a key asked for a new sample at once
    int64_t status_row = 0, header_row = 0, first_row = 0, page_rows = 0;
    std::vector<Top_Span> spans;
    std::vector<std::string> written; // the line last written to each screen row
    bool cursor_shown = false;
    int64_t cursor_row = -1, cursor_col = -1;

    // The terminal.
    termios saved_termios{};
    bool raw_on = false, mouse_on = false;
    unsigned char in_buf[512] = {};
    int64_t in_len = 0;
    int in_fd = 0, out_fd = 1;
};

// ---- Samples, rates and the view (top_view.cpp) ---------------------------------------------
bool top_take_sample(Top_State& t);
void top_compute(Top_State& t);
void top_select_view(Top_State& t);
void top_make_tree(Top_State& t);
void top_visible_fields(std::vector<Top_Fld>& out, const Top_State& t);
std::string top_cmd_for(Top_Proc& p, Top_State& t);
const Top_Proc* top_find(const Top_State& t, int32_t id);

// ---- Lines and cells (top_view.cpp) ----------------------------------------------------------
std::string_view top_style_sgr(Top_Style s, const Top_State& t);
Top_Line tl_make(int64_t width);
void tl_put(Top_Line& l, std::string_view text, Top_Style s, const Top_State& t);
void tl_pad(Top_Line& l, Top_Style s, const Top_State& t);
std::string top_cpu_line(std::string_view label, const Top_Cpu_Ticks& ticks, int64_t width,
                         const Top_State& t);
std::vector<std::string> top_summary(const Top_State& t);
std::string top_header(const std::vector<Top_Fld>& cols, const Top_State& t);
std::string top_row(Top_Proc& p, const std::vector<Top_Fld>& cols, bool batch, bool selected,
                    Top_State& t);
std::string top_fi(int64_t width, int64_t v);
std::string top_ff(int64_t width, int decimals, double v);
std::string top_scale_kib(uint64_t kib, int64_t width, int64_t scale);
std::string top_size_text(double bytes);
int64_t top_text_width(std::string_view text);
// The uptime text of the summary's first line.
std::string top_uptime_text(double uptime);
// The text lower-cased (simple Unicode mappings), for the search and locate filters.
std::string top_lower(std::string_view text);
// A name with control characters shown as escapes (\n, \t, \x1b ...), so a process cannot write
// to the terminal through its name.
std::string top_safe_text(std::string_view text);

// ---- Front and files (cmd_top.cpp) -----------------------------------------------------------

// A decimal whole number with an optional sign (no base prefix, no "_"), as options, toprc
// values and the live view's prompts give them.
bool top_read_int(std::string_view s, int64_t& out);
void top_rc_apply(Top_Cfg& c, std::string_view text);
std::string top_rc_text(const Top_Cfg& c);
std::string top_rc_write(Tool_Ctx& cx, const Top_Cfg& c);
std::string top_config_path(Tool_Ctx& cx, std::string_view file);
void top_session_load(Tool_Ctx& cx, Top_State& t, bool user_from_args);
void top_session_save(Tool_Ctx& cx, const Top_State& t);
int top_batch(Tool_Ctx& cx, Top_State& t);

// ---- Live view (top_ui.cpp) ------------------------------------------------------------------
int top_char(Tool_Ctx& cx, Top_State& t, bool user_from_args);
// The main screen's lines (and the prompt's cursor column, -1 for none).
std::vector<std::string> top_main_lines(Top_State& t, int64_t& cursor_col);
std::vector<std::string> top_help_lines(const Top_State& t);
std::vector<std::string> top_fields_lines(const Top_State& t);
void top_present(Tool_Ctx& cx, Top_State& t, const std::vector<std::string>& lines,
                 int64_t cursor_row, int64_t cursor_col);
// Handles one main-screen key; for tests and the loop.
void top_main_key(Tool_Ctx& cx, Top_State& t, const Top_Event& e);
void top_refilter(Top_State& t);
void top_select_row(Top_State& t, int64_t i);
void top_move_sel(Top_State& t, int64_t k);
// The signal a kill answer names (empty: 15); -1 when it names none.
int top_signal_of(std::string_view answer);
// Sends sig to the process shown as (id, start_ticks) only when that pid still belongs to it.
// Returns 0 or the error number (ESRCH when the pid now belongs to another process).
int top_send_signal(const Top_State& t, int32_t id, int sig);

// ---- Terminal (top_term_posix.cpp) -----------------------------------------------------------
bool top_term_start(Tool_Ctx& cx, Top_State& t);
void top_term_raw(Top_State& t);
void top_term_restore(Tool_Ctx& cx, Top_State& t);
Top_Event csi_event(Tool_Ctx& cx, Top_State& t, int64_t limit_ms);
// Decodes one event from the bytes already read (no waiting, no reading).
Top_Event top_decode(Tool_Ctx& cx, Top_State& t);
void top_in_drop(Top_State& t, int64_t n);
void top_signal_flags_clear();
// Writes the bytes to the terminal at once.
void top_term_write(Tool_Ctx& cx, Top_State& t, std::string_view bytes);

} // namespace kt
