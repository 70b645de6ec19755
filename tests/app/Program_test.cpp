/*
 * Runs the program as a user would and judges it by exit status, standard output and standard
 * error. Help and version must exit with 0, a missing or unknown command with 2. The table printed
 * by --option-table drives a loop that starts the program twice per listed option, once for the
 * help and once with the option itself.
 */
#include <gtest/gtest.h>

#include "app/RunBrevora.h"

using testing_app::runBrevora;

TEST(Program, HelpListsCommandsAndExitsZero) {
  auto r = runBrevora({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("commands:"), std::string::npos);
}

TEST(Program, UnknownOrMissingCommandIsAOneLineUsageError) {
  auto r = runBrevora({"no-such-command"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "brevora: unknown command 'no-such-command'\nsee 'brevora --help'\n");
  r = runBrevora({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "brevora: missing command\nsee 'brevora --help'\n");
}

TEST(Program, VersionNamesTheProgramAndTheLibrariesItWasBuiltWith) {
  auto r = runBrevora({"--version"});
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(r.out.rfind("brevora 7.", 0), 0u) << r.out;
  for (const char* library : {"qpdf ", "cairo ", "pango ", "poppler ", "duktape "}) {
    const std::size_t at = r.out.find(library);
    // Fatal, because the position is used as an index just below.
    ASSERT_NE(at, std::string::npos) << library << " in " << r.out;
    const char digit = r.out[at + std::string(library).size()];
    EXPECT_TRUE(digit >= '0' && digit <= '9') << library << " has no version in " << r.out;
  }
}

// The option table is the one source: every option it lists for a command
// is in that command's --help, and the command's parser knows it.
TEST(Program, EveryOptionOfTheTableIsInTheHelpAndKnownToTheParser) {
  const std::string table = runBrevora({"--option-table"}).out;
  ASSERT_NE(table.find("run\t--pdf-style\tstyle\t"), std::string::npos) << table;
  std::size_t rows = 0;
  for (std::size_t at = 0; at < table.size();) {
    const std::size_t end = table.find('\n', at);
    const std::string line = table.substr(at, end - at);
    at = end + 1;
    const std::size_t tab = line.find('\t');
    const std::string command = line.substr(0, tab);
    const std::string option = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
    // A row with an empty option field has nothing to look up.
    if (option.empty()) continue;
    SCOPED_TRACE(command + " " + option);
    ++rows;
    const std::string help = runBrevora({command, "--help"}).out;
    // A two-character option such as -o must appear together with its long form, as "-o, --".
    EXPECT_NE(help.find(option.size() == 2 ? option + ", --" : option), std::string::npos);
    // The option gets no value or project, so the command may fail; only the complaint about an
    // unknown option matters.
    const auto r = runBrevora({command, option});
    EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << r.err;
  }
  // Keeps the test from passing on a table without options.
  EXPECT_GT(rows, 0u);
}
