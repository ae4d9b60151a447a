#include "util/large_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace morvane {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;

size_t PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// Each block is a mapping of its own: one page that records the mapping's
// length, then the block, which so starts on a page (a file can be written
// from it without passing through the file cache).
size_t MappingFor(size_t capacity) {
  const size_t page = PageSize();
  return page + (capacity == 0 ? page : (capacity + page - 1) / page * page);
}

char* MappingOf(char* block) { return block - PageSize(); }
size_t& LengthOf(char* mapping) { return *reinterpret_cast<size_t*>(mapping); }

// Huge pages behind a large block: the advice covers the whole mapping, for
// advice on a part would split it, and a split mapping can no longer be
// remapped to grow.
void AdviseHugePages(char* mapping, size_t length) {
  if (length >= 4 * kHugePage) madvise(mapping, length, MADV_HUGEPAGE);
}
}  // namespace

char* AllocateLargeBlock(size_t capacity) {
  const size_t length = MappingFor(capacity);
  void* m = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  char* mapping = static_cast<char*>(m);
  AdviseHugePages(mapping, length);
  LengthOf(mapping) = length;
  return mapping + PageSize();
}

void FreeLargeBlock(char* block) {
  if (!block) return;
  char* mapping = MappingOf(block);
  munmap(mapping, LengthOf(mapping));
}

char* ShrinkLargeBlock(char* block, size_t, size_t size) {
  // The pages past the size are unmapped; the block keeps its place.
  char* mapping = MappingOf(block);
  const size_t length = MappingFor(size);
  if (length >= LengthOf(mapping)) return nullptr;
  if (munmap(mapping + length, LengthOf(mapping) - length) != 0) return nullptr;
  LengthOf(mapping) = length;
  return block;
}

char* GrowLargeBlock(char* block, size_t, size_t capacity) {
  // The mapping grows where it stands when the addresses after it are free,
  // and otherwise moves whole: its pages are never copied.
  char* mapping = MappingOf(block);
  const size_t length = MappingFor(capacity);
  if (length <= LengthOf(mapping)) return block;
  void* m = mremap(mapping, LengthOf(mapping), length, MREMAP_MAYMOVE);
  if (m == MAP_FAILED) throw std::bad_alloc();
  mapping = static_cast<char*>(m);
  LengthOf(mapping) = length;
  AdviseHugePages(mapping, length);
  return mapping + PageSize();
}

void PreferHugePages(void* p, size_t size) {
  uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void PopulateLargeBlock(char* p, size_t size) {
#ifdef MADV_POPULATE_WRITE
  // Faulted in as if written, without the write: bytes another thread put
  // there meanwhile stay as they are.
  const uintptr_t page = PageSize();
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(p) + size;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)size;
#endif
}

}  // namespace morvane
