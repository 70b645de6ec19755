// End-to-end test of brevora run --copies-column on a copy of the letter
// example: records repeated or left out, a range across a repeated record.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/RunBrevora.h"

using namespace testing_app;

namespace fs = std::filesystem;

namespace {

// The salutation lines of the PDF, one per page.
std::string salutations(const std::string& pdf) {
  return shell("pdftotext -q '" + pdf + "' - | grep '^Dear '");
}

}  // namespace

TEST(CopiesColumn, RunTakesEachRecordAsOftenAsItsColumnSays) {
  const std::string dir = copyExample("letter");
  // Slots: Alpha, Alpha, Gamma (x counts as 1), Delta x 3; Beta is left out.
  writeFile(dir + "/copies.csv",
            "Title;Name;Company;Street;ZIP;City;Country;Copies\n"
            "Herr;Anton Alpha;;A-Weg 1;10115;Berlin;;2\n"
            "Frau;Berta Beta;;B-Weg 2;10115;Berlin;;0\n"
            "Herr;Carl Gamma;;C-Weg 3;10115;Berlin;;x\n"
            "Frau;Dora Delta;;D-Weg 4;10115;Berlin;;3\n");
  auto all = runBrevora(
      {"run", dir + "/Letter.qxp", "--data", dir + "/copies.csv", "--copies-column", "Copies"});
  ASSERT_EQ(all.status, 0) << all.err;
  // The warning, then the line about the data file the run stored.
  EXPECT_EQ(all.err.rfind(
                "brevora run: warning: record 3: copies value 'x' is not a whole number from 0 to "
                "1000; it counts as 1\nbrevora run: settings saved to ",
                0),
            0u)
      << all.err;
  EXPECT_EQ(salutations(dir + "/Brevora/Letter_1-6.pdf"),
            "Dear Herr Anton Alpha,\nDear Herr Anton Alpha,\nDear Herr Carl Gamma,\n"
            "Dear Frau Dora Delta,\nDear Frau Dora Delta,\nDear Frau Dora Delta,\n");

  // A range counts slots: 2-4 starts inside Alpha's copies and ends inside Delta's.
  auto part = runBrevora(
      {"run", dir + "/Letter.qxp", "--copies-column", "Copies", "--range", "2-4", "--json"});
  ASSERT_EQ(part.status, 0) << part.err;
  EXPECT_NE(part.out.find("\"pages\":3,\"records\":3"), std::string::npos) << part.out;
  EXPECT_EQ(salutations(dir + "/Brevora/Letter_2-4.pdf"),
            "Dear Herr Anton Alpha,\nDear Herr Carl Gamma,\nDear Frau Dora Delta,\n");

  auto unknown = runBrevora({"run", dir + "/Letter.qxp", "--copies-column", "Count"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "brevora run: the data has no column 'Count' (--copies-column)\n");
}
