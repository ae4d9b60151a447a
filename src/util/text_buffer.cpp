#include "util/text_buffer.h"

#include "util/large_memory.h"

namespace morvane {

void TextBuffer::Free::operator()(char* p) const { FreeLargeBlock(p); }

TextBuffer TextBuffer::WithCapacity(size_t capacity) {
  TextBuffer buffer;
  buffer.block_.reset(AllocateLargeBlock(capacity));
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
  char* p = ShrinkLargeBlock(block_.get(), capacity_, size_);
  if (!p) return;
  block_.release();
  block_.reset(p);
  capacity_ = size_;
}

}  // namespace morvane
