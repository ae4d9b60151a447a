// A package-sized text in memory.
//
// A TextBuffer holds the bytes of a text either in a std::string it was given
// or in a block of its own that is sized once and never zero-filled, so that
// a file can be read, or a conversion written, straight into it: the only
// cost of its memory is the first touch of each page. Large blocks ask the
// system for huge pages, so that first touch does not fault page by page.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace morvane {

class TextBuffer {
 public:
  TextBuffer() = default;
  TextBuffer(std::string text) : string_(std::move(text)) {}  // NOLINT: a text is a text
  TextBuffer(std::string_view text) : string_(text) {}
  TextBuffer(const char* text) : string_(text) {}
  TextBuffer(TextBuffer&&) noexcept = default;
  TextBuffer& operator=(TextBuffer&&) noexcept = default;
  TextBuffer(const TextBuffer& other) : string_(other.view()) {}
  TextBuffer& operator=(const TextBuffer& other) {
    if (this != &other) *this = TextBuffer(other);
    return *this;
  }

  // An empty text with room for `capacity` bytes; the room is not
  // initialised. Write through data() and then SetSize.
  static TextBuffer WithCapacity(size_t capacity);

  const char* data() const { return block_ ? block_.get() : string_.data(); }
  char* data() { return block_ ? block_.get() : string_.data(); }
  size_t size() const { return block_ ? size_ : string_.size(); }
  bool empty() const { return size() == 0; }
  // The bytes data() may hold: the size, or the room of a block.
  size_t capacity() const { return block_ ? capacity_ : string_.size(); }

  // Sets the size to `size` (at most capacity()): the bytes up to it count
  // as text.
  void SetSize(size_t size);
  // Gives back the room beyond `capacity` bytes (at least the size).
  void ShrinkTo(size_t capacity);
  // Room for at least `capacity` bytes, the text kept (a block grows where
  // it stands when the system can); throws std::bad_alloc.
  void Reserve(size_t capacity);
  void clear() { *this = TextBuffer(); }

  std::string_view view() const { return {data(), size()}; }
  operator std::string_view() const { return view(); }  // NOLINT: used as a view everywhere
  std::string str() const { return std::string(view()); }
  // Searches as std::string's do (bytes, no character boundaries).
  size_t find(std::string_view s, size_t pos = 0) const { return view().find(s, pos); }
  size_t rfind(std::string_view s, size_t pos = std::string_view::npos) const { return view().rfind(s, pos); }

  friend bool operator==(const TextBuffer& a, std::string_view b) { return a.view() == b; }

 private:
  struct Free {
    void operator()(char* p) const;
  };
  std::string string_;
  std::unique_ptr<char, Free> block_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace morvane
