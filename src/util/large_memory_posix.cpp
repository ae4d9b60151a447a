#include "util/large_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace morvane {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}  // namespace

char* AllocateLargeBlock(size_t capacity) {
  // malloc hands large blocks out as fresh mappings: untouched pages cost
  // no memory, so a generous capacity is cheap.
  char* p = static_cast<char*>(std::malloc(capacity == 0 ? 1 : capacity));
  if (!p) throw std::bad_alloc();
  if (capacity >= 4 * kHugePage) PreferHugePages(p, capacity);
  return p;
}

void FreeLargeBlock(char* block) { std::free(block); }

char* ShrinkLargeBlock(char* block, size_t capacity, size_t size) {
  // Shrinking a large block keeps it in place (the tail is unmapped).
  return static_cast<char*>(std::realloc(block, size == 0 ? 1 : size));
}

char* GrowLargeBlock(char* block, size_t oldCapacity, size_t used, size_t capacity) {
  // A large block is a mapping of its own: it grows by remapping, without
  // copying its bytes.
  char* p = static_cast<char*>(std::realloc(block, capacity == 0 ? 1 : capacity));
  if (!p) throw std::bad_alloc();
  if (capacity >= 4 * kHugePage) PreferHugePages(p + oldCapacity, capacity - oldCapacity);
  return p;
}

void PreferHugePages(void* p, size_t size) {
  uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace morvane
