// End-to-end tests of brevora run and preview --record on copies of the
// examples: the PDFs read back with pdftotext and qpdf, the merged document
// with brevora info.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/RunBrevora.h"
#include "scripting/WorkbookFiles.h"

using namespace testing_app;

namespace fs = std::filesystem;

namespace {

TEST(Run, TheDemoLetterRunWritesOnePagePerRecordAndLeavesTheProjectAlone) {
  const std::string dir = copyExample("letter");
  const std::string before = readFile(dir + "/Letter.qxp");
  auto r = runBrevora({"run", dir + "/Letter.qxp", "--data", dir + "/addresses.csv", "--pdf-style",
                       "Default", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string pdf = dir + "/Brevora/Letter_1-20.pdf";
  EXPECT_EQ(r.out, pdf + "\n");
  EXPECT_EQ(r.err.find("brevora"), std::string::npos) << r.err;  // no terminal: no progress lines
  ASSERT_TRUE(qpdfCheck(pdf));
  EXPECT_EQ(pages(pdf), 20);
  const std::string first = pageText(pdf, 1);
  // Record 1 has no company: its line goes (the layout removes empty lines).
  EXPECT_NE(first.find("Herr Jürgen Müller\nHauptstraße 12\n10115 Berlin"), std::string::npos)
      << first;
  EXPECT_NE(first.find("Dear Herr Jürgen Müller,"), std::string::npos);
  EXPECT_NE(pageText(pdf, 2).find("Schäfer & Söhne GmbH"), std::string::npos);
  EXPECT_EQ(pageText(pdf, 20).find("<<"), std::string::npos);
  // The data file and the style were the stored ones: nothing to save.
  EXPECT_EQ(readFile(dir + "/Letter.qxp"), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir + "/Brevora"), fs::directory_iterator()), 1);
}

// A workbook as the run's data: --sheet picks the sheet as the palette's sheet
// menu does and is stored with the project; a sheet the workbook lacks and
// --sheet on delimited text are refused before anything runs.
TEST(Run, SheetOfAWorkbookIsTheRunsData) {
  using namespace workbook_files;
  const std::string dir = copyExample("letter");
  const std::string book = dir + "/Adressen.xlsx";
  auto cell = [](const char* t) {
    return std::string("<c t=\"inlineStr\"><is><t>") + t + "</t></is></c>";
  };
  auto row = [&](std::initializer_list<const char*> cells) {
    std::string r = "<row>";
    for (const char* c : cells) r += cell(c);
    return r + "</row>";
  };
  ASSERT_TRUE(writeZip(
      book, workbookParts({{"Notes", sheetXml(row({"Note"}) + row({"nothing to see"}))},
                           {"Kunden", sheetXml(row({"Title", "Name", "Company", "Street", "ZIP",
                                                    "City", "Country"}) +
                                               row({"Frau", "Ilse Wolkenstein", "", "Am Hang 3",
                                                    "79098", "Freiburg", "Deutschland"}))}})));
  const std::string project = dir + "/Letter.qxp";
  auto r = runBrevora({"run", project, "--data", book, "--sheet", "Kunden", "--pdf-style",
                       "Default", "--yes", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string pdf = dir + "/Brevora/Letter_1-1.pdf";
  ASSERT_TRUE(qpdfCheck(pdf)) << r.out;
  EXPECT_EQ(pages(pdf), 1);
  EXPECT_NE(pageText(pdf, 1).find("Frau Ilse Wolkenstein\nAm Hang 3\n79098 Freiburg"),
            std::string::npos)
      << pageText(pdf, 1);
  auto info = runBrevora({"info", project, "--json"});
  EXPECT_NE(info.out.find("\"sheet\":\"Kunden\""), std::string::npos) << info.out;

  auto missing = runBrevora({"check", project, "--sheet", "Preise"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("has no sheet \"Preise\" (its sheets: Notes, Kunden)"),
            std::string::npos)
      << missing.err;
  auto text = runBrevora({"run", project, "--data", dir + "/addresses.csv", "--sheet", "Kunden",
                          "--pdf-style", "Default", "--yes"});
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.err.find("--sheet is for workbooks"), std::string::npos) << text.err;
}

TEST(Run, TicketsCutAndStackWithJsonAndSavedSettings) {
  const std::string dir = copyExample("tickets");
  auto r = runBrevora({"run", dir + "/Tickets.qxp", "--data", dir + "/tickets.csv", "--pdf-style",
                       "Default", "--cut-and-stack", "--range", "1-40", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string pdf = dir + "/Brevora/Tickets_1-40.pdf";
  EXPECT_NE(r.out.find("{\"path\":\"" + pdf + "\",\"pages\":10,\"records\":40,\"copies\":10,"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"overset\":null,\"missingPicture\":null"), std::string::npos);
  ASSERT_TRUE(qpdfCheck(pdf));
  const std::string sheet1 = pageText(pdf, 1);
  for (const char* t : {"No. 0001", "No. 0011", "No. 0021", "No. 0031"})
    EXPECT_NE(sheet1.find(t), std::string::npos) << t;
  EXPECT_NE(pageText(pdf, 10).find("No. 0040"), std::string::npos);
  // The dialog's choices were stored: a second run needs no options.
  auto info = runBrevora({"info", dir + "/Tickets.qxp"});
  EXPECT_NE(info.out.find("cutAndStaple      1"), std::string::npos) << info.out;
  auto again = runBrevora({"run", dir + "/Tickets.qxp", "--range", "5-8"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, dir + "/Brevora/Tickets_5-8.pdf\n");
}

TEST(Run, DocumentOutputIsSavedWithEveryCopyFilled) {
  const std::string dir = copyExample("letter");
  auto r = runBrevora({"run", dir + "/Letter.qxp", "--document", "--range", "3-5"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string merged = dir + "/Brevora/Letter_3-5.qxp";
  EXPECT_EQ(r.out, merged + "\n");
  auto info = runBrevora({"info", merged, "--json"});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("\"pages\":3"), std::string::npos) << info.out.substr(0, 400);
  EXPECT_EQ(info.out.find("\"frameNum\":1"), std::string::npos);  // filled copies lose them
  const std::string pdf = dir + "/merged.pdf";
  auto exported = runBrevora({"export", merged, "-o", pdf});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_NE(pageText(pdf, 1).find("Madame Hélène Lefèvre"), std::string::npos);
  EXPECT_NE(pageText(pdf, 3).find("Dear Frau"), std::string::npos);
}

TEST(Run, BadgesFillPicturesColoursQRCodesRulesAndBackgroundsPerRecord) {
  const std::string dir = copyExample("badges");
  auto r = runBrevora({"run", dir + "/Badges.qxp", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string pdf = dir + "/Brevora/Badges_1-6.pdf";
  ASSERT_NE(r.out.find("\"path\":\"" + pdf + "\",\"pages\":6"), std::string::npos) << r.out;
  ASSERT_TRUE(qpdfCheck(pdf));
  // The rule's role and the background of the record's own page: speakers
  // (records 1 and 5) and press (record 3); the others have none.
  const char* roles[] = {"SPEAKER", "ATTENDEE", "PRESS", "ATTENDEE", "SPEAKER", "ATTENDEE"};
  for (int i = 1; i <= 6; ++i) {
    SCOPED_TRACE(i);
    const std::string text = pageText(pdf, i);
    EXPECT_NE(text.find(roles[i - 1]), std::string::npos) << text;
    const bool background = i == 1 || i == 3 || i == 5;
    // The background PDF adds its large label a second time.
    const std::size_t first = text.find(roles[i - 1]);
    EXPECT_EQ(text.find(roles[i - 1], first + 1) != std::string::npos, background) << text;
  }
  // The QR code of record 2 decodes to its text.
  shell("pdftoppm -r 150 -f 2 -l 2 -png -singlefile '" + pdf + "' '" + dir + "/p2'");
  int status = -1;
  const std::string code = shell("zbarimg -q --raw '" + dir + "/p2.png' 2>/dev/null", &status);
  if (status == 127) GTEST_SKIP() << "zbarimg is not installed";
  EXPECT_EQ(code, "https://harbour-conf.example/attendee/bruno-carvalho\n");
}

TEST(Run, QuestionsAreRefusedWithoutYes) {
  const std::string dir = makeTempDir();
  // A layout without numbered boxes: the run asks whether to go on.
  writeFile(dir + "/Plain.qxp", R"XML(<?xml version="1.0" encoding="UTF-8"?>
<project version="1">
  <layout name="Plain" pageWidth="300" pageHeight="200">
    <story id="1"><run>Hello &lt;&lt;Name&gt;&gt;</run></story>
    <spread pages="1">
      <box id="1" kind="text" top="20" left="20" bottom="60" right="280" story="1" />
    </spread>
  </layout>
</project>
)XML");
  writeFile(dir + "/names.csv", "Name\nAnn\nBob\n");
  auto refused = runBrevora(
      {"run", dir + "/Plain.qxp", "--data", dir + "/names.csv", "--pdf-style", "Default"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("No box of this document has a frame number"), std::string::npos)
      << refused.err;
  EXPECT_FALSE(fs::exists(dir + "/Brevora/Plain_1-2.pdf"));
  auto yes = runBrevora(
      {"run", dir + "/Plain.qxp", "--data", dir + "/names.csv", "--pdf-style", "Default", "--yes"});
  EXPECT_EQ(yes.status, 0) << yes.err;
}

TEST(Run, BadOptionsAreUsageErrors) {
  const std::string dir = copyExample("letter");
  const std::vector<std::vector<std::string>> cases = {
      {"--pdf-style", "Default", "--document"},
      {"--overset", "maybe"},
      {"--cut-and-stack", "--no-cut-and-stack"},
      {"--step", "0"},
  };
  for (const auto& extra : cases) {
    std::vector<std::string> args = {"run", dir + "/Letter.qxp"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = runBrevora(args);
    SCOPED_TRACE(extra[0]);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.rfind("brevora run: ", 0), 0u) << r.err;
  }
  // The dialog's own check refuses a range that ends before it starts.
  auto range = runBrevora({"run", dir + "/Letter.qxp", "--range", "7-3"});
  EXPECT_EQ(range.status, 1) << range.err;
  EXPECT_FALSE(fs::exists(dir + "/Brevora/Letter_7-3.pdf"));
  auto style = runBrevora({"run", dir + "/Letter.qxp", "--pdf-style", "Nope"});
  EXPECT_EQ(style.status, 1);
  EXPECT_NE(style.err.find("no PDF output style 'Nope'"), std::string::npos);
}

TEST(Run, InterruptedRunLeavesNoOutputBehind) {
  const std::string dir = copyExample("letter");
  // Enough records that the run is still busy when it is interrupted.
  std::string csv = "Title;Name;Company;Street;ZIP;City;Country\n";
  for (int i = 0; i < 20000; ++i) csv += "Frau;Anna " + std::to_string(i) + ";;Weg 1;1;Ort;D\n";
  writeFile(dir + "/many.csv", csv);
  const pid_t child =
      startBrevora({"run", dir + "/Letter.qxp", "--data", dir + "/many.csv", "--yes"});
  // Wait until the export has begun writing, then interrupt. The wait is
  // long: on a busy machine opening the project and reading the data alone
  // can take seconds.
  bool writing = false;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!writing && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::error_code ec;
    writing = fs::exists(dir + "/Brevora") &&
              fs::directory_iterator(dir + "/Brevora", ec) != fs::directory_iterator();
  }
  kill(child, SIGINT);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) != 0);
  ASSERT_TRUE(writing);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir + "/Brevora")) left.push_back(e.path());
  EXPECT_TRUE(left.empty()) << left.front();
}

TEST(Preview, RecordDrawsThePageAsTheRunFillsIt) {
  const std::string dir = copyExample("letter");
  const std::string png = dir + "/r3.png";
  auto r = runBrevora({"preview", dir + "/Letter.qxp", "--record", "3", "--png", png});
  ASSERT_EQ(r.status, 0) << r.err;
  // The merged document's copy for record 3, drawn by the same host, is the
  // same picture.
  auto run = runBrevora({"run", dir + "/Letter.qxp", "--document", "--range", "3-3"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string merged = dir + "/merged3.png";
  auto plain = runBrevora({"preview", dir + "/Brevora/Letter_3-3.qxp", "--png", merged});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(readFile(png), readFile(merged));
  auto other = runBrevora({"preview", dir + "/Letter.qxp", "--record", "4", "--png", merged});
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_NE(readFile(png), readFile(merged));

  auto past = runBrevora({"preview", dir + "/Letter.qxp", "--record", "21", "--png", png});
  EXPECT_EQ(past.status, 1);
  EXPECT_NE(past.err.find("no record 21"), std::string::npos) << past.err;
}

}  // namespace
