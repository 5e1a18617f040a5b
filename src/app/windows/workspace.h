// Workspaces: one tab described as a set of splits (folder, name, command, environment and
// where each sits beside the ones before it) in a small "key = value" file with "[[split]]"
// blocks. Named ones lie in "workspaces/<name>.toml" of the config folder, a project's in
// ".kivoterm/workspace.toml" of the project folder, opened only once its exact text was allowed
// ("workspace-trust" in the data folder). Entry points: ws_parse, ws_written, ws_path,
// workspace_save, workspace_names, workspace_open, workspace_open_project, split_of.
// Covered by src/app/windows/test/workspace_test.cpp and
// src/app/program/test/windows_window_test.py.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/core/app.h"

namespace app {

struct Ws_Split {
    std::string dir, run, name;
    std::vector<std::string> env; // NAME=value entries added to the split's environment
    int64_t of = -1;              // the earlier split this one was split off from
    arrange::Split side = arrange::Split::Right;
    float ratio = 0.5f; // the share split `of` keeps
};

struct Ws_File {
    std::string name;
    std::vector<Ws_Split> splits; // empty when the file is not valid
    bool ok = false;
};

// A workspace file holds at most this many splits.
inline constexpr size_t ws_splits_max = 32;
// A second opening of a refused project workspace within this allows it.
inline constexpr int64_t ws_trust_window_ns = 20'000'000'000;

// The text between double quotes with backslashes before backslashes and quotes, and back.
std::string ws_quoted(std::string_view text);
std::string ws_unquoted(std::string_view text);
Ws_File ws_parse(std::string_view text);
// The written form of a workspace of that name.
std::string ws_written(std::string_view name, const std::vector<Ws_Split>& splits);
// The file of a named workspace in the config folder; false for a name that cannot be one.
bool ws_path(std::string_view name, const std::string& config_dir, std::string* path);
// The folder as written in a project's workspace: relative to the project folder ("." for the
// folder itself, ".." steps for one outside it).
std::string ws_relative(const std::string& folder, const std::string& project);
// The first 16 bytes of the text's SHA-256 digest in hexadecimal.
std::string ws_fingerprint(std::string_view text);

// The workspace of the window's current tab; `project` is empty for a named workspace.
std::vector<Ws_Split> ws_of_tab(App& app, Window& w, const std::string& project);
// Saves the window's current tab (the project's workspace when `project`); the message says
// how it went.
std::string workspace_save(App& app, Window& w, std::string_view name, bool project);
// The named workspaces, sorted.
std::vector<std::string> workspace_names();
// Builds a new tab in the window from a valid list; folders that are not absolute are taken
// under `base` when it is given.
void ws_build(App& app, Window& w, const std::string& title, const std::vector<Ws_Split>& splits,
              const std::string& base);
// Divides the place of `parent` (a split of the window's current tab) at the ratio and starts
// the new split there with its folder, command and environment; null when it cannot be made.
Pane* split_of(App& app, Window& w, Pane* parent, arrange::Split side, const std::string& folder,
               const std::string& command, float ratio, const std::vector<std::string>& env);
std::string workspace_open(App& app, Window& w, std::string_view name);
std::string workspace_open_project(App& app, Window& w);

} // namespace app
