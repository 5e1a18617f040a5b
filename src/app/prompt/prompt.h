// The shell integration of the splits: the prompt folder in the cache folder with the scripts
// for bash, zsh, fish and kivosh (rewritten only when they changed), the zsh start-file shims
// and the "style" file of the prompt setting; and what a new split's shell gets to read them
// (its environment and arguments). Entry points: prompt_dir, write_if_changed,
// prompt_files_write, prompt_style_tick, prompt_integration, repo_key.
// Covered by src/app/prompt/test/prompt_test.cpp and src/app/program/test/shell_marks_test.py.
#pragma once

#include <string>
#include <string_view>

namespace term {
struct Session_Config;
}

namespace app {

struct App;

// "<cache folder>/prompt", made with its folder "git" on first use; empty without a cache folder.
std::string prompt_dir();
// Writes the file (mode 0644) unless it holds exactly that text already.
void write_if_changed(const std::string& dir, std::string_view name, std::string_view text);
// The scripts, the shims and the style file; nothing without a prompt folder.
void prompt_files_write(App& app);
// Once a frame: a changed prompt setting rewrites the style file.
void prompt_style_tick(App& app);
// The environment and arguments of a split's shell for its integration.
void prompt_integration(App& app, term::Session_Config& c);
// The repository key of a top folder: "/home/Ann/My Project" -> "_home_ann_my_project".
std::string repo_key(std::string_view top);

} // namespace app
