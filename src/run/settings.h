// The options of the settings page and their file, options.ini (GBK INI).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/run_state.h"

namespace morvane {

// A small INI file in the Windows private-profile format, texts in GBK.
// Section and key names compare without regard to ASCII case.
class IniFile {
 public:
  static IniFile Parse(std::string_view text);
  // Reads `path`; a missing file gives an empty one. `error` is set only
  // when the file exists but cannot be read.
  static IniFile Load(const std::string& path, std::string* error = nullptr);

  // The value, or `fallback` when the section or key is missing.
  std::string Get(std::string_view section, std::string_view key, std::string_view fallback = "") const;
  // Line breaks in a value become spaces, so a value never adds a key or a
  // section.
  void Set(std::string_view section, std::string_view key, std::string_view value);

  std::string Text() const;
  // Written atomically (temporary file, then rename). `error` (UTF-8) and
  // `errorNumber` (errno) on failure.
  bool Save(const std::string& path, std::string* error, int* errorNumber = nullptr) const;

 private:
  struct Line {
    std::string text;     // the line as read, for comments and blank lines
    std::string key;      // empty for non-key lines
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
  };
  Section* Find(std::string_view section);
  const Section* Find(std::string_view section) const;
  std::vector<Section> sections_;  // the first has an empty name: lines before any section
};

// Where each option is stored: section and key of options.ini.
struct IniKey {
  std::string_view section;
  std::string_view key;
};
namespace ini_keys {
inline constexpr IniKey kFailurePolicy{"DL_PIC", "fall"};      // 1 keep, 2 delete, 3 retry then delete
inline constexpr IniKey kAutoBackup{"PR_INFO", "backups"};     // 真 or 假
inline constexpr IniKey kHyperlinks{"DL_PIC", "qcl"};          // 1 leave, 2 remove, 3 replace
inline constexpr IniKey kHyperlinkTarget{"DL_PIC", "qcllr"};   // the replacement link (GBK)
inline constexpr IniKey kClearMainImageLinks{"DL_PIC", "qztlj"};  // 1 or 0
inline constexpr IniKey kClearImageAlt{"DL_PIC", "qalt"};         // 1 or 0
inline constexpr IniKey kWindowsPaths{"WIN_PATH", "map"};         // LINUX=WINDOWS mappings joined by "|" (GBK)
inline constexpr IniKey kIgnoreJournal{"DL_PIC", "qbcx"};         // 1: every picture again, 0: reuse what is done
}  // namespace ini_keys

// The settings page: what its controls show. An option the file holds no
// known value for is empty.
struct SettingsPage {
  std::optional<FailurePolicy> failurePolicy;
  bool autoBackup = false;
  std::optional<HyperlinkMode> hyperlinkMode;
  std::string replacementLink;  // GBK
  bool clearMainImageLinks = false;
  bool clearImageAlt = false;
  // "Windows 路径对应": LINUX=WINDOWS folder mappings, one a line (UTF-8).
  std::string windowsPaths;
  // "重新下载和上传全部图片": what earlier runs finished is not reused.
  bool ignoreJournal = false;
};

// Texts of the failure-policy choices, in the order of FailurePolicy (UTF-8).
inline constexpr std::string_view kFailurePolicyTexts[] = {"保持不变", "删除图片", "重新下载 仍失败删除"};

// Where options.ini lives: <program folder>/options/options.ini when that
// folder exists (a portable install), otherwise
// $XDG_CONFIG_HOME/morvane/options.ini (or ~/.config/morvane/options.ini).
std::string SettingsPath();

SettingsPage LoadSettings(const std::string& path);

// What a save showed; messages and captions are UTF-8.
struct SaveSettingsResult {
  bool saved = false;  // false when refused or not written
  std::string message;
  std::string caption;
};

// Writes the page to `path`, creating its folder when needed, and sets
// `failurePolicy` for the chosen item.
SaveSettingsResult SaveSettings(const std::string& path, const SettingsPage& page,
                                std::optional<FailurePolicy>* failurePolicy);

// The run settings that the page steers (all but the failure policy).
void ApplyPageToRunSettings(const SettingsPage& page, RunSettings& settings);

}  // namespace morvane
