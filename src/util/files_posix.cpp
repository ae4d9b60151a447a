#include "util/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace morvane {

bool UniqueFd::Close() {
  if (fd_ < 0) return true;
  const int fd = std::exchange(fd_, -1);
  return ::close(fd) == 0;
}

void UniqueFd::Reset() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool WriteAllUncached(int fd, std::string_view data) {
  constexpr size_t kBlock = 4096;        // the alignment direct writes need
  constexpr size_t kWorth = size_t{8} << 20;
  if (data.size() < kWorth || reinterpret_cast<uintptr_t>(data.data()) % kBlock != 0 || ::lseek(fd, 0, SEEK_CUR) != 0)
    return WriteAll(fd, data);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) return WriteAll(fd, data);
  const size_t whole = data.size() / kBlock * kBlock;
  size_t done = 0;
  while (done < whole) {
    const ssize_t n = ::write(fd, data.data() + done, whole - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // refused (a file system without direct writes) or failed: the cache takes the rest
    done += static_cast<size_t>(n);
    if (done % kBlock != 0) break;
  }
  if (::fcntl(fd, F_SETFL, flags) != 0) return false;
  return WriteAll(fd, data.substr(done));
}

namespace {

std::string Failure(const char* what, const std::string& path, int e) {
  return std::string(what) + " " + path + ": " + std::strerror(e);
}

bool CopyContents(int in, int out) {
  char buffer[1 << 16];
  while (true) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!WriteAll(out, std::string_view(buffer, static_cast<size_t>(n)))) return false;
  }
}

// Keeps `path` under `backup` (never replacing a file there): a hard link,
// or a flushed copy on file systems without links.
bool KeepBackup(const std::string& path, const std::string& backup) {
  if (::link(path.c_str(), backup.c_str()) == 0) return true;
  if (errno == EEXIST || errno == ENOENT) return false;
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return false;
  UniqueFd out(::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out) return false;
  // The copy keeps the permission bits of the file: a private file stays private.
  struct stat st {};
  bool ok = ::fstat(in.get(), &st) == 0 && ::fchmod(out.get(), st.st_mode & 07777) == 0 &&
            CopyContents(in.get(), out.get()) && ::fsync(out.get()) == 0;
  int e = errno;
  ok = out.Close() && ok;
  if (!ok) {
    e = e ? e : errno;
    ::unlink(backup.c_str());
    errno = e;
  }
  return ok;
}

bool SyncFolder(const std::string& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir && ::fsync(dir.get()) == 0;
}

}  // namespace

// Without blocking: a FIFO named as a package is refused by its kind at once
// instead of waiting for a writer.
UniqueFd OpenForReading(const std::string& path) { return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)); }

bool KindOf(int fd, OpenFileKind* kind) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  kind->regular = S_ISREG(st.st_mode);
  kind->folder = S_ISDIR(st.st_mode);
  kind->size = static_cast<unsigned long long>(st.st_size);
  return true;
}

long long ReadOnce(int fd, char* to, size_t size) {
  while (true) {
    ssize_t n = ::read(fd, to, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

long long ReadAt(int fd, char* to, size_t size, unsigned long long offset) {
  while (true) {
    ssize_t n = ::pread(fd, to, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

bool IsReadOnlyFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0);
}

unsigned PermissionBitsOf(const std::string& path, unsigned fallback) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : fallback;
}

bool IsWritableFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(path.c_str(), W_OK) == 0;
}

std::filesystem::path FsPath(const std::string& path) { return std::filesystem::path(path); }

std::string Utf8Path(const std::filesystem::path& path) { return path.string(); }

std::string ProgramDirectory() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "./";
  std::string dir = exe.parent_path().string();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

namespace {

// An XDG base folder: the variable when it holds an absolute path, else
// `fallback` under the home folder.
std::string XdgFolder(const char* variable, const char* fallback) {
  const char* xdg = std::getenv(variable);
  if (xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + fallback;
}

}  // namespace

std::string UserSettingsFolder() { return XdgFolder("XDG_CONFIG_HOME", "/.config") + "/morvane"; }

std::string UserStateFolder() { return XdgFolder("XDG_STATE_HOME", "/.local/state") + "/morvane"; }

std::string UserDataFolder() { return XdgFolder("XDG_DATA_HOME", "/.local/share") + "/morvane"; }

bool RunsAsSuperUser() { return ::geteuid() == 0; }

bool MakePrivateFolder(const std::string& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return true;
  std::filesystem::create_directories(folder, ec);
  if (ec) return false;
  ::chmod(folder.c_str(), 0700);
  return true;
}

bool IsPrivateFile(const std::string& path, std::string* advice) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) == 0) return true;
  if (advice) *advice = "run: chmod 600 " + path;
  return false;
}

std::tm LocalTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return local;
}

bool ReadFile(const std::string& path, std::string* content, std::string* error, bool* missing) {
  content->clear();
  if (missing) *missing = false;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (missing) *missing = errno == ENOENT;
    if (error) *error = Failure("cannot read", path, errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (error) *error = Failure("cannot read", path, EISDIR);
    return false;
  }
  char buffer[1 << 16];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = Failure("cannot read", path, errno);
      content->clear();
      return false;
    }
    content->append(buffer, static_cast<size_t>(n));
  }
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string FileAddressOf(const std::string& path) { return "FILE://" + path; }

AtomicWriteResult WriteFileAtomically(const std::string& path, std::string_view data, const AtomicWriteOptions& options) {
  AtomicWriteResult result;
  auto fail = [&](const char* what, const std::string& name, int e) {
    result.errorNumber = e;
    result.error = Failure(what, name, e);
    return result;
  };
  const std::string folder = FolderOf(path);
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string tmp = (folder == "." && slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "." + name +
                    std::string(kTemporaryMarker) + "XXXXXX";

  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  UniqueFd fd(::mkstemp(tmp.data()));
  if (!fd) return fail("cannot write in the folder of", path, errno);
  ::fchmod(fd.get(), exists && options.keepMode ? (st.st_mode & 07777) : options.mode);
  bool written = (options.writer ? options.writer(fd.get()) : WriteAll(fd.get(), data)) && (!options.durable || ::fsync(fd.get()) == 0);
  int e = errno;
  if (!fd.Close() && written) {
    written = false;
    e = errno;
  }
  if (!written) {
    ::unlink(tmp.c_str());
    return fail("cannot write", path, e);
  }
  if (options.beforeReplace) options.beforeReplace();
  if (options.backupName && exists) {
    for (int attempt = 1;; ++attempt) {
      const std::string backup = options.backupName(attempt);
      if (backup.empty()) {
        ::unlink(tmp.c_str());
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
      ::unlink(tmp.c_str());
      result.backupFailed = true;
      return fail("cannot make the backup", backup, e);
    }
  }
  if (options.noReplace) {
    // A hard link never replaces what is there.
    if (::link(tmp.c_str(), path.c_str()) != 0) {
      e = errno;
      ::unlink(tmp.c_str());
      return fail("cannot write", path, e);
    }
    ::unlink(tmp.c_str());
  } else if (::rename(tmp.c_str(), path.c_str()) != 0) {
    e = errno;
    ::unlink(tmp.c_str());
    return fail("cannot replace", path, e);
  }
  if (options.durable) SyncFolder(folder);
  result.ok = true;
  return result;
}

namespace {
// Files reach the disk while more are written: every kWriteBackStep bytes,
// a thread of the writer's own flushes the file system, so that the flush
// that makes them durable finds little left to do. One pass at a time;
// nothing waits for a pass but the writer's end.
class BackgroundWriteBack {
 public:
  static constexpr size_t kWriteBackStep = size_t{8} << 20;

  ~BackgroundWriteBack() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  void Written(int folder, size_t bytes) {
    if (folder < 0 || unflushed_.fetch_add(bytes, std::memory_order_relaxed) + bytes < kWriteBackStep) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      unflushed_ = 0;
      if (closing_) return;
      if (!thread_.joinable()) {
        // Without a thread there are no passes: the flush at the end does
        // all the work, as it would anyway.
        try {
          thread_ = std::thread([this, folder] { Run(folder); });
        } catch (const std::system_error&) {
          closing_ = true;
          return;
        }
      }
      due_ = true;
    }
    wake_.notify_one();
  }

 private:
  void Run(int folder) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return due_ || closing_; });
      if (closing_) return;
      due_ = false;
      lock.unlock();
      ::syncfs(folder);
      lock.lock();
    }
  }

  std::atomic<size_t> unflushed_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool due_ = false;
  bool closing_ = false;
  std::thread thread_;
};
}  // namespace

struct FolderWriter::Impl {
  UniqueFd folder;
  BackgroundWriteBack writeBack;  // declared after the folder: ends before it closes
  // Cleared once the folder (or the system) turns unnamed files down.
  std::atomic<bool> unnamedFiles{true};
  // Cleared once the system refuses to link a file by its descriptor alone
  // (before Linux 6.10, that needs a privilege): then through /proc.
  std::atomic<bool> linkByDescriptor{true};
};

namespace {
// Links the unnamed file `fd` under `name` in `folder`.
bool LinkUnnamed(int fd, int folder, const std::string& name, std::atomic<bool>& byDescriptor) {
  if (byDescriptor.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT && errno != EPERM) return false;
    byDescriptor = false;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}
}  // namespace

FolderWriter::FolderWriter(std::string folder) : folder_(std::move(folder)), impl_(std::make_unique<Impl>()) {
  impl_->folder = UniqueFd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!impl_->folder) impl_->unnamedFiles = false;
}

FolderWriter::~FolderWriter() = default;

AtomicWriteResult FolderWriter::Write(const std::string& name, std::string_view data) {
  if (impl_->unnamedFiles.load(std::memory_order_relaxed)) {
    // A file with no name yet, linked under its name once it is whole: one
    // entry added to the folder, no temporary name to remove again.
    UniqueFd fd(::openat(impl_->folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
    if (fd) {
      AtomicWriteResult result;
      if (!WriteAll(fd.get(), data)) {
        result.errorNumber = errno;
        result.error = Failure("cannot write", JoinPath(folder_, name), result.errorNumber);
        return result;  // the unnamed file goes with its descriptor
      }
      if (LinkUnnamed(fd.get(), impl_->folder.get(), name, impl_->linkByDescriptor)) {
        impl_->writeBack.Written(impl_->folder.get(), data.size());
        result.ok = true;
        return result;
      }
      // A name already taken is replaced the usual way. Linking refused
      // otherwise (no /proc, no links on this file system): the usual way
      // from now on, which also reports a failure of its own.
      if (errno != EEXIST) impl_->unnamedFiles = false;
    } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT) {
      impl_->unnamedFiles = false;  // a file system or system without unnamed files
    }
  }
  AtomicWriteOptions options;
  options.durable = false;
  AtomicWriteResult result = WriteFileAtomically(JoinPath(folder_, name), data, options);
  if (result.ok) impl_->writeBack.Written(impl_->folder.get(), data.size());
  return result;
}

bool SyncFolderContents(const std::string& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir && ::syncfs(dir.get()) == 0 && ::fsync(dir.get()) == 0;
}

size_t RemoveStaleTemporaries(const std::string& folder, const std::function<bool(std::string_view target)>& forTarget) {
  size_t removed = 0;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  const std::string_view marker = kTemporaryMarker;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.size() < 1 + marker.size() + 6 || name[0] != '.') continue;
    if (name.substr(name.size() - 6 - marker.size(), marker.size()) != marker) continue;
    std::string_view target = name.substr(1, name.size() - 1 - marker.size() - 6);
    if (target.empty() || !forTarget(target)) continue;
    const std::string path = folder + "/" + std::string(name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.modifiedNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return id;
}

std::string ResolveLinks(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return {};
  std::string out(resolved);
  std::free(resolved);
  return out;
}

std::string FinalPathOf(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return {};
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// Linux file systems tell letter cases apart.
std::string FileKeyOf(const std::string& path) { return FinalPathOf(path); }

bool IsNoSpace(int e) { return e == ENOSPC || e == EDQUOT || e == EFBIG; }

std::string LockFileName(const std::string& finalPath) {
  return JoinPath(FolderOf(finalPath), "." + NameOf(finalPath) + ".morvane-lock");
}

FileLock FileLock::Acquire(const std::string& path, bool* busy, std::string* error) {
  FileLock lock;
  *busy = false;
  // Beside the file the path finally names: every path of it finds the same
  // lock, and a save that replaces the file leaves the lock alone.
  const std::string target = FinalPathOf(path);
  if (target.empty()) {
    *error = Failure("cannot open", path, errno);
    return lock;
  }
  const std::string lockPath = LockFileName(target);
  // A holder removes the lock file before it lets go: a lock taken on a file
  // whose name has gone (or names another file by now) is taken again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Read-only is enough to lock, so other users' runs can open it too; a
    // link planted under the name is not followed.
    UniqueFd fd(::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
    if (!fd) {
      *error = Failure("cannot lock", path, errno);
      return lock;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) *busy = true;
      else *error = Failure("cannot lock", path, errno);
      return lock;
    }
    struct stat held {}, named {};
    if (::fstat(fd.get(), &held) != 0) {
      *error = Failure("cannot lock", path, errno);
      return lock;
    }
    if (::lstat(lockPath.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      lock.fd_ = std::move(fd);
      lock.path_ = lockPath;
      return lock;
    }
  }
  *error = Failure("cannot lock", path, EAGAIN);
  return lock;
}

void FileLock::Release() {
  if (!fd_) return;
  // Removed while still held: nobody takes over a name that is going.
  ::unlink(path_.c_str());
  fd_.Reset();
  path_.clear();
}

}  // namespace morvane
