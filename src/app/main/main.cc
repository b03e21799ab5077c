#include "app/Program.h"

int main(int argc, char** argv) { return Program::main(argc, argv); }
