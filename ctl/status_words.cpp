// Status words. Covered by ctl/test/status_words_test.cpp.
#include "ctl/status_words.h"

#include "base/text.h"

namespace ctl {

namespace {

// Turns exit statuses, signal numbers and working times into short texts. Two constant tables hold
// the words, one for signals and one for 32-bit crash codes, and each is searched from the top for
// an exact number. signal_words reads a status either as a shell's (128 plus the signal) or as a
// crash code; exit_words wraps the shell reading in parentheses, while exit_text gives the
// signal's name alone. An empty string from signal_words or exit_words means there is nothing to
// add to the bare number.
struct Signal_Row {
    int number;
    const char* name;
    const char* words; // null: none
};
// Rows are found by number and not by position, so gaps such as 12 are fine.
constexpr Signal_Row signal_rows[] = {
    {1, "SIGHUP", "the terminal went away"},
    {2, "SIGINT", "interrupted, Ctrl+C"},
    {3, "SIGQUIT", "asked to quit, with a core dump"},
    {4, "SIGILL", "an illegal instruction"},
    {5, "SIGTRAP", "a breakpoint or trap"},
    {6, "SIGABRT", "it aborted itself: a failed check or assertion"},
    {7, "SIGBUS", "a bad memory access"},
    {8, "SIGFPE", "an arithmetic fault, such as dividing by zero"},
    {9, "SIGKILL", "killed, it couldn't refuse"},
    {10, "SIGBUS", "a bad memory access"},
    {11, "SIGSEGV", "a memory access it wasn't allowed to make"},
    {13, "SIGPIPE", "it wrote to a pipe nobody reads"},
    {14, "SIGALRM", "a timer it set ran out"},
    {15, "SIGTERM", "asked to stop"},
    {31, "SIGSYS", "a system call it wasn't allowed to make"},
};

struct Code_Row {
    uint32_t code;
    const char* words;
};
constexpr Code_Row code_rows[] = {
    {0xE06D7363, "an unhandled C++ exception"},
    {0xC0000005, "an access violation: memory it wasn't allowed to touch"},
    {0xC0000008, "an invalid handle was used"},
    {0xC0000017, "out of memory"},
    {0xC000001D, "an illegal instruction"},
    {0x80000003, "a breakpoint was hit"},
    {0xC0000094, "an integer division by zero"},
    {0xC0000096, "a privileged instruction"},
    {0xC00000FD, "a stack overflow: too deep a recursion"},
    {0xC0000135, "a DLL it needs was not found"},
    {0xC0000139, "a function it needs was not found in a DLL"},
    {0xC000013A, "stopped by Ctrl+C or the console closing"},
    {0xC0000142, "a DLL failed to start"},
    {0xC0000374,
     "heap corruption: memory freed twice, or by the wrong allocator, or written past its end"},
    {0xC0000409, "a fail-fast: the program stopped itself at once (a stack buffer overrun or a "
                 "failed check), skipping its own crash handling"},
    {0xC000041D, "a crash in a callback the system made"},
    {0xC0000420, "an assertion failed"},
    {0xC0000602, "a fail-fast (an unrecoverable error)"},
};

// The argument stays 64 bits wide so that a large value is compared whole and cannot wrap onto a
// small signal number. The pointer leads into the constant table and stays valid.
const Signal_Row* signal_row(int64_t signal) {
    for (const Signal_Row& r : signal_rows)
        if (r.number == signal) return &r;
    return nullptr;
}

} // namespace

std::string signal_name(int64_t signal) {
    if (const Signal_Row* r = signal_row(signal)) return r->name;
    return base::str_printf("signal %lld", (long long)signal);
}

std::string signal_words(int64_t status, bool shell_status) {
    if (shell_status) {
        // 129 to 159 stand for signals 1 to 31. 137 gives 9, so "killed by SIGKILL (...)"; 140
        // gives 12, which has no row, so "killed by signal 12".
        if (status < 129 || status > 159) return {};
        int64_t sig = status - 128;
        const Signal_Row* r = signal_row(sig);
        if (r && r->words) return base::str_printf("killed by %s (%s)", r->name, r->words);
        return "killed by " + signal_name(sig);
    }
    // Checked before the cast, which would keep the low 32 bits alone: 0x1C0000005 would pass for
    // 0xC0000005. A code held as a negative number gets no words.
    if (status < 0 || status > (int64_t)UINT32_MAX) return {};
    uint32_t code = (uint32_t)status;
    for (const Code_Row& r : code_rows)
        if (r.code == code) return base::str_printf("0x%08X: %s", code, r.words);
    // Any other code with the top bit set and bits 16 to 27 clear is a crash of some kind.
    if ((code & 0x80000000u) && (code & 0x0FFF0000u) == 0)
        return base::str_printf("0x%08X: %s", code, "a crash");
    // Ordinary exit codes such as 1 end here, and so does 0xC0070005, which has bits set between
    // 16 and 27.
    return {};
}

std::string exit_words(int64_t status) {
    std::string w = signal_words(status, true);
    return w.empty() ? w : " (" + w + ")";
}

std::string exit_text(int64_t status) {
    // The same range as in signal_words; the two have to change together. 137 gives "exit 137 ·
    // SIGKILL".
    if (status >= 129 && status <= 159)
        return base::str_printf("exit %lld \xC2\xB7 %s", (long long)status,
                                signal_name(status - 128).c_str());
    return base::str_printf("exit %lld", (long long)status);
}

std::string work_time_text(int64_t started_ns, int64_t now_ns) {
    if (started_ns == 0) return "Working";
    int64_t s = (now_ns - started_ns) / 1'000'000'000;
    // A start later than now counts as no time at all, so the text shows 0:00 and no minus signs.
    if (s < 0) s = 0;
    // Minutes are not padded: 3599 seconds give "at work 59:59", and 3725 give "at work 1:02:05"
    // below.
    if (s < 3600)
        return base::str_printf("at work %lld:%02lld", (long long)(s / 60), (long long)(s % 60));
    return base::str_printf("at work %lld:%02lld:%02lld", (long long)(s / 3600),
                            (long long)(s / 60 % 60), (long long)(s % 60));
}

} // namespace ctl
