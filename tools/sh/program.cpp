// The kivosh program: the whole process is kivosh::main.
#include <unistd.h>

#include "tools/sh/run.h"

int main(int argc, char** argv) { kivosh::main(argc, argv, environ); }
