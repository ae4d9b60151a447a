// The loader's platform layer: address space for an image, page protection,
// the system's libraries and the call of an image's entry point. Windows
// uses VirtualAlloc, VirtualProtect, VirtualFree, LoadLibraryA,
// GetProcAddress and FreeLibrary; POSIX systems use mmap and mprotect and
// have no system libraries for an image: their imports come from a resolver
// the caller supplies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "skin/memory_module.h"

namespace morvane::skin::platform {

std::size_t PageSize();

// Reserves `size` bytes of address space, committed, read-write and
// zero-filled. When `tryPreferred` is set the range starts at `preferred`
// if that range is free; otherwise (or when it is not free) it lies
// anywhere, within the first 2 GiB where the platform can place it there
// (`low`), so that a 32-bit image's addresses fit its own fields. Null when
// no range can be had.
std::uint8_t* MapImage(std::uintptr_t preferred, std::size_t size, bool tryPreferred, bool low);

// Gives the pages of [address, address + size) the protection, one of the
// `kPage...` constants of memory_module.h (kPageNoCache may be added).
// `address` and `size` are multiples of the page size.
bool Protect(std::uint8_t* address, std::size_t size, std::uint32_t protection);

// Gives the pages of [address, address + size) back: their contents are
// dropped and they are no longer accessible; the range stays reserved.
bool Decommit(std::uint8_t* address, std::size_t size);

// Releases a range of MapImage.
void UnmapImage(std::uint8_t* base, std::size_t size);

// Ranges of MapImage not yet released (tests count them).
std::size_t LiveMappings();

// The system's libraries: LoadLibraryA and GetProcAddress on Windows; on
// POSIX systems a resolver that has no library.
ImportResolver& SystemResolver();

// Whether code of an image for `machine` runs in this process: only a
// 32-bit x86 image in a 32-bit x86 Windows process. Elsewhere (on Linux
// x86-64 among others) an image is mapped and bound but never run.
bool CanRunMachine(std::uint16_t machine);

// Calls the entry point at `entry` as a library entry with (base, reason,
// null). Only where CanRunMachine; false elsewhere and when the entry
// point returns 0.
bool CallEntry(std::uint8_t* entry, std::uint8_t* base, std::uint32_t reason);

}  // namespace morvane::skin::platform
