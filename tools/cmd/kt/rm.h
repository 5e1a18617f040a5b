// What rm shares with its tests. Covered by tools/cmd/test/rm_test.cpp.
#pragma once

namespace kt {

// Names the folder rm's root guard takes for "/" (none: "/" itself); the text must outlive
// the runs. Tests point it at a folder of their own so that the guard is tried without ever
// aiming rm -r at the real root.
void rm_set_root(const char* path);

} // namespace kt
