// Windows names of Linux folders: a package moved under WSL, or in a folder
// shared with a Windows machine, must name its pictures the way Taobao
// Assistant on Windows opens them (C:\店铺\…), while they are stored under the
// Linux folder. The names come from explicit mappings and from the mount
// table, where WSL mounts the Windows drives.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// A Linux folder and its Windows name (UTF-8). The Linux folder is absolute
// without a trailing "/" (but "/" itself); the Windows one is "X:" for a
// drive root, otherwise "X:\…" or "\\server\share\…" without a trailing "\".
struct WindowsFolderMapping {
  std::string linuxFolder;
  std::string windowsFolder;
  bool operator==(const WindowsFolderMapping&) const = default;
};

// Reads "LINUX=WINDOWS" (as --windows-path and the settings field give it).
// Trailing separators on either side do not matter. False with `error`
// (English) when it is not an absolute Linux folder, "=", and "X:\…" or a
// "\\server\share" path.
bool ParseWindowsFolderMapping(std::string_view text, WindowsFolderMapping* mapping, std::string* error);

// Several mappings, one a line (the settings field); blank lines are
// skipped. False with `error` naming the first bad line.
bool ParseWindowsFolderMappings(std::string_view lines, std::vector<WindowsFolderMapping>* mappings, std::string* error);

// The Windows drives in a mount table, in the format of /proc/self/mountinfo
// or of /proc/mounts: drvfs mounts (WSL 1), 9p mounts with aname=drvfs and
// path=X:\ (WSL 2), virtiofs mounts whose source names a drive. Other
// mounts, WSL's own 9p mounts among them, never map.
std::vector<WindowsFolderMapping> ParseMountTable(std::string_view table);

// The mount table of this process (empty where there is none).
std::vector<WindowsFolderMapping> ReadMountTable(const std::string& path = "/proc/self/mountinfo");

// The Windows name of the absolute Linux path `path` under the mapping with
// the longest folder that holds it at a path-component boundary; nothing when
// no mapping holds it. `mappings` are tried before `mounts`.
std::optional<std::string> WindowsNameOf(const std::string& path, const std::vector<WindowsFolderMapping>& mappings,
                                         const std::vector<WindowsFolderMapping>& mounts = {});

}  // namespace morvane
