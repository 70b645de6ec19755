// The process's private temporary folder: made once, its own, gone when the
// process ends (exit, SIGINT, SIGTERM), one per process; the private file
// writer that never follows what another user planted.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "TempDir.h"
#include "support/Paths.h"

namespace {

namespace fs = std::filesystem;

// Points $TMPDIR at a fresh folder for one test.
class PrivateFolder : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (old_)
      ::setenv("TMPDIR", old_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  // The names directly in the temporary folder.
  std::string names() const {
    std::string out;
    for (const auto& e : fs::directory_iterator(tmp_.path()))
      out += e.path().filename().string() + " ";
    return out;
  }

  TempDir tmp_;
  std::optional<std::string> old_;
};

fs::perms permissionsOf(const std::string& path) {
  return fs::symlink_status(path).permissions() & fs::perms::all;
}

TEST_F(PrivateFolder, IsMadeOnceInTheTemporaryFolderForItsUserAlone) {
  const std::string folder = privateTemporaryFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(privateTemporaryFolder(), folder);
  EXPECT_EQ(fs::path(folder).parent_path(), tmp_.path());
  EXPECT_EQ(fs::path(folder).filename().string().rfind("brevora-", 0), 0u);
  EXPECT_EQ(permissionsOf(folder), fs::perms::owner_all);

  const std::string codes = privateTemporarySubfolder("codes");
  EXPECT_EQ(codes, folder + "/codes");
  EXPECT_EQ(permissionsOf(codes), fs::perms::owner_all);
  EXPECT_EQ(privateTemporarySubfolder("codes"), codes);
  // A name that is no folder of ours, or no plain name, gives none.
  fs::create_symlink(tmp_.path(), folder + "/link");
  for (const char* bad : {"link", "", ".", "..", "a/b"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(privateTemporarySubfolder(bad), "");
  }

  // Removed behind the process's back: a new one is made.
  fs::remove_all(folder);
  const std::string again = privateTemporaryFolder();
  ASSERT_FALSE(again.empty());
  EXPECT_NE(again, folder);
  EXPECT_TRUE(fs::is_directory(again));
}

// Runs body in a forked child, which ends as body says; answers the
// child's wait status. The child reports its private folder through a pipe.
template <typename Body>
int inChild(Body body, std::string& folder) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string own = privateTemporaryFolder();
    // Something to remove: files and folders, a few levels deep.
    fs::create_directories(own + "/a/b/c");
    std::FILE* f = std::fopen((own + "/a/b/c/file").c_str(), "w");
    if (f) std::fclose(f);
    if (::write(fds[1], own.c_str(), own.size()) != static_cast<ssize_t>(own.size())) _exit(3);
    ::close(fds[1]);
    body();
    _exit(4);  // body ends the child
  }
  ::close(fds[1]);
  char buffer[4096];
  ssize_t n;
  folder.clear();
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) folder.append(buffer, std::size_t(n));
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

TEST_F(PrivateFolder, GoesWhenTheProcessEndsAndAForkKeepsItsOwn) {
  // This process's folder, made before the forks: theirs are their own, and
  // none of them removes this one.
  const std::string mine = privateTemporaryFolder();
  ASSERT_FALSE(mine.empty());
  struct Case {
    const char* how;
    void (*end)();
    int signal;  // the signal that ended the child, 0 for an exit
  } cases[] = {
      {"exit", [] { std::exit(0); }, 0},
      {"SIGTERM", [] { ::kill(::getpid(), SIGTERM); }, SIGTERM},
      {"SIGINT", [] { ::kill(::getpid(), SIGINT); }, SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    std::string theirs;
    const int status = inChild(c.end, theirs);
    if (c.signal) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.signal);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    ASSERT_FALSE(theirs.empty());
    EXPECT_NE(theirs, mine);
    EXPECT_FALSE(fs::exists(theirs)) << theirs;
    EXPECT_TRUE(fs::is_directory(mine));
  }
  // Nothing else was left in the temporary folder.
  EXPECT_EQ(names(), fs::path(mine).filename().string() + " ");
}

TEST_F(PrivateFolder, RemovingATreeNeverFollowsALink) {
  const std::string outside = tmp_.write("outside/keep.txt", "keep");
  const std::string tree = tmp_.path() + "/tree";
  tmp_.write("tree/a/b/file", "x");
  tmp_.write("tree/.hidden", "x");
  fs::create_directory_symlink(tmp_.path() + "/outside", tree + "/a/to-folder");
  fs::create_symlink(outside, tree + "/to-file");
  ASSERT_EQ(::mkfifo((tree + "/a/fifo").c_str(), 0600), 0);
  EXPECT_TRUE(removeFolderTree(tree.c_str()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(TempDir::read(outside), "keep");
  // A link at the path itself is left alone, and so is what it names.
  fs::create_directory_symlink(tmp_.path() + "/outside", tmp_.path() + "/link");
  EXPECT_FALSE(removeFolderTree((tmp_.path() + "/link").c_str()));
  EXPECT_EQ(TempDir::read(outside), "keep");
  EXPECT_TRUE(removeFolderTree((tmp_.path() + "/missing").c_str()));
}

TEST_F(PrivateFolder, APrivateFileIsNewAndForItsOwnerAloneWhateverWasThere) {
  const mode_t oldMask = ::umask(0);
  const std::string target = tmp_.write("target.txt", "the target");
  struct Case {
    const char* planted;
  } cases[] = {{"nothing"}, {"old file"}, {"link"}, {"fifo"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.planted);
    const std::string path = tmp_.path() + "/clip.txt";
    fs::remove(path);
    const std::string planted = c.planted;
    if (planted == "old file") tmp_.write("clip.txt", "old");
    if (planted == "link") fs::create_symlink(target, path);
    if (planted == "fifo") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
    }
    int error = -1;
    ASSERT_TRUE(writePrivateFile(path, "A\tB\n1\t2\n", &error));
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(permissionsOf(path), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(TempDir::read(path), "A\tB\n1\t2\n");
    EXPECT_EQ(TempDir::read(target), "the target");
  }
  ::umask(oldMask);
  // A folder that is not there: the errno, and no file left anywhere.
  int error = 0;
  EXPECT_FALSE(writePrivateFile(tmp_.path() + "/none/clip.txt", "x", &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(names().find(".clip.txt.tmp-"), std::string::npos) << names();
}

}  // namespace
