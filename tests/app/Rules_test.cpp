// brevora rules end to end: rules are stored in the project file and keep
// the editor's checks.
#include <gtest/gtest.h>

#include "app/RunBrevora.h"

using testing_app::runBrevora;

namespace {

// Each test works on its own copy of the letter example, because the rule commands write into the
// project file: rules added by one test stay out of the next, and the example in the source tree
// keeps its contents.
class RulesCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_app::makeTempDir();
    project_ = dir_ + "/Letter.qxp";
    testing_app::writeFile(
        project_, testing_app::readFile(testing_app::sourcePath("examples/letter/Letter.qxp")));
    // The palette's rule commands need the layout's data source.
    testing_app::writeFile(
        dir_ + "/addresses.csv",
        testing_app::readFile(testing_app::sourcePath("examples/letter/addresses.csv")));
  }
  // Puts `rules` and the project path in front, so rules({"list"}) runs `brevora rules
  // <dir_>/Letter.qxp list`. Every call is a new process, so a rule that a later call sees has
  // been read back from disk.
  testing_app::RunResult rules(std::vector<std::string> args) {
    args.insert(args.begin(), {"rules", project_});
    return runBrevora(args);
  }
  std::string dir_, project_;
};

TEST_F(RulesCommand, AddListShowEditDelete) {
  EXPECT_EQ(rules({"list"}).out, "");
  ASSERT_EQ(rules({"add", "--name", "b", "--body", "return $Age * 2"}).status, 0);
  testing_app::writeFile(dir_ + "/table.txt", "D=Deutschland\nF=France\n");
  ASSERT_EQ(rules({"add", "--name", "Land name", "--column", "Country", "--body-file",
                   dir_ + "/table.txt"})
                .status,
            0);
  ASSERT_EQ(rules({"add", "--name", "A", "--body", "return 'x'"}).status, 0);

  // The rules were added as b, Land name, A but are listed as A, Land name, b: sorted by name with
  // capitals before small letters. A table rule has its column as a third field.
  auto list = rules({"list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "A\tscript\nLand name\ttable\tCountry\nb\tscript\n");
  auto json = rules({"show", "Land name", "--json"});
  EXPECT_EQ(json.out,
            "{\"name\": \"Land name\", \"kind\": \"table\", \"contentOf\": \"Country\", "
            "\"replacements\": \"D=Deutschland\\nF=France\\n\"}\n");

  auto edit = rules({"edit", "b", "--name", "Twice", "--body", "return $Age + $Age"});
  EXPECT_EQ(edit.status, 0) << edit.err;
  EXPECT_EQ(rules({"edit", "Twice", "--name", "Twice"}).status, 0);  // its own name is fine
  // The sample value reaches the script as a number: 21 + 21 gives 42, where joined strings would
  // give 2121.
  auto test = rules({"test", "Twice", "--sample", "Age=21"});
  EXPECT_EQ(test.status, 0) << test.err;
  EXPECT_EQ(test.out, "42\n");

  // A name with a space only earns a warning: the status is 0 and the rule is stored, so it is
  // deleted again before the final list is compared.
  auto spaced = rules({"add", "--name", "Price incl", "--body", "return 1"});
  EXPECT_EQ(spaced.status, 0);
  EXPECT_NE(spaced.err.find("no JavaScript name"), std::string::npos) << spaced.err;
  EXPECT_EQ(rules({"delete", "Price incl", "--yes"}).status, 0);

  // Standard input is empty here, so the question gets no answer and the rule must survive; the
  // next delete, with --yes, succeeds only because A is still there.
  auto unconfirmed = rules({"delete", "A"});
  EXPECT_EQ(unconfirmed.status, 1);
  EXPECT_NE(unconfirmed.err.find("Delete the rule"), std::string::npos) << unconfirmed.err;
  EXPECT_EQ(rules({"delete", "A", "--yes"}).status, 0);
  EXPECT_EQ(rules({"list"}).out, "Land name\ttable\tCountry\nTwice\tscript\n");
}

TEST_F(RulesCommand, RefusesWhatTheEditorRefuses) {
  ASSERT_EQ(rules({"add", "--name", "Total", "--body", "return 1"}).status, 0);
  ASSERT_EQ(rules({"add", "--name", "Other", "--body", "return 2"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // All cases run against the same project, so a refused command that still changed something
  // would show in the list after the loop. A missing name and an empty one give the same message,
  // while --column turns the empty body into an empty table.
  const Case cases[] = {
      {{"add", "--name", "Total", "--body", "return 3"}, "exists already"},
      {{"add", "--body", "return 3"}, "needs a name"},
      {{"add", "--name", "", "--body", "return 3"}, "needs a name"},
      {{"add", "--name", "New"}, "body is empty"},
      {{"add", "--name", "New", "--column", "C", "--body", ""}, "table is empty"},
      {{"edit", "Other", "--name", "Total"}, "exists already"},
      {{"edit", "Other", "--body", ""}, "body is empty"},
      {{"show", "Missing"}, "no rule named 'Missing'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.message);
    auto r = rules(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(rules({"list"}).out, "Other\tscript\nTotal\tscript\n");
}

TEST_F(RulesCommand, TestShowsResultsAndErrors) {
  ASSERT_EQ(rules({"add", "--name", "Styled", "--body", "return [$a + '%', 'Bold']"}).status, 0);
  // Adding does not check the syntax: this body is stored with status 0 and fails only when the
  // rule is tested.
  ASSERT_EQ(rules({"add", "--name", "Broken", "--body", "return ("}).status, 0);
  ASSERT_EQ(rules({"add", "--name", "Forever", "--body", "for (;;) {}"}).status, 0);
  // The result once: on standard output, or as the failure on standard error.
  auto styled = rules({"test", "Styled", "--sample", "a=1, b = 2"});
  EXPECT_EQ(styled.status, 0);
  EXPECT_EQ(styled.out, "1%\nBold\n");
  EXPECT_EQ(styled.err, "");
  auto broken = rules({"test", "Broken", "--sample", ""});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, "");
  // rfind gives the last occurrence, so 0 means that the prefix opens the output and does not come
  // again.
  EXPECT_EQ(broken.err.rfind("brevora rules: "), 0u) << broken.err;  // one message
  auto forever = rules({"test", "Forever", "--sample", "a=1"});
  EXPECT_EQ(forever.status, 1);
  EXPECT_NE(forever.err.find("time limit exceeded"), std::string::npos) << forever.err;
  EXPECT_EQ(rules({"test", "Styled"}).status, 2);  // --sample is required

  // --body is typed into the editor for the test only: the rule stays as it was.
  const std::string stored = testing_app::readFile(project_);
  // The stored body of Broken cannot run, so the 6 (2 * 3) must come from the body given here.
  auto other = rules({"test", "Broken", "--sample", "a=2", "--body", "return $a * 3"});
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(other.out, "6\n");
  EXPECT_EQ(testing_app::readFile(project_), stored);
}

// Status 2 stands for a malformed command line; a well-formed one whose project file does not
// exist gives 1.
TEST_F(RulesCommand, UsageErrors) {
  EXPECT_EQ(runBrevora({"rules", "--help"}).status, 0);
  EXPECT_EQ(rules({"frobnicate"}).status, 2);
  EXPECT_EQ(rules({"show"}).status, 2);
  EXPECT_EQ(rules({"list", "--bogus"}).status, 2);
  EXPECT_EQ(runBrevora({"rules", dir_ + "/missing.qxp", "list"}).status, 1);
}

}  // namespace
