// End-to-end tests of brevora new: every template is made, checked and run
// with the bundled example data on the papers it is made for, and its output
// pages are read back (pdftotext positions, pdftoppm pixels); headers in
// English, German and French name the address's placeholders; artwork from a
// PDF lies under every page; bad input is refused with nothing written.

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "app/RunBrevora.h"
#include "scripting/WorkbookFiles.h"

using namespace testing_app;

namespace {

// Points in a millimetre: 72 points to the inch, 25.4 mm to the inch, so about 2.835. Word
// positions are in points, and with these two factors the expected areas can be written in the
// units of the paper.
constexpr double kMm = 72.0 / 25.4;
constexpr double kIn = 72.0;

// Whether the word lies inside the rectangle (points).
void expectInside(const Word& w, double left, double top, double right, double bottom) {
  // Touching the edge counts as inside. The four checks do not stop the test, so a misplaced word
  // reports each side on which it sticks out.
  EXPECT_GE(w.xMin, left) << w.text;
  EXPECT_GE(w.yMin, top) << w.text;
  EXPECT_LE(w.xMax, right) << w.text;
  EXPECT_LE(w.yMax, bottom) << w.text;
}

using Rgb = std::tuple<int, int, int>;

// The colour of the pixel at (x, y) points of a page drawn at 72 dpi.
Rgb pixel(const std::string& pdf, int page, int x, int y) {
  const std::string n = std::to_string(page);
  int status = -1;
  // At 72 dpi one pixel is one point, so x and y serve directly as pixel indexes. No output name
  // is given, so the image comes back on standard output.
  const std::string ppm =
      shell("pdftoppm -q -r 72 -f " + n + " -l " + n + " -singlefile '" + pdf + "'", &status);
  EXPECT_EQ(status, 0);
  int width = 0, height = 0, consumed = 0;
  // Only the two %d conversions count towards the result, hence 2; %n stores how much text was
  // read without being counted. The fixed 255 means that each channel is one byte. A position
  // outside the page is reported here instead of being read past the end of the image.
  if (std::sscanf(ppm.c_str(), "P6 %d %d 255%n", &width, &height, &consumed) != 2 || x >= width ||
      y >= height) {
    ADD_FAILURE() << "no pixel " << x << "," << y << " on page " << page;
    return {};
  }
  // One whitespace byte separates the header from the pixels, which follow row by row at three
  // bytes each. On a page 400 wide, pixel (5, 5) starts (5 * 400 + 5) * 3 = 6015 bytes into the
  // pixel data.
  const std::size_t i = std::size_t(consumed + 1) + (std::size_t(y) * width + x) * 3;
  // char may be signed, in which case a channel value such as 199 would turn negative without the
  // cast.
  return {std::uint8_t(ppm[i]), std::uint8_t(ppm[i + 1]), std::uint8_t(ppm[i + 2])};
}

// Each channel may be off by 4, which leaves room for rounding when the page is drawn but still
// tells the test colours apart.
void expectColour(Rgb got, Rgb want) {
  EXPECT_NEAR(std::get<0>(got), std::get<0>(want), 4);
  EXPECT_NEAR(std::get<1>(got), std::get<1>(want), 4);
  EXPECT_NEAR(std::get<2>(got), std::get<2>(want), 4);
}

// The PDF a run wrote (the path it printed).
std::string runProject(const std::string& project) {
  // The command's whole output is taken as the path, less line ends and blanks at its end. A
  // failed run is recorded but does not stop the test here, so callers assert that the path is not
  // empty before they open it.
  auto r = runBrevora({"run", project});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string path = r.out;
  while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
  return path;
}

// "<<Name>>" as the project file writes it.
std::string escaped(std::string text) {
  std::string out;
  // Only the angle brackets change: <<Ort>> becomes &lt;&lt;Ort&gt;&gt;. Other characters pass
  // through as they are.
  for (char c : text) out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
  return out;
}

// One row of the table: what to pass to new, what check and run must then report, and a function
// that looks at the finished pages. The rows differ in expected places and counts, while the steps
// are the same for all of them.
struct TemplateCase {
  const char* what;
  const char* example;  // the example folder the project is made in
  std::vector<std::string> args;
  // Not 0 in every row: the badge data lacks a photo, which check reports with status 1.
  int checkStatus;
  const char* checkSays;
  int runPages;
  // Gets the path of the PDF. It uses checks that do not stop the test, so several misplaced words
  // of one row are reported together.
  std::function<void(const std::string& pdf)> readBack;
};

TEST(NewTemplate, IsCheckedRunAndReadBackWithTheExampleData) {
  const std::vector<TemplateCase> cases = {
      {"letter on A4: the address in DIN 5008 form B's field",
       "letter",
       {"--template", "letter", "--data", "addresses.csv", "--fold-marks"},
       0,
       "no problems",
       20,
       [](const std::string& pdf) {
         // The field runs from 20 to 105 mm across and from 45 to 90 mm down. Page n carries
         // record n, and the titles of the first three records differ, so a page with the wrong
         // record would show. Only the first entry spells out std::pair; the others take its type.
         for (auto [page, first] : {std::pair{1, "Herr"}, {2, "Frau"}, {3, "Madame"}})
           expectInside(wordOn(pdf, page, first), 20 * kMm, 45 * kMm, 105 * kMm, 90 * kMm);
         // The salutation takes the record's name.
         EXPECT_NE(pageText(pdf, 2).find("Dear Frau Anna Sch"), std::string::npos);
         // Empty address lines go: record 1 has no company, so its street
         // follows the name line directly.
         const Word name = wordOn(pdf, 1, "Herr"), street = wordOn(pdf, 1, "Hauptstraße");
         // Measured from top to top in points. 16 leaves room for one line step; an empty company
         // line left between the two would push the street further down.
         EXPECT_LT(street.yMin - name.yMin, 16);
         // The date is right-aligned to the text column (190 mm less the inset).
         EXPECT_NEAR(wordOn(pdf, 1, "2027").xMax, 190 * kMm - 1, 1.5);
         // The body's first line is justified to the full width.
         const Word first = wordOn(pdf, 1, "This");
         // The line is rebuilt from single words: those whose top lies within half a point of the
         // word "This" belong to it, and the largest right edge is where the line ends. For
         // justified text that is the column's edge, 190 mm less one point, about 537.6 points.
         double right = 0;
         for (const auto& w : words(pdf, 1))
           if (std::fabs(w.yMin - first.yMin) < 0.5) right = std::max(right, w.xMax);
         EXPECT_NEAR(right, 190 * kMm - 1, 1.5);
       }},
      {"letter on Letter: the address in a #10 envelope's window",
       "letter",
       {"--template", "letter", "--paper", "Letter", "--data", "addresses.csv"},
       0,
       "no problems",
       20,
       [](const std::string& pdf) {
         // In points the window runs from 27 to 351 across and from about 147 to 228 down. Pages 1
         // and 4 are looked at, so a later record is covered as well.
         for (auto [page, first] : {std::pair{1, "Herr"}, {4, "Monsieur"}})
           expectInside(wordOn(pdf, page, first), 0.375 * kIn, 2.04 * kIn, 4.875 * kIn,
                        3.167 * kIn);
         // The column ends 7.5 inches from the left, one inch short of the paper's 8.5 inch width.
         // Less the one point inset that is 539 points.
         EXPECT_NEAR(wordOn(pdf, 1, "2027").xMax, 7.5 * kIn - 1, 1.5);
       }},
      {"labels, an A4 preset: records in reading order",
       "letter",
       {"--template", "labels", "--preset", "a4-3x8-70x36", "--data", "addresses.csv"},
       0,
       "no problems",
       1,
       [](const std::string& pdf) {
         // Three columns of 70 mm fill the 210 mm width, and eight rows of 36 mm leave 9 mm of the
         // height, so the first row starts at 4.5 mm. Monsieur belongs to record 4, which opens
         // the second row at 40.5 mm; filling by columns would put it elsewhere.
         expectInside(wordOn(pdf, 1, "Herr"), 0, 4.5 * kMm, 70 * kMm, 40.5 * kMm);
         expectInside(wordOn(pdf, 1, "Frau"), 70 * kMm, 4.5 * kMm, 140 * kMm, 40.5 * kMm);
         expectInside(wordOn(pdf, 1, "Monsieur"), 0, 40.5 * kMm, 70 * kMm, 76.5 * kMm);
         // The address is centred on the label from top to bottom.
         const double top = wordOn(pdf, 1, "Herr").yMin,
                      bottom = wordOn(pdf, 1, "Deutschland").yMax;
         // The label's middle is 4.5 + 18 = 22.5 mm from the top of the sheet. The first and last
         // lines of the address must lie evenly around it, within 3 points.
         EXPECT_NEAR((top + bottom) / 2, 22.5 * kMm, 3);
       }},
      {"labels, a Letter preset in inches",
       "letter",
       {"--template", "labels", "--preset", "letter-3x10-2.625x1in", "--data", "addresses.csv"},
       0,
       "no problems",
       1,
       [](const std::string& pdf) {
         // The columns are 2.75 inches apart and the labels 2.625 wide, which leaves a gap of an
         // eighth of an inch. The second label therefore starts at 0.1875 + 2.75 = 2.9375 inches.
         expectInside(wordOn(pdf, 1, "Herr"), 0.1875 * kIn, 0.5 * kIn, 2.8125 * kIn, 1.5 * kIn);
         expectInside(wordOn(pdf, 1, "Frau"), 2.9375 * kIn, 0.5 * kIn, 5.5625 * kIn, 1.5 * kIn);
       }},
      {"labels of its own size on A5, centred, with gaps",
       "letter",
       {"--template", "labels", "--paper", "A5", "--sheet", "2x3", "--label", "60x50", "--pitch",
        "65x55", "--data", "addresses.csv"},
       0,
       "no problems",
       4,
       [](const std::string& pdf) {
         // Two labels at a pitch of 65 mm span 65 + 60 = 125 mm, so centring on 148 mm leaves 11.5
         // mm at the left. Three rows span 2 * 55 + 50 = 160 mm, which leaves 25 mm above. Six
         // labels to a sheet put 20 records on 4 pages.
         expectInside(wordOn(pdf, 1, "Herr"), 11.5 * kMm, 25 * kMm, 71.5 * kMm, 75 * kMm);
         expectInside(wordOn(pdf, 1, "Frau"), 76.5 * kMm, 25 * kMm, 136.5 * kMm, 75 * kMm);
       }},
      {"labels on Letter placed by margins in inches",
       "letter",
       {"--template", "labels", "--paper", "Letter", "--sheet", "2x5", "--label", "4x2in",
        "--pitch", "4.1875x2in", "--margins", "0.5,0.15625in", "--data", "addresses.csv"},
       0,
       "no problems",
       2,
       [](const std::string& pdf) {
         // --margins gives the top first and then the left, and the unit at the end holds for both
         // numbers. The second column starts at 0.15625 + 4.1875 = 4.34375 inches.
         expectInside(wordOn(pdf, 1, "Herr"), 0.15625 * kIn, 0.5 * kIn, 4.15625 * kIn, 2.5 * kIn);
         expectInside(wordOn(pdf, 1, "Frau"), 4.34375 * kIn, 0.5 * kIn, 8.34375 * kIn, 2.5 * kIn);
       }},
      {"tickets on A4, cut and stack",
       "tickets",
       {"--template", "tickets", "--data", "tickets.csv"},
       0,
       "no problems",
       4,
       [](const std::string& pdf) {
         // 2 x 5 tickets of 95 x 55 mm, 10 mm and 11 mm from the edges; 40
         // records on 4 sheets: the second ticket of sheet 1 is record 5.
         expectInside(wordOn(pdf, 1, "0001"), 10 * kMm, 11 * kMm, 105 * kMm, 66 * kMm);
         // With 4 sheets, place p of sheet s holds record (p - 1) * 4 + s, so place 2 of sheet 1
         // is record 5. Cut and stacked, each pile is then in order and the piles can be put on
         // top of one another.
         expectInside(wordOn(pdf, 1, "0005"), 105 * kMm, 11 * kMm, 200 * kMm, 66 * kMm);
         expectInside(wordOn(pdf, 2, "0002"), 10 * kMm, 11 * kMm, 105 * kMm, 66 * kMm);
       }},
      {"tickets of a given size on Letter",
       "tickets",
       {"--template", "tickets", "--paper", "Letter", "--grid", "1x4", "--size", "170x60mm",
        "--data", "tickets.csv"},
       0,
       "no problems",
       10,
       [](const std::string& pdf) {
         // The grid of 170 x 240 mm is centred on the sheet. 40 records at four to a sheet make 10
         // pages, so the second place of page 1 holds record 11, expected one ticket height
         // further down.
         const double left = (8.5 * kIn - 170 * kMm) / 2, top = (11 * kIn - 240 * kMm) / 2;
         expectInside(wordOn(pdf, 1, "0001"), left, top, left + 170 * kMm, top + 60 * kMm);
         expectInside(wordOn(pdf, 1, "0011"), left, top + 60 * kMm, left + 170 * kMm,
                      top + 120 * kMm);
       }},
      {"badges on A6: photo, name, colour band",
       "badges",
       {"--template", "badges", "--data", "badges.csv"},
       1,
       "1 problem in 1 record (1 picture)",  // the example's own missing photo
       6,
       [](const std::string& pdf) {
         // The name's place is a share of the card's height: 55 to 66 percent of 148 mm, about 81
         // to 98 mm down. Its first and last words must lie evenly around 52.5 mm, the middle of
         // the 105 mm width.
         const Word first = wordOn(pdf, 1, "Ada"), last = wordOn(pdf, 1, "Lindqvist");
         expectInside(first, 0, 0.55 * 148 * kMm, 105 * kMm, 0.66 * 148 * kMm);
         EXPECT_NEAR((first.xMin + last.xMax) / 2, 52.5 * kMm, 2);
         EXPECT_NE(pageText(pdf, 1).find("Nordlys Software"), std::string::npos);
         // Record 1's band value Keynote is the layout's first band colour.
         expectColour(pixel(pdf, 1, 5, 5), {199, 41, 56});
         // The photo is drawn in the middle of the page, not left white.
         EXPECT_NE(pixel(pdf, 1, int(52.5 * kMm), int(0.36 * 148 * kMm)), Rgb(255, 255, 255));
       }},
      {"badges on a landscape card in inches",
       "badges",
       {"--template", "badges", "--paper", "4x3in", "--data", "badges.csv"},
       1,
       "1 problem in 1 record (1 picture)",
       6,
       [](const std::string& pdf) {
         // The landscape card puts the name at 50 to 70 percent of its height, 1.5 to 2.1 inches
         // down, and not at the shares used on the upright one.
         expectInside(wordOn(pdf, 3, "Marchand"), 0, 0.5 * 3 * kIn, 4 * kIn, 0.7 * 3 * kIn);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets a fresh copy of its example, so nothing that one row's project saves can
    // affect the next.
    const std::string dir = copyExample(c.example);
    const std::string project = dir + "/Made.qxp";
    std::vector<std::string> args = {"new", project};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Data paths count from the working folder; the example's folder here.
    for (auto& a : args)
      if (a.size() > 4 && a.compare(a.size() - 4, 4, ".csv") == 0) a = dir + "/" + a;
    auto made = runBrevora(args);
    // Without a project the later steps have nothing to work on. A failed assertion ends the whole
    // test, so the remaining rows are not run either.
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.out.find("next: brevora run "), std::string::npos) << made.out;
    auto check = runBrevora({"check", project});
    // The status is compared with the row's own value. The badge rows expect 1 here and must still
    // run afterwards, so a missing picture is reported but does not block the output.
    EXPECT_EQ(check.status, c.checkStatus) << check.out << check.err;
    EXPECT_NE(check.out.find(c.checkSays), std::string::npos) << check.out << check.err;
    const std::string pdf = runProject(project);
    ASSERT_FALSE(pdf.empty());
    EXPECT_TRUE(qpdfCheck(pdf));
    EXPECT_EQ(pages(pdf), c.runPages);
    c.readBack(pdf);
  }
}

TEST(NewTemplate, NamesTheAddressAfterTheDataHeader) {
  // header is the whole data file: the header line and one record. lines and salutation are what
  // the letter must then contain, with the columns spelled exactly as in the header.
  struct Case {
    const char* what;
    const char* file;
    std::string header;
    std::vector<std::string> lines;  // the address block's paragraphs, in order
    std::string salutation;
  };
  // The salutation depends on the columns found. A title with separate first and last names gives
  // title and last name; a title with one full name gives both; without a title the first and last
  // names are used. If nothing is recognised, the neutral form is used and the address block lists
  // every column.
  const std::vector<Case> cases = {
      {"German",
       "kunden.csv",
       "Anrede;Vorname;Nachname;Firma;Straße;PLZ;Ort;Land\nHerr;Jan;Roth;;Weg 1;10115;Berlin;DE\n",
       {"<<Anrede >><<Vorname >><<Nachname>>", "<<Firma>>", "<<Straße>>", "<<PLZ >><<Ort>>",
        "<<Land>>"},
       "Dear <<Anrede >><<Nachname>>,"},
      {"French, accents and spaces",
       "clients.csv",
       "Civilité,Nom complet,Société,Rue,Code postal,Ville,Pays\nM.,Luc Blanc,,1 rue,75001,Paris,"
       "France\n",
       {"<<Civilité >><<Nom complet>>", "<<Société>>", "<<Rue>>", "<<Code postal >><<Ville>>",
        "<<Pays>>"},
       "Dear <<Civilité >><<Nom complet>>,"},
      {"English in tabs, any case",
       "people.tsv",
       "FIRST NAME\tlast_name\tCompany Name\tStreet Address\tZip Code\tTown\tState\n"
       "Ann\tLee\t\t1 Main St\t12345\tSpringfield\tIL\n",
       {"<<FIRST NAME >><<last_name>>", "<<Street Address>>", "<<Zip Code >><<Town>>", "<<State>>"},
       "Dear <<FIRST NAME >><<last_name>>,"},
      {"nothing recognised: every column",
       "orders.csv",
       "Kundennummer;Betrag;Datum\n17;12,50;1.2.2027\n",
       {"<<Kundennummer>>", "<<Betrag>>", "<<Datum>>"},
       "Dear Sir or Madam,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = makeTempDir();
    writeFile(dir + "/" + c.file, c.header);
    const std::string project = dir + "/Letter.qxp";
    auto r = runBrevora({"new", project, "--template", "letter", "--data", dir + "/" + c.file});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = readFile(project);
    // Carried from one line to the next, so the paragraphs must appear in the given order and not
    // just somewhere in the file.
    std::size_t at = 0;
    for (const auto& line : c.lines) {
      // The closing tag is part of the search, so nothing may follow the last placeholder of a
      // paragraph. If a line is missing, at becomes npos and the lines after it are reported as
      // missing too.
      at = text.find(escaped(line) + "</run>", at);
      EXPECT_NE(at, std::string::npos) << line;
    }
    EXPECT_NE(text.find(escaped(c.salutation)), std::string::npos) << c.salutation;
    auto check = runBrevora({"check", project});
    // A clean check shows that the placeholders written into the letter can be filled from the
    // data file.
    EXPECT_EQ(check.status, 0) << check.out << check.err;
  }
}

TEST(NewTemplate, ReadsAWorkbookHeaderAndStoresItsPathRelativeToTheProject) {
  using namespace workbook_files;
  const std::string dir = makeTempDir();
  // The workbook goes into a subfolder, so the stored path must keep the folder part and not just
  // the file's name.
  std::filesystem::create_directories(dir + "/data");
  ASSERT_TRUE(
      writeZip(dir + "/data/People.xlsx",
               workbookParts(
                   {{"People", sheetXml("<row><c t=\"inlineStr\"><is><t>Name</t></is></c>"
                                        "<c t=\"inlineStr\"><is><t>PLZ</t></is></c>"
                                        "<c t=\"inlineStr\"><is><t>Ort</t></is></c></row>"
                                        "<row><c t=\"inlineStr\"><is><t>Ann</t></is></c>"
                                        "<c t=\"inlineStr\"><is><t>10115</t></is></c>"
                                        "<c t=\"inlineStr\"><is><t>Berlin</t></is></c></row>")}})));
  const std::string project = dir + "/Labels.qxp";
  auto r = runBrevora({"new", project, "--template", "labels", "--preset", "a4-2x7-99.1x38.1",
                       "--data", dir + "/data/People.xlsx"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = readFile(project);
  // PLZ and Ort on one line show that the header was read from the workbook's first row and
  // recognised just as in a text file.
  EXPECT_NE(text.find(escaped("<<PLZ >><<Ort>>") + "</run>"), std::string::npos);
  auto info = runBrevora({"info", project});
  EXPECT_NE(info.out.find("path              \"data/People.xlsx\""), std::string::npos) << info.out;
  // The project and its data move together: the run finds the data from
  // the project's new place.
  std::filesystem::rename(dir, dir + "-moved");
  // The old folder no longer exists under its name, so a project that had stored an absolute path
  // would find no data here.
  const std::string pdf = runProject(dir + "-moved/Labels.qxp");
  ASSERT_FALSE(pdf.empty());
  // Seven rows of 38.1 mm take 266.7 of 297 mm, which leaves 15.15 mm above the first. The label
  // is 99.1 mm wide from 4.65 mm, so it ends at 103.75 mm.
  expectInside(wordOn(pdf, 1, "Ann"), 4.65 * kMm, 15.15 * kMm, 103.75 * kMm, 53.25 * kMm);
  // Gives the folder back the name that makeTempDir returned.
  std::filesystem::rename(dir + "-moved", dir);
}

TEST(NewTemplate, KeepsItsCommentsWhenACommandSavesIt) {
  const std::string dir = copyExample("letter");
  const std::string project = dir + "/Mine.qxp";
  ASSERT_EQ(runBrevora({"new", project, "--template", "letter"}).status, 0);
  const std::string made = readFile(project);
  // The run stores the data file and saves the project.
  auto run = runBrevora({"run", project, "--data", dir + "/addresses.csv"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string saved = readFile(project);
  // The run must really have rewritten the file. If it were unchanged, finding the comments in it
  // would prove nothing.
  ASSERT_NE(saved, made);
  std::size_t comments = 0;
  for (std::size_t at = made.find("<!--"); at != std::string::npos;
       at = made.find("<!--", at + 1)) {
    // Cuts out one comment from its opening mark up to, but without, the closing one. It must turn
    // up in the saved file word for word, line breaks included.
    const std::string comment = made.substr(at, made.find("-->", at) - at);
    EXPECT_NE(saved.find(comment), std::string::npos) << comment;
    ++comments;
  }
  // Guards the loop above, which would also pass on a template without comments.
  EXPECT_GT(comments, 8u);
  // Positions keep the millimetres in which the template gives them; saving must not turn them
  // into another unit.
  EXPECT_NE(saved.find("top=\"62.7mm\" left=\"25mm\""), std::string::npos);
}

// A PDF of two pages of 400 x 300 points (or the size given): page 1 red,
// page 2 blue.
void writeArtwork(const std::string& file, double width = 400, double height = 300) {
  // Width and height are in points, the unit of cairo's PDF surfaces.
  cairo_surface_t* s = cairo_pdf_surface_create(file.c_str(), width, height);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  // Ends the page. What is painted after this goes onto the second one.
  cairo_show_page(cr);
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_paint(cr);
  cairo_show_page(cr);
  cairo_destroy(cr);
  // The file is finished when the surface's last reference goes. The context holds one too, so it
  // is released first, and the PDF must not be read before this call.
  cairo_surface_destroy(s);
}

TEST(NewArtwork, EveryPageShowsItsArtworkPageLockedBehindTheBoxes) {
  const std::string dir = copyExample("tickets");
  writeArtwork(dir + "/art.pdf");

  // Alone: an empty layout of the artwork's size and page count.
  auto empty = runBrevora({"new", dir + "/Empty.qxp", "--from", dir + "/art.pdf"});
  ASSERT_EQ(empty.status, 0) << empty.err;
  // There is no data to merge yet, so the suggested next step is a preview and not a run.
  EXPECT_NE(empty.out.find("next: brevora preview"), std::string::npos) << empty.out;
  const std::string text = readFile(dir + "/Empty.qxp");
  EXPECT_NE(text.find("pageWidth=\"400pt\" pageHeight=\"300pt\""), std::string::npos);
  // The path is relative because the artwork lies in the project's own folder.
  EXPECT_NE(text.find("<picture path=\"art.pdf\""), std::string::npos);
  EXPECT_NE(text.find("locked=\"1\""), std::string::npos);
  EXPECT_NE(text.find("page=\"2\""), std::string::npos);
  auto png =
      runBrevora({"preview", dir + "/Empty.qxp", "--page", "2", "--png", dir + "/page2.png"});
  // Drawing page 2 shows that the layout really has a second page, taken from the artwork's page
  // count.
  EXPECT_EQ(png.status, 0) << png.err;

  // With a template: the tickets over the artwork, run with the data.
  const std::string project = dir + "/Over.qxp";
  auto made = runBrevora({"new", project, "--template", "tickets", "--grid", "1x2", "--size",
                          "100x40mm", "--from", dir + "/art.pdf", "--data", dir + "/tickets.csv"});
  ASSERT_EQ(made.status, 0) << made.err;
  // The artwork's box comes first on each page: behind everything.
  const std::string over = readFile(project);
  std::size_t spread = 0;
  // Each page has its own spread, and the search goes on from the last one found. The first box
  // after a spread's opening tag is the one furthest back on that page, and its attributes are all
  // read from that one line.
  for (int page = 1; page <= 2; ++page) {
    spread = over.find("<spread", spread + 1);
    ASSERT_NE(spread, std::string::npos);
    const std::size_t box = over.find("<box", spread);
    const std::string line = over.substr(box, over.find('\n', box) - box);
    EXPECT_NE(line.find("kind=\"picture\""), std::string::npos) << line;
    EXPECT_NE(line.find("name=\"Artwork page " + std::to_string(page) + "\""), std::string::npos)
        << line;
  }
  auto check = runBrevora({"check", project});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  const std::string pdf = runProject(project);
  ASSERT_FALSE(pdf.empty());
  EXPECT_TRUE(qpdfCheck(pdf));
  // 40 tickets at two to a sheet need 20 sheets, and each sheet prints both pages of the layout.
  EXPECT_EQ(pages(pdf), 40);  // 20 sheets of two pages
  const std::string size = shell("pdfinfo -f 1 -l 1 '" + pdf + "' | grep 'Page.*size'");
  EXPECT_NE(size.find("400 x 300 pts"), std::string::npos) << size;
  // The point (5, 5) lies in the margin, clear of the tickets, so it shows the bare artwork. Red
  // and then blue proves that each page shows its own artwork page and not the first one twice.
  expectColour(pixel(pdf, 1, 5, 5), {255, 0, 0});
  expectColour(pixel(pdf, 2, 5, 5), {0, 0, 255});
  // The ticket lies over the artwork.
  const double left = (400 - 100 * kMm) / 2, top = (300 - 80 * kMm) / 2;
  // The grid of 100 x 80 mm is centred on the page, so the first ticket starts about 58 points
  // from the left and 37 from the top.
  expectInside(wordOn(pdf, 1, "0001"), left, top, left + 100 * kMm, top + 40 * kMm);

  // A letter over an A4 letterhead made elsewhere: the address still sits
  // in the window.
  writeArtwork(dir + "/letterhead.pdf", 210 * kMm, 297 * kMm);
  // The folder is a copy of the tickets example, so the letter's address list has to be brought
  // in.
  writeFile(dir + "/addresses.csv", readFile(sourcePath("examples/letter/addresses.csv")));
  const std::string letter = dir + "/Letter.qxp";
  auto made2 = runBrevora({"new", letter, "--template", "letter", "--from", dir + "/letterhead.pdf",
                           "--data", dir + "/addresses.csv"});
  ASSERT_EQ(made2.status, 0) << made2.err;
  const std::string letters = runProject(letter);
  ASSERT_FALSE(letters.empty());
  // 20 letters of two pages each, because the letterhead file has two pages as well.
  EXPECT_EQ(pages(letters), 40);
  expectInside(wordOn(letters, 1, "Herr"), 20 * kMm, 45 * kMm, 105 * kMm, 90 * kMm);
  // Five points from the left edge, outside the address field and the text, the letterhead must
  // show through.
  expectColour(pixel(letters, 1, 5, 400), {255, 0, 0});
}

// Without a template, or with --template empty, the project is one empty page
// of the paper asked for, keeping the data file for the editor's columns.
TEST(NewCommand, MakesAnEmptyProjectToDrawIn) {
  const std::string dir = makeTempDir();
  writeFile(dir + "/people.csv", "Name,City\nAda,Rome\nBo,Oslo\n");
  struct Case {
    std::vector<std::string> args;
    const char* page;  // the page as the project file writes it
    bool keepsData;
  };
  const std::vector<Case> cases = {
      {{}, "pageWidth=\"210mm\" pageHeight=\"297mm\"", false},
      {{"--template", "empty", "--paper", "A6", "--data", dir + "/people.csv"},
       "pageWidth=\"105mm\" pageHeight=\"148mm\"",
       true},
      {{"--paper", "4x6in"}, "pageWidth=\"4in\" pageHeight=\"6in\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const std::string project = dir + "/Blank.qxp";
    // --force is needed because all cases write to the same Blank.qxp, which exists from the
    // second case on.
    std::vector<std::string> args = {"new", project, "--force"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto made = runBrevora(args);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.out.find("an empty layout"), std::string::npos) << made.out;
    EXPECT_NE(made.out.find("next: brevora serve "), std::string::npos) << made.out;
    const std::string text = readFile(project);
    EXPECT_NE(text.find(c.page), std::string::npos) << text;
    // No box at all, not even an empty text box, since the page is meant to be drawn in from
    // scratch.
    EXPECT_EQ(text.find("<box"), std::string::npos) << text;
    // Compares two truth values, so it also fails if a data file is mentioned although none was
    // given.
    EXPECT_EQ(text.find("people.csv") != std::string::npos, c.keepsData) << text;
    auto png = runBrevora({"preview", project, "--png", dir + "/blank.png"});
    // A page without boxes must still be drawable.
    EXPECT_EQ(png.status, 0) << png.err;
  }
}

TEST(NewCommand, RefusesBadInputAndWritesNothing) {
  const std::string dir = makeTempDir();
  writeArtwork(dir + "/art.pdf");
  writeFile(dir + "/not.pdf", "hello");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  // Status 2 is for options that are wrong or contradict each other, status 1 for proper options
  // whose result cannot be made. Labels 70 mm wide at a pitch of 60 overlap, four of them need 280
  // mm of a 210 mm page, and three tickets of 80 mm need 240 mm.
  const std::vector<Case> cases = {
      {{"--template", "empty", "--grid", "2x2"}, 2, "--grid is an option of --template tickets"},
      {{"--template", "poster"}, 2, "unknown template 'poster'"},
      {{"--template", "letter", "--grid", "2x2"}, 2, "--grid is an option of --template tickets"},
      {{"--template", "letter", "--paper", "A7"}, 2, "--paper must be A4, A5, A6, Letter, Legal"},
      {{"--template", "letter", "--paper", "A5"}, 1, "made for A4 and Letter pages"},
      {{"--template", "labels"}, 2, "labels need --preset NAME"},
      {{"--template", "labels", "--preset", "a4-9x9-1x1"}, 2, "unknown --preset"},
      {{"--template", "labels", "--preset", "a4-3x8-70x36", "--paper", "Letter"},
       2,
       "is a sheet of A4 paper, not Letter"},
      {{"--template", "labels", "--sheet", "3x8", "--label", "70x36", "--pitch", "60x36"},
       1,
       "the labels overlap"},
      {{"--template", "labels", "--sheet", "4x8", "--label", "70x36"},
       1,
       "does not fit on the page"},
      {{"--template", "labels", "--sheet", "3x0", "--label", "70x36"}, 2, "--sheet must be"},
      {{"--template", "tickets", "--grid", "3x3", "--size", "80x80"}, 1, "do not fit on the page"},
      {{"--template", "tickets", "--size", "90"}, 2, "--size must be WxH"},
      {{"--template", "letter", "--data", "missing.csv"}, 1, "missing.csv: no such file"},
      {{"--from", "not.pdf"}, 1, "not.pdf: not a PDF that can be read"},
      {{"--from", "art.pdf", "--paper", "A4"}, 2, "give --paper or --from, not both"},
      {{"--template", "letter", "--from", "art.pdf"}, 1, "made for A4 and Letter pages"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> args = {"new", dir + "/Made.qxp"};
    // File names in the table are told from other values by a dot without an x, and get the test's
    // folder put before them: art.pdf does, 70x36 does not. A new case whose file name holds an x,
    // such as an .xlsx file, would not be recognised.
    for (const auto& a : c.args)
      args.push_back(
          a.find('.') != std::string::npos && a.find('x') == std::string::npos ? dir + "/" + a : a);
    auto r = runBrevora(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Checked after every case, so the message points to the one that left a project behind.
    EXPECT_FALSE(std::filesystem::exists(dir + "/Made.qxp"));
  }
  // Every file in the folder is one the test made.
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    (void)e;
    ++files;
  }
  // art.pdf and not.pdf. Any more would be a partial or temporary file left by a refused command.
  EXPECT_EQ(files, 2u);
}

TEST(NewCommand, ReadsPaperSizesWithUnits) {
  struct Case {
    const char* paper;
    int status;
    const char* page;  // the layout's page size as written; empty when refused
  };
  // A unit at the end holds for both sides, and a size without one is in millimetres. Sizes in cm
  // or points are written in millimetres: 612 x 792 points is 215.9 x 279.4 mm. If one side is in
  // inches both are written so: 100 / 25.4 = 3.937. Sizes that are too small or too large are
  // refused like malformed ones.
  const std::vector<Case> cases = {
      {"a5", 0, "pageWidth=\"148mm\" pageHeight=\"210mm\""},
      {"LEGAL", 0, "pageWidth=\"8.5in\" pageHeight=\"14in\""},
      {"100x150", 0, "pageWidth=\"100mm\" pageHeight=\"150mm\""},  // bare: millimetres
      {"21x29.7cm", 0, "pageWidth=\"210mm\" pageHeight=\"297mm\""},
      {"4x6in", 0, "pageWidth=\"4in\" pageHeight=\"6in\""},
      {"100mmx2in", 0, "pageWidth=\"3.937in\" pageHeight=\"2in\""},
      {"612x792pt", 0, "pageWidth=\"215.9mm\" pageHeight=\"279.4mm\""},
      {"x297", 2, ""},
      {"210x", 2, ""},
      {"210x297x3", 2, ""},
      {"-210x297", 2, ""},
      {"210 x 297", 2, ""},
      {"0.1x0.1", 2, ""},
      {"6000x100", 2, ""},
  };
  const std::string dir = makeTempDir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paper);
    const std::string project = dir + "/Paper.qxp";
    // One ticket to a sheet and no --size, so that the paper alone decides whether a case passes.
    // --force is given because the cases share one file.
    auto r = runBrevora(
        {"new", project, "--template", "tickets", "--grid", "1x1", "--paper", c.paper, "--force"});
    EXPECT_EQ(r.status, c.status) << r.err;
    // A refused case ends here. Paper.qxp still holds the project of an earlier accepted case, so
    // its page size would say nothing about this one.
    if (c.status != 0) {
      EXPECT_NE(r.err.find("--paper"), std::string::npos) << r.err;
      continue;
    }
    EXPECT_NE(readFile(project).find(c.page), std::string::npos);
    EXPECT_EQ(
        runBrevora({"check", project, "--data", sourcePath("examples/tickets/tickets.csv")}).status,
        0);
  }
}

TEST(NewCommand, ReplacesAProjectOnlyWithForce) {
  const std::string dir = makeTempDir();
  const std::string project = dir + "/Tickets.qxp";
  // Not a project at all, so the refusal must rest on the file being there and not on what it
  // holds.
  writeFile(project, "my own project");
  auto refused = runBrevora({"new", project, "--template", "tickets"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("exists; give --force to replace it"), std::string::npos)
      << refused.err;
  EXPECT_EQ(readFile(project), "my own project");

  auto forced = runBrevora({"new", project, "--template", "tickets", "--force"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  // No data yet: it says how to make the numbers first.
  EXPECT_NE(forced.out.find("brevora sequence --first 1 --last 100"), std::string::npos)
      << forced.out;
  auto check = runBrevora({"check", project, "--data", sourcePath("examples/tickets/tickets.csv")});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  // A failed write leaves the old project as it was.
  writeFile(project, "my own project");
  // Makes the write of Tickets.qxp fail as if the disk were full.
  const std::string fault = "BREVORA_WRITE_FAULT=nospace@Tickets.qxp";
  int status = -1;
  // Run through the shell so that the variable is set for this one command only. 2>&1 puts the
  // error message into the text that is searched below.
  const std::string out = shell(
      fault + " '" + brevoraPath() + "' new '" + project + "' --template tickets --force 2>&1",
      &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("could not be written (No space left on device)"), std::string::npos) << out;
  // --force allows the project to be replaced, but the old content may go only once the new one
  // has been written in full.
  EXPECT_EQ(readFile(project), "my own project");
}

}  // namespace
