// End-to-end tests of number, sequence, omr and copy-frames on the example
// tickets and on small hand-written layouts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/RunBrevora.h"

namespace {

using namespace testing_app;

// The commands save into the project they are given, so the tests work on a copy of the example.
std::string ticketsCopy() { return copyExample("tickets") + "/Tickets.qxp"; }

// A layout of four boxes side by side: text, empty (no content), picture, text.
std::string fourBoxes() {
  // Each box is 100 pt wide and 50 pt high with gaps of 10 pt, and none has a frame number yet.
  // The positions, ids and numbers expected in the tests below follow from this.
  const std::string path = makeTempDir() + "/Four.qxp";
  writeFile(path, R"(<?xml version="1.0" encoding="UTF-8"?>
<project version="1">
  <layout name="Four" pageWidth="595.2756" pageHeight="841.8898">
    <spread pages="1">
      <box id="1" kind="text" top="20" left="10" bottom="70" right="110"/>
      <box id="2" kind="none" top="20" left="120" bottom="70" right="220"/>
      <box id="3" kind="picture" top="20" left="230" bottom="70" right="330"/>
      <box id="4" kind="text" top="20" left="340" bottom="70" right="440"/>
    </spread>
  </layout>
</project>
)");
  return path;
}

// The "frame N, ..., omr M" line that `brevora info` prints under box #id.
std::string boxInfo(const std::string& project, int id) {
  // A new run of info reads the file from disk, so what it prints shows that the command before it
  // really saved.
  auto r = runBrevora({"info", project});
  // "#5 \"Name\": ..." for a named box, "#5: ..." otherwise.
  auto at = r.out.find("#" + std::to_string(id) + " ");
  // The space or colon after the id keeps #1 from matching #10.
  if (at == std::string::npos) at = r.out.find("#" + std::to_string(id) + ":");
  if (at == std::string::npos) return {};
  // The frame line is the one after the box's own line: next is the line break before it, end the
  // one behind it. An unknown id has already returned an empty string.
  auto next = r.out.find('\n', at);
  auto end = r.out.find('\n', next + 1);
  return r.out.substr(next + 1, end - next - 1);
}

TEST(NumberCommand, NumbersTheBoxesThatCanCarryANumberAndSaves) {
  const std::string project = fourBoxes();
  auto r = runBrevora({"number", project, "--boxes", "1,2,3,4", "--start", "10", "--step", "5"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A skipped box uses up no number: box 3 gets 15, not 20.
  EXPECT_EQ(r.out,
            "box 1: 10\n"
            "box 2: skipped (not a text, picture or OMR box)\n"
            "box 3: 15\n"
            "box 4: 20\n");
  // The comma is part of the search, or "frame 1" would also be found in "frame 10".
  EXPECT_NE(boxInfo(project, 1).find("frame 10,"), std::string::npos);
  EXPECT_NE(boxInfo(project, 2).find("frame 0,"), std::string::npos);
  EXPECT_NE(boxInfo(project, 4).find("frame 20,"), std::string::npos);

  // The dialog's defaults, the order given, JSON.
  r = runBrevora({"number", project, "--boxes", "4,1", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Numbers start at 1 and rise by 1 in the order of --boxes, so box 4 comes first. The 20 and 10
  // from the first run are replaced.
  EXPECT_EQ(r.out,
            "[{\"box\":4,\"frameNumber\":1,\"numbered\":true},"
            "{\"box\":1,\"frameNumber\":2,\"numbered\":true}]\n");
}

TEST(NumberCommand, RefusesBadUsageAndMissingBoxes) {
  const std::string project = ticketsCopy();
  // Kept to prove that no refused command changes the file, not even "1,9", where box 1 exists and
  // only 9 is missing.
  const std::string before = readFile(project);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  // Status 2 means that the command line itself is wrong; status 1 that it is well formed but the
  // project cannot satisfy it.
  const Case cases[] = {
      {{"number", project}, 2, "--boxes needs box ids"},
      {{"number", project, "--boxes", "1,,2"}, 2, "each id of --boxes must be a whole number"},
      {{"number", project, "--boxes", "1", "--step", "x"}, 2, "--step must be a whole number"},
      {{"number", project, "--boxes", "1,9"}, 1, "no box with id 9"},
      {{"number", project + ".missing", "--boxes", "1"}, 1, "no such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = runBrevora(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find("brevora number: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(readFile(project), before);
}

TEST(SequenceCommand, PrintsTheClipboardText) {
  struct Case {
    std::vector<std::string> args;
    const char* out;
  };
  // The last number is included: 1, 4, 7, 10. Numbers are padded to four digits unless --digits
  // says otherwise, and 0 turns padding off. A negative step counts down, and equal ends give one
  // line.
  const Case cases[] = {
      {{"--first", "1", "--last", "10", "--step", "3"}, "0001\n0004\n0007\n0010\n"},
      {{"--first", "10", "--last", "1", "--step", "-3"}, "0010\n0007\n0004\n0001\n"},
      {{"--first", "5", "--last", "5"}, "0005\n"},
      {{"--first", "1", "--last", "3", "--digits", "0", "--header", "Ticket"}, "Ticket\n1\n2\n3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::vector<std::string> args{"sequence"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = runBrevora(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(SequenceCommand, StepZeroIsRefusedByTheDialog) {
  // A step of 0 would never reach the last number. It is a well-formed option with a refused
  // value, hence status 1, whereas the missing --last below gives 2.
  auto r = runBrevora({"sequence", "--first", "1", "--last", "3", "--step", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("brevora sequence: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("step"), std::string::npos) << r.err;
  // The message must be the readable text, not the bare key it is stored under.
  EXPECT_EQ(r.err.find("sequenceStepZeroErr"), std::string::npos) << r.err;

  r = runBrevora({"sequence", "--first", "1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--last is missing"), std::string::npos) << r.err;
}

TEST(OmrCommand, CreatesTheOmrBoxOnThePageAndSaves) {
  const std::string project = ticketsCopy();
  auto r = runBrevora({"omr", project});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "box 5: OMR box on page 1 at 8.504, 25.512 pt, 28.913 x 63.72 pt\n");
  EXPECT_NE(boxInfo(project, 5).find("frame 1, column -, omr 1"), std::string::npos)
      << boxInfo(project, 5);

  // Page 2 is a possible number that this layout lacks (status 1). Page 0 can exist in no layout,
  // as pages count from 1, so it is wrong usage (status 2).
  r = runBrevora({"omr", project, "--page", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("brevora omr: the layout has no page 2"), std::string::npos) << r.err;
  r = runBrevora({"omr", project, "--page", "0"});
  EXPECT_EQ(r.status, 2);
}

TEST(CopyFramesCommand, CopiesTheBoxIntoANumberedGrid) {
  const std::string project = fourBoxes();
  // Box 1 gets number 1 first, so that its copies carry on with 2.
  ASSERT_EQ(runBrevora({"number", project, "--boxes", "1"}).status, 0);
  auto r = runBrevora({"copy-frames", project, "--box", "1", "--across", "2", "--down", "1", "--dx",
                       "100", "--dy", "60.5"});
  EXPECT_EQ(r.status, 0) << r.err;
  // --across and --down count the copies besides the box itself: 3 columns by 2 rows make 6
  // places, one of them taken by box 1, which leaves 5. Left goes 10, 110, 210; the second row
  // starts at 10 again, at 20 + 60.5 = 80.5.
  EXPECT_EQ(r.out,
            "box 5: 2 at 110, 20 pt\n"
            "box 6: 3 at 210, 20 pt\n"
            "box 7: 4 at 10, 80.5 pt\n"
            "box 8: 5 at 110, 80.5 pt\n"
            "box 9: 6 at 210, 80.5 pt\n");
  EXPECT_NE(boxInfo(project, 9).find("frame 6,"), std::string::npos);

  // Defaults: the box's size, the layout's distinct numbers (now 6).
  r = runBrevora({"copy-frames", project, "--box", "4", "--down", "1", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Without --across there is one column, so one copy is made. It lies one box height lower, at 20
  // + 50 = 70. Box 4 has no number, so the copy gets 0 + 6 = 6.
  EXPECT_EQ(r.out, "[{\"box\":10,\"frameNumber\":6,\"left\":340,\"top\":70}]\n");

  // The -1 is read as the value of --across and fails its range check; it is not taken for an
  // option.
  r = runBrevora({"copy-frames", project, "--box", "4", "--across", "-1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("brevora copy-frames: --across must be a whole number from 0 to 1000"),
            std::string::npos)
      << r.err;
}

TEST(FrameCommands, HelpEndsWithTheExitStatuses) {
  for (const char* command : {"number", "sequence", "omr", "copy-frames"}) {
    SCOPED_TRACE(command);
    auto r = runBrevora({command, "--help"});
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can only match at the very start, so this asks whether the help begins
    // with the usage line.
    EXPECT_EQ(r.out.rfind("usage: brevora ", 0), 0u);
    EXPECT_NE(r.out.find("exit status"), std::string::npos);
  }
}

}  // namespace
