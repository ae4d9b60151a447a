// The folder list of the manager page on arbitrary pages: every folder has
// a trimmed, non-empty name without control characters and its own usable
// id, listed once.
#include <cctype>
#include <set>

#include "fuzz/fuzz_target.h"
#include "imagespace/login.h"
#include "util/text.h"

namespace morvane::fuzz {

int FuzzFolderPage(const uint8_t* data, size_t size) {
  const imagespace::FolderList list = imagespace::ParseFolderPage(Bytes(data, size));
  Require(list.names.size() == list.ids.size(), "each name has its own id");
  std::set<std::string> ids;
  for (size_t i = 0; i < list.ids.size(); ++i) {
    const std::string& name = list.names[i];
    const std::string& id = list.ids[i];
    Require(!name.empty() && Trim(name) == name, "names are trimmed and not empty");
    for (unsigned char c : name) Require(c >= 0x20 && c != 0x7F, "no control character in a name");
    Require(!id.empty() && id.size() <= 64, "ids are not empty and short");
    for (unsigned char c : id)
      Require(std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == ':', "ids hold letters, digits and -_.:");
    Require(ids.insert(id).second, "each id is listed once");
  }
  for (const imagespace::SkippedFolder& s : list.skipped)
    Require(!s.note.empty() && s.noteEnglish.find_first_of("\r\n") == std::string::npos, "a skipped record is noted on one line");
  return 0;
}

}  // namespace morvane::fuzz

MORVANE_FUZZ_ENTRY(morvane::fuzz::FuzzFolderPage)
