// The run journal of a package: what earlier runs of it finished (pictures
// stored, pictures uploaded), so that a run after a kill, a crash or a stop
// without saving repeats only the pictures that were in flight, and so that
// one run uploads each picture once.
//
// It is an SQLite database in the user's state folder, one per package,
// named after the digest of the package's real path, in WAL mode with
// synchronous=NORMAL: a killed process loses nothing that was committed, a
// power cut at most the last commits. Entries are committed by a writer
// thread of the journal's own, so workers never wait for a commit: it
// commits whatever is waiting as soon as its previous commit ended. An entry
// not yet committed counts as in flight.
//
// Lookups are answered from memory: the entries read when the journal was
// opened and those recorded since. When the database cannot be used (locked
// by another program, unreadable, no state folder), the journal lives in
// memory only for the run, and `problem()` says why.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace morvane {

// A picture stored in the picture folder (local mode).
struct StoredPicture {
  std::string address;   // the row's address (GBK)
  std::string fileName;  // the stored file's name in the picture folder
  uint64_t size = 0;
  std::string digest;    // SHA-256 of the bytes, 32 bytes
  bool earlier = false;  // recorded by an earlier run
};

// What changes the copy an upload stores in the image space.
struct UploadParameters {
  std::string folderId;
  int maxWidth = 0;  // 620 for an address between <img> and </img>, 0 otherwise
  std::string isPublic;
  std::string watermark;
  auto operator<=>(const UploadParameters&) const = default;
};

// What a finished upload came to, and how far its protection is known.
enum class UploadVerdict : int {
  NotChecked = 0,  // the run did not check protection
  Passed = 1,      // checked: not protected
  Protected = 2,   // checked: protected (removed from the package)
  Unknown = 3,     // the check gave no answer
};

struct UploadedPicture {
  std::string address;    // the row's address (GBK)
  std::string digest;     // SHA-256 of the bytes uploaded, 32 bytes
  UploadParameters parameters;
  std::string answered;   // the image-space address (GBK)
  UploadVerdict verdict = UploadVerdict::NotChecked;
  bool earlier = false;   // recorded by an earlier run
};

class RunJournal {
 public:
  // Opens the journal of the package at `packagePath` (its real path is the
  // key) in `folder`, created private when missing. `forget`: what earlier
  // runs recorded is dropped (nothing is reused), this run's entries are
  // still recorded. Never fails: a journal that cannot be used on disk
  // works in memory, and `problem()` says why.
  static std::unique_ptr<RunJournal> Open(const std::string& folder, const std::string& packagePath, bool forget);
  ~RunJournal();  // commits what is waiting
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;

  // The stored picture of an address.
  std::optional<StoredPicture> Stored(const std::string& address) const;
  // The upload of an address, and of bytes, under the same parameters.
  std::optional<UploadedPicture> UploadedFrom(const std::string& address, const UploadParameters& parameters) const;
  std::optional<UploadedPicture> UploadedBytes(const std::string& digest, const UploadParameters& parameters) const;

  // Recorded in memory at once and committed by the writer thread.
  void Record(StoredPicture picture);
  void Record(UploadedPicture picture);

  // Blocks until everything recorded so far is committed (or failed).
  void Flush();
  // Removes the package's journal (after its successful save); the journal
  // is empty and in memory afterwards.
  void Clear();

  // Why the journal is not on disk, or why a commit failed (English; the
  // first problem); empty when none.
  std::string problem() const;
  // Chinese, for the log.
  std::string problemChinese() const;
  // Entries read from earlier runs when the journal was opened.
  size_t earlierEntries() const { return earlierEntries_; }
  // The database file; empty in memory.
  const std::string& path() const { return path_; }

 private:
  RunJournal() = default;
  struct Pending;
  bool OpenDatabase(const std::string& packageKey, bool forget, std::string* problem, bool* damaged);
  void CloseDatabase();
  void Load();
  void WriterLoop();
  bool Commit(const std::vector<StoredPicture>& stored, const std::vector<UploadedPicture>& uploaded);
  void SetProblem(const std::string& english, const std::string& chinese);
  void StartWriter();
  void StopWriter();
  void Remember(const StoredPicture& picture);
  void Remember(const UploadedPicture& picture);
  // Remembered at once; queued for the writer when there is a database.
  template <typename Entry>
  void Enqueue(Entry picture, std::vector<Entry>& queue);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insertStored_ = nullptr;    // the writer's, prepared once
  sqlite3_stmt* insertUploaded_ = nullptr;
  std::string path_;
  size_t earlierEntries_ = 0;

  mutable std::mutex mutex_;  // the maps, the queues, the problem
  std::map<std::string, StoredPicture> stored_;
  std::map<std::pair<std::string, UploadParameters>, UploadedPicture> byAddress_;
  std::map<std::pair<std::string, UploadParameters>, UploadedPicture> byDigest_;
  std::vector<StoredPicture> storedQueue_;
  std::vector<UploadedPicture> uploadedQueue_;
  bool writing_ = false;
  bool closing_ = false;
  std::condition_variable wake_;       // the writer: work or closing
  std::condition_variable committed_;  // Flush: the writer is idle
  std::string problem_, problemChinese_;
  std::thread writer_;
};

// The folder of run journals in the user's state folder.
std::string JournalFolder();

}  // namespace morvane
