// Job control: the terminal taken by an interactive shell and handed to foreground jobs, the
// stop notices, resuming stopped jobs, jobs of processes only (a single stopped program, or a
// job restored after a restart), and the built-ins jobs, fg, bg and ulimit (ksh mode's).
// jobs_posix.cpp: everything but ulimit. ulimit_posix.cpp: ulimit and the limits of copies.
// Covered by tools/sh/test/jobs_test.py (under a pseudo-terminal, bash as the oracle).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sh/exec.h"

namespace kivosh {

// ---- the terminal ----

// Takes the terminal for job control when the shell is interactive and descriptor 0 is a
// terminal: waits to be in the foreground, puts the shell in a process group of its own, makes
// that group the terminal's foreground group and ignores the keyboard's stop signals.
void jc_start(Shell& sh);
// Whether this process took the terminal.
bool jc_taken();
// The descriptor the terminal is steered through (close-on-exec, above 9); -1 when not taken.
int jc_tty_fd();
// Makes pgid the terminal's foreground group; does nothing unless the terminal was taken.
void jc_give_terminal(int32_t pgid);
// Gives the terminal back to the shell's own group.
void jc_take_back();

// After a foreground job of the terminal ended with the interrupt signal: a newline, and the
// interrupt taken as the shell's own, so the rest of the command line is left.
void interrupt_newline(Shell& sh, int64_t status);

// The command line being run, shown by the stop notices (set by the interactive loop and fg).
void jc_set_command_text(std::string_view text);
std::string jc_command_text();

// The text of a node as written, from its first word to its last (the `jobs` text of an `&`
// job), as a view of the source; empty when the node holds no word.
std::string_view node_source(const Syntax_Node* n);
inline std::string node_text(const Syntax_Node* n) { return std::string(node_source(n)); }

// ---- groups and jobs ----

// Resumes a stopped job's group: stop marks cleared, the terminal handed over when `fg`, then
// SIGCONT to the whole group.
void pgroup_continue(Pgroup* g, bool fg);
// The group's member process ids, taken under its lock.
std::vector<int64_t> pjob_ids(Pgroup* g);
// Records a stopped pipeline in the job table and writes the stop notice; gives 148.
int64_t job_keep_stopped(Shell& sh, Pjob* job);
// The same for a single stopped program of its own group.
int64_t job_keep_stopped_program(Shell& sh, int32_t pid, int32_t pgid);
// The stop notice "\n[N]+  Stopped    ...text\n" on the process's descriptor 1.
void stop_notice(int64_t number, std::string_view text);

// Before a prompt: every finished job that is not stopped is reported "Done" (when the terminal
// was taken) and leaves the table; a pipeline job is reaped first.
void jobs_report_done(Shell& sh);
// A job of processes only: looks at its processes without waiting; true when all have ended
// (the status is then kept in the job).
bool proc_job_poll(Shell_Job& j);
// Waits for every process of a job of processes only; its status.
int64_t proc_job_wait(Shell_Job& j);
// Signals a job of processes only (its group, else each process); false when nothing is left.
bool proc_job_signal(Shell_Job& j, int sig);

// ---- built-ins ----

int64_t bi_jobs(Shell& sh, std::vector<std::string>& args);
int64_t bi_fg(Shell& sh, std::vector<std::string>& args);
int64_t bi_bg(Shell& sh, std::vector<std::string>& args);
int64_t bi_ulimit(Shell& sh, std::vector<std::string>& args);

} // namespace kivosh
