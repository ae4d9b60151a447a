// The in-memory module loader: maps a 32-bit Windows library image (PE32)
// held in memory, relocates it, binds its imports, protects its sections,
// and finds its exports by name, without the image ever being a file.
//
// Every offset, size and table count of the image is checked against the
// image and against the mapped range before it is used: a damaged image is
// refused with nothing left allocated and is never read out of bounds.
//
// Limits: only 32-bit images (PE32) are taken; only relocations of type 3
// (HIGHLOW) are applied; forwarded exports are not followed (they give
// none). The image's entry point is called only where its code can run in
// this process (a 32-bit x86 image in a 32-bit x86 Windows process): on
// Linux x86-64 a module loads, mapped, relocated and bound, but its entry
// point is not called and `initialised` stays false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::skin {

using LibraryHandle = void*;

// Finds the libraries and functions that an image imports.
class ImportResolver {
 public:
  virtual ~ImportResolver() = default;
  // The library called `name` (as the image spells it); null when none.
  virtual LibraryHandle Load(const char* name) = 0;
  // The address of the function called `name` in `library`; 0 when none.
  virtual std::uintptr_t Find(LibraryHandle library, const char* name) = 0;
  // The address of the function with `ordinal` in `library`; 0 when none.
  virtual std::uintptr_t FindOrdinal(LibraryHandle library, std::uint16_t ordinal) = 0;
  // Gives back a library of Load.
  virtual void Release(LibraryHandle library) = 0;
};

struct LoadOptions {
  // Null: the system's libraries (on POSIX systems there are none, so an
  // image with imports is refused). Must outlive the module.
  ImportResolver* resolver = nullptr;
  // False: the image is never placed at its preferred base, so that it is
  // always relocated.
  bool tryPreferredBase = true;
  // When not null, receives the reason of a refusal.
  std::string* error = nullptr;
};

// Page protections, as the section flags choose them.
inline constexpr std::uint32_t kPageNoAccess = 0x01;
inline constexpr std::uint32_t kPageReadOnly = 0x02;
inline constexpr std::uint32_t kPageReadWrite = 0x04;
inline constexpr std::uint32_t kPageWriteCopy = 0x08;
inline constexpr std::uint32_t kPageExecute = 0x10;
inline constexpr std::uint32_t kPageExecuteRead = 0x20;
inline constexpr std::uint32_t kPageExecuteReadWrite = 0x40;
inline constexpr std::uint32_t kPageExecuteWriteCopy = 0x80;
inline constexpr std::uint32_t kPageNoCache = 0x200;

// Section flags.
inline constexpr std::uint32_t kSectionInitialisedData = 0x00000040;
inline constexpr std::uint32_t kSectionUninitialisedData = 0x00000080;
inline constexpr std::uint32_t kSectionDiscardable = 0x02000000;
inline constexpr std::uint32_t kSectionNotCached = 0x04000000;
inline constexpr std::uint32_t kSectionExecutable = 0x20000000;
inline constexpr std::uint32_t kSectionReadable = 0x40000000;
inline constexpr std::uint32_t kSectionWritable = 0x80000000;

inline constexpr std::uint16_t kMachineI386 = 0x014C;

// A library loaded from memory.
struct MemoryModule {
  std::uint8_t* headers = nullptr;     // the NT headers inside the loaded image
  std::uint8_t* base = nullptr;        // the loaded image
  std::vector<LibraryHandle> modules;  // the imported libraries, in import order
  bool initialised = false;            // the entry point accepted the attach call
  std::size_t moduleCount() const { return modules.size(); }

  // The loader's own.
  std::uint32_t sizeOfImage = 0;
  std::size_t mappedSize = 0;
  std::uint32_t preferredBase = 0;
  std::uint16_t machine = 0;
  std::uint32_t entryPoint = 0;
  std::uint32_t exportRva = 0;
  std::uint32_t exportSize = 0;
  ImportResolver* resolver = nullptr;
  std::vector<std::uint8_t> readablePages;  // per page: 1 while it can be read
};

// Loads `image`; null when it is refused (the reason goes to
// `options.error`), with nothing of it left allocated.
MemoryModule* LoadModuleFromMemory(std::span<const std::uint8_t> image, const LoadOptions& options = {});

// The address of the export called `name` (compared exactly); null when
// the module has no such export, when its ordinal index lies outside the
// function table, and for a forwarded export.
void* FindExportByName(const MemoryModule* module, std::string_view name);

// Calls the entry point with the detach when the module was initialised,
// gives back the imported libraries and releases the image and the record.
// Null is allowed.
void FreeMemoryModule(MemoryModule* module);

// The protection of a section with `characteristics`: by its executable,
// readable and writable flags, with kPageNoCache added when it is marked
// not cached.
std::uint32_t SectionProtection(std::uint32_t characteristics);

struct MemoryModuleFree {
  void operator()(MemoryModule* m) const { FreeMemoryModule(m); }
};
using MemoryModulePtr = std::unique_ptr<MemoryModule, MemoryModuleFree>;

}  // namespace morvane::skin
