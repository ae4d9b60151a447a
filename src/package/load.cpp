/*
 * Turns a chosen path into the run state's package fields, then reads that file into a work list
 * of distinct picture addresses. ChoosePackage must come first, since LoadPackage takes its path
 * from the state. A load goes through one of two routes: a windowed listing when neither the text
 * nor 5.36 decoding is wanted, otherwise a whole read followed by repair, decoding, extraction and
 * suffix removal, in that order. Both routes end in the same two closures, one for refusal and one
 * for success, so the state and the result are filled alike.
 */
#include "package/load.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "package/codec536.h"
#include "package/extraction.h"
#include "package/text_edits.h"
#include "package/listing.h"
#include "util/codepage.h"
#include "util/files.h"
#include "util/system_error.h"
#include "package/package_file.h"
#include "util/text.h"

namespace morvane {

namespace {

// The text with `length` bytes cut at each of `places` (any order, repeats
// allowed).
std::string CutAt(std::string_view text, std::vector<size_t> places, size_t length) {
  std::sort(places.begin(), places.end());
  places.erase(std::unique(places.begin(), places.end()), places.end());
  std::vector<TextEdit> edits;
  // A place inside the previous cut is dropped, which keeps the edits ascending and disjoint. With
  // length 6 and places 10, 12 and 16, the cuts are 10 to 16 and 16 to 22; 12 is skipped.
  for (size_t p : places)
    if (edits.empty() || p >= edits.back().end) edits.push_back({p, p + length, {}});
  return ApplyEdits(text, edits);
}

// The text with every quotation mark, space and "http" (in any case) that
// opens an attribute value or a url( made a quotation mark and "http", when
// the exact form stands at such a place; nothing when there is none.
std::optional<std::string> RepairQuoteSpaceHttp(std::string_view text) {
  // Without the exact form anywhere there is nothing to repair, so the slower search that ignores
  // case is not started.
  if (FindGbk(text, kQuoteSpaceHttp) == std::string_view::npos) return std::nullopt;
  std::vector<TextEdit> edits;
  bool exact = false;
  for (size_t p = FindGbkNoCase(text, kQuoteSpaceHttp); p != std::string_view::npos;
       p = FindGbkNoCase(text, kQuoteSpaceHttp, p + 1)) {
    if (!OpensAttributeValue(text, p)) continue;
    edits.push_back({p, p + kQuoteSpaceHttp.size(), "\"http"});
    exact = exact || text.substr(p, kQuoteSpaceHttp.size()) == kQuoteSpaceHttp;
  }
  // The edits gathered so far are discarded when each of them came from another casing. One exact
  // form at an opening place is enough to apply them all, the other casings included.
  if (!exact) return std::nullopt;
  return ApplyEdits(text, edits);
}

bool IsSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

}  // namespace

PackageIdentity DerivePackageIdentity(std::string_view chosenPath) {
  PackageIdentity id;
  id.path = std::string(chosenPath);
  // The dot is looked for in the whole path, folders included. "list" becomes "list.csv", but
  // "a.b/list" stays as it is and then yields no base name, because its last part has no dot.
  if (id.path.find('.') == std::string::npos) id.path += ".csv";
  size_t sep = std::string::npos;
  // The index runs one ahead of the byte it tests, so the unsigned counter can stop at 0 without
  // wrapping. The first hit from the end is the last separator.
  for (size_t i = id.path.size(); i > 0; --i) {
    if (IsSeparator(id.path[i - 1])) { sep = i - 1; break; }
  }
  id.folder = sep == std::string::npos ? std::string() : id.path.substr(0, sep + 1);
  std::string name = sep == std::string::npos ? id.path : id.path.substr(sep + 1);
  size_t dot = name.rfind('.');
  // "data.v2.csv" gives "data.v2". A name such as ".csv", whose only dot comes first, gives an
  // empty base name, which ok() reports as unusable.
  id.baseName = (dot == std::string::npos || dot == 0) ? std::string() : name.substr(0, dot);
  return id;
}

std::string ImageFolderFor(const PackageIdentity& identity) {
  return identity.folder + identity.baseName + "描述图片";
}

// The previous package's list, selection and count are dropped before the new name is judged, so a
// bad name does not leave the old list standing beside the new folder.
bool ChoosePackage(PackageState& state, std::string_view chosenPath) {
  PackageIdentity id = DerivePackageIdentity(chosenPath);
  state.workList.clear();
  state.selected.clear();
  state.imageCount = 0;
  state.packageLoaded = false;
  state.packagePath = id.path;
  state.packageFolder = id.folder;
  state.packageBaseName = id.baseName;
  state.imageFolder = ImageFolderFor(id);
  if (!id.ok()) {
    // An empty path makes a later LoadPackage return NothingToLoad instead of trying to read the
    // unusable name.
    state.packagePath.clear();
    return false;
  }
  return true;
}

std::vector<std::string> ExtractRows(std::string_view packageText, const ExtractionPatterns& patterns,
                                     bool removeBackslashes, const std::function<void()>& between) {
  std::vector<std::string> rows;
  ExtractAddresses(
      packageText, patterns, removeBackslashes, [&](const FoundAddress& found) { rows.emplace_back(found.row); }, between);
  return rows;
}

std::vector<std::string> ExtractDistinctRows(std::string_view packageText, const ExtractionPatterns& patterns,
                                             bool removeBackslashes, const std::function<void()>& between) {
  DistinctRows rows;
  ExtractAddresses(
      packageText, patterns, removeBackslashes, [&](const FoundAddress& found) { rows.Add(found.row); }, between);
  return rows.Take();
}

void RemoveDuplicateRows(std::vector<std::string>& rows) {
  DistinctRows distinct;
  for (const std::string& row : rows) distinct.Add(row);
  rows = distinct.Take();
}

bool LooksLikeAssistantPackage(std::string_view text) {
  constexpr std::string_view kDescriptionColumn = "\xB1\xA6\xB1\xB4\xC3\xE8\xCA\xF6";  // 宝贝描述 (GBK)
  size_t start = 0;
  for (int line = 0; line < 3 && start < text.size(); ++line) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // Header lines are short; a long first line is looked at in part.
    const std::string_view l = text.substr(start, std::min<size_t>(end - start, size_t{1} << 16));
    // Eight bytes include the space after the word, so "Version 1.00" matches while "versions" or
    // a line holding just "version" does not.
    if (line == 0 && AsciiLower(l.substr(0, 8)) == "version ") return true;
    if (FindGbkNoCase(l, "description") != std::string_view::npos || FindGbk(l, kDescriptionColumn) != std::string_view::npos)
      return true;
    // When the last line has no line feed, this lands one past the end of the text and the loop
    // condition stops there.
    start = end + 1;
  }
  return false;
}

bool HasEncodedPictureCells(std::string_view text, const ExtractionPatterns& patterns, const std::function<void()>& between) {
  // Decoding rewrites its argument, so it works on a copy; this costs a second text in memory
  // while the check runs.
  std::string decoded(text);
  if (DecodeEncodedCells(decoded, between) == 0) return false;
  return !ExtractRows(decoded, patterns, true, between).empty();
}

NoPicturesHint DiagnoseNoPictures(std::string_view text, const ExtractionPatterns& patterns, bool assistant536,
                                  const std::function<void()>& between) {
  // This comes before the look at the header, so encoded cells with pictures are reported even
  // when the first lines are not recognised. A text already read in 5.36 mode skips the costly
  // decoding.
  if (!assistant536 && HasEncodedPictureCells(text, patterns, between)) return NoPicturesHint::Assistant536Cells;
  if (!LooksLikeAssistantPackage(text)) return NoPicturesHint::NotAPackage;
  return NoPicturesHint::None;
}

LoadResult LoadPackage(PackageState& state, const ExtractionPatterns& patterns, OperationLog& log,
                       const LoadOptions& options, size_t maxBytes) {
  LoadResult result;
  // A blank path leaves the state and the log untouched; the result keeps its default status,
  // NothingToLoad.
  if (Trim(state.packagePath).empty()) return result;

  state.workList.clear();
  state.selected.clear();
  state.imageCount = 0;
  state.packageLoaded = false;
  AppendLog(log, "  开始提取待处理图片地址……\r\n");

  // The text is cleared here because the reset above leaves it alone; otherwise a refused file
  // would leave the previous package's text behind an empty work list.
  auto refuse = [&](LoadStatus status, LoadProblem problem, const std::string& logText, const std::string& error) {
    state.packageText.clear();
    AppendLog(log, logText);
    result.status = status;
    result.problem = problem;
    result.error = error;
    return result;
  };

  const std::string& path = state.packagePath;
  // Why a file that was not read whole is refused; nothing when it was read.
  auto refuseUnread = [&](const PackageFileText& file) -> std::optional<LoadResult> {
    using Status = PackageFileText::Status;
    switch (file.status) {
      case Status::Read:
        return std::nullopt;
      case Status::TooLarge: {
        // Whole megabytes, rounded down: the default limit of 536870912 bytes is shown as 512.
        std::string mb = std::to_string(maxBytes / (1024 * 1024));
        return refuse(LoadStatus::Refused, LoadProblem::TooLarge,
                      "  读取失败，文件大于 " + mb + " MB，不是淘宝数据包：" + path + "\r\n",
                      path + ": larger than " + mb + " MB, not a Taobao Assistant package");
      }
      case Status::Unreadable: {
        result.errorNumber = file.errorNumber;
        // A file that changed during the read is tested first; it carries no error number, so the
        // last case would have no system error to describe.
        const LoadProblem problem = file.changedWhileRead ? LoadProblem::ChangedWhileRead
                                    : file.notAFile       ? LoadProblem::NotAFile
                                                          : LoadProblem::CannotRead;
        const std::string why = problem == LoadProblem::ChangedWhileRead                 ? "读取期间文件被改动了"
                                : problem == LoadProblem::NotAFile && file.errorNumber == 0 ? "不是普通文件"
                                                                                           : SystemErrorChinese(file.errorNumber);
        return refuse(LoadStatus::Unreadable, problem, "  读取失败，无法读取文件：" + path + "（" + why + "）\r\n",
                      path + ": cannot read the file: " + file.error);
      }
      case Status::NulInUtf16:
        return refuse(LoadStatus::Refused, LoadProblem::NulInUtf16,
                      "  读取失败，UTF-16文件中含有空字符，不是淘宝数据包：" + path + "\r\n",
                      path + ": the UTF-16 text contains a NUL character, not a Taobao Assistant package");
      case Status::ZeroBytes:
        return refuse(LoadStatus::Refused, LoadProblem::ZeroBytes,
                      "  读取失败，文件中含有零字节（不是GBK文本，也不是带BOM的UTF-16LE或UTF-8文本），不是淘宝数据包：" +
                          path + "\r\n",
                      path + ": contains zero bytes (not GBK text, nor UTF-16LE or UTF-8 with a byte-order mark), "
                             "not a Taobao Assistant package");
    }
    return std::nullopt;
  };
  auto noteReadRepairs = [&](const PackageFileText& file) {
    result.invalid = file.invalid;
    if (result.invalid > 0) {
      // The GBK reader does not count invalid sequences, so with a count above zero the other
      // branch means UTF-16.
      const std::string what = file.encoding == PackageEncoding::Utf8 ? " 处无效的UTF-8编码（不属于任何字符的字节）"
                                                                      : " 处无效的UTF-16编码（不成对的代理项）";
      AppendLog(log, "  注意：数据包中有 " + std::to_string(result.invalid) + what + "，已替换为替换字符“\uFFFD”\r\n");
    }
    if (!file.trailer.empty()) {
      AppendLog(log, "  注意：UTF-16数据包的字节数是奇数，最后一个字节不属于任何字符，保存时原样保留\r\n");
    }
  };
  auto finish = [&](const PackageFileText& file, std::vector<std::string> rows) {
    state.packageEncoding = file.encoding;
    state.packageTrailer = file.trailer;
    state.workList = std::move(rows);
    // One flag per row, all zero: the selection runs parallel to the work list and must keep its
    // length.
    state.selected.assign(state.workList.size(), 0);
    result.rows = state.workList.size();
    AppendLog(log, "  读取成功，成功提取了：  " + std::to_string(result.rows) + "  张不重复待处理图片\r\n");
    // The hint has to be set before this closure runs. The windowed route leaves it at None, since
    // a listing that needs the reason for finding nothing asks for the whole text instead.
    if (result.hint == NoPicturesHint::NotAPackage) {
      AppendLog(log, "  提示：该文件看起来不是淘宝助理导出的数据包（第一行不是“version”，也没有“宝贝描述”一列）\r\n");
    } else if (result.hint == NoPicturesHint::Assistant536Cells) {
      AppendLog(log, "  提示：数据包中的描述是天猫店淘宝助理5.36导出的加密格式，需按5.36数据包读取才能找到图片地址\r\n");
    }
    state.imageCount = static_cast<long long>(result.rows);
    // A text that is not kept can never be saved.
    if (!options.keepText) state.packageText.clear();
    state.packageLoaded = options.keepText;
    // A run finds the addresses again in the text it rewrites.
    state.patterns = options.keepText ? std::make_shared<const ExtractionPatterns>(patterns.Clone()) : nullptr;
    result.status = LoadStatus::Loaded;
    return result;
  };

  // Taken before the file is read, so it cannot describe a later state of the file than the text
  // does.
  state.loadedIdentity = IdentityOf(path);
  if (!options.keepText && !options.assistant536) {
    WindowListing listing = ListWithoutText(path, patterns, maxBytes, options.between, options.windowBytes);
    // When the window could not decide, its listing is dropped and the file is read again from the
    // start below. Nothing from the listing has reached the state or the log by then.
    if (!listing.wholeText) {
      state.packageText.clear();
      if (std::optional<LoadResult> refused = refuseUnread(listing.file)) return *refused;
      noteReadRepairs(listing.file);
      if (listing.quoteSpaceFixed) {
        AppendLog(log, "  发现特殊代码，正在预处理……\r\n");
        AppendLog(log, "  预处理完毕……\r\n");
      }
      return finish(listing.file, std::move(listing.rows));
    }
  }

  PackageFileText file = ReadPackageFile(path, maxBytes, options.between);
  // This must precede the test for empty text: ReadPackageFile also clears the text of a file it
  // refuses, which would then be reported as empty.
  if (std::optional<LoadResult> refused = refuseUnread(file)) return *refused;
  TextBuffer text = std::move(file.text);
  // A file that holds just a byte-order mark ends here too, because the mark is not part of the
  // text.
  if (text.empty()) {
    return refuse(LoadStatus::Refused, LoadProblem::Empty, "  读取失败，文件是空的，不是淘宝数据包：" + path + "\r\n",
                  path + ": the file is empty, not a Taobao Assistant package");
  }
  noteReadRepairs(file);

  // The repair shortens the text, so it has to be done before extraction records any positions. It
  // also precedes the decoding, so the contents of decoded cells are not repaired.
  if (std::optional<std::string> repaired = RepairQuoteSpaceHttp(text)) {
    AppendLog(log, "  发现特殊代码，正在预处理……\r\n");
    text = TextBuffer(std::move(*repaired));
    AppendLog(log, "  预处理完毕……\r\n");
  }

  if (options.assistant536) {
    AppendLog(log, "  正在进行助理5.36数据包的解密处理（可能需要较长时间）……\r\n");
    std::string decoded;
    result.decodedCells = DecodeEncodedCells(text, decoded, options.between);
    // With no cell decoded the text stays as it was and the output string is ignored.
    if (result.decodedCells > 0) text = std::move(decoded);
    AppendLog(log, "  解密处理完毕……\r\n");
  }

  // The rows, and the "_.webp" at the end of the addresses found, which the
  // text then loses.
  DistinctRows distinct;
  std::vector<size_t> webpAt;
  ExtractAddresses(
      text, patterns, options.assistant536,
      [&](const FoundAddress& found) {
        distinct.Add(found.row);
        // The position is where the suffix starts: an address ending at 120 with a suffix of 6
        // bytes records 114. Cutting waits until the scan is over, since the scan is still reading
        // this text.
        if (found.webpSuffix) webpAt.push_back(found.end - kWebp.size());
      },
      options.between);
  std::vector<std::string> rows = distinct.Take();
  if (!webpAt.empty()) text = TextBuffer(CutAt(text, webpAt, kWebp.size()));

  if (rows.empty()) result.hint = DiagnoseNoPictures(text, patterns, options.assistant536, options.between);

  // The text goes into the state before finish runs, because finish clears it again when the
  // caller does not want it kept.
  state.packageText = std::move(text);
  return finish(file, std::move(rows));
}

}  // namespace morvane
