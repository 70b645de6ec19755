/*
 * Checks the text log: when it is written, what an entry looks like and how old contents are
 * trimmed or deleted. The log is state shared by the whole process and is off until setupLog turns
 * it on, so the fixture stops it before and after each test. Every test then reads the file back
 * and compares its text.
 */
#include "support/Log.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>

#include "TempDir.h"
#include "support/Paths.h"

namespace {

// Each test logs into a Documents folder of its own: tests of this program
// may run at the same time.
class LogTest : public ::testing::Test {
 protected:
  // The log is stopped before the Documents folder changes, so that nothing from an earlier setup
  // carries over into the new folder.
  void SetUp() override {
    stopLog();
    ::setenv("XDG_DOCUMENTS_DIR", docs_.path().c_str(), 1);
  }
  void TearDown() override { stopLog(); }
  std::string logFile() const { return docs_.file("Brevora.txt"); }

  TempDir docs_;
};

const std::string kDashes(73, '-');

}  // namespace

TEST_F(LogTest, OffUntilSetupAndCreatesNothing) {
  MyLog("x");
  writeLog("y");
  // A real error is used, so it is the log being off that keeps the file from appearing.
  logError(std::make_error_code(std::errc::permission_denied), "ctx");
  EXPECT_FALSE(pathExists(logFile()));
  EXPECT_EQ(logPath(), "");
}

TEST_F(LogTest, EntryFormatAndUTF8) {
  setupLog(true, 1000);
  ASSERT_EQ(logPath(), logFile());
  MyLog("Größe %@ = %d", std::string("Straße"), 5);
  std::string text = TempDir::read(logFile());
  // A restart writes no dash line, only the banner.
  EXPECT_EQ(text.find(kDashes), std::string::npos);
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(^.+: Brevora 7\.29\n)"))) << text;
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(\n\d\d:\d\d:\d\d\.\d\d\d: Brevora::Größe Straße = 5\n$)")))
      << text;
}

TEST_F(LogTest, SetupTrimsToMaxSizeThenAppendsDashesAndBanner) {
  std::string old;
  for (int i = 0; i < 500; ++i) old += "line " + std::to_string(1000 + i) + "\n";  // 5500 bytes
  old.resize(5000);
  docs_.write("Brevora.txt", old);
  setupLog(false, 1000);
  std::string text = TempDir::read(logFile());
  // Fatal on purpose: substr(1000) below would throw on a shorter text.
  ASSERT_GT(text.size(), 1000u);
  // Of the 5000 old bytes the last 1000 are kept, which start at offset 4000.
  EXPECT_EQ(text.substr(0, 1000), old.substr(4000));
  std::string rest = text.substr(1000);
  // 73 dashes and the line end make 74 characters.
  EXPECT_EQ(rest.substr(0, 74), kDashes + "\n");
  // The whole remainder has to match, and "." does not match a line end, so the banner is the only
  // line after the dashes.
  EXPECT_TRUE(std::regex_match(rest.substr(74), std::regex(R"(.+: Brevora 7\.29\n)"))) << rest;
}

TEST_F(LogTest, RestartDeletesTheOldFile) {
  docs_.write("Brevora.txt", "old contents\n");
  setupLog(true, 1000);
  EXPECT_EQ(TempDir::read(logFile()).find("old contents"), std::string::npos);
}

TEST_F(LogTest, SubfolderIsCreated) {
  setupLog(true, 100, "Logs/Deep");
  EXPECT_EQ(logPath(), docs_.file("Logs/Deep/Brevora.txt"));
  EXPECT_TRUE(pathIsFile(logPath()));
}

TEST_F(LogTest, ClearLogZeroDeletesAndSmallFilesStay) {
  setupLog(true, 1000);
  // A limit above the current size leaves the file alone; the 0 below deletes it instead of
  // emptying it.
  clearLog(100000);
  EXPECT_TRUE(pathIsFile(logFile()));
  clearLog(0);
  EXPECT_FALSE(pathExists(logFile()));
  // Logging on into a deleted file makes a new one.
  MyLog("again");
  EXPECT_NE(TempDir::read(logFile()).find("Brevora::again"), std::string::npos);
}

TEST_F(LogTest, WriteLogAppendsRawTextAndNull) {
  setupLog(true, 1000);
  std::string before = TempDir::read(logFile());
  writeLog("abc");
  writeLog(static_cast<const char*>(nullptr));
  // Raw text gets no time, no prefix and no line end, and a null pointer is written as "(null)".
  EXPECT_EQ(TempDir::read(logFile()), before + "abc(null)");
}

TEST_F(LogTest, LogErrorWithAndWithoutContext) {
  setupLog(true, 1000);
  logError(std::make_error_code(std::errc::no_such_file_or_directory), "open a.csv");
  logError(std::make_error_code(std::errc::permission_denied));
  logError(std::error_code());  // no error: no entry
  logError("bad token", std::nullopt);
  std::string text = TempDir::read(logFile());
  EXPECT_NE(text.find("Brevora::open a.csv: No such file or directory\n"), std::string::npos);
  EXPECT_NE(text.find("Brevora::Permission denied\n"), std::string::npos);
  EXPECT_NE(text.find("Brevora::bad token\n"), std::string::npos);
  // The banner and three entries make four line ends, which proves that the empty error code added
  // none.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
}

TEST_F(LogTest, UnwritableLogIsSilent) {
  // The log path is a folder: nothing can be written, nothing fails.
  std::filesystem::create_directories(docs_.file("Brevora.txt"));
  setupLog(false, 1000);
  MyLog("lost");
  // The folder in the way must not be removed to make room for a log file.
  EXPECT_TRUE(pathIsFolder(logFile()));
}
