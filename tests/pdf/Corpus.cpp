/*
 * Builds the sample PDFs that tests run on. Two builders draw through cairo, and two assemble raw
 * objects where a file needs a structure written by hand. corpus() calls three of the builders,
 * derives further variants with command-line tools, and returns a list of label, path and page
 * count. The list is built once per process, and the cairo document has to come first because
 * several variants are made from it.
 */
#include "Corpus.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <filesystem>

#include "pdf/PdfTestUtil.h"

namespace pdftest {

// Each page carries a flat fill, a gradient, an image and text, so one file covers several kinds
// of PDF resource. Tags must nest: Document is opened before the first page and closed after the
// last, with one P inside each page.
void makeCairoDoc(const std::string& path, int pages, bool tagged, const std::string& label) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans 14");
  pango_layout_set_font_description(layout, font);
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 30);
  {
    cairo_t* ic = cairo_create(image);
    // The partial alpha gives the image transparency, which PDF stores as a separate soft mask.
    cairo_set_source_rgba(ic, 0.1, 0.6, 0.3, 0.6);
    cairo_paint(ic);
    cairo_set_source_rgba(ic, 0.9, 0.1, 0.1, 1);
    cairo_rectangle(ic, 5, 5, 15, 10);
    cairo_fill(ic);
    cairo_destroy(ic);
  }
  if (tagged) cairo_tag_begin(cr, "Document", "");
  for (int p = 0; p < pages; ++p) {
    cairo_set_source_rgb(cr, 0.85, 0.9, 1.0);
    cairo_rectangle(cr, 40, 700, 200, 80);
    cairo_fill(cr);
    cairo_pattern_t* g = cairo_pattern_create_linear(300, 0, 550, 0);
    cairo_pattern_add_color_stop_rgb(g, 0, 1, 0.8, 0.2);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.2, 0.3, 0.9);
    cairo_set_source(cr, g);
    cairo_rectangle(cr, 300, 700, 250, 80);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    cairo_set_source_surface(cr, image, 60, 600);
    cairo_paint(cr);
    // The source is still the image at this point; without this line the text would be painted
    // with it.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, 60, 100);
    if (tagged) cairo_tag_begin(cr, "P", "");
    // The page number makes the pages distinguishable in extracted text, and the last line adds
    // characters outside ASCII.
    std::string text = label + " page " + std::to_string(p + 1) +
                       "\nDear reader, this is line two of the text.\nÄrger über Öl: äöü ß €";
    pango_layout_set_text(layout, text.c_str(), -1);
    pango_cairo_show_layout(cr, layout);
    if (tagged) cairo_tag_end(cr, "P");
    cairo_show_page(cr);
  }
  if (tagged) cairo_tag_end(cr, "Document");
  cairo_surface_destroy(image);
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  // Finishing writes the rest of the file, so the PDF is complete once this returns.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
}

void makeCairoBackground(const std::string& path) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1.0, 0.95, 0.8);
  // This fill covers the whole page and must come first, or it would hide the band and the disc.
  cairo_rectangle(cr, 0, 0, 595, 842);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
  cairo_rectangle(cr, 0, 0, 595, 60);
  cairo_fill(cr);
  // cairo_fill has cleared the path, so the arc starts without a line from the band.
  cairo_arc(cr, 500, 420, 60, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.9, 0.3, 0.3);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
}

void makeInheritedDoc(const std::string& path) {
  // An object's number is its place in this list plus one, and the references rely on it. The six
  // entries here are 1 to 6; the content streams appended next become 7 to 9, the font 10 and the
  // image 11. The pages hold no MediaBox, Rotate or Resources and take them from object 3. Count
  // is 3 in the root node despite its single kid, as it counts pages, not children.
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 3 >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R 6 0 R] /Count 3 "
      "/MediaBox [0 0 300 200] /Rotate 90 /Resources << /Font << /F1 10 0 R >> "
      "/XObject << /Im1 11 0 R >> >> >>",
      "<< /Type /Page /Parent 3 0 R /Contents 7 0 R >>",
      "<< /Type /Page /Parent 3 0 R /Contents 8 0 R >>",
      "<< /Type /Page /Parent 3 0 R /Contents 9 0 R >>",
  };
  for (int i = 1; i <= 3; ++i)
    objs.push_back(
        streamObj("", "q 80 0 0 60 200 120 cm /Im1 Do Q BT /F1 18 Tf 20 40 Td (Inherited page " +
                          std::to_string(i) + ") Tj ET"));
  objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string pixels;
  // Three bytes per pixel give 4 * 4 * 3 = 48 bytes, as the image dictionary declares.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) pixels += std::string{char(60 * x), char(60 * y), char(200)};
  objs.push_back(
      streamObj("/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceRGB "
                "/BitsPerComponent 8 /Filter /FlateDecode",
                deflate(pixels)));
  writeFile(path, makePdf(objs));
}

void makeType3Doc(const std::string& path) {
  // One glyph, a square drawn in a 2000-unit em; FontMatrix 0.0005 makes it
  // one unit of text space.
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 5 0 R "
      "/Resources << /Font << /T3 6 0 R >> >> >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 5 0 R "
      "/Resources << /Font << /T3 6 0 R >> >> >>",
      streamObj("", "BT /T3 40 Tf 20 30 Td (aaa) Tj ET"),
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 2000 2000] "
      "/FontMatrix [0.0005 0 0 0.0005 0 0] /CharProcs << /sq 7 0 R >> "
      "/Encoding << /Type /Encoding /Differences [97 /sq] >> /FirstChar 97 /LastChar 97 "
      "/Widths [2200] /Resources << >> >>",
      streamObj("", "2200 0 0 0 2000 2000 d1 0 0 2000 2000 re f"),
  };
  writeFile(path, makePdf(objs));
}

const std::vector<CorpusFile>& corpus(const std::string& dir) {
  static std::vector<CorpusFile> files;
  // Later calls return the first list whatever directory they pass, and make no files.
  if (!files.empty()) return files;
  namespace fs = std::filesystem;
  fs::create_directories(dir);
  auto at = [&](const std::string& name) { return (fs::path(dir) / name).string(); };
  std::string cairo = at("cairo.pdf");
  makeCairoDoc(cairo, 3);
  files.push_back({"cairo", cairo, 3});
  run("qpdf --object-streams=generate " + quote(cairo) + " " + quote(at("objstm.pdf")));
  files.push_back({"object streams", at("objstm.pdf"), 3});
  run("qpdf --linearize " + quote(cairo) + " " + quote(at("linear.pdf")));
  files.push_back({"linearized", at("linear.pdf"), 3});
  // The lone -- ends the encryption options; the file names follow it.
  run("qpdf --encrypt '' owner 256 -- " + quote(cairo) + " " + quote(at("aes.pdf")));
  files.push_back({"encrypted", at("aes.pdf"), 3});
  makeInheritedDoc(at("inherited.pdf"));
  files.push_back({"inherited", at("inherited.pdf"), 3});
  makeCairoDoc(at("tagged.pdf"), 2, true, "Tagged");
  files.push_back({"tagged", at("tagged.pdf"), 2});
  // Only page 1 is rendered, and pdftoppm adds the page number to the given prefix, hence
  // photo-1.jpg below.
  run("pdftoppm -jpeg -r 40 -f 1 -l 1 " + quote(cairo) + " " + quote(at("photo")));
  // The same picture is passed twice to get a document of two pages.
  run("img2pdf " + quote(at("photo-1.jpg")) + " " + quote(at("photo-1.jpg")) + " -o " +
      quote(at("jpeg.pdf")));
  files.push_back({"jpeg", at("jpeg.pdf"), 2});
  makeType3Doc(at("type3.pdf"));
  files.push_back({"type3", at("type3.pdf"), 2});
  return files;
}

}  // namespace pdftest
