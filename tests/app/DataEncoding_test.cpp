// --encoding: a delimited file read in the encoding the user names, not the
// guessed one, and that choice stored with the data path for later runs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/RunBrevora.h"

using testing_app::copyExample;
using testing_app::pageText;
using testing_app::runBrevora;
using testing_app::writeFile;

namespace {

// Windows-1252 text whose first non-ASCII byte is the euro sign (0x80),
// which is also Mac OS Roman's Ä: the guess reads it as Mac OS Roman.
const std::string kEuroFile =
    "Title;Name;Company;Street;ZIP;City;Country\r\n"
    "Herr;J\x80rgen M\xFCller;;Hauptstra\xDF"
    "e 1;10115;Berlin;Deutschland\r\n";

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

TEST(DataEncoding, DataShowReadsTheNamedEncodingInsteadOfTheGuess) {
  const std::string dir = copyExample("letter");
  const std::string csv = dir + "/euro.csv";
  writeFile(csv, kEuroFile);
  struct Case {
    std::vector<std::string> options;
    std::string encoding;  // as data show names it
    std::string name;      // the record's Name
  };
  const Case cases[] = {
      {{}, "Mac OS Roman", "J\xC3\x84rgen M\xC2\xB8ller"},
      {{"--encoding", "cp1252"}, "Windows-1252", "J\xE2\x82\xACrgen M\xC3\xBCller"},
      {{"--encoding", "Windows-1252"}, "Windows-1252", "J\xE2\x82\xACrgen M\xC3\xBCller"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    std::vector<std::string> args{"data", "show", "--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(csv);
    auto r = runBrevora(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\"encoding\": \"" + c.encoding + "\"")) << r.out;
    EXPECT_TRUE(contains(r.out, "\"Name\": \"" + c.name + "\"")) << r.out;
  }
  auto bad = runBrevora({"data", "show", "--encoding", "ebcdic", csv});
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(contains(bad.err, "unknown encoding 'ebcdic' (known: UTF-8,")) << bad.err;
}

TEST(DataEncoding, TheEncodingIsStoredWithThePathAndLaterRunsUseIt) {
  const std::string dir = copyExample("letter");
  const std::string project = dir + "/Letter.qxp";
  writeFile(dir + "/euro.csv", kEuroFile);
  const std::string pdf = dir + "/Brevora/Letter_1-1.pdf";
  const std::string euro =
      "Herr J\xE2\x82\xACrgen M\xC3\xBCller\nHauptstra\xC3\x9F"
      "e 1";

  auto use = runBrevora({"data", "use", project, dir + "/euro.csv", "--encoding", "cp1252"});
  ASSERT_EQ(use.status, 0) << use.err;
  // A later run without the option reads it so.
  auto run = runBrevora({"run", project, "--pdf-style", "Default", "--yes"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(pageText(pdf, 1), euro)) << pageText(pdf, 1);

  // Choosing the file again with the choose button guesses again ...
  ASSERT_EQ(runBrevora({"data", "use", project, dir + "/euro.csv"}).status, 0);
  run = runBrevora({"run", project, "--pdf-style", "Default", "--yes"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(contains(pageText(pdf, 1), euro));
  // ... and run --encoding names it again, for this run and the next.
  run = runBrevora({"run", project, "--pdf-style", "Default", "--yes", "--encoding", "cp1252"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.err, "encoding (none) -> Windows-1252")) << run.err;
  EXPECT_TRUE(contains(pageText(pdf, 1), euro)) << pageText(pdf, 1);
  auto check = runBrevora({"check", project});
  EXPECT_EQ(check.status, 0) << check.err;
}

TEST(DataEncoding, AnEncodingForADatabaseIsRefused) {
  const std::string dir = copyExample("letter");
  const std::string db = dir + "/a.sqlite";
  ASSERT_EQ(std::system(("sqlite3 '" + db +
                         "' 'CREATE TABLE t(Name TEXT); INSERT INTO t "
                         "VALUES (1);'")
                            .c_str()),
            0);
  auto show = runBrevora({"data", "show", "--encoding", "utf8", db});
  EXPECT_EQ(show.status, 1);
  EXPECT_TRUE(contains(show.err, "--encoding is for delimited text")) << show.err;
  auto run = runBrevora({"run", dir + "/Letter.qxp", "--data", db, "--encoding", "utf8", "--yes"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(contains(run.err, "--encoding is for delimited text")) << run.err;
}

}  // namespace
