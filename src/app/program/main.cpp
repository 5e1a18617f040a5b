// The terminal program kivoterm. Its start-up is start.cpp.
#include "src/app/program/start.h"

int main(int argc, char** argv) { return app::app_main(argc, argv); }
