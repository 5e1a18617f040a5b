// The window program under Xvfb with openbox, driven as a person would drive it: its input and
// its tabs. The key road into a raw-tty hex logger in the first split, keys answered late or not
// at all, the history panel picking a command and the jump list, a busy tab's close asking
// first; the mouse: reports to a program byte for byte as xterm sends them, selection, copy and
// paste with the desktop's clipboard, input while the split floods, links and the text size,
// clicks on the dividers and the tab strip, the defaults, a held click, the wheel, the window's
// title and the scroll trace. The drives of keys and clicks are tables of steps, each waiting
// for the session.ini line that shows it done (kivoterm_window.h).
#include "src/app/program/test/kivoterm_window.h"

#include <set>

#include "history/jump.h"
#include "history/store.h"

namespace {

using namespace kivo_window;

// Reads each byte the program gets from its raw terminal and appends it as two hex digits and a
// blank to the file, at once.
constexpr const char* hex_logger = R"(import os, sys, termios, tty
out = open(sys.argv[1], "a", buffering=1)
tty.setraw(0)
out.write("ready\n")
while True:
    b = os.read(0, 1)
    if not b:
        break
    out.write(b.hex() + " ")
    out.flush()
)";

// The processor time the process has used, in clock ticks (user and system, every thread).
long cpu_ticks(pid_t pid) {
    std::string stat = kivo_test::file_text("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(") ");
    long user = 0, sys = 0;
    if (close == std::string::npos ||
        std::sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld",
                    &user, &sys) != 2)
        return -1;
    return user + sys;
}

// Whether the shell of that process waits for its next line: asleep, and the terminal's
// foreground process group its own (a command it runs would have the terminal).
bool reads_at_prompt(pid_t pid) {
    std::string stat = kivo_test::file_text("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    char state = 0;
    long ppid = 0, pgrp = 0, session = 0, tty = 0, tpgid = 0;
    return std::sscanf(stat.c_str() + close + 1, " %c %ld %ld %ld %ld %ld", &state, &ppid, &pgrp,
                       &session, &tty, &tpgid) == 6 &&
           state == 'S' && tpgid == pgrp;
}

// The program's side of the mouse: a raw-tty logger that asks for its cell size, then takes
// its mouse mode (or a line of text to show) from a command file, acknowledges each in its log
// and logs every byte it gets as hex.
constexpr const char* mouse_logger = R"(import os, sys, time, tty, select, threading
log = open(sys.argv[1], "a", buffering=1)
command_file = sys.argv[2]
tty.setraw(0)
os.write(1, b"\033[?25l\033[H\033[2J\033[16t")
got = b""
while not got.endswith(b"t"):
    got += os.read(0, 1)
log.write("cell " + got[2:-1].decode() + "\n")
last = ""
while True:
    r, _, _ = select.select([0], [], [], 0.05)
    if r:
        b = os.read(0, 4096)
        if not b:
            break
        log.write(" ".join("%02x" % c for c in b) + " ")
        log.flush()
        continue
    try:
        command = open(command_file).read()
    except OSError:
        continue
    if command == last or not command.endswith("\n"):
        continue
    last = command
    word, _, arg = command.split("\n")[0].strip().partition(" ")
    if word == "mode":
        os.write(1, b"\033[?9;1000;1002;1003;1006;1015l")
        if arg:
            os.write(1, b"\033[?" + arg.encode() + b"h")
    elif word == "text":
        row, _, text = arg.partition(" ")
        os.write(1, b"\033[" + row.encode() + b";1H" + text.encode())
    elif word == "link":
        row, _, address = arg.partition(" ")
        os.write(1, b"\033[" + row.encode() + b";1H\033]8;;" + address.encode() +
                 b"\033\\here\033]8;;\033\\")
    elif word == "title":
        os.write(1, b"\033]2;" + arg.encode() + b"\007")
    elif word == "lines":
        os.write(1, b"\033[2J\033[H" + b"".join(b"line %d\r\n" % i for i in range(1, int(arg) + 1)))
    elif word == "flood":
        def flood(seconds):
            end, n = time.time() + seconds, 0
            while time.time() < end:
                n += 1
                os.write(1, b"\033[32mflood\033[m line %d of output beside the input\r\n" % n)
                time.sleep(0.001)
        threading.Thread(target=flood, args=(float(arg),), daemon=True).start()
    elif word == "size":
        cols, rows = os.get_terminal_size(0)
        log.write("\ncolumns %d rows %d" % (cols, rows))
    log.write("\n" + command.replace("\n", " ").strip() + " done\n")
)";

std::string hex_of(std::string_view bytes) {
    std::string out;
    char two[4];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x ", c);
        out += two;
    }
    return out;
}

// Reports as xterm sends them: the legacy form (X10, normal, button and any-event modes), SGR
// and urxvt. Column and row are zero-based.
std::string report_legacy(int code, int col, int row) {
    return hex_of(std::string("\033[M") + char(32 + code) + char(33 + col) + char(33 + row));
}

std::string report_sgr(int code, int col, int row, bool press) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "\033[<%d;%d;%d%c", code, col + 1, row + 1, press ? 'M' : 'm');
    return hex_of(buf);
}

std::string report_urxvt(int code, int col, int row) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "\033[%d;%d;%dM", code + 32, col + 1, row + 1);
    return hex_of(buf);
}

// A program in a window that runs the mouse logger: its commands and what it got for
// xdotool actions, and the cell under a point found by clicking it in SGR mode.
struct Logged {
    const Desktop& d;
    std::string id, log, commands;
    int serial = 0;
    int cell_w = 0, cell_h = 0;
    int x = 200, y = 120, col = -1, row = -1;
    // Waits for the logger's cell size; false when it never came.
    bool ready() {
        if (!wait_for([&] { return kivo_test::file_text(log).find("cell ") != std::string::npos; },
                      20000))
            return false;
        return std::sscanf(kivo_test::file_text(log).c_str(), "cell 6;%d;%d", &cell_h, &cell_w) ==
               2;
    }
    bool command(const std::string& c) {
        // Numbered, so that each is new to the logger and its answer cannot be an old one.
        std::string ack = " " + std::to_string(++serial) + " done\n";
        if (!base::write_file_atomic(commands, c + "\n" + std::to_string(serial) + "\n", 0644))
            return false;
        return wait_for([&] { return kivo_test::file_text(log).ends_with(ack); }, 30000);
    }
    // `ms` bounds the wait for the expected end: long for bytes that must come, short for an
    // end that must not.
    std::string got_for(const std::string& actions, const std::string& expect_end, int ms = 30000) {
        size_t before = kivo_test::file_text(log).size();
        d.xdotool("windowactivate --sync " + id);
        d.xdotool(actions);
        // Nothing expected: the actions only need to have been taken.
        if (!expect_end.empty())
            wait_for([&] { return kivo_test::file_text(log).substr(before).ends_with(expect_end); },
                     ms);
        // Bytes that follow the expected ones, which must not come, are caught with them.
        const size_t got = kivo_test::file_text(log).size();
        never_within([&] { return kivo_test::file_text(log).size() != got; }, trailing_bytes_ms);
        return kivo_test::file_text(log).substr(before);
    }
    std::string move_to(int px, int py) const {
        return "mousemove --window " + id + " " + std::to_string(px) + " " + std::to_string(py) +
               " ";
    }
    bool find_cell() {
        if (!command("mode 1000;1006")) return false;
        // The program has asked for reports, but a hosted split's window learns the mode with
        // the next frame from the session host: on a loaded machine the first click can still
        // be the window's own (a click that selects nothing), so it is tried again.
        bool found = false;
        for (int attempt = 0; attempt < 3 && !found; ++attempt) {
            std::string hex = got_for(move_to(x, y) + "click 1", "6d ");
            std::string bytes;
            for (size_t i = 0; i + 2 <= hex.size(); i += 3)
                bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
            found = std::sscanf(bytes.c_str(), "\033[<0;%d;%dM", &col, &row) == 2;
        }
        if (!found) return false;
        --col, --row;
        // So the next click is a click of its own.
        past_double_click();
        return true;
    }
};

// The mouse logger's record for kivoterm started in these homes.
Logged mouse_logged(const Desktop& d, const Homes& h) {
    return {d, "", h.home.path + "/mouse.log", h.home.path + "/commands"};
}

// kivoterm started with the mouse logger as its split's program under these settings, its
// window shown and the logger's cell size read; or why not.
testing::AssertionResult logger_started(const Desktop& d, const Homes& h, Program& p, Logged& k,
                                        const std::string& kivorc = {}) {
    if (!base::write_file_atomic(h.home.path + "/mlog.py", mouse_logger, 0644))
        return testing::AssertionFailure() << "the logger could not be written";
    p.begin(d, {"-e", "/usr/bin/python3", h.home.path + "/mlog.py", k.log, k.commands}, kivorc);
    k.id = d.window_id();
    if (k.id.empty()) return testing::AssertionFailure() << "no window shown: " << p.end().err;
    if (!k.ready()) return testing::AssertionFailure() << p.end().err;
    return testing::AssertionSuccess();
}

struct Mouse_Row {
    const char* mode;
    std::string actions, want;
};

// The rows for the cell under (x, y) of the program: the actions and the bytes xterm sends.
std::vector<Mouse_Row> mouse_rows(const Logged& l) {
    int col = l.col, row = l.row;
    std::string at = l.move_to(l.x, l.y), one_right = l.move_to(l.x + l.cell_w, l.y),
                two_right = l.move_to(l.x + 2 * l.cell_w, l.y);
    return {
        {"1000;1006", at + "click 1",
         report_sgr(0, col, row, true) + report_sgr(0, col, row, false)},
        {"1000;1006", at + "click 2",
         report_sgr(1, col, row, true) + report_sgr(1, col, row, false)},
        {"1000;1006", at + "click 3",
         report_sgr(2, col, row, true) + report_sgr(2, col, row, false)},
        {"1000;1006", at + "click 4 click 5",
         report_sgr(64, col, row, true) + report_sgr(65, col, row, true)},
        {"1000", at + "click 1", report_legacy(0, col, row) + report_legacy(3, col, row)},
        {"1000", at + "click 4", report_legacy(64, col, row)},
        {"9", at + "click 1", report_legacy(0, col, row)},
        {"1000;1015", at + "click 1", report_urxvt(0, col, row) + report_urxvt(3, col, row)},
        {"1002;1006", at + "mousedown 1 " + two_right + "mouseup 1",
         report_sgr(0, col, row, true) + report_sgr(32, col + 2, row, true) +
             report_sgr(0, col + 2, row, false)},
        // Motion is reported on a cell other than the last report's (the drag's release).
        {"1003;1006", one_right + "sleep 0.2 " + two_right,
         report_sgr(35, col + 1, row, true) + report_sgr(35, col + 2, row, true)},
        {"1000;1006", at + "keydown shift click 1 keyup shift", ""},
    };
}

// Settings that hand every button, a plain click and each wheel notch to the program, as
// xterm does.
constexpr const char* every_button_to_the_program =
    "right_click = program\nmiddle_click = program\ndrag_selects = off\n"
    "multi_click_select = never\nwheel_lines = 1\n";

// Runs the rows in the logged program; what it got for each.
std::vector<std::string> mouse_rows_run(Logged& l) {
    std::vector<std::string> got;
    for (const Mouse_Row& r : mouse_rows(l)) {
        // From a known place, then the mode; clicks a double-click time apart.
        l.d.xdotool(l.move_to(l.x, l.y));
        past_double_click();
        if (!l.command(std::string("mode ") + r.mode)) {
            got.push_back("(the logger did not take the mode)");
            continue;
        }
        // A row that wants nothing waits for an end that never comes: what it proves is that
        // no report comes in that time.
        got.push_back(r.want.empty() ? l.got_for(r.actions, "xx", unchanged_ms)
                                     : l.got_for(r.actions, r.want));
    }
    return got;
}

TEST_F(KivotermWindow, KeyRoad) {
    struct Case {
        const char* what;
        const char* keys; // xdotool key names
        const char* bytes;
        int tabs_added;
    };
    const Case cases[] = {
        {"ctrl+c with no selection", "ctrl+c", "03 ", 0}, {"shift+a", "shift+a", "41 ", 0},
        {"ctrl+b ctrl+b", "ctrl+b ctrl+b", "02 ", 0},     {"ctrl+b c", "ctrl+b c", "", 1},
        {"ctrl+shift+t", "ctrl+shift+t", "", 1},
    };
    for (const char* kivorc : {"tmux_keys = on\n", "tmux_keys = on\nkey.copy = Ctrl+Shift+T\n"}) {
        bool rebound = std::string(kivorc).find("key.copy") != std::string::npos;
        SCOPED_TRACE(kivorc);
        Homes h;
        Program p(h);
        p.begin(d, {}, kivorc);
        std::string log = p.h.home.path + "/keys.log";
        ASSERT_TRUE(base::write_file_atomic(p.h.home.path + "/log.py", hex_logger, 0644));
        std::string id = d.window_id();
        ASSERT_FALSE(id.empty()) << "no window shown: " << p.end().err;
        ASSERT_TRUE(p.saved("win.0.tabs", "1"));
        // Typed once the split's shell runs in the session host.
        ASSERT_TRUE(p.hosted()) << kivo_test::file_text(p.session);
        p.type(d, id, "/usr/bin/python3 log.py keys.log");
        ASSERT_TRUE(wait_for([&] { return kivo_test::file_text(log) == "ready\n"; }, 30000))
            << "the logger did not start";
        int tabs = 1;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            bool taken_by_copy = rebound && std::string(c.keys) == "ctrl+shift+t";
            size_t before = kivo_test::file_text(log).size();
            int added = taken_by_copy ? 0 : c.tabs_added;
            if (added) {
                tabs += added;
                // The first tab again: its split has the logger, and the next keys go to it
                // only once it shows again.
                const Step new_tab[] = {
                    {c.what, {keys(c.keys)}, "win.0.tabs", std::to_string(tabs)},
                    {"the logger's tab again", {keys("ctrl+1")}, "win.0.tab.active", "0"},
                };
                EXPECT_TRUE(drive(p, id, new_tab));
            } else {
                d.keys(id, c.keys);
                // A marker key after the keys: its byte shows that all before it arrived.
                d.keys(id, "z");
                wait_for([&] { return kivo_test::file_text(log).ends_with("7a "); }, 30000);
            }
            std::string got = kivo_test::file_text(log).substr(before);
            if (!added && got.ends_with("7a ")) got.resize(got.size() - 3);
            EXPECT_EQ(got, c.bytes);
        }
        EXPECT_EQ(value_of(kivo_test::file_text(p.session), "win.0.tabs"), std::to_string(tabs));
        Ran r = p.end();
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// After a key the window's loop looks for its answer a short while without sleeping (the
// split's output read by the loop, without the session host): answers that come well after
// that still reach the terminal, each read, parsed and answered in turn, and keys a program
// answers nothing cost the window no more than that short look each.
TEST_F(KivotermWindow, KeysAnsweredLateAndNotAtAll) {
    Homes h;
    Program p(h);
    p.more_env = {"KIVOTERM_TEST_NO_HOST=1"};
    const std::string log = h.home.path + "/answers";
    constexpr const char* late = R"(import os, sys, time, tty
tty.setraw(0)
log = open(sys.argv[1], "w")
log.write("ready\n")
log.flush()
while True:
    for c in os.read(0, 256):
        if c == ord("l"):
            time.sleep(0.005)
            os.write(1, b"late\033[6n")
        elif c == ord("R"):
            log.write("R")
            log.flush()
)";
    ASSERT_TRUE(base::write_file_atomic(h.home.path + "/late.py", late, 0644));
    std::string id;
    ASSERT_TRUE(
        shown(p, id, {"-e", "/usr/bin/python3", h.home.path + "/late.py", log}, "blink_ms = 0\n"));
    ASSERT_TRUE(wait_for([&] { return kivo_test::file_text(log) == "ready\n"; }, 30000))
        << p.end().err;
    const int n = 30;
    std::string keys;
    for (int i = 0; i < n; ++i) keys += "l ";
    d.keys(id, keys);
    EXPECT_TRUE(wait_for(
        [&] { return kivo_test::file_text(log) == "ready\n" + std::string(n, 'R'); }, 30000))
        << kivo_test::file_text(log);
    // Keys 120 ms apart: a look that went on past its bound would take most of each gap.
    keys.clear();
    for (int i = 0; i < n; ++i) keys += "q ";
    long before = cpu_ticks(p.child.pid);
    d.keys(id, keys);
    long used = cpu_ticks(p.child.pid) - before;
    long per_s = sysconf(_SC_CLK_TCK);
    std::printf("processor time for %d keys answered by nothing: %.0f ms\n", n,
                1000.0 * (double)used / (double)per_s);
    EXPECT_GE(before, 0);
    EXPECT_LT(used, per_s * n * 8 / 1000) << "more than 8 ms a key";
    EXPECT_EQ(kivo_test::file_text(log), "ready\n" + std::string(n, 'R'))
        << "nothing answered the q keys";
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
}

// The history panel over a split: Ctrl+R with text typed at the prompt opens it with that text
// as the query and draws rows over the split (kept as history_panel.png in the temporary folder);
// Enter clears the prompt and runs the chosen command, Tab types it without running it, Escape
// closes the panel. Then the jump list: "j" and a word typed at the prompt show the ranked folders
// of jump.db under the line (the shot is kept as jump_list.png in the temporary folder); Escape
// closes it until the line changes; Up picks the last folder and Down the first, and Enter replaces
// the line with a jump there.
TEST_F(KivotermWindow, HistoryPanelAndJumpList) {
    Homes h;
    std::string best = h.home.path + "/work/proj-a", other = h.home.path + "/old/proj-b";
    fs::create_directories(best);
    fs::create_directories(other);
    fs::create_directories(h.home.path + "/data");
    std::string now = std::to_string(time(nullptr));
    ASSERT_TRUE(base::write_file_atomic(h.home.path + "/data/jump.db",
                                        "kivoterm-jump 1\n9.000\t" + now + "\t" + best +
                                            "\n2.000\t" + now + "\t" + other + "\n",
                                        0644));
    Program p(h);
    // No load meters: their figures move between the pictures compared.
    std::string id;
    ASSERT_TRUE(
        shown(p, id, {}, "shell = " KIVO_BIN_DIR "/kivosh\nblink_ms = 0\nsystem_meters = off\n"));
    std::string ran = h.home.path + "/ran";
    auto lines = [&] {
        std::string t = kivo_test::file_text(ran);
        return std::count(t.begin(), t.end(), '\n');
    };
    ASSERT_TRUE(wait_for(
        [&] {
            p.type(d, id, "echo alpha-first >> " + ran);
            return wait_for([&] { return lines() > 0; }, 3000);
        },
        30000));
    ASSERT_EQ(lines(), 1) << kivo_test::file_text(ran);
    p.type(d, id, "echo beta-second >> " + ran);
    ASSERT_TRUE(wait_for([&] { return lines() == 2; }, 30000)) << kivo_test::file_text(ran);
    // The runs reach the history.
    ASSERT_TRUE(wait_for(
        [&] {
            history::History now;
            bool both =
                history::history_open(now, h.home.path + "/data/history.log") &&
                history::unique_of(now.index, "echo beta-second >> " + ran) != history::no_row;
            history::history_close(now);
            return both;
        },
        30000));
    auto shot = [&](const std::string& name) {
        std::string file = h.home.path + "/" + name + ".png";
        window_shot(d, id, file);
        return file;
    };
    auto differ = pixels_differ;
    // A shot once the window shows what `ok` asks of it (within 30 s); the last one taken.
    auto shot_until = [&](const std::string& name, auto&& ok) {
        std::string file;
        wait_for(
            [&] {
                file = shot(name);
                return ok(file);
            },
            30000);
        return file;
    };
    // The same, once the screen has stopped changing (gap_ms between the shots compared): the
    // jump list follows the typed line as the shell reports it, and fades in and out, in few
    // frames on a loaded machine.
    auto settled_until = [&](const std::string& name, auto&& ok, int gap_ms = 0) {
        std::string file = h.home.path + "/" + name + ".png";
        settled_shot(d, id, file, ok, gap_ms);
        return file;
    };
    // Typed text before the cursor becomes the query; Enter runs the one row that matches it.
    d.xdotool("windowactivate --sync " + id);
    const std::string prompt = settled_until(
        "prompt", [](auto&) { return true; }, 300);
    d.xdotool("type --delay 30 'echo alph'");
    // The typed line on the screen, which has come to rest.
    std::string before = settled_until(
        "before", [&](auto& f) { return differ(prompt, f) > 50; }, 300);
    d.keys(id, "ctrl+r");
    std::string open = shot_until("open", [&](auto& f) { return differ(before, f) > 2000; });
    EXPECT_GT(differ(before, open), 2000) << "the panel is not drawn";
    std::error_code kept;
    fs::copy_file(open, fs::temp_directory_path() / "history_panel.png",
                  fs::copy_options::overwrite_existing, kept);
    d.keys(id, "Return");
    ASSERT_TRUE(wait_for([&] { return lines() == 3; }, 30000)) << kivo_test::file_text(ran);
    EXPECT_EQ(kivo_test::file_text(ran), "alpha-first\nbeta-second\nalpha-first\n");
    // A query typed into the panel; Tab leaves the command at the prompt, Return runs it there.
    // First the prompt back after the run, the screen at rest.
    const std::string ran_shot = settled_until(
        "ran", [](auto&) { return true; }, 300);
    d.keys(id, "ctrl+r");
    d.xdotool("type --delay 30 beta");
    const std::string queried = settled_until(
        "queried", [&](auto& f) { return differ(ran_shot, f) > 2000; }, 300);
    d.keys(id, "Tab");
    // The panel gone, the command at the prompt and not run.
    settled_until(
        "tabbed", [&](auto& f) { return differ(queried, f) > 2000; }, 300);
    EXPECT_TRUE(never_within([&] { return lines() != 3; }, unchanged_ms)) << "Tab ran the command";
    d.keys(id, "Return");
    ASSERT_TRUE(wait_for([&] { return lines() == 4; }, 30000)) << kivo_test::file_text(ran);
    EXPECT_EQ(kivo_test::file_text(ran), "alpha-first\nbeta-second\nalpha-first\nbeta-second\n");
    // Escape closes the panel and leaves the prompt as it was (the prompt back after the run).
    std::string idle = settled_until(
        "idle", [](auto&) { return true; }, 300);
    d.keys(id, "ctrl+r");
    std::string again = shot_until("again", [&](auto& f) { return differ(idle, f) > 2000; });
    EXPECT_GT(differ(idle, again), 2000) << "the panel is not drawn";
    d.keys(id, "Escape");
    std::string closed = shot_until("closed", [&](auto& f) { return differ(idle, f) < 200; });
    EXPECT_LT(differ(idle, closed), 200) << "the panel stayed";
    // The jump list, with a j that notes where it was asked to go.
    std::string jumped = h.home.path + "/jumped";
    p.type(d, id, "j() { echo \"$*\" > " + jumped + "; }");
    idle = settled_until(
        "idle2", [](auto&) { return true; }, 300);
    d.xdotool("type --delay 30 'j proj'");
    std::string list = settled_until("list", [&](auto& f) { return differ(idle, f) > 300; });
    const int list_change = differ(idle, list);
    EXPECT_GT(list_change, 300) << "the jump list is not drawn";
    fs::copy_file(list, fs::temp_directory_path() / "jump_list.png",
                  fs::copy_options::overwrite_existing, kept);
    // Escape closes it and it stays closed; one more character asks again.
    d.keys(id, "Escape");
    // Gone, and still gone 700 ms later.
    std::string dismissed = settled_until(
        "dismissed", [&](auto& f) { return differ(list, f) > 300; }, 700);
    EXPECT_GT(differ(list, dismissed), 300) << "Escape left the jump list, or it came back";
    d.xdotool("type --delay 30 ' '");
    std::string asked = settled_until("asked", [&](auto& f) { return differ(dismissed, f) > 300; });
    EXPECT_GT(differ(dismissed, asked), 300) << "the changed line did not ask again";
    // Up from no choice picks the last folder; Enter jumps there.
    d.keys(id, "Up Return");
    ASSERT_TRUE(wait_for([&] { return fs::exists(jumped); }, 30000));
    EXPECT_EQ(kivo_test::file_text(jumped), other + "\n");
    fs::remove(jumped);
    // The prompt back after the jump, then the list of the line typed again.
    std::string back = settled_until(
        "back", [](auto&) { return true; }, 300);
    d.xdotool("type --delay 30 'j proj'");
    // The list itself, not the typed line alone: about as large a change as the first list made.
    settled_until(
        "listed", [&](auto& f) { return differ(back, f) > list_change * 3 / 4; }, 300);
    d.keys(id, "Down Return");
    ASSERT_TRUE(wait_for([&] { return fs::exists(jumped); }, 30000));
    EXPECT_EQ(kivo_test::file_text(jumped), best + "\n");
    p.end();
}

// Closing a tab whose program runs a job asks first (the card opens on Close, Tab moves to
// Cancel); a tab at its shell's prompt closes at once. Former fault: a busy tab closed at once.
TEST_F(KivotermWindow, BusyTabCloseAsksFirst) {
    Homes h;
    Program p(h);
    // A steady cursor and no load meters, so the screen comes to rest between the steps.
    std::string id;
    ASSERT_TRUE(shown(p, id, {}, "blink_ms = 0\nsystem_meters = off\n"));
    const Step new_tab[] = {{"a new tab", {keys("ctrl+shift+t")}, "win.0.tabs", "2"}};
    ASSERT_TRUE(drive(p, id, new_tab));
    std::string ran = h.home.path + "/started";
    // Typed again until it runs: a line typed before the new shell reads lands in part. It has
    // no quotes, so a part cannot leave the shell waiting for a closing one.
    ASSERT_TRUE(wait_for(
        [&] {
            p.type(d, id, "touch $HOME/started; sleep 100");
            return wait_for([&] { return fs::exists(ran); }, 3000);
        },
        60000));
    auto tabs_now = [&] { return value_of(kivo_test::file_text(p.session), "win.0.tabs"); };
    const std::string calm = h.home.path + "/calm.png", card = h.home.path + "/card.png",
                      gone = h.home.path + "/gone.png";
    ASSERT_TRUE(settled_shot(
        d, id, calm, [](auto&) { return true; }, 300));
    // The card is a few hundred pixels of the window.
    auto card_shown = [&](const std::string& f) { return pixels_differ(calm, f) > 1000; };
    d.keys(id, "ctrl+shift+w");
    ASSERT_TRUE(settled_shot(d, id, card, card_shown, 300)) << "no card, and " << tabs_now();
    EXPECT_TRUE(never_within([&] { return tabs_now() != "2"; }, unchanged_ms))
        << "closed without asking";
    // The card opens on Close; Tab reaches Cancel, and Enter there closes nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(card_settle_ms));
    d.keys(id, "Tab Return");
    EXPECT_TRUE(settled_shot(
        d, id, gone, [&](auto& f) { return pixels_differ(calm, f) < 200; }, 300))
        << "Cancel left the card";
    EXPECT_TRUE(never_within([&] { return tabs_now() != "2"; }, unchanged_ms))
        << "Cancel closed the busy tab";
    d.keys(id, "ctrl+shift+w");
    ASSERT_TRUE(settled_shot(d, id, card, card_shown, 300)) << "no card the second time";
    std::this_thread::sleep_for(std::chrono::milliseconds(card_settle_ms));
    const Step close_it[] = {{"Enter on Close", {keys("Return")}, "win.0.tabs", "1"}};
    EXPECT_TRUE(drive(p, id, close_it));
    // At its prompt the shell is not busy: another new tab closes at once. The new shell
    // says its process; it is at its prompt once it reads the terminal as its foreground
    // process and the window has drawn that prompt (its marks come with it).
    ASSERT_TRUE(drive(p, id, new_tab));
    const std::string shell = shell_pid(p, d, id, "second.txt");
    ASSERT_FALSE(shell.empty());
    EXPECT_TRUE(wait_for([&] { return reads_at_prompt(std::stoi(shell)); }, 30000));
    ASSERT_TRUE(settled_shot(
        d, id, calm, [](auto&) { return true; }, 300));
    const Step close_idle[] = {{"the idle tab closed", {keys("ctrl+shift+w")}, "win.0.tabs", "1"}};
    EXPECT_TRUE(drive(p, id, close_idle));
}

// Mouse reports byte for byte as xterm sends them for the same pointer actions under the same
// display, with the settings that hand every button to the program (a shift click reaches no
// program in either); then, in kivoterm, a double click selects a word, Ctrl+Shift+C copies it
// and Ctrl+Shift+V pastes it back (the private clipboard of test runs), and Ctrl+C with a
// selection copies it and sends nothing, without one it sends 0x03.
TEST_F(KivotermWindow, MouseReportsAndSelection) {
    Homes h;
    Program p(h);
    Logged k = mouse_logged(d, h);
    ASSERT_TRUE(logger_started(d, h, p, k, every_button_to_the_program));
    ASSERT_TRUE(k.find_cell()) << kivo_test::file_text(k.log);
    std::vector<Mouse_Row> rows = mouse_rows(k);
    std::vector<std::string> got = mouse_rows_run(k);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(got[i], rows[i].want)
            << "kivoterm, mode " << rows[i].mode << ": " << rows[i].actions;

    // The same rows in xterm, the reference for the bytes.
    if (kivo_test::command_output("command -v xterm").empty()) {
        ADD_FAILURE() << "xterm is not installed: the rows were not compared with it";
    } else {
        Logged x{d, "", h.home.path + "/xterm.log", h.home.path + "/xterm-commands"};
        std::string script = h.home.path + "/mlog.py";
        pid_t xterm = fork();
        if (xterm == 0) {
            int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            setenv("DISPLAY", d.x.display.c_str(), 1);
            // Window operations allowed, so it answers the logger's question for its cell size.
            execlp("xterm", "xterm", "-xrm", "XTerm*allowWindowOps: true", "-geometry",
                   "80x24+300+200", "-title", "xterm-peer", "-e", "/usr/bin/python3",
                   script.c_str(), x.log.c_str(), x.commands.c_str(), (char*)nullptr);
            _exit(127);
        }
        x.id = d.window_id("^xterm-peer$");
        if (x.id.empty() || !x.ready() || !x.find_cell()) {
            ADD_FAILURE() << "xterm did not run the logger: " << kivo_test::file_text(x.log);
        } else {
            std::vector<Mouse_Row> xrows = mouse_rows(x);
            std::vector<std::string> xgot = mouse_rows_run(x);
            for (size_t i = 0; i < xrows.size(); ++i)
                EXPECT_EQ(xgot[i], xrows[i].want)
                    << "xterm, mode " << xrows[i].mode << ": " << xrows[i].actions;
        }
        if (xterm > 0) {
            kill(xterm, SIGTERM);
            waitpid(xterm, nullptr, 0);
        }
    }

    // Selection and copy, with no mode: the word under the pointer.
    ASSERT_TRUE(k.command("mode"));
    ASSERT_TRUE(k.command("text " + std::to_string(k.row + 1) + " alpha beta gamma"));
    std::string on_beta = k.move_to(k.x + int((7.5 - k.col) * k.cell_w), k.y);
    std::string text =
        k.got_for(on_beta + "click --repeat 2 --delay 80 1 key ctrl+shift+c key ctrl+shift+v",
                  hex_of("beta"));
    EXPECT_EQ(text, hex_of("beta"));
    std::string on_gamma = k.move_to(k.x + int((13.5 - k.col) * k.cell_w), k.y);
    text = k.got_for(on_gamma + "click --repeat 2 --delay 80 1 key ctrl+c key ctrl+shift+v",
                     hex_of("gamma"));
    EXPECT_EQ(text, hex_of("gamma"));
    text = k.got_for("key ctrl+c", "03 ");
    EXPECT_EQ(text, "03 ");
    // The desktop's clipboard saw none of it.
    EXPECT_EQ(d.run_here("xclip -o -selection clipboard 2>/dev/null"), "");
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
}

// Keys, clicks, the wheel and releases while the split's program floods the window with output:
// the loop then draws pass after pass, waking for the output more often than for the window
// system, and each event must still be handed out in the pass it comes in, not once the output
// stops (the flood lasts longer than a row may take).
TEST_F(KivotermWindow, InputWhileTheSplitFloods) {
    Homes h;
    Program p(h);
    Logged k = mouse_logged(d, h);
    ASSERT_TRUE(logger_started(d, h, p, k, every_button_to_the_program));
    ASSERT_TRUE(k.find_cell()) << kivo_test::file_text(k.log);
    ASSERT_TRUE(k.command("mode 1000;1006"));
    ASSERT_TRUE(k.command("flood 60"));
    int col = k.col, row = k.row;
    std::string at = k.move_to(k.x, k.y);
    struct Row {
        const char* what;
        std::string actions, want;
    };
    const Row rows[] = {
        {"keys", "key a key b key c", hex_of("abc")},
        {"a click, press and release", at + "click 1",
         report_sgr(0, col, row, true) + report_sgr(0, col, row, false)},
        {"the right button", at + "click 3",
         report_sgr(2, col, row, true) + report_sgr(2, col, row, false)},
        {"the wheel", at + "click 4 click 5",
         report_sgr(64, col, row, true) + report_sgr(65, col, row, true)},
        {"a held press, then keys, then its release", at + "mousedown 1 key x mouseup 1",
         report_sgr(0, col, row, true) + hex_of("x") + report_sgr(0, col, row, false)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        past_double_click();
        EXPECT_EQ(k.got_for(r.actions, r.want), r.want);
    }
    Ran end = p.end();
    EXPECT_EQ(end.status, 0) << end.err;
}

// Copy and paste through the desktop's clipboard, with xclip and xsel as the other programs:
// a copied word is what xclip reads from CLIPBOARD; text xclip puts on CLIPBOARD is pasted by
// Ctrl+Shift+V and by the middle button (not what xsel puts on PRIMARY, which xterm would
// paste there), in brackets when the program asked for bracketed paste.
TEST_F(KivotermWindow, DesktopClipboard) {
    for (const char* tool : {"xclip", "xsel"})
        if (kivo_test::command_output(std::string("command -v ") + tool).empty())
            GTEST_SKIP() << tool << " is not installed";
    Homes h;
    Program p(h);
    p.private_clipboard = false;
    Logged k = mouse_logged(d, h);
    ASSERT_TRUE(logger_started(d, h, p, k));
    ASSERT_TRUE(k.find_cell()) << kivo_test::file_text(k.log);
    ASSERT_TRUE(k.command("mode 2004"));
    ASSERT_TRUE(k.command("text " + std::to_string(k.row + 1) + " alpha beta gamma"));
    std::string on_beta = k.move_to(k.x + int((7.5 - k.col) * k.cell_w), k.y);
    k.got_for(on_beta + "click --repeat 2 --delay 80 1", "");
    k.got_for("key ctrl+shift+c", "");
    EXPECT_TRUE(
        wait_for([&] { return d.run_here("xclip -o -selection clipboard") == "beta"; }, 30000))
        << d.run_here("xclip -o -selection clipboard");
    std::string on_gamma = k.move_to(k.x + int((13.5 - k.col) * k.cell_w), k.y);
    k.got_for(on_gamma + "click --repeat 2 --delay 80 1 key ctrl+c", "");
    EXPECT_TRUE(
        wait_for([&] { return d.run_here("xclip -o -selection clipboard") == "gamma"; }, 30000));
    // Both stay behind to serve their selections, with no output of ours held open.
    d.run_here("printf 'from xclip' | xclip -i -selection clipboard >/dev/null 2>&1");
    d.run_here("printf 'from xsel' | xsel -p -i >/dev/null 2>&1");
    std::string pasted = hex_of("\033[200~from xclip\033[201~");
    EXPECT_EQ(k.got_for("key ctrl+shift+v", pasted), pasted);
    past_double_click();
    EXPECT_EQ(k.got_for(k.move_to(k.x, k.y) + "click 2", pasted), pasted);
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
}

// Control+click on a hyperlink hands its address to xdg-open (a recording stand-in first on
// the search path), a program's file that is not safe to open is not handed on; the text size
// keys write the new size to kivorc and the split's program gets the columns that fit.
TEST_F(KivotermWindow, LinksAndTextSize) {
    Homes h;
    Program p(h);
    std::string bin = h.home.path + "/bin", opened = h.home.path + "/opened";
    fs::create_directories(bin);
    ASSERT_TRUE(base::write_file_atomic(bin + "/xdg-open",
                                        "#!/bin/sh\necho \"$@\" >> '" + opened + "'\n", 0755));
    p.more_env = {"PATH=" + bin + ":/usr/bin:/bin"};
    Logged k = mouse_logged(d, h);
    ASSERT_TRUE(logger_started(d, h, p, k, "font_px = 16\n"));
    ASSERT_TRUE(k.find_cell()) << kivo_test::file_text(k.log);
    ASSERT_TRUE(k.command("mode"));
    // The first cell of the row: the link's text starts there.
    std::string on_link = k.move_to(k.x - k.col * k.cell_w + k.cell_w / 2, k.y);
    struct Case {
        std::string address;
        bool opened;
    };
    const Case cases[] = {
        {"https://kivo.example/a?b=1", true},
        {"file:///tmp/x%2Esh", false},
        {"file:///tmp/x.sh#a", false},
        {"ftp://kivo.example/a", false},
        {"file://localhost" + h.home.path + "/mlog.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        ASSERT_TRUE(k.command("link " + std::to_string(k.row + 1) + " " + c.address));
        past_double_click();
        size_t before = kivo_test::file_text(opened).size();
        k.got_for(on_link + "keydown ctrl click 1 keyup ctrl", "");
        if (c.opened) {
            EXPECT_TRUE(
                wait_for([&] { return kivo_test::file_text(opened).size() > before; }, 30000));
            EXPECT_EQ(kivo_test::file_text(opened).substr(before), c.address + "\n");
        } else {
            EXPECT_TRUE(never_within([&] { return kivo_test::file_text(opened).size() != before; },
                                     unchanged_ms))
                << kivo_test::file_text(opened).substr(before);
        }
    }
    // Text size: the setting as kivorc keeps it, and the columns the program is given.
    std::string kivorc = h.home.path + "/config/kivorc";
    auto font_px = [&] {
        std::string text = kivo_test::file_text(kivorc);
        size_t at = text.find("font_px");
        if (at == std::string::npos) return std::string();
        size_t eq = text.find('=', at), nl = text.find('\n', at);
        std::string v = text.substr(eq + 1, nl - eq - 1);
        v.erase(0, v.find_first_not_of(' '));
        return v;
    };
    auto columns = [&] {
        k.command("size");
        std::string text = kivo_test::file_text(k.log);
        size_t at = text.rfind("columns ");
        return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 8);
    };
    int at_16 = columns();
    k.got_for("key ctrl+equal ctrl+equal", "");
    EXPECT_TRUE(wait_for([&] { return font_px() == "18"; }, 30000)) << kivo_test::file_text(kivorc);
    EXPECT_TRUE(wait_for([&] { return columns() < at_16; }, 30000));
    k.got_for("key ctrl+0", "");
    EXPECT_TRUE(wait_for([&] { return font_px() == "16"; }, 30000)) << kivo_test::file_text(kivorc);
    EXPECT_TRUE(wait_for([&] { return columns() == at_16; }, 30000));
    for (int i = 0; i < 9; ++i) k.got_for("key ctrl+minus", "");
    EXPECT_TRUE(wait_for([&] { return font_px() == "8"; }, 30000)) << kivo_test::file_text(kivorc);
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
}

// The divider between two splits: a double click sets it to the middle, a drag moves it; both
// reach session.ini.
TEST_F(KivotermWindow, DividerClicks) {
    Homes h;
    Program p(h);
    std::string id;
    ASSERT_TRUE(shown(p, id, {}));
    const Step two_splits[] = {
        {"the first split", {}, "win.0.tab.0.layout", "L"},
        {"divided and the divider moved left twice",
         {keys("ctrl+shift+e alt+shift+Left alt+shift+Left")},
         "win.0.tab.0.layout",
         "R0.433(L,L)"},
    };
    ASSERT_TRUE(drive(p, id, two_splits));
    int width = 0, height = 0;
    std::string geometry = d.xdotool("getwindowgeometry " + id);
    size_t at = geometry.find("Geometry: ");
    ASSERT_NE(at, std::string::npos) << geometry;
    ASSERT_EQ(std::sscanf(geometry.c_str() + at, "Geometry: %dx%d", &width, &height), 2);
    // The gap of 8 pixels after the first split's share of the width less the gap.
    auto divider_x = [&](float ratio) { return int(ratio * float(width - 8) + 4); };
    auto on_divider = [&](float ratio) {
        return "mousemove --window " + id + " " + std::to_string(divider_x(ratio)) + " " +
               std::to_string(height / 2);
    };
    const Step clicks[] = {
        {"a double click sets it to the middle",
         {on_divider(0.433f) + " click --repeat 2 --delay 80 1"},
         "win.0.tab.0.layout",
         "R0.500(L,L)"},
        {"a drag moves it",
         {on_divider(0.5f) + " mousedown 1 " + on_divider(0.7f) + " mouseup 1"},
         "win.0.tab.0.layout",
         "R0.700(L,L)",
         true},
    };
    EXPECT_TRUE(drive(p, id, clicks));
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
}

// The tab strip at scale 1 (tabs 90 px wide from x 8, 2 px apart, the new-tab button 8 px after
// the last): its new-tab button makes a tab, a middle click closes one, a double click renames
// one in place, dragging the current tab past its neighbour's middle reorders them, and the tab
// list filtered by a typed word opens the one tab left, and the command palette runs the top row
// for the letters typed; each read back from session.ini.
TEST_F(KivotermWindow, TabStripClicks) {
    Homes h;
    Program p(h);
    // Two tabs with short names, so that both take the narrowest width whatever the face.
    const std::string dir = h.home.path;
    fs::create_directories(dir + "/state");
    ASSERT_TRUE(base::write_file_atomic(
        dir + "/state/session.ini",
        "windows=1\nwin.key=0\nwin.0.w=960\nwin.0.h=600\nwin.0.tabs=2\nwin.0.tab.active=1\n"
        "win.0.tab.0.name=a\nwin.0.tab.0.layout=L\nwin.0.tab.0.split.0=" +
            dir + "|0\nwin.0.tab.1.name=b\nwin.0.tab.1.layout=L\nwin.0.tab.1.split.0=" + dir +
            "|0\n",
        0600));
    std::string id;
    ASSERT_TRUE(shown(p, id, {}, "sessions_host = off\n", kivo_test::program, "^b( · .*)?$"));
    // At x on the strip (its middle height), then what the button does.
    auto on_strip = [&](int x, const std::string& what) {
        return "mousemove --window " + id + " " + std::to_string(x) + " 21 " + what;
    };
    const int new_tab_button = 8 + 2 * 92 + 14, third_tab = 8 + 2 * 92 + 30, first_tab = 8 + 30;
    const Step steps[] = {
        {"started on the second tab", {}, "win.0.tab.1.name", "b"},
        {"the new-tab button makes a tab",
         {on_strip(new_tab_button, "click 1")},
         "win.0.tab.2.layout",
         "L"},
        {"a middle click closes it", {on_strip(third_tab, "click 2")}, "win.0.tab.2.layout", ""},
        {"a double click renames a tab in place",
         {on_strip(first_tab, "click --repeat 2 --delay 80 1"), "type --delay 30 docs",
          "key Return"},
         "win.0.tab.0.name",
         "docs",
         true},
        {"dragging it past its neighbour's middle puts it after",
         {on_strip(first_tab, "mousedown 1 mousemove --window " + id +
                                  " 130 21 mousemove --window " + id + " 170 21 mouseup 1")},
         "win.0.tab.1.name",
         "docs",
         true},
        {"and the neighbour first", {}, "win.0.tab.0.name", "b"},
        // A filter leaves one row of the tab list; Enter opens its tab.
        {"the tab list opens the tab its filter leaves",
         {keys("alt+shift+a"), "type --delay 30 b", "key Return"},
         "win.0.tab.active",
         "0"},
        {"the command palette runs the top row for the letters typed",
         {keys("ctrl+shift+p"), "type --delay 30 'new tab'", "key Return"},
         "win.0.tabs",
         "3"},
        {"a double click on the empty strip of a window with a title bar makes a tab",
         {on_strip(700, "click --repeat 2 --delay 80 1")},
         "win.0.tabs",
         "4",
         true},
        // "/pin" leaves one entry of the tab's menu.
        {"a right click on a tab opens its menu, and Enter pins it",
         {on_strip(first_tab, "click 3"), "type --delay 30 /pin", "key Return"},
         "win.0.tab.0.pinned",
         "yes",
         true},
    };
    EXPECT_TRUE(drive(p, id, steps));
    // The window menu from the keys: "/spl" leaves the split entries, Enter splits right.
    d.keys(id, "shift+F10");
    d.xdotool("type --delay 30 /spl");
    d.xdotool("key Return");
    EXPECT_TRUE(wait_for(
        [&] { return kivo_test::file_text(p.session).find(".split.1=") != std::string::npos; },
        30000))
        << kivo_test::file_text(p.session);
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
}

// With the default settings, in a program that takes the mouse: a plain click reaches it as
// press and release once released; a quick second press on the same cell of the main screen
// selects the word instead of reporting; a drag selects; a notch of the wheel gives as many
// reports as `wheel_lines`.
TEST_F(KivotermWindow, MouseDefaults) {
    Homes h;
    Program p(h);
    Logged k = mouse_logged(d, h);
    ASSERT_TRUE(logger_started(d, h, p, k));
    ASSERT_TRUE(k.find_cell()) << kivo_test::file_text(k.log);
    int col = k.col, row = k.row;
    ASSERT_TRUE(k.command("text " + std::to_string(row + 1) + " alpha beta gamma"));
    ASSERT_TRUE(k.command("mode 1000;1006"));
    std::string on_beta = k.move_to(k.x + int((7.5 - col) * k.cell_w), k.y);
    std::string click = k.got_for(k.move_to(k.x, k.y) + "click 1", "6d ");
    EXPECT_EQ(click, report_sgr(0, col, row, true) + report_sgr(0, col, row, false));
    past_double_click();
    // The first click of the pair is reported whole; the second press selects "beta", which
    // copied and pasted reaches the program as text.
    std::string got = k.got_for(on_beta + "click --repeat 2 --delay 80 1 key ctrl+shift+c "
                                          "key ctrl+shift+v",
                                hex_of("beta"));
    EXPECT_TRUE(got.starts_with("1b 5b 3c 30 3b")) << got;
    EXPECT_TRUE(got.ends_with("6d " + hex_of("beta"))) << got;
    size_t reports = 0;
    for (size_t at = got.find("1b 5b 3c"); at != std::string::npos;
         at = got.find("1b 5b 3c", at + 1))
        ++reports;
    EXPECT_EQ(reports, 2u) << got;
    past_double_click();
    // A drag from "alpha" to "beta" selects; nothing is reported.
    std::string from = k.move_to(k.x - col * k.cell_w + k.cell_w / 2, k.y);
    std::string to = k.move_to(k.x + int((8.5 - col) * k.cell_w), k.y);
    got = k.got_for(from + "mousedown 1 " + to + "mouseup 1 key ctrl+shift+c key ctrl+shift+v",
                    hex_of("alpha bet"));
    EXPECT_EQ(got, hex_of("alpha bet"));
    // One notch: three reports.
    got = k.got_for(k.move_to(k.x, k.y) + "click 5", report_sgr(65, col, row, true));
    EXPECT_EQ(got, report_sgr(65, col, row, true) + report_sgr(65, col, row, true) +
                       report_sgr(65, col, row, true));
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
}

// A plain click, held back and then sent to the program whole, clears the selection there was
// in the window's own sessions: Ctrl+C after it is the program's 0x03 (with a selection left it
// would copy instead and send nothing).
TEST_F(KivotermWindow, HeldClickClearsTheSelection) {
    Homes h;
    Program p(h);
    Logged k = mouse_logged(d, h);
    ASSERT_TRUE(logger_started(d, h, p, k, "sessions_host = off\n"));
    ASSERT_TRUE(k.find_cell()) << kivo_test::file_text(k.log);
    int col = k.col, row = k.row;
    ASSERT_TRUE(k.command("text " + std::to_string(row + 1) + " alpha beta gamma"));
    ASSERT_TRUE(k.command("mode 1000;1006"));
    std::string from = k.move_to(k.x - col * k.cell_w + k.cell_w / 2, k.y);
    std::string to = k.move_to(k.x + int((8.5 - col) * k.cell_w), k.y);
    std::string got =
        k.got_for(from + "mousedown 1 " + to + "mouseup 1 key ctrl+shift+c key ctrl+shift+v",
                  hex_of("alpha bet"));
    ASSERT_EQ(got, hex_of("alpha bet"));
    // So the click is not the second of a double click.
    past_double_click();
    got = k.got_for(k.move_to(k.x, k.y) + "click 1", "6d ");
    EXPECT_EQ(got, report_sgr(0, col, row, true) + report_sgr(0, col, row, false));
    EXPECT_EQ(k.got_for("key ctrl+c", "03 "), "03 ");
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
}

// The window's title: the program's title (OSC 2) followed by the title bar's items, the tab's
// name in its place once the tab has one, and the window system told only of changes (counted
// with xprop -spy).
TEST_F(KivotermWindow, WindowTitle) {
    if (kivo_test::command_output("command -v xprop").empty())
        GTEST_SKIP() << "xprop is not installed";
    Homes h;
    Program p(h);
    Logged k = mouse_logged(d, h);
    ASSERT_TRUE(logger_started(d, h, p, k));
    auto name = [&] {
        std::string n = d.xdotool("getwindowname " + k.id);
        return n.substr(0, n.find('\n'));
    };
    // No title from the program: the name, then the program and the folder.
    std::string folder = h.home.path.substr(h.home.path.rfind('/') + 1);
    EXPECT_TRUE(wait_for([&] { return name() == "KivoTerm · python3 · " + folder; }, 30000))
        << name();
    ASSERT_TRUE(k.command("title notes for today"));
    EXPECT_TRUE(wait_for([&] { return name() == "notes for today · python3 · " + folder; }, 30000))
        << name();
    // While nothing changes, the title is not set again; one change is one new value. xprop
    // says the name it finds first, then a line for each time the name is set (it ends with
    // the display, or its time limit, after the test).
    std::string spy = h.home.path + "/spy";
    std::string command = "DISPLAY=" + d.x.display + " timeout 60 xprop -spy -id " + k.id +
                          " WM_NAME > " + spy + " 2>/dev/null &";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto seen_lines = [&] {
        std::string seen = kivo_test::file_text(spy);
        return std::count(seen.begin(), seen.end(), '\n');
    };
    ASSERT_TRUE(wait_for([&] { return seen_lines() >= 1; }, 30000)) << "xprop says nothing";
    EXPECT_TRUE(never_within([&] { return seen_lines() > 1; }, unchanged_ms))
        << "set again unchanged: " << kivo_test::file_text(spy);
    ASSERT_TRUE(k.command("title changed once"));
    EXPECT_TRUE(wait_for(
        [&] { return kivo_test::file_text(spy).find("changed once") != std::string::npos; }, 30000))
        << kivo_test::file_text(spy);
    EXPECT_TRUE(never_within([&] { return seen_lines() > 2; }, unchanged_ms))
        << "set more than once: " << kivo_test::file_text(spy);
    EXPECT_EQ(seen_lines(), 2) << kivo_test::file_text(spy);
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
}

// The wheel over the scroll-back of a program that printed 500 numbered lines: four notches up
// put the top row 12 lines back (wheel_lines 3) and one down leaves it 9 back, with smooth
// scrolling on and off, each read back exactly by double-clicking the top row and pasting the
// copy; Control and two notches leave a text size two pixels larger.
TEST_F(KivotermWindow, WheelScrollsTheView) {
    for (const char* smooth : {"on", "off"}) {
        SCOPED_TRACE(std::string("smooth_scroll = ") + smooth);
        Homes h;
        Program p(h);
        Logged k = mouse_logged(d, h);
        // No load meters, whose figures would keep the screen from coming to rest.
        ASSERT_TRUE(logger_started(d, h, p, k,
                                   std::string("font_px = 16\nwheel_lines = 3\nsystem_meters = "
                                               "off\nsmooth_scroll = ") +
                                       smooth + "\n"));
        ASSERT_TRUE(k.find_cell()) << kivo_test::file_text(k.log);
        // No mouse reports, and pastes in brackets: a paste's end shows when it has all come.
        ASSERT_TRUE(k.command("mode 2004"));
        ASSERT_TRUE(k.command("lines 500"));
        // The top row's number: a double click takes the word under it ("line N" gives N).
        int top_y = k.y - k.row * k.cell_h;
        std::string on_number = k.move_to(k.x - k.col * k.cell_w + 6 * k.cell_w, top_y);
        const std::string paste_start = hex_of("\033[200~"), paste_end = hex_of("\033[201~");
        auto top_number = [&] {
            // The view at rest first: a glide still moving would put another row under the
            // pointer.
            settled_shot(
                d, k.id, h.home.path + "/view.png", [](auto&) { return true; }, 300);
            std::string got = k.got_for(on_number + "click --repeat 2 --delay 80 1 key "
                                                    "ctrl+shift+c key ctrl+shift+v",
                                        paste_end);
            size_t from = got.find(paste_start), to = got.rfind(paste_end);
            std::string text;
            if (from != std::string::npos && to != std::string::npos && to > from)
                for (size_t i = from + paste_start.size(); i + 2 <= to; i += 3)
                    text += char(std::stoi(got.substr(i, 2), nullptr, 16));
            // Back to the live screen (the paste asked for it; a split in the session host may
            // only get there with the program's next output).
            k.got_for("key shift+End", "");
            past_double_click();
            return std::atoi(text.c_str());
        };
        int live = top_number();
        ASSERT_GT(live, 400);
        k.got_for(k.move_to(k.x, k.y) + "click --repeat 4 --delay 40 4", "");
        EXPECT_EQ(top_number(), live - 12);
        k.got_for(k.move_to(k.x, k.y) + "click --repeat 4 --delay 40 4 sleep 0.5 click 5", "");
        EXPECT_EQ(top_number(), live - 9);
        k.got_for("key shift+End", "");
        EXPECT_EQ(top_number(), live);
        k.got_for(k.move_to(k.x, k.y) + "keydown ctrl click --repeat 2 --delay 60 4 keyup ctrl",
                  "");
        EXPECT_TRUE(wait_for(
            [&] {
                return kivo_test::file_text(h.home.path + "/config/kivorc").find("font_px = 18") !=
                       std::string::npos;
            },
            5000))
            << kivo_test::file_text(h.home.path + "/config/kivorc");
        Ran r = p.end();
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// The scroll trace: one notch down writes the header and the event line (three lines of
// cells), frame lines follow, the file is written with mode 0600 about a second after the
// last event, and a second run appends its own header.
TEST_F(KivotermWindow, ScrollTrace) {
    Homes h;
    std::string trace = h.home.path + "/trace";
    for (int run_number = 1; run_number <= 2; ++run_number) {
        SCOPED_TRACE(run_number);
        Program p(h);
        p.more_env = {"KIVOTERM_SCROLL_TRACE=" + trace};
        Logged k = mouse_logged(d, h);
        ASSERT_TRUE(logger_started(d, h, p, k, "wheel_lines = 3\n"));
        k.got_for(k.move_to(200, 120) + "click 5", "");
        ASSERT_TRUE(wait_for([&] { return !kivo_test::file_text(trace).empty(); }, 30000));
        Ran r = p.end();
        EXPECT_EQ(r.status, 0) << r.err;
        std::string text = kivo_test::file_text(trace);
        char event[64];
        std::snprintf(event, sizeof event, "E 0.0000 0.000 -%d.000 0 0 0\n", 3 * k.cell_h);
        std::string header = "# touchscroll trace 1: E t dx dy precise phase momentum | F t "
                             "shown state\n";
        size_t headers = 0;
        for (size_t at = text.find(header); at != std::string::npos; at = text.find(header, at + 1))
            ++headers;
        EXPECT_EQ(headers, (size_t)run_number) << text;
        EXPECT_NE(text.rfind(header + event), std::string::npos) << text;
        EXPECT_NE(text.find("\nF "), std::string::npos) << text;
        struct stat st;
        ASSERT_EQ(stat(trace.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

} // namespace
