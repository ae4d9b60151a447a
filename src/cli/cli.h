// The command line: `morvane-cli COMMAND ...`.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace morvane {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitPackageError = 1;  // a package could not be read or saved
inline constexpr int kExitUsage = 2;         // bad arguments
inline constexpr int kExitSomeFailed = 3;    // the run finished with failed pictures
inline constexpr int kExitStopped = 130;     // stopped by Ctrl-C

// Runs the command line with `args` (without the program name).
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace morvane
