// The kivosh program: the shell's executor with the line editor, run by kivosh::main.
#include <unistd.h>

#include "tools/sh/edit/lineedit.h"
#include "tools/sh/exec.h"
#include "tools/sh/run.h"

int main(int argc, char** argv) {
    kivosh::Shell_Services services = kivosh::executor_services();
    kivosh::interactive_services(services);
    kivosh::main(argc, argv, environ, services);
}
