// The run journal on its own: what survives a reopen, what `forget` and
// Clear drop, and a journal file that cannot be used.
#include "run/journal.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"
#include "util/files.h"

namespace morvane {
namespace {

using testing_support::TempDir;

const std::string kDigest(32, '\x5a');

UploadedPicture Upload(const std::string& address, const std::string& folder) {
  return {address, kDigest, {folder, 0, "1", "0"}, "https://img.example/" + address, UploadVerdict::Passed};
}

TEST(Journal, EntriesSurviveAReopenUntilClearedOrForgotten) {
  TempDir dir;
  const std::string package = dir.Write("shop.csv", "x");
  const std::string folder = dir.path() + "state";
  {
    auto journal = RunJournal::Open(folder, package, false);
    EXPECT_EQ(journal->problem(), "");
    journal->Record(StoredPicture{"http://h/a.jpg", "a.jpg", 5, kDigest});
    journal->Record(Upload("http://h/b.jpg", "1001"));
    // This run's entries answer at once, marked as this run's.
    ASSERT_TRUE(journal->Stored("http://h/a.jpg"));
    EXPECT_FALSE(journal->Stored("http://h/a.jpg")->earlier);
  }  // closed: everything recorded is committed
  {
    auto journal = RunJournal::Open(folder, package, false);
    EXPECT_EQ(journal->earlierEntries(), 2u);
    std::optional<StoredPicture> stored = journal->Stored("http://h/a.jpg");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->earlier);
    EXPECT_EQ(stored->fileName, "a.jpg");
    EXPECT_EQ(stored->size, 5u);
    EXPECT_EQ(stored->digest, kDigest);
    // Uploads answer by address and by bytes, for the same parameters only.
    ASSERT_TRUE(journal->UploadedFrom("http://h/b.jpg", {"1001", 0, "1", "0"}));
    EXPECT_EQ(journal->UploadedBytes(kDigest, {"1001", 0, "1", "0"})->answered, "https://img.example/http://h/b.jpg");
    EXPECT_FALSE(journal->UploadedFrom("http://h/b.jpg", {"1002", 0, "1", "0"}));
    EXPECT_FALSE(journal->UploadedBytes(kDigest, {"1001", 620, "1", "0"}));
    // Another package keeps a journal of its own.
    EXPECT_EQ(RunJournal::Open(folder, dir.Write("other.csv", "y"), false)->earlierEntries(), 0u);
  }
  {
    auto journal = RunJournal::Open(folder, package, true);
    EXPECT_EQ(journal->earlierEntries(), 0u);
    EXPECT_FALSE(journal->Stored("http://h/a.jpg"));
    journal->Record(StoredPicture{"http://h/c.jpg", "c.jpg", 5, kDigest});
  }
  auto journal = RunJournal::Open(folder, package, false);
  EXPECT_EQ(journal->earlierEntries(), 1u);
  const std::string path = journal->path();
  ASSERT_TRUE(std::filesystem::exists(path));
  journal->Clear();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
  EXPECT_EQ(RunJournal::Open(folder, package, false)->earlierEntries(), 0u);
}

// A damaged journal is set aside and a new one kept; a journal another
// program holds locked is not used. Either way nothing is reused, the run
// is told why, and this run's entries still answer from memory.
TEST(Journal, AJournalThatCannotBeUsedIsNamedAndLeftAlone) {
  TempDir dir;
  const std::string package = dir.Write("shop.csv", "x");
  const std::string folder = dir.path() + "state";
  std::string path;
  {
    auto journal = RunJournal::Open(folder, package, false);
    journal->Record(StoredPicture{"http://h/a.jpg", "a.jpg", 5, kDigest});
    path = journal->path();
  }
  {
    // Locked: another program holds the database in exclusive locking mode.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; DELETE FROM stored WHERE 0;", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    auto journal = RunJournal::Open(folder, package, false);
    EXPECT_NE(journal->problem().find("locked by another program"), std::string::npos) << journal->problem();
    EXPECT_NE(journal->problemChinese().find("断点记录被其他程序占用"), std::string::npos);
    EXPECT_FALSE(journal->Stored("http://h/a.jpg"));
    journal->Record(StoredPicture{"http://h/b.jpg", "b.jpg", 5, kDigest});
    EXPECT_TRUE(journal->Stored("http://h/b.jpg"));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  }
  // The lock gone, the entries are there again.
  EXPECT_TRUE(RunJournal::Open(folder, package, false)->Stored("http://h/a.jpg"));

  {
    std::ofstream damage(path, std::ios::binary | std::ios::trunc);
    damage << std::string(8192, 'x');
  }
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
  {
    auto journal = RunJournal::Open(folder, package, false);
    EXPECT_NE(journal->problem().find("damaged"), std::string::npos) << journal->problem();
    EXPECT_TRUE(std::filesystem::exists(path + ".damaged"));
    EXPECT_EQ(journal->earlierEntries(), 0u);
    EXPECT_EQ(journal->path(), path);  // a new journal in its place
    journal->Record(StoredPicture{"http://h/c.jpg", "c.jpg", 5, kDigest});
  }
  auto journal = RunJournal::Open(folder, package, false);
  EXPECT_EQ(journal->problem(), "");
  EXPECT_TRUE(journal->Stored("http://h/c.jpg"));
}

}  // namespace
}  // namespace morvane
