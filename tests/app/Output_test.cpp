// End-to-end tests of brevora export, preview, print and styles on the
// examples and on a small hand-written project, checked with qpdf,
// pdftotext and ghostscript.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <tuple>

#include "app/RunBrevora.h"

using namespace testing_app;

namespace {

// Three pages: page 1 with a printed and a suppressed text, page 2 with only
// a suppressed coloured box, page 3 with a red box. A style without blank pages.
const char kProject[] = R"XML(<?xml version="1.0" encoding="UTF-8"?>
<project version="1">
  <outputStyle name="No blanks" kind="pdf">
    <PDFSettings><PageOptions><IncludeBlankPages>0</IncludeBlankPages></PageOptions></PDFSettings>
  </outputStyle>
  <layout name="Sheets" pageWidth="300" pageHeight="200">
    <story id="1"><run>Printed on page one</run></story>
    <story id="2"><run>Never printed</run></story>
    <spread pages="1">
      <box id="1" kind="text" top="20" left="20" bottom="60" right="280" story="1" />
      <box id="2" kind="text" top="100" left="20" bottom="140" right="280" story="2" noprint="1" />
    </spread>
    <spread pages="1">
      <box id="3" kind="none" top="20" left="20" bottom="60" right="280" noprint="1">
        <background colour="2" />
      </box>
    </spread>
    <spread pages="1">
      <box id="4" kind="none" top="50" left="50" bottom="100" right="100">
        <background colour="7" shade="1" opacity="1" />
      </box>
    </spread>
  </layout>
</project>
)XML";

// Each test runs the real brevora program on files in a folder of its own and then judges what
// comes back: exit status, standard output and error, and the written file as poppler, qpdf or
// ghostscript reads it. gtest builds a fresh fixture per test, so a file one test leaves behind
// can't satisfy or upset another. Throughout, status 1 means a well-formed command that failed,
// and status 2 a command line that was itself wrong.
class OutputCommands : public ::testing::Test {
 protected:
  // dir has to be set first: project and every path made by at() are built from it.
  void SetUp() override {
    dir = makeTempDir();
    project = dir + "/Sheets.qxp";
    writeFile(project, kProject);
  }
  std::string at(const std::string& name) const { return dir + "/" + name; }
  // The path is put between single quotes for the shell, so it must not contain one itself. The
  // closing "-" makes pdftotext print the text instead of writing a file beside the PDF.
  std::string text(const std::string& pdf) { return shell("pdftotext -q '" + pdf + "' -"); }
  std::string dir, project;
};

// Checks the letter in three ways, each catching what the others miss: the order of the extracted
// text, the coordinates of single words, and the colour of pixels on the rendered page. The
// example is used in place, not copied, so its bytes are read first and compared again at the end.
TEST_F(OutputCommands, ExportWritesTheLetterAsItStands) {
  const std::string pdf = at("Letter.pdf");
  const std::string before = readFile(sourcePath("examples/letter/Letter.qxp"));
  auto r = runBrevora(
      {"export", sourcePath("examples/letter/Letter.qxp"), "--pdf-style", "Default", "-o", pdf});
  ASSERT_EQ(r.status, 0) << r.err;
  // One page is reported in the singular; the three-page sheets elsewhere expect "3 pages".
  EXPECT_EQ(r.out, pdf + ": 1 page\n");
  EXPECT_TRUE(qpdfCheck(pdf));
  const std::string t = text(pdf);
  // Reading order: the address block before the body, the body's paragraphs in order.
  const auto address = t.find("<<Street>>"), heading = t.find("Your new customer card"),
             regards = t.find("Kind regards");
  ASSERT_NE(address, std::string::npos) << t;
  ASSERT_NE(heading, std::string::npos);
  ASSERT_NE(regards, std::string::npos);
  EXPECT_LT(address, heading);
  EXPECT_LT(heading, regards);

  // The texts stand in their boxes: each word's top left corner, in points
  // from the page's top left, lies just inside its box.
  int status = -1;
  // With -bbox, pdftotext prints one element per word with its xMin, yMin, xMax and yMax, which
  // the regular expressions below pick apart.
  const std::string boxes = shell("pdftotext -q -bbox '" + pdf + "' -", &status);
  struct Word {
    const char* word;
    double left, top;  // of its box
  } words[] = {{"Your", 70.866, 300}, {"Dear", 70.866, 300}};
  for (const Word& w : words) {
    SCOPED_TRACE(w.word);
    std::smatch m;
    // The search takes the first match on the page. The "<" straight after the word makes it match
    // whole words only, so "Your" does not match "Yours". The match results point into boxes,
    // which therefore has to outlive them.
    ASSERT_TRUE(std::regex_search(
        boxes, m,
        std::regex("xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\"[^>]*>" + std::string(w.word) + "<")))
        << boxes;
    // The text starts one point inside the box, so for a left edge of 70.866 an xMin from about
    // 70.37 to 73.37 passes. The top is looser: the word must begin within 45 points below the
    // box's top, here between 300 and 345.
    EXPECT_NEAR(std::stod(m[1]), w.left + 1, 1.5);
    EXPECT_GT(std::stod(m[2]), w.top);
    EXPECT_LT(std::stod(m[2]), w.top + 45);
  }
  // The date is right-aligned: it ends at its box's right edge (550) less the inset.
  std::smatch date;
  // The groups differ from those above: the first is yMin and the second xMax, because
  // right-aligned text is pinned by where it ends, not by where it starts.
  ASSERT_TRUE(std::regex_search(boxes, date,
                                std::regex("yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\"[^>]*>June<")));
  EXPECT_NEAR(std::stod(date[2]), 549, 0.5);
  EXPECT_GT(std::stod(date[1]), 270);
  EXPECT_LT(std::stod(date[1]), 270 + 45);

  // The colour band and the logo are drawn where the project puts them
  // (72 dpi: a pixel is a point).
  const std::string ppm = shell("pdftoppm -q -r 72 -singlefile '" + pdf + "'", &status);
  ASSERT_EQ(status, 0);
  // The header is exactly 15 bytes: 3 for "P6", 8 for the size and 4 for the maximum value,
  // newlines included. Both the offset 15 and the row width 596 used below depend on this check.
  ASSERT_EQ(ppm.compare(0, 15, "P6\n596 842\n255\n"), 0);
  // Hides the fixture's at() for the rest of this test. Pixels are three bytes each, row by row:
  // (5, 792) starts at 15 + (792 * 596 + 5) * 3 = 1416126. The cast to uint8_t matters where char
  // is signed, since 139 would otherwise be read as -117.
  auto at = [&](int x, int y) {
    const std::size_t i = 15 + (std::size_t(y) * 596 + std::size_t(x)) * 3;
    return std::tuple<int, int, int>(std::uint8_t(ppm[i]), std::uint8_t(ppm[i + 1]),
                                     std::uint8_t(ppm[i + 2]));
  };
  const std::tuple<int, int, int> brand{31, 111, 139}, white{255, 255, 255};
  // Lets each channel be off by up to 3, so a red of 31 accepts 28 to 34 and small rounding
  // differences in the rendered colour do no harm.
  auto near = [](std::tuple<int, int, int> a, std::tuple<int, int, int> b) {
    return std::abs(std::get<0>(a) - std::get<0>(b)) <= 3 &&
           std::abs(std::get<1>(a) - std::get<1>(b)) <= 3 &&
           std::abs(std::get<2>(a) - std::get<2>(b)) <= 3;
  };
  // The samples come in pairs, inside and just outside a shape: 786 and 810 lie four pixels beyond
  // the band's edges at 790 and 806. A band that is shifted or too thick fails on the white
  // points, not only on the coloured ones.
  EXPECT_TRUE(near(at(300, 798), brand));  // the band, 790 to 806
  EXPECT_TRUE(near(at(5, 792), brand));
  EXPECT_TRUE(near(at(300, 786), white));
  EXPECT_TRUE(near(at(300, 810), white));
  EXPECT_TRUE(near(at(440, 54), brand));  // the logo's disc, in its box at 410, 42.5
  EXPECT_TRUE(near(at(405, 54), white));
  EXPECT_TRUE(near(at(440, 102), white));
  // The project file is not changed by an export.
  EXPECT_EQ(readFile(sourcePath("examples/letter/Letter.qxp")), before);
}

// Page 2 of the sheets holds nothing but a suppressed box, so it comes out blank. Default keeps
// it, giving 3 pages, and "No blanks" drops it, giving 2.
TEST_F(OutputCommands, ExportFollowsTheStyleAndLeavesSuppressedBoxesOut) {
  struct Case {
    const char* style;
    int pages;
  } cases[] = {{"Default", 3}, {"No blanks", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    // Both rounds write to the same path, so the second count of 2 also shows that an existing
    // output file is replaced.
    const std::string pdf = at("out.pdf");
    auto r = runBrevora({"export", project, "--pdf-style", c.style, "-o", pdf});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pages(pdf), c.pages);
    EXPECT_NE(text(pdf).find("Printed on page one"), std::string::npos);
    EXPECT_EQ(text(pdf).find("Never printed"), std::string::npos);
    EXPECT_TRUE(qpdfCheck(pdf));
  }
  // A style called "Print" does exist, but it is of the print kind; the lookup has to go by kind
  // as well as by name. The refusal must also come before the output file is created.
  auto r = runBrevora({"export", project, "--pdf-style", "Print", "-o", at("x.pdf")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no PDF output style named \"Print\""), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(at("x.pdf")));
  // The folder "missing" is never made, so this is a failure to write, reported with status 1, and
  // not a usage error.
  r = runBrevora({"export", project, "-o", at("missing/x.pdf")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("could not be written"), std::string::npos) << r.err;
}

// At zoom 1 a point becomes a pixel, so the 300 x 200 page gives an image of that size. "150%" is
// the same as 1.5 and gives 450 x 300.
TEST_F(OutputCommands, PreviewDrawsThePageAtTheZoom) {
  struct Case {
    const char* zoom;
    unsigned width, height;
  } cases[] = {{"1", 300, 200}, {"2", 600, 400}, {"150%", 450, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zoom);
    const std::string png = at("page.png");
    auto r = runBrevora({"preview", project, "--page", "3", "--zoom", c.zoom, "--png", png});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = readFile(png);
    // 24 bytes reach to the end of the height: 8 of signature, 4 of chunk length, 4 of chunk type,
    // then width at 16 and height at 20. Stopping here keeps be32 from reading past the end of a
    // short file.
    ASSERT_GE(bytes.size(), 24u);
    ASSERT_EQ(bytes.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    // PNG stores its numbers with the highest byte first: 600 is 00 00 02 58, or 2 * 256 + 88.
    // Each byte goes through uint8_t so that a signed char can't spread its sign into the higher
    // bits.
    auto be32 = [&](std::size_t at) {
      return (unsigned(std::uint8_t(bytes[at])) << 24) |
             (unsigned(std::uint8_t(bytes[at + 1])) << 16) |
             (unsigned(std::uint8_t(bytes[at + 2])) << 8) | unsigned(std::uint8_t(bytes[at + 3]));
    };
    EXPECT_EQ(be32(16), c.width);
    EXPECT_EQ(be32(20), c.height);
  }
  // Page 4 is a valid number that this three-page project lacks, hence 1. A zoom of zero, a page
  // that isn't a number and a missing output are wrong whatever the project holds, hence 2.
  EXPECT_EQ(runBrevora({"preview", project, "--page", "4", "--png", at("p.png")}).status, 1);
  EXPECT_EQ(runBrevora({"preview", project, "--zoom", "0", "--png", at("p.png")}).status, 2);
  EXPECT_EQ(runBrevora({"preview", project, "--page", "x", "--png", at("p.png")}).status, 2);
  EXPECT_EQ(runBrevora({"preview", project}).status, 2);
}

TEST_F(OutputCommands, PreviewAsPdfIsTheRunsCopyOfTheRecord) {
  // Every page of the layout as it prints, through the host's export.
  const std::string sheets = at("sheets.pdf");
  auto all = runBrevora({"preview", project, "--pdf", sheets});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, sheets + ": 3 pages\n");
  EXPECT_TRUE(qpdfCheck(sheets));
  EXPECT_EQ(pages(sheets), 3);
  EXPECT_EQ(text(sheets).find("Never printed"), std::string::npos);
  EXPECT_NE(pageText(sheets, 1).find("Printed on page one"), std::string::npos);
  // Without a style the blank page stays, as just counted; naming "No blanks" drops it. The file
  // of the first preview is written over.
  auto blanks = runBrevora({"preview", project, "--pdf-style", "No blanks", "--pdf", sheets});
  ASSERT_EQ(blanks.status, 0) << blanks.err;
  EXPECT_EQ(pages(sheets), 2);

  // A badge of a record: the same text, pictures and background PDF as the
  // run's copy of that record.
  const std::string badges = copyExample("badges");
  // Each record is made twice, by preview and by a run over a range of that one record, and the
  // two PDFs are compared. Record 1 gives the range "1-1" and so the file Badges_1-1.pdf. The run
  // writes into a Brevora folder beside the project, which is why the example was copied.
  for (const char* record : {"1", "2"}) {
    SCOPED_TRACE(record);
    const std::string pdf = at(std::string("badge") + record + ".pdf");
    auto r = runBrevora({"preview", badges + "/Badges.qxp", "--record", record, "--pdf", pdf});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(qpdfCheck(pdf));
    const std::string range = std::string(record) + "-" + record;
    auto run = runBrevora({"run", badges + "/Badges.qxp", "--range", range, "--yes"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string ran = badges + "/Brevora/Badges_" + range + ".pdf";
    EXPECT_EQ(text(pdf), text(ran));
    const auto images = [](const std::string& f) {
      // awk skips the two heading lines of pdfimages and keeps page, width and height. Columns
      // such as object numbers may differ between two PDFs that show the same pictures, so they
      // are left out.
      return shell("pdfimages -list '" + f + "' | awk 'NR>2{print $1,$4,$5}'");
    };
    EXPECT_EQ(images(pdf), images(ran));
  }
  EXPECT_NE(text(at("badge1.pdf")).find("Ada Lindqvist"), std::string::npos);
  EXPECT_NE(text(at("badge2.pdf")).find("Bruno Carvalho"), std::string::npos);
  // The speaker's background PDF lies under record 1's badge only.
  const auto count = [](const std::string& t, const std::string& word) {
    // Stepping on by one character from each hit ends the loop once no hit is left; a word that is
    // absent counts as 0.
    int n = 0;
    for (auto i = t.find(word); i != std::string::npos; i = t.find(word, i + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(text(at("badge1.pdf")), "SPEAKER"), 2);

  struct Usage {
    std::vector<std::string> extra;
    const char* says;
  } usages[] = {
      {{"--pdf", at("x.pdf"), "--png", at("x.png")}, "not both"},
      {{"--pdf", at("x.pdf"), "-o", at("x.png")}, "not both"},
      {{"--pdf", at("x.pdf"), "--zoom", "2"}, "--zoom draws a PNG"},
      {{"--pdf", at("x.pdf"), "--page", "2"}, "--page draws a PNG"},
      {{"--pdf", at("x.pdf"), "--labels"}, "--labels draws a PNG"},
      {{"--pdf-style", "Default", "--png", at("x.png")}, "--pdf-style needs --pdf"},
      {{"--pdf", ""}, "missing --pdf"},
  };
  // Every row is added to the same valid start, "preview" and the project, so the added options
  // alone cause the error. The message must name the option at fault or the conflict, not merely
  // fail.
  for (const Usage& u : usages) {
    SCOPED_TRACE(u.says);
    std::vector<std::string> args = {"preview", project};
    args.insert(args.end(), u.extra.begin(), u.extra.end());
    auto r = runBrevora(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(u.says), std::string::npos) << r.err;
  }
  auto style = runBrevora({"preview", project, "--pdf-style", "Nope", "--pdf", at("x.pdf")});
  EXPECT_EQ(style.status, 1);
  EXPECT_NE(style.err.find("no PDF output style named \"Nope\""), std::string::npos);
  // The refused commands in the table above name this same x.pdf, so this one check covers them as
  // well as the unknown style.
  EXPECT_FALSE(std::filesystem::exists(at("x.pdf")));
}

// Ghostscript first interprets the whole file without a display, where a PostScript error gives a
// non-zero status. Only then is the text extracted, to see that the suppressed box stayed out here
// too.
TEST_F(OutputCommands, PrintWritesPostScriptForGhostscript) {
  const std::string ps = at("Sheets.ps");
  auto r = runBrevora({"print", project, "-o", ps});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, ps + ": 3 pages\n");
  int status = -1;
  // -dNOPAUSE and -dBATCH keep ghostscript from waiting for a key after a page or for input at its
  // prompt; without them the test could hang.
  shell("gs -q -dNODISPLAY -dBATCH -dNOPAUSE '" + ps + "' 2>&1", &status);
  EXPECT_EQ(status, 0);
  const std::string t = shell("ps2ascii '" + ps + "' 2>/dev/null", &status);
  EXPECT_NE(t.find("Printed on page one"), std::string::npos) << t;
  EXPECT_EQ(t.find("Never printed"), std::string::npos);
  EXPECT_EQ(runBrevora({"print", project}).status, 2);
}

// "No blanks" is defined in the project's own XML while "Print" is not, so finding both shows that
// the project's styles are listed along with the host's.
TEST_F(OutputCommands, StylesListTheHostsAndTheProjects) {
  auto r = runBrevora({"styles", project});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("No blanks"), std::string::npos);
  EXPECT_NE(r.out.find("IncludeBlankPages 0"), std::string::npos);
  EXPECT_NE(r.out.find("Print"), std::string::npos);
  r = runBrevora({"styles", sourcePath("examples/letter/Letter.qxp"), "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // rfind with position 0 can match only at the very start, so this is a "begins with" test. It
  // fixes the order of the first entry's leading keys but leaves the later settings free.
  EXPECT_EQ(r.out.rfind("[{\"name\":\"Default\",\"kind\":\"pdf\",\"includeBlankPages\":1,", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find("{\"name\":\"Print\",\"kind\":\"print\",\"settings\":"), std::string::npos);
  EXPECT_EQ(runBrevora({"styles", at("nothing.qxp")}).status, 1);
  EXPECT_EQ(runBrevora({"styles", project, "--bogus"}).status, 2);
}

TEST_F(OutputCommands, HelpOnEveryCommand) {
  for (const char* command : {"export", "preview", "print", "styles"}) {
    SCOPED_TRACE(command);
    auto r = runBrevora({command, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(std::string("usage: brevora ") + command, 0), 0u);
  }
}

// Overwriting an input would destroy the user's work, so inputs are recognised by the file they
// lead to and not by how the path is spelled. All files at risk are copies in temporary folders,
// and their contents are read beforehand for comparison.
TEST_F(OutputCommands, AnOutputNamingAnInputIsRefusedBeforeAnythingIsWritten) {
  const std::string link = at("link.qxp");
  // A second name for the project. It is used both as the output of a command that reads the
  // project and as the project of a command that writes to the real file.
  std::filesystem::create_symlink(project, link);
  // The letter reads its data file when a record is drawn.
  const std::string letter = at("Letter.qxp"), data = at("addresses.csv");
  writeFile(letter, readFile(sourcePath("examples/letter/Letter.qxp")));
  writeFile(data, readFile(sourcePath("examples/letter/addresses.csv")));
  // The pictures a page shows: the letter's logo, and a badge's photo once
  // its record is drawn.
  const std::string logo = at("logo.png");
  writeFile(logo, readFile(sourcePath("examples/letter/logo.png")));
  const std::string badges = copyExample("badges");
  const std::string photo = badges + "/photos/ada.png";
  const std::string before = readFile(project), dataBefore = readFile(data);
  const std::string logoBefore = readFile(logo), photoBefore = readFile(photo);
  const std::string input = "is one of the command's inputs";
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // The inputs reach beyond the project file to what it draws on: the data file, the letter's
  // logo, and a photo and a background PDF that only come into play with record 1. The folder case
  // is refused too, but with a message of its own.
  const std::vector<Case> cases = {
      {{"export", project, "-o", project}, input},
      {{"export", project, "-o", link}, input},
      {{"export", link, "--output", at("./Sheets.qxp")}, input},
      {{"print", project, "-o", project}, input},
      {{"preview", project, "--png", project}, input},
      {{"preview", project, "-o", link}, input},
      {{"preview", letter, "--record", "1", "--data", data, "-o", data}, input},
      {{"export", project, "-o", dir}, dir + ": is a folder"},
      {{"preview", letter, "--png", logo}, input},
      {{"export", letter, "-o", logo}, input},
      {{"print", letter, "-o", logo}, input},
      {{"preview", badges + "/Badges.qxp", "--record", "1", "--png", photo}, input},
      {{"preview", project, "--pdf", link}, input},
      {{"preview", letter, "--record", "2", "--pdf", logo}, input},
      {{"preview", badges + "/Badges.qxp", "--record", "1", "--pdf",
        badges + "/backgrounds/speaker.pdf"},
       input},
  };
  // Every input is compared again after each case, so damage is reported under the command that
  // caused it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    auto r = runBrevora(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(readFile(project), before);
    EXPECT_EQ(readFile(data), dataBefore);
    EXPECT_EQ(readFile(logo), logoBefore);
    EXPECT_EQ(readFile(photo), photoBefore);
    // Comparing contents would not notice the link being replaced by a regular file with the same
    // bytes, so the link itself is checked.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
  }
}

TEST_F(OutputCommands, DashWritesToStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string starts;
  };
  const std::vector<Case> cases = {
      {{"export", project, "-o", "-"}, "%PDF-"},
      {{"print", project, "-o", "-"}, "%!PS-Adobe"},
      {{"preview", project, "-o", "-"}, "\x89PNG\r\n\x1a\n"},
      {{"preview", project, "--png", "-"}, "\x89PNG\r\n\x1a\n"},
  };
  // The output must begin with the format's own signature, so a progress or page-count line
  // printed ahead of it would fail the test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto r = runBrevora(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.compare(0, c.starts.size(), c.starts), 0);
    EXPECT_FALSE(std::filesystem::exists(at("-")));
  }
  // What went to standard output is the whole file.
  const std::string pdf = at("piped.pdf");
  // A correct beginning doesn't show that the rest arrived. Saving the captured bytes and having
  // qpdf read them catches output that was cut short or mixed with other text.
  writeFile(pdf, runBrevora({"export", project, "-o", "-"}).out);
  EXPECT_TRUE(qpdfCheck(pdf));
  EXPECT_EQ(pages(pdf), 3);
}

// 19200 x 12800 is about 246 million pixels, far over the limit of 64 million used below. The zoom
// suggested in the message is then tested from both sides: it must fit, and 0.01 more must not.
TEST_F(OutputCommands, PreviewRefusesAnImageTooLargeAndNamesTheLargestZoomThatFits) {
  // 300 x 200 points: at 64 the page would be 19200 x 12800 pixels.
  auto r = runBrevora({"preview", project, "--zoom", "64", "--png", at("big.png")});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(std::filesystem::exists(at("big.png")));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex("the largest zoom that fits is ([0-9.]+)")))
      << r.err;
  EXPECT_NE(r.err.find("19200 x 12800 pixels"), std::string::npos) << r.err;
  const double z = std::stod(m[1]);
  // Taking off 1e-6 before rounding up keeps a product that lands a hair above a whole number from
  // gaining a pixel. For this page the area decides, not the side length: 32.65 gives 9795 x 6530,
  // just under 64 million, while 32.66 gives 9798 x 6532, just over.
  auto fits = [](double zoom) {
    const double w = std::ceil(300 * zoom - 1e-6), h = std::ceil(200 * zoom - 1e-6);
    return w <= 32767 && h <= 32767 && w * h <= 64e6;
  };
  EXPECT_TRUE(fits(z)) << z;
  EXPECT_FALSE(fits(z + 0.01)) << z;
}

// Something missing from the output is a warning, not a failure, so the status stays 0. Standard
// error is compared as a whole: boxes 2 and 5, which are fine, must not be mentioned, and the
// warnings must come in the order shown.
TEST_F(OutputCommands, ExportAndListMergeReportWhatTheOutputLacks) {
  // This file exists but is no picture, whereas gone.png is never created. The two cases have to
  // give different messages.
  writeFile(at("broken.png"), "not a picture at all");
  writeFile(at("good.png"), readFile(sourcePath("examples/letter/logo.png")));
  writeFile(at("Report.qxp"), R"XML(<?xml version="1.0" encoding="UTF-8"?>
<project version="1">
  <layout name="Report" pageWidth="300" pageHeight="200">
    <story id="1"><run size="30">Far too much text for such a small box</run></story>
    <story id="2"><run>fits</run></story>
    <spread pages="1">
      <box id="1" kind="text" top="20" left="20" bottom="40" right="100" story="1" />
      <box id="2" kind="text" top="50" left="20" bottom="90" right="280" story="2" />
      <box id="5" kind="picture" top="100" left="150" bottom="150" right="200">
        <picture path="good.png" fit="2" fitOption="1" />
      </box>
    </spread>
    <spread pages="1">
      <box id="3" kind="picture" top="100" left="20" bottom="150" right="100">
        <picture path="gone.png" fit="2" fitOption="1" />
      </box>
      <box id="4" kind="picture" top="100" left="120" bottom="150" right="200">
        <picture path="broken.png" fit="2" fitOption="1" />
      </box>
      <box id="6" kind="picture" top="10" left="10" bottom="50" right="50" noprint="1">
        <picture path="gone.png" fit="2" fitOption="1" />
      </box>
    </spread>
  </layout>
</project>
)XML");
  auto r = runBrevora({"export", at("Report.qxp"), "-o", at("r.pdf")});
  EXPECT_EQ(r.status, 0) << r.err;
  // Box 6 has a missing picture as well, but it is marked noprint and so takes nothing away from
  // the export.
  EXPECT_EQ(r.err,
            "brevora export: warning: box #1 on page 1: text overset\n"
            "brevora export: warning: box #3 on page 2: picture " +
                at("gone.png") +
                " is missing\n"
                "brevora export: warning: box #4 on page 2: picture " +
                at("broken.png") + " cannot be decoded (not a picture format the host reads)\n");
  EXPECT_TRUE(qpdfCheck(at("r.pdf")));
  // A preview names what its page lacks, boxes that do not print too.
  r = runBrevora({"preview", at("Report.qxp"), "--page", "2", "--png", at("r.png")});
  EXPECT_EQ(r.status, 0) << r.err;
  // Only page 2 is drawn, so the overset text on page 1 isn't reported, while box 6 now is.
  EXPECT_EQ(r.err, "brevora preview: warning: box #3 on page 2: picture " + at("gone.png") +
                       " is missing\n"
                       "brevora preview: warning: box #4 on page 2: picture " +
                       at("broken.png") +
                       " cannot be decoded (not a picture format the host reads)\n"
                       "brevora preview: warning: box #6 on page 2: picture " +
                       at("gone.png") + " is missing\n");

  // A list merge that overflows its box says so too. (The palette, opened
  // on the layout first, says that the layout's own data file is not there.)
  const std::string letter = at("Letter.qxp");
  // The letter is copied without its addresses.csv, which gives the first of the two messages
  // expected below. The merge itself reads the example's file through --data and still succeeds.
  writeFile(letter, readFile(sourcePath("examples/letter/Letter.qxp")));
  writeFile(at("logo.png"), readFile(sourcePath("examples/letter/logo.png")));
  r = runBrevora(
      {"list-merge", letter, "--box", "4", "--data", sourcePath("examples/letter/addresses.csv")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "brevora list-merge: The file could not be found.\n  " + at("addresses.csv") +
                       "\nbrevora list-merge: warning: box #4 on page 1: text overset\n");
}

TEST_F(OutputCommands, TheTicketsExampleExportsWithoutDuplicatedResourceNames) {
  // Four tickets with the same text on one page: the text is drawn once
  // and replayed, each resource named once.
  const std::string pdf = at("Tickets.pdf");
  auto r = runBrevora({"export", sourcePath("examples/tickets/Tickets.qxp"), "-o", pdf});
  ASSERT_EQ(r.status, 0) << r.err;
  int status = -1;
  // qpdf reports warnings on standard error, so the streams are joined to make them searchable. It
  // also exits with a non-zero status when there are only warnings, so the status check covers
  // those too.
  const std::string check = shell("qpdf --check '" + pdf + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << check;
  EXPECT_EQ(check.find("duplicated key"), std::string::npos) << check;
}

}  // namespace
