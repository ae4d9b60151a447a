/*
 * Gathers the changes the options ask for as edits against the unchanged text, then applies them
 * together. Collect first looks at the places a run emptied, then walks the cells; CellEdits finds
 * main-picture links and HTML tags in each, with ParseTag splitting a tag into its attributes. The
 * edits hold offsets into the same original text, so they are sorted and overlaps dropped before
 * ApplyEdits builds the new one. CountRewrites takes the same path but stops short of that last
 * step.
 */
#include "package/rewrite.h"

#include <algorithm>
#include <cstring>

#include "package/cells.h"
#include "package/text_edits.h"
#include "util/text.h"

namespace morvane {

// Only replace mode writes the target, so the other modes accept whatever it holds. A target of
// nothing but white space counts as empty.
TargetProblem CheckHyperlinkTarget(HyperlinkMode mode, std::string_view target) {
  if (mode != HyperlinkMode::Replace) return TargetProblem::None;
  if (Trim(target).empty()) return TargetProblem::Empty;
  for (char ch : target) {
    // Where char is signed, the bytes of a Chinese character are negative and would pass for
    // control characters without the cast.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c < 0x20 || c == 0x7F) return TargetProblem::BreaksPackage;
  }
  return TargetProblem::None;
}

std::string TargetProblemText(TargetProblem problem) {
  switch (problem) {
    case TargetProblem::None:
      return {};
    case TargetProblem::Empty:
      return "replacing hyperlinks needs a target address (--hyperlink-target)";
    case TargetProblem::BreaksPackage:
      return "the hyperlink target holds a quotation mark, a tab, a line break or a control character, "
             "which would break the package";
  }
  return {};
}

std::string TargetProblemTextChinese(TargetProblem problem) {
  switch (problem) {
    case TargetProblem::None:
      return {};
    case TargetProblem::Empty:
      return "请填写超链接要替换成的地址";
    case TargetProblem::BreaksPackage:
      return "超链接替换地址中不能有引号、制表符、换行符或控制字符，否则会破坏数据包";
  }
  return {};
}

namespace {

using Edit = TextEdit;

// Spelled out rather than left to std::isspace, which depends on the locale and is undefined for
// the negative chars that GBK bytes can be.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool SameNoCase(std::string_view a, std::string_view lower) { return EqualsAsciiNoCase(a, lower); }

// Offsets count from the start of the cell's content, not of the package text, and the name is a
// view into that content. For href=""x"" at offset 3, valueBegin is 8, valueEnd is 13 and quote is
// 2.
struct Attribute {
  std::string_view name;
  size_t nameBegin = 0;
  bool hasValue = false;
  size_t valueBegin = 0;  // the value with its quotation marks
  size_t valueEnd = 0;
  size_t quote = 0;       // 0 unquoted, 1 for " or ', 2 for ""
  char quoteChar = 0;
};

struct Tag {
  size_t begin = 0, end = 0;  // '<' through '>'
  std::string_view name;
  bool closing = false;
  std::vector<Attribute> attributes;
};

// The tag that begins at c[lt] ('<'), when it is one and ends inside `c`.
// With `doubledQuotes` a value may be quoted "" … "".
bool ParseTag(std::string_view c, size_t lt, bool doubledQuotes, Tag* tag) {
  const size_t n = c.size();
  size_t p = lt + 1;
  tag->closing = p < n && c[p] == '/';
  if (tag->closing) ++p;
  // A "<" before a digit, a space or the end of the cell is plain text, as in "a < b".
  if (p >= n || !IsLetter(c[p])) return false;
  const size_t nameBegin = p;
  while (p < n && !IsSpace(c[p]) && c[p] != '>' && c[p] != '/' && c[p] != '<' && c[p] != '"' && c[p] != '\'') ++p;
  tag->begin = lt;
  tag->name = c.substr(nameBegin, p - nameBegin);
  tag->attributes.clear();
  while (true) {
    while (p < n && IsSpace(c[p])) ++p;
    if (p >= n || c[p] == '<') return false;  // never closed inside the cell
    if (c[p] == '>') {
      tag->end = p + 1;
      return true;
    }
    // Stray marks, such as the slash of "<br/>", are stepped over. This also guarantees that the
    // name read below takes at least one byte, so the loop always moves on.
    if (c[p] == '/' || c[p] == '"' || c[p] == '\'' || c[p] == '=') {
      ++p;
      continue;
    }
    Attribute a;
    a.nameBegin = p;
    while (p < n && !IsSpace(c[p]) && c[p] != '=' && c[p] != '>' && c[p] != '/' && c[p] != '<' && c[p] != '"' &&
           c[p] != '\'')
      ++p;
    a.name = c.substr(a.nameBegin, p - a.nameBegin);
    if (p < n && c[p] == '=') {
      ++p;
      while (p < n && IsSpace(c[p])) ++p;
      if (p >= n) return false;
      a.hasValue = true;
      a.valueBegin = p;
      // Must be tested before the single mark: otherwise ""x"" would read as an empty value that
      // ends at its second quotation mark. An empty doubled value, four marks in a row, closes at
      // p + 2 and ends at p + 4.
      if (doubledQuotes && c.substr(p, 2) == "\"\"") {
        const size_t close = c.find("\"\"", p + 2);
        if (close == std::string_view::npos) return false;
        a.quote = 2;
        a.quoteChar = '"';
        p = close + 2;
      } else if (c[p] == '\'' || c[p] == '"') {
        const size_t close = c.find(c[p], p + 1);
        if (close == std::string_view::npos) return false;
        a.quote = 1;
        a.quoteChar = c[p];
        p = close + 1;
      } else {
        while (p < n && !IsSpace(c[p]) && c[p] != '>' && c[p] != '"' && c[p] != '<') ++p;
      }
      a.valueEnd = p;
    }
    tag->attributes.push_back(a);
  }
}

// The new value of an href attribute: the target, quoted as the old value
// was (an unquoted value that could not stand so gets the cell's quotation
// marks).
std::string HrefValue(const Attribute& a, std::string_view target, bool doubledQuotes) {
  if (a.quote == 2) return "\"\"" + std::string(target) + "\"\"";
  if (a.quote == 1) {
    std::string out(1, a.quoteChar);
    for (char ch : target) {
      // Inside single quotation marks the target it's becomes 'it%27s'; a bare ' would end the
      // value early.
      if (ch == a.quoteChar) out += "%27";  // only ' can stand in a target
      else out += ch;
    }
    return out + a.quoteChar;
  }
  // Without quotation marks a space or ">" would cut the address short, so such a target has to be
  // quoted.
  const bool bare = std::none_of(target.begin(), target.end(), [](char ch) { return IsSpace(ch) || ch == '>' || ch == '\''; });
  if (bare) return std::string(target);
  const std::string q = doubledQuotes ? "\"\"" : "\"";
  return q + std::string(target) + q;
}

// The edits of one cell's content [begin, end) of `text`.
void CellEdits(std::string_view text, const Cell& cell, const DescriptionOptions& o, size_t mainPictureColumn,
               std::vector<Edit>& edits, RewriteCounts& counts) {
  const std::string_view c = text.substr(cell.begin, cell.end - cell.begin);
  // Added to each offset within the cell to make it an offset into the whole text, which is what
  // the edits hold.
  const size_t at = cell.begin;
  // Package cells double the quotation marks of their HTML (an unquoted
  // cell too, where a package's cells could not be read); decoded 5.36
  // cells hold plain HTML.
  const bool doubled = cell.kind != CellKind::Decoded536;

  if (o.clearMainImageLinks && cell.column == mainPictureColumn && cell.kind != CellKind::Decoded536) {
    // Each entry's |http…; on its own: the address holds no white space,
    // quotation mark, angle bracket or ";".
    GbkBoundaries bounds(c);
    for (size_t bar = c.find('|'); bar != std::string_view::npos; bar = c.find('|', bar + 1)) {
      // The byte of "|" can also be the second byte of a GBK character, so a hit counts only where
      // a character starts. The "<" searched for further down cannot be such a second byte and
      // needs no check.
      if (!bounds.IsStart(bar) || !SameNoCase(c.substr(bar + 1, 4), "http")) continue;
      size_t q = bar + 5;
      while (q < c.size() && !IsSpace(c[q]) && c[q] != '"' && c[q] != '\'' && c[q] != '<' && c[q] != '>' && c[q] != ';') ++q;
      if (q >= c.size() || c[q] != ';') continue;
      edits.push_back({at + bar + 1, at + q, {}});
      ++counts.mainImageLinks;
      bar = q;
    }
  }

  const bool links = o.hyperlinkMode != HyperlinkMode::Leave;
  if (!links && !o.clearImageAlt) return;
  Tag tag;
  for (size_t lt = c.find('<'); lt != std::string_view::npos; lt = c.find('<', lt + 1)) {
    if (!ParseTag(c, lt, doubled, &tag)) continue;
    if (o.hyperlinkMode == HyperlinkMode::Remove && SameNoCase(tag.name, "a")) {
      // Opening and closing tags both match, so <a href=...>text</a> gives two edits, counts as 2
      // and keeps its text.
      edits.push_back({at + tag.begin, at + tag.end, {}});
      ++counts.hyperlinks;
      // The search goes on right after the tag, so a "<" inside a quoted value is not taken for a
      // new tag.
      lt = tag.end - 1;
      continue;
    }
    for (const Attribute& a : tag.attributes) {
      if (!a.hasValue || tag.closing) continue;
      if (o.hyperlinkMode == HyperlinkMode::Replace && SameNoCase(a.name, "href")) {
        std::string value = HrefValue(a, o.hyperlinkTarget, doubled);
        // A value that already equals the new one makes no edit and is not counted. The tag's name
        // is not looked at, so an href outside an anchor is replaced too.
        if (c.substr(a.valueBegin, a.valueEnd - a.valueBegin) != value) {
          edits.push_back({at + a.valueBegin, at + a.valueEnd, std::move(value)});
          ++counts.hyperlinks;
        }
      } else if (o.clearImageAlt && SameNoCase(a.name, "alt")) {
        // An unquoted value takes the space after it along.
        const size_t end = a.valueEnd + (a.quote == 0 && a.valueEnd < c.size() && c[a.valueEnd] == ' ' ? 1 : 0);
        edits.push_back({at + a.nameBegin, at + end, {}});
        ++counts.altTexts;
      }
    }
    lt = tag.end - 1;
  }
}

// The emptied pairs a run's removals left: "<img>" + ">"-delimited nothing
// + "</img>", and src="""" when the ALT option is on.
void RemovalEdits(std::string_view t, const DescriptionOptions& o, const std::vector<size_t>& removedAt,
                  std::vector<Edit>& edits, RewriteCounts& counts) {
  for (size_t p : removedAt) {
    // The checks on p here and below keep the subtractions from wrapping below zero near the start
    // of the text.
    if (p >= t.size()) continue;
    if (t[p] == '>' && p >= 4 && SameNoCase(t.substr(p - 4, 4), "<img") && SameNoCase(t.substr(p + 1, 6), "</img>")) {
      // p stands on the ">" of "<img>": four bytes before it, the mark itself and the six of
      // "</img>" make the eleven that go.
      edits.push_back({p - 4, p + 7, {}});
      ++counts.emptyImages;
    } else if (o.clearImageAlt && t[p] == '"' && p >= 5 && SameNoCase(t.substr(p - 5, 5), "src=\"") &&
               t.substr(p + 1, 2) == "\"\"") {
      // p is the second of the four quotation marks, so the eight bytes of src="""" run from p - 5
      // to p + 3.
      edits.push_back({p - 5, p + 3, {}});
      ++counts.altTexts;
    }
  }
}

bool Contains(std::string_view text, std::string_view needle) { return FindGbk(text, needle) != std::string_view::npos; }

RewriteCounts Collect(std::string_view text, const DescriptionOptions& o, const std::vector<size_t>& removedAt,
                      std::vector<Edit>& edits) {
  RewriteCounts counts;
  RemovalEdits(text, o, removedAt, edits, counts);
  const bool links = o.hyperlinkMode != HyperlinkMode::Leave;
  if (links || o.clearImageAlt || o.clearMainImageLinks) {
    // SIZE_MAX stands for no column; CellEdits does not compare it when the option is off.
    const size_t pictureColumn = o.clearMainImageLinks ? MainPictureColumn(text, o.assistant536) : SIZE_MAX;
    CellReader reader(text, o.assistant536);
    Cell cell;
    while (reader.Next(&cell)) CellEdits(text, cell, o, pictureColumn, edits, counts);
  }
  // The removal edits were gathered before those of the cells, so the list is not yet in text
  // order.
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
  // Edits never overlap but for a removal's pair inside a tag an option
  // takes whole: the earlier one stands.
  size_t kept = 0;
  // Moves the edits that stand to the front. After [10, 50), an edit at [20, 31) begins before 50
  // and is dropped, while one at 50 stays.
  for (size_t i = 0; i < edits.size(); ++i) {
    if (kept > 0 && edits[i].begin < edits[kept - 1].end) continue;
    if (kept != i) edits[kept] = std::move(edits[i]);
    ++kept;
  }
  edits.resize(kept);
  return counts;
}

void LogSteps(std::string_view text, const DescriptionOptions& o, const RewriteCounts& counts, OperationLog& log) {
  // A step is logged when it changed something or when the text holds what it looks for, so hrefs
  // that already equal the target are logged with a count of 0. The count is tested first, which
  // spares the search through the text.
  if (o.hyperlinkMode != HyperlinkMode::Leave && (counts.hyperlinks > 0 || Contains(text, "href"))) {
    AppendLog(log, "  根据设置，正在进行描述超链接处理……\r\n");
    AppendLog(log, "  描述超链接处理完毕\r\n");
  }
  if (o.clearMainImageLinks && (counts.mainImageLinks > 0 || Contains(text, "|http"))) {
    AppendLog(log, "  根据设置，正在进行清除主图链接处理……\r\n");
    AppendLog(log, "  清除主图链接处理完毕\r\n");
  }
  if (o.clearImageAlt && (counts.altTexts > 0 || Contains(text, "alt="))) {
    AppendLog(log, "  根据设置，正在进行清除图片ALT信息……\r\n");
    AppendLog(log, "  行清除图片ALT信息处理完毕\r\n");
  }
}

}  // namespace

RewriteCounts CountRewrites(std::string_view text, const DescriptionOptions& options) {
  std::vector<Edit> edits;
  // With no removed places given, emptyImages stays 0.
  return Collect(text, options, {}, edits);
}

RewriteCounts RewriteDescriptions(std::string& text, const DescriptionOptions& options, OperationLog& log,
                                  const std::vector<size_t>& removedAt) {
  std::vector<Edit> edits;
  const RewriteCounts counts = Collect(text, options, removedAt, edits);
  // Has to come before the edits are applied, since it searches the text for what they may take
  // out.
  LogSteps(text, options, counts, log);
  if (!edits.empty()) text = ApplyEdits(text, edits);
  return counts;
}

RewriteCounts RewriteDescriptions(TextBuffer& text, const DescriptionOptions& options, OperationLog& log,
                                  const std::vector<size_t>& removedAt) {
  std::vector<Edit> edits;
  const RewriteCounts counts = Collect(text.view(), options, removedAt, edits);
  LogSteps(text.view(), options, counts, log);
  // With no edits the buffer is left as it is, without building a second copy of the text.
  if (!edits.empty()) {
    std::string rewritten = ApplyEdits(text.view(), edits);
    text = TextBuffer(std::move(rewritten));
  }
  return counts;
}

}  // namespace morvane
