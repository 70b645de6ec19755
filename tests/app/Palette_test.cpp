// End-to-end tests of the palette's own commands: palette, data use, data
// paste and path-list, on a copy of the letter example.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/RunBrevora.h"

namespace {

using namespace testing_app;

std::string letterCopy() { return copyExample("letter") + "/Letter.qxp"; }

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

TEST(PaletteCommand, ShowsTheStoredSourceItsKeysAndTheMenu) {
  const std::string project = letterCopy();
  auto r = runBrevora({"palette", project, "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"mode\": \"document\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"rows\": [\"Title\", \"Name\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("{\"title\": \"Create OMR Box\", \"enabled\": true}"), std::string::npos);
  EXPECT_EQ(runBrevora({"palette"}).status, 2);
  EXPECT_EQ(runBrevora({"palette", project + ".missing"}).status, 1);
}

TEST(PaletteCommand, RemovingABoxsSettingsLeavesTheLayoutInDocumentMode) {
  // The palette removes what its mode stands for: the command switches the
  // mode pop-up to text-box mode for --box and back afterwards.
  const std::string project = letterCopy();
  auto r = runBrevora({"remove-metadata", project, "--box", "4", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = runBrevora({"palette", project});
  EXPECT_EQ(
      r.out.rfind("mode: document\ndata source: " + folderOf(project) + "/addresses.csv\n", 0), 0u)
      << r.out;
  EXPECT_NE(runBrevora({"info", project}).out.find("addresses.csv"), std::string::npos);
}

TEST(PaletteCommand, DataUseAndPasteStoreTheSourceThroughTheButtons) {
  const std::string project = letterCopy();
  const std::string dir = folderOf(project);
  writeFile(dir + "/two.csv", "A;B\n1;2\n3;4\n");
  writeFile(dir + "/none.csv", "A;B\n");
  auto r = runBrevora({"data", "use", project, dir + "/two.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("2 records, 2 columns"), std::string::npos) << r.out;
  r = runBrevora({"palette", project});
  EXPECT_NE(r.out.find("rows:\n  A\n  B\n"), std::string::npos) << r.out;

  // A file without records is refused and nothing is stored.
  r = runBrevora({"data", "use", project, dir + "/none.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("brevora data use: The data contains no records."), std::string::npos)
      << r.err;
  EXPECT_NE(runBrevora({"palette", project}).out.find("  A\n  B\n"), std::string::npos);

  // A clipboard without data is refused.
  r = runBrevora({"data", "paste", project}, "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("The data contains no records."), std::string::npos) << r.err;
  r = runBrevora({"data", "paste", project}, "X\tY\nx\ty\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(runBrevora({"palette", project}).out.find("rows:\n  X\n  Y\n"), std::string::npos);
}

TEST(PaletteCommand, PathListPrintsTheClipboard) {
  const std::string dir = makeTempDir();
  for (const char* name : {"p10.png", "p9.png", ".dot.png", "cache.db"})
    writeFile(dir + "/" + name, "x");
  auto r = runBrevora({"path-list", "--header", "Photo", "--lf", dir});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Photo\n" + dir + "/p9.png\n" + dir + "/p10.png\n");
  r = runBrevora({"path-list", dir + "/p9.png", dir + "/p10.png"});
  EXPECT_EQ(r.out, dir + "/p9.png\r" + dir + "/p10.png");
  EXPECT_EQ(runBrevora({"path-list", dir + "/gone"}).status, 1);
  EXPECT_EQ(runBrevora({"path-list"}).status, 2);
}

}  // namespace

namespace {

TEST(PaletteCommand, RuleCommandsNeedTheLayoutsDataSource) {
  // The rules' rows and the "new" command of the table's context menu show
  // only while the layout's data is loaded.
  const std::string project = letterCopy();
  std::remove((folderOf(project) + "/addresses.csv").c_str());
  auto r = runBrevora({"rules", project, "add", "--name", "R", "--body", "return 1;"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("brevora rules: the palette offers its rule commands only while"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(runBrevora({"rules", project, "list"}).out, "");
}

}  // namespace

namespace {

TEST(PaletteCommand, PreviewDrawsTheLabelsWhileThePaletteIsOpen) {
  const std::string dir = makeTempDir();
  const std::string tickets = sourcePath("examples/tickets/Tickets.qxp");
  ASSERT_EQ(runBrevora({"preview", tickets, "--png", dir + "/labels.png"}).status, 0);
  ASSERT_EQ(runBrevora({"preview", tickets, "--no-labels", "--png", dir + "/plain.png"}).status, 0);
  ASSERT_EQ(runBrevora({"preview", tickets, "--no-labels", "--png", dir + "/again.png"}).status, 0);
  EXPECT_NE(readFile(dir + "/labels.png"), readFile(dir + "/plain.png"));
  EXPECT_EQ(readFile(dir + "/plain.png"), readFile(dir + "/again.png"));
  EXPECT_EQ(
      runBrevora({"preview", tickets, "--labels", "--no-labels", "--png", dir + "/x.png"}).status,
      2);
}

}  // namespace

namespace {

TEST(PaletteCommand, RunWithoutItsDataFileIsRefusedByThePalette) {
  // The palette says the layout's file is missing; the action button then
  // refuses the run, and the run dialog's answers go nowhere else.
  const std::string project = letterCopy();
  std::remove((folderOf(project) + "/addresses.csv").c_str());
  auto r = runBrevora({"run", project, "--pdf-style", "Default", "--range", "1-2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "brevora run: The file could not be found.\n  " + folderOf(project) +
                       "/addresses.csv\nbrevora run: No data source is loaded. Please choose a "
                       "data file first.\n");
}

}  // namespace

namespace {

TEST(PaletteCommand, InsertTakesTheRowsOfThePalettesTable) {
  const std::string project = letterCopy();
  auto r = runBrevora({"insert", project, "--box", "5", "--column", "City", "--at", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(readFile(project).find("&lt;&lt;City&gt;&gt;"), std::string::npos);
  const std::string before = readFile(project);
  // A name the table does not list cannot be double-clicked.
  r = runBrevora({"insert", project, "--box", "5", "--column", "Nickname"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("brevora insert: the palette's table has no row Nickname"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(readFile(project), before);
}

}  // namespace
