#include "util/large_memory.h"

#include <windows.h>

#include <cstring>
#include <new>

namespace morvane {

// Blocks are reserved and committed at once: Windows backs a committed page
// with memory only when it is first touched, so a generous capacity costs
// address space and commit charge, not memory.
char* AllocateLargeBlock(size_t capacity) {
  void* p = VirtualAlloc(nullptr, capacity == 0 ? 1 : capacity, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!p) throw std::bad_alloc();
  return static_cast<char*>(p);
}

void FreeLargeBlock(char* block) {
  if (block) VirtualFree(block, 0, MEM_RELEASE);
}

char* ShrinkLargeBlock(char* block, size_t capacity, size_t size) {
  // The whole pages past the size are decommitted; the block keeps its
  // place and is released as a whole later.
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const size_t page = info.dwPageSize;
  const size_t keep = (size + page - 1) / page * page;
  if (keep >= capacity) return nullptr;
  if (!VirtualFree(block + keep, (capacity - keep) / page * page, MEM_DECOMMIT)) return nullptr;
  return block;
}

char* GrowLargeBlock(char* block, size_t used, size_t capacity) {
  char* p = AllocateLargeBlock(capacity);
  if (used) std::memcpy(p, block, used);
  FreeLargeBlock(block);
  return p;
}

// Large pages on Windows need a privilege ordinary users lack, and the
// system's own page sizes serve without it.
void PreferHugePages(void*, size_t) {}

// Windows has no call that backs fresh pages without touching them; they
// come as the text is read into them.
void PopulateLargeBlock(char*, size_t) {}

}  // namespace morvane
