// zerk: the scripting runtime's program. Everything is in zerk_main (cli.cpp).
#include <malloc.h>

#include <string>
#include <vector>

#include "simdscan/simdscan.h"
#include "tools/zerk/cli.h"

int main(int argc, char** argv) {
    // Blocks freed by a collection stay with the process for the next ones: with the C
    // library's own choice, freeing a few MiB of texts at once gave the top of the heap back
    // to the system, and making the next texts faulted the same pages in again, one at a time.
    // A par worker, collecting every MiB, spent more time in those faults than in its script.
    // Setting the trim threshold stops the library from raising its mmap threshold as it goes,
    // so that one is set to the most it would have raised it to.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
    // The byte searches of the text built-ins, the CSS and the SVG readers take the widest
    // vector variant this processor runs, chosen before any thread starts.
    simdscan::choose();
    std::vector<std::string> words(argv + 1, argv + argc);
    return zerk::zerk_main(words);
}
