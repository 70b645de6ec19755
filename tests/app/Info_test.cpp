// End-to-end tests of "brevora info" and "brevora remove-metadata" on real
// project files: the letter example and a small project with chains, anchored
// boxes, a group, rules and an OMR box.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>

#include "app/RunBrevora.h"

using namespace testing_app;

namespace {

// Slug texts: base64 of compact XML plus its NUL.
const char kInfoProject[] = R"XML(<?xml version="1.0" encoding="UTF-8"?>
<project version="1">
  <layout name="Sheet" pageWidth="400" pageHeight="300" facing="1">
    <slug code="cDIC">PEJyZXZvcmE+PHBhdGg+L2RhdGEvYWRkcmVzc2VzLmNzdjwvcGF0aD48c2hlZXQ+PC9zaGVldD48bW9kZT4xPC9tb2RlPjxwZGZTdHlsZT5EZWZhdWx0PC9wZGZTdHlsZT48UnVsZXM+PEFucmVkZSBjb250ZW50T2Y9IlNleCI+bT1IZXJyCnc9RnJhdTwvQW5yZWRlPjxUb3RhbCBjb250ZW50T2Y9IiI+cmV0dXJuICJhIiArICImYW1wOyI7PC9Ub3RhbD48L1J1bGVzPjxleHRyYT54PC9leHRyYT48L0JyZXZvcmE+AA==</slug>
    <story id="1"><run>Chained text with a picture </run><anchor box="20"/><run> inside.</run></story>
    <spread pages="1">
      <box id="1" kind="text" top="10" left="10" bottom="60" right="300.5" story="1" next="2" name="Head">
        <slug code="cDIC">PEJyZXZvcmE+PGZyYW1lTnVtPjE8L2ZyYW1lTnVtPjxwYXRoPi9kYXRhL2xpc3QuY3N2PC9wYXRoPjwvQnJldm9yYT4A</slug>
      </box>
      <box id="3" kind="picture" top="70" left="10" bottom="120" right="110" name="Logo">
        <slug code="cDIC">PEJyZXZvcmE+PGZyYW1lTnVtPjI8L2ZyYW1lTnVtPjxjb2xOYW1lPkxvZ288L2NvbE5hbWU+PC9CcmV2b3JhPgA=</slug>
      </box>
    </spread>
    <spread pages="2">
      <box id="2" kind="text" top="10" left="10" bottom="60" right="110" name="Tail" />
      <box id="4" kind="group" top="100" left="420" bottom="200" right="600" name="Group">
        <box id="5" kind="none" top="100" left="420" bottom="150" right="600" noprint="1" />
        <box id="6" kind="none" top="160" left="420" bottom="200" right="600">
          <slug code="cDIC">PEJyZXZvcmE+PGZyYW1lTnVtPjU8L2ZyYW1lTnVtPjxvbXI+NTwvb21yPjwvQnJldm9yYT4A</slug>
        </box>
      </box>
    </spread>
    <anchored>
      <box id="20" kind="picture" top="0" left="0" bottom="20" right="30" name="Inline" />
    </anchored>
  </layout>
</project>
)XML";

// The texts a string key has in the tables (the program picks one by the
// user's language).
std::vector<std::string> textsOfKey(const std::string& key) {
  // Collects the key's text from the three tables, so a test does not depend on the language in
  // which the program answers. A table without the key adds nothing.
  std::vector<std::string> texts;
  for (const char* table : {"MyStrings_E", "MyStrings_D", "MyStrings_F"}) {
    const std::string xml = readFile(sourcePath(std::string("resources/") + table + ".xml"));
    std::smatch m;
    // The group stops at the next <, so it takes the element's plain text. Entities are not
    // decoded: a text holding &amp; would be looked for in that form.
    if (std::regex_search(xml, m, std::regex("<" + key + ">([^<]*)</" + key + ">")))
      texts.push_back(m[1]);
  }
  if (texts.empty()) texts.push_back(key);  // no table: the key stands
  return texts;
}

// True as soon as one language's text is found. When no table has the key, the key's own name is
// looked for.
bool mentionsKey(const std::string& text, const std::string& key) {
  for (const std::string& t : textsOfKey(key))
    if (text.find(t) != std::string::npos) return true;
  return false;
}

// Steps on by one character after a hit, so overlapping occurrences count too; the texts counted
// here do not overlap themselves.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Copies the letter example into a fresh folder; answers the project's path.
std::string copyLetter() {
  namespace fs = std::filesystem;
  // The tests that use this save over the project, so they need a copy. The data file and the logo
  // go along to keep the example complete in its new folder.
  const std::string dir = makeTempDir();
  for (const char* name : {"Letter.qxp", "addresses.csv", "logo.png"})
    fs::copy_file(sourcePath(std::string("examples/letter/") + name), dir + "/" + name);
  return dir + "/Letter.qxp";
}

std::string writeInfoProject() {
  const std::string path = makeTempDir() + "/Info.qxp";
  writeFile(path, kInfoProject);
  return path;
}

// True when python's JSON parser takes the text.
bool isJson(const std::string& text) {
  // The text goes through a file, which spares quoting it for the shell. Python ends with a status
  // other than 0 when the parse fails, and also when it cannot be started, so both answer false.
  const std::string file = makeTempDir() + "/out.json";
  writeFile(file, text);
  return std::system(
             ("python3 -c 'import json,sys; json.load(open(sys.argv[1]))' " + file + " 2>/dev/null")
                 .c_str()) == 0;
}

// A set is sorted and compares as a whole, so the listings before and after a command can be
// compared whatever order the directory gives.
std::set<std::string> filesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

}  // namespace

// Reads the example in the source tree directly, with no copy, since info only lists.
TEST(Info, ListsTheLetter) {
  auto r = runBrevora({"info", sourcePath("examples/letter/Letter.qxp")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("project Letter.qxp"), std::string::npos);
  EXPECT_NE(r.out.find("layout \"Letter\": 1 page, 1 spread, single-sided"), std::string::npos);
  EXPECT_NE(r.out.find("spread 1: page 1\n"), std::string::npos);
  // Box headings are the lines indented by four spaces before the #. The leading line break keeps
  // references such as "next #4" within a line out of the count.
  EXPECT_EQ(count(r.out, "\n    #"), 7u) << r.out;
  EXPECT_NE(r.out.find("#4 \"Address\": spread 1, page 1, text, top 146 left 70.8661 bottom 240 "
                       "right 340 pt\n      frame 1,"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("#1 \"Logo\": spread 1, page 1, picture"), std::string::npos);
  // The line ends right after the value, so this 0 is a stored one; a setting that is not stored
  // is marked "(default)", as the test on removing everything expects.
  EXPECT_NE(r.out.find("    mode              0\n"), std::string::npos);
  EXPECT_NE(r.out.find("    offset            1\n"), std::string::npos);
  EXPECT_NE(r.out.find("    path              \"addresses.csv\"\n"), std::string::npos);
  EXPECT_NE(r.out.find("  rules\n    (none)"), std::string::npos);
}

TEST(Info, JsonOfTheLetter) {
  auto r = runBrevora({"info", sourcePath("examples/letter/Letter.qxp"), "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(isJson(r.out)) << r.out;
  // The comma after the 1 keeps numbers such as 10 from matching.
  EXPECT_EQ(count(r.out, "\"frameNum\":1,"), 2u);
  EXPECT_NE(r.out.find("\"storedSettings\":[\"path\",\"sheet\",\"mode\",\"offset\","),
            std::string::npos);
  // The same bounds as in the plain listing, here as numbers under their names and in the order
  // top, left, bottom, right.
  EXPECT_NE(r.out.find("\"bounds\":{\"top\":146,\"left\":70.8661,\"bottom\":240,\"right\":340}"),
            std::string::npos);
}

// Checks on the small project what the letter cannot show. Some of it is not written in the box
// itself but worked out from others: the previous box of a chain, the box an anchored one sits in,
// and the group of a member.
TEST(Info, ChainsAnchorsGroupsRulesAndSettings) {
  const std::string project = writeInfoProject();
  auto r = runBrevora({"info", project});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string& o = r.out;
  // The spreads' pages attributes, 1 and 2, add up to 3 pages, so the second spread holds pages 2
  // and 3.
  EXPECT_NE(o.find("3 pages, 2 spreads, facing pages, pages 400 x 300 pt"), std::string::npos);
  EXPECT_NE(o.find("spread 2: pages 2, 3\n"), std::string::npos);
  EXPECT_NE(o.find("path              \"/data/addresses.csv\""), std::string::npos);
  EXPECT_NE(o.find("sheet             \"\"\n"), std::string::npos);
  EXPECT_NE(o.find("mode              1\n"), std::string::npos);
  EXPECT_NE(o.find("pdfStyle          \"Default\""), std::string::npos);
  EXPECT_NE(o.find("extra             \"x\""), std::string::npos);
  // A rule is printed with its kind, then its content line by line behind a bar. Both lines are
  // matched together, so their order counts.
  EXPECT_NE(o.find("Anrede: table on column \"Sex\"\n      | m=Herr\n      | w=Frau\n"),
            std::string::npos)
      << o;
  EXPECT_NE(o.find("Total: script\n      | return \"a\" + \"&\";"), std::string::npos);
  // This box has a data path of its own, which differs from the layout's /data/addresses.csv. The
  // next box comes from its next attribute, the anchored one from the anchor inside its story.
  EXPECT_NE(o.find("frame 1, column -, omr 0, data \"/data/list.csv\", previous -, next #2, "
                   "anchored #20"),
            std::string::npos)
      << o;
  // Box 20 stands in the anchored section, outside the spreads; it is listed on spread 1 because
  // box 1, whose story holds it, lies there.
  EXPECT_NE(o.find("#20 \"Inline\": spread 1"), std::string::npos);
  EXPECT_NE(o.find("anchored in #1"), std::string::npos);
  EXPECT_NE(o.find("#2 \"Tail\": spread 2, page 2, text"), std::string::npos);
  // Box 2 has no link in the XML; the way back is found from box 1, whose next attribute names it.
  EXPECT_NE(o.find("previous #1, next -"), std::string::npos);
  EXPECT_NE(o.find("frame 2, column \"Logo\""), std::string::npos);
  EXPECT_NE(o.find("members #5, #6"), std::string::npos);
  EXPECT_NE(o.find("not printing\n      frame 0, column -, omr 0, in group #4"), std::string::npos);
  EXPECT_NE(o.find("frame 5, column -, omr 5, in group #4"), std::string::npos);

  // JSON keeps a rule's content in one string, with the line break escaped as \n, and gives null
  // where the plain listing prints a dash.
  auto j = runBrevora({"info", project, "--json"});
  ASSERT_EQ(j.status, 0);
  EXPECT_TRUE(isJson(j.out)) << j.out;
  EXPECT_NE(j.out.find("\"contentOf\":\"Sex\",\"replacements\":\"m=Herr\\nw=Frau\""),
            std::string::npos);
  EXPECT_NE(j.out.find("\"next\":2,\"previous\":null,\"anchored\":[20]"), std::string::npos);
  EXPECT_NE(j.out.find("\"members\":[5,6]"), std::string::npos);
}

TEST(Info, RefusesWhatItCannotOpen) {
  const std::string dir = makeTempDir();
  auto missing = runBrevora({"info", dir + "/none.qxp"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("none.qxp: no such file"), std::string::npos);

  // The file ends with both elements still open. The message has to name it, and standard output
  // must stay empty rather than hold the start of a listing.
  writeFile(dir + "/bad.qxp", "<project version=\"1\">\n  <layout>\n");
  auto bad = runBrevora({"info", dir + "/bad.qxp"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("bad.qxp:"), std::string::npos) << bad.err;
  EXPECT_TRUE(bad.out.empty());

  // A file that does not exist gives status 1, as above. Status 2 for a.qxp, which the test does
  // not create, therefore shows that the arguments are judged before a file is opened. Asking for
  // help counts as success.
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"info"}, 2},
      {{"info", "a.qxp", "b.qxp"}, 2},
      {{"info", "a.qxp", "--colour"}, 2},
      {{"info", "--help"}, 0},
      {{"remove-metadata"}, 2},
      {{"remove-metadata", "a.qxp", "--box"}, 2},
      {{"remove-metadata", "a.qxp", "--box", "four"}, 2},
      {{"remove-metadata", "--help"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : c.args[0]);
    EXPECT_EQ(runBrevora(c.args).status, c.status);
  }
}

// Without --yes the command prints its question and ends with status 1. The file is compared
// whole, so even saving it again with other spacing would fail the test.
TEST(RemoveMetadata, WithoutYesAsksAndChangesNothing) {
  const std::string project = copyLetter();
  const std::string before = readFile(project);
  auto r = runBrevora({"remove-metadata", project});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(mentionsKey(r.err, "askMetaData")) << r.err;
  EXPECT_EQ(readFile(project), before);
}

TEST(RemoveMetadata, FromTheLayoutAndEveryBox) {
  const std::string project = copyLetter();
  // Taken before the command runs, as the set to compare with after the save.
  const auto files = filesIn(std::filesystem::path(project).parent_path().string());
  auto r = runBrevora({"remove-metadata", project, "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;

  // Saved over the file, with no temporary file left beside it.
  EXPECT_EQ(filesIn(std::filesystem::path(project).parent_path().string()), files);
  const std::string saved = readFile(project);
  EXPECT_NE(saved.find(">PEJyZXZvcmEvPgA=<"), std::string::npos);  // "<Brevora/>" NUL
  EXPECT_EQ(count(saved, ">AA==<"), 2u);                           // the two numbered boxes

  auto info = runBrevora({"info", project});
  ASSERT_EQ(info.status, 0);
  EXPECT_EQ(count(info.out, "frame 1,"), 0u);
  // Seven boxes as before: the metadata goes, the boxes themselves stay.
  EXPECT_EQ(count(info.out, "\n    #"), 7u);
  // The mode is 0 as it was, but now marked as the default, since the layout no longer stores one.
  EXPECT_NE(info.out.find("    mode              0 (default)\n"), std::string::npos);
}

// Box 6 lies inside group 4 and carries frame number 5. It has to be listed still, but without
// that number, and the rule Anrede of the layout must be gone as well.
TEST(RemoveMetadata, ReachesGroupMembersAndAnchoredBoxes) {
  const std::string project = writeInfoProject();
  auto r = runBrevora({"remove-metadata", project, "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto info = runBrevora({"info", project});
  ASSERT_EQ(info.status, 0);
  EXPECT_NE(info.out.find("#6"), std::string::npos);
  EXPECT_EQ(info.out.find("frame 5"), std::string::npos) << info.out;
  EXPECT_EQ(info.out.find("frame 1"), std::string::npos);
  EXPECT_EQ(info.out.find("Anrede"), std::string::npos);
}

// With --box the removal is limited to the box named. The path /data/list.csv is stored in box 1
// alone, so its absence shows that this box was cleared.
TEST(RemoveMetadata, FromOneTextBox) {
  const std::string project = writeInfoProject();
  auto r = runBrevora({"remove-metadata", project, "--box", "1", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto info = runBrevora({"info", project});
  EXPECT_NE(info.out.find("#1 \"Head\""), std::string::npos);
  EXPECT_EQ(info.out.find("/data/list.csv"), std::string::npos);
  EXPECT_NE(info.out.find("frame 2, column \"Logo\""),
            std::string::npos);                                          // other boxes keep theirs
  EXPECT_NE(info.out.find("mode              1\n"), std::string::npos);  // and the layout
  EXPECT_NE(info.out.find("Anrede: table"), std::string::npos);
}

// Box 3 is a picture box and has metadata, yet it is refused for its kind; 99 is the id of no box.
// Both calls give --yes, so the missing confirmation cannot be the cause.
TEST(RemoveMetadata, RefusesBoxesThatAreNoTextBoxes) {
  const std::string project = writeInfoProject();
  const std::string before = readFile(project);
  auto picture = runBrevora({"remove-metadata", project, "--box", "3", "--yes"});
  EXPECT_EQ(picture.status, 1);
  EXPECT_TRUE(mentionsKey(picture.err, "noTextFrame")) << picture.err;
  auto missing = runBrevora({"remove-metadata", project, "--box", "99", "--yes"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no box with id 99"), std::string::npos);
  // One comparison at the end covers both refused calls, as neither may save the file.
  EXPECT_EQ(readFile(project), before);
}
