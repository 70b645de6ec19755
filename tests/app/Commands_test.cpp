// What every subcommand shares: help, exit statuses, usage errors, the one
// number parser, messages about input files, and the resources check.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/RunBrevora.h"

using namespace testing_app;

namespace {

// The commands `brevora --help` lists, so that every command added later is
// held to the same conventions.
std::vector<std::string> listedCommands() {
  // Stays empty when the help text has no "commands:" heading. The caller must therefore look for
  // a known name, or its loop over the commands would pass without testing one.
  std::vector<std::string> names;
  const std::string out = runBrevora({"--help"}).out;
  const std::size_t start = out.find("commands:\n");
  if (start == std::string::npos) return names;
  // The 10 skips "commands:" and its newline. The list ends at the first line that does not begin
  // with two spaces, and a listed line must have its name right after those two.
  for (std::size_t at = start + 10; at + 2 < out.size() && out.compare(at, 2, "  ") == 0;) {
    // The name runs up to the next space: with at = 100 and a space at 106, the length is 106 -
    // 100 - 2 = 4, as for "info".
    const std::size_t end = out.find(' ', at + 2);
    names.push_back(out.substr(at + 2, end - at - 2));
    at = out.find('\n', at) + 1;
  }
  return names;
}

// The sizes are compared first because s.size() - end.size() is unsigned and would wrap round to a
// huge position when s is the shorter one.
bool endsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// A newline at the very end adds no empty entry, so "a\nb\n" gives two lines, while a blank line
// in the middle is kept as an empty one. The exact line count in the usage test depends on this.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Gives each test its own folder with a copy of the letter project, so that a command which saves
// the project, as tag does, leaves the example in the source tree alone. Only the .qxp file is
// copied; a test that needs data writes it itself.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = makeTempDir();
    project = dir + "/Letter.qxp";
    writeFile(project, readFile(sourcePath("examples/letter/Letter.qxp")));
  }
  std::string dir, project;
};

}  // namespace

TEST(CommandHelp, EveryCommandAnswersBothSpellingsAndEndsWithItsExitStatuses) {
  const std::vector<std::string> commands = listedCommands();
  // Stops the test if the list came back empty, since the loop below would then check nothing.
  ASSERT_NE(std::find(commands.begin(), commands.end(), "remove-metadata"), commands.end());
  for (const std::string& command : commands) {
    for (const char* spelling : {"-h", "--help"}) {
      SCOPED_TRACE(command + " " + spelling);
      auto r = runBrevora({command, spelling});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(r.err.empty()) << r.err;
      // rfind with position 0 can match only at the very start, so this is a "starts with" test.
      // The other tests use the same idiom.
      EXPECT_EQ(r.out.rfind("usage: brevora ", 0), 0u) << r.out;
      EXPECT_NE(r.out.find("\nexit status:\n  0  "), std::string::npos) << r.out;
      EXPECT_TRUE(endsWith(r.out, "\n  2  bad usage\n")) << r.out;
    }
  }
}

TEST_F(Commands, UsageErrorsNameTheFaultInOneLineAndPointToHelp) {
  struct Case {
    std::vector<std::string> args;
    std::string command;  // as the message names it
    // The start of the text after the command's name and colon; the real line may go on.
    std::string says;
  };
  // The number cases sit at or past the parser's edges: 9223372036854775808 is 2^63, one more than
  // a signed 64-bit integer holds; 0 and -1 lie one below their lower limits; 99999999999 is the
  // second id of a list whose first is good; "4x" has text after the digits and "+-3" two signs.
  // The last case puts an escape byte into an option, which must come back as the visible text
  // \x1B.
  const std::vector<Case> cases = {
      {{"info", project, "--jsn"}, "info", "unknown option --jsn"},
      {{"info"}, "info", "missing an argument"},
      {{"styles", project, "extra"}, "styles", "unexpected argument 'extra'"},
      {{"list-merge", project, "--box", "9223372036854775808"},
       "list-merge",
       "--box must be a whole number from 1 to 2147483647"},
      {{"insert", project, "--box", "0", "--column", "Name"},
       "insert",
       "--box must be a whole number from 1 to 2147483647"},
      {{"insert", project, "--box", "4", "--column", "Name", "--at", "-1"},
       "insert",
       "--at must be a whole number from 0 to 2147483647"},
      {{"remove-metadata", project, "--box", "4x", "--yes"},
       "remove-metadata",
       "--box must be a whole number from 1 to 2147483647 (not '4x')"},
      {{"tag", project, "--boxes", "1,99999999999", "--column", "Logo"},
       "tag",
       "each id of --boxes must be a whole number from 1 to 2147483647"},
      {{"merge-text", "--data", "x.csv", "--record", "+-3"},
       "merge-text",
       "--record must be a whole number from 1 to"},
      {{"preview", project, "--page", "40000", "--png", "p.png"},
       "preview",
       "--page must be a whole number from 1 to 32767"},
      {{"preview", project, "--zoom", "nan", "--png", "p.png"},
       "preview",
       "--zoom must be a factor from 0.01 to 64 or a percentage from 1% to 6400%"},
      {{"export", project}, "export", "missing -o OUT.pdf"},
      {{"pdf", "roundtrip", "in.pdf"}, "pdf", "missing -o OUT"},
      {{"pdf", "flatten", "in.pdf", "-o", "x.pdf"}, "pdf", "unknown subcommand 'flatten'"},
      {{"rules", project, "add", "--body", "x", "--body-file", "b.js"},
       "rules",
       "give --body or --body-file, not both"},
      {{"data", "show", "a.csv", "--json", "--count"},
       "data show",
       "give --json or --count, not both"},
      {{"data", "shw"}, "data", "unknown subcommand 'shw'"},
      {{"info", std::string("--b\x1b[2Jx")}, "info", "unknown option --b\\x1B[2Jx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args.back() : ""));
    auto r = runBrevora(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    const auto got = lines(r.err);
    // An ASSERT, because got[0] and got[1] are read next. A message that broke over a second line
    // would fail here.
    ASSERT_EQ(got.size(), 2u) << r.err;
    // Comparing only the start lets the merge-text case leave its upper limit open.
    EXPECT_EQ(got[0].rfind("brevora " + c.command + ": " + c.says, 0), 0u) << r.err;
    // The hint names the command as the message does: "data show" once the subcommand is known,
    // plain "data" for the misspelt 'shw'.
    EXPECT_EQ(got[1], "see 'brevora " + c.command + " --help'");
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

// These command lines are well formed and the input is at fault, so the status is 1, not the 2 of
// a usage error.
TEST_F(Commands, MissingUnreadableAndFolderInputsExitOneAndSaySo) {
  // A folder that carries the project extension, so the name alone cannot tell it from a project.
  std::filesystem::create_directory(dir + "/folder.qxp");
  const std::string missing = dir + "/nope.txt";
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // The last two names hold control characters (escape, bell, carriage return), which a terminal
  // would act on. The message must spell them out as \x1B, \x07 and \r.
  const std::vector<Case> cases = {
      {{"rules", project, "add", "--name", "r", "--body-file", missing},
       "brevora rules: " + missing + ": no such file"},
      {{"rules", project, "add", "--name", "r", "--body-file", dir},
       "brevora rules: " + dir + ": is a folder"},
      {{"info", dir + "/folder.qxp"}, "brevora info: " + dir + "/folder.qxp: is a folder"},
      {{"export", missing, "-o", dir + "/x.pdf"}, "brevora export: " + missing + ": no such file"},
      {{"pdf", "roundtrip", dir, "-o", dir + "/x.pdf"}, "brevora pdf: " + dir + ": is a folder"},
      {{"data", "show", dir}, dir + ": is a folder"},
      {{"info", dir + "/new\x1b]0;title\a.qxp"}, dir + "/new\\x1B]0;title\\x07.qxp: no such file"},
      {{"data", "show", dir + "/x\ry.csv"}, dir + "/x\\ry.csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    auto r = runBrevora(c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Searches all of stderr, so a raw control byte in a detail line fails too.
    EXPECT_EQ(r.err.find_first_of("\x1b\r\a"), std::string::npos) << r.err;
    // A line indented by two spaces counts as detail of the message above it; the others must name
    // the program.
    for (const std::string& line : lines(r.err))
      if (line.rfind("  ", 0) != 0) {
        EXPECT_EQ(line.rfind("brevora ", 0), 0u) << line;
      }
  }
  // The export and roundtrip cases both name this output, and a failed command must not leave it
  // behind.
  EXPECT_FALSE(std::filesystem::exists(dir + "/x.pdf"));
}

TEST_F(Commands, TagReportsOnlyBoxesItChangedAndFailsWhenNoneDid) {
  writeFile(dir + "/logos.csv", "Logo;Name\nlogo.png;Ann\n");
  // Kept in a variable so that the second run repeats exactly the same command.
  const std::vector<std::string> tag = {"tag",      project, "--boxes", "1",
                                        "--column", "Logo",  "--data",  dir + "/logos.csv"};
  auto first = runBrevora(tag);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("box #1: tagged with column Logo"), std::string::npos) << first.out;
  // The project as the first tag left it. Both later runs must leave these bytes unchanged.
  const std::string saved = readFile(project);

  // The same again changes nothing: no "tagged", nothing saved, status 1.
  auto again = runBrevora(tag);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out.find("tagged with"), std::string::npos) << again.out;
  EXPECT_NE(again.err.find("no box changed"), std::string::npos) << again.err;
  EXPECT_EQ(readFile(project), saved);

  // A text box is left alone: no box changed.
  // (The layout's data is logos.csv now: the first tag chose it.)
  auto text = runBrevora({"tag", project, "--boxes", "4", "--column", "Logo"});
  // Leaving the only named box alone means that nothing changed, which counts as failure just as
  // the repeated tag does.
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.err.find("box #4: left alone"), std::string::npos) << text.err;
  EXPECT_EQ(readFile(project), saved);
}

TEST(CommandResources, ACopyWithoutResourcesSaysHowToInstall) {
  const std::string dir = makeTempDir();
  const std::string copy = dir + "/brevora";
  // The program is copied without its resources into an otherwise unused folder, so it cannot find
  // them beside itself.
  std::filesystem::copy_file(testing_app::brevoraPath(), copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  ::unsetenv("BREVORA_RESOURCES");
  // The variable is cleared first because a value set in the tester's own environment could lead
  // the copy to the resources.
  auto r = testing_app::runProgram(copy, {"info", sourcePath("examples/letter/Letter.qxp")});
  EXPECT_EQ(r.status, 1);
  // Compares the whole of stderr, so an extra line before or after the message fails as well.
  EXPECT_EQ(r.err,
            "brevora info: resources not found: install with cmake --install or set "
            "BREVORA_RESOURCES\n");
  // Help needs no resources; with the variable set the copy works.
  EXPECT_EQ(testing_app::runProgram(copy, {"info", "--help"}).status, 0);
  ::setenv("BREVORA_RESOURCES", sourcePath("resources").c_str(), 1);
  // The same copy that failed above now succeeds, so the variable alone makes the difference. It
  // is cleared again before the check, and later tests in this process start without it.
  auto found = testing_app::runProgram(copy, {"info", sourcePath("examples/letter/Letter.qxp")});
  ::unsetenv("BREVORA_RESOURCES");
  EXPECT_EQ(found.status, 0) << found.err;
}

TEST(CommandResources, AnInstalledProgramFindsItsResources) {
  // The shell's status is not 0 when cmake cannot be found, and the test is then skipped, not
  // failed.
  if (std::system("cmake --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "cmake is not on PATH";
  const std::string prefix = makeTempDir();
  // Installs the build tree into a temporary prefix. The single quotes keep paths with spaces in
  // one piece.
  const std::string install = "cmake --install '" + std::string(BREVORA_BINARY_DIR) +
                              "' --prefix '" + prefix + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(install.c_str()), 0) << install;
  ::unsetenv("BREVORA_RESOURCES");
  // With the variable cleared, the installed program has to find its resources without help from
  // the environment.
  auto r = testing_app::runProgram(prefix + "/bin/brevora",
                                   {"info", sourcePath("examples/letter/Letter.qxp")});
  EXPECT_EQ(r.status, 0) << r.err;
  // A mere warning fails here too, even when the status is 0.
  EXPECT_TRUE(r.err.empty()) << r.err;
  EXPECT_NE(r.out.find("layout \"Letter\""), std::string::npos) << r.out;
}
