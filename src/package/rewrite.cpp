#include "package/rewrite.h"

#include "util/regex.h"
#include "util/text.h"

namespace morvane {

namespace {

const Regex& Pattern(int which) {
  static const Regex patterns[] = {
      Regex("<a(.+?)>|</a>"),               // P1: anchors (and tags beginning with a)
      Regex("href=\"\"([\\s\\S]*?)\"\""),   // P2: doubled-quote href values
      Regex("\\|http.*?;"),                 // P3: main-image links
      Regex("alt=\"\".*?\"\""),             // P4
      Regex("alt=.*? "),                    // P5
      Regex("src=\"\"\"\""),                // P6: emptied src attributes
  };
  return patterns[which - 1];
}

bool Contains(std::string_view text, std::string_view needle) { return FindGbk(text, needle) != std::string_view::npos; }

// The rewrites by pattern the settings ask for and the text calls for.
bool PatternRewritesDue(std::string_view text, const DescriptionOptions& settings) {
  return (settings.hyperlinkMode != HyperlinkMode::Leave && Contains(text, "href")) ||
         (settings.clearMainImageLinks && Contains(text, "|http")) ||
         (settings.clearImageAlt && (Contains(text, "alt=") || Contains(text, "src=\"\"\"\"")));
}

// The rewrites by pattern, each logged as it applies.
void RewriteByPatterns(std::string& text, const DescriptionOptions& settings, OperationLog& log) {
  if (settings.hyperlinkMode != HyperlinkMode::Leave && Contains(text, "href")) {
    AppendLog(log, "  根据设置，正在进行描述超链接处理……\r\n");
    if (settings.hyperlinkMode == HyperlinkMode::Remove) {
      text = Pattern(1).ReplaceAll(text, "");
    } else {
      text = Pattern(2).ReplaceAll(text, "href=\"\"" + settings.hyperlinkTarget + "\"\"");
    }
    AppendLog(log, "  描述超链接处理完毕\r\n");
  }

  if (settings.clearMainImageLinks && Contains(text, "|http")) {
    AppendLog(log, "  根据设置，正在进行清除主图链接处理……\r\n");
    text = Pattern(3).ReplaceAll(text, "|;");
    AppendLog(log, "  清除主图链接处理完毕\r\n");
  }

  if (settings.clearImageAlt && (Contains(text, "alt=") || Contains(text, "src=\"\"\"\""))) {
    AppendLog(log, "  根据设置，正在进行清除图片ALT信息……\r\n");
    text = Pattern(4).ReplaceAll(text, "");
    text = Pattern(5).ReplaceAll(text, "");
    text = Pattern(6).ReplaceAll(text, "");
    AppendLog(log, "  行清除图片ALT信息处理完毕\r\n");
  }
}

}  // namespace

void RewriteDescriptions(std::string& text, const DescriptionOptions& settings, OperationLog& log) {
  ReplaceAllInPlace(text, "<img></img>", "", false);
  RewriteByPatterns(text, settings, log);
}

void RewriteDescriptions(TextBuffer& text, const DescriptionOptions& settings, OperationLog& log) {
  ReplaceAllInPlace(text, "<img></img>", "", false);
  if (!PatternRewritesDue(text, settings)) return;
  std::string rewritten(text.view());
  RewriteByPatterns(rewritten, settings, log);
  text = TextBuffer(std::move(rewritten));
}

}  // namespace morvane
