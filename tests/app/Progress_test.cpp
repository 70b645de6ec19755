// The run's progress line on a terminal: brevora run under a pseudo-terminal
// (python3's pty module) shows one line for the whole run, over one process
// or several workers, that ends at 100 %, and so does brevora check; --quiet
// and a standard error that is no terminal show none.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/RunBrevora.h"

using namespace testing_app;

namespace {

// The letter with `records` generated addresses as its data.
std::string letterWithRecords(int records) {
  const std::string dir = copyExample("letter");
  std::string csv = "Title;Name;Company;Street;ZIP;City;Country\n";
  for (int i = 1; i <= records; ++i)
    csv += "Herr;Name " + std::to_string(i) + ";;Street " + std::to_string(i) +
           ";10115;Berlin;Deutschland\n";
  writeFile(dir + "/many.csv", csv);
  return dir;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// What `brevora args` writes on the terminal it runs in, the line shown at
// once (not after a second), the terminal's line ends turned into \n.
std::string onTerminal(const std::vector<std::string>& args, int* status) {
  std::string command =
      "BREVORA_PROGRESS_AFTER=0 python3 -c 'import os, pty, sys; "
      "sys.exit(os.waitstatus_to_exitcode(pty.spawn(sys.argv[1:])))' " +
      quoted(brevoraPath());
  for (const std::string& a : args) command += " " + quoted(a);
  std::string out = shell(command + " </dev/null", status);
  std::string lines;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i] != '\r' || (i + 1 < out.size() && out[i + 1] != '\n')) lines += out[i];
  return lines;
}

std::vector<std::string> linesWith(const std::string& text, const std::string& what) {
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find(what) != std::string::npos) found.push_back(line);
    start = end + 1;
  }
  return found;
}

TEST(Progress, ARunAndACheckShowOneLineForAllWorkersEndingAtOneHundredPercent) {
  if (shell("python3 -c 'import pty' && echo ok") != "ok\n") GTEST_SKIP() << "python3 is missing";
  const std::string dir = letterWithRecords(450);
  const std::string pdf = dir + "/Brevora/Letter_1-450.pdf";
  struct Case {
    std::vector<std::string> options;
    bool shown;
  } cases[] = {
      {{"--jobs", "1"}, true},
      {{"--jobs", "2"}, true},
      {{"--jobs", "2", "--var-data-only"}, true},
      {{"--jobs", "1", "--var-data-only"}, true},
      {{"--jobs", "2", "--quiet"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {
        "run", dir + "/Letter.qxp", "--data", dir + "/many.csv", "--pdf-style", "Default", "--yes"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string trace;
    for (const std::string& o : c.options) trace += o + " ";
    SCOPED_TRACE(trace);
    int status = -1;
    const std::string shown = onTerminal(args, &status);
    ASSERT_EQ(status, 0) << shown;
    EXPECT_EQ(pages(pdf), 450);
    const std::vector<std::string> progress = linesWith(shown, " records, ");
    if (!c.shown) {
      EXPECT_TRUE(progress.empty()) << shown;
      continue;
    }
    // One line, redrawn in place; its last drawing is the whole run done.
    ASSERT_EQ(progress.size(), 1u) << shown;
    const std::string line = progress.front();
    const std::string last = line.substr(line.rfind("\x1b[K") + 3);
    EXPECT_EQ(last.find("[##############################] 100% 450 of 450 records, "), 0u) << last;
    EXPECT_NE(last.find(" pages/s, 0:00 left"), std::string::npos) << last;
    // Every drawing counts the run's records, never a worker's alone, and
    // nothing else is drawn in the line (no worker's own bar).
    std::size_t drawings = 0;
    for (std::size_t at = line.find("\x1b[K"); at != std::string::npos;
         at = line.find("\x1b[K", at + 1), ++drawings)
      EXPECT_EQ(line.compare(at + 3, 1, "["), 0) << line;
    EXPECT_GE(drawings, 1u);
    EXPECT_EQ(linesWith(shown, " of 450 records").size(), 1u);
    EXPECT_EQ(linesWith(shown, pdf).size(), 1u) << shown;
  }
  // The check fills every copy as the run does, with the same line.
  int status = -1;
  const std::string checked =
      onTerminal({"check", dir + "/Letter.qxp", "--data", dir + "/many.csv"}, &status);
  EXPECT_EQ(status, 0) << checked;
  const std::vector<std::string> progress = linesWith(checked, " records, ");
  ASSERT_EQ(progress.size(), 1u) << checked;
  EXPECT_NE(progress.front().rfind("100% 450 of 450 records"), std::string::npos);
  EXPECT_TRUE(
      linesWith(onTerminal({"check", dir + "/Letter.qxp", "--data", dir + "/many.csv", "--quiet"},
                           &status),
                " records, ")
          .empty());
  // Standard error no terminal: no line.
  const RunResult r = runBrevora({"run", dir + "/Letter.qxp", "--data", dir + "/many.csv",
                                  "--pdf-style", "Default", "--yes", "--jobs", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("records"), std::string::npos) << r.err;
}

}  // namespace
