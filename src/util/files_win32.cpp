// The file module on Windows: UTF-8 paths are widened for the wide-character
// calls, descriptors are the C runtime's (opened in binary mode), a replace
// is MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, a
// flush is FlushFileBuffers and the lock is LockFileEx.
#include "util/files.h"

#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <share.h>
#include <shlobj.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "util/wide_win32.h"

namespace morvane {

namespace {

// errno for the Windows error of a failed call.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE: return EBUSY;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILE_TOO_LARGE: return EFBIG;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION: return ENOSYS;
    default: return EIO;
  }
}

// Sets errno from GetLastError() and returns it.
int SetErrnoFromLastError() {
  errno = ErrnoOf(GetLastError());
  return errno;
}

std::string Failure(const char* what, const std::string& path, int e) {
  return std::string(what) + " " + path + ": " + std::strerror(e);
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

size_t LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool Flush(int fd) {
  if (FlushFileBuffers(HandleOf(fd))) return true;
  SetErrnoFromLastError();
  return false;
}

bool CopyContents(int in, int out) {
  char buffer[1 << 16];
  while (true) {
    long long n = ReadOnce(in, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) return false;
    if (!WriteAll(out, std::string_view(buffer, static_cast<size_t>(n)))) return false;
  }
}

int OpenWide(const std::string& path, int flags, int mode = _S_IREAD | _S_IWRITE) {
  int fd = -1;
  _wsopen_s(&fd, Widen(path).c_str(), flags | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, mode);
  return fd;
}

// Keeps `path` under `backup` (never replacing a file there): a hard link,
// or a flushed copy on file systems without links.
bool KeepBackup(const std::string& path, const std::string& backup) {
  if (CreateHardLinkW(Widen(backup).c_str(), Widen(path).c_str(), nullptr)) return true;
  const int linkError = SetErrnoFromLastError();
  if (linkError == EEXIST || linkError == ENOENT) return false;
  UniqueFd in(OpenWide(path, _O_RDONLY));
  if (!in) return false;
  UniqueFd out(OpenWide(backup, _O_WRONLY | _O_CREAT | _O_EXCL));
  if (!out) return false;
  bool ok = CopyContents(in.get(), out.get()) && Flush(out.get());
  int e = errno;
  ok = out.Close() && ok;
  if (!ok) {
    DeleteFileW(Widen(backup).c_str());
    errno = e;
  }
  return ok;
}

void RemoveFile(const std::string& path) { DeleteFileW(Widen(path).c_str()); }

// Six characters that make a temporary name unlikely to be taken.
std::string RandomSuffix() {
  static std::atomic<unsigned long long> counter{0};
  unsigned long long x = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                         (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^ (counter++ * 0x9E3779B97F4A7C15ULL);
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string out;
  for (int i = 0; i < 6; ++i) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    out.push_back(kLetters[x % 62]);
  }
  return out;
}

DWORD AttributesOf(const std::string& path) { return GetFileAttributesW(Widen(path).c_str()); }

}  // namespace

bool UniqueFd::Close() {
  if (fd_ < 0) return true;
  const int fd = std::exchange(fd_, -1);
  return _close(fd) == 0;
}

void UniqueFd::Reset() {
  if (fd_ >= 0) _close(std::exchange(fd_, -1));
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const unsigned piece = data.size() > (1u << 30) ? (1u << 30) : static_cast<unsigned>(data.size());
    int n = _write(fd, data.data(), piece);
    if (n < 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The C runtime's descriptors have no way past the file cache.
bool WriteAllUncached(int fd, std::string_view data) { return WriteAll(fd, data); }

UniqueFd OpenForReading(const std::string& path) {
  // Other programs may keep the file open, even for writing, as on Linux;
  // a folder opens too, so that the caller learns it is one.
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return UniqueFd();
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) CloseHandle(h);
  return UniqueFd(fd);
}

bool KindOf(int fd, OpenFileKind* kind) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(HandleOf(fd), &info)) {
    SetErrnoFromLastError();
    return false;
  }
  kind->folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  kind->regular = !kind->folder && GetFileType(HandleOf(fd)) == FILE_TYPE_DISK &&
                  !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  kind->size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return true;
}

long long ReadOnce(int fd, char* to, size_t size) {
  const unsigned piece = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
  return _read(fd, to, piece);
}

long long ReadAt(int fd, char* to, size_t size, unsigned long long offset) {
  // A read through the handle with an offset of its own moves the handle's
  // position: it is put back afterwards.
  const long long at = _telli64(fd);
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD piece = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  const bool ok = ReadFile(HandleOf(fd), to, piece, &got, &where) || GetLastError() == ERROR_HANDLE_EOF;
  if (!ok) SetErrnoFromLastError();
  if (at >= 0) _lseeki64(fd, at, SEEK_SET);
  return ok ? static_cast<long long>(got) : -1;
}

// Windows keeps access lists, not permission bits: a new file inherits its
// folder's list.
unsigned PermissionBitsOf(const std::string&, unsigned fallback) { return fallback; }

bool IsReadOnlyFile(const std::string& path) {
  const DWORD attributes = AttributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  if (attributes & FILE_ATTRIBUTE_READONLY) return true;
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_ACCESS_DENIED;
  CloseHandle(h);
  return false;
}

bool IsWritableFolder(const std::string& path) {
  const DWORD attributes = AttributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  // The one sure answer is a file made there and removed again.
  const std::string probe = JoinPath(path, "." + std::string(kTemporaryMarker.substr(1)) + RandomSuffix());
  UniqueFd fd(OpenWide(probe, _O_WRONLY | _O_CREAT | _O_EXCL));
  if (!fd) return false;
  fd.Reset();
  RemoveFile(probe);
  return true;
}

std::filesystem::path FsPath(const std::string& path) { return std::filesystem::path(Widen(path)); }

std::string Utf8Path(const std::filesystem::path& path) { return Narrow(path.native()); }

std::string ProgramDirectory() {
  std::wstring exe(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (n == 0) return "./";
    if (n < exe.size()) {
      exe.resize(n);
      break;
    }
    exe.resize(exe.size() * 2);
  }
  std::string path = Narrow(exe);
  const size_t slash = LastSeparator(path);
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

namespace {

// %APPDATA%\Morvane: the roaming application data of the user (the
// known folder when the variable is missing).
// %APPDATA%\Morvane (roaming: settings) or %LOCALAPPDATA%\Morvane (this
// machine's state: saved login, run journals).
std::string AppDataFolder(const wchar_t* variable, REFKNOWNFOLDERID known) {
  const wchar_t* appData = _wgetenv(variable);
  std::string base = appData && *appData ? Narrow(appData) : std::string();
  if (base.empty()) {
    PWSTR path = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(known, 0, nullptr, &path))) base = Narrow(path);
    CoTaskMemFree(path);
  }
  return JoinPath(base.empty() ? "." : base, "Morvane");
}

// The string form of the current user's SID ("S-1-5-21-..."), empty when
// it cannot be read.
std::wstring CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  std::wstring out;
  if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    LPWSTR text = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
      out = text;
      LocalFree(text);
    }
  }
  CloseHandle(token);
  return out;
}

}  // namespace

namespace {

// The security list that lets in this user and the system alone, protected
// from what the folder above hands down.
struct PrivateSecurity {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PrivateSecurity() {
    const std::wstring sid = CurrentUserSid();
    if (sid.empty()) return;
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + sid + L")(A;OICI;FA;;;SY)";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
      descriptor = nullptr;
  }
  ~PrivateSecurity() {
    if (descriptor) LocalFree(descriptor);
  }
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;
};

bool MakePrivate(const std::string& path) {
  PrivateSecurity security;
  if (!security.descriptor) return false;
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  if (!GetSecurityDescriptorDacl(security.descriptor, &present, &dacl, &defaulted) || !dacl) return false;
  std::wstring wide = Widen(path);
  const DWORD result = SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                             nullptr, dacl, nullptr);
  SetLastError(result);
  return result == ERROR_SUCCESS;
}

}  // namespace

std::string UserSettingsFolder() { return AppDataFolder(L"APPDATA", FOLDERID_RoamingAppData); }

std::string UserStateFolder() { return AppDataFolder(L"LOCALAPPDATA", FOLDERID_LocalAppData); }

std::string UserDataFolder() { return UserStateFolder(); }

bool RunsAsSuperUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
                        elevation.TokenIsElevated != 0;
  CloseHandle(token);
  return elevated;
}

bool MakePrivateFolder(const std::string& folder) {
  const DWORD attributes = AttributesOf(folder);
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const std::string parent = FolderOf(folder);
  if (parent != folder && parent != "." && AttributesOf(parent) == INVALID_FILE_ATTRIBUTES) {
    std::error_code ec;
    std::filesystem::create_directories(FsPath(parent), ec);
  }
  // What is made inside inherits the folder's private list.
  PrivateSecurity security;
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), security.descriptor, FALSE};
  return CreateDirectoryW(Widen(folder).c_str(), &inherited) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool IsPrivateFile(const std::string& path, std::string* advice) {
  // The file is written with a list that lets in this user alone, inside
  // the user's own profile. What is refused here is a file with no list at
  // all, which lets everyone in. (A finer reading of the list would refuse
  // every file under wine, which shows Unix modes as lists.)
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(Widen(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS)
    return true;  // the file system keeps no lists
  const bool open = dacl == nullptr;
  LocalFree(descriptor);
  if (open && advice) *advice = "remove Everyone from its security settings (Properties, Security)";
  return !open;
}

std::tm LocalTime(std::time_t when) {
  std::tm local{};
  localtime_s(&local, &when);
  return local;
}

bool ReadFile(const std::string& path, std::string* content, std::string* error, bool* missing) {
  content->clear();
  if (missing) *missing = false;
  UniqueFd fd = OpenForReading(path);
  if (!fd) {
    if (missing) *missing = errno == ENOENT;
    if (error) *error = Failure("cannot read", path, errno);
    return false;
  }
  OpenFileKind kind;
  if (KindOf(fd.get(), &kind) && kind.folder) {
    if (error) *error = Failure("cannot read", path, EISDIR);
    return false;
  }
  char buffer[1 << 16];
  while (true) {
    long long n = ReadOnce(fd.get(), buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (error) *error = Failure("cannot read", path, errno);
      content->clear();
      return false;
    }
    content->append(buffer, static_cast<size_t>(n));
  }
}

std::string FolderOf(const std::string& path) {
  const size_t slash = LastSeparator(path);
  if (slash == std::string::npos) {
    return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
  }
  if (slash == 0) return path.substr(0, 1);
  if (slash == 2 && path[1] == ':') return path.substr(0, 3);  // "C:\"
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = LastSeparator(path);
  return path.substr(slash == std::string::npos ? 0 : slash + 1);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder.empty() || IsSeparator(folder.back()) ? folder + name : folder + "\\" + name;
}

std::string FileAddressOf(const std::string& path) {
  std::string address = "FILE:///" + path;
  for (char& c : address)
    if (c == '/' && &c - address.data() >= 8) c = '\\';
  return address;
}

AtomicWriteResult WriteFileAtomically(const std::string& path, std::string_view data, const AtomicWriteOptions& options) {
  AtomicWriteResult result;
  auto fail = [&](const char* what, const std::string& name, int e) {
    result.errorNumber = e;
    result.error = Failure(what, name, e);
    return result;
  };
  const size_t slash = LastSeparator(path);
  const std::string name = NameOf(path);
  const std::string prefix = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "." + name +
                             std::string(kTemporaryMarker);

  const DWORD attributes = AttributesOf(path);
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  std::string tmp;
  UniqueFd fd;
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    tmp = prefix + RandomSuffix();
    fd = UniqueFd(OpenWide(tmp, _O_WRONLY | _O_CREAT | _O_EXCL));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) return fail("cannot write in the folder of", path, errno);
  bool written = (options.writer ? options.writer(fd.get()) : WriteAll(fd.get(), data)) && (!options.durable || Flush(fd.get()));
  int e = errno;
  if (!fd.Close() && written) {
    written = false;
    e = errno;
  }
  if (!written) {
    RemoveFile(tmp);
    return fail("cannot write", path, e);
  }
  if (options.beforeReplace) options.beforeReplace();
  // A read-only file keeps that mark; a file whose mode lets in the owner
  // alone gets a list that lets in this user (and the system) alone.
  if (exists && options.keepMode && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesW(Widen(tmp).c_str(), FILE_ATTRIBUTE_READONLY);
  if ((!exists || !options.keepMode) && (options.mode & 077) == 0 && !MakePrivate(tmp)) {
    e = SetErrnoFromLastError();
    RemoveFile(tmp);
    return fail("cannot make private", path, e);
  }
  if (options.backupName && exists) {
    for (int attempt = 1;; ++attempt) {
      const std::string backup = options.backupName(attempt);
      if (backup.empty()) {
        RemoveFile(tmp);
        result.errorNumber = EEXIST;
        result.backupFailed = true;
        result.error = "cannot make the backup of " + path + ": every backup name is taken";
        return result;
      }
      if (KeepBackup(path, backup)) {
        result.backupPath = backup;
        break;
      }
      if (errno == EEXIST) continue;
      e = errno;
      RemoveFile(tmp);
      result.backupFailed = true;
      return fail("cannot make the backup", backup, e);
    }
  }
  // Without MOVEFILE_REPLACE_EXISTING an existing target is never replaced.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (options.noReplace ? 0 : MOVEFILE_REPLACE_EXISTING);
  if (!MoveFileExW(Widen(tmp).c_str(), Widen(path).c_str(), flags)) {
    e = SetErrnoFromLastError();
    RemoveFile(tmp);
    return fail(options.noReplace ? "cannot write" : "cannot replace", path, e);
  }
  result.ok = true;
  return result;
}

struct FolderWriter::Impl {};

FolderWriter::FolderWriter(std::string folder) : folder_(std::move(folder)), impl_(std::make_unique<Impl>()) {}

FolderWriter::~FolderWriter() = default;

AtomicWriteResult FolderWriter::Write(const std::string& name, std::string_view data) {
  AtomicWriteOptions options;
  options.durable = false;
  return WriteFileAtomically(JoinPath(folder_, name), data, options);
}

bool SyncFolderContents(const std::string& folder) {
  // Windows flushes no folder as a whole: each file is flushed by a handle
  // of its own, which writes out what the cache still holds of it.
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(Widen(JoinPath(folder, "*")).c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  do {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::wstring path = Widen(JoinPath(folder, Narrow(entry.cFileName)));
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    ok = FlushFileBuffers(h) && ok;
    CloseHandle(h);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return ok;
}

size_t RemoveStaleTemporaries(const std::string& folder, const std::function<bool(std::string_view target)>& forTarget) {
  size_t removed = 0;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(Widen(JoinPath(folder, ".*")).c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return 0;
  const std::string_view marker = kTemporaryMarker;
  do {
    const std::string full = Narrow(entry.cFileName);
    std::string_view name = full;
    if (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    if (name.size() < 1 + marker.size() + 6 || name[0] != '.') continue;
    if (name.substr(name.size() - 6 - marker.size(), marker.size()) != marker) continue;
    std::string_view target = name.substr(1, name.size() - 1 - marker.size() - 6);
    if (target.empty() || !forTarget(target)) continue;
    if (DeleteFileW(Widen(JoinPath(folder, full)).c_str())) ++removed;
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return removed;
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  HANDLE h = CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  FileIdentity id;
  id.device = info.dwVolumeSerialNumber;
  id.inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.size = static_cast<long long>((static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  // 100 ns steps since 1601.
  const unsigned long long ticks =
      (static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
  id.modifiedNs = static_cast<long long>(ticks * 100);
  return id;
}

namespace {

// The final path of an open handle, "\\?\" taken off a drive path; empty
// when the system cannot tell it.
std::string FinalPathOfHandle(HANDLE h) {
  std::wstring final(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
  if (n >= final.size()) {
    final.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
  }
  if (n == 0 || n >= final.size()) {
    SetErrnoFromLastError();
    return {};
  }
  final.resize(n);
  // "\\?\C:\..." names a drive path; other forms are kept as they are.
  if (final.rfind(L"\\\\?\\", 0) == 0 && final.size() > 6 && final[5] == L':') final.erase(0, 4);
  return Narrow(final);
}

// The final path of the file or folder at `path`; empty with errno set when
// it cannot be opened.
std::string FinalPathOfFile(const std::string& path) {
  HANDLE h = CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return {};
  }
  std::string final = FinalPathOfHandle(h);
  CloseHandle(h);
  return final;
}

}  // namespace

std::string ResolveLinks(const std::string& path) {
  const DWORD attributes = AttributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
  return FinalPathOfFile(path);
}

std::string FinalPathOf(const std::string& path) { return FinalPathOfFile(path); }

// Windows' file systems ignore letter case: the key is the final path in
// upper case, the way NTFS compares names.
std::string FileKeyOf(const std::string& path) {
  const std::string final = FinalPathOfFile(path);
  if (final.empty()) return {};
  std::wstring wide = Widen(final);
  CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  return Narrow(wide);
}

bool IsNoSpace(int e) { return e == ENOSPC || e == EFBIG; }

std::string LockFileName(const std::string& finalPath) {
  return JoinPath(FolderOf(finalPath), "." + NameOf(finalPath) + ".morvane-lock");
}

FileLock FileLock::Acquire(const std::string& path, bool* busy, std::string* error) {
  FileLock lock;
  *busy = false;
  {
    UniqueFd package = OpenForReading(path);
    if (!package) {
      *error = Failure("cannot open", path, errno);
      return lock;
    }
  }
  // Windows keeps the name of an open file taken, so a handle held on the
  // package would stop the save from replacing it. The lock is held on a
  // hidden file beside it instead, which the system removes when the last
  // handle on it closes, whether the process ends or is killed. It stands
  // beside the final path, so that a short name or another letter case of
  // the package finds the same lock file.
  std::string target = FinalPathOfFile(path);
  if (target.empty()) target = path;
  const std::string lockPath = LockFileName(target);
  HANDLE h = CreateFileW(Widen(lockPath).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    // A lock file whose holder just closed it is on its way out.
    if (e == ERROR_ACCESS_DENIED && AttributesOf(lockPath) != INVALID_FILE_ATTRIBUTES) *busy = true;
    else *error = Failure("cannot lock", path, ErrnoOf(e));
    return lock;
  }
  OVERLAPPED where{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
    const DWORD e = GetLastError();
    if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) *busy = true;
    else *error = Failure("cannot lock", path, ErrnoOf(e));
    CloseHandle(h);
    return lock;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR);
  if (fd < 0) {
    *error = Failure("cannot lock", path, errno);
    CloseHandle(h);
    return lock;
  }
  lock.fd_ = UniqueFd(fd);
  lock.path_ = lockPath;
  return lock;
}

// The lock file goes with its last handle (FILE_FLAG_DELETE_ON_CLOSE).
void FileLock::Release() {
  fd_.Reset();
  path_.clear();
}

}  // namespace morvane
