// The print file step on PDFs cairo writes: pictures converted to the
// output intent's CMYK (read back with pdfimages and qpdf, compared with
// littleCMS's own transform of the same pixels), the page boxes and the
// PDF/X structure.

#include "pdf/PrintFile.h"

#include <cairo-pdf.h>
#include <gtest/gtest.h>
#include <lcms2.h>

#include <regex>
#include <string>

#include "pdf/PdfTestUtil.h"

using namespace pdftest;

namespace {

// The test picture has 32 x 32 = 1024 pixels, so it takes 3072 bytes as RGB and 4096 as CMYK.
constexpr int kSide = 32;

// Pixels that walk through the RGB cube: every channel at many levels.
std::string testPixels() {
  std::string rgb;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      // Dividing by kSide - 1 lets the last column reach full red: x = 1 gives 8 and x = 31 gives
      // 255. Green does the same down the rows; blue wraps, so x = y = 31 gives 620 % 256 = 108.
      rgb += char(x * 255 / (kSide - 1));
      rgb += char(y * 255 / (kSide - 1));
      rgb += char((x * 7 + y * 13) % 256);
    }
  return rgb;
}

// A one-page PDF (200 x 100 pt) with the pixels as an opaque RGB image.
void writePictureFile(const std::string& path, const std::string& rgb) {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kSide, kSide);
  // Direct pixel access needs a flush before it and a mark_dirty after it, or cairo may go on
  // using what it held before the writes.
  cairo_surface_flush(image);
  unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const unsigned char* p =
          reinterpret_cast<const unsigned char*>(rgb.data()) + (y * kSide + x) * 3;
      // An RGB24 pixel is a 32-bit word in the machine's byte order with red in bits 16 to 23, so
      // it is written as a word. Rows lie stride bytes apart here but without gaps in rgb.
      auto* px = reinterpret_cast<std::uint32_t*>(data + y * stride) + x;
      *px = 0xff000000u | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
    }
  cairo_surface_mark_dirty(image);
  cairo_surface_t* pdf = cairo_pdf_surface_create(path.c_str(), 200, 100);
  cairo_t* cr = cairo_create(pdf);
  cairo_set_source_surface(cr, image, 20, 20);
  cairo_paint(cr);
  // The context holds a reference to the PDF surface, so it goes first; destroying the surface
  // then drops the last reference and finishes the file on disk.
  cairo_destroy(cr);
  cairo_surface_destroy(pdf);
  cairo_surface_destroy(image);
}

// The object number and colour of the file's one image, from pdfimages -list.
std::pair<std::string, std::string> imageObject(const std::string& path) {
  const std::string list = run("pdfimages -list " + quote(path)).out;
  std::smatch m;
  // Only picture 0 of page 1 with the type "image" matches, which passes over the header lines and
  // soft masks. Without a match both strings come back empty and the callers' colour checks fail.
  const std::regex row(R"(\n\s*1\s+0\s+image\s+\d+\s+\d+\s+(\w+)\s+\d+\s+\d+\s+\w+\s+\w+\s+(\d+))");
  if (!std::regex_search(list, m, row)) return {};
  return {m[2], m[1]};
}

std::string lcmsTransform(const std::string& rgb, const std::string& profile, int intent) {
  cmsHPROFILE in = cmsCreate_sRGBProfile();
  cmsHPROFILE out = cmsOpenProfileFromFile(profile.c_str(), "r");
  cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_CMYK_8, intent, 0);
  std::string cmyk(rgb.size() / 3 * 4, '\0');
  // The size argument counts pixels, not bytes: three bytes go in and four come out for each.
  cmsDoTransform(t, rgb.data(), cmyk.data(), cmsUInt32Number(rgb.size() / 3));
  cmsDeleteTransform(t);
  cmsCloseProfile(out);
  cmsCloseProfile(in);
  return cmyk;
}

}  // namespace

TEST(PrintFile, PicturesBecomeTheOutputIntentsCMYKAsLittleCMSConvertsThem) {
  const std::optional<std::string> profile = findColourProfile("", "");
  ASSERT_TRUE(profile) << "the default CMYK profile is installed";
  const std::string dir = testWorkDir("printfile");
  const std::string rgb = testPixels();
  struct Case {
    bool relative;
    int intent;
  };
  for (const Case c : {Case{false, INTENT_PERCEPTUAL}, Case{true, INTENT_RELATIVE_COLORIMETRIC}}) {
    SCOPED_TRACE(c.relative ? "relative colorimetric" : "perceptual");
    // finishPrintFile changes the file in place, so each case writes the RGB picture afresh before
    // converting it.
    const std::string path = dir + "/picture.pdf";
    writePictureFile(path, rgb);
    ASSERT_EQ(imageObject(path).second, "rgb");
    PrintFileOptions o;
    o.wanted = true;
    o.convertPictures = true;
    o.relativeColorimetric = c.relative;
    o.profilePath = *profile;
    std::string why;
    ASSERT_TRUE(finishPrintFile(path, o, &why)) << why;
    EXPECT_EQ(qpdfCheck(path), 0);
    const auto [object, colour] = imageObject(path);
    ASSERT_EQ(colour, "cmyk");
    // qpdf undoes the stream's filters here, which leaves the bare CMYK samples to compare byte
    // for byte.
    const std::string got =
        run("qpdf --show-object=" + object + " --filtered-stream-data " + quote(path)).out;
    const std::string want = lcmsTransform(rgb, *profile, c.intent);
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    // Without the casts to unsigned char, a signed 255 would read as -1 and seem only one step
    // away from 0.
    for (std::size_t i = 0; i < got.size(); ++i)
      worst = std::max(worst, std::abs(int(static_cast<unsigned char>(got[i])) -
                                       int(static_cast<unsigned char>(want[i]))));
    EXPECT_LE(worst, 1);
  }
}

TEST(PrintFile, PageBoxesAndPDFX4OnAPlainFile) {
  const std::string dir = testWorkDir("printfile");
  const std::string path = dir + "/plain.pdf";
  writePictureFile(path, testPixels());
  PrintFileOptions o;
  o.wanted = true;
  // The page is 200 x 100 pt, so a margin of 20 puts the trim box at 20 20 180 80, and a bleed of
  // 5 widens that to 15 15 185 85.
  o.mediaMargin = 20;
  o.bleed = 5;
  o.pdfx4 = true;
  o.outputConditionIdentifier = "FOGRA39";
  o.profilePath = *findColourProfile("", "");
  std::string why;
  ASSERT_TRUE(finishPrintFile(path, o, &why)) << why;
  EXPECT_EQ(qpdfCheck(path), 0);
  const std::string boxes = run("pdfinfo -box " + quote(path)).out;
  EXPECT_NE(boxes.find("TrimBox:            20.00    20.00   180.00    80.00"), std::string::npos)
      << boxes;
  EXPECT_NE(boxes.find("BleedBox:           15.00    15.00   185.00    85.00"), std::string::npos)
      << boxes;
  EXPECT_NE(boxes.find("PDF version:     1.6"), std::string::npos);
  // In qpdf's JSON a text string carries the prefix "u:", hence the form of the value looked for
  // below.
  const std::string json = run("qpdf --json --json-key=qpdf " + quote(path)).out;
  EXPECT_NE(json.find("\"/OutputConditionIdentifier\": \"u:FOGRA39\""), std::string::npos);
  // The picture stays RGB unless asked.
  EXPECT_EQ(imageObject(path).second, "rgb");
  EXPECT_NE(json.find("\"/ID\""), std::string::npos);
}

TEST(PrintFile, RefusesWhatItCannotUseAndLeavesTheFile) {
  const std::string dir = testWorkDir("printfile");
  const std::string path = dir + "/kept.pdf";
  writePictureFile(path, testPixels());
  const std::string before = readFile(path);
  struct Case {
    std::string profile;
    std::string message;
  };
  const std::string rgbProfile = findColourProfile("srgb.icc", "").value_or("");
  // A readable profile of the wrong colour space and a file that does not exist must both end in
  // the same message.
  for (const Case& c : {Case{rgbProfile, "not a CMYK colour profile"},
                        Case{dir + "/none.icc", "not a CMYK colour profile"}}) {
    PrintFileOptions o;
    o.wanted = true;
    o.pdfx4 = true;
    o.profilePath = c.profile;
    std::string why;
    EXPECT_FALSE(finishPrintFile(path, o, &why));
    EXPECT_NE(why.find(c.message), std::string::npos) << why;
    EXPECT_EQ(readFile(path), before);
  }
  // The header is right but no object follows, so the refusal has to come from reading the PDF; no
  // profile is set here.
  writeFile(dir + "/broken.pdf", "%PDF-1.4\nnot a pdf");
  PrintFileOptions o;
  o.wanted = true;
  o.bleed = 3;
  std::string why;
  EXPECT_FALSE(finishPrintFile(dir + "/broken.pdf", o, &why));
  EXPECT_EQ(readFile(dir + "/broken.pdf"), "%PDF-1.4\nnot a pdf");
}
