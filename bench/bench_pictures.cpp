// PDF export of pages with pictures, as a merge run makes them: a one-page
// project exported through a page list of 1,000 entries whose page output
// callback fills the address and imports that record's photo before each
// page. The page shows a PDF logo (a vector picture with text, the same on
// every page), a JPEG photo (a different file on every page, 320 x 240
// pixels) and the address text.
//
// BM_ExportPictures/logo:L/photo:P: with or without each picture, so that
// logo:1/photo:1 against logo:0/photo:1 is what the logo costs, and
// logo:0/photo:0 is the same pages with the pictures left out.
// Counters: pages_per_s and output_mb (the written file: the logo is in it
// once, the photos each once).

#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "xt/XT.h"

namespace {

using namespace xt;

constexpr int kPages = 1000;

const std::filesystem::path& benchDir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() /
             ("brevora-bench-pictures-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

std::string logoPath() { return (benchDir() / "logo.pdf").string(); }
std::string photoPath(int i) {
  return (benchDir() / ("photo" + std::to_string(i) + ".jpg")).string();
}
std::string outPath() { return (benchDir() / "out.pdf").string(); }

// A letterhead logo: a few filled and stroked paths and the company's name.
void writeLogo() {
  cairo_surface_t* s = cairo_pdf_surface_create(logoPath().c_str(), 180, 60);
  cairo_t* cr = cairo_create(s);
  for (int i = 0; i < 12; ++i) {
    cairo_set_source_rgb(cr, 0.1 + 0.07 * i, 0.3, 0.8 - 0.05 * i);
    cairo_arc(cr, 30, 30, 28 - 2 * i, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
  cairo_set_line_width(cr, 1.5);
  cairo_move_to(cr, 66, 44);
  cairo_curve_to(cr, 90, 56, 140, 56, 176, 44);
  cairo_stroke(cr);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 18);
  cairo_move_to(cr, 66, 34);
  cairo_show_text(cr, "Harbour Print");
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}

// Photos that differ in every pixel, as photos do, so that each compresses
// like one.
void writePhotos() {
  std::mt19937 rng(3);
  constexpr int w = 320, h = 240;
  for (int i = 0; i < kPages; ++i) {
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    guchar* px = gdk_pixbuf_get_pixels(pb);
    const int stride = gdk_pixbuf_get_rowstride(pb);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        guchar* p = px + y * stride + x * 3;
        p[0] = guchar((x + i * 7) & 0xFF);
        p[1] = guchar((y * 2 + i) & 0xFF);
        p[2] = guchar(rng() & 0x3F);
      }
    gdk_pixbuf_save(pb, photoPath(i).c_str(), "jpeg", nullptr, "quality", "85", nullptr);
    g_object_unref(pb);
  }
}

void prepareFiles() {
  static bool done = false;
  if (done) return;
  writeLogo();
  writePhotos();
  done = true;
}

boxid makeBox(DocRef doc, std::int16_t kind, double left, double top, double right, double bottom) {
  BoxSpecRef spec = newBoxSpec(doc, kind, 5);
  setBoxSpecBounds(spec, {toFixed(top), toFixed(left), toFixed(bottom), toFixed(right)});
  boxid b = createBox(spec, 1);
  disposeBoxSpec(spec);
  return b;
}

HostErr place(boxid box, const std::string& file) {
  XReadStreamRef s = openFileForReading(file);
  const HostErr err = importPicture(box, s, 64);
  closeReadStream(s);
  if (err == kNoErr) setPictureFit(box, 2, 1);
  return err;
}

void BM_ExportPictures(benchmark::State& state) {
  const bool withLogo = state.range(0) != 0, withPhoto = state.range(1) != 0;
  prepareFiles();
  resetHost();
  newProject();
  DocRef doc = xtGetCurDocRef();
  boxid address = makeBox(doc, kContentText, 60, 160, 300, 260);
  if (withLogo) place(makeBox(doc, kContentPicture, 380, 40, 535, 100), logoPath());
  boxid photo = withPhoto ? makeBox(doc, kContentPicture, 60, 300, 380, 540) : nullptr;
  registerCallback(
      CallbackKind::kPDFJobSetup,
      [](CallbackParams&) { return setJobPageList(PageList(kPages, 1)); }, true);
  registerCallback(
      CallbackKind::kPageOutput,
      [&](CallbackParams& p) {
        StoryRef s = storyOfBox(address);
        clearStory(s, -1);
        insertStoryChars(s, 0,
                         u"Customer " + std::u16string(1, char16_t(u'A' + p.pageIndex % 26)) +
                             u"\rHarbour Road " +
                             std::u16string(1, char16_t(u'1' + p.pageIndex % 9)) + u"\rPort City");
        return photo ? place(photo, photoPath(p.pageIndex)) : kNoErr;
      },
      true);
  for (auto _ : state) {
    if (exportPDF(doc, getOutputStyleRef(u"Default"), outPath()) != kNoErr)
      state.SkipWithError("export failed");
  }
  state.counters["pages_per_s"] =
      benchmark::Counter(double(kPages), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["output_mb"] = double(std::filesystem::file_size(outPath())) / (1024.0 * 1024.0);
  resetHost();
}
BENCHMARK(BM_ExportPictures)
    ->ArgNames({"logo", "photo"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(benchDir());
  return 0;
}
