// brevora prefs end to end: the store is made from the defaults at the
// first start, keeps what is set, and the rules run under its limits.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/RunBrevora.h"

using testing_app::runBrevora;

namespace {

class PrefsCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    runBrevora({"--version"});  // the shared user folders are set once
    saved_ = getenv("XDG_CONFIG_HOME");
    dir_ = testing_app::makeTempDir();
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override { setenv("XDG_CONFIG_HOME", saved_.c_str(), 1); }
  std::string file() const { return dir_ + "/Halvane/Quark/Brevora.plist"; }
  std::string dir_, saved_;
};

TEST_F(PrefsCommand, FirstStartCopiesTheDefaultsAndSetWritesAtOnce) {
  auto show = runBrevora({"prefs", "show"});
  ASSERT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.out,
            "# " + file() + "\npos = {400, 400}\nscriptMemoryLimit = 64\nscriptTimeLimit = 2\n");

  ASSERT_EQ(runBrevora({"prefs", "set", "scriptTimeLimit", "0.5"}).status, 0);
  EXPECT_NE(
      testing_app::readFile(file()).find("<key>scriptTimeLimit</key>\n\t<string>0.5</string>"),
      std::string::npos);
  EXPECT_EQ(runBrevora({"prefs", "get", "scriptTimeLimit"}).out, "0.5\n");
  EXPECT_EQ(runBrevora({"prefs", "get", "scriptMemoryLimit"}).out, "64\n");  // a number as text
  EXPECT_EQ(runBrevora({"prefs", "show", "--json"}).out,
            "{\"pos\":\"{400, 400}\",\"scriptMemoryLimit\":\"64\",\"scriptTimeLimit\":\"0.5\"}\n");
}

TEST_F(PrefsCommand, RefusesWhatItCannotDo) {
  auto missing = runBrevora({"prefs", "get", "nothing"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "brevora prefs: no setting nothing\n");
  auto deep = runBrevora({"prefs", "set", "no.such", "1"});
  EXPECT_EQ(deep.status, 1);
  EXPECT_EQ(testing_app::readFile(file()).find("such"), std::string::npos);
  EXPECT_EQ(runBrevora({"prefs", "frob"}).status, 2);
  EXPECT_EQ(runBrevora({"prefs", "get"}).status, 2);
  EXPECT_EQ(runBrevora({"prefs", "open", "--json"}).status, 2);
}

TEST_F(PrefsCommand, OpenIsThePalettesPreferencesButton) {
  // The desktop's opener as a stand-in that writes down what it was given.
  const std::string bin = testing_app::makeTempDir();
  const std::string seen = dir_ + "/seen";
  testing_app::writeFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + seen +
                                                ".new'\nmv '" + seen + ".new' '" + seen + "'\n");
  chmod((bin + "/xdg-open").c_str(), 0700);
  const std::string path = getenv("PATH");
  const char* display = getenv("DISPLAY");
  const std::string savedDisplay = display ? display : "";
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  setenv("DISPLAY", ":0", 1);
  auto opened = runBrevora({"prefs", "open"});
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (access(seen.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  unsetenv("DISPLAY");
  auto noDesktop = runBrevora({"prefs", "open"});
  setenv("PATH", path.c_str(), 1);
  if (display) setenv("DISPLAY", savedDisplay.c_str(), 1);
  EXPECT_EQ(opened.status, 0) << opened.err;
  EXPECT_EQ(testing_app::readFile(seen), file() + "\n");
  EXPECT_EQ(noDesktop.status, 1);
  EXPECT_NE(noDesktop.err.find("no desktop"), std::string::npos) << noDesktop.err;
}

TEST_F(PrefsCommand, ScriptRulesRunUnderTheStoredTimeLimit) {
  ASSERT_EQ(runBrevora({"prefs", "set", "scriptTimeLimit", "0.2"}).status, 0);
  std::string project = dir_ + "/Letter.qxp";
  testing_app::writeFile(
      project, testing_app::readFile(testing_app::sourcePath("examples/letter/Letter.qxp")));
  // The palette's rule commands work on a layout with its data source.
  testing_app::writeFile(
      dir_ + "/addresses.csv",
      testing_app::readFile(testing_app::sourcePath("examples/letter/addresses.csv")));
  ASSERT_EQ(
      runBrevora({"rules", project, "add", "--name", "Spin", "--body", "while (true) {}"}).status,
      0);
  auto test = runBrevora({"rules", project, "test", "Spin", "--sample", "a=1"});
  EXPECT_EQ(test.status, 1);
  EXPECT_NE(test.err.find("longer than 0.2 s"), std::string::npos) << test.err;
}

// A palette that stays open while another command changes the store (serve
// here): when it closes it saves only its own position, into the file as it
// is then, so the other command's setting stays. A value the file cannot
// keep, or no number where one is expected, is refused with its reason.
TEST_F(PrefsCommand, APaletteClosingLaterKeepsWhatAnotherCommandSet) {
  ASSERT_EQ(runBrevora({"prefs", "show"}).status, 0);  // the file from the defaults
  const std::string project = dir_ + "/Letter.qxp";
  testing_app::writeFile(
      project, testing_app::readFile(testing_app::sourcePath("examples/letter/Letter.qxp")));
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    const std::string exe = testing_app::brevoraPath();
    execl(exe.c_str(), exe.c_str(), "serve", project.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string line;  // the address: the server is up, its palette shown
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  auto set = runBrevora({"prefs", "set", "scriptTimeLimit", "10"});
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  close(out[0]);
  ASSERT_NE(line.find("http://127.0.0.1:"), std::string::npos) << line;
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(runBrevora({"prefs", "get", "scriptTimeLimit"}).out, "10\n");
  EXPECT_EQ(runBrevora({"prefs", "get", "pos"}).out, "{400, 400}\n");

  const std::string before = testing_app::readFile(file());
  auto nan = runBrevora({"prefs", "set", "pos", "nan inf"});
  EXPECT_EQ(nan.status, 1);
  EXPECT_EQ(nan.err,
            "brevora prefs: pos: not stored: pos takes two numbers (\"{x, y}\"), not 'nan inf'\n");
  auto control = runBrevora({"prefs", "set", "note",
                             "a\x01"
                             "b"});
  EXPECT_EQ(control.status, 1);
  EXPECT_NE(control.err.find("control character U+0001"), std::string::npos) << control.err;
  EXPECT_EQ(testing_app::readFile(file()), before);
}

}  // namespace
