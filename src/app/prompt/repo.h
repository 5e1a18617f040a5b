// The folder and repository of each split: the folder a shell reports with OSC 7 (a report
// naming another computer is kept apart as the split's remote folder), and the state of the
// repository that folder lies in (branch, changes, ahead and behind), looked up by one worker
// thread that runs git, never the main thread, and left as marks files for the shells' prompts.
// Entry points: osc7_split, osc7_decode, prompt_git_note, prompt_git_tick, repo_state,
// fs_owner_cached, repo_words, git_status_read, run_hidden, ctl_git.
// Covered by src/app/prompt/test/prompt_test.cpp and src/app/program/test/shell_marks_test.py.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/answer.h"
#include "render/ui/ui_draw.h"

namespace app {

struct App;
struct Pane;
struct Window;
struct Theme;

struct Repo_State {
    std::string name, branch;
    bool changed = false, staged = false;
    int64_t ahead = 0, behind = 0;
    bool jj = false;
    std::string vcs = "git";
    std::string words;
};

// What an OSC 7 report says: a local folder (empty when it gives none that is absolute), or a
// host that is another computer with its folder.
struct Osc7_Report {
    std::string folder;
    std::string remote_host, remote_dir;
    bool remote = false;
};
Osc7_Report osc7_decode(std::string_view text, std::string_view own_host);
// The split's report applied: its folder, or its remote pair; a new folder is looked at.
void osc7_split(App& app, Pane* p);

// What the main thread asked the worker: when each folder was asked last, and the folder held
// back by the one-second rule.
struct Repo_Asks {
    std::map<std::string, int64_t, std::less<>> last_asked;
    std::string pending_folder;
};
// Asks the worker to look at the folder, at most once a second per folder unless forced.
void prompt_git_note(App& app, std::string_view folder, bool forced);
// Once a frame: a folder held back by the one-second rule is handed over once it may be.
void prompt_git_tick(App& app);
// The cached state of a folder; false when none.
bool repo_state(std::string_view folder, Repo_State* out);
// The system that owns the disk of the folder ("Windows", "macOS"; empty for this system's
// own), as the worker found it when that folder was the last it looked at; empty otherwise.
std::string fs_owner_cached(std::string_view folder);
// "name › main*+ ↑2" and the like.
std::string repo_words(const Repo_State& s);
// Reads `git status --porcelain=v2 --branch` output into the state.
void git_status_read(std::string_view text, Repo_State* s);

// Runs a program for a repository look: true only when it started and exited with status 0.
using Vcs_Run = bool (*)(const std::vector<std::string>& argv, std::string* out, void* ctx);
// jj's view of the repository at root, through `run` (jj itself in the program). `git_first`:
// git looked at the shared repository just before, and its changes count when jj's working
// copy is empty. False, leaving the state alone, when jj gave no answer.
bool jj_look(const std::string& root, bool git_first, Repo_State* s, Vcs_Run run, void* ctx);
// `git SPLIT`.
ctl::Answer ctl_git(App& app, Pane* p);

// Whether the worker writes the prompts' marks files (the informative prompt shows them).
void repo_marks_wanted(bool wanted);

// Runs argv with standard input from /dev/null, collecting its output; true only when it
// started and exited with status 0.
bool run_hidden(const std::vector<std::string>& argv, std::string* out);

} // namespace app
