#include "base/WriteFaults.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/AtomicFile.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// How a writer hands over its bytes: through write(), or into the stream as
// cairo and the PostScript splicer do.
enum class Via { kWrite, kStream, kFolder };

bool writeVia(Via via, const TempDir& dir, const std::string& name, const std::string& bytes,
              int& error) {
  base::AtomicFile out;
  bool ok = false;
  if (via == Via::kFolder) {
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = out.openAt(folder, dir.path(), name);
    ::close(folder);
  } else {
    ok = out.open(dir.file(name));
  }
  if (ok && via == Via::kStream)
    std::fwrite(bytes.data(), 1, bytes.size(), out.file());  // a failure shows at the commit
  else if (ok)
    ok = out.write(bytes);
  ok = ok && out.commit();
  error = out.error();
  return ok;
}

TEST(WriteFaults, FailingWritesKeepTheOldFileAndLeaveNoTemporary) {
  const struct {
    base::WriteFault fault;
    std::size_t afterBytes;
    int error;
  } cases[] = {
      {base::WriteFault::kNoSpace, 0, ENOSPC},
      {base::WriteFault::kNoPermission, 0, EACCES},
      {base::WriteFault::kShortWrite, 70000, EIO},  // past the stream's first buffer
      {base::WriteFault::kShortWrite, 0, EIO},
  };
  const std::string bytes(200000, 'n');
  for (const auto& c : cases)
    for (Via via : {Via::kWrite, Via::kStream, Via::kFolder}) {
      SCOPED_TRACE(testing::Message()
                   << "errno " << c.error << " after " << c.afterBytes << " via " << int(via));
      TempDir dir;
      dir.write("C_1-20.pdf", "old result");
      base::ScopedWriteFault fault(c.fault, "C_1-20", c.afterBytes);
      int error = 0;
      EXPECT_FALSE(writeVia(via, dir, "C_1-20.pdf", bytes, error));
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(TempDir::read(dir.file("C_1-20.pdf")), "old result");
      EXPECT_EQ(TempDir::namesIn(dir.path()), std::vector<std::string>{"C_1-20.pdf"});
      // A new file is not made either.
      EXPECT_FALSE(writeVia(via, dir, "C_1-20.new.pdf", bytes, error));
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(TempDir::namesIn(dir.path()), std::vector<std::string>{"C_1-20.pdf"});
    }
}

// Appending (an update added to a file being made) fails the same way and
// cuts the file back to what it held.
TEST(WriteFaults, FailingAppendsLeaveTheFileAsItWas) {
  const struct {
    base::WriteFault fault;
    std::size_t afterBytes;
    int error;
  } cases[] = {
      {base::WriteFault::kNoSpace, 0, ENOSPC},
      {base::WriteFault::kNoPermission, 0, EACCES},
      {base::WriteFault::kShortWrite, 3, EIO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    TempDir dir;
    const std::string path = dir.write(".export.pdf", "exported");
    base::ScopedWriteFault fault(c.fault, "Letter_1-20.pdf", c.afterBytes);
    int error = 0;
    EXPECT_TRUE(base::appendToFile(path, " update", &error));  // the fault names another file
    EXPECT_EQ(TempDir::read(path), "exported update");
    EXPECT_FALSE(base::appendToFile(path, " again", &error, dir.file("Letter_1-20.pdf")));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(base::lastWriteFailure().path, path);
    EXPECT_EQ(TempDir::read(path), "exported update");
  }
}

TEST(WriteFaults, ActOnlyOnMatchingPathsAndWhileTheyLive) {
  TempDir dir;
  int error = 0;
  {
    base::ScopedWriteFault outer(base::WriteFault::kNoSpace, "/Brevora/");
    EXPECT_TRUE(writeVia(Via::kWrite, dir, "prefs.plist", "p", error));
    dir.write("Brevora/keep", "");
    EXPECT_FALSE(base::writeFileAtomically(dir.file("Brevora/out.pdf"), "x", &error));
    EXPECT_EQ(error, ENOSPC);
    {
      // The inner scope acts in its place; a short write within the limit is whole.
      base::ScopedWriteFault inner(base::WriteFault::kShortWrite, "", 5);
      EXPECT_TRUE(base::writeFileAtomically(dir.file("Brevora/out.pdf"), "12345"));
      EXPECT_FALSE(base::writeFileAtomically(dir.file("prefs.plist"), "123456", &error));
      EXPECT_EQ(error, EIO);
    }
    EXPECT_FALSE(base::writeFileAtomically(dir.file("Brevora/out.pdf"), "x", &error));
    EXPECT_EQ(error, ENOSPC);
  }
  EXPECT_TRUE(base::writeFileAtomically(dir.file("Brevora/out.pdf"), "after"));
  EXPECT_EQ(TempDir::read(dir.file("Brevora/out.pdf")), "after");
  EXPECT_EQ(TempDir::read(dir.file("prefs.plist")), "p");
}

TEST(WriteFaults, ReasonTextIsTheSystemsWording) {
  EXPECT_EQ(base::reasonText(ENOSPC), "No space left on device");
  EXPECT_EQ(base::reasonText(EACCES), "Permission denied");
  EXPECT_FALSE(base::reasonText(123456).empty());
}

TEST(AtomicFileAt, WritesInsideTheOpenedFolderWithoutFollowingLinks) {
  TempDir dir;
  const std::string outside = dir.write("outside/secret", "secret");
  fs::create_directories(dir.file("Brevora"));
  const int folder = ::open(dir.file("Brevora").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  // A link of the output's name is replaced by the file, its target untouched.
  fs::create_symlink(outside, dir.file("Brevora/part.pdf"));
  base::AtomicFile out;
  ASSERT_TRUE(out.openAt(folder, dir.file("Brevora"), "part.pdf"));
  EXPECT_EQ(out.targetPath(), dir.file("Brevora/part.pdf"));
  EXPECT_TRUE(out.tempPath().starts_with(dir.file("Brevora/.part.pdf.tmp-")));
  // The folder moved away after it was opened: the file still lands in it.
  fs::rename(dir.file("Brevora"), dir.file("moved"));
  fs::create_symlink(dir.file("outside"), dir.file("Brevora"));
  ASSERT_TRUE(out.write("part") && out.commit());
  ::close(folder);
  EXPECT_EQ(TempDir::read(dir.file("moved/part.pdf")), "part");
  EXPECT_FALSE(fs::is_symlink(dir.file("moved/part.pdf")));
  EXPECT_EQ(TempDir::read(outside), "secret");
  EXPECT_EQ(TempDir::namesIn(dir.file("moved")), std::vector<std::string>{"part.pdf"});

  // A name is one component.
  for (const char* name : {"", ".", "..", "../outside/secret", "a/b"}) {
    SCOPED_TRACE(name);
    const int again = ::open(dir.file("moved").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_FALSE(out.openAt(again, dir.file("moved"), name));
    EXPECT_EQ(out.error(), EINVAL);
    ::close(again);
  }
  EXPECT_EQ(TempDir::read(outside), "secret");
}

}  // namespace
