// The loader's platform layer on POSIX systems: mmap and mprotect. There are
// no system libraries for an image here and no image code is run.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

#include "skin/platform.h"

namespace morvane::skin::platform {

namespace {

std::atomic<std::size_t> liveMappings{0};

std::size_t Rounded(std::size_t size) { return (size + PageSize() - 1) / PageSize() * PageSize(); }

void* MapAnonymous(void* at, std::size_t size, int extraFlags) {
  void* p = mmap(at, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | extraFlags, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

class NoLibraries : public ImportResolver {
 public:
  LibraryHandle Load(const char*) override { return nullptr; }
  std::uintptr_t Find(LibraryHandle, const char*) override { return 0; }
  std::uintptr_t FindOrdinal(LibraryHandle, std::uint16_t) override { return 0; }
  void Release(LibraryHandle) override {}
};

}  // namespace

std::size_t PageSize() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

std::uint8_t* MapImage(std::uintptr_t preferred, std::size_t size, bool tryPreferred, bool low) {
  size = Rounded(size);
  void* p = nullptr;
  if (tryPreferred && preferred != 0 && preferred % PageSize() == 0) {
#ifdef MAP_FIXED_NOREPLACE
    p = MapAnonymous(reinterpret_cast<void*>(preferred), size, MAP_FIXED_NOREPLACE);
#else
    p = MapAnonymous(reinterpret_cast<void*>(preferred), size, 0);
#endif
    // Kernels without MAP_FIXED_NOREPLACE take the address as a hint only.
    if (p && p != reinterpret_cast<void*>(preferred)) {
      munmap(p, size);
      p = nullptr;
    }
  }
#ifdef MAP_32BIT
  if (!p && low) p = MapAnonymous(nullptr, size, MAP_32BIT);
#else
  (void)low;
#endif
  if (!p) p = MapAnonymous(nullptr, size, 0);
  if (p) ++liveMappings;
  return static_cast<std::uint8_t*>(p);
}

bool Protect(std::uint8_t* address, std::size_t size, std::uint32_t protection) {
  int prot = PROT_NONE;
  switch (protection & 0xFF) {
    case kPageNoAccess: prot = PROT_NONE; break;
    case kPageReadOnly: prot = PROT_READ; break;
    case kPageReadWrite:
    case kPageWriteCopy: prot = PROT_READ | PROT_WRITE; break;  // a private mapping copies on write anyway
    case kPageExecute: prot = PROT_EXEC; break;
    case kPageExecuteRead: prot = PROT_READ | PROT_EXEC; break;
    case kPageExecuteReadWrite:
    case kPageExecuteWriteCopy: prot = PROT_READ | PROT_WRITE | PROT_EXEC; break;
    default: return false;
  }
  // kPageNoCache has no equivalent for ordinary memory here.
  return mprotect(address, size, prot) == 0;
}

bool Decommit(std::uint8_t* address, std::size_t size) {
  // Fresh inaccessible pages over the range: the contents are dropped and the
  // range stays part of the image's mapping.
  void* p = mmap(address, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
  return p == address;
}

void UnmapImage(std::uint8_t* base, std::size_t size) {
  if (!base) return;
  munmap(base, Rounded(size));
  --liveMappings;
}

std::size_t LiveMappings() { return liveMappings.load(); }

ImportResolver& SystemResolver() {
  static NoLibraries none;
  return none;
}

bool CanRunMachine(std::uint16_t) { return false; }

bool CallEntry(std::uint8_t*, std::uint8_t*, std::uint32_t) { return false; }

}  // namespace morvane::skin::platform
