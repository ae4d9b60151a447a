// Description rewriting at the end of a run: hyperlinks, main-image links
// and image ALT texts, as the description options say.
#pragma once

#include <string>

#include "util/operation_log.h"
#include "util/text_buffer.h"

namespace morvane {

enum class HyperlinkMode : int { Leave = 0, Remove = 1, Replace = 2 };

struct DescriptionOptions {
  HyperlinkMode hyperlinkMode = HyperlinkMode::Leave;
  std::string hyperlinkTarget;  // GBK
  bool clearMainImageLinks = false;
  bool clearImageAlt = false;
};

// Applies the description options to the whole package text (GBK, the CSV
// with doubled quotation marks) and logs each step that applies.
void RewriteDescriptions(std::string& packageText, const DescriptionOptions& options, OperationLog& log);
// The same on a text in its own buffer, rewritten where it stands when only
// the empty <img></img> pairs go.
void RewriteDescriptions(TextBuffer& packageText, const DescriptionOptions& options, OperationLog& log);

}  // namespace morvane
