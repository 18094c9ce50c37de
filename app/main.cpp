// The veltra command (see cli.h).
#include <iostream>

#include "cli.h"

int main(int argc, char** argv) { return veltra::app::RunCli(argc, argv, std::cout, std::cerr); }
