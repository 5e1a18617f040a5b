// The kivotool program. Covered by tools/cmd/test/entry_test.cpp.
#include <cstring>

#include "sandbox/picture.h"
#include "tools/cmd/entry.h"

int main(int argc, char** argv) {
    // The terminal's picture pool runs this program as its sandboxed decoder.
    if (argc == 2 && std::strcmp(argv[1], "--picture-helper") == 0)
        return sandbox::picture_helper_main();
    return kt::tool_main(argc, argv);
}
