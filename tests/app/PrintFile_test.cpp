// End-to-end tests of print files: PDF styles with bleed, crop and
// registration marks and PDF/X-4, through brevora export, run and check,
// read back with pdfinfo, qpdf, pdffonts and pdftoppm.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "app/RunBrevora.h"

using namespace testing_app;

namespace {

// A millimetre in points: 72 points to the inch over 25.4 mm, about 2.835. All expected geometry
// below is in points.
constexpr double kMm = 72 / 25.4;

// Lower-left and upper-right corners in points with y upwards, as PDF boxes are stored. The
// project XML and the rendered pixels count y downwards instead.
struct Box {
  double llx = 0, lly = 0, urx = 0, ury = 0;
};

// The named box of page 1 as pdfinfo -box prints it.
Box pdfinfoBox(const std::string& pdf, const std::string& name) {
  // Without -f and -l pdfinfo reports the first page only, which is why the run test asks for the
  // last page separately.
  const std::string out = shell("pdfinfo -box '" + pdf + "'");
  std::smatch m;
  const std::regex re(name + ":\\s+([-0-9.]+)\\s+([-0-9.]+)\\s+([-0-9.]+)\\s+([-0-9.]+)");
  // A box that is not printed comes back as all zeros. The boxes expected in these tests have a
  // positive right and top edge, so a missing one fails in expectBox.
  if (!std::regex_search(out, m, re)) return {};
  return {std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])};
}

void expectBox(const Box& got, const Box& want, const std::string& what) {
  // pdfinfo rounds to two decimals, so a margin of 25.677 pt reads back as 25.68; the tolerance
  // absorbs that but not a wrong unit or offset.
  EXPECT_NEAR(got.llx, want.llx, 0.02) << what;
  EXPECT_NEAR(got.lly, want.lly, 0.02) << what;
  EXPECT_NEAR(got.urx, want.urx, 0.02) << what;
  EXPECT_NEAR(got.ury, want.ury, 0.02) << what;
}

// The trimmed page of w x h points, with a bleed and a media margin.
void expectPrintBoxes(const std::string& pdf, double w, double h, double bleed, double margin) {
  // The media box starts at the origin, the trim box lies one margin inside it, and the bleed box
  // reaches back out by the bleed. For the badge the trim starts at 25.68, the bleed box at 17.17,
  // and the media box is 297.64 + 2 * 25.68 = 348.99 wide.
  expectBox(pdfinfoBox(pdf, "MediaBox"), {0, 0, w + 2 * margin, h + 2 * margin}, "MediaBox");
  expectBox(pdfinfoBox(pdf, "TrimBox"), {margin, margin, margin + w, margin + h}, "TrimBox");
  expectBox(pdfinfoBox(pdf, "BleedBox"),
            {margin - bleed, margin - bleed, margin + w + bleed, margin + h + bleed}, "BleedBox");
}

// The RGB of one pixel of page 1 drawn at 72 dpi (a point is a pixel).
std::vector<int> pixel(const std::string& pdf, int x, int y) {
  // x and y count from the top left of the rendered page, and the 1 x 1 crop leaves a PPM whose
  // last three bytes are the red, green and blue of that pixel. Reading from the end avoids
  // parsing the header.
  const std::string ppm = shell("pdftoppm -r 72 -f 1 -l 1 -x " + std::to_string(x) + " -y " +
                                std::to_string(y) + " -W 1 -H 1 '" + pdf + "'");
  if (ppm.size() < 3) return {};
  const std::size_t n = ppm.size();
  // The bytes must go through unsigned char: where char is signed, a 255 would otherwise become -1
  // and white paper would count as inked.
  return {static_cast<unsigned char>(ppm[n - 3]), static_cast<unsigned char>(ppm[n - 2]),
          static_cast<unsigned char>(ppm[n - 1])};
}

// The threshold of 245 lets a faint tint from smoothing at an edge still count as bare paper.
bool isWhite(const std::vector<int>& rgb) {
  return rgb.size() == 3 && rgb[0] > 245 && rgb[1] > 245 && rgb[2] > 245;
}

// The example badge: 105 x 148 mm, 3 mm bleed, marks 5 mm long 3 pt from it.
constexpr double kBadgeW = 105 * kMm, kBadgeH = 148 * kMm, kBleed = 3 * kMm;
// The bleed of 8.50, the gap of 3 and the mark length of 14.17 add up to 25.68 pt on every side of
// the trimmed page.
constexpr double kMargin = kBleed + 3 + 5 * kMm;

// Box 1 is the cyan band, which touches the top, left and right page edges. Box 2 starts 1 pt
// inside the left edge and uses the only RGB colour, so the same page serves both the bleed test
// and the prepress check. The text must begin right after the opening parenthesis, because an XML
// declaration is allowed only at the very start.
const char kProject[] = R"XML(<?xml version="1.0" encoding="UTF-8"?>
<project version="1">
  <outputStyle name="Press" kind="pdf">
    <PDFSettings>
      <MarksOptions><Bleed>@BLEED@</Bleed><CropMarks>1</CropMarks>
        <MarkWeight>@WEIGHT@</MarkWeight></MarksOptions>
      <Conformance><Standard>PDF/X-4</Standard></Conformance>
    </PDFSettings>
  </outputStyle>
  <layout name="Card" pageWidth="200" pageHeight="100">
    <colour id="2" name="Black" model="cmyk" cyan="0" magenta="0" yellow="0" black="100" />
    <colour id="4" name="Cyan" model="cmyk" cyan="100" magenta="0" yellow="0" black="0" />
    <colour id="10" name="Brand" red="0.1" green="0.4" blue="0.6" />
    <story id="1"><run colour="2">Black text</run></story>
    <spread pages="1">
      <box id="1" kind="none" top="0" left="0" bottom="30" right="200"><background colour="4" /></box>
      <box id="2" kind="none" top="60" left="1" bottom="100" right="50"><background colour="10" /></box>
      <box id="3" kind="text" top="35" left="60" bottom="58" right="190" story="1" />
    </spread>
  </layout>
</project>
)XML";

// The lengths 7 and 8 are those of the placeholders themselves, so renaming one in kProject means
// changing its length here. A placeholder that is not found makes replace throw.
std::string project(const std::string& bleed, const std::string& weight) {
  std::string p = kProject;
  p.replace(p.find("@BLEED@"), 7, bleed);
  p.replace(p.find("@WEIGHT@"), 8, weight);
  return p;
}

}  // namespace

TEST(PrintFile, ExportedBadgeHasItsBoxesOutputIntentAndMetadata) {
  const std::string dir = copyExample("badges");
  const std::string out = dir + "/print.pdf";
  const RunResult r =
      runBrevora({"export", dir + "/Badges.qxp", "--pdf-style", "Print shop", "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(qpdfCheck(out));
  expectPrintBoxes(out, kBadgeW, kBadgeH, kBleed, kMargin);
  EXPECT_EQ(readFile(out).substr(0, 8), "%PDF-1.6");

  const std::string json = shell("qpdf --json --json-key=qpdf '" + out + "'");
  // These searches match qpdf's JSON spelling, where names and keys are quoted strings and a colon
  // is followed by one space.
  EXPECT_NE(json.find("\"/S\": \"/GTS_PDFX\""), std::string::npos) << json.substr(0, 2000);
  EXPECT_NE(json.find("\"/OutputConditionIdentifier\""), std::string::npos);
  EXPECT_NE(json.find("\"/DestOutputProfile\""), std::string::npos);
  // Four components mark the embedded output profile as CMYK; an RGB profile would have 3.
  EXPECT_NE(json.find("\"/N\": 4"), std::string::npos);
  EXPECT_NE(json.find("\"/Trapped\": \"/False\""), std::string::npos);
  EXPECT_NE(json.find("\"/ID\""), std::string::npos);
  EXPECT_EQ(json.find("\"/Encrypt\""), std::string::npos);
  // Transparency blends in CMYK, and the photo placeholder is no RGB.
  EXPECT_EQ(json.find("\"/CS\": \"/DeviceRGB\""), std::string::npos);
  // /CS is the key a transparency group uses for its blending space and /ColorSpace the one an
  // image uses, so both have to be searched.
  EXPECT_EQ(json.find("\"/ColorSpace\": \"/DeviceRGB\""), std::string::npos);
  // The metadata stream names the conformance and the trapped state.
  const std::string xmp = shell("qpdf --qdf --object-streams=disable '" + out + "' - | strings");
  EXPECT_NE(xmp.find("<pdfxid:GTS_PDFXVersion>PDF/X-4</pdfxid:GTS_PDFXVersion>"),
            std::string::npos);
  EXPECT_NE(xmp.find("<pdf:Trapped>False</pdf:Trapped>"), std::string::npos);
  // Every font is embedded.
  const std::string fonts = shell("pdffonts '" + out + "' | tail -n +3");
  ASSERT_FALSE(fonts.empty());
  // tail has dropped the two heading lines. The emb, sub and uni columns each hold yes or no, so
  // this also fails for a font that is not a subset or has no Unicode map.
  EXPECT_EQ(fonts.find(" no "), std::string::npos) << fonts;
  EXPECT_EQ(fonts.find("Type 3"), std::string::npos) << fonts;
}

TEST(PrintFile, BoxesAtThePageEdgeReachIntoTheBleedAndMarksLieOutsideIt) {
  const std::string dir = makeTempDir();
  writeFile(dir + "/Card.qxp", project("3mm", "0.5pt"));
  const std::string out = dir + "/card.pdf";
  const RunResult r = runBrevora({"export", dir + "/Card.qxp", "--pdf-style", "Press", "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  // The same sum as kMargin, since this style uses the same 3 mm bleed; the page itself is 200 x
  // 100 pt.
  const double m = kBleed + 3 + 5 * kMm;
  expectPrintBoxes(out, 200, 100, kBleed, m);
  // Truncation turns 25.68 into 25. The bleed then covers pixels from about 17 up to the trim
  // edge, and the marks end at 14.17, which leaves a blank gap of 3 pt between them.
  const int left = int(m), top = int(m);  // the pixel the trim edge falls in
  // Pixels (72 dpi, y down) in the bleed: above the cyan band (it touches the
  // top edge), left of the brand box (1 pt inside the edge: it does not bleed).
  struct Spot {
    const char* what;
    int x, y;
    bool inked;
  };
  // Each offset aims well inside its area. The band's spot at top - 4 is row 21, in the bleed; top
  // - 8 - 2 is row 15, in the blank gap. The crop mark spot is 18 pixels left of the trim, at
  // column 7, halfway along a mark that runs from 0 to 14.17.
  const Spot spots[] = {
      {"the band in the top bleed", left + 100, top - 4, true},
      {"the band in the left bleed", left - 4, top + 15, true},
      {"beyond the bleed above the band", left + 100, top - int(kBleed) - 2, false},
      {"the brand box's own left edge", left + 3, top + 80, true},
      {"left of the brand box", left - 4, top + 80, false},
      {"a crop mark left of the top trim corner", left - int(kBleed + 3 + 2.5 * kMm), top, true},
      {"the corner outside the bleed, between the marks", left - int(kBleed) - 2,
       top - int(kBleed) - 2, false},
  };
  for (const Spot& s : spots) EXPECT_EQ(!isWhite(pixel(out, s.x, s.y)), s.inked) << s.what;
  // The marks print on every separation.
  const std::string content =
      shell("qpdf --qdf --object-streams=disable '" + out + "' - | strings");
  // QDF output puts each array element on a line of its own, so the pattern includes the line
  // break and the indentation. /All is the colorant name that paints on every plate.
  EXPECT_NE(content.find("/Separation\n        /All"), std::string::npos);
}

// No --pdf-style is given, so the default style applies and the file keeps cairo's PDF 1.5 header,
// where the print style above yields 1.6.
TEST(PrintFile, AStyleWithoutPrintSettingsExportsAsBefore) {
  const std::string dir = copyExample("badges");
  const std::string out = dir + "/plain.pdf";
  const RunResult r = runBrevora({"export", dir + "/Badges.qxp", "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bytes = readFile(out);
  EXPECT_EQ(bytes.substr(0, 8), "%PDF-1.5");
  for (const char* absent : {"/TrimBox", "/BleedBox", "/OutputIntents", "/Metadata"})
    EXPECT_EQ(bytes.find(absent), std::string::npos) << absent;
  // cairo's own file: its producer line and no rewriting by the print step.
  EXPECT_NE(bytes.find("cairo"), std::string::npos);
}

TEST(PrintFile, BadSettingsOrProfilesAreRefusedAndNothingIsWritten) {
  struct Case {
    const char* settings;
    const char* message;
  };
  // Each case breaks one rule: a space inside the length, 2in being 144 pt against a limit of 72,
  // a word for a flag. The last two differ in that one profile cannot be found while the other is
  // found but has the wrong colour space.
  const Case cases[] = {
      {"<MarksOptions><Bleed>3 mm</Bleed></MarksOptions>", "Bleed must be a length"},
      {"<MarksOptions><Bleed>2in</Bleed></MarksOptions>", "Bleed must be a length from 0 to 72pt"},
      {"<MarksOptions><CropMarks>yes</CropMarks></MarksOptions>", "CropMarks must be 0 or 1"},
      {"<Conformance><Standard>PDF/X-1a</Standard></Conformance>", "Standard must be PDF/X-4"},
      {"<ColorOptions><ConvertPictures>1</ConvertPictures><RenderingIntent>saturation"
       "</RenderingIntent></ColorOptions>",
       "RenderingIntent must be perceptual or relative"},
      {"<Conformance><Standard>PDF/X-4</Standard><OutputProfile>no-such.icc</OutputProfile>"
       "</Conformance>",
       "the colour profile no-such.icc was not found"},
      {"<Conformance><Standard>PDF/X-4</Standard><OutputProfile>srgb.icc</OutputProfile>"
       "</Conformance>",
       "not a CMYK colour profile"},
  };
  const std::string dir = makeTempDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    writeFile(dir + "/Bad.qxp",
              std::string("<?xml version=\"1.0\"?><project version=\"1\"><outputStyle "
                          "name=\"Bad\" kind=\"pdf\"><PDFSettings>") +
                  c.settings +
                  "</PDFSettings></outputStyle><layout name=\"L\" pageWidth=\"100\" "
                  "pageHeight=\"100\"><spread pages=\"1\"><box id=\"1\" kind=\"none\" top=\"0\" "
                  "left=\"0\" bottom=\"50\" right=\"50\"><background colour=\"4\"/></box>"
                  "</spread></layout></project>");
    const std::string out = dir + "/bad.pdf";
    const RunResult r = runBrevora({"export", dir + "/Bad.qxp", "--pdf-style", "Bad", "-o", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // ls -A also lists dot files, so a temporary file left behind fails as well. The directory is
    // shared by the cases, so leftovers of one would show up in the next.
    EXPECT_EQ(shell("ls -A '" + dir + "'"), "Bad.qxp\n") << "nothing is written";
  }
}

TEST(PrintFile, ARunMakesPrintFilesInOneProcessOverWorkersAndSplit) {
  struct Case {
    std::vector<std::string> options;
    const char* file;  // one of the results
    int pages;
  };
  // Two workers must still deliver a single file with all 6 pages. Splitting by 2 gives 1-2, 3-4
  // and 5-6, and the middle piece is the one examined.
  const Case cases[] = {{{"--jobs", "1"}, "Badges_1-6.pdf", 6},
                        {{"--jobs", "2"}, "Badges_1-6.pdf", 6},
                        {{"--split", "2"}, "Badges_3-4.pdf", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0] + " " + c.options[1]);
    const std::string dir = copyExample("badges");
    std::vector<std::string> args{"run", dir + "/Badges.qxp", "--pdf-style", "Print shop", "--yes"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = runBrevora(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = dir + "/Brevora/" + c.file;
    EXPECT_EQ(pages(out), c.pages);
    expectPrintBoxes(out, kBadgeW, kBadgeH, kBleed, kMargin);
    const std::string last = std::to_string(c.pages);
    // expectPrintBoxes has looked at page 1 only; this asks for the last page, where a step that
    // sets the boxes on the first page alone would show.
    const std::string boxes =
        shell("pdfinfo -box -f " + last + " -l " + last + " '" + out + "' | grep TrimBox");
    EXPECT_NE(boxes.find("TrimBox"), std::string::npos) << "the last page too";
    const std::string json = shell("qpdf --json --json-key=qpdf '" + out + "'");
    EXPECT_NE(json.find("/GTS_PDFX"), std::string::npos);
    // The style converts the photos to the output intent's CMYK.
    const std::string images = shell("pdfimages -list '" + out + "' | tail -n +3");
    EXPECT_NE(images.find(" cmyk "), std::string::npos) << images;
    EXPECT_EQ(images.find(" rgb "), std::string::npos) << images;
  }
}

TEST(PrintFile, CheckReportsWhatPrepressRefuses) {
  struct Case {
    const char* bleed;
    const char* weight;
    std::vector<std::string> lines;
  };
  // The first case has a bleed, so a box stopping 1 pt (0.35 mm, shown as 0.4) before the edge is
  // reported. The second has none, so the band touching the edge is reported instead, and its 0.1
  // pt marks fall below the 0.25 pt minimum.
  const Case cases[] = {
      {"3mm",
       "0.5pt",
       {"box #2 on page 1: the background colour 'Brand' is RGB",
        "box #2 on page 1: the box ends 0.4 mm short of the left page edge and does not reach "
        "the bleed"}},
      {"0mm",
       "0.1pt",
       {"box #1 on page 1: the box touches the top page edge, but the style has no bleed",
        "the crop and registration marks are 0.10 pt wide, thinner than 0.25 pt"}},
  };
  const std::string dir = makeTempDir();
  writeFile(dir + "/data.csv", "Name\nOne\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bleed);
    writeFile(dir + "/Card.qxp", project(c.bleed, c.weight));
    const RunResult r = runBrevora(
        {"check", dir + "/Card.qxp", "--data", dir + "/data.csv", "--pdf-style", "Press", "--yes"});
    EXPECT_EQ(r.status, 1) << r.err;
    for (const std::string& line : c.lines)
      EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n---\n" << r.out;
    // Black and the cyan band are CMYK colours.
    EXPECT_EQ(r.out.find("'Black' is RGB"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("'Cyan' is RGB"), std::string::npos) << r.out;
  }
  // Card.qxp is still the one written by the last case, with 0mm and 0.1pt, and the expected width
  // of 0.10 depends on that order.
  const RunResult json = runBrevora({"check", dir + "/Card.qxp", "--data", dir + "/data.csv",
                                     "--pdf-style", "Press", "--yes", "--json"});
  EXPECT_NE(json.out.find("\"hairlines\":[{\"record\":0,\"what\":\"the crop and registration "
                          "marks\",\"width\":0.10}]"),
            std::string::npos)
      << json.out;
  // The same layout through the default style: no prepress reports.
  const RunResult plain =
      runBrevora({"check", dir + "/Card.qxp", "--data", dir + "/data.csv", "--yes", "--json"});
  // Without a print style each of these keys holds a plain 0, whereas a finding above turns
  // hairlines into an array of objects.
  EXPECT_NE(plain.out.find("\"rgbColours\":0,\"bleed\":0,\"unembeddableFonts\":0,\"hairlines\":0"),
            std::string::npos)
      << plain.out;
}
