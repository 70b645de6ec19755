// brevora import: layout documents (.sla) become projects that check and run,
// with a report of what could not be shown as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/RunBrevora.h"

using namespace testing_app;

namespace {

namespace fs = std::filesystem;

// A copy of a fixture document in a fresh folder; answers its path.
std::string fixture(const std::string& name) {
  // The import writes its project beside the document when no -o is given, so a test works on a
  // copy: the fixtures in the source tree stay as they are, and one test does not meet another's
  // output.
  const std::string dir = makeTempDir();
  // Without an error code, copy_file throws when the source is missing, so a misspelt fixture name
  // ends the test here and not in a later, less clear check.
  fs::copy_file(sourcePath("tests/app/fixtures/" + name), dir + "/" + name);
  return dir + "/" + name;
}

// Where the import puts its project by default, and where a test places the data and pictures that
// go with it.
std::string folderOf(const std::string& path) { return fs::path(path).parent_path().string(); }

// Plain substring search: an expected text has to match the output byte for byte, but it may stop
// anywhere, so a test can leave out an ending that varies.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Follows one document through the whole chain: import, a data file made here, check, run, then
// the positions of words in the PDF. The ASSERT steps stop the test where a later step would have
// nothing to work on; the EXPECT steps let it go on and show more than one failure.
TEST(ImportLetter, ChecksAndRunsWithTheFieldsFilledAtTheFramesPositions) {
  const std::string doc = fixture("letter.sla");
  const std::string dir = folderOf(doc);
  auto imported = runBrevora({"import", doc});
  ASSERT_EQ(imported.status, 0) << imported.err;
  // Matched as one string, so the order of the fields counts too. The header of the data file
  // below uses the same names.
  EXPECT_TRUE(contains(imported.out, "fields <<First>>, <<Last>>, <<Street>>, <<City>>, <<Photo>>"))
      << imported.out;
  const std::string project = dir + "/letter.qxp";
  ASSERT_TRUE(fs::exists(project));
  // Two records give the two pages counted below. Photo stays empty in both, so the photo frame
  // has its column but no picture file is needed.
  writeFile(dir + "/people.csv",
            "First,Last,Street,City,Photo\n"
            "Ann,Lee,1 High Street,Leeds,\n"
            "Bob,Roe,2 Low Road,York,\n");
  auto check = runBrevora({"check", project, "--data", dir + "/people.csv"});
  EXPECT_EQ(check.status, 0) << check.err;

  auto run = runBrevora({"run", project, "--data", dir + "/people.csv"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The run prints the path of its PDF; the line end has to go before the path can name a file.
  // The empty() test keeps back() off an empty string, where it is undefined.
  std::string pdf = run.out;
  while (!pdf.empty() && (pdf.back() == '\n' || pdf.back() == ' ')) pdf.pop_back();
  ASSERT_EQ(pages(pdf), 2);
  EXPECT_TRUE(qpdfCheck(pdf));
  // The document's page sits at (100, 20) on its canvas: the address frame at
  // (170.866, 162) is at (70.866, 142) on the page, without text distances.
  struct Expected {
    int page;
    const char* word;
    // In points from the page's top left corner. A 0 means that this side is not checked: where
    // "Lee" begins, for example, depends on the width of the word before it, so just its top is
    // given.
    double left, top;
  };
  const Expected kWords[] = {
      {1, "Ann", 70.87, 142},
      {1, "Lee", 0, 142},
      {1, "Leeds", 70.87, 0},
      {2, "Bob", 70.87, 142},
      {2, "York", 70.87, 0},
      // The body frame's text distance is 2 points; its style's right tab
      // stop at 400 points ends "12.50" there.
      {1, "Dear", 72.87, 302},
      {2, "Bob,", 0, 302},
  };
  for (const auto& e : kWords) {
    SCOPED_TRACE(e.word);
    const Word w = wordOn(pdf, e.page, e.word);
    // The word's own box is compared with the edge of a frame, so the match is within a tolerance:
    // 1 point across and 1.5 points down.
    if (e.left > 0) {
      EXPECT_NEAR(w.xMin, e.left, 1);
    }
    if (e.top > 0) {
      EXPECT_NEAR(w.yMin, e.top, 1.5);
    }
  }
  // Frame edge 70.866, text distance 2 and tab stop 400 make 472.866. The right edge is compared
  // because a right tab fixes where the text ends; its start moves with the width of the digits.
  EXPECT_NEAR(wordOn(pdf, 1, "12.50").xMax, 70.866 + 2 + 400, 1);
  // The group's text frame, right-aligned.
  EXPECT_NEAR(wordOn(pdf, 1, "regards").xMax, 270.866 - 100 + 200, 1.5);
}

// Looks at the project in two ways: the raw XML for what the import wrote, then the info command
// for what the program reads back from it, such as the links of the chain in both directions.
TEST(ImportLetter, KeepsStylesChainsMastersAndTagsThePhotoFrame) {
  const std::string doc = fixture("letter.sla");
  ASSERT_EQ(runBrevora({"import", doc}).status, 0);
  const std::string text = readFile(folderOf(doc) + "/letter.qxp");
  // Attributes are matched as written, so their order and rounding count. Lengths are in
  // millimetres here: the tab stop at 400 points is 400 * 25.4 / 72 = 141.11 mm, and a leading of
  // 4.94 mm is 14 points.
  const char* kParts[] = {
      // The layout in the document's unit.
      "pageWidth=\"210mm\" pageHeight=\"297mm\"",
      // The paragraph style with what it inherits, and its tab stop.
      ("<paraStyle id=\"1\" name=\"Body\" align=\"justified\" leading=\"4.94mm\" "
       "spaceAfter=\"2.12mm\">"),
      "<tab position=\"141.11mm\" kind=\"right\" fill=\".\" />",
      // A character style's face name split into family and bold.
      "<charStyle id=\"2\" name=\"Emphasis\" font=\"DejaVu Sans\" style=\"1\" size=\"11\" />",
      // A run's own colour and underline over its paragraph's style.
      "<run font=\"DejaVu Sans\" style=\"4\" size=\"11\" colour=\"10\">12.50</run>",
      // The chain: the second frame shows the first one's story.
      "story=\"2\" next=\"4\" name=\"Body\"",
      // The master page's band, drawn on the page.
      "name=\"Band\">\n        <background colour=\"10\" />",
      // The spot colour keeps its model and its CMYK alternate.
      "name=\"Rule\" red=\"1\" green=\"0.5\" blue=\"0\" model=\"spot\" cyan=\"0\" "
      "magenta=\"50\" yellow=\"100\" black=\"0\"",
  };
  for (const char* part : kParts) EXPECT_TRUE(contains(text, part)) << part << "\n" << text;
  // Frame number 1 on the address frame and the chain's first frame; the
  // photo frame tagged with its column (frame 1, colName Photo).
  auto info = runBrevora({"info", folderOf(doc) + "/letter.qxp"});
  ASSERT_EQ(info.status, 0) << info.err;
  // The address frame's top of 142 points is 50.094 mm. With two decimals kept, 50.09 mm reads
  // back as 141.987 points, which is why 141.98 is expected and not 142.
  const char* kBoxes[] = {
      "#2 \"Address\": spread 1, page 1, text, top 141.98",
      "frame 1, column -, omr 0, previous -, next -",
      "frame 1, column -, omr 0, previous -, next #4",
      "frame 0, column -, omr 0, previous #3, next -",
      "frame 1, column \"Photo\", omr 0, in group #6",
  };
  for (const char* line : kBoxes) EXPECT_TRUE(contains(info.out, line)) << line << "\n" << info.out;
}

// With --check the import only reports. Losses do not make it fail: the status stays 0, and what
// was changed or dropped is listed under the document or a page, with the kind and name of the
// object.
TEST(ImportReport, ListsPerPageAndObjectWhatWasApproximatedOrLeftOut) {
  const std::string doc = fixture("oddities.sla");
  auto r = runBrevora({"import", "--check", doc});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(folderOf(doc) + "/oddities.qxp")) << "--check writes nothing";
  // Objects that become a box carry its number, such as (box 3); those left out on their own
  // account have none. The font note stops at the opening quote because the font drawn instead
  // depends on what the machine has installed.
  const char* kLines[] = {
      "oddities.sla: 3 pages (facing pages), 16 objects, fields <<Name>>",
      "document, layer \"Hidden notes\": is hidden; its objects are imported as boxes that do not "
      "print",
      "document, layer \"Frozen\": is locked; its objects are imported as locked boxes",
      "document, rectangle \"Aside\": lies on no page (the pasteboard); left out",
      "document, master page \"Unused\": is used by no page; its objects are left out",
      "document, text frame \"End\" (box 13): follows another frame in its chain; its own text "
      "is left out",
      "page 1, text frame \"Stamp\" (box 3): is rotated by 15 degrees; imported unrotated "
      "(approximately)",
      "page 1, text frame \"Stamp\" (box 3): font \"Nowhere Grotesk\" is not installed; the text "
      "is drawn in \"",
      "page 1, table \"Prices\": tables cannot be shown; left out",
      "page 1, ellipse \"Dot\": ellipses cannot be shown; left out",
      "page 1, text on a path \"Curve\" (box 4): text on a path is set in a box at the path's "
      "bounds (approximately)",
      "page 1, line \"Slant\": a line at 45 degrees cannot be shown; left out",
      "page 1, rectangle \"Multiply\" (box 5): its blend mode is not shown; drawn normally",
      "page 2, group \"Faded\" (box 7): is a transparency group;",
      "page 2, image frame \"Missing\" (box 10): its picture gone.jpg is not found",
  };
  for (const char* line : kLines) EXPECT_TRUE(contains(r.out, line)) << line << "\n" << r.out;
  // Document notes come before the pages'.
  EXPECT_LT(r.out.find("master page \"Unused\""), r.out.find("page 1,"));
}

// Takes the document of the report test further: in spite of its losses it must give a project
// that the export can open and lay out.
TEST(ImportFacingPages, SpreadsMastersAndAChainAcrossPagesOpenAsAProject) {
  const std::string doc = fixture("oddities.sla");
  const std::string dir = folderOf(doc);
  fs::create_directories(dir + "/pictures");
  // The project names this picture relative to the document's folder, so a file of that name is
  // put there for the export below. What it shows does not matter.
  fs::copy_file(sourcePath("examples/badges/photos/placeholder.png"), dir + "/pictures/logo.png");
  auto r = runBrevora({"import", doc});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = readFile(dir + "/oddities.qxp");
  const char* kParts[] = {
      "facing=\"1\"",
      // Page 1 alone, pages 2 and 3 side by side.
      "<spread pages=\"1\">",
      "<spread pages=\"2\">",
      // The chain's last frame lies on page 3, right of page 2.
      "<box id=\"13\" kind=\"text\" top=\"56pt\" left=\"455.5pt\"",
      "story=\"1\" next=\"13\" name=\"Start\"",
      // A picture at its scale, its offset scaled with it.
      ("<picture path=\"pictures/logo.png\" fit=\"0\" offsetH=\"5pt\" offsetV=\"10pt\" "
       "scaleH=\"0.5\" scaleV=\"0.5\" />"),
      // Objects of a hidden layer do not print; those of a locked one are locked.
      "name=\"Memo\" noprint=\"1\"",
      "name=\"Fixed\" locked=\"1\"",
  };
  for (const char* part : kParts) EXPECT_TRUE(contains(text, part)) << part << "\n" << text;
  // The master page's band on pages 1 and 2, not on page 3 (no master).
  std::size_t bands = 0;
  // A master page's objects are written as boxes on the pages that use it, so the name occurs once
  // for each such page. Searching on from at + 1 moves past the last hit and ends the loop.
  for (std::size_t at = text.find("name=\"Foot band\""); at != std::string::npos;
       at = text.find("name=\"Foot band\"", at + 1))
    ++bands;
  EXPECT_EQ(bands, 2u);
  // The export loads the written project again. It is given no data, so the field stays as the
  // placeholder <<Name>> in the page text checked below.
  auto pdf = runBrevora({"export", dir + "/oddities.qxp", "-o", dir + "/out.pdf"});
  ASSERT_EQ(pdf.status, 0) << pdf.err;
  EXPECT_EQ(pages(dir + "/out.pdf"), 3);
  EXPECT_TRUE(contains(pageText(dir + "/out.pdf", 1), "Dear <<Name>>"));
}

// Tells a whole %VAR_name% from text that only looks like one. The document is written out here so
// that input and expected result can be read side by side.
TEST(ImportFields, BecomePlaceholdersOnlyWhereTheyAreWhole) {
  const std::string dir = makeTempDir();
  // The page sits at 0, 0 on the canvas, so frame positions carry over unchanged. The first text
  // holds a bare percent sign, two fields with nothing between them, one without a name and one
  // that is not closed; the picture's field is only part of its file name.
  writeFile(dir + "/fields.sla",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SCRIBUSUTF8NEW Version=\"1.5.8\">\n"
            "<DOCUMENT PAGEWIDTH=\"300\" PAGEHEIGHT=\"300\">\n"
            "<PAGE PAGEXPOS=\"0\" PAGEYPOS=\"0\" NUM=\"0\"/>\n"
            "<PAGEOBJECT OwnPage=\"0\" PTYPE=\"4\" XPOS=\"10\" YPOS=\"10\" WIDTH=\"200\" "
            "HEIGHT=\"50\"><StoryText>"
            "<ITEXT CH=\"50% off %VAR_a%%VAR_b% %VAR_% %VAR_open\"/><trail/></StoryText>"
            "</PAGEOBJECT>\n"
            "<PAGEOBJECT OwnPage=\"0\" PTYPE=\"4\" XPOS=\"10\" YPOS=\"70\" WIDTH=\"200\" "
            "HEIGHT=\"50\"><StoryText><ITEXT CH=\"no fields\"/><trail/></StoryText>"
            "</PAGEOBJECT>\n"
            "<PAGEOBJECT OwnPage=\"0\" PTYPE=\"2\" XPOS=\"10\" YPOS=\"130\" WIDTH=\"50\" "
            "HEIGHT=\"50\" PFILE=\"photos/%VAR_pic%.jpg\" ANNAME=\"Inside\"/>\n"
            "</DOCUMENT>\n</SCRIBUSUTF8NEW>\n");
  auto r = runBrevora({"import", dir + "/fields.sla"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The line end closes the list: pic, which occurs only inside a file name, must not be among the
  // fields.
  EXPECT_TRUE(contains(r.out, "1 page, 3 objects, fields <<a>>, <<b>>\n")) << r.out;
  EXPECT_TRUE(contains(r.out,
                       "image frame \"Inside\" (box 3): its file name holds a field within "
                       "other text; the name is kept as written"))
      << r.out;
  const std::string text = readFile(dir + "/fields.qxp");
  // %VAR_a%%VAR_b% becomes <<a>><<b>>, with the brackets escaped because the project is XML; the
  // bare percent sign, %VAR_% and %VAR_open pass unchanged. The > in front and </run> behind show
  // that the text forms one run.
  EXPECT_TRUE(contains(text, ">50% off &lt;&lt;a&gt;&gt;&lt;&lt;b&gt;&gt; %VAR_% %VAR_open</run>"))
      << text;
  // Edges are position plus size: 10 + 50 gives bottom 60 and 10 + 200 gives right 210, and the
  // second frame runs from 70 to 120. The line break inside each expected text ties the frame
  // number to its own box.
  auto info = runBrevora({"info", dir + "/fields.qxp"});
  ASSERT_EQ(info.status, 0) << info.err;
  // Only the frame holding fields is a merge box.
  EXPECT_TRUE(contains(info.out,
                       "#1: spread 1, page 1, text, top 10 left 10 bottom 60 right 210 pt\n"
                       "      frame 1,"))
      << info.out;
  EXPECT_TRUE(contains(info.out,
                       "#2: spread 1, page 1, text, top 70 left 10 bottom 120 right 210 pt\n"
                       "      frame 0,"))
      << info.out;
}

TEST(ImportOutput, WritesBesideTheDocumentAndReplacesOnlyWithForce) {
  const std::string doc = fixture("letter.sla");
  const std::string dir = folderOf(doc);
  ASSERT_EQ(runBrevora({"import", doc}).status, 0);
  const std::string project = dir + "/letter.qxp";
  // Stands for a project changed since the import: if the refused second import wrote to the file,
  // this text would be gone.
  writeFile(project, "mine");
  auto again = runBrevora({"import", doc});
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(contains(again.err, "exists; give --force")) << again.err;
  EXPECT_EQ(readFile(project), "mine");
  ASSERT_EQ(runBrevora({"import", doc, "--force"}).status, 0);
  EXPECT_TRUE(contains(readFile(project), "<project version=\"1\">"));

  // Another folder: a picture path is written so that it still names the file.
  const std::string odd = fixture("oddities.sla");
  // From this folder the relative pictures/logo.png would name nothing, so the full path into the
  // document's folder is expected. The picture was not copied for this test, so the path must be
  // made without the file being there.
  const std::string elsewhere = makeTempDir() + "/Odd.qxp";
  ASSERT_EQ(runBrevora({"import", odd, "-o", elsewhere}).status, 0);
  EXPECT_TRUE(
      contains(readFile(elsewhere),
               "path=\"" + (fs::path(folderOf(odd)) / "pictures/logo.png").string() + "\""));

  struct Usage {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  // Status 2 is for a command line that cannot be used, 1 for a usable one that fails on its
  // files. In the second case the document exists, so the options alone cause the refusal.
  const Usage kUsages[] = {
      {{"import"}, 2, "see 'brevora import --help'"},
      {{"import", "--check", doc, "-o", dir + "/x.qxp"}, 2, "--check writes nothing"},
      {{"import", dir + "/none.sla"}, 1, "no such file"},
  };
  for (const auto& u : kUsages) {
    SCOPED_TRACE(u.says);
    auto r = runBrevora(u.args);
    EXPECT_EQ(r.status, u.status);
    EXPECT_TRUE(contains(r.err, u.says)) << r.err;
  }
}

TEST(ImportRefuses, DamagedOrHostileDocumentsWithLineAndColumn) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SCRIBUSUTF8NEW Version=\"1.5.8\">\n";
  const std::string page =
      "<DOCUMENT PAGEWIDTH=\"595\" PAGEHEIGHT=\"842\">\n<PAGE PAGEXPOS=\"0\" PAGEYPOS=\"0\" "
      "NUM=\"0\"/>\n";
  const std::string tail = "</DOCUMENT>\n</SCRIBUSUTF8NEW>\n";
  std::string deep = head + page;
  // 100 nested groups go well past the limit of 64 levels. They are closed again, so the depth is
  // the only thing to refuse.
  for (int i = 0; i < 100; ++i) deep += "<PAGEOBJECT PTYPE=\"12\">";
  for (int i = 0; i < 100; ++i) deep += "</PAGEOBJECT>";
  deep += "\n" + tail;
  struct Case {
    const char* what;
    std::string bytes;
    // A text that begins with a colon holds the line and column and follows the file name; the
    // others give the message alone.
    const char* says;
  };
  const Case kCases[] = {
      {"an entity",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE x [<!ENTITY a \"aaaa\">]>\n" +
           head.substr(head.find('\n') + 1) + page + tail,
       ":2:1: DOCTYPE declarations are not allowed"},
      {"deep nesting", deep, "elements nested deeper than 64 levels"},
      {"a huge number",
       head + page +
           "<PAGEOBJECT OwnPage=\"0\" PTYPE=\"4\" XPOS=\"1e308\" WIDTH=\"9\" HEIGHT=\"9\"/>\n" +
           tail,
       ":5:1: attribute XPOS = 1e308 lies outside"},
      {"no number", head + page + "<COLOR NAME=\"X\" SPACE=\"RGB\" R=\"red\"/>\n" + tail,
       ":5:1: attribute R is no number"},
      {"a colour twice",
       head + page + "<COLOR NAME=\"Black\" SPACE=\"RGB\" R=\"0\" G=\"0\" B=\"0\"/>\n" +
           "<COLOR NAME=\"Black\" SPACE=\"RGB\" R=\"9\" G=\"9\" B=\"9\"/>\n" + tail,
       ":6:1: colour 'Black' is defined twice"},
      {"a cut file", head + page, "not well-formed XML"},
      {"bad UTF-8", head + "<DOCUMENT PAGEWIDTH=\"\xC0\xAF\">" + tail, ":3:22: invalid UTF-8"},
      {"another format", "<?xml version=\"1.0\"?>\n<project version=\"1\"/>\n",
       ":2:1: not a .sla document"},
      {"no pages", head + "<DOCUMENT PAGEWIDTH=\"595\" PAGEHEIGHT=\"842\">\n" + tail,
       ":3:1: a document without pages"},
  };
  const std::string dir = makeTempDir();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // The same name serves in turn for each case, so a project written by one of them would also
    // be found by the check at the end of the loop.
    const std::string doc = dir + "/bad.sla";
    writeFile(doc, c.bytes);
    auto r = runBrevora({"import", doc});
    EXPECT_EQ(r.status, 1);
    // For a message without a position, a colon is still required after the file name.
    EXPECT_TRUE(contains(r.err, "bad.sla" + std::string(c.says[0] == ':' ? "" : ":")) &&
                contains(r.err, c.says))
        << r.err;
    EXPECT_FALSE(fs::exists(dir + "/bad.qxp"));
  }
}

}  // namespace
