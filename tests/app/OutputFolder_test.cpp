// The run's output folder planted by another local user: a link to a folder
// elsewhere, or a folder anyone may write. Run as root (the case that
// matters: root's run would write through them), with the user nobody.

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "app/RunBrevora.h"

using namespace testing_app;
namespace fs = std::filesystem;

namespace {

TEST(PlantedOutputFolder, TheRunRefusesItAndWritesNothingThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's folder needs root";
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "there is no user nobody";
  const std::string dir = copyExample("letter");
  const std::string project = dir + "/Letter.qxp";
  const std::string elsewhere = dir + "/../elsewhere";
  fs::create_directories(elsewhere);
  // Files of root's a run would replace: the result's name and the name
  // --split --name makes from the first record.
  const std::string targets[] = {elsewhere + "/Letter_1-20.pdf",
                                 elsewhere + "/J\xC3\xBCrgen M\xC3\xBCller.pdf"};
  for (const auto& t : targets) {
    writeFile(t, "root's own");
    ::chmod(t.c_str(), 0600);
  }
  const std::string folder = dir + "/Brevora";
  const struct {
    const char* name;
    bool link;
  } plants[] = {{"a link of nobody's", true}, {"a 0777 folder of nobody's", false}};
  const std::vector<std::string> runs[] = {
      {"run", project, "--pdf-style", "Default", "--jobs", "1"},
      {"run", project, "--pdf-style", "Default", "--jobs", "2"},
      {"run", project, "--pdf-style", "Default", "--split", "1", "--name", "<<Name>>"},
      {"run", project, "--pdf-style", "Default", "--shard", "0/2"},
      {"run", project, "--document"},
  };
  for (const auto& plant : plants) {
    SCOPED_TRACE(plant.name);
    fs::remove_all(folder);
    if (plant.link) {
      fs::create_symlink(elsewhere, folder);
      ASSERT_EQ(::lchown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    } else {
      fs::create_directories(folder);
      ::chmod(folder.c_str(), 0777);
      ASSERT_EQ(::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    for (const auto& args : runs) {
      SCOPED_TRACE(args.back());
      const RunResult r = runBrevora(args);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("The output folder is refused: " + folder), std::string::npos) << r.err;
    }
    for (const auto& t : targets) EXPECT_EQ(readFile(t), "root's own") << t;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename());
    EXPECT_EQ(left.size(), 2u * plant.link);
  }
}

// The output folder is checked once and then held open: renamed away while
// the run works and replaced by a link to another folder, it still gets
// every file of the run, and nothing is written through the link. The run
// is stopped after its first copy (its progress line) while the folder is
// swapped.
TEST(SwappedOutputFolder, TheRunKeepsWritingIntoTheFolderItChecked) {
  const std::string dir = copyExample("letter");
  const std::string project = dir + "/Letter.qxp";
  const std::string folder = dir + "/Brevora";
  const std::string moved = dir + "/Brevora.moved";
  const std::string elsewhere = dir + "/elsewhere";
  fs::create_directories(elsewhere);
  // An earlier run's result, and a link of the user's own under the part's
  // name: replaced by the new file, not followed.
  const RunResult earlier = runBrevora({"run", project, "--pdf-style", "Default"});
  ASSERT_EQ(earlier.status, 0) << earlier.err;
  const std::string result = "Letter_1-20.pdf", part = "Letter_1-20.part0-of-1.pdf";
  ASSERT_TRUE(fs::exists(folder + "/" + result));
  writeFile(elsewhere + "/victim", "the user's own");
  fs::create_symlink(elsewhere + "/victim", folder + "/" + part);

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const std::string exe = brevoraPath();
  const std::vector<std::string> args = {
      "brevora", "run",    project,          "--pdf-style", "Default",
      "--shard", "0/1",    "--progress-lines"};
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execv(exe.c_str(), argv.data());
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  ::close(out[1]);
  char c = 0;
  std::string first;
  while (::read(out[0], &c, 1) == 1 && c != '\n') first += c;
  ::kill(pid, SIGSTOP);
  EXPECT_FALSE(first.empty()) << "no progress line";
  fs::rename(folder, moved);
  fs::create_directory_symlink(elsewhere, folder);
  ::kill(pid, SIGCONT);
  std::string rest;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) rest.append(buf, std::size_t(n));
  ::close(out[0]);
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::vector<std::string> inMoved, inElsewhere;
  for (const auto& e : fs::directory_iterator(moved)) inMoved.push_back(e.path().filename());
  for (const auto& e : fs::directory_iterator(elsewhere)) inElsewhere.push_back(e.path().filename());
  std::sort(inMoved.begin(), inMoved.end());
  EXPECT_EQ(inElsewhere, std::vector<std::string>{"victim"});
  EXPECT_EQ(readFile(elsewhere + "/victim"), "the user's own");
  EXPECT_EQ(inMoved, (std::vector<std::string>{part, result})) << rest;
  const std::string partPath = moved + "/" + part;
  EXPECT_FALSE(fs::is_symlink(partPath));
  EXPECT_TRUE(qpdfCheck(partPath));
  EXPECT_EQ(pages(partPath), 20);
}

}  // namespace
