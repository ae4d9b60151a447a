// Literal texts that every match of a regular expression must contain, found
// from the expression's own text, and a fast search for them.
//
// A scan that knows them looks for the literals first and runs the
// expression only where one stands, instead of at every byte of the text.
// The analysis follows the program's conventions (util/regex.h): ASCII
// letters are matched without regard to case, so literals are kept in lower
// case and searched for in either. Whatever the analysis does not fully
// understand (back references, recursion, conditions, verbs, \K, \G, extended
// syntax, unusual quantifier forms) gives no literals: such an expression is
// scanned byte by byte as before.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// Every match [b, e) of the expression holds one of `literals` (ignoring
// ASCII case) at some position q with b <= q <= b + maxLead, and every byte
// in [b, q) is one of `leadBytes`. The lead is at most 64 bytes, or made of
// a few kinds of bytes only (such as white space, \s*): an expression whose
// matches may run further before their literal has none.
inline constexpr size_t kUnboundedLead = SIZE_MAX;
struct RequiredLiterals {
  std::vector<std::string> literals;  // none: the expression has no usable literal
  size_t maxLead = 0;                 // kUnboundedLead: no bound but the lead bytes
  std::bitset<256> leadBytes;
  bool empty() const { return literals.empty(); }
  size_t shortest() const;
  size_t longest() const;
};

// The literals of `pattern` (compiled caseless and dot-all, as util/regex.h
// does). Literals shorter than `minLength` bytes or more than
// `maxLiterals` of them count as none: they would stop the scan too often
// to pay.
RequiredLiterals FindRequiredLiterals(std::string_view pattern, size_t minLength = 3, size_t maxLiterals = 16);

// Finds the leftmost occurrence of any of a few literals, ignoring ASCII
// case: candidates are filtered sixteen positions at a time on two bytes of
// each literal, and only those are compared in full.
class LiteralFinder {
 public:
  LiteralFinder() = default;
  explicit LiteralFinder(const std::vector<std::string>& literals);

  bool empty() const { return literals_.empty(); }
  // The first position p in [from, last] at which a literal stands whole
  // inside `text`; npos when there is none. `last` may exceed the text.
  size_t Find(std::string_view text, size_t from, size_t last = SIZE_MAX) const;

 private:
  bool LiteralAt(std::string_view text, size_t at) const;

  std::vector<std::string> literals_;  // lower case
  std::vector<uint8_t> first_, second_;  // each literal's first two bytes with 0x20 set
  size_t shortest_ = 0;
};

}  // namespace morvane
