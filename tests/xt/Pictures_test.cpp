// Picture files in picture boxes: every format the host reads, made here as
// real files, imported, exported to PDF (checked with pdftotext and
// pdfimages) and drawn to PNG; files the host cannot draw; the picture's
// size from the file's resolution under the fit modes; one page of a PDF of
// many pages; one picture on many pages written into the PDF once.

#include "xt/internal/Pictures.h"

#include <cairo-pdf.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "OutputTestSupport.h"

using namespace xt;
using namespace xt_output_test;

namespace {

// ---------------------------------------------------------------------------
// Picture files

void writeFile(const std::string& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string readFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A one-page PDF of 200 x 100 points: red, with a line of text.
void writePdfLogo(const std::string& file, const char* text) {
  cairo_surface_t* s = cairo_pdf_surface_create(file.c_str(), 200, 100);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 16);
  cairo_move_to(cr, 10, 24);
  cairo_show_text(cr, text);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}

// One page of a PDF picture: its size in points, the colour it is filled
// with and a line of text.
struct ArtworkPage {
  double width, height;
  double r, g, b;
  const char* text;
};

void writePdfPages(const std::string& file, const std::vector<ArtworkPage>& pages) {
  cairo_surface_t* s = cairo_pdf_surface_create(file.c_str(), pages[0].width, pages[0].height);
  cairo_t* cr = cairo_create(s);
  for (const ArtworkPage& p : pages) {
    cairo_pdf_surface_set_size(s, p.width, p.height);
    cairo_set_source_rgb(cr, p.r, p.g, p.b);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    cairo_move_to(cr, 4, 16);
    cairo_show_text(cr, p.text);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}

// 160 x 80 CSS pixels (120 x 60 points): red, a blue path, a line of text.
constexpr const char* kSvg =
    "<?xml version='1.0'?>\n"
    "<svg xmlns='http://www.w3.org/2000/svg' width='160' height='80' viewBox='0 0 160 80'>"
    "<rect width='160' height='80' fill='#ff0000'/>"
    "<path d='M0 0 L20 0 L0 20 Z' fill='#0000ff'/>"
    "<text x='30' y='20' font-family='DejaVu Sans' font-size='14'>Jane Signature</text>"
    "</svg>\n";

// An image of one colour written by gdk-pixbuf's saver of that type, with
// the saver's options (key, value, key, value ...).
void writeImage(const std::string& file, const char* type, int w, int h, std::uint32_t rgb,
                std::vector<std::string> options = {}) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  gdk_pixbuf_fill(pb, (rgb << 8) | 0xFF);
  std::vector<char*> keys, values;
  for (std::size_t i = 0; i + 1 < options.size(); i += 2) {
    keys.push_back(options[i].data());
    values.push_back(options[i + 1].data());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  GError* error = nullptr;
  EXPECT_TRUE(gdk_pixbuf_savev(pb, file.c_str(), type, keys.data(), values.data(), &error))
      << type << ": " << (error ? error->message : "");
  if (error) g_error_free(error);
  g_object_unref(pb);
}

// A JPEG of one colour written with libjpeg in the colour space given, with
// one sample value a component (grey and CMYK, which gdk-pixbuf does not write).
std::string jpegFile(int w, int h, J_COLOR_SPACE space, std::vector<unsigned char> sample) {
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &mem, &size);
  info.image_width = JDIMENSION(w);
  info.image_height = JDIMENSION(h);
  info.input_components = int(sample.size());
  info.in_color_space = space;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row;
  for (int x = 0; x < w; ++x) row.insert(row.end(), sample.begin(), sample.end());
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string out(reinterpret_cast<char*>(mem), size);
  std::free(mem);
  return out;
}

// A GIF of one colour (gdk-pixbuf writes none): a two-colour palette and LZW
// codes of three bits, with a clear code after every two pixels so that the
// code size never grows.
std::string gifFile(int w, int h, std::uint32_t rgb) {
  std::string out = "GIF89a";
  auto put16 = [&](int v) {
    out += char(v & 0xFF);
    out += char(v >> 8);
  };
  put16(w);
  put16(h);
  out += '\x80';  // a global colour table of two entries
  out += std::string(2, '\0');
  out += char(rgb >> 16);
  out += char(rgb >> 8);
  out += char(rgb);
  out += std::string(3, '\0');
  out += ',';
  put16(0);
  put16(0);
  put16(w);
  put16(h);
  out += '\0';
  out += '\x02';  // LZW minimum code size
  std::vector<int> codes = {4};
  for (int i = 0; i < w * h; ++i) {
    codes.push_back(0);
    if (i % 2 == 1) codes.push_back(4);
  }
  codes.push_back(5);
  std::string data;
  unsigned bits = 0, count = 0;
  for (int c : codes) {
    bits |= unsigned(c) << count;
    count += 3;
    while (count >= 8) {
      data += char(bits & 0xFF);
      bits >>= 8;
      count -= 8;
    }
  }
  if (count) data += char(bits & 0xFF);
  for (std::size_t i = 0; i < data.size(); i += 255) {
    const std::string block = data.substr(i, 255);
    out += char(block.size());
    out += block;
  }
  out += '\0';
  out += ';';
  return out;
}

// ---------------------------------------------------------------------------
// Reading what an export embedded

struct EmbeddedImage {
  int page = 0, width = 0, height = 0;
  std::string type, enc;
  int object = 0;
};

std::vector<EmbeddedImage> pdfImages(const std::string& pdf) {
  std::vector<EmbeddedImage> images;
  std::istringstream lines(run("pdfimages -list '" + pdf + "' 2>/dev/null"));
  std::string line;
  for (int skip = 0; skip < 2 && std::getline(lines, line); ++skip) {
  }
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    EmbeddedImage im;
    std::string num, color, comp, bpc, interp;
    if (f >> im.page >> num >> im.type >> im.width >> im.height >> color >> comp >> bpc >> im.enc >>
        interp >> im.object)
      images.push_back(im);
  }
  return images;
}

// The content streams of a PDF's form XObjects, by object number, read from
// qpdf's QDF form (one dictionary key a line).
std::map<int, std::string> pdfForms(const std::string& pdf) {
  const std::string qdf = pdf + ".qdf";
  run("qpdf --qdf --object-streams=disable '" + pdf + "' '" + qdf + "'");
  std::map<int, std::string> forms;
  std::istringstream lines(readFile(qdf));
  std::string line;
  int object = 0;
  bool form = false;
  while (std::getline(lines, line)) {
    int num = 0, gen = 0;
    if (std::sscanf(line.c_str(), "%d %d obj", &num, &gen) == 2) {
      object = num;
      form = false;
    } else if (line == "  /Subtype /Form") {
      form = true;
    } else if (form && line == "stream") {
      std::string& content = forms[object];
      while (std::getline(lines, line) && line != "endstream") content += line + "\n";
      form = false;
    }
  }
  return forms;
}

class Pictures : public OutputTest {
 protected:
  boxid pictureBox(double left, double top, double right, double bottom) {
    return makeBox(kContentPicture, left, top, right, bottom);
  }
  HostErr import(boxid box, const std::string& file) {
    XReadStreamRef s = openFileForReading(file);
    const HostErr err = importPicture(box, s, 64);
    closeReadStream(s);
    return err;
  }
  std::string exportNow(const std::string& name) {
    const std::string pdf = path(name);
    EXPECT_EQ(exportPDF(doc, getOutputStyleRef(u"Default"), pdf), kNoErr);
    EXPECT_TRUE(qpdfCheck(pdf));
    return pdf;
  }
  void exportPages(const std::string& pdf, int pages) {
    const std::int32_t id = registerCallback(
        CallbackKind::kPDFJobSetup,
        [pages](CallbackParams&) { return setJobPageList(PageList(std::size_t(pages), 1)); }, true);
    EXPECT_EQ(exportPDF(doc, getOutputStyleRef(u"Default"), pdf), kNoErr);
    unregisterCallback(id);
  }
};

TEST_F(Pictures, EachFormatDrawsInPdfAndPngOrIsNamedUndrawable) {
  const std::string png = path("photo.png"), redPng = path("red.png");
  writeImage(png, "png", 40, 20, 0x00FF00, {"x-dpi", "144", "y-dpi", "144"});
  writeImage(redPng, "png", 10, 10, 0xFF0000);
  writePdfLogo(path("logo.pdf"), "Acme Logo");
  writeFile(path("sign.svg"), kSvg);
  writeImage(path("scan.tiff"), "tiff", 250, 125, 0x0000FF, {"x-dpi", "300", "y-dpi", "300"});
  writeFile(path("anim.gif"), gifFile(20, 10, 0xFF0000));
  writeImage(path("icon.bmp"), "bmp", 30, 20, 0x0000FF);
  writeImage(path("photo.webp"), "webp", 30, 20, 0x00FF00, {"quality", "100"});
  writeImage(path("photo.jpg"), "jpeg", 48, 24, 0x0000FF, {"x-dpi", "144", "y-dpi", "144"});
  writeFile(path("grey.jpg"), jpegFile(16, 8, JCS_GRAYSCALE, {0x80}));
  // CMYK as Adobe's programs write it, inverted: blue.
  writeFile(path("cmyk.jpg"), jpegFile(16, 8, JCS_CMYK, {0, 0, 255, 255}));
  const std::string bytes = readFile(png);
  writeFile(path("truncated.png"), bytes.substr(0, bytes.size() / 2));
  const std::string jpeg = readFile(path("photo.jpg"));
  writeFile(path("truncated.jpg"), jpeg.substr(0, jpeg.size() * 2 / 3));
  writeFile(path("notes.jpg"), "Dear customer,\nthis is a letter, not a picture.\n");
  writeFile(path("logo.eps"), "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\nshowpage\n");
  writeFile(path("empty.png"), "");

  struct Case {
    const char* file;
    PictureFormat format;
    double width, height;  // points; 0 for a picture that cannot be drawn
    std::uint32_t colour;  // at the centre of the preview
    const char* text;      // what pdftotext finds on the page
    const char* enc;       // what pdfimages lists: "" nothing, else the image's encoding
  } cases[] = {
      {"logo.pdf", PictureFormat::kPDF, 200, 100, 0xFF0000, "Acme Logo", ""},
      // librsvg draws SVG text as outlines: vectors, but no text to extract.
      {"sign.svg", PictureFormat::kSVG, 120, 60, 0xFF0000, "", ""},
      {"scan.tiff", PictureFormat::kTIFF, 60, 30, 0x0000FF, "", "image"},
      {"anim.gif", PictureFormat::kGIF, 20, 10, 0xFF0000, "", "image"},
      {"icon.bmp", PictureFormat::kBMP, 30, 20, 0x0000FF, "", "image"},
      {"photo.webp", PictureFormat::kWebP, 30, 20, 0x00FF00, "", "image"},
      {"photo.png", PictureFormat::kPNG, 20, 10, 0x00FF00, "", "image"},
      {"photo.jpg", PictureFormat::kJPEG, 24, 12, 0x0000FF, "", "jpeg"},
      {"grey.jpg", PictureFormat::kJPEG, 16, 8, 0x808080, "", "jpeg"},
      {"cmyk.jpg", PictureFormat::kJPEG, 16, 8, 0x0000FF, "", "image"},
      {"truncated.png", PictureFormat::kPNG, 0, 0, kWhite, "", ""},
      {"truncated.jpg", PictureFormat::kJPEG, 0, 0, kWhite, "", ""},
      {"notes.jpg", PictureFormat::kUnknown, 0, 0, kWhite, "", ""},
      {"logo.eps", PictureFormat::kEPS, 0, 0, kWhite, "", ""},
      {"empty.png", PictureFormat::kUnknown, 0, 0, kWhite, "", ""},
  };
  textBox(u"Caption", 10, 10, 200, 40);  // so that every page prints something
  boxid box = pictureBox(100, 50, 300, 250);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const bool drawable = c.width > 0;
    // The box first shows another picture: a failed import must not leave it there.
    ASSERT_EQ(import(box, redPng), kNoErr);
    EXPECT_EQ(import(box, path(c.file)), drawable ? kNoErr : kErrBadFile);
    EXPECT_EQ(picturePath(box), path(c.file));
    ASSERT_EQ(setPictureFit(box, 2, 1), kNoErr);

    PictureInfo info;
    EXPECT_EQ(boxPictureInfo(box, info), drawable ? kNoErr : kErrBadFile);
    EXPECT_EQ(info.format, c.format);
    EXPECT_EQ(info.drawable, drawable);
    EXPECT_NEAR(info.width, c.width, 0.01);
    EXPECT_NEAR(info.height, c.height, 0.01);
    EXPECT_EQ(info.problem.empty(), drawable) << info.problem;
    EXPECT_EQ(info.vector, c.format == PictureFormat::kPDF || c.format == PictureFormat::kSVG);

    const std::string pdf = exportNow(std::string(c.file) + ".pdf");
    const std::string text = squeeze(pdfText(pdf, 1));
    EXPECT_EQ(text, squeeze(std::string("Caption ") + c.text));
    const std::vector<EmbeddedImage> images = pdfImages(pdf);
    if (*c.enc) {
      ASSERT_EQ(images.size(), 1u);
      EXPECT_EQ(images[0].enc, c.enc);
      EXPECT_EQ(images[0].width, info.pixelWidth);
      EXPECT_EQ(images[0].height, info.pixelHeight);
    } else {
      EXPECT_TRUE(images.empty());  // vectors, or nothing at all
    }

    // The PDF and the preview show the same colours.
    const std::string shown = path(std::string(c.file) + ".pdf");
    run("pdftoppm -q -r 72 -png -singlefile '" + pdf + "' '" + shown + "'");
    const std::string preview = path(std::string(c.file) + ".png");
    ASSERT_EQ(renderPagePNG(doc, 1, preview, 1), kNoErr);
    for (const std::string& png : {shown + ".png", preview}) {
      SCOPED_TRACE(png);
      Pixels px(png);
      ASSERT_TRUE(px.ok());
      EXPECT_TRUE(near(px.at(200, 150), c.colour, 24)) << std::hex << px.at(200, 150);
      EXPECT_TRUE(near(px.at(350, 150), kWhite));
    }
  }
  // The JPEG's own bytes are in the file.
  EXPECT_NE(readFile(path("photo.jpg.pdf")).find(jpeg.substr(0, 200)), std::string::npos);
  // A file that is not there: the import refuses it and leaves the box alone.
  EXPECT_EQ(import(box, path("none.png")), kErrFileNotFound);
  EXPECT_EQ(picturePath(box), path("empty.png"));
  PictureInfo info;
  EXPECT_EQ(pictureFileInfo(path("none.png"), info), kErrFileNotFound);
  EXPECT_EQ(pictureFileInfo(dir.string(), info), kErrFileNotFound);
}

TEST_F(Pictures, VectorPictureIsSharpWhenZoomedIn) {
  writePdfLogo(path("logo.pdf"), "Acme Logo");
  boxid box = pictureBox(0, 0, 200, 100);
  ASSERT_EQ(import(box, path("logo.pdf")), kNoErr);
  // At zoom 8 a pixel is an eighth of a point: the red edge of the picture
  // falls between two neighbouring pixels, not over a ramp of many.
  ASSERT_EQ(renderPagePNG(doc, 1, path("zoom.png"), 8), kNoErr);
  Pixels px(path("zoom.png"));
  int ramp = 0;
  for (int x = 1590; x < 1610; ++x)
    if (!near(px.at(x, 600), kRed, 8) && !near(px.at(x, 600), kWhite, 8)) ++ramp;
  EXPECT_LE(ramp, 1);
  EXPECT_TRUE(near(px.at(1595, 600), kRed, 8));
  EXPECT_TRUE(near(px.at(1605, 600), kWhite, 8));
}

TEST_F(Pictures, SvgSizesFollowCssUnitsAndReachNoOtherFile) {
  struct Case {
    const char* svg;
    double width, height;
  } cases[] = {
      {"<svg xmlns='http://www.w3.org/2000/svg' width='2in' height='50mm'/>", 144, 141.73},
      {"<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 400 200'/>", 300, 150},
      {"<svg xmlns='http://www.w3.org/2000/svg' width='100%'/>", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.svg);
    writeFile(path("size.svg"), c.svg);
    PictureInfo info;
    EXPECT_EQ(pictureFileInfo(path("size.svg"), info), c.width > 0 ? kNoErr : kErrBadFile);
    EXPECT_NEAR(info.width, c.width, 0.01);
    EXPECT_NEAR(info.height, c.height, 0.01);
  }
  // A picture the SVG links to, beside it, is not drawn.
  writeImage(path("secret.png"), "png", 10, 10, 0xFF0000);
  writeFile(path("link.svg"),
            "<svg xmlns='http://www.w3.org/2000/svg' "
            "xmlns:xlink='http://www.w3.org/1999/xlink' width='100' height='100'>"
            "<image width='100' height='100' xlink:href='secret.png'/></svg>");
  boxid box = pictureBox(0, 0, 100, 100);
  ASSERT_EQ(import(box, path("link.svg")), kNoErr);
  ASSERT_EQ(renderPagePNG(doc, 1, path("link.png"), 1), kNoErr);
  Pixels px(path("link.png"));
  EXPECT_TRUE(near(px.at(40, 40), kWhite));
}

TEST_F(Pictures, FitModesPlaceA300PpiTiffByItsSizeInPoints) {
  // 250 x 500 pixels at 300 ppi: 60 x 120 points (at 72 ppi it would cover the box).
  const std::string file = path("scan.tiff");
  writeImage(file, "tiff", 250, 500, 0x0000FF, {"x-dpi", "300", "y-dpi", "300"});
  boxid box = pictureBox(100, 100, 200, 200);
  ASSERT_EQ(import(box, file), kNoErr);
  PictureViewInfo view;
  ASSERT_TRUE(pictureViewInfo(pictureView(box), view));
  EXPECT_EQ(view.pixelWidth, 250);
  EXPECT_EQ(view.pixelHeight, 500);
  struct Case {
    std::int16_t fit;
    std::vector<std::pair<int, int>> blue, white;
  } cases[] = {
      {0, {{102, 102}, {158, 198}}, {{163, 110}, {190, 150}}},  // as is: 60 x 120 at the corner
      {1, {{101, 101}, {198, 198}}, {}},                        // stretched to the box
      {2, {{127, 101}, {173, 198}}, {{120, 150}, {180, 150}}},  // 50 x 100, centred
      {3, {{101, 101}, {198, 198}}, {{150, 98}, {150, 202}}},   // 100 x 200, cut at the box
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fit);
    ASSERT_EQ(setPictureFit(box, c.fit, 1), kNoErr);
    const std::string png = path("fit" + std::to_string(c.fit) + ".png");
    ASSERT_EQ(renderPagePNG(doc, 1, png, 1), kNoErr);
    Pixels px(png);
    for (auto [x, y] : c.blue) EXPECT_TRUE(near(px.at(x, y), 0x0000FF, 8)) << x << "," << y;
    for (auto [x, y] : c.white) EXPECT_TRUE(near(px.at(x, y), kWhite, 8)) << x << "," << y;
  }
}

TEST_F(Pictures, APdfPictureShowsThePageItsBoxNames) {
  const std::string artwork = path("artwork.pdf");
  writePdfPages(artwork, {{200, 100, 1, 0, 0, "First Page"},
                          {300, 150, 0, 1, 0, "Second Page"},
                          {100, 50, 0, 0, 1, "Third Page"}});
  textBox(u"Caption", 320, 10, 390, 40);
  boxid box = pictureBox(0, 0, 300, 150);
  ASSERT_EQ(import(box, artwork), kNoErr);
  EXPECT_EQ(picturePage(box), 1);
  EXPECT_EQ(setPicturePage(box, 0), kErrParam);
  EXPECT_EQ(setPicturePage(makeBox(kContentText, 0, 200, 50, 250), 2), kErrParam);
  struct Case {
    std::int32_t page;
    double width, height;  // 0: cannot be drawn
    std::uint32_t colour;  // at (50, 40) of the PDF and the preview
    const char* text;
  } cases[] = {
      {2, 300, 150, 0x00FF00, "Second Page"},
      {1, 200, 100, kRed, "First Page"},
      {3, 100, 50, 0x0000FF, "Third Page"},
      {4, 0, 0, kWhite, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const bool drawable = c.width > 0;
    ASSERT_EQ(setPicturePage(box, c.page), kNoErr);
    EXPECT_EQ(picturePage(box), c.page);
    PictureInfo info;
    EXPECT_EQ(boxPictureInfo(box, info), drawable ? kNoErr : kErrBadFile);
    EXPECT_NEAR(info.width, c.width, 0.01);
    EXPECT_NEAR(info.height, c.height, 0.01);
    if (!drawable) {
      EXPECT_NE(info.problem.find("page 4 of 3"), std::string::npos) << info.problem;
    }
    const std::string pdf = exportNow("page" + std::to_string(c.page) + ".pdf");
    EXPECT_EQ(squeeze(pdfText(pdf, 1)), squeeze(std::string(c.text) + " Caption"));
    run("pdftoppm -q -r 72 -png -singlefile '" + pdf + "' '" + pdf + "'");
    const std::string preview = pdf + ".preview.png";
    ASSERT_EQ(renderPagePNG(doc, 1, preview, 1), kNoErr);
    for (const std::string& png : {pdf + ".png", preview}) {
      Pixels px(png);
      ASSERT_TRUE(px.ok()) << png;
      EXPECT_TRUE(near(px.at(50, 40), c.colour, 24)) << png << std::hex << " " << px.at(50, 40);
    }
  }
  // The file's pages answer without a box; a new import shows page 1 again.
  PictureInfo info;
  EXPECT_EQ(pictureFileInfo(artwork, 3, info), kNoErr);
  EXPECT_NEAR(info.width, 100, 0.01);
  ASSERT_EQ(import(box, artwork), kNoErr);
  EXPECT_EQ(picturePage(box), 1);
  // A picture of one page ignores the page.
  writeImage(path("mark.png"), "png", 20, 20, 0x0000FF);
  ASSERT_EQ(import(box, path("mark.png")), kNoErr);
  ASSERT_EQ(setPicturePage(box, 3), kNoErr);
  EXPECT_EQ(boxPictureInfo(box, info), kNoErr);
}

TEST_F(Pictures, APictureOnEveryPageIsWrittenOnce) {
  writePdfLogo(path("logo.pdf"), "Acme Logo");
  writeImage(path("mark.png"), "png", 64, 64, 0x0000FF);
  textBox(u"Letter", 10, 10, 200, 40);
  const std::string blankOne = path("blank1.pdf"), blankMany = path("blank1000.pdf");
  exportPages(blankOne, 1);
  exportPages(blankMany, 1000);
  ASSERT_EQ(import(pictureBox(200, 10, 300, 60), path("logo.pdf")), kNoErr);
  ASSERT_EQ(import(pictureBox(10, 200, 74, 264), path("mark.png")), kNoErr);
  const std::string one = path("logo1.pdf"), many = path("logo1000.pdf");
  exportPages(one, 1);
  exportPages(many, 1000);
  ASSERT_TRUE(qpdfCheck(many));
  ASSERT_EQ(pdfPageCount(many), 1000);
  EXPECT_EQ(squeeze(pdfText(many, 1000)), "Letter Acme Logo");
  // The PNG: one image object, referenced from every page.
  const std::vector<EmbeddedImage> images = pdfImages(many);
  ASSERT_EQ(images.size(), 1000u);
  std::set<int> objects;
  for (const EmbeddedImage& im : images) objects.insert(im.object);
  EXPECT_EQ(objects.size(), 1u);
  // Both pictures cost their bytes once: the thousand pages grow by what the
  // thousand blank ones grow by, and not by a thousand pictures.
  const auto size = [](const std::string& f) { return double(std::filesystem::file_size(f)); };
  const double pictures = size(one) - size(blankOne);
  const double growth = (size(many) - size(blankMany)) - pictures;
  EXPECT_GT(pictures, 1000);
  EXPECT_LT(growth, 1000 * 200.0) << "pictures " << pictures;

  // Each picture a second time on the page: still a valid file, one image.
  ASSERT_EQ(import(pictureBox(300, 10, 400, 60), path("logo.pdf")), kNoErr);
  ASSERT_EQ(import(pictureBox(100, 200, 164, 264), path("mark.png")), kNoErr);
  const std::string twice = path("twice.pdf");
  exportPages(twice, 3);
  EXPECT_TRUE(qpdfCheck(twice));
  EXPECT_EQ(squeeze(pdfText(twice, 3)), "Letter Acme Logo Acme Logo");
  objects.clear();
  for (const EmbeddedImage& im : pdfImages(twice)) objects.insert(im.object);
  EXPECT_EQ(objects.size(), 1u);
}

TEST_F(Pictures, EveryFitModeWritesAPictureOnce) {
  // A picture of another shape than its boxes, in a box of each size twice a
  // page: one image object for the whole file, whatever the fit, crop or
  // scale, and the file grows by the pages' text, not by pictures.
  writeImage(path("mark.png"), "png", 96, 64, 0x0000FF);
  writeImage(path("photo.jpg"), "jpeg", 80, 120, 0x00FF00);
  textBox(u"Letter", 10, 10, 200, 40);
  const std::string blank = path("blank.pdf");
  exportPages(blank, 50);
  struct Case {
    const char* what;
    std::int16_t fit;
    Fixed offsetH, offsetV, scale, angle;
  } cases[] = {
      {"as is", 0, 0, 0, kFixedOne, 0},
      {"as is, cropped and scaled", 0, toFixed(-20), toFixed(-10), toFixed(1.7), 0},
      {"as is, turned", 0, toFixed(5), toFixed(5), toFixed(0.5), toFixed(30)},
      {"stretched", 1, 0, 0, kFixedOne, 0},
      {"proportional", 2, 0, 0, kFixedOne, 0},
      {"proportional, turned", 2, 0, 0, kFixedOne, toFixed(90)},
      {"filled", 3, 0, 0, kFixedOne, 0},
  };
  const std::vector<boxid> boxes = {pictureBox(10, 50, 210, 100), pictureBox(220, 50, 270, 200),
                                    pictureBox(10, 220, 210, 270), pictureBox(280, 50, 330, 200)};
  for (std::size_t i = 0; i < boxes.size(); ++i)
    ASSERT_EQ(import(boxes[i], path(i < 2 ? "mark.png" : "photo.jpg")), kNoErr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (boxid box : boxes) {
      ASSERT_EQ(setPictureFit(box, c.fit, 1), kNoErr);
      PictureViewInfo view;
      ASSERT_TRUE(pictureViewInfo(pictureView(box), view));
      view.offsetH = c.offsetH;
      view.offsetV = c.offsetV;
      view.scaleH = view.scaleV = c.scale;
      view.angle = c.angle;
      ASSERT_EQ(setPictureViewInfo(pictureView(box), view), kNoErr);
    }
    const std::string pdf = path("fit" + std::to_string(c.fit) + ".pdf");
    exportPages(pdf, 50);
    ASSERT_TRUE(qpdfCheck(pdf));
    const std::vector<EmbeddedImage> images = pdfImages(pdf);
    std::set<int> pages;
    std::map<std::string, std::set<int>> objects;  // by encoding
    for (const EmbeddedImage& im : images) {
      pages.insert(im.page);
      objects[im.enc].insert(im.object);
    }
    EXPECT_EQ(pages.size(), 50u);
    ASSERT_EQ(objects.size(), 2u) << run("pdfimages -list '" + pdf + "' | head -8");
    EXPECT_EQ(objects["image"].size(), 1u);
    EXPECT_EQ(objects["jpeg"].size(), 1u);
    // The blue mark alone is 18 KB of pixels before compression; fifty
    // copies would be far above this.
    const double growth =
        double(std::filesystem::file_size(pdf)) - double(std::filesystem::file_size(blank));
    EXPECT_LT(growth, 50 * 1500.0);
  }
}

TEST_F(Pictures, AnArtworkPageIsOneFormOnEveryPage) {
  const std::string artwork = path("artwork.pdf");
  writePdfPages(artwork, {{400, 300, 1, 1, 0, "Artwork One"}, {400, 300, 0, 1, 1, "Artwork Two"}});
  textBox(u"Letter", 10, 10, 200, 40);
  boxid back = pictureBox(0, 0, 400, 300);
  ASSERT_EQ(import(back, artwork), kNoErr);
  ASSERT_EQ(setPicturePage(back, 2), kNoErr);
  ASSERT_EQ(setBoxLocked(back, true), kNoErr);
  EXPECT_TRUE(isBoxLocked(back));
  // The artwork's drawing: its page filled, then its text.
  const auto drawings = [](const std::map<int, std::string>& forms, const std::string& colour) {
    int n = 0;
    for (const auto& [object, content] : forms)
      if (content.find(colour + " rg") != std::string::npos &&
          content.find("0 0 400 300 re f") != std::string::npos)
        ++n;
    return n;
  };
  const std::string two = "0 1 1", one = "1 1 0";
  const std::string pdf = path("ten.pdf");
  struct Case {
    const char* what;
    std::function<void()> change;
    std::size_t forms;  // in all
    int ones, twos;     // forms drawing page one, page two
    const char* text;   // of page 10
  } cases[] = {
      {"on ten pages", [] {}, 1, 0, 1, "Artwork Two Letter"},
      // A second use on the same page goes through one small form that
      // points to the first, itself written once for all ten pages.
      {"twice a page",
       [&] {
         boxid front = pictureBox(200, 150, 400, 300);
         ASSERT_EQ(import(front, artwork), kNoErr);
         ASSERT_EQ(setPicturePage(front, 2), kNoErr);
         ASSERT_EQ(setPictureFit(front, 2, 0), kNoErr);
       },
       2, 0, 1, "Artwork Two Letter Artwork Two"},
      {"decoded again on every page",
       [&] {
         registerCallback(
             CallbackKind::kPageOutput,
             [](CallbackParams&) {
               detail::clearPictureCache();
               return kNoErr;
             },
             true);
       },
       2, 0, 1, "Artwork Two Letter Artwork Two"},
      // Another page of the same file is another picture.
      {"and its other page",
       [&] { ASSERT_EQ(import(pictureBox(0, 200, 100, 300), artwork), kNoErr); }, 3, 1, 1,
       "Artwork Two Letter Artwork Two Artwork One"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    exportPages(pdf, 10);
    ASSERT_TRUE(qpdfCheck(pdf));
    EXPECT_EQ(squeeze(pdfText(pdf, 10)), c.text);
    const std::map<int, std::string> forms = pdfForms(pdf);
    EXPECT_EQ(forms.size(), c.forms);
    EXPECT_EQ(drawings(forms, one), c.ones);
    EXPECT_EQ(drawings(forms, two), c.twos);
  }
}

TEST_F(Pictures, APictureDecodedAgainIsStillOneObject) {
  // More pictures in turn than the cache keeps: each is decoded again when it
  // comes back, and its unique id still makes it one image of the file.
  constexpr int kPictures = 80, kPages = 240;
  for (int i = 0; i < kPictures; ++i)
    writeImage(path("p" + std::to_string(i) + ".png"), "png", 8, 8, std::uint32_t(i * 3) << 8);
  boxid box = pictureBox(10, 10, 90, 90);
  registerCallback(
      CallbackKind::kPageOutput,
      [&](CallbackParams& p) {
        return import(box, path("p" + std::to_string(p.pageIndex % kPictures) + ".png"));
      },
      true);
  const std::string pdf = path("many.pdf");
  exportPages(pdf, kPages);
  const std::vector<EmbeddedImage> images = pdfImages(pdf);
  ASSERT_EQ(images.size(), std::size_t(kPages));
  std::set<int> objects;
  for (const EmbeddedImage& im : images) objects.insert(im.object);
  EXPECT_EQ(objects.size(), std::size_t(kPictures));
  EXPECT_GE(detail::pictureCacheStats().decoded, std::uint64_t(kPages));
}

}  // namespace
