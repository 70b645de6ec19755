// End-to-end tests of brevora check: a small layout whose records each show
// one kind of problem, reported in both output forms, and a clean run.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/RunBrevora.h"
#include "scripting/WorkbookFiles.h"

using namespace testing_app;

namespace {

// A one-page layout: a small text box (frame 1) with a placeholder whose
// column the data lacks, a picture box, a colour box, a barcode box and a
// rule; record N of the data shows problem N.
std::string makeProblemProject(const std::string& dir) {
  const std::string project = dir + "/Problems.qxp";
  // The story draws on four names. Name and Body are columns of the data, Greeting comes from the
  // rule added below, and Nickname comes from nowhere, so it is missing once in each of the seven
  // records. The text box is only 190 x 50 points, which decides what counts as overset.
  writeFile(
      project,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<project version=\"1\">\n"
      "<outputStyle name=\"Default\" kind=\"pdf\"><PDFSettings><PageOptions>"
      "<IncludeBlankPages>1</IncludeBlankPages></PageOptions></PDFSettings></outputStyle>\n"
      "<layout name=\"Problems\" pageWidth=\"400\" pageHeight=\"300\">\n"
      "<colour id=\"10\" name=\"Brand\" red=\"0.1\" green=\"0.4\" blue=\"0.5\"/>\n"
      "<story id=\"1\"><run size=\"10\">&lt;&lt;Name&gt;&gt; &lt;&lt;Greeting&gt;&gt; "
      "&lt;&lt;Nickname&gt;&gt;\n&lt;&lt;Body&gt;&gt;</run></story>\n"
      "<spread pages=\"1\">\n"
      "<box id=\"1\" kind=\"text\" top=\"10\" left=\"10\" bottom=\"60\" right=\"200\" "
      "story=\"1\"/>\n"
      "<box id=\"2\" kind=\"picture\" top=\"70\" left=\"10\" bottom=\"170\" right=\"110\"/>\n"
      "<box id=\"3\" kind=\"none\" top=\"70\" left=\"120\" bottom=\"170\" right=\"220\"/>\n"
      "<box id=\"4\" kind=\"picture\" top=\"70\" left=\"230\" bottom=\"170\" right=\"390\"/>\n"
      "</spread></layout>\n</project>\n");
  // Gives the text box the frame number that the expected messages show as "(frame 1)". A box
  // without one is checked as part of the layout and not per record.
  auto number = runBrevora({"number", project, "--boxes", "1"});
  EXPECT_EQ(number.status, 0) << number.err;
  // Starts with the PNG signature but holds no chunks, so the file exists and fails in decoding.
  // That keeps record 3's message apart from the "is missing" of record 2.
  writeFile(dir + "/broken.png", "\x89PNG\r\n\x1a\nnot really");
  writeFile(dir + "/ok.png", readFile(sourcePath("examples/letter/logo.png")));
  // Used twice with a space between, this makes 4001 characters at 10 points, far more than the
  // 190 x 50 point box can hold. The other rows say "short" and fit.
  const std::string body(2000, 'x');
  // Each row has one field or name that goes wrong and is otherwise valid: Ann's long body, Ben's
  // absent file, Cem's broken file, Dan's unknown colour, Eve's letter in a barcode, Fay's name
  // for the rule, and Gus's copies value. Changing a second field in a row would shift the totals
  // that the test expects.
  writeFile(dir + "/problems.csv",
            "Name;Body;Photo;BGColour;EAN13;Copies\n"
            "Ann;" +
                body + " " + body +
                ";ok.png;Brand;4006381333931;1\n"
                "Ben;short;missing.png;Brand;4006381333931;1\n"
                "Cem;short;broken.png;Brand;4006381333931;1\n"
                "Dan;short;ok.png;Purple#50;4006381333931;1\n"
                "Eve;short;ok.png;Brand;400638133393x;1\n"
                "Fay;short;ok.png;Brand;4006381333931;1\n"
                "Gus;short;ok.png;Brand;4006381333931;x\n");
  // The palette's rule commands work on a layout with its data source.
  auto use = runBrevora({"data", "use", project, dir + "/problems.csv"});
  EXPECT_EQ(use.status, 0) << use.err;
  // Its columns are in the palette's table, for the boxes to be tagged with.
  for (auto [box, column] : {std::pair{"2", "Photo"}, {"3", "BGColour"}, {"4", "EAN13"}}) {
    // The ids refer to the layout above: box 2 shows the photo, box 3 takes the background colour
    // and box 4 the barcode. No --data is needed here, because the project already has its data
    // source.
    auto r = runBrevora({"tag", project, "--boxes", box, "--column", column});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  // Throws for one name only, so the rule fails for record 6 and returns its text for the other
  // six. The test looks for the thrown message in the report.
  auto rule = runBrevora({"rules", project, "add", "--name", "Greeting", "--body",
                          "if ('$Name' == 'Fay') throw new Error('no greeting for Fay');"
                          " return 'Hello';"});
  EXPECT_EQ(rule.status, 0) << rule.err;
  return project;
}

// A grey PNG of w x h pixels; with ppi, a pHYs chunk naming that resolution.
void writePng(const std::string& path, std::uint32_t w, std::uint32_t h, double ppi = 0) {
  // PNG stores its integers with the most significant byte first. For example, 300 is 0x12C and
  // becomes the bytes 00 00 01 2C.
  auto be32 = [](std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xFF);
  };
  std::string png = "\x89PNG\r\n\x1a\n";
  // Appends one PNG chunk: length, type, data, checksum. The length counts the data alone, while
  // the CRC covers type and data together, which is why the two are joined in body first. An empty
  // chunk such as IEND still gets a CRC, over its type.
  auto chunk = [&](const char* type, const std::string& data) {
    be32(png, std::uint32_t(data.size()));
    const std::string body = type + data;
    png += body;
    be32(png,
         std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  };
  std::string header;
  be32(header, w);
  be32(header, h);
  // The explicit length is needed because the literal contains zero bytes: without it the string
  // would end after the first byte. With the two sizes before it, the header comes to the 13 bytes
  // that IHDR requires.
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey
  chunk("IHDR", header);
  // Must stay between IHDR and IDAT, where the format wants pHYs. Without a ppi the chunk is left
  // out and the file states no resolution at all.
  if (ppi > 0) {
    std::string phys;
    // The chunk holds whole pixels per metre, and an inch is 0.0254 m. 300 ppi gives 11811.02, and
    // adding 0.5 before the cast rounds it to 11811, which reads back as 299.9994 ppi.
    const auto perMetre = std::uint32_t(ppi / 0.0254 + 0.5);
    be32(phys, perMetre);
    be32(phys, perMetre);
    // The unit byte: 1 says that the two numbers are per metre. With 0 they would give only the
    // pixels' aspect ratio.
    phys += '\x01';
    chunk("pHYs", phys);
  }
  std::string rows;
  // Every row starts with a filter byte, 0 for unfiltered, followed by one byte a pixel. A 100 x
  // 50 picture therefore has 50 x 101 = 5050 bytes before compression.
  for (std::uint32_t y = 0; y < h; ++y) rows += '\0' + std::string(w, '\x80');
  // The buffer has to be sized for the worst case before compressing. compress then stores the
  // real length in size, and the resize below cuts the unused tail, which would otherwise end up
  // in the IDAT chunk.
  uLongf size = compressBound(uLong(rows.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(rows.data()), uLong(rows.size()));
  packed.resize(size);
  chunk("IDAT", packed);
  chunk("IEND", "");
  writeFile(path, png);
}

}  // namespace

TEST(Check, ReportsEveryKindOfProblemInPlainAndJsonForm) {
  const std::string dir = makeTempDir();
  const std::string project = makeProblemProject(dir);
  // Taken after the setup, whose commands change the project themselves, so that the comparison
  // below sees only what check does.
  const std::string before = readFile(project);
  auto r = runBrevora(
      {"check", project, "--data", dir + "/problems.csv", "--copies-column", "Copies", "--yes"});
  // Status 1 means that problems were found. The letter example below, which has none, ends with
  // 0.
  ASSERT_EQ(r.status, 1) << r.err;
  const std::string& out = r.out;
  // The layout has one page and each record counts as one copy, Gus's "x" included, so page N
  // belongs to record N. The total is the sum of the kinds: 1 overset, 2 pictures, 1 code, 1
  // colour, 7 missing values, 1 rule and 1 copies value make 14. For the missing values only
  // record 1's line is looked for; the count covers the other six.
  for (const std::string& expected : std::vector<std::string>{
           "record 7: copies value 'x' is not a whole number from 0 to 1000; it counts as 1\n",
           "rule 'Greeting' failed for 1 record; first, record 6: ",
           "record 1: box #1 (frame 1) on page 1: text overset, ",
           "record 2: box #2 (frame 1) on page 2: picture missing.png (column 'Photo') is "
           "missing\n",
           "record 3: box #2 (frame 1) on page 3: picture broken.png (column 'Photo') cannot be "
           "decoded\n",
           "record 4: box #3 (frame 1) on page 4: colour value 'Purple#50' of column 'BGColour' "
           "names no colour of the layout\n",
           "record 5: box #4 (frame 1) on page 5: value '400638133393x' of column 'EAN13' cannot "
           "be encoded: EAN13 takes 12 digits, or 13 with the check digit\n",
           "record 1: box #1 (frame 1) on page 1: the data has no value for the placeholder "
           "<<Nickname>>\n",
           "7 copies (7 pages, 7 records) checked in ",
           " s: 14 problems in 7 records (1 overset text, 2 pictures, 1 code value, 1 colour "
           "value, 7 missing values, 1 rule, 1 copies value)\n"})
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n---\n" << out;
  EXPECT_NE(out.find("no greeting for Fay"), std::string::npos);
  // Only record 1's text is overset.
  EXPECT_EQ(out.find("record 2: box #1 (frame 1) on page 2: text overset"), std::string::npos);
  EXPECT_EQ(readFile(project), before);  // nothing saved, nothing written
  EXPECT_FALSE(std::filesystem::exists(dir + "/Brevora"));

  // The same project and data again, so the JSON counts have to agree with the plain report's 14
  // problems.
  auto json = runBrevora(
      {"check", project, "--data", dir + "/problems.csv", "--copies-column", "Copies", "--json"});
  ASSERT_EQ(json.status, 1) << json.err;
  // Several pieces stop just before a value that this test does not pin down: the seconds, the
  // number of overset characters and the error texts. Kinds without a finding are still expected,
  // as a count of 0 and an empty list, so a new kind of problem has to be added to both pieces.
  for (const std::string& expected : std::vector<std::string>{
           std::string("{\"records\":7,\"copies\":7,\"pages\":7,\"seconds\":"),
           std::string(",\"problems\":14,\"counts\":{\"overset\":1,\"pictures\":2,\"codes\":1,"
                       "\"colours\":1,\"missingValues\":7,\"missingColumns\":0,\"rules\":1,"
                       "\"copies\":1,\"fonts\":0,\"longValues\":0,\"lowResolution\":0,\"rgbColours\":0,\"bleed\":0,"
                       "\"unembeddableFonts\":0,\"hairlines\":0},"),
           std::string("\"overset\":[{\"record\":1,\"box\":1,\"frame\":1,\"page\":1,"
                       "\"characters\":"),
           std::string(
               "\"pictures\":[{\"record\":2,\"box\":2,\"frame\":1,\"page\":2,\"column\":\"Photo\","
               "\"path\":\"missing.png\",\"problem\":\"is missing\"},"),
           std::string("\"codes\":[{\"record\":5,\"box\":4,\"frame\":1,\"page\":5,\"column\":"
                       "\"EAN13\",\"value\":\"400638133393x\",\"error\":"),
           std::string("\"colours\":[{\"record\":4,\"box\":3,\"frame\":1,\"page\":4,\"column\":"
                       "\"BGColour\",\"value\":\"Purple#50\"}]"),
           std::string("\"rules\":[{\"record\":6,\"rule\":\"Greeting\",\"failedRecords\":1,"
                       "\"error\":"),
           std::string("\"copies\":[{\"record\":7,\"value\":\"x\"}],\"fonts\":[],"
                       "\"longValues\":[],\"lowResolution\":[],\"rgbColours\":[],"
                       "\"bleed\":[],\"unembeddableFonts\":[],\"hairlines\":[]}\n")})
    EXPECT_NE(json.out.find(expected), std::string::npos) << expected << "\n---\n" << json.out;
}

TEST(Check, TheLetterExampleHasNoProblems) {
  // Runs on the example in the source tree and not on a copy. That relies on check leaving the
  // project file as it was, which the test above asserts.
  auto r = runBrevora({"check", sourcePath("examples/letter/Letter.qxp")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("20 copies (20 pages, 20 records) checked in "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" s: no problems\n"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

// A picture box tagged with a column the records lack (as a workbook record
// without a picture lacks its picture's entry) is reported per record, on
// the output page; a font that is not installed is reported once, with the
// family the text is drawn in.
TEST(Check, ReportsTaggedColumnsTheRecordsLackAndFontsThatAreNotInstalled) {
  const std::string dir = makeTempDir();
  const std::string project = dir + "/Cards.qxp";
  writeFile(project,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<project version=\"1\">\n"
            "<layout name=\"Cards\" pageWidth=\"300\" pageHeight=\"200\">\n"
            "<story id=\"1\"><run size=\"12\" font=\"Nonexistent Grotesk\">&lt;&lt;Name&gt;&gt;"
            "</run></story>\n"
            "<spread pages=\"1\">\n"
            "<box id=\"1\" kind=\"text\" top=\"10\" left=\"10\" bottom=\"60\" right=\"290\" "
            "story=\"1\"/>\n"
            "<box id=\"2\" kind=\"picture\" top=\"70\" left=\"10\" bottom=\"190\" right=\"110\"/>\n"
            "</spread></layout>\n</project>\n");
  // Two data files on purpose: tag is given this one, which has a Logo column, and check is given
  // people.csv, which has none. The box is thus tagged with a column that both checked records
  // lack.
  writeFile(dir + "/logos.csv", "Name;Logo\nAnn;a.png\n");
  writeFile(dir + "/people.csv", "Name\nAnn\nBen\n");
  ASSERT_EQ(runBrevora({"number", project, "--boxes", "1"}).status, 0);
  auto tag = runBrevora(
      {"tag", project, "--boxes", "2", "--column", "Logo", "--data", dir + "/logos.csv"});
  ASSERT_EQ(tag.status, 0) << tag.err;

  auto r = runBrevora({"check", project, "--data", dir + "/people.csv"});
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  // The missing column counts once for each record, 2 in all, and the font once for the whole
  // layout, which makes 3 problems. The font belongs to no record, so the summary still says 2
  // records.
  for (const std::string& expected : std::vector<std::string>{
           "record 1: box #2 (frame 1) on page 1: the record has no column 'Logo'; the box "
           "keeps its own content\n",
           "record 2: box #2 (frame 1) on page 2: the record has no column 'Logo'; the box "
           "keeps its own content\n",
           "font 'Nonexistent Grotesk' (box #1 on page 1) is not installed; the text is drawn "
           "in '",
           " s: 3 problems in 2 records (2 missing columns, 1 font)\n"})
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n---\n" << r.out;
  // The family drawn instead is named, and it is another one.
  const std::size_t at = r.out.find("is drawn in '");
  ASSERT_NE(at, std::string::npos);
  // The searched text is 13 characters long, so at + 13 is the first letter of the family and the
  // next quote ends it. Which family is drawn depends on the fonts of the machine, so it is read
  // from the output and used again for the JSON comparison.
  const std::string drawn = r.out.substr(at + 13, r.out.find('\'', at + 13) - at - 13);
  EXPECT_FALSE(drawn.empty());
  EXPECT_NE(drawn, "Nonexistent Grotesk");

  auto json = runBrevora({"check", project, "--data", dir + "/people.csv", "--json"});
  EXPECT_NE(json.out.find("\"missingColumns\":[{\"record\":1,\"box\":2,\"frame\":1,\"page\":1,"
                          "\"column\":\"Logo\"},{\"record\":2,"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"fonts\":[{\"box\":1,\"page\":1,\"family\":\"Nonexistent Grotesk\","
                          "\"drawnIn\":\"" +
                          drawn + "\"}]"),
            std::string::npos)
      << json.out;
}

// Workbook pictures are keyed by the picture's name: a record whose row has
// no picture has no entry for it, and a box tagged with that name is
// reported for that record only.
TEST(Check, AWorkbookRecordWithoutItsPictureIsReported) {
  using namespace workbook_files;
  const std::string dir = makeTempDir();
  const std::string book = dir + "/People.xlsx";
  std::vector<Entry> parts = workbookParts(
      {{"People", sheetXml("<row><c t=\"inlineStr\"><is><t>Name</t></is></c></row>"
                           "<row><c t=\"inlineStr\"><is><t>Ann</t></is></c></row>"
                           "<row><c t=\"inlineStr\"><is><t>Ben</t></is></c></row>")}});
  // The start shared by both relationship types below. The picture is reached in steps: the
  // sheet's relationships lead to the drawing, the drawing's blip names an id, and the drawing's
  // own relationships turn that id into the image file.
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  parts.push_back({"xl/worksheets/_rels/sheet1.xml.rels",
                   "<Relationships><Relationship Id=\"d\" Type=\"" + rel +
                       "drawing\" Target=\"../drawings/drawing1.xml\"/></Relationships>"});
  // One picture, named Foto, in sheet row 3: Ben's.
  parts.push_back({"xl/drawings/drawing1.xml",
                   "<wsDr><oneCellAnchor><from><col>1</col><row>2</row></from><pic><nvPicPr>"
                   "<cNvPr name=\"Foto\"/></nvPicPr><blipFill><blip embed=\"i\"/></blipFill>"
                   "</pic></oneCellAnchor></wsDr>"});
  // The Id "i" has to equal the blip's embed value in drawing1.xml. The anchor there counts rows
  // from 0, so its row 2 is sheet row 3, after the heading in row 1 and Ann in row 2.
  parts.push_back({"xl/drawings/_rels/drawing1.xml.rels",
                   "<Relationships><Relationship Id=\"i\" Type=\"" + rel +
                       "image\" Target=\"../media/image1.png\"/></Relationships>"});
  parts.push_back({"xl/media/image1.png", pngBytes()});
  ASSERT_TRUE(writeZip(book, parts));
  // A picture box tagged with the picture's name (frame 1, column Foto).
  const std::string project = dir + "/Cards.qxp";
  // The box carries its tag in the slug from the start, so this test needs no number or tag
  // command before the check.
  writeFile(
      project,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<project version=\"1\">\n"
      "<layout name=\"Cards\" pageWidth=\"300\" pageHeight=\"200\">\n"
      "<spread pages=\"1\">\n"
      "<box id=\"1\" kind=\"picture\" top=\"10\" left=\"10\" bottom=\"190\" "
      "right=\"150\">\n<slug code=\"cDIC\">"
      "PEJyZXZvcmE+PGZyYW1lTnVtPjE8L2ZyYW1lTnVtPjxjb2xOYW1lPkZvdG88L2NvbE5hbWU+PC9CcmV2b3JhPgA="
      "</slug>\n</box>\n</spread></layout>\n</project>\n");
  auto r = runBrevora({"check", project, "--data", book});
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("record 1: box #1 (frame 1) on page 1: the record has no column 'Foto'"),
            std::string::npos)
      << r.out;
  // Record 2 has its picture (a few pixels, so it is coarse at that size).
  EXPECT_EQ(r.out.find("record 2: box #1 (frame 1) on page 2: the record has no column"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("record 2: box #1 (frame 1) on page 2: picture "), std::string::npos)
      << r.out;
  // One problem for each record: Ann's row lacks the picture, and Ben's row has one that is too
  // coarse for the 140 x 180 point box. A record with a picture is thus not counted as missing its
  // column.
  EXPECT_NE(r.out.find(" s: 2 problems in 2 records (1 missing column, 1 low-resolution "
                       "picture)\n"),
            std::string::npos)
      << r.out;
}

// Boxes without a frame number are checked once, as the layout has them:
// text they cut off, pictures too coarse at their placed size under every
// fit mode; a merge picture box per record; a font only a style sheet asks
// for.
TEST(Check, ReportsCutOffTextCoarsePicturesAndStyleSheetFonts) {
  const std::string dir = makeTempDir();
  // The first two pictures state no resolution and are measured at 72 ppi when placed as they are,
  // so one pixel covers one point. The third states 300 ppi, so its 600 pixels cover 600 / 300 x
  // 72 = 144 points.
  writePng(dir + "/px100x50.png", 100, 50);
  writePng(dir + "/px300.png", 300, 300);
  writePng(dir + "/px600at300.png", 600, 600, 300);  // 144 x 144 points
  writeFile(dir + "/mark.svg",
            "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
            "<rect width='10' height='10'/></svg>");
  // Two empty pages, exported next to make a real PDF. Box 10 asks for its page 3, which gives the
  // one undecodable picture of this test.
  writeFile(dir + "/Two.qxp",
            "<?xml version=\"1.0\"?>\n<project version=\"1\"><layout pageWidth=\"100\" "
            "pageHeight=\"100\"><spread pages=\"1\"/><spread pages=\"1\"/></layout></project>\n");
  ASSERT_EQ(runBrevora({"export", dir + "/Two.qxp", "-o", dir + "/two.pdf"}).status, 0);
  const std::string project = dir + "/Poster.qxp";
  // 600 wide letters at 12 points cannot fit in box 2, which is 200 x 30 points. The box gets no
  // frame number, so its overset text is reported without a record.
  const std::string longText(600, 'w');
  // All picture boxes share the top edge 100, so a box is bottom - 100 points high: a bottom of
  // 150 gives 50 points and one of 300 gives 200.
  auto picture = [](int id, int left, int right, int bottom, const std::string& attrs) {
    return "<box id=\"" + std::to_string(id) + "\" kind=\"picture\" top=\"100\" left=\"" +
           std::to_string(left) + "\" bottom=\"" + std::to_string(bottom) + "\" right=\"" +
           std::to_string(right) + "\"><picture " + attrs + "/></box>\n";
  };
  // The ppi is pixels x 72 / points, and the lower of the two directions counts. Box 3 stretches
  // 100 pixels over 200 points: 36. Boxes 4 and 5 are 100 x 200 points; fit 2 keeps the square
  // picture within the width, 300 x 72 / 100 = 216, and fit 3 covers the height, 300 x 72 / 200 =
  // 108. No run uses the style sheets, so the font of "Fancy" can be found only through the style
  // itself.
  writeFile(
      project,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<project version=\"1\">\n"
      "<layout name=\"Poster\" pageWidth=\"1200\" pageHeight=\"400\">\n"
      "<charStyle id=\"1\" name=\"Fancy\" font=\"Nonexistent Serif\"/>\n"
      "<paraStyle id=\"1\" name=\"Headline\" charStyle=\"1\"/>\n"
      "<story id=\"2\"><run size=\"12\" font=\"Nonexistent Grotesk\">" +
          longText +
          "</run></story>\n"
          "<spread pages=\"1\">\n"
          "<box id=\"2\" kind=\"text\" top=\"10\" left=\"300\" bottom=\"40\" "
          "right=\"500\" story=\"2\"/>\n" +
          picture(3, 10, 210, 150, "path=\"px100x50.png\" fit=\"1\"") +  // 36 ppi
          picture(4, 220, 320, 300, "path=\"px300.png\" fit=\"2\"") +    // 216
          picture(5, 330, 430, 300, "path=\"px300.png\" fit=\"3\"") +    // 108
          // As is: 300 pixels over 0.48 x 300 points, 150 ppi; over 0.5 x 300, 144.
          picture(6, 440, 740, 400, "path=\"px300.png\" scaleH=\"0.48\" scaleV=\"0.48\"") +
          // 600 pixels at 300 ppi are 144 points, over 2.5 x 144 points: 120 ppi.
          picture(7, 750, 1050, 400, "path=\"px600at300.png\" scaleH=\"2.5\" scaleV=\"2.5\"") +
          picture(8, 1060, 1190, 400, "path=\"mark.svg\" fit=\"1\"") +  // vectors
          picture(9, 10, 110, 200, "") +                                // the record's photo
          picture(10, 120, 210, 200, "path=\"two.pdf\" page=\"3\"") +   // no such page
          "</spread></layout>\n</project>\n");
  // Ann's photo is too coarse at 72 ppi and Ben's is fine at 300, so box 9 must be reported for
  // record 1 and not for record 2.
  writeFile(dir + "/people.csv", "Name;Photo\nAnn;px100x50.png\nBen;px600at300.png\n");
  // Only box 9 gets a frame number and becomes a merge box. The others stay part of the layout and
  // are reported once, although the data has two records.
  ASSERT_EQ(runBrevora({"number", project, "--boxes", "9"}).status, 0);
  auto tag = runBrevora(
      {"tag", project, "--boxes", "9", "--column", "Photo", "--data", dir + "/people.csv"});
  ASSERT_EQ(tag.status, 0) << tag.err;

  auto r = runBrevora({"check", project, "--data", dir + "/people.csv"});
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  // Eight problems: the overset box 2, the PDF page of box 10, two fonts, and the coarse pictures
  // in boxes 3, 5, 7 and 9. Only the one in box 9 belongs to a record, hence "in 1 record".
  for (const std::string& expected : std::vector<std::string>{
           "box #2 on page 1: text overset, ",
           "box #3 on page 1: picture " + dir +
               "/px100x50.png is 36 ppi at its placed size, "
               "below 150 ppi\n",
           "box #5 on page 1: picture " + dir +
               "/px300.png is 108 ppi at its placed size, "
               "below 150 ppi\n",
           "box #7 on page 1: picture " + dir +
               "/px600at300.png is 120 ppi at its placed size, "
               "below 150 ppi\n",
           // 100 x 50 pixels at 72 ppi, as they are in a 100 x 100 point box: 72 ppi.
           "record 1: box #9 (frame 1) on page 1: picture " + dir +
               "/px100x50.png is 72 ppi "
               "at its placed size, below 150 ppi\n",
           "font 'Nonexistent Grotesk' (box #2 on page 1) is not installed; the text is drawn in",
           "font 'Nonexistent Serif' (style sheet 'Fancy') is not installed; the text is drawn in",
           "box #10 on page 1: picture " + dir +
               "/two.pdf cannot be decoded (page 3 of 2: the "
               "PDF has only 2 pages)\n",
           " s: 8 problems in 1 record (1 overset text, 1 picture, 2 fonts, 4 low-resolution "
           "pictures)\n"})
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n---\n" << r.out;
  // Box 4 is above the limit and box 6 exactly on it, which passes because only values below 150
  // ppi are reported. Box 8 holds vectors and has no resolution. The space after each number keeps
  // it from matching a longer one.
  for (const char* clean : {"box #4 ", "box #6 ", "box #8 ", "record 2:"})
    EXPECT_EQ(r.out.find(clean), std::string::npos) << clean << "\n---\n" << r.out;

  auto json = runBrevora({"check", project, "--data", dir + "/people.csv", "--json"});
  // Findings in unnumbered boxes carry record 0 and frame 0 in the JSON form, where the plain form
  // leaves both out. The list starts with the record's box 9 and goes on with the layout's box 3,
  // so it is not sorted by box.
  for (const std::string& expected : std::vector<std::string>{
           "\"lowResolution\":4,",
           "\"lowResolution\":[{\"record\":1,\"box\":9,\"frame\":1,\"page\":1,\"path\":\"" + dir +
               "/px100x50.png\",\"ppi\":72.0},{\"record\":0,\"box\":3,\"frame\":0,\"page\":1,"
               "\"path\":\"" +
               dir + "/px100x50.png\",\"ppi\":36.0},",
           "\"overset\":[{\"record\":0,\"box\":2,\"frame\":0,\"page\":1,\"characters\":",
           "\"styleSheet\":\"Fancy\"}"})
    EXPECT_NE(json.out.find(expected), std::string::npos) << expected << "\n---\n" << json.out;
}
