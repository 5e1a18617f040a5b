// The program's folders: configuration, data and cache under the XDG folders (or all three under
// KIVOTERM_HOME), and the data folder the history and jump files share with the shell and the
// tool. Entry points: app_dir_parts, data_dir. Covered by src/app/platform/test/folders_test.cpp.
#pragma once

#include <cstdint>
#include <string>

namespace app {

enum class App_Dir_Kind : uint8_t { Config, Data, Cache };

// The folder of that kind, created with its parents when missing (creation failures are left
// for the caller's own file operation to meet); empty when nothing names a folder.
std::string app_dir_parts(App_Dir_Kind kind);
// The history-and-jump data folder, created when missing; empty when nothing names a folder.
std::string data_dir();

// The family's tools folder for a program at exe_path (its splits' commands, their shell and the
// picture helper): the folder "tools" beside the executable, empty when that is no folder.
std::string tools_dir_beside(const std::string& exe_path);
// A tools folder named from outside (the session host's --tools): the path when it is a folder,
// else empty (the folder beside the executable is not tried then).
std::string tools_dir_given(const std::string& path);

// Creates path and its missing parents with mode 0777 before the umask; false when the folder
// does not exist afterwards.
bool make_folders(const std::string& path);

} // namespace app
