// The print colour rewrite of content streams: what is replaced, and what
// must stay byte for byte.

#include "pdf/ColourSpaces.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/PdfTestUtil.h"

namespace {

// The order matters to the tests: matches are checked by index, and the gold spot at index 2
// appears in content as BrevoraSep2.
std::vector<PrintColour> letterColours() {
  PrintColour black;  // Black as process colour, drawn 0 0 0
  black.cmyk = {0, 0, 0, 1};
  PrintColour brand;  // a process colour
  brand.drawnRGB = {0.12, 0.435, 0.545};
  brand.cmyk = {0.88, 0.35, 0.2, 0.15};
  PrintColour gold;  // a spot colour with a CMYK alternate
  gold.space = PrintColour::Space::kSeparation;
  gold.drawnRGB = {0.9, 0.7, 0.2};
  gold.cmyk = {0, 0.2, 0.9, 0.05};
  gold.separation = "Gold Foil";
  return {black, brand, gold};
}

}  // namespace

// A shade is a mix with white. For Brand at one half, red is 1 - 0.5 * (1 - 0.12) = 0.56, and the
// CMYK values are halved to 0.44 0.175 0.1 0.075. A spot colour keeps its shade as the operand of
// scn instead. Only the last three operands before rg belong to it; earlier numbers stay, as do
// strings, comments and inline image data.
TEST(ColourRewrite, ReplacesDrawnColoursAndKeepsEverythingElse) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;  // "" when nothing may change
  } cases[] = {
      {"black text", "BT 0 0 0 rg /f-0-0 1 Tf (Hi) Tj ET", "BT 0 0 0 1 k /f-0-0 1 Tf (Hi) Tj ET"},
      {"stroke", "0.12 0.435 0.545 RG 0 0 m 9 9 l S", "0.88 0.35 0.2 0.15 K 0 0 m 9 9 l S"},
      {"tint of a process colour", "0.56 0.7175 0.7725 rg", "0.44 0.175 0.1 0.075 k"},
      {"spot at half shade", "q 0.95 0.85 0.6 rg 0 0 9 9 re f Q",
       "q /BrevoraSep2 cs 0.5 scn 0 0 9 9 re f Q"},
      {"spot stroke", "0.9 0.7 0.2 RG", "/BrevoraSep2 CS 1 SCN"},
      {"an RGB colour of no print colour", "0.2 0.8 0.1 rg", ""},
      {"colour inside a string", "BT (0 0 0 rg) Tj ET", ""},
      {"colour inside a comment", "% 0 0 0 rg\n1 0 0 1 5 5 cm", ""},
      {"white is no ink", "1 1 1 rg 0 0 9 9 re f", ""},
      {"inline image data", "BI /W 4 /H 1 /BPC 8 /CS /G ID 0 0 0 rg EI 0 0 0 rg",
       "BI /W 4 /H 1 /BPC 8 /CS /G ID 0 0 0 rg EI 0 0 0 1 k"},
      {"operands of another operator", "0 0 0 0 0 0 cm 0.5 0.5 0.5 0 0 0 rg",
       "0 0 0 0 0 0 cm 0.5 0.5 0.5 0 0 0 1 k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> used;
    auto out = rewriteContentColours(c.in, letterColours(), &used);
    // No change is reported as an empty optional, not as a copy of the input.
    if (c.out.empty()) {
      EXPECT_FALSE(out) << *out;
    } else {
      ASSERT_TRUE(out);
      EXPECT_EQ(*out, c.out);
      // Only spot colours are listed as used, since they need a colour space resource; replacing a
      // process colour leaves the list empty.
      EXPECT_EQ(!used.empty(), c.out.find("BrevoraSep") != std::string::npos);
    }
  }
}

// The tolerance has to lie between two errors. 7864 / 65535 is about 0.000003 below 0.12 and must
// still match, while a blue value off by 0.001 must not.
TEST(ColourRewrite, MatchesTheColourAndShadeTheHostDrew) {
  const auto colours = letterColours();
  struct Case {
    double r, g, b;
    bool found;
    std::size_t index;
    double tint;
  } cases[] = {
      {0, 0, 0, true, 0, 1},
      {0.5, 0.5, 0.5, true, 0, 0.5},
      // Text colours pass through 16-bit channels.
      {7864 / 65535.0, 28508 / 65535.0, 35717 / 65535.0, true, 1, 1},
      {0.12, 0.435, 0.546, false, 0, 0},  // one thousandth away: not Brand
      {0.9, 0.7, 0.2, true, 2, 1},
      {0.2, 0.1, 0.9, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.r << " " << c.g << " " << c.b);
    auto m = matchDrawnRGB(colours, c.r, c.g, c.b);
    ASSERT_EQ(bool(m), c.found);
    // For rows without a match the expected index and tint are mere fillers and are not compared.
    if (!m) continue;
    EXPECT_EQ(m->index, c.index);
    EXPECT_NEAR(m->tint, c.tint, 1e-4);
  }
}

TEST(ColourRewrite, ColourSpacesAsPDFWritesThem) {
  auto colours = letterColours();
  EXPECT_EQ(pdfColourSpace(colours[0]), "/DeviceCMYK");
  // A process colour has its four components scaled by the shade, whereas the spot colour below
  // yields the shade alone and leaves the scaling to its tint function.
  EXPECT_EQ(pdfColourComponents(colours[1], 0.5), "0.44 0.175 0.1 0.075");
  EXPECT_EQ(pdfColourSpace(colours[2]),
            "[/Separation /Gold#20Foil /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
            "/C1 [0 0.2 0.9 0.05] /N 1 >>]");
  EXPECT_EQ(pdfColourComponents(colours[2], 0.25), "0.25");
  // With a Lab alternate the tint function must run from L 100, which is white, to the Lab colour,
  // in place of the CMYK range from zero ink.
  PrintColour lab = colours[2];
  lab.labAlternate = true;
  lab.lab = {75, 5, -60};
  EXPECT_NE(pdfColourSpace(lab).find("[/Lab << /WhitePoint"), std::string::npos);
  EXPECT_NE(pdfColourSpace(lab).find("/C0 [100 0 0] /C1 [75 5 -60]"), std::string::npos);
}

namespace {

// Two pages as the host's export draws them: black text, a spot colour box
// at half shade, and a group with opacity (a form XObject) in Brand.
void drawExport(const std::string& path) {
  // One PDF point is one unit here, with the origin at the top left.
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 200, 200);
  cairo_t* cr = cairo_create(surface);
  for (int page = 0; page < 2; ++page) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, 20, 40);
    cairo_set_font_size(cr, 18);
    cairo_show_text(cr, "Black text");
    cairo_set_source_rgb(cr, 0.95, 0.85, 0.6);
    cairo_rectangle(cr, 20, 60, 80, 40);
    cairo_fill(cr);
    // Drawing into a group and painting it with alpha puts the Brand colour in a form of its own,
    // so a rewrite that looked only at page contents would miss it.
    cairo_push_group(cr);
    cairo_set_source_rgb(cr, 0.12, 0.435, 0.545);
    cairo_rectangle(cr, 20, 120, 80, 40);
    cairo_fill(cr);
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, 0.5);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  // Dropping the last reference finishes the surface and completes the file, so the context, which
  // holds a reference too, goes first.
  cairo_surface_destroy(surface);
}

}  // namespace

TEST(ColourRewrite, FilesGetTheirPrintColoursAppendedOrWrittenWhole) {
  using namespace pdftest;
  const std::string dir = testWorkDir("colours");
  struct Case {
    const char* name;
    const char* prepare;  // a qpdf command making the file of another shape, or none
  } cases[] = {
      {"as exported", nullptr},
      {"with a cross-reference stream", "qpdf --object-streams=generate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases share this path, so the export is drawn afresh each time and the second case does
    // not start from rewritten colours.
    const std::string path = dir + "/export.pdf";
    drawExport(path);
    if (c.prepare) {
      // qpdf writes to a second name, which then replaces the export.
      ASSERT_EQ(run(std::string(c.prepare) + " " + quote(path) + " " + quote(path + ".x")).status,
                0);
      std::filesystem::rename(path + ".x", path);
    }
    // Measured after the optional conversion, so that growth is due to the rewrite alone.
    const std::size_t before = readFile(path).size();
    std::string why;
    ASSERT_TRUE(rewriteFileColours(path, letterColours(), &why)) << why;
    EXPECT_EQ(qpdfCheck(path), 0);
    EXPECT_EQ(pageCount(path), 2);
    EXPECT_EQ(pdfText(path).find("Black text") != std::string::npos, true);
    // Only the plain file must both grow and contain a /Prev link to its older cross-reference
    // section.
    const std::string bytes = readFile(path);
    // The plain shape gets an update appended: the old bytes stay.
    EXPECT_EQ(bytes.size() > before && bytes.find("/Prev") != std::string::npos, !c.prepare);
    // Streams are unpacked and object streams dissolved so that operators and dictionaries can be
    // searched as plain text.
    const std::string qdf =
        run("qpdf --qdf --object-streams=disable --decode-level=generalized " + quote(path) + " -")
            .out;
    EXPECT_NE(qdf.find("0 0 0 1 k"), std::string::npos);
    EXPECT_NE(qdf.find("/BrevoraSep2 cs 0.5 scn"), std::string::npos);
    EXPECT_NE(qdf.find("0.88 0.35 0.2 0.15 k"), std::string::npos);  // inside the group's form
    EXPECT_NE(qdf.find("/Separation"), std::string::npos);
    EXPECT_EQ(qdf.find(" rg\n"), std::string::npos);
    // Dictionaries must change as well as operators: a transparency group names its own blending
    // space under /CS.
    EXPECT_EQ(qdf.find("/CS /DeviceRGB"), std::string::npos);
  }
}
