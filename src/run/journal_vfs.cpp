/*
 * Puts a layer over SQLite's default file layer that joins the two writes of a WAL frame, its
 * header and its page, into one write below. Open places our file and the system layer's file in
 * one allocation, and the file methods forward to the latter. Write holds a header back until its
 * page arrives; methods that read, measure, sync, cut or close the file write a held header first,
 * so they see the file as SQLite believes it to be. JournalVfsName registers the layer once and
 * returns its name.
 */
#include "run/journal_vfs.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstring>
#include <mutex>

namespace morvane {

namespace {

constexpr int kFrameHeader = 24;  // the size of a WAL frame's header
constexpr int kLargestPage = 65536;

sqlite3_vfs* system_ = nullptr;  // the layer below
// SQLite keeps a pointer to this after registration, so it has to live as long as the process.
sqlite3_vfs layer_;

// Our file, followed in the same allocation by the system layer's own.
struct File {
  // Has to stay the first member: SQLite hands us a pointer to it, and Of casts that back to File.
  sqlite3_file base;
  // Points into this same allocation, so it is closed but not freed on its own.
  sqlite3_file* real;
  // False for files not opened as a WAL; their writes go straight down and nothing is ever held
  // for them.
  bool wal;
  // A frame header not yet written, and where it goes.
  int held;
  sqlite3_int64 heldAt;
  // Room for the header and the largest page SQLite allows, so joining needs no allocation while
  // writing. Every open file carries these 65560 bytes, WAL or not.
  unsigned char frame[kFrameHeader + kLargestPage];
};

File* Of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
sqlite3_file* Real(sqlite3_file* f) { return Of(f)->real; }

// Writes a held header on its own, before anything else touches the file.
int Release(sqlite3_file* f) {
  File* file = Of(f);
  if (!file->held) return SQLITE_OK;
  // Cleared before the write, so a failure is reported by the call that caused the release and the
  // header is not tried again.
  file->held = 0;
  return file->real->pMethods->xWrite(file->real, file->frame, kFrameHeader, file->heldAt);
}

// With 4096-byte pages, the first frame's header comes as 24 bytes at offset 32 and is held; its
// page then comes as 4096 bytes at 56, and one write of 4120 bytes goes out at 32.
int Write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  File* file = Of(f);
  if (file->wal) {
    if (file->held && offset == file->heldAt + kFrameHeader && amount <= kLargestPage) {
      // The page of the held header: both go in one write.
      file->held = 0;
      std::memcpy(file->frame + kFrameHeader, data, static_cast<size_t>(amount));
      return file->real->pMethods->xWrite(file->real, file->frame, kFrameHeader + amount, file->heldAt);
    }
    // A write that does not continue the held header must not overtake it, so the header goes out
    // first.
    if (int rc = Release(f); rc != SQLITE_OK) return rc;
    // Frame headers are recognised by their size alone. The WAL's own header has 32 bytes and is
    // written at once.
    if (amount == kFrameHeader) {
      std::memcpy(file->frame, data, kFrameHeader);
      file->held = 1;
      file->heldAt = offset;
      // Success is reported before anything is written; an error shows up in the later call that
      // writes the header.
      return SQLITE_OK;
    }
  }
  return file->real->pMethods->xWrite(file->real, data, amount, offset);
}

int Close(sqlite3_file* f) {
  // The real file is closed even when the held header could not be written, so its handle does not
  // leak; the earlier error is the one returned.
  const int released = Release(f);
  const int rc = Real(f)->pMethods->xClose(Real(f));
  return released != SQLITE_OK ? released : rc;
}
int Read(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
  if (int rc = Release(f); rc != SQLITE_OK) return rc;
  return Real(f)->pMethods->xRead(Real(f), data, amount, offset);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (int rc = Release(f); rc != SQLITE_OK) return rc;
  return Real(f)->pMethods->xTruncate(Real(f), size);
}
int Sync(sqlite3_file* f, int flags) {
  if (int rc = Release(f); rc != SQLITE_OK) return rc;
  return Real(f)->pMethods->xSync(Real(f), flags);
}
// A held header may lie past the current end: held at 32 in a file of 32 bytes, it makes the size
// 56, which SQLite already counts on.
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  if (int rc = Release(f); rc != SQLITE_OK) return rc;
  return Real(f)->pMethods->xFileSize(Real(f), size);
}
int Lock(sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
int Unlock(sqlite3_file* f, int level) {
  if (int rc = Release(f); rc != SQLITE_OK) return rc;
  return Real(f)->pMethods->xUnlock(Real(f), level);
}
int CheckReservedLock(sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); }
int FileControl(sqlite3_file* f, int op, void* arg) {
  if (int rc = Release(f); rc != SQLITE_OK) return rc;
  return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return Real(f)->pMethods->xShmMap(Real(f), page, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) { return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags); }
void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file* f, int deleteFlag) { return Real(f)->pMethods->xShmUnmap(Real(f), deleteFlag); }
int Fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  if (int rc = Release(f); rc != SQLITE_OK) return rc;
  return Real(f)->pMethods->xFetch(Real(f), offset, amount, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) { return Real(f)->pMethods->xUnfetch(Real(f), offset, p); }

// One table of methods per version of the system layer's files: a file
// offers only what the file below it offers.
sqlite3_io_methods methods_[4];

void MakeMethods() {
  for (int version = 1; version <= 3; ++version) {
    sqlite3_io_methods& m = methods_[version];
    m.iVersion = version;
    m.xClose = Close;
    m.xRead = Read;
    m.xWrite = Write;
    m.xTruncate = Truncate;
    m.xSync = Sync;
    m.xFileSize = FileSize;
    m.xLock = Lock;
    m.xUnlock = Unlock;
    m.xCheckReservedLock = CheckReservedLock;
    m.xFileControl = FileControl;
    m.xSectorSize = SectorSize;
    m.xDeviceCharacteristics = DeviceCharacteristics;
    if (version >= 2) {
      m.xShmMap = ShmMap;
      m.xShmLock = ShmLock;
      m.xShmBarrier = ShmBarrier;
      m.xShmUnmap = ShmUnmap;
    }
    if (version >= 3) {
      m.xFetch = Fetch;
      m.xUnfetch = Unfetch;
    }
  }
}

// Rounds the size of File up so that the system layer's file behind it is aligned: with 8-byte
// pointers and an alignment of 16, 65592 becomes 65600.
constexpr size_t RealOffset() { return (sizeof(File) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t); }

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  File* file = Of(f);
  file->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + RealOffset());
  // Cleared first, so that after xOpen a non-null value means the layer below has set it.
  file->real->pMethods = nullptr;
  file->wal = (flags & SQLITE_OPEN_WAL) != 0;
  file->held = 0;
  file->heldAt = 0;
  file->base.pMethods = nullptr;
  const int rc = system_->xOpen(system_, name, file->real, flags, outFlags);
  // Tested instead of rc: SQLite calls xClose even after a failed open when the methods are set,
  // and that close has to reach the file below.
  if (file->real->pMethods) {
    const int version = file->real->pMethods->iVersion;
    // Versions outside 1 to 3 use the nearest table, so a version 4 file is offered as version 3.
    file->base.pMethods = &methods_[version < 1 ? 1 : version > 3 ? 3 : version];
  }
  return rc;
}

// From here on the calls pass system_ in place of our own layer, because the system layer expects
// its own structure.
int Delete(sqlite3_vfs*, const char* name, int syncDir) { return system_->xDelete(system_, name, syncDir); }
int Access(sqlite3_vfs*, const char* name, int flags, int* out) { return system_->xAccess(system_, name, flags, out); }
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) { return system_->xFullPathname(system_, name, n, out); }
void* DlOpen(sqlite3_vfs*, const char* name) { return system_->xDlOpen(system_, name); }
void DlError(sqlite3_vfs*, int n, char* out) { system_->xDlError(system_, n, out); }
void (*DlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) { return system_->xDlSym(system_, handle, symbol); }
void DlClose(sqlite3_vfs*, void* handle) { system_->xDlClose(system_, handle); }
int Randomness(sqlite3_vfs*, int n, char* out) { return system_->xRandomness(system_, n, out); }
int Sleep(sqlite3_vfs*, int micro) { return system_->xSleep(system_, micro); }
int CurrentTime(sqlite3_vfs*, double* out) { return system_->xCurrentTime(system_, out); }
int GetLastError(sqlite3_vfs*, int n, char* out) { return system_->xGetLastError ? system_->xGetLastError(system_, n, out) : 0; }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return system_->xCurrentTimeInt64(system_, out); }

const char* Register() {
  system_ = sqlite3_vfs_find(nullptr);
  // The version is tested before the member is read, since xCurrentTimeInt64 exists only from
  // version 2 on.
  if (!system_ || system_->iVersion < 2 || !system_->xCurrentTimeInt64) return nullptr;
  MakeMethods();
  layer_ = {};
  // Version 2 tells SQLite not to look for the system call methods that version 3 adds.
  layer_.iVersion = 2;
  // SQLite allocates this many bytes per file, which has to cover our part, the padding and the
  // system layer's part.
  layer_.szOsFile = static_cast<int>(RealOffset()) + system_->szOsFile;
  layer_.mxPathname = system_->mxPathname;
  layer_.zName = "morvane-journal";
  layer_.xOpen = Open;
  layer_.xDelete = Delete;
  layer_.xAccess = Access;
  layer_.xFullPathname = FullPathname;
  layer_.xDlOpen = DlOpen;
  layer_.xDlError = DlError;
  layer_.xDlSym = DlSym;
  layer_.xDlClose = DlClose;
  layer_.xRandomness = Randomness;
  layer_.xSleep = Sleep;
  layer_.xCurrentTime = CurrentTime;
  layer_.xGetLastError = GetLastError;
  layer_.xCurrentTimeInt64 = CurrentTimeInt64;
  // The 0 keeps the system layer as the default, so databases opened without this name are not
  // affected.
  return sqlite3_vfs_register(&layer_, 0) == SQLITE_OK ? layer_.zName : nullptr;
}

}  // namespace

const char* JournalVfsName() {
  static std::once_flag once;
  static const char* name = nullptr;
  // Threads that arrive during the registration wait for it. A null result is kept as well: a
  // failed registration is not repeated.
  std::call_once(once, [] { name = Register(); });
  return name;
}

}  // namespace morvane
