#include "util/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "util/large_memory.h"
#include "util/text_buffer.h"

namespace morvane {
namespace {

using testing_support::ReadAll;
using testing_support::TempDir;

// Polls until `started` holds (or 20 s pass), then kills the child and
// waits for it. Returns whether it had started and whether the kill ended it.
std::pair<bool, bool> KillOnceStarted(pid_t child, const std::function<bool()>& started) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool seen = false;
  while (!(seen = started()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  return {seen, WIFSIGNALED(status)};
}

TEST(WriteFileAtomically, ReplacesWholeKeepsBackupsAndNeverOverwritesWhenAsked) {
  TempDir dir;
  const std::string path = dir.Write("p.csv", "old");
  AtomicWriteOptions options;
  options.backupName = [&](int attempt) { return attempt <= 2 ? dir.path() + "b" + std::to_string(attempt) : std::string(); };
  dir.Write("b1", "taken");
  AtomicWriteResult r = WriteFileAtomically(path, "new", options);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(ReadAll(path), "new");
  EXPECT_EQ(r.backupPath, dir.path() + "b2");
  EXPECT_EQ(ReadAll(dir.path() + "b2"), "old");
  EXPECT_EQ(ReadAll(dir.path() + "b1"), "taken");
  // Every backup name taken: nothing is replaced.
  r = WriteFileAtomically(path, "newer", options);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(ReadAll(path), "new");

  AtomicWriteOptions keep;
  keep.noReplace = true;
  r = WriteFileAtomically(path, "other", keep);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.errorNumber, EEXIST);
  EXPECT_EQ(ReadAll(path), "new");
  // No temporary file is left behind by any of these.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(kTemporaryMarker), std::string::npos) << entry.path();
}

TEST(WriteFileAtomically, AWriterKilledHalfWayLeavesTheOldFileAndATemporaryTheNextRunRemoves) {
  TempDir dir;
  const std::string path = dir.Write("picture.jpg", "the picture a saved package names");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Large enough to be caught in the middle of writing.
    std::string big(size_t{1} << 30, 'x');
    AtomicWriteOptions options;
    options.durable = false;
    WriteFileAtomically(path, big, options);
    _exit(0);
  }
  // Killed once the temporary file has started to grow.
  const auto [started, killed] = KillOnceStarted(child, [&] {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      if (entry.path().filename().string().find(kTemporaryMarker) != std::string::npos && entry.file_size() > 0) return true;
    return false;
  });
  ASSERT_TRUE(started);
  ASSERT_TRUE(killed) << "the writer finished before it was killed";
  EXPECT_EQ(ReadAll(path), "the picture a saved package names");

  dir.Write(".unrelated.morvane-notours", "x");  // not our pattern: six characters expected
  dir.Write("keep.jpg", "y");
  EXPECT_EQ(RemoveStaleTemporaries(dir.path(), [](std::string_view) { return true; }), 1u);
  EXPECT_TRUE(std::filesystem::exists(dir.path() + ".unrelated.morvane-notours"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "keep.jpg"));
  EXPECT_EQ(ReadAll(path), "the picture a saved package names");
}

// A package-sized text from a large block (page aligned, written past the
// file cache where the file system allows) and the same text one byte off
// the page (written through the cache) arrive whole; the new file takes its
// name only after the wait before the replace, with the old file in place
// until then.
TEST(WriteFileAtomically, LargeTextsArriveWholeAndTakeTheNameAfterTheWait) {
  TempDir dir;
  const size_t size = (size_t{8} << 20) + 4096 + 1234;
  TextBuffer block = TextBuffer::WithCapacity(size + 1);
  for (size_t i = 0; i <= size; ++i) block.data()[i] = static_cast<char>('a' + (i * 7919 + i / 4096) % 26);
  block.SetSize(size + 1);
  for (size_t offset : {size_t{0}, size_t{1}}) {
    const std::string_view text = block.view().substr(offset, size);
    const std::string path = dir.Write("p" + std::to_string(offset) + ".csv", "old");
    AtomicWriteOptions options;
    options.writer = [&](int fd) { return WriteAllUncached(fd, text); };
    int waits = 0;
    options.beforeReplace = [&] {
      ++waits;
      EXPECT_EQ(ReadAll(path), "old");
    };
    AtomicWriteResult r = WriteFileAtomically(path, {}, options);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(waits, 1);
    EXPECT_TRUE(ReadAll(path) == text) << "offset " << offset;
  }
}

TEST(LargeMemory, GivingPagesTheirMemoryChangesNoByte) {
  // Bytes already there, on pages touched or not, stay as they are.
  const size_t size = size_t{9} << 20;
  char* block = AllocateLargeBlock(size);
  for (size_t i = 0; i < size; i += 4096 * 3) block[i] = static_cast<char>(1 + i % 251);
  PopulateLargeBlock(block + 100, size - 100);
  for (size_t i = 0; i < size; ++i) {
    const char expected = i % (4096 * 3) == 0 ? static_cast<char>(1 + i % 251) : 0;
    if (block[i] != expected) {
      ADD_FAILURE() << "byte " << i << " changed";
      break;
    }
  }
  FreeLargeBlock(block);
}

TEST(FolderWriter, NewAndTakenNamesAreWrittenWholeFromSeveralThreads) {
  TempDir dir;
  dir.Write("taken.jpg", "an older picture");
  FolderWriter writer(dir.path());
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const std::string name = std::to_string(t) + "-" + std::to_string(i) + ".jpg";
        AtomicWriteResult r = writer.Write(name, std::string(1000 + i, static_cast<char>('a' + t)));
        EXPECT_TRUE(r.ok) << r.error;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < 50; ++i)
      EXPECT_EQ(ReadAll(dir.path() + std::to_string(t) + "-" + std::to_string(i) + ".jpg"),
                std::string(1000 + i, static_cast<char>('a' + t)));
  // A name already taken is replaced, whole.
  AtomicWriteResult r = writer.Write("taken.jpg", "the new picture");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(ReadAll(dir.path() + "taken.jpg"), "the new picture");
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
    EXPECT_EQ(entry.path().filename().string().find(kTemporaryMarker), std::string::npos) << entry.path();
  }
  EXPECT_EQ(entries, 101u);
  // Past a few megabytes the writer flushes in the background as it goes;
  // the files are whole all the same, and the writer ends after its pass.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(writer.Write("large-" + std::to_string(i), std::string(1 << 20, 'a' + i)).ok);
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(ReadAll(dir.path() + "large-" + std::to_string(i)) == std::string(1 << 20, 'a' + i));

  FolderWriter missing(dir.path() + "no such folder");
  r = missing.Write("p.jpg", "bytes");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.errorNumber, 0);
  EXPECT_FALSE(r.error.empty());
}

TEST(FolderWriter, AWriterKilledHalfWayLeavesNoFileUnderTheName) {
  TempDir dir;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FolderWriter writer(dir.path());
    writer.Write("picture.jpg", std::string(size_t{1} << 30, 'x'));
    _exit(0);
  }
  // Killed once the child's file (unnamed, or a temporary) holds bytes.
  const std::string fds = "/proc/" + std::to_string(child) + "/fd";
  const auto [started, killed] = KillOnceStarted(child, [&] {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
      const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
      if (target.rfind(dir.path(), 0) == 0 && std::filesystem::file_size(entry.path(), ec) > 0 && !ec) return true;
    }
    return false;
  });
  ASSERT_TRUE(started);
  ASSERT_TRUE(killed) << "the writer finished before it was killed";
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "picture.jpg"));
}

TEST(FileLock, OneHolderAtATime) {
  TempDir dir;
  const std::string path = dir.Write("p.csv", "x");
  bool busy = false;
  std::string error;
  FileLock first = FileLock::Acquire(path, &busy, &error);
  ASSERT_TRUE(first);
  FileLock second = FileLock::Acquire(path, &busy, &error);
  EXPECT_FALSE(second);
  EXPECT_TRUE(busy);
  first.Release();
  EXPECT_TRUE(FileLock::Acquire(path, &busy, &error));
  FileLock missing = FileLock::Acquire(dir.path() + "none.csv", &busy, &error);
  EXPECT_FALSE(missing);
  EXPECT_FALSE(busy);
  EXPECT_NE(error.find("none.csv"), std::string::npos);
}

// The lock is a file beside the locked one: replacing the file (as a save
// does) leaves it held, every path of the file finds it, it goes when it is
// released, and one that a killed holder left behind is no lock.
TEST(FileLock, HeldBesideTheFileAcrossItsReplacement) {
  TempDir dir;
  const std::string path = dir.Write("p.csv", "x");
  const std::string lockFile = LockFileName(path);
  EXPECT_EQ(lockFile, dir.path() + ".p.csv.morvane-lock");
  bool busy = false;
  std::string error;
  FileLock first = FileLock::Acquire(path, &busy, &error);
  ASSERT_TRUE(first) << error;
  EXPECT_EQ(first.path(), lockFile);
  ASSERT_TRUE(WriteFileAtomically(path, "saved").ok);
  std::filesystem::create_symlink(path, dir.path() + "link.csv");
  for (const std::string& other : {path, dir.path() + "link.csv", dir.path() + "./p.csv"}) {
    busy = false;
    EXPECT_FALSE(FileLock::Acquire(other, &busy, &error)) << other;
    EXPECT_TRUE(busy) << other;
  }
  first.Release();
  EXPECT_FALSE(std::filesystem::exists(lockFile));

  // Left behind by a holder that was killed: the kernel ended its lock.
  const pid_t holder = ::fork();
  if (holder == 0) {
    FileLock lock = FileLock::Acquire(path, &busy, &error);
    if (!lock) ::_exit(1);
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ::waitpid(holder, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(std::filesystem::exists(lockFile));
  FileLock again = FileLock::Acquire(path, &busy, &error);
  EXPECT_TRUE(again) << error;
  again.Release();
  EXPECT_FALSE(std::filesystem::exists(lockFile));
}

}  // namespace
}  // namespace morvane
