#include "util/text_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace morvane {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// Huge pages for the whole 2 MB pages inside a large block.
void AdviseHugePages(char* p, size_t size) {
  if (size < 4 * kHugePage) return;
  uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

TextBuffer TextBuffer::WithCapacity(size_t capacity) {
  TextBuffer buffer;
  // malloc hands large blocks out as fresh mappings: untouched pages cost
  // no memory, so a generous capacity is cheap.
  char* p = static_cast<char*>(std::malloc(capacity == 0 ? 1 : capacity));
  if (!p) throw std::bad_alloc();
  AdviseHugePages(p, capacity);
  buffer.block_.reset(p);
  buffer.capacity_ = capacity;
  return buffer;
}

void TextBuffer::SetSize(size_t size) {
  if (!block_) {
    string_.resize(size);
    return;
  }
  size_ = size < capacity_ ? size : capacity_;
}

void TextBuffer::ShrinkToFit() {
  if (!block_ || size_ == capacity_) return;
  // Shrinking a large block keeps it in place (the tail is unmapped).
  char* p = static_cast<char*>(std::realloc(block_.get(), size_ == 0 ? 1 : size_));
  if (!p) return;
  block_.release();
  block_.reset(p);
  capacity_ = size_;
}

}  // namespace morvane
