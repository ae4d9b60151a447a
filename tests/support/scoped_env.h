// Sets an environment variable for the life of the object.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#ifdef _WIN32
#include <windows.h>
#endif

namespace morvane::testing_support {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (old) old_ = old;
    Set(name, value.c_str());
  }
  ~ScopedEnv() { Set(name_, had_ ? old_.c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void Set(const char* name, const char* value) {
#ifdef _WIN32
    // The wide form, as the program reads its variables (UTF-8 here).
    auto widen = [](const char* s) {
      std::wstring out(std::strlen(s) + 1, L'\0');
      out.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, s, -1, out.data(), static_cast<int>(out.size()))));
      return out;
    };
    _wputenv_s(widen(name).c_str(), widen(value ? value : "").c_str());  // an empty value removes the variable
#else
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
#endif
  }
  const char* name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace morvane::testing_support
