/*
 * Exercises reading, atomic writing, copying, dating, removing and walking of files against real
 * files in a temporary folder made for each test. Failures are real or injected ones: a file size
 * limit, a target that cannot be replaced, a simulated full disk. After a failed write the tests
 * check both that the old contents survive and, by counting folder entries, that no temporary file
 * stays behind.
 */
#include "support/Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <vector>

#include "TempDir.h"
#include "base/WriteFaults.h"
#include "support/Paths.h"

TEST(WriteFileAtomically, ReplacesWholeAndKeepsPermissions) {
  TempDir dir;
  std::string path = dir.write("out.pdf", "old");
  ::chmod(path.c_str(), 0600);
  std::string bytes(100000, 'x');
  // A zero byte in the middle shows that the length comes from the string and not from a
  // terminator.
  bytes[5] = '\0';
  ASSERT_TRUE(writeFileAtomically(path, bytes));
  EXPECT_EQ(TempDir::read(path), bytes);
  struct stat st {};
  ::stat(path.c_str(), &st);
  // The old file's 0600 must be carried over to its replacement, as a newly made file would
  // otherwise have its own permissions. The mask drops the file type bits from st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(WriteFileAtomically, FailedRenameLeavesNoTemporaryFile) {
  TempDir dir;
  dir.write("out/inside", "x");  // the target is a folder that is not empty
  // The bytes can be written but the final rename cannot replace a folder with contents, so the
  // cleanup after that last step is what gets tested.
  EXPECT_FALSE(writeFileAtomically(dir.file("out"), "bytes"));
  EXPECT_TRUE(pathIsFolder(dir.file("out")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(WriteFileAtomically, FailureLeavesTheOldFile) {
  TempDir dir;
  std::string path = dir.write("project.xml", "keep me");
  // A file size limit makes the write fail part-way, for root too.
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Only the soft limit is lowered. The hard limit stays as it was, so the old soft limit can be
  // set again without privileges.
  rlimit small = old;
  small.rlim_cur = 100;
  // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write returns an error instead.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The 1000 bytes exceed the limit of 100. The result is kept and checked only after the limit is
  // lifted, because the limit would also hold for files the test program itself writes to.
  const bool written = writeFileAtomically(path, std::string(1000, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(written);
  EXPECT_EQ(TempDir::read(path), "keep me");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  // Missing parent folders are not created by a write.
  EXPECT_FALSE(writeFileAtomically(dir.file("no/such/folder/x"), "y"));
}

TEST(ReadFile, WholeFileMissingAndFolder) {
  TempDir dir;
  std::string path = dir.write("a.bin", std::string("a\0b", 3));
  // The explicit length of 3 keeps the zero byte and the "b"; a plain literal would end after "a".
  EXPECT_EQ(dataWithContentsOfFile(path), std::string("a\0b", 3));
  EXPECT_EQ(dataWithContentsOfFile(dir.file("none")), std::nullopt);
  EXPECT_EQ(dataWithContentsOfFile(dir.path()), std::nullopt);
  // Devices and pipes are refused, never waited on or read forever.
  EXPECT_EQ(dataWithContentsOfFile("/dev/zero"), std::nullopt);
  // Opening a pipe that has no writer normally blocks, so a reader that did not refuse it would
  // hang here.
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  EXPECT_EQ(dataWithContentsOfFile(dir.file("pipe")), std::nullopt);
  // Files without a size (the kernel's) are read to their end.
  auto status = dataWithContentsOfFile("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("Name:"), std::string::npos);
}

TEST(CreateDir, MakesIntermediateFolders) {
  TempDir dir;
  EXPECT_TRUE(createDir(dir.file("a/b/c")));
  EXPECT_TRUE(pathIsFolder(dir.file("a/b/c")));
  // A folder that already exists counts as success, so callers need not check first.
  EXPECT_TRUE(createDir(dir.file("a/b/c")));
  std::string file = dir.write("f", "x");
  EXPECT_FALSE(createDir(file + "/sub"));
  EXPECT_FALSE(createDir(""));
}

TEST(RemoveFile, FilesOnlyAndMissingIsFine) {
  TempDir dir;
  std::string file = dir.write("f", "x");
  EXPECT_TRUE(removeFile(file));
  EXPECT_FALSE(pathExists(file));
  // Removing a file that is already gone succeeds, because the wanted state is reached.
  EXPECT_TRUE(removeFile(file));
  EXPECT_FALSE(removeFile(dir.path()));
  EXPECT_TRUE(pathIsFolder(dir.path()));
}

TEST(CopyFile, IntoFolderAndSkipsTheSameDate) {
  TempDir dir;
  std::string src = dir.write("src/picture.png", "png bytes");
  createDir(dir.file("dest"));
  ASSERT_TRUE(copyFile(src, dir.file("dest")));
  std::string copy = dir.file("dest/picture.png");
  EXPECT_EQ(TempDir::read(copy), "png bytes");
  // The copy takes over the source's date, which is what the comparison of dates below relies on.
  EXPECT_EQ(modDateSecondsForPath(copy), modDateSecondsForPath(src));
  // The same modification date: nothing is copied, false.
  dir.write("dest/picture.png", "changed");
  // Rewriting the copy gave it a new date. Setting the source's access and modification times back
  // leaves only the contents different, so a skipped copy can be told from a repeated one.
  timespec times[2] = {*modDateForPath(src), *modDateForPath(src)};
  ::utimensat(AT_FDCWD, copy.c_str(), times, 0);
  EXPECT_FALSE(copyFile(src, copy));
  EXPECT_EQ(TempDir::read(copy), "changed");
  // A different date: the destination is replaced.
  timespec older[2] = {{1000, 0}, {1000, 0}};
  ::utimensat(AT_FDCWD, copy.c_str(), older, 0);
  // The copy is now older than the source, and any mismatch of dates makes it be replaced.
  EXPECT_TRUE(copyFile(src, copy));
  EXPECT_EQ(TempDir::read(copy), "png bytes");
  EXPECT_FALSE(copyFile(dir.file("missing"), copy));
}

TEST(CopyFile, AFailedCopyKeepsTheOldFileAndALinkIsNotFollowed) {
  TempDir dir;
  const std::string src = dir.write("photo.png", "new photo");
  const std::string copy = dir.write("Brevora/photo.png", "old photo");
  {
    // The fault is limited to this block, so the later copy to the same path can succeed.
    base::ScopedWriteFault full(base::WriteFault::kNoSpace, "Brevora/");
    EXPECT_FALSE(copyFile(src, copy));
  }
  EXPECT_EQ(TempDir::read(copy), "old photo");
  const std::string elsewhere = dir.write("elsewhere.png", "not to be touched");
  std::filesystem::remove(copy);
  std::filesystem::create_symlink(elsewhere, copy);
  EXPECT_TRUE(copyFile(src, copy));
  // The link itself is replaced by a regular file. Writing through it would have changed the file
  // it points to.
  EXPECT_FALSE(std::filesystem::is_symlink(copy));
  EXPECT_EQ(TempDir::read(copy), "new photo");
  EXPECT_EQ(TempDir::read(elsewhere), "not to be touched");
}

TEST(ModDate, SecondsAndMissing) {
  TempDir dir;
  std::string file = dir.write("f", "x");
  timespec t[2] = {{1600000000, 500000000}, {1600000000, 500000000}};
  ::utimensat(AT_FDCWD, file.c_str(), t, 0);
  // 500000000 nanoseconds are the half second, which a double holds exactly at this size.
  EXPECT_DOUBLE_EQ(modDateSecondsForPath(file), 1600000000.5);
  EXPECT_EQ(modDateForPath(dir.file("none")), std::nullopt);
  EXPECT_EQ(modDateSecondsForPath(dir.file("none")), 0);
  EXPECT_EQ(fileSizeForPath(file), 1);
  // A missing file gives -1, since 0 is the size of an empty file.
  EXPECT_EQ(fileSizeForPath(dir.file("none")), -1);
}

namespace {

// A small tree with one dotted folder at the top and one dotted file further down, because the two
// are treated differently.
struct Walk {
  TempDir dir;
  Walk() {
    dir.write("b.txt", "");
    dir.write("a/x.png", "");
    dir.write("a/.DS_Store", "");
    dir.write(".git/config", "");
    dir.write("c/d/e.jpg", "");
  }
  // Cuts off the temporary folder and the slash after it, so "/tmp/t/a/x.png" in "/tmp/t" becomes
  // "a/x.png".
  std::string rel(const std::string& p) const { return p.substr(dir.path().size() + 1); }
};

}  // namespace

TEST(EnumFolder, RecursiveSortedSkippingHiddenTopItems) {
  Walk w;
  std::vector<std::string> seen;
  EXPECT_TRUE(EnumFolder(w.dir.path(), [&](const std::string& p) {
    seen.push_back(w.rel(p));
    return true;
  }));
  // A folder comes before its contents. The top-level ".git" is left out with all it holds, while
  // "a/.DS_Store" is reported because it lies deeper.
  std::vector<std::string> expected = {"a", "a/.DS_Store", "a/x.png",  "b.txt",
                                       "c", "c/d",         "c/d/e.jpg"};
  EXPECT_EQ(seen, expected);
}

TEST(EnumFolder, StopsAtTheFirstFalse) {
  Walk w;
  int calls = 0;
  auto proc = [](const std::string&, void* data) {
    ++*static_cast<int*>(data);
    // The count is 1 at the first call, which goes on, and 2 at the second, which stops the walk.
    return *static_cast<int*>(data) < 2;
  };
  EXPECT_FALSE(EnumFolder(w.dir.path(), proc, &calls));
  EXPECT_EQ(calls, 2);
}

TEST(EnumFolderFlat, DirectContentsOnly) {
  Walk w;
  std::vector<std::string> seen;
  EXPECT_TRUE(EnumFolderFlat(w.dir.path(), [&](const std::string& p) {
    seen.push_back(w.rel(p));
    return true;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b.txt", "c"}));
  int calls = 0;
  // A plain file has no contents to list: that is success without a single call.
  EXPECT_TRUE(
      EnumFolderFlat(w.dir.file("b.txt"), [&](const std::string&) { return ++calls, true; }));
  EXPECT_EQ(calls, 0);
}
