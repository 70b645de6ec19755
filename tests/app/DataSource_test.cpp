// The data source of a layout, end to end: the commands that choose and
// load it give the same result from any working folder with relative paths
// to the project, the data and the pictures in the data; a chosen file
// inside the project's folder is stored relative to it, so a copied project
// reads its own data; a merged document finds the pictures the data names.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/RunBrevora.h"

using namespace testing_app;
namespace fs = std::filesystem;

namespace {

// brevora args... run with folder as the working folder.
RunResult runIn(const std::string& folder, const std::vector<std::string>& args) {
  std::vector<std::string> shellArgs{"-c", "cd \"$0\" && exec \"$@\"", folder, brevoraPath()};
  shellArgs.insert(shellArgs.end(), args.begin(), args.end());
  return runProgram("/bin/sh", shellArgs);
}

// The path of `to` as seen from the folder `from`.
std::string relativeTo(const std::string& from, const std::string& to) {
  return fs::relative(to, from).string();
}

// check's report without its timing.
std::string withoutSeconds(const std::string& report) {
  return std::regex_replace(report, std::regex("checked in [0-9.]+ s"), "checked in T s");
}

// The value of a layout setting as brevora info lists it ("path", "sheet").
std::string setting(const std::string& project, const std::string& key) {
  const std::string info = runBrevora({"info", project}).out;
  const std::regex line("\n +" + key + " +([^\n]*)\n");
  std::smatch m;
  return std::regex_search(info, m, line) ? m[1].str() : "(none)";
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// check, preview --record, tag and list-merge from the project's folder with
// plain names and from a sibling folder with "../" paths: the same report,
// the same pixels, the same saved projects. The pictures the data names
// relative to its folder are found either way.
TEST(DataSource, CommandsGiveTheSameResultFromAnotherWorkingFolder) {
  const std::string badges = copyExample("badges");
  const std::string elsewhere = makeTempDir();
  const std::string rel = relativeTo(elsewhere, badges);
  ASSERT_EQ(rel.substr(0, 3), "../");

  struct Case {
    const char* what;
    std::vector<std::string> here, there;  // arguments in the project's folder / elsewhere
  };
  const std::vector<Case> checks{
      {"stored data", {"check", "Badges.qxp"}, {"check", rel + "/Badges.qxp"}},
      {"--data",
       {"check", "Badges.qxp", "--data", "badges.csv"},
       {"check", rel + "/Badges.qxp", "--data", rel + "/badges.csv"}},
  };
  for (const Case& c : checks) {
    SCOPED_TRACE(c.what);
    auto here = runIn(badges, c.here);
    auto there = runIn(elsewhere, c.there);
    // Dmitri's photo is missing from the example; every other one is found,
    // and the report names the output page and the record.
    EXPECT_EQ(here.status, 1) << here.out << here.err;
    EXPECT_TRUE(contains(here.out,
                         "record 4: box #4 (frame 1) on page 4: picture photos/dmitri.png "
                         "(column 'Photo') is missing\n"))
        << here.out;
    EXPECT_TRUE(contains(here.out, ": 1 problem in 1 record (1 picture)\n")) << here.out;
    EXPECT_EQ(withoutSeconds(there.out), withoutSeconds(here.out)) << there.err;
    EXPECT_EQ(there.err, here.err);
  }

  auto here = runIn(badges, {"preview", "Badges.qxp", "--record", "3", "--png", "here.png"});
  ASSERT_EQ(here.status, 0) << here.err;
  auto there = runIn(elsewhere, {"preview", rel + "/Badges.qxp", "--record", "3", "--data",
                                 rel + "/badges.csv", "--png", "there.png"});
  ASSERT_EQ(there.status, 0) << there.err;
  const std::string png = readFile(badges + "/here.png");
  EXPECT_GT(png.size(), 1000u);
  EXPECT_EQ(readFile(elsewhere + "/there.png"), png) << "record 3 drawn differently";
  // Chloé's photo is in the drawing: without the file the box shows the
  // layout's placeholder picture instead.
  fs::rename(badges + "/photos/chloe.png", badges + "/chloe.png");
  auto without = runIn(badges, {"preview", "Badges.qxp", "--record", "3", "--png", "without.png"});
  ASSERT_EQ(without.status, 0) << without.err;
  EXPECT_NE(readFile(badges + "/without.png"), png);
  fs::rename(badges + "/chloe.png", badges + "/photos/chloe.png");

  // tag with a data file in a folder below the project's, in two copies.
  const std::string copyA = copyExample("badges"), copyB = copyExample("badges");
  for (const std::string& copy : {copyA, copyB}) {
    fs::create_directories(copy + "/data");
    fs::copy_file(copy + "/badges.csv", copy + "/data/people.csv");
  }
  auto tagA = runIn(copyA, {"tag", "Badges.qxp", "--boxes", "7", "--column", "Photo", "--data",
                            "data/people.csv"});
  ASSERT_EQ(tagA.status, 0) << tagA.err;
  const std::string relB = relativeTo(elsewhere, copyB);
  auto tagB = runIn(elsewhere, {"tag", relB + "/Badges.qxp", "--boxes", "7", "--column", "Photo",
                                "--data", relB + "/data/people.csv"});
  ASSERT_EQ(tagB.status, 0) << tagB.err;
  EXPECT_EQ(tagB.out, tagA.out);
  EXPECT_EQ(setting(copyA + "/Badges.qxp", "path"), "\"data/people.csv\"");
  EXPECT_EQ(readFile(copyB + "/Badges.qxp"), readFile(copyA + "/Badges.qxp"));
  // The pictures of the data below the project are taken from its folder
  // (data/photos/... does not exist), as they were from the project's.
  auto moved = runIn(elsewhere, {"check", relB + "/Badges.qxp"});
  EXPECT_TRUE(contains(moved.out, "picture photos/ada.png (column 'Photo') is missing"))
      << moved.out;

  // list-merge of the letter's text box, in two copies.
  const std::string letterA = copyExample("letter"), letterB = copyExample("letter");
  auto mergeA =
      runIn(letterA, {"list-merge", "Letter.qxp", "--box", "4", "--data", "addresses.csv"});
  ASSERT_EQ(mergeA.status, 0) << mergeA.err;
  const std::string relL = relativeTo(elsewhere, letterB);
  auto mergeB = runIn(elsewhere, {"list-merge", relL + "/Letter.qxp", "--box", "4", "--data",
                                  relL + "/addresses.csv"});
  ASSERT_EQ(mergeB.status, 0) << mergeB.err;
  EXPECT_EQ(mergeB.out, mergeA.out);
  EXPECT_EQ(readFile(letterB + "/Letter.qxp"), readFile(letterA + "/Letter.qxp"));
}

// A run into a merged document, started elsewhere with relative paths,
// gives each picture box the whole path of its photo: the merged document
// in Brevora/ exports with every photo, also after its folder was moved.
TEST(DataSource, AMergedDocumentFindsEveryPicture) {
  const std::string badges = copyExample("badges");
  const std::string elsewhere = makeTempDir();
  const std::string rel = relativeTo(elsewhere, badges);
  auto run = runIn(elsewhere, {"run", rel + "/Badges.qxp", "--document"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string merged = badges + "/Brevora/Badges_1-6.qxp";
  ASSERT_TRUE(fs::exists(merged)) << run.out;
  const std::string saved = readFile(merged);
  for (const char* photo : {"ada", "bruno", "chloe", "eunji", "fatou"})
    EXPECT_TRUE(contains(saved, badges + "/photos/" + photo + ".png")) << photo;

  auto exported =
      runBrevora({"export", merged, "--pdf-style", "Default", "-o", elsewhere + "/merged.pdf"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_FALSE(contains(exported.err, "is missing")) << exported.err;
  EXPECT_EQ(pages(elsewhere + "/merged.pdf"), 6);

  // The result folder moved away from the project still finds them.
  fs::rename(badges + "/Brevora", elsewhere + "/Result");
  auto movedExport = runBrevora({"export", elsewhere + "/Result/Badges_1-6.qxp", "--pdf-style",
                                 "Default", "-o", elsewhere + "/moved.pdf"});
  ASSERT_EQ(movedExport.status, 0) << movedExport.err;
  EXPECT_FALSE(contains(movedExport.err, "is missing")) << movedExport.err;
}

// The choose button stores a file in the project's folder or below it
// relative to that folder, any other absolute; a copied project then reads
// its own copy of the data.
TEST(DataSource, AFileInTheProjectsFolderIsStoredRelativeSoACopyReadsItsOwnData) {
  const std::string letter = copyExample("letter");
  const std::string project = letter + "/Letter.qxp";
  const std::string outside = fs::path(letter).parent_path().string();
  fs::create_directories(letter + "/data");
  fs::create_directories(letter + "-old");
  for (const std::string& file :
       {letter + "/data/more.csv", letter + "-old/x.csv", outside + "/up.csv"})
    fs::copy_file(letter + "/addresses.csv", file);
  struct Case {
    std::string chosen, stored;
  };
  for (const Case& c : std::vector<Case>{
           {letter + "/data/more.csv", "\"data/more.csv\""},
           {letter + "-old/x.csv",
            "\"" + letter + "-old/x.csv\""},  // a name that only starts alike
           {outside + "/up.csv", "\"" + outside + "/up.csv\""},
           {letter + "/./data/../addresses.csv", "\"addresses.csv\""},
       }) {
    SCOPED_TRACE(c.chosen);
    auto use = runBrevora({"data", "use", project, c.chosen});
    ASSERT_EQ(use.status, 0) << use.err;
    EXPECT_EQ(setting(project, "path"), c.stored);
  }

  const std::string copy = makeTempDir() + "/letter";
  fs::copy(letter, copy, fs::copy_options::recursive);
  std::string data = readFile(copy + "/addresses.csv");
  data.replace(data.find("Hauptstra"), 9, "Nebenstra");
  writeFile(copy + "/addresses.csv", data);
  const std::string other = makeTempDir();
  auto run = runIn(other, {"run", relativeTo(other, copy) + "/Letter.qxp", "--pdf-style", "Default",
                           "--range", "1-1", "--jobs", "1"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(pageText(copy + "/Brevora/Letter_1-1.pdf", 1), "Nebenstra")) << run.err;
  EXPECT_EQ(setting(copy + "/Letter.qxp", "path"), "\"addresses.csv\"");
}

// palette --json and data show --json agree: a file that is no workbook has
// no sheets (null); the path list leaves out what is no regular file.
TEST(DataSource, PaletteSheetsAndPathListKeepToFiles) {
  const std::string letter = copyExample("letter");
  auto palette = runBrevora({"palette", letter + "/Letter.qxp", "--json"});
  ASSERT_EQ(palette.status, 0) << palette.err;
  EXPECT_TRUE(contains(palette.out, "\"sheet\": null, \"sheets\": null,")) << palette.out;
  auto show = runBrevora({"data", "show", letter + "/addresses.csv", "--json"});
  EXPECT_TRUE(contains(show.out, "\"sheets\": null")) << show.out;

  const std::string dir = makeTempDir();
  writeFile(dir + "/a.png", "x");
  ASSERT_EQ(::mkfifo((dir + "/pipe.png").c_str(), 0600), 0);
  auto list = runBrevora({"path-list", "--lf", dir});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, dir + "/a.png\n");
}
