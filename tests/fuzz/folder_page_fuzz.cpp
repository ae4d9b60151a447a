// The folder list of the manager page on arbitrary pages: every name and id
// found is a trimmed, non-empty text.
#include "fuzz/fuzz_target.h"
#include "imagespace/login.h"
#include "util/text.h"

namespace morvane::fuzz {

int FuzzFolderPage(const uint8_t* data, size_t size) {
  const imagespace::FolderList list = imagespace::ParseFolderPage(Bytes(data, size));
  for (const auto* values : {&list.names, &list.ids}) {
    for (const std::string& v : *values) {
      Require(!v.empty(), "no empty folder name or id");
      Require(Trim(v) == v, "names and ids are trimmed");
    }
  }
  return 0;
}

}  // namespace morvane::fuzz

MORVANE_FUZZ_ENTRY(morvane::fuzz::FuzzFolderPage)
