// The loader's platform layer on Windows: VirtualAlloc, VirtualProtect,
// VirtualFree, and the system's libraries through LoadLibraryA,
// GetProcAddress and FreeLibrary.
#ifdef _WIN32
#include <windows.h>

#include <atomic>

#include "skin/platform.h"

namespace morvane::skin::platform {

namespace {

std::atomic<std::size_t> liveMappings{0};

class SystemLibraries : public ImportResolver {
 public:
  LibraryHandle Load(const char* name) override { return LoadLibraryA(name); }
  std::uintptr_t Find(LibraryHandle library, const char* name) override {
    return reinterpret_cast<std::uintptr_t>(GetProcAddress(static_cast<HMODULE>(library), name));
  }
  std::uintptr_t FindOrdinal(LibraryHandle library, std::uint16_t ordinal) override {
    return reinterpret_cast<std::uintptr_t>(GetProcAddress(static_cast<HMODULE>(library), MAKEINTRESOURCEA(ordinal)));
  }
  void Release(LibraryHandle library) override { FreeLibrary(static_cast<HMODULE>(library)); }
};

}  // namespace

std::size_t PageSize() {
  static const std::size_t size = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<std::size_t>(info.dwPageSize);
  }();
  return size;
}

std::uint8_t* MapImage(std::uintptr_t preferred, std::size_t size, bool tryPreferred, bool) {
  void* p = nullptr;
  if (tryPreferred && preferred != 0) {
    p = VirtualAlloc(reinterpret_cast<void*>(preferred), size, MEM_RESERVE, PAGE_READWRITE);
    // A reservation starts at the allocation granularity below the address asked for.
    if (p && p != reinterpret_cast<void*>(preferred)) {
      VirtualFree(p, 0, MEM_RELEASE);
      p = nullptr;
    }
  }
  if (!p) p = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_READWRITE);
  if (!p) return nullptr;
  if (!VirtualAlloc(p, size, MEM_COMMIT, PAGE_READWRITE)) {
    VirtualFree(p, 0, MEM_RELEASE);
    return nullptr;
  }
  ++liveMappings;
  return static_cast<std::uint8_t*>(p);
}

bool Protect(std::uint8_t* address, std::size_t size, std::uint32_t protection) {
  DWORD old = 0;
  return VirtualProtect(address, size, protection, &old) != FALSE;
}

bool Decommit(std::uint8_t* address, std::size_t size) { return VirtualFree(address, size, MEM_DECOMMIT) != FALSE; }

void UnmapImage(std::uint8_t* base, std::size_t) {
  if (!base) return;
  VirtualFree(base, 0, MEM_RELEASE);
  --liveMappings;
}

std::size_t LiveMappings() { return liveMappings.load(); }

ImportResolver& SystemResolver() {
  static SystemLibraries system;
  return system;
}

bool CanRunMachine(std::uint16_t machine) {
#if defined(_M_IX86) || defined(__i386__)
  return machine == kMachineI386;
#else
  (void)machine;
  return false;
#endif
}

bool CallEntry(std::uint8_t* entry, std::uint8_t* base, std::uint32_t reason) {
#if defined(_M_IX86) || defined(__i386__)
  using Entry = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
  return reinterpret_cast<Entry>(entry)(reinterpret_cast<HINSTANCE>(base), reason, nullptr) != FALSE;
#else
  (void)entry, (void)base, (void)reason;
  return false;
#endif
}

}  // namespace morvane::skin::platform
#endif  // _WIN32
