// The Windows entry point: the arguments arrive as UTF-16 and are passed on
// as UTF-8, and the console shows the program's UTF-8 output.
#include <windows.h>

#include <iostream>

#include "cli/cli.h"
#include "util/wide_win32.h"

int wmain(int argc, wchar_t** argv) {
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(morvane::Narrow(argv[i]));
  return morvane::RunCli(args, std::cout, std::cerr);
}
