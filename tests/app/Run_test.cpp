// End-to-end tests of brevora run and preview --record on copies of the
// examples: the PDFs read back with pdftotext and qpdf, the merged document
// with brevora info.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// ---------------------------------------------------------------------------
// The run's front door: relative paths resolved once, results replaced
// whole, one message per failure.

namespace {

// Every page's text (pdftotext) and picture list (pdfimages), the parts of a
// file a reader can tell apart.
std::vector<std::string> pageTexts(const std::string& pdf) {
  std::vector<std::string> pagesOf;
  const std::string text = shell("pdftotext -q '" + pdf + "' -");
  for (std::size_t start = 0, end; (end = text.find('\f', start)) != std::string::npos;
       start = end + 1)
    pagesOf.push_back(text.substr(start, end - start));
  pagesOf.push_back(shell("pdfimages -list '" + pdf + "' | awk 'NR>2{print $1,$4,$5}'"));
  return pagesOf;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Runs brevora with the arguments from the working folder `cwd`; its
// standard output and error output together.
std::string runFrom(const std::string& cwd, const std::vector<std::string>& args, int* status) {
  runBrevora({"--help"});  // the tests' own preference folders, as for every run
  std::string command = "cd " + quoted(cwd) + " && " + quoted(brevoraPath());
  for (const std::string& a : args) command += " " + quoted(a);
  return shell(command + " 2>&1", status);
}

std::vector<std::string> folderEntries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct FolderCase {
  const char* name;
  std::vector<std::string> options;  // after the project and the data file
  std::vector<std::string> results;  // files in Brevora, compared page by page
};

}  // namespace

// The main outputs made from another working folder, with the project, the
// data file and the parts named relative to it and the pictures and
// backgrounds relative in the data, equal those made in the project's
// folder: the same texts and the same pictures (the example's one missing
// photo shows the placeholder in both).
TEST(Run, FromAnotherWorkingFolderRelativePathsGiveTheSamePages) {
  const std::vector<FolderCase> cases = {
      {"one process", {"--jobs", "1"}, {"Badges_1-6.pdf"}},
      {"four workers", {"--jobs", "4"}, {"Badges_1-6.pdf"}},
      {"split", {"--split", "2"}, {"Badges_1-2.pdf", "Badges_3-4.pdf", "Badges_5-6.pdf"}},
      {"document", {"--document"}, {"Badges_1-6.qxp"}},
      {"shards", {}, {}},
  };
  const std::string home = copyExample("badges");
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case in a fresh copy: the project's folder and another one.
    const std::string dir = home + "/" + std::to_string(&c - cases.data());
    fs::create_directories(dir);
    for (const char* item : {"Badges.qxp", "badges.csv", "photos", "backgrounds"})
      fs::copy(home + "/" + item, dir + "/" + item, fs::copy_options::recursive);
    const std::string other = dir + "/elsewhere/deeper";
    fs::create_directories(other);
    const std::string rel = "../../";
    struct Place {
      std::string cwd, project, data, prefix;
    } places[] = {{dir, "Badges.qxp", "badges.csv", ""},
                  {other, rel + "Badges.qxp", rel + "badges.csv", rel}};
    std::vector<std::vector<std::vector<std::string>>> seen;
    for (const Place& p : places) {
      fs::remove_all(dir + "/Brevora");
      std::vector<std::vector<std::string>> got;
      int status = -1;
      std::vector<std::string> run = {"run", p.project, "--data", p.data};
      run.insert(run.end(), c.options.begin(), c.options.end());
      if (c.results.empty()) {
        // Two shards with relative parts, joined by the PDF engine.
        for (int i = 0; i < 2; ++i) {
          std::vector<std::string> shard = run;
          shard.insert(shard.end(), {"--shard", std::to_string(i) + "/2", "-o",
                                     p.prefix + "part" + std::to_string(i) + ".pdf"});
          const std::string out = runFrom(p.cwd, shard, &status);
          ASSERT_EQ(status, 0) << out;
        }
        const std::string out = runFrom(p.cwd,
                                        {"pdf", "join", p.prefix + "part0.pdf",
                                         p.prefix + "part1.pdf", "-o", p.prefix + "joined.pdf"},
                                        &status);
        ASSERT_EQ(status, 0) << out;
        got.push_back(pageTexts(dir + "/joined.pdf"));
      } else {
        const std::string out = runFrom(p.cwd, run, &status);
        ASSERT_EQ(status, 0) << out;
        for (const std::string& r : c.results) {
          std::string pdf = dir + "/Brevora/" + r;
          if (r.size() > 4 && r.compare(r.size() - 4, 4, ".qxp") == 0) {
            const std::string exported = dir + "/merged.pdf";
            auto e = runBrevora({"export", pdf, "-o", exported});
            ASSERT_EQ(e.status, 0) << e.err;
            pdf = exported;
          }
          got.push_back(pageTexts(pdf));
        }
      }
      seen.push_back(got);
    }
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_FALSE(seen[0].empty());
    EXPECT_GT(seen[0][0].size(), 1u);  // pages were read
    EXPECT_EQ(seen[0], seen[1]);
  }
}

// A second run interrupted soon after it started (Ctrl-C, or `kill -INT`
// to a run a shell started in the background, which inherits SIGINT
// ignored) leaves the first run's result byte for byte and nothing else.
TEST(Run, AnInterruptedSecondRunLeavesTheFirstResultAsItWas) {
  const std::string dir = copyExample("letter");
  std::string csv = "Title;Name;Company;Street;ZIP;City;Country\n";
  for (int i = 0; i < 20000; ++i) csv += "Frau;Anna " + std::to_string(i) + ";;Weg 1;1;Ort;D\n";
  writeFile(dir + "/many.csv", csv);
  const std::vector<std::string> run = {
      "run", dir + "/Letter.qxp", "--data", dir + "/many.csv", "--pdf-style", "Default", "--yes"};
  std::vector<std::string> first = run;
  first.insert(first.end(), {"--jobs", "4"});
  auto made = runBrevora(first);
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string result = "Letter_1-20000.pdf";
  const std::string before = readFile(dir + "/Brevora/" + result);
  ASSERT_FALSE(before.empty());

  struct Case {
    const char* jobs;
    bool ignoredByShell;  // SIGINT ignored when the run starts
  } cases[] = {{"1", true}, {"1", false}, {"4", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("--jobs ") + c.jobs + (c.ignoredByShell ? ", SIGINT ignored" : ""));
    std::vector<std::string> second = run;
    second.insert(second.end(), {"--jobs", c.jobs});
    if (c.ignoredByShell) signal(SIGINT, SIG_IGN);
    const pid_t child = startBrevora(second);
    if (c.ignoredByShell) signal(SIGINT, SIG_DFL);
    // Soon after the start: as soon as the run has begun writing beside the
    // result. The wait is long: on a busy machine reading the data alone
    // can take seconds.
    bool writing = false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!writing && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      writing = folderEntries(dir + "/Brevora").size() > 1;
    }
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(writing);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(folderEntries(dir + "/Brevora"), std::vector<std::string>{result});
    EXPECT_TRUE(readFile(dir + "/Brevora/" + result) == before) << "the result changed";
  }
}

// A run stopped by its missing-picture report writes nothing under the
// result's name, keeps the earlier result and names the output page and
// the record of the picture (record 3 is on page 3, its layout's page 1).
TEST(Run, ARunStoppedByItsReportKeepsTheEarlierResult) {
  const std::string dir = copyExample("badges");
  auto made = runBrevora({"run", dir + "/Badges.qxp"});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string result = dir + "/Brevora/Badges_1-6.pdf";
  const std::string before = readFile(result);
  std::string csv = readFile(dir + "/badges.csv");
  const std::size_t chloe = csv.find("photos/chloe.png");
  ASSERT_NE(chloe, std::string::npos);
  csv.replace(chloe, 16, "photos/nobody.png");
  writeFile(dir + "/missing.csv", csv);
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    auto r = runBrevora({"run", dir + "/Badges.qxp", "--data", dir + "/missing.csv",
                         "--missing-images", "report", "--jobs", jobs, "--json"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("A picture is missing on page 3 (record 3). The run stopped: nothing "
                         "was written"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("\"missingPicture\":{\"page\":3,\"record\":3,"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"path\":null"), std::string::npos) << r.out;
    EXPECT_EQ(folderEntries(dir + "/Brevora"), std::vector<std::string>{"Badges_1-6.pdf"});
    EXPECT_TRUE(readFile(result) == before);
  }
}

// -o of a shard may not name any file the run reads.
TEST(Run, APartMayNotReplaceOneOfTheRunsInputs) {
  const std::string dir = copyExample("badges");
  for (const char* input : {"badges.csv", "photos/ada.png", "backgrounds/press.pdf", "Badges.qxp",
                            "photos/placeholder.png"}) {
    SCOPED_TRACE(input);
    const std::string path = dir + "/" + input;
    const std::string before = readFile(path);
    auto r = runBrevora({"run", dir + "/Badges.qxp", "--shard", "0/2", "-o", path});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("is one of the run’s inputs"), std::string::npos) << r.err;
    EXPECT_TRUE(readFile(path) == before);
  }
}

// A range that starts after the last record is refused with the number of
// records; nothing is written.
TEST(Run, ARangeBeyondTheDataIsRefused) {
  const std::string dir = copyExample("letter");
  auto r = runBrevora(
      {"run", dir + "/Letter.qxp", "--pdf-style", "Default", "--yes", "--range", "21-30"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the data has 20 records"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir + "/Brevora/Letter_21-30.pdf"));
  auto last = runBrevora(
      {"run", dir + "/Letter.qxp", "--pdf-style", "Default", "--yes", "--range", "20-30"});
  EXPECT_EQ(last.status, 0) << last.err;
}

// A result that cannot be written gives one message with its path and the
// system's reason (here a folder in the result's place), exit 1, and no
// file of the run left behind.
TEST(Run, AFailedWriteNamesThePathAndTheReasonOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* blocked;  // the output the run cannot write
  } cases[] = {
      {"PDF", {"--pdf-style", "Default", "--jobs", "1"}, "Letter_1-3.pdf"},
      {"PDF of workers", {"--pdf-style", "Default", "--jobs", "2"}, "Letter_1-3.pdf"},
      {"document", {"--document"}, "Letter_1-3.qxp"},
      {"static PDF",
       {"--pdf-style", "Default", "--var-data-only", "--merge-static", "--keep-static"},
       "Letter.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = copyExample("letter");
    const std::string blocked = dir + "/Brevora/" + c.blocked;
    fs::create_directories(blocked + "/inside");
    std::vector<std::string> run = {"run", dir + "/Letter.qxp", "--range", "1-3", "--yes"};
    run.insert(run.end(), c.options.begin(), c.options.end());
    auto r = runBrevora(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(blocked), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(Is a directory)"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.find("host error"), std::string::npos) << r.err;
    // Nothing half-made: no hidden file of the run is left.
    for (const std::string& e : folderEntries(dir + "/Brevora")) EXPECT_NE(e[0], '.') << e;
    EXPECT_TRUE(fs::is_directory(blocked + "/inside"));
  }
}

// Every output of a run through the writer's test seam: no space left and
// no permission give one message naming the file and the system's reason,
// exit 1, and no file of the run is left in the output folder.
TEST(Run, WritesThatFailGiveOneMessageWithPathAndReason) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
  } cases[] = {
      {"one process", {"--pdf-style", "Default", "--jobs", "1"}},
      {"two workers and their join", {"--pdf-style", "Default", "--jobs", "2"}},
      {"static PDF", {"--pdf-style", "Default", "--var-data-only", "--merge-static"}},
      {"document", {"--document"}},
      {"split parts", {"--pdf-style", "Default", "--split", "1"}},
      {"shard part", {"--pdf-style", "Default", "--shard", "1/2", "-o", "@/Brevora/part.pdf"}},
  };
  struct Fault {
    const char* spec;
    const char* reason;
  } faults[] = {{"nospace@Brevora/", "(No space left on device)"},
                {"noperm@Brevora/", "(Permission denied)"}};
  for (const Fault& f : faults)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + f.spec);
      const std::string dir = copyExample("letter");
      fs::create_directories(dir + "/Brevora");
      std::vector<std::string> run = {"run", dir + "/Letter.qxp", "--range", "1-3", "--yes"};
      for (std::string a : c.options) run.push_back(a.rfind("@/", 0) == 0 ? dir + a.substr(1) : a);
      setenv("BREVORA_WRITE_FAULT", f.spec, 1);
      auto r = runBrevora(run);
      unsetenv("BREVORA_WRITE_FAULT");
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(dir + "/Brevora/"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(f.reason), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(folderEntries(dir + "/Brevora"), std::vector<std::string>{});
    }
}

// A fault on one file of the run, late in it: the second file of a split,
// one worker's part, the join of the parts, the merged document's save.
// Earlier results of the same names stay as they were.
TEST(Run, AFailureLateInTheRunKeepsTheEarlierFiles) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* fault;
    std::vector<std::string> results;
  } cases[] = {
      {"second file of a split",
       {"--pdf-style", "Default", "--split", "1"},
       "nospace@Letter_2-2",
       {"Letter_1-1.pdf", "Letter_2-2.pdf", "Letter_3-3.pdf"}},
      {"a worker's part",
       {"--pdf-style", "Default", "--jobs", "2"},
       "short:100@part-1",
       {"Letter_1-3.pdf"}},
      {"the join", {"--pdf-style", "Default", "--jobs", "2"}, "nospace@joined", {"Letter_1-3.pdf"}},
      {"the merged document", {"--document"}, "nospace@.qxp", {"Letter_1-3.qxp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = copyExample("letter");
    std::vector<std::string> run = {"run", dir + "/Letter.qxp", "--range", "1-3", "--yes"};
    run.insert(run.end(), c.options.begin(), c.options.end());
    auto first = runBrevora(run);
    ASSERT_EQ(first.status, 0) << first.err;
    std::vector<std::string> before;
    for (const std::string& r : c.results) before.push_back(readFile(dir + "/Brevora/" + r));
    setenv("BREVORA_WRITE_FAULT", c.fault, 1);
    auto r = runBrevora(run);
    unsetenv("BREVORA_WRITE_FAULT");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(dir + "/Brevora/"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.find("(No space left on device)") != std::string::npos ||
                r.err.find("(Input/output error)") != std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    std::vector<std::string> sorted = c.results;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(folderEntries(dir + "/Brevora"), sorted);
    for (std::size_t i = 0; i < c.results.size(); ++i)
      EXPECT_TRUE(readFile(dir + "/Brevora/" + c.results[i]) == before[i]) << c.results[i];
  }
}

// A read-only output folder, as a person who is not root meets it. Root
// writes into any folder, so as root the program runs as the user nobody,
// from a copy of it and its resources in a folder of nobody's (nobody may
// not enter the test's own folder, which may be 0700).
TEST(Run, AReadOnlyOutputFolderGivesOneMessage) {
  std::string as, bin = brevoraPath(), resources = sourcePath("resources"), home;
  std::string place = makeTempDir();
  if (geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr) << "no unprivileged user to run as";
    ASSERT_EQ(std::system("command -v runuser >/dev/null"), 0) << "runuser is missing";
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/brevora-user-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    place = pattern;
    fs::copy(bin, place + "/brevora");
    fs::copy(resources, place + "/resources", fs::copy_options::recursive);
    bin = place + "/brevora";
    resources = place + "/resources";
    as = "runuser -u nobody -- ";
    // A sanitizer build reads its leak suppressions as nobody too: from a
    // copy beside the program's, since the original may lie in a 0700 folder.
    if (const char* lsan = std::getenv("LSAN_OPTIONS")) {
      std::string options = lsan;
      const std::string key = "suppressions=";
      if (auto at = options.find(key); at != std::string::npos) {
        const auto end = options.find(':', at);
        const std::string file = options.substr(at + key.size(), end - at - key.size());
        fs::copy(file, place + "/leak-suppressions.txt");
        options.replace(at + key.size(), file.size(), place + "/leak-suppressions.txt");
      }
      as += "env LSAN_OPTIONS='" + options + "' ";
    }
  }
  home = place + "/home";
  fs::create_directories(home);
  for (const char* output : {"--pdf-style", "--document"}) {
    SCOPED_TRACE(output);
    const std::string dir = place + "/" + (output + 2);
    fs::copy(sourcePath("examples/letter"), dir, fs::copy_options::recursive);
    fs::remove_all(dir + "/Brevora");
    fs::create_directories(dir + "/Brevora");
    if (!as.empty()) {
      ASSERT_EQ(std::system(("chown -R nobody '" + place + "'").c_str()), 0);
    }
    ::chmod(place.c_str(), 0755);
    fs::permissions(dir + "/Brevora", fs::perms::owner_read | fs::perms::owner_exec);
    std::string run = as + "env HOME='" + home + "' XDG_CONFIG_HOME='" + home +
                      "/.config' XDG_DOCUMENTS_DIR='" + home + "' BREVORA_RESOURCES='" + resources +
                      "' '" + bin + "' run '" + dir + "/Letter.qxp' --range 1-3 --yes " + output;
    if (std::string(output) == "--pdf-style") run += " Default";
    int status = -1;
    const std::string err = shell(run + " 2>&1 >/dev/null", &status);
    fs::permissions(dir + "/Brevora", fs::perms::owner_all);
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("(Permission denied)"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(folderEntries(dir + "/Brevora"), std::vector<std::string>{});
  }
  if (!as.empty()) fs::remove_all(place);
}

// A run's outputs go into the folder --output-folder names, made when
// missing, for every kind of output; a folder that cannot be made is named
// with the option in one message, and nothing is written.
TEST(Run, EveryOutputGoesIntoTheOutputFolder) {
  const std::string dir = copyExample("letter");
  const std::string out = dir + "/../elsewhere";
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> files;
  } cases[] = {
      {{"--pdf-style", "Default"}, {"Letter_1-4.pdf"}},
      {{"--document"}, {"Letter_1-4.qxp"}},
      {{"--pdf-style", "Default", "--split", "2"}, {"Letter_1-2.pdf", "Letter_3-4.pdf"}},
      {{"--pdf-style", "Default", "--jobs", "2"}, {"Letter_1-4.pdf"}},
      {{"--pdf-style", "Default", "--shard", "1/2"}, {"Letter_1-4.part1-of-2.pdf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options[c.options.size() - 1]);
    fs::remove_all(out);
    std::vector<std::string> run = {"run",   dir + "/Letter.qxp", "--range", "1-4",
                                    "--yes", "--output-folder",   out};
    run.insert(run.end(), c.options.begin(), c.options.end());
    auto r = runBrevora(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(folderEntries(out), c.files);
    EXPECT_FALSE(fs::exists(dir + "/Brevora"));
  }
  // A folder inside a file cannot be made: the message names the option,
  // once.
  const std::string before = readFile(dir + "/Letter.qxp");
  auto r = runBrevora({"run", dir + "/Letter.qxp", "--pdf-style", "Default", "--yes",
                       "--output-folder", dir + "/Letter.qxp/out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("could not be created: " + dir + "/Letter.qxp/out ("), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("); name another with --output-folder DIR\n"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_TRUE(readFile(dir + "/Letter.qxp") == before);
}

// A run that fails keeps nothing it chose: the project is not saved with
// the data file of the failed run; the same run that succeeds saves it.
TEST(Run, AFailedRunDoesNotSaveTheProject) {
  const std::string dir = copyExample("letter");
  fs::copy(dir + "/addresses.csv", dir + "/other.csv");
  const std::string before = readFile(dir + "/Letter.qxp");
  const std::vector<std::string> run = {
      "run", dir + "/Letter.qxp", "--data", dir + "/other.csv", "--pdf-style", "Default", "--yes"};
  setenv("BREVORA_WRITE_FAULT", "nospace@Brevora/", 1);
  auto failed = runBrevora(run);
  unsetenv("BREVORA_WRITE_FAULT");
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(readFile(dir + "/Letter.qxp") == before);
  auto ran = runBrevora(run);
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(runBrevora({"info", dir + "/Letter.qxp"}).out.find("other.csv"), std::string::npos);
}
