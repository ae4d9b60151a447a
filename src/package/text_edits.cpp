/*
 * Builds the edited text in one pass, alternating untouched stretches with replacements.
 */
#include "package/text_edits.h"

#include "util/text.h"

namespace morvane {

std::string ApplyEdits(std::string_view text, const std::vector<TextEdit>& edits) {
  std::string out;
  size_t size = text.size();
  for (const TextEdit& e : edits) size = size - (e.end - e.begin) + e.text.size();
  ReserveLargeText(out, size);
  size_t copied = 0;
  for (const TextEdit& e : edits) {
    // Edits must be sorted and disjoint: a begin below `copied` would wrap this unsigned length.
    out.append(text.data() + copied, e.begin - copied);
    out.append(e.text);
    copied = e.end;
  }
  out.append(text.data() + copied, text.size() - copied);
  return out;
}

}  // namespace morvane
