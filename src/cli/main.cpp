/*
 * Passes the arguments after the program name to RunCli and returns its exit code.
 */
#include <iostream>

#include "cli/cli.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  return morvane::RunCli(args, std::cout, std::cerr);
}
