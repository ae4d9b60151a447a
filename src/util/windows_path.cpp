/*
 * Turns Linux paths into Windows names in two stages. First the parsers bring hand-written
 * mappings and mount table lines to one normal form, folders without trailing separators. Then
 * WindowsNameOf looks a path up in those lists by comparing text, without asking the system. The
 * lookup depends on the normal form: it expects a "/" right after the folder and puts in the "\"
 * itself.
 */
#include "util/windows_path.h"

#include "util/files.h"

namespace morvane {

namespace {

bool DriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Strips carriage returns as well, so that lines ending in CR LF parse like those ending in LF.
std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// "X:\…" or "X:" gives the folder without its trailing "\" ("X:" for the
// root); "\\server\share\…" likewise; anything else nothing.
std::optional<std::string> WindowsFolder(std::string_view w) {
  while (w.size() > 2 && w.back() == '\\') w.remove_suffix(1);
  if (w.size() >= 2 && DriveLetter(w[0]) && w[1] == ':') {
    if (w.size() == 2 || (w.size() == 3 && w[2] == '\\')) return std::string(w.substr(0, 2));
    // "C:docs" is relative to the current folder of the drive, so it names no fixed folder.
    if (w[2] != '\\') return std::nullopt;
    return std::string(w);
  }
  if (w.size() > 2 && w[0] == '\\' && w[1] == '\\') {
    // \\server\share at least.
    const size_t share = w.find('\\', 2);
    // "\\server" alone has no third backslash and gives nothing; "\\server\" gives nothing either,
    // as its last backslash was cut above.
    if (share == std::string_view::npos || share == 2 || share + 1 >= w.size()) return std::nullopt;
    return std::string(w);
  }
  return std::nullopt;
}

std::string LinuxFolder(std::string_view l) {
  while (l.size() > 1 && l.back() == '/') l.remove_suffix(1);
  return std::string(l);
}

// Decodes the octal escapes of a mount table field (\040, \011, \012, \134).
std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // The first digit stops at 3 so that the value fits in a byte. "\040" gives 0*64 + 4*8 + 0 =
    // 32, a space; a backslash without three such digits after it is kept as it is.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The next field separated by a space; `s` moves past it.
std::string_view Field(std::string_view& s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  // The space that ends the field stays in `s` and is skipped by the next call. With no fields
  // left the result is empty.
  const size_t end = s.find(' ');
  std::string_view f = s.substr(0, end);
  s.remove_prefix(end == std::string_view::npos ? s.size() : end);
  return f;
}

// The value of `name=` in mount options separated by "," or ";" (the value
// of path= runs to the next ";", spaces and commas included).
std::optional<std::string> Option(std::string_view options, std::string_view name) {
  size_t at = 0;
  while ((at = options.find(name, at)) != std::string_view::npos) {
    // A match counts only at the start of an option, so that a longer option name ending in `name`
    // is passed over.
    if (at == 0 || options[at - 1] == ',' || options[at - 1] == ';') {
      std::string_view value = options.substr(at + name.size());
      // From "rw,aname=drvfs;path=C:\;uid=0", "aname=" gives "drvfs" and "path=" gives "C:\".
      return std::string(value.substr(0, value.find(';')));
    }
    at += name.size();
  }
  return std::nullopt;
}

void AddMount(std::string_view type, const std::string& source, const std::string& mountPoint, std::string_view options,
              std::vector<WindowsFolderMapping>* out) {
  std::optional<std::string> windows;
  if (type == "drvfs") {
    windows = WindowsFolder(source);
  } else if (type == "9p") {
    if (Option(options, "aname=").value_or("") != "drvfs") return;
    if (auto path = Option(options, "path=")) windows = WindowsFolder(*path);
    else windows = WindowsFolder(source);
  } else if (type == "virtiofs") {
    windows = WindowsFolder(source);
  }
  // A type that is not handled above, or a source that is no Windows folder, leaves `windows`
  // empty and adds nothing.
  if (windows && !mountPoint.empty() && mountPoint[0] == '/') out->push_back({LinuxFolder(mountPoint), *windows});
}

}  // namespace

// Splits at the first "=", so the Windows folder may contain one but the Linux folder may not.
// "/mnt/c/ = C:\" gives "/mnt/c" and "C:". `mapping` is written only on success, `error` only on
// failure.
bool ParseWindowsFolderMapping(std::string_view text, WindowsFolderMapping* mapping, std::string* error) {
  text = TrimSpaces(text);
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) {
    *error = "a Windows path mapping is LINUX_FOLDER=WINDOWS_FOLDER, not \"" + std::string(text) + "\"";
    return false;
  }
  const std::string_view linux = TrimSpaces(text.substr(0, eq));
  const std::string_view windows = TrimSpaces(text.substr(eq + 1));
  if (linux.empty() || linux[0] != '/') {
    *error = "the Linux folder of \"" + std::string(text) + "\" is not an absolute path";
    return false;
  }
  std::optional<std::string> folder = WindowsFolder(windows);
  if (!folder) {
    *error = "the Windows folder of \"" + std::string(text) + "\" is neither X:\\... nor \\\\server\\share\\...";
    return false;
  }
  *mapping = {LinuxFolder(linux), *folder};
  return true;
}

bool ParseWindowsFolderMappings(std::string_view lines, std::vector<WindowsFolderMapping>* mappings, std::string* error) {
  mappings->clear();
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    const std::string_view line = TrimSpaces(lines.substr(0, end));
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    if (line.empty()) continue;
    WindowsFolderMapping m;
    // Mappings read before the bad line stay in `mappings`, so a caller must go by the result.
    if (!ParseWindowsFolderMapping(line, &m, error)) return false;
    mappings->push_back(std::move(m));
  }
  return true;
}

std::vector<WindowsFolderMapping> ParseMountTable(std::string_view table) {
  std::vector<WindowsFolderMapping> out;
  while (!table.empty()) {
    const size_t end = table.find('\n');
    std::string_view line = table.substr(0, end);
    table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t dash = line.find(" - ");
    // The two formats are told apart line by line: a mountinfo line starts with a numeric ID and
    // has a lone "-" before the type.
    const bool mountinfo = dash != std::string_view::npos && !line.empty() && line[0] >= '0' && line[0] <= '9';
    if (mountinfo) {
      // ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [FIELDS...] - TYPE SOURCE SUPEROPTIONS
      std::string_view head = line.substr(0, dash);
      // Skips ID, parent, device and root. "60 59 0:42 / /mnt/c rw - 9p C:\134
      // rw,aname=drvfs;path=C:\" then gives the mount point "/mnt/c", the type "9p" and the source
      // "C:\", and so maps "/mnt/c" to "C:".
      for (int i = 0; i < 4; ++i) Field(head);
      // Fields are cut before they are unescaped; the other way round, an escaped space would
      // split a folder name.
      const std::string mountPoint = Unescape(Field(head));
      std::string_view tail = line.substr(dash + 3);
      const std::string_view type = Field(tail);
      const std::string source = Unescape(Field(tail));
      AddMount(type, source, mountPoint, TrimSpaces(tail), &out);
    } else {
      // SOURCE MOUNTPOINT TYPE OPTIONS 0 0; the options may hold spaces.
      std::string_view rest = line;
      const std::string source = Unescape(Field(rest));
      const std::string mountPoint = Unescape(Field(rest));
      const std::string_view type = Field(rest);
      std::string_view options = TrimSpaces(rest);
      // The two numbers are taken off from the right, because a space in the options would end a
      // field too early from the left: "path=C:\My Dir 0 0" leaves "path=C:\My Dir".
      for (int i = 0; i < 2; ++i) {
        const size_t space = options.rfind(' ');
        if (space == std::string_view::npos) break;
        options = TrimSpaces(options.substr(0, space));
      }
      AddMount(type, source, mountPoint, options, &out);
    }
  }
  return out;
}

std::vector<WindowsFolderMapping> ReadMountTable(const std::string& path) {
  std::string text, error;
  // A table that can't be read counts as empty, and the error text is dropped.
  if (!ReadFile(path, &text, &error)) return {};
  return ParseMountTable(text);
}

std::optional<std::string> WindowsNameOf(const std::string& path, const std::vector<WindowsFolderMapping>& mappings,
                                         const std::vector<WindowsFolderMapping>& mounts) {
  // The second list is consulted only when nothing in the first holds the path, even if it has a
  // longer folder.
  for (const std::vector<WindowsFolderMapping>* list : {&mappings, &mounts}) {
    const WindowsFolderMapping* best = nullptr;
    for (const WindowsFolderMapping& m : *list) {
      const std::string& folder = m.linuxFolder;
      // "/mnt/c" holds "/mnt/c" and "/mnt/c/x" but not "/mnt/cd". The root is tested apart, as it
      // already ends in the "/" looked for after other folders.
      const bool holds = folder == "/" ? !path.empty() && path[0] == '/'
                                       : path.compare(0, folder.size(), folder) == 0 &&
                                             (path.size() == folder.size() || path[folder.size()] == '/');
      // Of two equal folders the earlier one wins, as only a longer one replaces it.
      if (holds && (!best || folder.size() > best->linuxFolder.size())) best = &m;
    }
    if (!best) continue;
    // Drops the folder and the "/" after it. When the path is the folder itself, that would point
    // one past its end, where `substr` throws, hence the `min`.
    std::string rest = best->linuxFolder == "/" ? path.substr(1) : path.substr(std::min(path.size(), best->linuxFolder.size() + 1));
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    for (char& c : rest) {
      if (c == '/') c = '\\';
    }
    std::string name = best->windowsFolder;
    // With "/mnt/c" mapped to "C:", "/mnt/c/a/b/" becomes "C:\a\b" and "/mnt/c" becomes "C:\".
    if (!rest.empty()) name += "\\" + rest;
    else if (name.size() == 2) name += "\\";  // a drive root: "X:\"
    return name;
  }
  return std::nullopt;
}

}  // namespace morvane
