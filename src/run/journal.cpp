#include "run/journal.h"

#include <sqlite3.h>

#include <filesystem>

#include "util/digest.h"
#include "util/files.h"
#include "util/hex.h"
#include "util/system_error.h"

namespace morvane {

namespace {

// Entries are appended, never looked up in the database: a commit writes
// the last page or two of a table. Reading them back, a later entry of an
// address (or of an address and parameters) takes the place of an earlier.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS package(id INTEGER PRIMARY KEY CHECK (id = 1), path BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS stored(address BLOB NOT NULL, file TEXT NOT NULL, size INTEGER NOT NULL,"
    " digest BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS uploaded(address BLOB NOT NULL, folder BLOB NOT NULL, width INTEGER NOT NULL,"
    " public BLOB NOT NULL, watermark BLOB NOT NULL, digest BLOB NOT NULL, answered BLOB NOT NULL,"
    " verdict INTEGER NOT NULL);";

bool IsDamage(int rc) {
  rc &= 0xff;
  return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
}

bool IsBusy(int rc) {
  rc &= 0xff;
  return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

// A prepared statement, finalized at the end of its scope.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return rc_ == SQLITE_OK; }
  int rc() const { return rc_; }
  void Bind(int i, const std::string& bytes) {
    sqlite3_bind_blob(stmt_, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  }
  void Bind(int i, long long value) { sqlite3_bind_int64(stmt_, i, value); }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return rc_ = sqlite3_step(stmt_); }
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::string Bytes(int column) const {
    const void* data = sqlite3_column_blob(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    return data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : std::string();
  }
  long long Number(int column) const { return sqlite3_column_int64(stmt_, column); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

// A stored file name is a plain name in the picture folder: no separators,
// no parent folder, nothing hidden.
bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name[0] == '.') return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

// Removes the database and its WAL and index files; false, with the first
// file that stayed and why, when one could not be removed.
bool RemoveDatabaseFiles(const std::string& path, std::string* stayed = nullptr, std::error_code* why = nullptr) {
  bool removed = true;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    std::filesystem::remove(FsPath(path + suffix), ec);
    if (ec && removed) {
      removed = false;
      if (stayed) *stayed = path + suffix;
      if (why) *why = ec;
    }
  }
  return removed;
}

// Why SQLite failed, in Chinese: the system's error where it gave one.
std::string ReasonChinese(sqlite3* db, int rc) {
  if ((rc & 0xff) == SQLITE_FULL) return "磁盘空间不足";
  if (IsBusy(rc)) return "被其他程序占用";
  const int e = db ? sqlite3_system_errno(db) : 0;
  return e != 0 ? SystemErrorChinese(e) : std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

}  // namespace

std::string JournalFolder() { return JoinPath(UserStateFolder(), "journal"); }

std::unique_ptr<RunJournal> RunJournal::Open(const std::string& folder, const std::string& packagePath, bool forget) {
  std::unique_ptr<RunJournal> journal(new RunJournal());
  // Every path of the package finds its journal: links followed, and on
  // Windows short names and other letter cases too.
  std::string key = FileKeyOf(packagePath);
  if (key.empty()) key = packagePath;
  if (!MakePrivateFolder(folder)) {
    journal->SetProblem("the state folder " + folder + " cannot be made", "无法建立状态文件夹 " + folder);
    return journal;
  }
  const auto digest = Sha256(key);
  journal->path_ = JoinPath(folder, BytesToHexText(std::string_view(reinterpret_cast<const char*>(digest.data()), 16)) +
                                        ".sqlite");
  journal->file_ = journal->path_;
  std::string problem;
  bool damaged = false;
  if (!journal->OpenDatabase(key, forget, &problem, &damaged) && damaged) {
    // A damaged journal is set aside, so that this run and later ones keep
    // one again; nothing of it is reused.
    const std::string aside = journal->path_ + ".damaged";
    std::error_code ec;
    std::filesystem::remove(FsPath(aside), ec);
    std::filesystem::rename(FsPath(journal->path_), FsPath(aside), ec);
    RemoveDatabaseFiles(journal->path_);
    journal->SetProblem("the journal " + journal->path_ + " was damaged (" + problem + ") and was set aside as " + aside,
                        "断点记录已损坏（" + problem + "），已另存为 " + aside);
    std::string again;
    if (!journal->OpenDatabase(key, true, &again, &damaged)) {
      journal->path_.clear();
    }
  } else if (!problem.empty()) {
    const bool busy = problem.find("locked") != std::string::npos;
    journal->heldByOther_ = busy;
    journal->SetProblem("the journal " + journal->path_ + " cannot be used: " + problem,
                        std::string(busy ? "断点记录被其他程序占用" : "断点记录无法使用（" + problem + "）") + "：" +
                            journal->path_);
    journal->path_.clear();
  }
  if (journal->db_) journal->PrepareForRun();
  return journal;
}

bool RunJournal::OpenDatabase(const std::string& packageKey, bool forget, std::string* problem, bool* damaged) {
  *damaged = false;
  int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  auto fail = [&](int code) {
    *problem = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    *damaged = IsDamage(code);
    if (IsBusy(code)) *problem = "locked by another program";
    CloseDatabase();
    std::lock_guard<std::mutex> lock(mutex_);
    finished_.Clear();
    earlierEntries_ = 0;
    return false;
  };
  if (rc != SQLITE_OK) return fail(rc);
  sqlite3_busy_timeout(db_, 1000);
  // Setting up needs no flush: a journal lost in a crash here is only made again.
  // Small pages: a commit of an entry or two writes little to the WAL.
  sqlite3_exec(db_, "PRAGMA synchronous=OFF; PRAGMA page_size=1024", nullptr, nullptr, nullptr);
  {
    Statement mode(db_, "PRAGMA journal_mode=WAL");
    if (!mode.ok()) return fail(mode.rc());
    rc = mode.Step();
    if (rc != SQLITE_ROW) return fail(rc);
    if (mode.Bytes(0) != "wal") {
      *problem = "WAL mode refused";
      CloseDatabase();
      return false;
    }
  }
  rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(rc);
  {
    // A journal keyed by a digest of the path: it holds that path, and only
    // entries of that package are kept.
    Statement read(db_, "SELECT path FROM package WHERE id = 1");
    if (!read.ok()) return fail(read.rc());
    rc = read.Step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(rc);
    if (rc == SQLITE_DONE || read.Bytes(0) != packageKey) forget = true;
  }
  if (forget) {
    rc = sqlite3_exec(db_, "BEGIN IMMEDIATE; DELETE FROM stored; DELETE FROM uploaded; DELETE FROM package;", nullptr,
                      nullptr, nullptr);
    if (rc == SQLITE_OK) {
      Statement write(db_, "INSERT INTO package(id, path) VALUES (1, ?)");
      write.Bind(1, packageKey);
      rc = write.ok() ? write.Step() : write.rc();
      if (rc == SQLITE_DONE) rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return fail(rc);
    }
  }
  // Entries from earlier runs.
  {
    Statement read(db_, "SELECT address, file, size, digest FROM stored ORDER BY rowid");
    if (!read.ok()) return fail(read.rc());
    while ((rc = read.Step()) == SQLITE_ROW) {
      StoredPicture p{read.Bytes(0), read.Bytes(1), static_cast<uint64_t>(read.Number(2)), read.Bytes(3), true};
      if (p.digest.size() != 32 || !IsPlainFileName(p.fileName)) continue;
      finished_.Add(p);
    }
    if (rc != SQLITE_DONE) return fail(rc);
  }
  {
    Statement read(db_, "SELECT address, folder, width, public, watermark, digest, answered, verdict FROM uploaded ORDER BY rowid");
    if (!read.ok()) return fail(read.rc());
    while ((rc = read.Step()) == SQLITE_ROW) {
      UploadedPicture p;
      p.address = read.Bytes(0);
      p.parameters = {read.Bytes(1), static_cast<int>(read.Number(2)), read.Bytes(3), read.Bytes(4)};
      p.digest = read.Bytes(5);
      p.answered = read.Bytes(6);
      const long long verdict = read.Number(7);
      if (p.digest.size() != 32 || p.answered.empty() || verdict < 0 || verdict > 3) continue;
      p.verdict = static_cast<UploadVerdict>(verdict);
      p.earlier = true;
      finished_.Add(p);
    }
    if (rc != SQLITE_DONE) return fail(rc);
  }
  earlierEntries_ = finished_.storedAddresses() + finished_.uploadedAddresses();
  // The run's commits: no flush each, the WAL's pages flushed at checkpoints.
  rc = sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(rc);
  return true;
}

void RunJournal::CloseDatabase() {
  for (sqlite3_stmt** st : {&insertStored_, &insertUploaded_, &begin_, &commit_}) {
    sqlite3_finalize(*st);
    *st = nullptr;
  }
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

RunJournal::~RunJournal() {
  Flush();
  CloseDatabase();
}

std::optional<StoredPicture> RunJournal::Stored(const std::string& address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_.Stored(address);
}

std::optional<UploadedPicture> RunJournal::UploadedFrom(const std::string& address,
                                                        const UploadParameters& parameters) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_.UploadedFrom(address, parameters);
}

std::optional<UploadedPicture> RunJournal::UploadedBytes(const std::string& digest,
                                                         const UploadParameters& parameters) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_.UploadedBytes(digest, parameters);
}

template <typename Entry>
void RunJournal::Enqueue(Entry picture, std::vector<Entry>& queue) {
  picture.earlier = false;
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.Add(picture);
  if (!db_) return;
  queue.push_back(std::move(picture));
  // A commit under way takes this entry as soon as it ends; otherwise the
  // recording thread commits it now. No thread waits for another's commit.
  if (!writing_) CommitWaiting(lock);
}

void RunJournal::Record(StoredPicture picture) { Enqueue(std::move(picture), storedQueue_); }

void RunJournal::Record(UploadedPicture picture) { Enqueue(std::move(picture), uploadedQueue_); }

void RunJournal::PrepareForRun() {
  // The run holds the package's lock: no other program writes this journal
  // meanwhile. Held for the run, the database lock saves the file-lock calls
  // of every commit; the WAL index then lives in memory.
  // Checkpoints (copying pages back, with their flushes) hold up the
  // commits behind them: up to 32 MB of WAL between them, which a journal
  // removed after the save never copies back; the WAL file is cut back to
  // 4 MB after one.
  sqlite3_exec(db_, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA wal_autocheckpoint=32768; PRAGMA journal_size_limit=4194304", nullptr, nullptr, nullptr);
  // Prepared once: a commit of one entry is then three steps.
  sqlite3_prepare_v2(db_, "BEGIN IMMEDIATE", -1, &begin_, nullptr);
  sqlite3_prepare_v2(db_, "COMMIT", -1, &commit_, nullptr);
}

void RunJournal::CommitWaiting(std::unique_lock<std::mutex>& lock) {
  writing_ = true;
  while (!storedQueue_.empty() || !uploadedQueue_.empty()) {
    storedBatch_.swap(storedQueue_);
    uploadedBatch_.swap(uploadedQueue_);
    lock.unlock();
    Commit(storedBatch_, uploadedBatch_);
    storedBatch_.clear();
    uploadedBatch_.clear();
    lock.lock();
  }
  writing_ = false;
  committed_.notify_all();
}

bool RunJournal::Commit(const std::vector<StoredPicture>& stored, const std::vector<UploadedPicture>& uploaded) {
  auto blob = [](sqlite3_stmt* st, int i, const std::string& bytes) {
    sqlite3_bind_blob(st, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
  };
  auto step = [](sqlite3_stmt* st) {
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  };
  int rc = begin_ ? step(begin_) : SQLITE_ERROR;
  if (rc == SQLITE_OK && !stored.empty() && !insertStored_) {
    rc = sqlite3_prepare_v2(db_, "INSERT INTO stored(address, file, size, digest) VALUES (?, ?, ?, ?)", -1,
                            &insertStored_, nullptr);
  }
  for (size_t i = 0; rc == SQLITE_OK && i < stored.size(); ++i) {
    const StoredPicture& p = stored[i];
    blob(insertStored_, 1, p.address);
    blob(insertStored_, 2, p.fileName);
    sqlite3_bind_int64(insertStored_, 3, static_cast<long long>(p.size));
    blob(insertStored_, 4, p.digest);
    rc = step(insertStored_);
  }
  if (rc == SQLITE_OK && !uploaded.empty() && !insertUploaded_) {
    rc = sqlite3_prepare_v2(db_,
                            "INSERT INTO uploaded(address, folder, width, public, watermark, digest, answered,"
                            " verdict) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                            -1, &insertUploaded_, nullptr);
  }
  for (size_t i = 0; rc == SQLITE_OK && i < uploaded.size(); ++i) {
    const UploadedPicture& p = uploaded[i];
    blob(insertUploaded_, 1, p.address);
    blob(insertUploaded_, 2, p.parameters.folderId);
    sqlite3_bind_int64(insertUploaded_, 3, p.parameters.maxWidth);
    blob(insertUploaded_, 4, p.parameters.isPublic);
    blob(insertUploaded_, 5, p.parameters.watermark);
    blob(insertUploaded_, 6, p.digest);
    blob(insertUploaded_, 7, p.answered);
    sqlite3_bind_int64(insertUploaded_, 8, static_cast<long long>(p.verdict));
    rc = step(insertUploaded_);
  }
  if (rc == SQLITE_OK) rc = step(commit_);
  if (rc == SQLITE_OK) return true;
  const std::string why = IsBusy(rc) ? std::string("locked by another program") : std::string(sqlite3_errmsg(db_));
  const std::string whyChinese = ReasonChinese(db_, rc);
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  // The entries stay in memory for this run; on disk they count as in
  // flight, and a later run repeats their pictures unless this run's package
  // is saved.
  std::lock_guard<std::mutex> lock(mutex_);
  if (writeProblem_.empty()) {
    writeProblem_.english = "the run journal " + path_ + " could not be written (" + why +
                            "): if this run is not saved, the next run downloads again the pictures finished since";
    writeProblem_.chinese = "断点记录无法写入（" + whyChinese + "）：" + path_ +
                            "。此后完成的图片没有记入断点记录，如果本次处理没有保存，下次处理时会重新下载";
  }
  return false;
}

void RunJournal::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  committed_.wait(lock, [this] { return !writing_; });
  if (db_) CommitWaiting(lock);
}

bool RunJournal::Clear() {
  Flush();
  // The files are removed: closing copies nothing back into the database.
  if (db_) sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  CloseDatabase();
  // A journal that could not be used holds nothing the saved package needs
  // either; one that another program holds is left to it.
  std::string stayed;
  std::error_code why;
  const bool removed = file_.empty() || heldByOther_ || RemoveDatabaseFiles(file_, &stayed, &why);
  path_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  finished_.Clear();
  storedQueue_.clear();
  uploadedQueue_.clear();
  if (!removed && leftBehind_.empty()) {
    leftBehind_.english = "the run journal " + stayed + " could not be removed: " + why.message();
    leftBehind_.chinese = "断点记录无法删除（" + SystemErrorChinese(why.default_error_condition().value()) + "），留在了 " + stayed;
  }
  return removed;
}

void RunJournal::SetProblem(const std::string& english, const std::string& chinese) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!problem_.empty()) return;
  problem_ = english;
  problemChinese_ = chinese;
}

JournalProblem RunJournal::writeProblem() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writeProblem_;
}

JournalProblem RunJournal::leftBehind() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return leftBehind_;
}

std::string RunJournal::problem() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return problem_;
}

std::string RunJournal::problemChinese() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return problemChinese_;
}

}  // namespace morvane
