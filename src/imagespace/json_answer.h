// Reading the JSON of the image space's answers and of the records in its
// pages, through nlohmann::json. For the image-space files only: the library
// is not part of the layer's interface.
#pragma once

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <string_view>

namespace morvane::imagespace {

using Json = nlohmann::json;

struct ParsedJson {
  Json value;  // discarded when the text is not one JSON value
  // Keys that occur more than once in one object: the library keeps the
  // last, so a reader must not trust them.
  std::set<std::string> repeated;
  bool object() const { return !value.is_discarded() && value.is_object(); }
  // Whether one of `keys` occurs twice in an object.
  bool Repeats(std::initializer_list<const char*> keys) const;
};

// Values nested deeper than this are not taken.
inline constexpr int kMaxJsonDepth = 64;

// Parses a whole UTF-8 text as one JSON value; invalid UTF-8, trailing
// bytes and nesting deeper than kMaxJsonDepth give a discarded value.
ParsedJson ParseJson(std::string_view utf8);

// The text of a member: a string as it is, an integer in decimal; empty for
// any other value and for a missing member. `object` need not be an object.
std::string MemberText(const Json& object, const char* key);

// Whether an answer reports a failure: "success" false (the boolean, or the
// text "false"), or an "errorCode" that is not null, an empty text, false
// or 0.
bool ReportsFailure(const Json& answer);

// What a failure answer said: its "message" and "errorCode" (UTF-8, fit for
// a log line: control characters become spaces, at most 120 and 60 bytes);
// empty when it said neither.
std::string FailureText(const Json& answer);

}  // namespace morvane::imagespace
