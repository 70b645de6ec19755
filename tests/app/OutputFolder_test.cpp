// The run's output folder planted by another local user: a link to a folder
// elsewhere, or a folder anyone may write. Run as root (the case that
// matters: root's run would write through them), with the user nobody.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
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

}  // namespace
