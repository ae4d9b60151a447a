#include "cli/cli.h"

#include <ostream>
#include <string_view>

#include "run/operation_log.h"
#include "run/package.h"
#include "run/patterns.h"
#include "run/run_state.h"
#include "util/codepage.h"

namespace morvane {

namespace {

constexpr std::string_view kUsage =
    "usage: morvane-cli list PACKAGE [--assistant536] [--patterns FILE]\n"
    "\n"
    "  list    load a Taobao Assistant package (GBK, or UTF-16LE with byte-order mark)\n"
    "          and print every distinct description picture it uses, one per line.\n"
    "          The operation log goes to standard error.\n"
    "\n"
    "  --assistant536    decode the Base64 cells of Assistant 5.36 (Tmall) packages\n"
    "  --patterns FILE   use the extraction patterns of FILE instead of the shipped ones\n";

// Log lines end with CR LF inside the program; a terminal wants LF.
std::string ForStream(std::string line) {
  if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) line.erase(line.size() - 2, 1);
  return line;
}

struct ListOptions {
  std::string package;
  bool assistant536 = false;
  std::string patternsFile;
};

bool ParseList(const std::vector<std::string>& args, ListOptions* o, std::string* error) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--assistant536") {
      o->assistant536 = true;
    } else if (a == "--patterns") {
      if (i + 1 >= args.size()) { *error = "--patterns needs a file"; return false; }
      o->patternsFile = args[++i];
    } else if (a.rfind("--patterns=", 0) == 0) {
      o->patternsFile = a.substr(11);
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      *error = "unknown option " + a;
      return false;
    } else if (o->package.empty()) {
      o->package = a;
    } else {
      *error = "list takes one package";
      return false;
    }
  }
  if (o->package.empty()) { *error = "list needs a package"; return false; }
  return true;
}

int List(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  ListOptions o;
  std::string error;
  if (!ParseList(args, &o, &error)) {
    err << "morvane-cli: " << error << "\n" << kUsage;
    return kExitUsage;
  }

  std::string patternsPath = o.patternsFile.empty() ? DefaultPatternsPath() : o.patternsFile;
  if (patternsPath.empty()) {
    err << "morvane-cli: no extraction patterns: patterns.txt is missing beside the program (use --patterns FILE)\n";
    return kExitUsage;
  }
  ExtractionPatterns patterns = ExtractionPatterns::FromFile(patternsPath, &error);
  if (!error.empty()) {
    err << "morvane-cli: " << error << "\n";
    return kExitUsage;
  }
  for (const Regex& p : patterns.patterns()) {
    if (!p.ok()) err << "morvane-cli: warning: pattern skipped (" << p.error() << "): " << GbkToUtf8(p.pattern()) << "\n";
    else if (p.captureCount() < 1) err << "morvane-cli: warning: pattern without a capture group skipped: " << GbkToUtf8(p.pattern()) << "\n";
  }
  if (patterns.usableCount() == 0) {
    err << "morvane-cli: " << patternsPath << " holds no usable extraction pattern\n";
    return kExitUsage;
  }

  RunState state;
  state.settings.assistant536 = o.assistant536;
  if (!ChoosePackage(state, o.package)) {
    err << "morvane-cli: " << o.package << ": " << kBadFileNameMessage << " (the file name has no base name)\n";
    return kExitPackageError;
  }

  OperationLog log;
  log.Subscribe([&err](const std::string& line) { err << ForStream(line) << std::flush; });
  LoadResult result = LoadPackage(state, patterns, log);
  if (result.status != LoadStatus::Loaded) {
    err << "morvane-cli: " << result.error << "\n";
    return kExitPackageError;
  }
  std::string buffer;
  for (const std::string& row : state.workList) {
    buffer += GbkToUtf8(row);
    buffer += '\n';
  }
  out << buffer << std::flush;
  return kExitOk;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    (args.empty() ? err : out) << kUsage;
    return args.empty() ? kExitUsage : kExitOk;
  }
  if (args[0] == "list") return List(args, out, err);
  err << "morvane-cli: unknown command " << args[0] << "\n" << kUsage;
  return kExitUsage;
}

}  // namespace morvane
