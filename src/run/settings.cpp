/*
 * Keeps the user's options in an INI file and carries them between that file, a settings page and
 * a run. Parsing holds every line's raw text beside its key and value, so comments and unknown
 * keys survive when a few values are replaced. LoadSettings turns the stored texts into a page,
 * SaveSettings checks a page while merging it into the file as it stands on disk, and
 * ApplyPageToRunSettings copies a page into a run's settings. The folder mappings are GBK in the
 * file and UTF-8 on the page.
 */
#include "run/settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "package/patterns.h"
#include "util/codepage.h"
#include "util/files.h"
#include "util/system_error.h"
#include "util/text.h"

namespace morvane {

namespace {


bool SameName(std::string_view a, std::string_view b) { return AsciiLower(a) == AsciiLower(b); }

// GBK texts of the stored values.
const std::string kTrue = "\xD5\xE6";   // 真
const std::string kFalse = "\xBC\xD9";  // 假

}  // namespace

IniFile IniFile::Parse(std::string_view text) {
  IniFile ini;
  // Takes the lines before the first header. Find starts behind this nameless section, so keys
  // there are kept in the text but not looked up.
  ini.sections_.push_back({});
  for (std::string_view raw : TextLines(text)) {
    std::string line = TrimAscii(raw);
    if (line.size() >= 2 && line.front() == '[' && line.find(']') != std::string::npos) {
      ini.sections_.push_back({TrimAscii(std::string_view(line).substr(1, line.find(']') - 1)), {}});
      continue;
    }
    Line l;
    l.text = std::string(raw);
    size_t eq = line.find('=');
    // Comments, blank lines and lines starting with "=" keep an empty key, which Get and Set skip;
    // Text still writes them back.
    if (eq != std::string::npos && eq > 0 && line[0] != ';') {
      l.key = TrimAscii(std::string_view(line).substr(0, eq));
      std::string value = TrimAscii(std::string_view(line).substr(eq + 1));
      // One pair of quotes is dropped from the value only; the line's text keeps them until Set
      // replaces it.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      l.value = value;
    }
    ini.sections_.back().lines.push_back(std::move(l));
  }
  return ini;
}

// A missing file gives an empty ini and no error, while an unreadable one also gives an empty ini
// but fills `error`. On success `error` is not touched, so the caller passes an empty string and
// tests it afterwards.
IniFile IniFile::Load(const std::string& path, std::string* error) {
  std::string text, failure;
  bool missing = false;
  if (!ReadFile(path, &text, &failure, &missing)) {
    if (error && !missing) *error = failure;
    return Parse("");
  }
  return Parse(text);
}

IniFile::Section* IniFile::Find(std::string_view section) {
  for (size_t i = 1; i < sections_.size(); ++i) {
    if (SameName(sections_[i].name, section)) return &sections_[i];
  }
  return nullptr;
}

const IniFile::Section* IniFile::Find(std::string_view section) const {
  return const_cast<IniFile*>(this)->Find(section);
}

// The first match wins when a section or key occurs twice. The fallback serves a missing key only:
// "key=" returns the empty string.
std::string IniFile::Get(std::string_view section, std::string_view key, std::string_view fallback) const {
  if (const Section* s = Find(section)) {
    for (const Line& l : s->lines) {
      if (!l.key.empty() && SameName(l.key, key)) return l.value;
    }
  }
  return std::string(fallback);
}

void IniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  std::string clean(value);
  // A line break inside a value would start a new line in the file and be parsed as another key or
  // header.
  for (char& c : clean) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  clean = TrimAscii(clean);
  std::string k = TrimAscii(key);
  Section* s = Find(section);
  if (!s) {
    sections_.push_back({std::string(section), {}});
    s = &sections_.back();
  }
  for (Line& l : s->lines) {
    if (!l.key.empty() && SameName(l.key, k)) {
      l.value = clean;
      l.text = l.key + "=" + clean;
      return;
    }
  }
  // New keys go after the last key line of the section.
  size_t at = s->lines.size();
  while (at > 0 && s->lines[at - 1].key.empty() && TrimAscii(s->lines[at - 1].text).empty()) --at;
  // `at` has moved back over trailing blank lines, so with "a=1", "", "" the new key lands at
  // index 1 and the blank lines still separate it from the next header.
  s->lines.insert(s->lines.begin() + static_cast<long>(at), Line{k + "=" + clean, k, clean});
}

std::string IniFile::Text() const {
  std::string out;
  for (size_t i = 0; i < sections_.size(); ++i) {
    // The first section holds the lines before any header; an ini built by
    // Set alone starts with a named one.
    if (i > 0 || !sections_[i].name.empty()) out += "[" + sections_[i].name + "]\r\n";
    for (const Line& l : sections_[i].lines) out += l.text + "\r\n";
  }
  return out;
}

bool IniFile::Save(const std::string& path, std::string* error, int* errorNumber) const {
  AtomicWriteResult written = WriteFileAtomically(path, Text());
  if (!written.ok && error) *error = written.error;
  if (!written.ok && errorNumber) *errorNumber = written.errorNumber;
  return written.ok;
}

std::string SettingsPath() {
  // An "options" folder beside the program takes precedence over the user's folder, even while it
  // holds no options.ini yet.
  const std::string portable = ProgramDirectory() + "options";
  std::error_code ec;
  if (std::filesystem::is_directory(FsPath(portable), ec)) return JoinPath(portable, "options.ini");
  return JoinPath(UserSettingsFolder(), "options.ini");
}

namespace {

std::string Get(const IniFile& ini, IniKey at, std::string_view fallback = "") { return ini.Get(at.section, at.key, fallback); }
void Set(IniFile& ini, IniKey at, std::string_view value) { ini.Set(at.section, at.key, value); }

// The stored numbers 1, 2, 3 of the failure policy and of the hyperlink mode.
std::string Stored(int zeroBased) { return std::to_string(zeroBased + 1); }

}  // namespace

SettingsPage LoadSettings(const std::string& path) {
  using namespace ini_keys;
  SettingsPage page;
  const IniFile ini = IniFile::Load(path);

  // A missing or empty entry means Retry; an unknown one such as "7" leaves the page's field as it
  // was constructed.
  const std::string fall = Get(ini, kFailurePolicy);
  if (fall == "1") page.failurePolicy = FailurePolicy::Keep;
  else if (fall == "2") page.failurePolicy = FailurePolicy::Delete;
  else if (fall == "3" || fall.empty()) page.failurePolicy = FailurePolicy::Retry;

  // Everything except the stored kFalse counts as on; a missing key is off through the fallback.
  page.autoBackup = Get(ini, kAutoBackup, kFalse) != kFalse;

  const std::string qcl = Get(ini, kHyperlinks);
  if (qcl.empty() || qcl == "1") page.hyperlinkMode = HyperlinkMode::Leave;
  else if (qcl == "2") page.hyperlinkMode = HyperlinkMode::Remove;
  else if (qcl == "3") page.hyperlinkMode = HyperlinkMode::Replace;

  page.clearMainImageLinks = Get(ini, kClearMainImageLinks) == "1";
  page.clearImageAlt = Get(ini, kClearImageAlt) == "1";
  page.ignoreJournal = Get(ini, kIgnoreJournal) == "1";
  page.replacementLink = Get(ini, kHyperlinkTarget);
  // Converted before the split because the second byte of a GBK character can equal "|".
  std::string paths = GbkToUtf8(Get(ini, kWindowsPaths));
  for (char& c : paths) {
    if (c == '|') c = '\n';
  }
  page.windowsPaths = paths;
  return page;
}

SaveSettingsResult SaveSettings(const std::string& path, const SettingsPage& page,
                                std::optional<FailurePolicy>* failurePolicy) {
  using namespace ini_keys;
  SaveSettingsResult result;
  if (!page.failurePolicy) {
    result.message = "请设置图片下载失败处理方式";
    result.caption = "信息：";
    return result;
  }
  std::error_code ec;
  std::filesystem::create_directories(FsPath(path).parent_path(), ec);
  std::string error;
  IniFile ini = IniFile::Load(path, &error);
  // Going on with the empty ini of a failed read would replace the user's whole file with just
  // this page's values.
  if (!error.empty()) {
    result.message = "保存失败：无法读取设置文件 " + path;
    result.caption = "信息：";
    return result;
  }

  // Each refusal below keeps what was written before it, as the page's
  // earlier values went to the file first.
  auto write = [&]() -> bool {
    int errorNumber = 0;
    if (ini.Save(path, &error, &errorNumber)) return true;
    result.message = "保存失败：无法写入设置文件 " + path + "（" + SystemErrorChinese(errorNumber) + "）";
    result.caption = "信息：";
    return false;
  };

  Set(ini, kFailurePolicy, Stored(static_cast<int>(*page.failurePolicy)));
  // Handed out before anything is written, so the caller's policy changes even when a later check
  // refuses or the write fails.
  if (failurePolicy) *failurePolicy = page.failurePolicy;
  Set(ini, kAutoBackup, page.autoBackup ? kTrue : kFalse);
  // A page without a mode is saved as Replace and therefore needs a target too.
  const HyperlinkMode links = page.hyperlinkMode.value_or(HyperlinkMode::Replace);
  Set(ini, kHyperlinks, Stored(static_cast<int>(links)));
  if (links == HyperlinkMode::Replace) {
    if (page.replacementLink.empty()) {
      // Stores the policy, the backup choice and mode "3"; a target already in the file stays.
      if (!write()) return result;
      result.message = "请填写待替换链接！";
      result.caption = "信息：";
      return result;
    }
    Set(ini, kHyperlinkTarget, page.replacementLink);
  }
  Set(ini, kClearMainImageLinks, page.clearMainImageLinks ? "1" : "0");
  Set(ini, kClearImageAlt, page.clearImageAlt ? "1" : "0");
  // Written once it was turned on, so that a file of the six usual values
  // stays as it was.
  if (page.ignoreJournal || !Get(ini, kIgnoreJournal).empty()) Set(ini, kIgnoreJournal, page.ignoreJournal ? "1" : "0");
  std::vector<WindowsFolderMapping> mappings;
  if (!ParseWindowsFolderMappings(page.windowsPaths, &mappings, &error)) {
    if (!write()) return result;
    result.message = "“Windows 路径对应”的格式不对，每行应为“Linux文件夹=Windows文件夹”，例如 /srv/shop=Z:\\shop：" + error;
    result.caption = "信息：";
    return result;
  }
  std::string joined;
  // Joined with "|", since Set would turn line breaks into spaces: two mappings become
  // "/srv/a=Z:\a|/srv/b=Z:\b".
  for (const WindowsFolderMapping& m : mappings) joined += (joined.empty() ? "" : "|") + m.linuxFolder + "=" + m.windowsFolder;
  // An empty list is written only to clear an earlier entry.
  if (!joined.empty() || !Get(ini, kWindowsPaths).empty()) Set(ini, kWindowsPaths, Utf8ToGbk(joined));
  if (!write()) return result;
  result.saved = true;
  result.message = "已经保存！";
  result.caption = "提示";
  return result;
}

// Leaves the failure policy alone; SaveSettings hands that out through its own parameter.
void ApplyPageToRunSettings(const SettingsPage& page, RunSettings& settings) {
  settings.autoBackup = page.autoBackup;
  settings.hyperlinkMode = page.hyperlinkMode.value_or(HyperlinkMode::Leave);
  settings.hyperlinkTarget = page.replacementLink;
  settings.clearMainImageLinks = page.clearMainImageLinks;
  settings.clearImageAlt = page.clearImageAlt;
  settings.ignoreJournal = page.ignoreJournal;
  // A line that is no mapping (a hand-edited file) maps nothing.
  settings.windowsPaths.clear();
  std::string_view lines = page.windowsPaths;
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    WindowsFolderMapping m;
    std::string error;
    if (ParseWindowsFolderMapping(lines.substr(0, end), &m, &error)) settings.windowsPaths.push_back(m);
    // For "a=b\nc=d" `end` is 3 and four characters go; the last line has no break, so all the
    // rest goes and the loop ends.
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
  }
}

}  // namespace morvane
