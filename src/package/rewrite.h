// Description rewriting at the end of a run: hyperlinks, main-image links
// and image ALT texts, as the description options say. Every change stays
// inside one cell and, for attributes, inside one tag.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/operation_log.h"
#include "util/text_buffer.h"

namespace morvane {

enum class HyperlinkMode : int { Leave = 0, Remove = 1, Replace = 2 };

struct DescriptionOptions {
  HyperlinkMode hyperlinkMode = HyperlinkMode::Leave;
  std::string hyperlinkTarget;  // GBK
  bool clearMainImageLinks = false;
  bool clearImageAlt = false;
  // The text holds decoded Assistant 5.36 cells.
  bool assistant536 = false;
};

// Why a replacement target cannot be written into a package.
enum class TargetProblem {
  None,
  Empty,          // replace mode without a target
  BreaksPackage,  // a quotation mark, tab, line break or control character
};
TargetProblem CheckHyperlinkTarget(HyperlinkMode mode, std::string_view target);
// The problem in words: English for the command line, Chinese for the window.
std::string TargetProblemText(TargetProblem problem);
std::string TargetProblemTextChinese(TargetProblem problem);

// How many changes each option made.
struct RewriteCounts {
  size_t hyperlinks = 0;      // anchor tags removed, or href values replaced
  size_t mainImageLinks = 0;  // |http…; entries emptied in the main-picture column
  size_t altTexts = 0;        // alt attributes removed, and emptied src attributes with the ALT option
  size_t emptyImages = 0;     // <img></img> pairs a removed address left
  size_t total() const { return hyperlinks + mainImageLinks + altTexts + emptyImages; }
};

// Applies the description options to the package text (GBK, the CSV with
// doubled quotation marks in quoted cells) and logs each step that applies.
// `removedAt` are the places where a run removed an address (the position
// of the delimiter that stayed, in order): an <img></img> pair, or with the
// ALT option an emptied src="""" there, goes too.
RewriteCounts RewriteDescriptions(TextBuffer& packageText, const DescriptionOptions& options, OperationLog& log,
                                  const std::vector<size_t>& removedAt = {});
RewriteCounts RewriteDescriptions(std::string& packageText, const DescriptionOptions& options, OperationLog& log,
                                  const std::vector<size_t>& removedAt = {});

// What the options would change in a text, without changing it.
RewriteCounts CountRewrites(std::string_view packageText, const DescriptionOptions& options);

}  // namespace morvane
