// The Windows entry point: the arguments arrive as UTF-16 and are passed on
// as UTF-8. The output goes through ConsoleStreamBuf: a console is given
// UTF-16, which it shows whatever its code page, a file or a pipe UTF-8.
#include <windows.h>

#include <ostream>

#include "cli/cli.h"
#include "cli/console_win32.h"
#include "util/wide_win32.h"

namespace {

// Opened from Explorer, the usage would flash by in a window that closes at
// once: the program says what it is, for a shop owner, and waits.
constexpr char kOpenedFromExplorer[] =
    "这是 Morvane 的命令行程序，要在“命令提示符”或 PowerShell 里使用。\n"
    "平时请打开同一文件夹里的窗口程序 morvane.exe。\n"
    "\n"
    "命令行用法：打开命令提示符，进入本文件夹，输入例如\n"
    "    morvane-cli.exe move \"D:\\店铺\\宝贝.csv\"\n"
    "全部参数：morvane-cli.exe --help\n"
    "\n";
constexpr char kDroppedPackage[] = "拖到图标上的数据包没有处理：请在 morvane.exe 里打开它。\n\n";
constexpr char kPressAKey[] = "按任意键关闭……";

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // The installer asks the user to close the program while this mutex is
  // held (the handle closes with the process).
  CreateMutexW(nullptr, FALSE, L"Local\\MorvaneRunning");
  morvane::ConsoleKeeper keeper;
  morvane::ConsoleStreamBuf outBuffer(GetStdHandle(STD_OUTPUT_HANDLE));
  morvane::ConsoleStreamBuf errBuffer(GetStdHandle(STD_ERROR_HANDLE));
  std::ostream out(&outBuffer);
  std::ostream err(&errBuffer);
  // As std::cerr: unbuffered, and what waits on the output goes first.
  err.tie(&out);
  err.setf(std::ios::unitbuf);

  if (outBuffer.console() && morvane::ConsoleIsItsOwn()) {
    out << kOpenedFromExplorer << (argc > 1 ? kDroppedPackage : "") << kPressAKey << std::flush;
    morvane::WaitForKey();
    return morvane::kExitUsage;
  }

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(morvane::Narrow(argv[i]));
  const int code = morvane::RunCli(args, out, err);
  out.flush();
  return code;
}
