// End-to-end tests of merge-text, list-merge, insert and tag on the example
// letter and its Windows-1252 address list.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/RunBrevora.h"

namespace {

using namespace testing_app;

// Read in place and shared by the tests. A test that checks how the data path is stored uses the
// copy in its own folder instead.
const std::string kAddresses = sourcePath("examples/letter/addresses.csv");

// The line of `brevora info` that follows the line of box #id.
std::string boxInfo(const std::string& project, int id) {
  auto r = runBrevora({"info", project});
  // The space after the number keeps #1 from matching #10. The first match in the output is the
  // one used.
  const std::string head = "#" + std::to_string(id) + " ";
  auto at = r.out.find(head);
  // A box that is not listed gives an empty string, so a find on the result fails in the calling
  // test instead of throwing here.
  if (at == std::string::npos) return {};
  auto next = r.out.find('\n', at);
  auto end = r.out.find('\n', next + 1);
  return r.out.substr(next + 1, end - next - 1);
}

TEST(MergeText, FillsTemplatesFromTheExampleAddresses) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string expected;
  };
  // The blank inside <<Title >> belongs to the placeholder and follows the value, which is why the
  // result reads "Herr J..." although the template has nothing between the two placeholders.
  const std::string address = "<<Title >><<Name>>\n<<Company>>\n<<Street>>\n<<ZIP>> <<City>>\n";
  // Record 1 has no company, so its line is dropped unless --keep-empty-lines is given. The output
  // ends in one line end whether or not the input had one, and an empty input still gives a single
  // line end. Some literals are split after a hex escape because \x takes every hex digit that
  // follows: the e of "e 12" would otherwise become part of the character code.
  const Case cases[] = {
      {{},
       address,
       "Herr J\xC3\xBCrgen M\xC3\xBCller\nHauptstra\xC3\x9F"
       "e 12\n10115 Berlin\n"},
      {{"--keep-empty-lines"},
       address,
       "Herr J\xC3\xBCrgen M\xC3\xBCller\n\nHauptstra\xC3\x9F"
       "e 12\n10115 Berlin\n"},
      {{"--record", "2"},
       address,
       "Frau Anna Sch\xC3\xA4"
       "fer\nSch\xC3\xA4"
       "fer & S\xC3\xB6hne GmbH\nK\xC3\xB6nigsallee "
       "45\n40212 D\xC3\xBCsseldorf\n"},
      // "#" moves the placeholders after it to the next record.
      {{},
       "<<Name>>\n<<#>>\n<<City, >><<Name>>",
       "J\xC3\xBCrgen M\xC3\xBCller\nD\xC3\xBCsseldorf, Anna Sch\xC3\xA4"
       "fer\n"},
      // CR LF line ends count as one return; a text without placeholders stays.
      {{}, "Dear <<Title>>,\r\nplain\r\n", "Dear Herr,\nplain\n"},
      {{}, "", "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::vector<std::string> args = {"merge-text", "--data", kAddresses};
    // A case's own options follow the common ones, so a row lists only what differs from a plain
    // merge of record 1.
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = runBrevora(args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.expected);
  }
}

TEST(MergeText, RefusesBadUsageAndMissingRecords) {
  // Status 2 stands for a command line that is wrong in itself: no --data, a record number that is
  // zero or not a number, or a stray argument. Status 1 stands for a proper command that its data
  // cannot satisfy.
  EXPECT_EQ(runBrevora({"merge-text"}, "x").status, 2);
  EXPECT_EQ(runBrevora({"merge-text", "--data", kAddresses, "--record", "0"}, "x").status, 2);
  EXPECT_EQ(runBrevora({"merge-text", "--data", kAddresses, "--record", "x"}, "x").status, 2);
  EXPECT_EQ(runBrevora({"merge-text", "--data", kAddresses, "extra"}, "x").status, 2);
  // The list has 20 records, so 21 is the first number past its end. It is a valid number, hence
  // status 1 and not 2, and the message has to name it.
  auto past = runBrevora({"merge-text", "--data", kAddresses, "--record", "21"}, "<<Name>>");
  EXPECT_EQ(past.status, 1);
  EXPECT_NE(past.err.find("record 21"), std::string::npos);
  auto missing = runBrevora({"merge-text", "--data", makeTempDir() + "/none.csv"}, "<<Name>>");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  auto help = runBrevora({"merge-text", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--keep-empty-lines"), std::string::npos);
}

TEST(MergeText, UsesTheRulesOfAProject) {
  const std::string dir = copyExample("letter");
  const std::string project = dir + "/Letter.qxp";
  // $Title stands inside quotes in the rule's body, so the comparison is between two strings.
  // Setup steps are asserted because the merges below mean nothing if a rule is absent.
  ASSERT_EQ(runBrevora({"rules", project, "add", "--name", "Salutation", "--body",
                        "return '$Title' == 'Frau' ? 'Liebe' : 'Lieber';"})
                .status,
            0);
  // With --column the body is a table of value=replacement lines and not a script: Berlin becomes
  // BER.
  ASSERT_EQ(runBrevora({"rules", project, "add", "--name", "Town", "--column", "City", "--body",
                        "Berlin=BER\nD\xC3\xBCsseldorf=DUS"})
                .status,
            0);
  // A column of the data hides a rule of the same name.
  ASSERT_EQ(
      runBrevora({"rules", project, "add", "--name", "City", "--body", "return 'rule';"}).status,
      0);
  // Record 1 is a Herr from Berlin, so Salutation gives Lieber and Town gives BER. <<City>> must
  // print Berlin; the word rule in its place would mean that the rule had won over the column.
  for (const auto& [record, expected] : std::vector<std::pair<std::string, std::string>>{
           {"1", "Lieber J\xC3\xBCrgen M\xC3\xBCller (BER, Berlin)\n"},
           {"2",
            "Liebe Anna Sch\xC3\xA4"
            "fer (DUS, D\xC3\xBCsseldorf)\n"}}) {
    auto r =
        runBrevora({"merge-text", "--data", kAddresses, "--record", record, "--rules", project},
                   "<<Salutation>> <<Name>> (<<Town>>, <<City>>)");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
  }
  auto noProject = runBrevora({"merge-text", "--data", kAddresses, "--rules", dir + "/none.qxp"});
  EXPECT_EQ(noProject.status, 1);
}

TEST(MergeTextAndListMerge, SayWhichRulesFailedOnceEach) {
  const std::string dir = copyExample("letter");
  const std::string project = dir + "/Letter.qxp";
  // The rule fails only for records titled Frau. Record 1 is a Herr and gives ok, so the first
  // failure to be reported is record 2.
  ASSERT_EQ(runBrevora({"rules", project, "add", "--name", "Bad", "--body",
                        "if ('$Title' == 'Frau') throw new Error('no Frau'); return 'ok';"})
                .status,
            0);
  // The message is checked in two halves around the number of failed records, so the test does not
  // depend on how many Frau entries the list has.
  const std::string bad = "rule \"Bad\" failed for ";
  const std::string badFirst = " of 20 records; first, record 2: Error: no Frau\n";
  // Counts the occurrences of a message. Finding it once would not be enough, because the point is
  // that a rule failing for many records is reported a single time.
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };

  auto list = runBrevora({"list-merge", project, "--box", "4", "--data", kAddresses});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(count(list.err, "brevora list-merge: " + bad), 1u) << list.err;
  EXPECT_NE(list.err.find(badFirst), std::string::npos) << list.err;

  // A rule that never ends is stopped after three overruns of its time
  // limit, not run for every record.
  ASSERT_EQ(runBrevora({"rules", project, "add", "--name", "Spin", "--body", "for (;;) {}"}).status,
            0);
  // Only record 1 is printed, but the rules are judged over the whole list. That is why Bad is
  // reported here too, although it succeeds for the printed record.
  auto text = runBrevora({"merge-text", "--data", kAddresses, "--rules", project},
                         "<<Bad>> <<Spin>> <<Name>>");
  EXPECT_EQ(text.status, 0) << text.err;
  // Spin yields no text, so the blanks on both sides of its placeholder end up next to each other.
  // A failing rule does not make the command fail.
  EXPECT_EQ(text.out, "ok  J\xC3\xBCrgen M\xC3\xBCller\n");  // Spin keeps its fallback
  EXPECT_EQ(count(text.err, "brevora merge-text: " + bad), 1u) << text.err;
  EXPECT_EQ(count(text.err,
                  "brevora merge-text: rule \"Spin\" was stopped after running past "
                  "its time limit "),
            1u)
      << text.err;
  // The stop and the failures are two separate messages. The total is 20 of 20 although the rule
  // was stopped after three overruns, so records it was no longer run for count as failed. The
  // number of the first record is left open.
  EXPECT_EQ(count(text.err,
                  "brevora merge-text: rule \"Spin\" failed for 20 of 20 records; "
                  "first, record "),
            1u)
      << text.err;
  EXPECT_NE(text.err.find("time limit exceeded"), std::string::npos) << text.err;
}

TEST(ListMerge, MergesEveryRecordIntoTheBoxAndSaves) {
  const std::string dir = copyExample("letter");
  const std::string project = dir + "/Letter.qxp";
  auto r = runBrevora({"list-merge", project, "--box", "4", "--data", dir + "/addresses.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "merged 20 records into box #4\n");
  // A data file beside the project is stored relative to its folder.
  EXPECT_NE(boxInfo(project, 4).find("data \"addresses.csv\""), std::string::npos);

  // The box's text is now the list; merge-text shows nothing is left to fill.
  const std::string saved = readFile(project);
  // Names of two different records in one saved file show that the box holds the whole list and
  // not just the first address.
  EXPECT_NE(saved.find("Herr J\xC3\xBCrgen M\xC3\xBCller"), std::string::npos);
  EXPECT_NE(saved.find("Frau Anna Sch\xC3\xA4"
                       "fer"),
            std::string::npos);
  // The project file writes < and > as entities. The pattern runs on into the Company line because
  // the body box keeps its own <<Name>> followed by a comma, which a shorter pattern would match.
  EXPECT_EQ(saved.find("&lt;&lt;Name&gt;&gt;\n&lt;&lt;Company"), std::string::npos);
  // The body box (another merge box) is untouched.
  EXPECT_NE(saved.find("Dear &lt;&lt;Title &gt;&gt;&lt;&lt;Name&gt;&gt;,"), std::string::npos);

  // Without --data the box's own data file is used.
  EXPECT_EQ(runBrevora({"list-merge", project, "--box", "4"}).status, 0);
}

TEST(ListMerge, RefusesWithoutDataOrTextBox) {
  const std::string dir = copyExample("letter");
  const std::string project = dir + "/Letter.qxp";
  // One snapshot serves all the refusals below: a box without data, a picture box, an unknown box
  // and a missing --box. The comparison at the end covers them together.
  const std::string before = readFile(project);
  auto noData = runBrevora({"list-merge", project, "--box", "6"});
  EXPECT_EQ(noData.status, 1);
  auto picture = runBrevora({"list-merge", project, "--box", "1", "--data", kAddresses});
  EXPECT_EQ(picture.status, 1);
  auto noBox = runBrevora({"list-merge", project, "--box", "99", "--data", kAddresses});
  EXPECT_EQ(noBox.status, 1);
  EXPECT_EQ(runBrevora({"list-merge", project}).status, 2);
  EXPECT_EQ(readFile(project), before);
}

TEST(Insert, TypesThePlaceholderAndNumbersTheBox) {
  const std::string dir = copyExample("letter");
  const std::string project = dir + "/Letter.qxp";
  // The box must start with frame number 0, or the change to 1 checked after the insert would
  // prove nothing.
  ASSERT_NE(boxInfo(project, 5).find("frame 0"), std::string::npos);
  auto r = runBrevora(
      {"insert", project, "--box", "5", "--column", "City", "--with-space", "--at", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  // --with-space puts the blank inside the brackets, before the closing >>, and --at 0 puts the
  // placeholder ahead of the first character.
  EXPECT_NE(readFile(project).find("&lt;&lt;City &gt;&gt;Hamburg, 1 June"), std::string::npos);
  EXPECT_NE(boxInfo(project, 5).find("frame 1"), std::string::npos);

  // Without --at the placeholder goes to the end of the text.
  ASSERT_EQ(runBrevora({"insert", project, "--box", "5", "--column", "ZIP"}).status, 0);
  EXPECT_NE(readFile(project).find("Hamburg, 1 June&lt;&lt;ZIP&gt;&gt;"), std::string::npos);

  // Taken after the two accepted inserts, so it holds both placeholders and any further change by
  // a refused one would show.
  const std::string before = readFile(project);
  // 999 is a valid number that lies past the end of this text, which shows only once the project
  // is read, so the status is 1. The -1 below can never be a position and is a usage error.
  EXPECT_EQ(runBrevora({"insert", project, "--box", "5", "--column", "ZIP", "--at", "999"}).status,
            1);
  EXPECT_EQ(runBrevora({"insert", project, "--box", "1", "--column", "ZIP"}).status, 1);
  EXPECT_EQ(runBrevora({"insert", project, "--box", "5"}).status, 2);
  EXPECT_EQ(runBrevora({"insert", project, "--box", "5", "--column", "ZIP", "--at", "-1"}).status,
            2);
  EXPECT_EQ(readFile(project), before);
}

TEST(Insert, PositionInsideACharacterIsRefused) {
  const std::string dir = copyExample("letter");
  const std::string project = dir + "/Letter.qxp";
  // "<<\U0001F600>>": the face takes positions 2 and 3 (two UTF-16 units).
  // The palette's table offers it as a rule.
  ASSERT_EQ(
      runBrevora({"rules", project, "add", "--name", "\xF0\x9F\x98\x80", "--body", "x"}).status, 0);
  // Typed at position 0, so the offsets are known whatever the box held: the two < take 0 and 1,
  // the face 2 and 3, and the first > is at 4.
  ASSERT_EQ(
      runBrevora({"insert", project, "--box", "5", "--column", "\xF0\x9F\x98\x80", "--at", "0"})
          .status,
      0);
  const std::string before = readFile(project);
  // Position 3 falls between the two halves of the face. Typing there would split the pair and
  // leave two invalid units in the text.
  auto inside = runBrevora({"insert", project, "--box", "5", "--column", "ZIP", "--at", "3"});
  EXPECT_EQ(inside.status, 1);
  EXPECT_NE(inside.err.find("brevora insert: position 3 lies inside a character"),
            std::string::npos)
      << inside.err;
  EXPECT_EQ(readFile(project), before);
  for (const char* at : {"2", "4"}) {
    SCOPED_TRACE(at);
    EXPECT_EQ(runBrevora({"insert", project, "--box", "5", "--column", "ZIP", "--at", at}).status,
              0);
  }
}

TEST(InsertAndTag, ColumnNamesThatBreakPlaceholdersAreUsageErrors) {
  const std::string dir = copyExample("letter");
  const std::string project = dir + "/Letter.qxp";
  const std::string before = readFile(project);
  // A column name is typed between << and >>, so it may not hold either mark: Na>>me would give
  // <<Na>>me>>, which already closes after Na.
  const struct {
    const char* column;
    const char* problem;
  } cases[] = {
      {"Na>>me", "holds \">>\""},
      {"<<Name", "holds \"<<\""},
      {"Na\nme", "holds a line break"},
      {"Na\rme", "holds a line break"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    // insert and tag must refuse the same names in the same way, so each name goes through both.
    // args[0] is the command's name, which the message has to start with.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"insert", project, "--box", "5", "--column", c.column},
          std::vector<std::string>{"tag", project, "--boxes", "1", "--column", c.column}}) {
      auto r = runBrevora(args);
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(r.err.find("brevora " + args[0] + ": --column"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.problem), std::string::npos) << r.err;
    }
  }
  EXPECT_EQ(readFile(project), before);
}

TEST(Tag, TagsPictureBoxesAndEmptyBoxesForBackgrounds) {
  const std::string dir = copyExample("letter");
  const std::string project = dir + "/Letter.qxp";
  const std::string data = dir + "/brand.csv";
  // The header supplies one column for pictures (Photo), one for backgrounds (BGColor) and a
  // second picture column (Logo) for tagging a box again.
  writeFile(data, "Name;Photo;BGColor;Logo\nAnn;ann.png;Red;logo.png\n");
  const std::string before = readFile(project);
  auto textOnly = runBrevora({"tag", project, "--boxes", "5", "--column", "Photo", "--data", data});
  EXPECT_EQ(textOnly.status, 1);
  // Box 7 is empty: it is refused for a picture column here but accepted for BGColor further down,
  // so what a box may be tagged with depends on the column too.
  auto emptyBox = runBrevora({"tag", project, "--boxes", "7", "--column", "Photo", "--data", data});
  EXPECT_EQ(emptyBox.status, 1);
  EXPECT_EQ(readFile(project), before);

  // The text box listed first does not become the current box: the boxes
  // are tagged, and nothing is typed into the text box.
  auto r = runBrevora({"tag", project, "--boxes", "5,1,7", "--column", "BGColor", "--data", data});
  // Box 5 is skipped without failing the command: boxes 1 and 7 get the column and frame number 1,
  // while box 5 keeps frame 0 and no column.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(boxInfo(project, 1).find("frame 1, column \"BGColor\""), std::string::npos);
  EXPECT_NE(boxInfo(project, 7).find("frame 1, column \"BGColor\""), std::string::npos);
  EXPECT_NE(boxInfo(project, 5).find("frame 0, column -"), std::string::npos);
  EXPECT_EQ(readFile(project).find("&lt;&lt;BGColor"), std::string::npos);

  // A column the palette's table does not list is refused, naming those it has.
  auto unknown = runBrevora({"tag", project, "--boxes", "1", "--column", "Signature"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("brevora tag: the palette's table has no row Signature"),
            std::string::npos)
      << unknown.err;
  // This run gives no --data, yet the message lists the columns of brand.csv. They come from the
  // file that the successful tag above left with the project.
  EXPECT_NE(unknown.err.find("Name, Photo, BGColor, Logo"), std::string::npos) << unknown.err;

  ASSERT_EQ(runBrevora({"tag", project, "--boxes", "1", "--column", "Logo"}).status, 0);
  // Box 1 was tagged BGColor before. A second tag replaces the column.
  EXPECT_NE(boxInfo(project, 1).find("column \"Logo\""), std::string::npos);

  // An empty entry in the box list makes the whole list malformed; it is not passed over.
  EXPECT_EQ(runBrevora({"tag", project, "--boxes", "1,,2", "--column", "X"}).status, 2);
  EXPECT_EQ(runBrevora({"tag", project, "--boxes", "1"}).status, 2);
  EXPECT_EQ(runBrevora({"tag", project, "--boxes", "1,99", "--column", "X"}).status, 1);
}

}  // namespace
