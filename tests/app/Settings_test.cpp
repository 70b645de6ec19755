// End-to-end tests of `brevora settings` on the example tickets: four
// numbered boxes per sheet, forty records.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/RunBrevora.h"

namespace {

using namespace testing_app;

// Runs the settings command through runBrevora and checks its exit status, the JSON on stdout, the
// messages on stderr and the bytes of the project file. Each test starts from ticketsCopy(), and
// settings() turns such a pair of paths plus extra options into an argument list. Without --ok the
// command shows the values it would open with; with --ok it stores them in the project, so later
// calls in a test see what earlier ones saved and their order matters. Status 1 means a request
// that was refused, status 2 wrong usage.
struct Tickets {
  std::string project, data;
};

Tickets ticketsCopy() {
  const std::string dir = copyExample("tickets");
  return {dir + "/Tickets.qxp", dir + "/tickets.csv"};
}

// The options of a case go after the fixed arguments. Passing --json on each call lets the tests
// search stdout for exact JSON fragments.
std::vector<std::string> settings(const Tickets& t, std::vector<std::string> more) {
  std::vector<std::string> args = {"settings", t.project, "--data", t.data, "--json"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

}  // namespace

TEST(Settings, ShowsWhatTheRunDialogOpensWith) {
  const Tickets t = ticketsCopy();
  const std::string before = readFile(t.project);
  auto r = runBrevora(settings(t, {}));
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole output is compared, so key order and spacing count too. The 10 copies follow from 40
  // records at step 4.
  EXPECT_EQ(r.out,
            "{\"data\": \"" + t.data +
                "\", \"sheet\": \"\", \"records\": 40, \"range\": \"1-40\", \"step\": 4, "
                "\"copies\": 10, \"cutAndStack\": false, \"varDataOnly\": false, "
                "\"mergeStatic\": false, \"removeEmptyLines\": false, \"openPDF\": false, "
                "\"overset\": \"ignore\", \"missingImages\": \"ignore\", \"pdfStyle\": \"\", "
                "\"pdfStyles\": [\"Default\", \"Print shop\"], \"background\": \"\", "
                "\"backgrounds\": [\"Ticket\"]}\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(t.project), before);
}

TEST(Settings, OkConfirmsTheChangesAndSavesOnlyWhenTheyChanged) {
  const Tickets t = ticketsCopy();
  auto r = runBrevora(settings(
      t, {"--range", "3-8", "--step", "2", "--pdf-style", "Default", "--var-data-only",
          "--merge-static", "--overset", "report", "--background", "Ticket", "--open", "--ok"}));
  ASSERT_EQ(r.status, 0) << r.err;
  // Range 3-8 holds six records, which at step 2 makes 3 copies. Fragments are looked up one by
  // one, so the keys between them may change freely.
  for (const char* part :
       {"\"range\": \"3-8\", \"step\": 2, \"copies\": 3", "\"varDataOnly\": true",
        "\"mergeStatic\": true", "\"openPDF\": true", "\"overset\": \"report\"",
        "\"missingImages\": \"ignore\"", "\"pdfStyle\": \"Default\"", "\"background\": \"Ticket\"",
        "\"saved\": true"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;

  // Reopened: the stored settings; the step starts from the slots again.
  auto shown = runBrevora(settings(t, {}));
  // Ten copies at step 4 cover all forty records, so the range 3-8 is not brought back either.
  EXPECT_NE(shown.out.find("\"step\": 4, \"copies\": 10"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("\"pdfStyle\": \"Default\""), std::string::npos);
  EXPECT_NE(shown.out.find("\"mergeStatic\": true"), std::string::npos);

  // The same settings again write nothing.
  const std::string saved = readFile(t.project);
  // Step 2 differs from the 4 the settings open with, yet it does not count as a change worth
  // saving.
  auto again = runBrevora(settings(t, {"--step", "2", "--ok"}));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("\"saved\": false"), std::string::npos) << again.out;
  EXPECT_EQ(readFile(t.project), saved);

  // Cut and stack turns the step to 1; --no- clears a stored flag.
  auto cut = runBrevora(settings(t, {"--cut-and-stack", "--no-open", "--ok"}));
  // Copies stay at 10 although the step is 1: forty records still fill four boxes on each of ten
  // sheets.
  EXPECT_NE(cut.out.find("\"step\": 1, \"copies\": 10, \"cutAndStack\": true"), std::string::npos)
      << cut.out;
  EXPECT_NE(cut.out.find("\"openPDF\": false"), std::string::npos);
}

TEST(Settings, TheOkCheckRefusesAndNothingIsSaved) {
  const Tickets t = ticketsCopy();
  const std::string before = readFile(t.project);
  // The message is a fragment that stderr must contain. In the first case 8004 records at four per
  // sheet make 2001 pages, one above the limit.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--range", "1-8004", "--document"}, "more than 2000 pages"},
      {{"--range", "9-2"}, "first-last"},
      {{"--pdf-style", "Nope"}, "no PDF style named Nope (offered: Default, Print shop)"},
      {{"--background", "Ticket"}, "--background needs a PDF style"},
      {{"--background", "Seat", "--pdf-style", "Default"}, "no data column named Seat"},
      {{"--merge-static", "--pdf-style", "Default"}, "--merge-static needs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // These refusals belong to the check behind --ok; without it a change would already end with
    // status 2, as BadUsage shows.
    std::vector<std::string> more = c.args;
    more.push_back("--ok");
    auto r = runBrevora(settings(t, more));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // 2000 pages pass.
  auto r = runBrevora(settings(t, {"--range", "1-8000", "--document", "--ok"}));
  EXPECT_EQ(r.status, 0) << r.err;
  // 8000 records at step 4 give exactly 2000 copies, so the limit itself is still allowed.
  EXPECT_NE(r.out.find("\"copies\": 2000"), std::string::npos);
  EXPECT_NE(readFile(t.project), before);
}

TEST(Settings, BadUsage) {
  const Tickets t = ticketsCopy();
  for (std::vector<std::string> more : std::vector<std::vector<std::string>>{
           {"--step", "0", "--ok"},
           {"--step", "-3", "--ok"},
           {"--overset", "maybe", "--ok"},
           {"--pdf-style", "Default", "--document", "--ok"},
           {"--open", "--no-open", "--ok"},
           {"--range", "1-4"},  // a change without --ok
       }) {
    SCOPED_TRACE(more[0]);
    EXPECT_EQ(runBrevora(settings(t, more)).status, 2);
  }
  // Leaving out --data is wrong usage, while naming a data file that cannot be found is a failure
  // of the command, hence 2 and then 1.
  EXPECT_EQ(runBrevora({"settings", t.project}).status, 2);
  EXPECT_EQ(runBrevora({"settings", t.project, "--data", t.project + ".none"}).status, 1);
  auto help = runBrevora({"settings", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--cut-and-stack"), std::string::npos);
}

TEST(Settings, AnotherDataFileIsChosenWithThePalettesChooseButton) {
  const Tickets t = ticketsCopy();
  const std::string before = readFile(t.project);
  // Same project, second data file: settings() then passes the new path with --data.
  const Tickets other = {t.project, t.data + ".short.csv"};
  // One header line and eight records, which gives the range 1-8 below.
  writeFile(other.data, "Ticket\n0001\n0002\n0003\n0004\n0005\n0006\n0007\n0008\n");
  auto shown = runBrevora(settings(other, {}));
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("{\"data\": \"" + other.data + "\""), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("\"records\": 8, \"range\": \"1-8\""), std::string::npos) << shown.out;
  EXPECT_EQ(readFile(t.project), before);  // looking only saves nothing

  // A CSV file has no sheets to choose from; the option itself is valid, so the status is 1 and
  // not 2.
  auto sheet = runBrevora(settings(other, {"--sheet", "One"}));
  EXPECT_EQ(sheet.status, 1);
  EXPECT_NE(sheet.err.find("--sheet is for workbooks"), std::string::npos) << sheet.err;

  // Confirmed, the chosen file is the layout's data file from then on.
  auto ok = runBrevora(settings(other, {"--ok"}));
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.out.find("\"saved\": true"), std::string::npos) << ok.out;
  // The palette command gets no --data here, so the file name it prints has to come from the saved
  // project.
  EXPECT_NE(runBrevora({"palette", t.project}).out.find(".short.csv"), std::string::npos);
}
