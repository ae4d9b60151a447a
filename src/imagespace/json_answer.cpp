/*
 * Turns a UTF-8 text into a JSON value plus the set of keys written twice in one object, and reads
 * members and failure reports out of such values. A text that does not parse gives a discarded
 * value instead of an exception, so a caller checks object() first and then Repeats() for the keys
 * it relies on. The readers accept a value of another type than they expect and answer with an
 * empty text or false.
 */
#include "imagespace/json_answer.h"

#include <vector>

#include "imagespace/upload.h"

namespace morvane::imagespace {

bool ParsedJson::Repeats(std::initializer_list<const char*> keys) const {
  for (const char* key : keys)
    if (repeated.count(key)) return true;
  return false;
}

ParsedJson ParseJson(std::string_view utf8) {
  ParsedJson parsed;
  // One set per open object, so equal keys in different objects are no repeat:
  // {"id":1,"x":{"id":2}} notes nothing, {"id":1,"id":2} notes "id".
  std::vector<std::set<std::string>> keys;  // of each object under way
  bool tooDeep = false;
  auto callback = [&](int depth, Json::parse_event_t event, Json& value) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        // The outermost value has depth 0, so 64 nested levels pass and the 65th sets the flag.
        if (depth >= kMaxJsonDepth) tooDeep = true;
        if (event == Json::parse_event_t::object_start) keys.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!keys.empty() && value.is_string() && !keys.back().insert(value.get<std::string>()).second)
          parsed.repeated.insert(value.get<std::string>());
        break;
      default:
        break;
    }
    return !tooDeep;
  };
  parsed.value = Json::parse(utf8.begin(), utf8.end(), callback, /*allow_exceptions=*/false);
  // A false from the callback drops only the value at hand and does not end the parse; this makes
  // the whole result discarded, whatever was kept.
  if (tooDeep) parsed.value = Json(Json::value_t::discarded);
  return parsed;
}

std::string MemberText(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  // Asked before the signed case because is_number_integer() holds for unsigned numbers too, and
  // one above the signed range would come out negative.
  if (it->is_number_unsigned()) return std::to_string(it->get<unsigned long long>());
  if (it->is_number_integer()) return std::to_string(it->get<long long>());
  return {};
}

bool ReportsFailure(const Json& answer) {
  if (!answer.is_object()) return false;
  auto success = answer.find("success");
  if (success != answer.end() &&
      ((success->is_boolean() && !success->get<bool>()) || (success->is_string() && success->get<std::string>() == "false")))
    return true;
  auto code = answer.find("errorCode");
  if (code == answer.end() || code->is_null()) return false;
  if (code->is_string()) return !code->get<std::string>().empty();
  if (code->is_boolean()) return code->get<bool>();
  if (code->is_number()) return *code != 0;
  // Only objects and arrays get here; they count as a failure even when empty.
  return true;
}

std::string FailureText(const Json& answer) {
  const std::string message = ShownAnswerText(MemberText(answer, "message"));
  std::string code = ShownAnswerText(MemberText(answer, "errorCode"), 60);
  if (code.empty() && answer.is_object() && answer.contains("errorCode")) {
    code = ShownAnswerText(answer.at("errorCode").dump(), 60);  // a code that is no text: as written
  }
  if (!message.empty() && !code.empty()) return message + "（" + code + "）";
  return message.empty() ? code : message;
}

}  // namespace morvane::imagespace
