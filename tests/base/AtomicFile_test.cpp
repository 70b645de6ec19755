#include "base/AtomicFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode;
}

TEST(AtomicFile, ReplacesRegularFilesWholeKeepingTheirPermissions) {
  TempDir dir;
  const std::string path = dir.write("out.pdf", "old");
  ::chmod(path.c_str(), 0640);
  std::string bytes(100000, 'x');
  bytes[5] = '\0';
  base::AtomicFile out;
  ASSERT_TRUE(out.open(path));
  EXPECT_FALSE(out.isDirect());
  ASSERT_TRUE(out.write(bytes));
  // Until the commit the old file stands, and the temporary lies beside it.
  EXPECT_EQ(TempDir::read(path), "old");
  EXPECT_EQ(TempDir::namesIn(dir.path()).size(), 2u);
  EXPECT_TRUE(out.tempPath().starts_with(dir.file(".out.pdf.tmp-")));
  ASSERT_TRUE(out.commit());
  EXPECT_EQ(TempDir::read(path), bytes);
  EXPECT_EQ(modeOf(path) & 07777, 0640u);
  EXPECT_EQ(TempDir::namesIn(dir.path()), std::vector<std::string>{"out.pdf"});

  // A new file gets 0666 less the umask.
  const mode_t mask = ::umask(027);
  ASSERT_TRUE(base::writeFileAtomically(dir.file("new.txt"), "n"));
  ::umask(mask);
  EXPECT_EQ(modeOf(dir.file("new.txt")) & 07777, 0640u);
}

TEST(AtomicFile, WritesThroughSymbolicLinksToTheirTarget) {
  TempDir dir;
  const std::string target = dir.write("real/data.txt", "old");
  ::chmod(target.c_str(), 0600);
  fs::create_directories(dir.file("links"));
  // An absolute link, a relative one, and a link to a link.
  fs::create_symlink(target, dir.file("links/abs"));
  fs::create_symlink("../real/data.txt", dir.file("links/rel"));
  fs::create_symlink("rel", dir.file("links/chain"));
  for (const char* link : {"links/abs", "links/rel", "links/chain"}) {
    SCOPED_TRACE(link);
    const std::string bytes = std::string("via ") + link;
    base::AtomicFile out;
    ASSERT_TRUE(out.open(dir.file(link)));
    EXPECT_EQ(out.targetPath().substr(out.targetPath().size() - 8), "data.txt");
    ASSERT_TRUE(out.write(bytes) && out.commit());
    EXPECT_TRUE(S_ISLNK(modeOf(dir.file(link))));
    EXPECT_EQ(TempDir::read(target), bytes);
    EXPECT_EQ(modeOf(target) & 07777, 0600u);
    EXPECT_EQ(TempDir::namesIn(dir.file("real")), std::vector<std::string>{"data.txt"});
  }
  // A dangling link creates its target; a loop is refused.
  fs::create_symlink("../real/later.txt", dir.file("links/dangling"));
  ASSERT_TRUE(base::writeFileAtomically(dir.file("links/dangling"), "later"));
  EXPECT_EQ(TempDir::read(dir.file("real/later.txt")), "later");
  fs::create_symlink("loop", dir.file("links/loop"));
  int err = 0;
  EXPECT_FALSE(base::writeFileAtomically(dir.file("links/loop"), "x", &err));
  EXPECT_EQ(err, ELOOP);
}

TEST(AtomicFile, RefusesWhatItMayNotReplace) {
  TempDir dir;
  const std::string readOnly = dir.write("locked.txt", "keep");
  ::chmod(readOnly.c_str(), 0444);
  dir.write("folder/inside", "x");
  struct Case {
    const char* name;
    std::string path;
    int error;
  };
  const Case cases[] = {
      {"read-only file", readOnly, EACCES},
      {"folder", dir.file("folder"), EISDIR},
      {"missing folder", dir.file("no/such/x"), ENOENT},
      {"empty path", "", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int err = 0;
    EXPECT_FALSE(base::writeFileAtomically(c.path, "new", &err));
    EXPECT_EQ(err, c.error);
  }
  EXPECT_EQ(TempDir::read(readOnly), "keep");
  EXPECT_EQ(modeOf(readOnly) & 07777, 0444u);
  EXPECT_EQ(TempDir::namesIn(dir.path()), (std::vector<std::string>{"folder", "locked.txt"}));
}

TEST(AtomicFile, AnotherUsersFileInAWritableFolderIsNotReplaced) {
  // The folder lets anyone create files, so a rename over the file would
  // succeed: only the check of the file itself keeps it.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as the user nobody";
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  TempDir dir;
  const std::string path = dir.write("theirs.txt", "keep");
  ::chmod(path.c_str(), 0644);
  ::chmod(dir.path().c_str(), 0777);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(3);
    if (::access(dir.path().c_str(), W_OK | X_OK) != 0) ::_exit(4);  // a folder above is closed
    int err = 0;
    const bool ok = base::writeFileAtomically(path, "new", &err);
    ::_exit(ok ? 1 : err == EACCES ? 0 : 2);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 4) GTEST_SKIP() << "nobody cannot reach " << dir.path();
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(TempDir::read(path), "keep");
  EXPECT_EQ(TempDir::namesIn(dir.path()), std::vector<std::string>{"theirs.txt"});
}

TEST(AtomicFile, WritesNonRegularTargetsDirectly) {
  TempDir dir;
  // A FIFO with a reader: the bytes arrive and the FIFO stays a FIFO.
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = TempDir::read(fifo); });
  ASSERT_TRUE(base::writeFileAtomically(fifo, "through the pipe"));
  reader.join();
  EXPECT_EQ(received, "through the pipe");
  EXPECT_TRUE(S_ISFIFO(modeOf(fifo)));

  // /dev/null swallows the bytes and stays a device (root could replace it).
  base::AtomicFile null;
  ASSERT_TRUE(null.open("/dev/null"));
  EXPECT_TRUE(null.isDirect());
  EXPECT_TRUE(null.tempPath().empty());
  ASSERT_TRUE(null.write("gone") && null.commit());
  EXPECT_TRUE(S_ISCHR(modeOf("/dev/null")));

  // /dev/stdout and /dev/fd/N write into the descriptor as it stands.
  const std::string captured = dir.file("captured.txt");
  const int fd = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(fd, STDOUT_FILENO);
  const bool toStdout = base::writeFileAtomically("/dev/stdout", "one ");
  const bool toFd = base::writeFileAtomically("/dev/fd/" + std::to_string(fd), "two");
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(fd);
  EXPECT_TRUE(toStdout);
  EXPECT_TRUE(toFd);
  EXPECT_EQ(TempDir::read(captured), "one two");
  EXPECT_EQ(TempDir::namesIn(dir.path()), (std::vector<std::string>{"captured.txt", "pipe"}));
}

TEST(AtomicFile, InterruptingSignalsRemoveTheTemporaryFile) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    const std::string path = dir.write("big.png", "old");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::signal(sig, SIG_DFL);
      base::AtomicFile out;
      if (!out.open(path) || !out.write(std::string(1 << 20, 'p')) || std::fflush(out.file()))
        ::_exit(2);
      (void)!::write(ready[1], "r", 1);
      ::pause();
      ::_exit(3);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(TempDir::namesIn(dir.path()).size(), 2u);  // the temporary exists
    ::kill(child, sig);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The process ended by the signal, as it would without the writer.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(TempDir::namesIn(dir.path()), std::vector<std::string>{"big.png"});
    EXPECT_EQ(TempDir::read(path), "old");
  }
}

TEST(SameFile, ComparesDeviceAndInodeFollowingLinks) {
  TempDir dir;
  const std::string a = dir.write("a.qxp", "a");
  const std::string b = dir.write("b.qxp", "a");
  fs::create_symlink(a, dir.file("link"));
  EXPECT_TRUE(base::sameFile(a, a));
  EXPECT_TRUE(base::sameFile(a, dir.path() + "/./a.qxp"));
  EXPECT_TRUE(base::sameFile(dir.file("link"), a));
  EXPECT_FALSE(base::sameFile(a, b));  // same bytes, another file
  EXPECT_FALSE(base::sameFile(a, dir.file("missing")));
  EXPECT_FALSE(base::sameFile(dir.file("missing"), dir.file("missing")));
}

}  // namespace

namespace {

// A folder bound to its descriptor keeps getting the files written, renamed
// and removed by path directly inside it after it was renamed away and a link
// to another folder took its name; a link inside it is replaced, not followed.
TEST(AtomicFile, ABoundFolderIsWrittenThroughItsDescriptor) {
  TempDir dir;
  fs::create_directories(dir.file("Brevora"));
  fs::create_directories(dir.file("elsewhere"));
  const std::string victim = dir.write("elsewhere/victim.pdf", "keep");
  const std::string folder = dir.file("Brevora");
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    const base::ScopedFolderBinding binding(folder, fd);
    fs::create_symlink(victim, folder + "/linked.pdf");
    fs::rename(folder, dir.file("moved"));
    fs::create_directory_symlink(dir.file("elsewhere"), folder);

    EXPECT_TRUE(base::writeFileAtomically(folder + "/out.pdf", "new"));
    EXPECT_TRUE(base::writeFileAtomically(folder + "/linked.pdf", "new"));
    EXPECT_TRUE(base::writeFileAtomically(folder + "/.hidden.pdf", "hidden"));
    EXPECT_EQ(base::renameInFolder(folder + "/.hidden.pdf", folder + "/kept.pdf"), 0);
    EXPECT_TRUE(base::writeFileAtomically(folder + "/gone.pdf", "gone"));
    struct stat st {};
    EXPECT_EQ(base::lstatInFolder(folder + "/gone.pdf", &st), 0);
    EXPECT_EQ(base::unlinkInFolder(folder + "/gone.pdf"), 0);
    EXPECT_NE(base::lstatInFolder(folder + "/gone.pdf", &st), 0);
    // Deeper paths and other folders are taken as they are named.
    EXPECT_TRUE(base::writeFileAtomically(dir.file("beside.txt"), "beside"));
    EXPECT_TRUE(base::writeFileAtomically(folder + "/../beside2.txt", "beside"));

    EXPECT_EQ(TempDir::namesIn(dir.file("moved")),
              (std::vector<std::string>{"kept.pdf", "linked.pdf", "out.pdf"}));
    EXPECT_EQ(TempDir::read(dir.file("moved/out.pdf")), "new");
    EXPECT_EQ(TempDir::read(dir.file("moved/kept.pdf")), "hidden");
    EXPECT_TRUE(S_ISREG(modeOf(dir.file("moved/linked.pdf"))));
    EXPECT_EQ(TempDir::read(victim), "keep");
    EXPECT_EQ(TempDir::namesIn(dir.file("elsewhere")), (std::vector<std::string>{"victim.pdf"}));
  }
  // Once the binding ends the path is taken as named again.
  EXPECT_TRUE(base::writeFileAtomically(folder + "/after.pdf", "after"));
  EXPECT_EQ(TempDir::read(dir.file("elsewhere/after.pdf")), "after");
  ::close(fd);
}

}  // namespace
