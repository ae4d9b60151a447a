// Memory for package-sized texts, from the system: blocks whose untouched
// pages cost nothing, and a hint that a large block be backed by huge pages.
// One implementation per system (large_memory_posix.cpp: a mapping of its
// own per block, mremap and madvise; large_memory_win32.cpp: VirtualAlloc).
#pragma once

#include <cstddef>

namespace morvane {

// A block of `capacity` bytes (at least one), not initialised, starting on
// a page boundary; throws std::bad_alloc when there is no room.
char* AllocateLargeBlock(size_t capacity);
void FreeLargeBlock(char* block);
// Gives back what lies beyond the first `size` bytes of a block of
// `capacity`; returns the block, or null when it was left as it was.
char* ShrinkLargeBlock(char* block, size_t capacity, size_t size);

// A block of at least `capacity` bytes, on a page boundary, holding the
// first `used` bytes of `block`, which it replaces; throws std::bad_alloc
// when there is no room (the old block is then untouched).
char* GrowLargeBlock(char* block, size_t used, size_t capacity);

// Asks for huge pages behind the whole 2 MB pages of [p, p + size), where
// the system offers them to every program.
void PreferHugePages(void* p, size_t size);

// Gives the pages of [p, p + size), inside one block, their memory now,
// without changing a byte, where the system can (Linux 5.14 and later);
// otherwise nothing. Meant for a second thread while the first fills the
// block's start: fresh memory then arrives on two processors at once.
void PopulateLargeBlock(char* p, size_t size);

}  // namespace morvane
