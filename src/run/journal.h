// The run journal of a package: what earlier runs of it finished (pictures
// stored, pictures uploaded), so that a run after a kill, a crash or a stop
// without saving repeats only the pictures that were in flight, and so that
// one run uploads each picture once.
//
// It is an SQLite database in the user's state folder, one per package,
// named after the digest of the package's key (FileKeyOf: its real path, on
// Windows its final path with letter case folded), in WAL mode with
// synchronous=NORMAL, on SQLite's own file layer: a killed process loses
// nothing that was committed, a power cut at most the last commits. The thread that records an entry
// commits it when no commit is under way; a commit under way takes the
// entries recorded meanwhile as soon as it ends, so no thread waits for
// another's commit and an entry is at most one commit behind. (A commit of
// an entry costs a few microseconds and no flush; waking a writer thread of
// its own for each entry cost three times that.) An entry not yet committed
// counts as in flight.
//
// Lookups are answered from memory: the entries read when the journal was
// opened and those recorded since. When the database cannot be used (locked
// by another program, unreadable, no state folder), the journal lives in
// memory only for the run, and `problem()` says why. A commit that fails
// (a full disk) keeps its entries in memory for the run; `writeProblem()`
// says so, since a later run would repeat their pictures.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "run/journal_entries.h"
#include "run/journal_memory.h"

struct sqlite3;
struct sqlite3_stmt;

namespace morvane {

// A problem with the journal: English for the command line, Chinese for the
// log and the window.
struct JournalProblem {
  std::string english;
  std::string chinese;
  bool empty() const { return english.empty(); }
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

  // Kept in memory at once; committed now, or by the commit under way.
  void Record(StoredPicture picture);
  void Record(UploadedPicture picture);

  // Blocks until everything recorded so far is committed (or failed).
  void Flush();
  // Removes the package's journal (after its successful save); the journal
  // is empty and in memory afterwards. A journal file that could not be used
  // is removed too, unless another program holds it. False when files were
  // left behind: `leftBehind()` says which and why.
  bool Clear();

  // Why the journal is not on disk, or was set aside when it was opened
  // (English); empty when none.
  std::string problem() const;
  // Chinese, for the log.
  std::string problemChinese() const;
  // The first commit that failed during the run; empty when none did.
  JournalProblem writeProblem() const;
  // Why Clear left the journal's files behind; empty when it did not.
  JournalProblem leftBehind() const;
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
  bool Commit(const std::vector<StoredPicture>& stored, const std::vector<UploadedPicture>& uploaded);
  void SetProblem(const std::string& english, const std::string& chinese);
  // Before the run's first entry: the lock held for the run, statements.
  void PrepareForRun();
  // With the lock held and no commit under way: commits what is waiting,
  // then what was recorded meanwhile, until nothing waits.
  void CommitWaiting(std::unique_lock<std::mutex>& lock);
  // Kept in memory at once; with a database, committed now or by the
  // commit under way.
  template <typename Entry>
  void Enqueue(Entry picture, std::vector<Entry>& queue);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insertStored_ = nullptr;  // prepared once
  sqlite3_stmt* insertUploaded_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  std::string path_;
  std::string file_;    // the database file of the package, also when not in use
  bool heldByOther_ = false;  // another program holds it: it is left alone
  size_t earlierEntries_ = 0;

  mutable std::mutex mutex_;  // what is known, the queues, the problem
  FinishedPictures finished_;
  std::vector<StoredPicture> storedQueue_;
  std::vector<UploadedPicture> uploadedQueue_;
  bool writing_ = false;
  std::vector<StoredPicture> storedBatch_;  // the commit under way (its thread's)
  std::vector<UploadedPicture> uploadedBatch_;
  std::condition_variable committed_;  // Flush: no commit under way
  std::string problem_, problemChinese_;
  JournalProblem writeProblem_, leftBehind_;
};

// The folder of run journals in the user's state folder.
std::string JournalFolder();

}  // namespace morvane
