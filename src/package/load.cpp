#include "package/load.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "package/codec536.h"
#include "util/codepage.h"
#include "util/files.h"
#include "util/system_error.h"
#include "util/text.h"

namespace morvane {

namespace {

bool IsSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

struct FileContent {
  bool ok = false;
  bool tooLarge = false;
  std::string bytes;
  std::string error;  // strerror text
  LoadProblem problem = LoadProblem::None;
  int errorNumber = 0;
};

// Reads in pieces, running `between` after each, so a window stays
// responsive while a large package is read.
FileContent ReadWholeFile(const std::string& path, size_t maxBytes, const std::function<void()>& between) {
  FileContent result;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    result.errorNumber = errno;
    result.error = std::strerror(result.errorNumber);
    result.problem = LoadProblem::CannotRead;
    return result;
  }
  struct stat st {};
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    result.error = S_ISDIR(st.st_mode) ? "Is a directory" : "not a regular file";
    result.errorNumber = S_ISDIR(st.st_mode) ? EISDIR : 0;
    result.problem = LoadProblem::NotAFile;
    std::fclose(f);
    return result;
  }
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
    result.tooLarge = true;
    std::fclose(f);
    return result;
  }
  ResizeLargeText(result.bytes, static_cast<size_t>(st.st_size));
  constexpr size_t kPiece = size_t{8} << 20;
  size_t got = 0;
  while (got < result.bytes.size()) {
    size_t want = std::min(kPiece, result.bytes.size() - got);
    size_t n = std::fread(result.bytes.data() + got, 1, want, f);
    got += n;
    if (n < want) break;
    if (between && got < result.bytes.size()) between();
  }
  if (got != result.bytes.size() || std::ferror(f)) {
    const int e = errno;
    result.problem = std::ferror(f) ? LoadProblem::CannotRead : LoadProblem::ChangedWhileRead;
    result.errorNumber = std::ferror(f) ? e : 0;
    result.error = std::ferror(f) ? std::strerror(e) : "the file changed while it was read";
    result.bytes.clear();
    std::fclose(f);
    return result;
  }
  std::fclose(f);
  result.ok = true;
  return result;
}

bool HasByteOrderMark(std::string_view content) {
  return content.size() >= 2 && static_cast<unsigned char>(content[0]) == 0xFF &&
         static_cast<unsigned char>(content[1]) == 0xFE;
}

// A NUL code unit of a UTF-16 content that has more text after it.
bool HasInnerNulUnit(std::string_view content) {
  size_t units = content.size() / 2;
  bool seenNul = false;
  for (size_t i = 1; i < units; ++i) {
    bool nul = content[2 * i] == 0 && content[2 * i + 1] == 0;
    if (nul) seenNul = true;
    else if (seenNul) return true;
  }
  return false;
}

}  // namespace

PackageIdentity DerivePackageIdentity(std::string_view chosenPath) {
  PackageIdentity id;
  id.path = std::string(chosenPath);
  if (id.path.find('.') == std::string::npos) id.path += ".csv";
  size_t sep = std::string::npos;
  for (size_t i = id.path.size(); i > 0; --i) {
    if (IsSeparator(id.path[i - 1])) { sep = i - 1; break; }
  }
  id.folder = sep == std::string::npos ? std::string() : id.path.substr(0, sep + 1);
  std::string name = sep == std::string::npos ? id.path : id.path.substr(sep + 1);
  size_t dot = name.rfind('.');
  id.baseName = (dot == std::string::npos || dot == 0) ? std::string() : name.substr(0, dot);
  return id;
}

std::string ImageFolderFor(const PackageIdentity& identity) {
  return identity.folder + identity.baseName + "描述图片";
}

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
    state.packagePath.clear();
    return false;
  }
  return true;
}

std::vector<std::string> ExtractRows(std::string_view packageText, const ExtractionPatterns& patterns,
                                     bool removeBackslashes, const std::function<void()>& between) {
  std::vector<std::string> rows;
  for (const Regex& pattern : patterns.patterns()) {
    if (!pattern.ok() || pattern.captureCount() < 1) continue;
    pattern.ForEach(packageText, [&](const RegexMatch& m) {
      if (!m.hasGroup1 || m.group1End == m.group1Begin) return true;
      std::string_view v = packageText.substr(m.group1Begin, m.group1End - m.group1Begin);
      if (FindGbk(v, "href") != std::string_view::npos || FindGbk(v, "item.tao") != std::string_view::npos) return true;
      rows.push_back(removeBackslashes ? ReplaceAll(v, "\\", "") : std::string(v));
      if (between) between();
      return true;
    });
  }
  return rows;
}

void RemoveDuplicateRows(std::vector<std::string>& rows) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(rows.size() * 2);
  std::vector<bool> keep(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) keep[i] = seen.insert(rows[i]).second;
  seen.clear();  // its views point into `rows`, which is compacted next
  size_t out = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!keep[i]) continue;
    if (out != i) rows[out] = std::move(rows[i]);
    ++out;
  }
  rows.resize(out);
}

bool LooksLikeAssistantPackage(std::string_view text) {
  constexpr std::string_view kDescriptionColumn = "\xB1\xA6\xB1\xB4\xC3\xE8\xCA\xF6";  // 宝贝描述 (GBK)
  size_t start = 0;
  for (int line = 0; line < 3 && start < text.size(); ++line) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // Header lines are short; a long first line is looked at in part.
    const std::string_view l = text.substr(start, std::min<size_t>(end - start, size_t{1} << 16));
    if (line == 0 && AsciiLower(l.substr(0, 8)) == "version ") return true;
    if (FindGbkNoCase(l, "description") != std::string_view::npos || FindGbk(l, kDescriptionColumn) != std::string_view::npos)
      return true;
    start = end + 1;
  }
  return false;
}

bool HasEncodedPictureCells(std::string_view text, const ExtractionPatterns& patterns, const std::function<void()>& between) {
  std::string decoded(text);
  if (DecodeEncodedCells(decoded, between) == 0) return false;
  return !ExtractRows(decoded, patterns, true, between).empty();
}

NoPicturesHint DiagnoseNoPictures(std::string_view text, const ExtractionPatterns& patterns, bool assistant536,
                                  const std::function<void()>& between) {
  if (!assistant536 && HasEncodedPictureCells(text, patterns, between)) return NoPicturesHint::Assistant536Cells;
  if (!LooksLikeAssistantPackage(text)) return NoPicturesHint::NotAPackage;
  return NoPicturesHint::None;
}

LoadResult LoadPackage(PackageState& state, const ExtractionPatterns& patterns, OperationLog& log,
                       const LoadOptions& options, size_t maxBytes) {
  LoadResult result;
  if (Trim(state.packagePath).empty()) return result;

  state.workList.clear();
  state.selected.clear();
  state.imageCount = 0;
  state.packageLoaded = false;
  AppendLog(log, "  开始提取待处理图片地址……\r\n");

  auto refuse = [&](LoadStatus status, LoadProblem problem, const std::string& logText, const std::string& error) {
    state.packageText.clear();
    AppendLog(log, logText);
    result.status = status;
    result.problem = problem;
    result.error = error;
    return result;
  };

  const std::string& path = state.packagePath;
  state.loadedIdentity = IdentityOf(path);
  FileContent file = ReadWholeFile(path, maxBytes, options.between);
  if (file.tooLarge) {
    std::string mb = std::to_string(maxBytes / (1024 * 1024));
    return refuse(LoadStatus::Refused, LoadProblem::TooLarge, "  读取失败，文件大于 " + mb + " MB，不是淘宝数据包：" + path + "\r\n",
                  path + ": larger than " + mb + " MB, not a Taobao Assistant package");
  }
  if (!file.ok) {
    result.errorNumber = file.errorNumber;
    const std::string why = file.problem == LoadProblem::ChangedWhileRead ? "读取期间文件被改动了"
                            : file.problem == LoadProblem::NotAFile && file.errorNumber == 0
                                ? "不是普通文件"
                                : SystemErrorChinese(file.errorNumber);
    return refuse(LoadStatus::Unreadable, file.problem, "  读取失败，无法读取文件：" + path + "（" + why + "）\r\n",
                  path + ": cannot read the file: " + file.error);
  }

  std::string text;
  ConversionLoss loss;
  if (HasByteOrderMark(file.bytes)) {
    if (HasInnerNulUnit(file.bytes)) {
      return refuse(LoadStatus::Refused, LoadProblem::NulInUtf16,
                    "  读取失败，UTF-16文件中含有空字符，不是淘宝数据包：" + path + "\r\n",
                    path + ": the UTF-16 text contains a NUL character, not a Taobao Assistant package");
    }
    text = Utf16LeToGbkText(file.bytes, &loss);
  } else {
    if (file.bytes.find('\0') != std::string::npos) {
      return refuse(LoadStatus::Refused, LoadProblem::ZeroBytes,
                    "  读取失败，文件中含有零字节（既不是GBK文本，也不是带BOM的UTF-16LE文本），不是淘宝数据包：" +
                        path + "\r\n",
                    path + ": contains zero bytes (neither GBK text nor UTF-16LE with a byte-order mark), "
                           "not a Taobao Assistant package");
    }
    text = std::move(file.bytes);
  }
  file.bytes = std::string();
  if (text.empty()) {
    return refuse(LoadStatus::Refused, LoadProblem::Empty, "  读取失败，文件是空的，不是淘宝数据包：" + path + "\r\n",
                  path + ": the file is empty, not a Taobao Assistant package");
  }
  result.unmappable = loss.unmappable + loss.invalid;
  if (result.unmappable > 0) {
    AppendLog(log, "  注意：数据包中有 " + std::to_string(result.unmappable) +
                       " 个字符无法用GBK表示，已替换为“?”，保存后这些字符将丢失\r\n");
  }

  if (FindGbk(text, "\" http") != std::string_view::npos) {
    AppendLog(log, "  发现特殊代码，正在预处理……\r\n");
    ReplaceAllInPlace(text, "\" http", "\"http", true);
    AppendLog(log, "  预处理完毕……\r\n");
  }

  if (options.assistant536) {
    AppendLog(log, "  正在进行助理5.36数据包的解密处理（可能需要较长时间）……\r\n");
    result.decodedCells = DecodeEncodedCells(text, options.between);
    AppendLog(log, "  解密处理完毕……\r\n");
  }

  ReplaceAllInPlace(text, "_.webp", "", true);

  std::vector<std::string> rows = ExtractRows(text, patterns, options.assistant536, options.between);
  RemoveDuplicateRows(rows);

  if (rows.empty()) result.hint = DiagnoseNoPictures(text, patterns, options.assistant536, options.between);

  state.packageText = std::move(text);
  state.workList = std::move(rows);
  state.selected.assign(state.workList.size(), 0);
  result.rows = state.workList.size();
  AppendLog(log, "  读取成功，成功提取了：  " + std::to_string(result.rows) + "  张不重复待处理图片\r\n");
  if (result.hint == NoPicturesHint::NotAPackage) {
    AppendLog(log, "  提示：该文件看起来不是淘宝助理导出的数据包（第一行不是“version”，也没有“宝贝描述”一列）\r\n");
  } else if (result.hint == NoPicturesHint::Assistant536Cells) {
    AppendLog(log, "  提示：数据包中的描述是天猫店淘宝助理5.36导出的加密格式，需按5.36数据包读取才能找到图片地址\r\n");
  }
  state.imageCount = static_cast<long long>(result.rows);
  state.packageLoaded = true;
  result.status = LoadStatus::Loaded;
  return result;
}

}  // namespace morvane
