// What the Windows entry point (main_win32.cpp) needs of the console besides
// console.h: the program's UTF-8 written so that a console shows it, the
// console left as the program found it, and whether the program was started
// in a console of its own (from Explorer) rather than from a command prompt.
#pragma once

#include <windows.h>

#include <streambuf>
#include <string>
#include <string_view>

namespace morvane {

// Appends `piece` to `pending` and returns the UTF-16 of the whole
// characters that `pending` then holds; the start of a character that the
// next piece completes stays in `pending`. Bytes that are not UTF-8 turn
// into U+FFFD.
std::wstring WidenWholeCharacters(std::string_view piece, std::string* pending);

// A stream buffer over a standard handle. A console is written through
// WriteConsoleW, in UTF-16, which it shows whatever its code page; a file or
// a pipe gets the UTF-8 bytes as they are. Text is held until a flush or
// until the buffer fills.
class ConsoleStreamBuf : public std::streambuf {
 public:
  explicit ConsoleStreamBuf(HANDLE handle);
  ~ConsoleStreamBuf() override;
  ConsoleStreamBuf(const ConsoleStreamBuf&) = delete;
  ConsoleStreamBuf& operator=(const ConsoleStreamBuf&) = delete;

  bool console() const { return console_; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool Send(std::string_view bytes);

  HANDLE handle_;
  bool console_;
  std::string pending_;  // the start of a character cut by a flush
  char buffer_[4096];
};

// While it lives, the console keeps its code pages and output modes: what
// changes them during the run is undone when it ends, and also when a Ctrl-C,
// Ctrl-Break or the closing of the window ends the process. It lets the
// console show escape sequences (the progress bar's "erase the line") where
// Windows can.
class ConsoleKeeper {
 public:
  ConsoleKeeper();
  ~ConsoleKeeper();
  ConsoleKeeper(const ConsoleKeeper&) = delete;
  ConsoleKeeper& operator=(const ConsoleKeeper&) = delete;
};

// Whether the console the process is attached to serves it alone: Windows
// made it for the program, which was opened from Explorer (a double-click,
// a file dropped on its icon) and not from a command prompt.
bool ConsoleIsItsOwn();

// Waits for a key press in the console.
void WaitForKey();

}  // namespace morvane
