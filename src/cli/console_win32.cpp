#include "cli/console.h"
#include "cli/console_win32.h"

#include <windows.h>
#include <io.h>

#include "util/wide_win32.h"

namespace morvane {

namespace {
std::atomic<int>* gCount = nullptr;
BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT || !gCount) return FALSE;
  gCount->fetch_add(1);
  return TRUE;
}
}  // namespace

InterruptCounter::InterruptCounter(std::atomic<int>* count) {
  gCount = count;
  SetConsoleCtrlHandler(OnControl, TRUE);
}

InterruptCounter::~InterruptCounter() {
  SetConsoleCtrlHandler(OnControl, FALSE);
  gCount = nullptr;
}

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// Schannel takes a certificate file in place of the Windows store.
const std::string_view kCaFileHelp = "trust only the certificates of FILE (instead of the Windows store)";

namespace {

// How many bytes of `bytes` make whole characters: all of them, unless they
// end inside a character (a lead byte followed by fewer continuation bytes
// than it announces).
size_t WholeCharacters(std::string_view bytes) {
  size_t lead = bytes.size();
  while (lead > 0 && bytes.size() - lead < 3 && (static_cast<unsigned char>(bytes[lead - 1]) & 0xC0) == 0x80) --lead;
  if (lead == 0) return bytes.size();
  --lead;
  const unsigned char c = static_cast<unsigned char>(bytes[lead]);
  const size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
  return bytes.size() - lead < length ? lead : bytes.size();
}

}  // namespace

std::wstring WidenWholeCharacters(std::string_view piece, std::string* pending) {
  pending->append(piece);
  const size_t whole = WholeCharacters(*pending);
  std::wstring wide = Widen(std::string_view(*pending).substr(0, whole));
  pending->erase(0, whole);
  return wide;
}

ConsoleStreamBuf::ConsoleStreamBuf(HANDLE handle) : handle_(handle) {
  DWORD mode = 0;
  console_ = GetConsoleMode(handle, &mode) != 0;
  setp(buffer_, buffer_ + sizeof buffer_);
}

ConsoleStreamBuf::~ConsoleStreamBuf() {
  sync();
  // A character the program left unfinished shows as U+FFFD.
  if (console_ && !pending_.empty()) {
    const std::wstring rest = Widen(pending_);
    DWORD written = 0;
    WriteConsoleW(handle_, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr);
  }
}

ConsoleStreamBuf::int_type ConsoleStreamBuf::overflow(int_type c) {
  if (sync() != 0) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int ConsoleStreamBuf::sync() {
  const std::string_view bytes(pbase(), static_cast<size_t>(pptr() - pbase()));
  setp(buffer_, buffer_ + sizeof buffer_);
  return Send(bytes) ? 0 : -1;
}

bool ConsoleStreamBuf::Send(std::string_view bytes) {
  if (console_) {
    const std::wstring wide = WidenWholeCharacters(bytes, &pending_);
    std::wstring_view left = wide;
    while (!left.empty()) {
      DWORD written = 0;
      if (!WriteConsoleW(handle_, left.data(), static_cast<DWORD>(left.size()), &written, nullptr) || written == 0) {
        return false;
      }
      left.remove_prefix(written);
    }
    return true;
  }
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

namespace {

// The console as the program found it.
struct ConsoleState {
  UINT inputCodePage = 0, outputCodePage = 0;  // 0: no console
  struct Output {
    HANDLE handle = nullptr;
    DWORD mode = 0;
    bool console = false;
  } outputs[2];
};
ConsoleState gFound;

void RestoreConsole() {
  if (gFound.inputCodePage != 0 && GetConsoleCP() != gFound.inputCodePage) SetConsoleCP(gFound.inputCodePage);
  if (gFound.outputCodePage != 0 && GetConsoleOutputCP() != gFound.outputCodePage) {
    SetConsoleOutputCP(gFound.outputCodePage);
  }
  for (const ConsoleState::Output& output : gFound.outputs) {
    if (output.console) SetConsoleMode(output.handle, output.mode);
  }
}

// Called before Windows ends the process for a Ctrl-C (outside a run, which
// counts them itself), a Ctrl-Break, or the closing of the window.
BOOL WINAPI RestoreBeforeTheEnd(DWORD) {
  RestoreConsole();
  return FALSE;  // the end goes on
}

}  // namespace

ConsoleKeeper::ConsoleKeeper() {
  gFound.inputCodePage = GetConsoleCP();
  gFound.outputCodePage = GetConsoleOutputCP();
  const DWORD standard[2] = {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 2; ++i) {
    ConsoleState::Output& output = gFound.outputs[i];
    output.handle = GetStdHandle(standard[i]);
    output.console = GetConsoleMode(output.handle, &output.mode) != 0;
  }
  // Both handles may name one console: each is changed once both are read.
  // Refused by consoles older than Windows 10, which show the sequences.
  for (const ConsoleState::Output& output : gFound.outputs) {
    if (output.console) SetConsoleMode(output.handle, output.mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
  SetConsoleCtrlHandler(RestoreBeforeTheEnd, TRUE);
}

ConsoleKeeper::~ConsoleKeeper() {
  SetConsoleCtrlHandler(RestoreBeforeTheEnd, FALSE);
  RestoreConsole();
}

bool ConsoleIsItsOwn() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

void WaitForKey() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode)) return;
  FlushConsoleInputBuffer(input);
  INPUT_RECORD record;
  DWORD read = 0;
  while (ReadConsoleInputW(input, &record, 1, &read) && read == 1) {
    if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
    // Shift, Ctrl, Alt and the Windows keys alone (Alt-Tab to another
    // window) do not close it.
    const WORD key = record.Event.KeyEvent.wVirtualKeyCode;
    if (key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU || key == VK_LWIN || key == VK_RWIN) continue;
    return;
  }
}

}  // namespace morvane
