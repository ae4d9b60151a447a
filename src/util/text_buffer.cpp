/*
 * Manages where a text lives and how much room it has. While `block_` is set, `size_` and
 * `capacity_` describe the text and `string_` plays no part; otherwise the string alone counts.
 * Growing a string's text moves it into a block.
 */
#include "util/text_buffer.h"

#include <cstring>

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

void TextBuffer::Reserve(size_t capacity) {
  if (capacity <= this->capacity()) return;
  if (!block_) {
    // A failed allocation throws here, before the text in `string_` has been touched.
    TextBuffer grown = WithCapacity(capacity);
    std::memcpy(grown.data(), string_.data(), string_.size());
    grown.SetSize(string_.size());
    *this = std::move(grown);
    return;
  }
  char* p = GrowLargeBlock(block_.get(), size_, capacity);  // the old block is kept when this throws
  // The old pointer is let go without freeing, since the grown block replaces it; `reset` alone
  // would free it.
  block_.release();
  block_.reset(p);
  capacity_ = capacity;
}

void TextBuffer::ShrinkTo(size_t capacity) {
  if (capacity < size_) capacity = size_;
  if (!block_ || capacity >= capacity_) return;
  char* p = ShrinkLargeBlock(block_.get(), capacity_, capacity);
  if (!p) return;
  block_.release();
  block_.reset(p);
  capacity_ = capacity;
}

}  // namespace morvane
