// The file-writing module: descriptors that close themselves, whole-file
// reads and the one atomic writer that every saved file goes through.
//
// Paths are UTF-8 texts on every system. The module has one implementation
// per system (files_posix.cpp, files_win32.cpp); on Windows a descriptor is a
// C runtime descriptor opened with the wide-character calls, so a package
// path with Chinese characters works there too.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace morvane {

// A file descriptor closed when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now and reports whether the close succeeded (errno set when not).
  bool Close();
  void Reset();

 private:
  int fd_ = -1;
};

// Writes all of `data`, retrying short writes and interruptions.
bool WriteAll(int fd, std::string_view data);
// Writes all of `data` as WriteAll does, into a file written from its
// start in one piece and flushed right after. Where the system and the file
// system allow, a large text that starts on a page boundary (a large block)
// goes to the disk without passing through the file cache: the cache would
// only be filled to be flushed, and filling it costs fresh memory.
bool WriteAllUncached(int fd, std::string_view data);

// Opens an existing file for reading; an empty descriptor with errno set
// when it cannot be opened.
UniqueFd OpenForReading(const std::string& path);

// What an open file is.
struct OpenFileKind {
  bool regular = false;
  bool folder = false;
  unsigned long long size = 0;
};
bool KindOf(int fd, OpenFileKind* kind);

// Reads at most `size` bytes at the file's position: the count, 0 at the end
// of the file, -1 on an error (errno set). Interruptions are retried.
long long ReadOnce(int fd, char* to, size_t size);

// Reads at most `size` bytes at `offset`, leaving the file's position alone.
long long ReadAt(int fd, char* to, size_t size, unsigned long long offset);

// Whether `path` names an existing file this process may not write.
bool IsReadOnlyFile(const std::string& path);
// The permission bits of a file, for a copy that must be as private as it;
// `fallback` where they cannot be read (or the system has none).
unsigned PermissionBitsOf(const std::string& path, unsigned fallback);

// Whether `path` is a folder this process may create files in.
bool IsWritableFolder(const std::string& path);

// The path of a file as std::filesystem takes it (the UTF-8 text decoded on
// systems whose paths are not bytes), and back.
std::filesystem::path FsPath(const std::string& path);
std::string Utf8Path(const std::filesystem::path& path);

// The folder of the running program's executable, ending in a separator;
// "./" when it cannot be found.
std::string ProgramDirectory();

// Where this user's settings and saved login live: ~/.config/morvane and
// ~/.local/state/morvane (or the XDG folders) on Linux, %APPDATA%\Morvane
// and %LOCALAPPDATA%\Morvane on Windows. No separator at the end.
std::string UserSettingsFolder();
std::string UserStateFolder();
// Where this user's larger program data lives (the login browser's storage
// and its cookies): ~/.local/share/morvane (or $XDG_DATA_HOME/morvane) on
// Linux, %LOCALAPPDATA%\Morvane on Windows. No separator at the end.
std::string UserDataFolder();

// Whether the process runs with the system's highest rights: root on Linux,
// an elevated administrator on Windows.
bool RunsAsSuperUser();

// Creates `folder` (and its parents) so that only this user may enter it
// when it is new; true when it exists afterwards.
bool MakePrivateFolder(const std::string& folder);

// Whether `path` (an existing file) may be read by this user alone; when not,
// `advice` says how to make it so.
bool IsPrivateFile(const std::string& path, std::string* advice);

// The local time of `when`.
std::tm LocalTime(std::time_t when);

// Reads a whole (small) file. `error` (UTF-8, "cannot read PATH: reason")
// when it cannot be read; a missing file sets `missing` when given.
bool ReadFile(const std::string& path, std::string* content, std::string* error, bool* missing = nullptr);

// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path);
// The last part of a path: the name of the file.
std::string NameOf(const std::string& path);
// `name` inside `folder`, joined by the system's separator.
std::string JoinPath(const std::string& folder, const std::string& name);
// The "FILE:///" address of an absolute path ("/home/a.jpg" on Linux,
// "C:\a.jpg" on Windows, whose separators it gives as backslashes).
std::string FileAddressOf(const std::string& path);

struct AtomicWriteOptions {
  // Permission bits of a new file; an existing file keeps its own unless
  // `keepMode` is off (a private file is always written with `mode`).
  unsigned mode = 0644;
  bool keepMode = true;
  // Flush the file before the rename and the folder after it. Files written
  // in large numbers (pictures) skip this and have their folder synced once
  // with SyncFolderContents.
  bool durable = true;
  // When set, the file being replaced is first kept under a backup name (a
  // hard link, or a copy where links are not supported): the names this
  // gives for attempts 1, 2, ... are tried in turn until one is free (an
  // existing file is never overwritten); an empty name ends the search.
  std::function<std::string(int attempt)> backupName;
  // Never replace an existing file: the write then fails with EEXIST.
  bool noReplace = false;
  // Writes the content to the temporary file instead of `data` as it is
  // (a file in another encoding, converted piece by piece).
  std::function<bool(int fd)> writer;
  // Called once the temporary file is whole (and flushed when durable),
  // before anything is linked or renamed: waits for what must be on disk
  // before the file appears under its name.
  std::function<void()> beforeReplace;
};

struct AtomicWriteResult {
  bool ok = false;
  std::string error;    // UTF-8, for people
  int errorNumber = 0;  // errno of the failure
  bool backupFailed = false;  // the failure was in keeping the backup
  std::string backupPath;  // where the replaced file was kept
};

// Replaces (or creates) `path` with `data` so that a reader, a crash or a
// killed process sees either the old file or the whole new one: a temporary
// file in the same folder is written, flushed, then renamed over the target,
// and the rename is made durable. A failure removes the temporary file and
// leaves the target untouched.
AtomicWriteResult WriteFileAtomically(const std::string& path, std::string_view data, const AtomicWriteOptions& options = {});

// The prefix of every temporary file the writer makes beside its target:
// "." + the target's name + this + six random characters.
inline constexpr std::string_view kTemporaryMarker = ".morvane-";

// Writes many files into one folder, each whole under its final name from
// the moment the name appears (never flushed one by one: SyncFolderContents
// does that for all of them). Where the system can, a file is written
// without a name and then linked under its name; a name already taken, or a
// folder that cannot do this, falls back to WriteFileAtomically. Safe to use
// from several threads at once. Where a whole file system can be flushed in
// one call (Linux), the writer does so in the background every few
// megabytes written, so that SyncFolderContents at the end, which alone
// makes the files durable, finds little left.
class FolderWriter {
 public:
  explicit FolderWriter(std::string folder);
  ~FolderWriter();
  FolderWriter(const FolderWriter&) = delete;
  FolderWriter& operator=(const FolderWriter&) = delete;
  // Writes `data` as the file `name` (a plain name in the folder).
  AtomicWriteResult Write(const std::string& name, std::string_view data);
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Flushes everything written in the file system of `folder` (one call
// instead of one flush per file).
bool SyncFolderContents(const std::string& folder);

// Removes temporary files the writer left behind when a process was killed:
// names "." + a name accepted by `forTarget` + kTemporaryMarker + six
// characters, in `folder` only. Returns how many were removed.
size_t RemoveStaleTemporaries(const std::string& folder, const std::function<bool(std::string_view target)>& forTarget);

// Which file a path names, to tell whether it was replaced or changed.
struct FileIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long size = 0;
  long long modifiedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> IdentityOf(const std::string& path);

// The path a symbolic link finally names (the path itself when it is not a
// link); empty when a link cannot be resolved.
std::string ResolveLinks(const std::string& path);

// The path of the file at `path` as the system resolves it once it is open:
// absolute, every link followed, and on Windows the final path (long names
// for short 8.3 ones, the letter case the file system keeps). Empty, with
// errno set, when the file cannot be opened.
std::string FinalPathOf(const std::string& path);

// What names the file at `path` whichever path reaches it: its final path,
// its letter case folded where the file system ignores case (Windows). Two
// paths of one file give the same key. Empty, with errno set, when the file
// cannot be opened.
std::string FileKeyOf(const std::string& path);

// Whether a failed write's error number says that the disk takes no more:
// no space left (ENOSPC, Windows' ERROR_DISK_FULL), a quota used up
// (EDQUOT), or a file-size limit reached (EFBIG: the process's limit or the
// file system's largest file), each of which every further file would meet.
bool IsNoSpace(int errorNumber);

// An advisory lock held on a file while it is in use: other processes (and
// other locks in this one) that ask for it are refused until it is released.
// It is held on a hidden lock file beside the file's final path,
// "." + name + ".morvane-lock", never on the file itself, so that replacing
// the file (as a save does) does not end it. The lock file is removed when
// the lock is released; one that a killed process left behind is no lock:
// the system ends a lock with its holder, and the next holder takes the file
// over.
class FileLock {
 public:
  // Locks `path`; an empty lock (false) with `busy` set when another holder
  // has it, or `error` when the file cannot be opened or the lock file made.
  static FileLock Acquire(const std::string& path, bool* busy, std::string* error);
  FileLock() = default;
  FileLock(FileLock&& other) noexcept = default;
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      Release();
      fd_ = std::move(other.fd_);
      path_ = std::move(other.path_);
    }
    return *this;
  }
  ~FileLock() { Release(); }
  explicit operator bool() const { return static_cast<bool>(fd_); }
  void Release();
  // The lock file (empty when not held).
  const std::string& path() const { return path_; }

 private:
  UniqueFd fd_;
  std::string path_;
};

// The name of the lock file of the file at `finalPath`.
std::string LockFileName(const std::string& finalPath);

}  // namespace morvane
