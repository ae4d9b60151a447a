#include "run/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "run/patterns.h"
#include "util/codepage.h"
#include "util/files.h"
#include "util/text.h"

namespace morvane {

namespace {

std::string TrimAscii(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

bool SameName(std::string_view a, std::string_view b) { return AsciiLower(a) == AsciiLower(b); }

// GBK texts of the stored values.
const std::string kTrue = "\xD5\xE6";   // 真
const std::string kFalse = "\xBC\xD9";  // 假

}  // namespace

IniFile IniFile::Parse(std::string_view text) {
  IniFile ini;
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
    if (eq != std::string::npos && eq > 0 && line[0] != ';') {
      l.key = TrimAscii(std::string_view(line).substr(0, eq));
      std::string value = TrimAscii(std::string_view(line).substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      l.value = value;
    }
    ini.sections_.back().lines.push_back(std::move(l));
  }
  return ini;
}

IniFile IniFile::Load(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error && errno != ENOENT && std::filesystem::exists(path)) *error = "cannot read " + path + ": " + std::strerror(errno);
    return Parse("");
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return Parse(buffer.str());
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
  s->lines.insert(s->lines.begin() + static_cast<long>(at), Line{k + "=" + clean, k, clean});
}

std::string IniFile::Text() const {
  std::string out;
  for (size_t i = 0; i < sections_.size(); ++i) {
    if (i > 0) out += "[" + sections_[i].name + "]\r\n";
    for (const Line& l : sections_[i].lines) out += l.text + "\r\n";
  }
  return out;
}

bool IniFile::Save(const std::string& path, std::string* error) const {
  return ReplaceFileAtomically(path, Text(), error);
}

std::string SettingsPath() {
  const std::string portable = ProgramDirectory() + "options";
  std::error_code ec;
  if (std::filesystem::is_directory(portable, ec)) return portable + "/options.ini";
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : ".") + "/.config";
  }
  return base + "/morvane/options.ini";
}

LoadedSettings LoadSettings(const std::string& path) {
  LoadedSettings loaded;
  SettingsPage& page = loaded.page;
  const IniFile ini = IniFile::Load(path);

  const std::string fall = ini.Get("DL_PIC", "fall");
  if (fall == "1") { page.failureItem = FailureItem::Keep; loaded.failurePolicy = 1; }
  else if (fall == "2") { page.failureItem = FailureItem::Delete; loaded.failurePolicy = 2; }
  else if (fall == "3" || fall.empty()) { page.failureItem = FailureItem::Retry; loaded.failurePolicy = 3; }

  page.autoBackup = ini.Get("PR_INFO", "backups", kFalse) != kFalse;

  const std::string qcl = ini.Get("DL_PIC", "qcl");
  if (qcl.empty() || qcl == "1") page.hyperlinkChoice = HyperlinkChoice::Leave;
  else if (qcl == "2") page.hyperlinkChoice = HyperlinkChoice::Remove;
  else if (qcl == "3") page.hyperlinkChoice = HyperlinkChoice::Replace;

  page.clearMainImageLinks = ini.Get("DL_PIC", "qztlj") == "1";
  page.clearImageAlt = ini.Get("DL_PIC", "qalt") == "1";
  page.replacementLink = ini.Get("DL_PIC", "qcllr");
  return loaded;
}

SaveSettingsResult SaveSettings(const std::string& path, const SettingsPage& page, int* failurePolicy) {
  SaveSettingsResult result;
  if (page.failureItem == FailureItem::None) {
    result.message = "请设置图片下载失败处理方式";
    result.caption = "信息：";
    return result;
  }
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::string error;
  IniFile ini = IniFile::Load(path, &error);
  if (!error.empty()) {
    result.message = "保存失败：" + error;
    result.caption = "信息：";
    return result;
  }

  // Each refusal below keeps what was written before it, as the page's
  // earlier values went to the file first.
  auto write = [&]() -> bool {
    if (ini.Save(path, &error)) return true;
    result.message = "保存失败：" + error;
    result.caption = "信息：";
    return false;
  };

  const int policy = static_cast<int>(page.failureItem) + 1;
  ini.Set("DL_PIC", "fall", std::to_string(policy));
  if (failurePolicy) *failurePolicy = policy;
  ini.Set("PR_INFO", "backups", page.autoBackup ? kTrue : kFalse);
  if (page.hyperlinkChoice == HyperlinkChoice::Leave) {
    ini.Set("DL_PIC", "qcl", "1");
  } else if (page.hyperlinkChoice == HyperlinkChoice::Remove) {
    ini.Set("DL_PIC", "qcl", "2");
  } else {
    ini.Set("DL_PIC", "qcl", "3");
    if (page.replacementLink.empty()) {
      if (!write()) return result;
      result.message = "请填写待替换链接！";
      result.caption = "信息：";
      return result;
    }
    ini.Set("DL_PIC", "qcllr", page.replacementLink);
  }
  ini.Set("DL_PIC", "qztlj", page.clearMainImageLinks ? "1" : "0");
  ini.Set("DL_PIC", "qalt", page.clearImageAlt ? "1" : "0");
  if (!write()) return result;
  result.saved = true;
  result.message = "已经保存！";
  result.caption = "提示";
  return result;
}

void ApplyPageToRunSettings(const SettingsPage& page, RunSettings& settings) {
  settings.autoBackup = page.autoBackup;
  settings.hyperlinkMode = page.hyperlinkChoice == HyperlinkChoice::Remove    ? HyperlinkMode::Remove
                           : page.hyperlinkChoice == HyperlinkChoice::Replace ? HyperlinkMode::Replace
                                                                              : HyperlinkMode::Leave;
  settings.hyperlinkTarget = page.replacementLink;
  settings.clearMainImageLinks = page.clearMainImageLinks;
  settings.clearImageAlt = page.clearImageAlt;
}

}  // namespace morvane
