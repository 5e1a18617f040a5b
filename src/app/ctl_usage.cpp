// The usage text of kivoterm ctl: the port answers it to a key request without words and to
// "help". Covered by src/app/test/ctl_exec_test.cpp.
#include "src/app/ctl_exec.h"

namespace app {

// Adjacent literals are joined by the compiler, so a printed line ends only where a \n is written,
// and a source line break adds nothing. The "tab list" entry, for example, spans two literals yet
// prints as one line, and the space after PROGRAM keeps it apart from ARGS. The doubled
// backslashes in the "type" entry print as single ones, so the reader sees the escapes themselves.
const std::string& ctl_usage_text() {
    // Built on the first call and kept until the program ends; the language makes that first
    // construction happen once even when threads race for it.
    static const std::string text =
        "kivoterm ctl: KivoTerm from scripts and AI agents (a key with scopes; every call in "
        "the audit log)\n"
        "\n"
        "A person makes a key once: kivoterm ctl key-create NAME --scopes read,type,run. Give "
        "it to the program in KIVOTERM_KEY. AI control must be on (the menu, Preferences > AI, "
        "or kivoterm ctl on).\n"
        "\n"
        "Scopes: read (look), type (keys and text into splits), run (open, close and arrange), "
        "rules (watch rules), config (settings), history (the command history).\n"
        "\n"
        "Splits are named by their numbers (KIVOTERM_SPLIT in their shells; kivoterm ctl splits "
        "lists them), tabs by t and a number, windows by w and a number.\n"
        "\n"
        "Commands:\n"
        "  splits                          every split: number, program, folder, size, state\n"
        "  screen SPLIT [--lines N]        the screen as text, or the last N lines\n"
        "  status SPLIT                    running, starting, or how it ended\n"
        "  type SPLIT TEXT...              types the text (\\n \\r \\t \\e \\xHH)\n"
        "  paste SPLIT (TEXT... | --file F)  pastes the text\n"
        "  split SPLIT [right|down]        divides the split; answers the new split's number\n"
        "  focus SPLIT | close SPLIT       focuses or closes the split\n"
        "  tab list | new [--dir D] [--title T] [--colour C] [--pin] [--background] [-e PROGRAM "
        "ARGS...] | select TAB | next | prev | close TAB [--force]\n"
        "  action new_window|new_tab|arrange_windows|preferences\n"
        "  events [KIND...] [--split N]    follows events: frame, setting, panel, split, screen, "
        "shot, fx, tab, notice\n"
        "  version                         the running KivoTerm's version\n"
        "  help                            this text\n"
        "\n"
        "Answers are text; a failure begins \"error: \". Add --window W or --split N to aim a "
        "request at a window.\n";
    // The caller gets a reference to the one shared string, so nothing is copied, and a caller
    // that wants to add to the text needs a copy of its own.
    return text;
}

} // namespace app
