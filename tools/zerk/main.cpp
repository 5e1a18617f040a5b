// zerk: the scripting runtime's program. Everything is in zerk_main (cli.cpp).
#include <string>
#include <vector>

#include "tools/zerk/cli.h"

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    return zerk::zerk_main(words);
}
