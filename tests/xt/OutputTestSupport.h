#pragma once
// Helpers of the layout, export and drawing tests: a fresh host with one
// document, boxes made as the API makes them, and the command-line tools
// that read real output (pdftotext, qpdf, ghostscript), and PNG pixels read
// back with cairo.

#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "xt/XT.h"

namespace xt_output_test {

using namespace xt;

inline Fixed pt(double v) { return toFixed(v); }

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetHost();
    DocumentSetup setup;
    setup.pageWidth = pt(400);
    setup.pageHeight = pt(300);
    newProject(setup);
    doc = xtGetCurDocRef();
    dir = std::filesystem::path(BREVORA_BINARY_DIR) / "tests" / "xt" / "output" /
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { resetHost(); }

  boxid makeBox(std::int16_t kind, double left, double top, double right, double bottom,
                std::int16_t spread = 1) {
    BoxSpecRef spec = newBoxSpec(doc, kind, 5);
    setBoxSpecBounds(spec, {pt(top), pt(left), pt(bottom), pt(right)});
    boxid b = createBox(spec, spread);
    disposeBoxSpec(spec);
    return b;
  }
  boxid textBox(const std::u16string& text, double left, double top, double right, double bottom,
                std::int16_t spread = 1) {
    boxid b = makeBox(kContentText, left, top, right, bottom, spread);
    insertStoryChars(storyOfBox(b), 0, text);
    return b;
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }

  DocRef doc = kNoDoc;
  std::filesystem::path dir;
};

// Runs a shell command; its standard output, and its exit status in *status.
inline std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// The text of one page of a PDF (from 1), in reading order.
inline std::string pdfText(const std::string& pdf, int page) {
  return run("pdftotext -q -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" +
             pdf + "' -");
}

inline int pdfPageCount(const std::string& pdf) {
  const std::string out = run("qpdf --show-npages '" + pdf + "' 2>/dev/null");
  return out.empty() ? -1 : std::stoi(out);
}

inline bool qpdfCheck(const std::string& pdf) {
  int status = -1;
  run("qpdf --check '" + pdf + "' >/dev/null 2>&1", &status);
  return status == 0;
}

// Whitespace folded to single spaces, trimmed.
inline std::string squeeze(const std::string& s) {
  std::string out;
  for (char c : s) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r';
    if (space) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A PNG file's pixels.
struct Pixels {
  cairo_surface_t* s = nullptr;
  explicit Pixels(const std::string& png) : s(cairo_image_surface_create_from_png(png.c_str())) {}
  ~Pixels() { cairo_surface_destroy(s); }
  Pixels(const Pixels&) = delete;
  Pixels& operator=(const Pixels&) = delete;
  bool ok() const { return cairo_surface_status(s) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(s); }
  int height() const { return cairo_image_surface_get_height(s); }
  // 0xRRGGBB at (x, y).
  std::uint32_t at(int x, int y) const {
    cairo_surface_flush(s);
    const unsigned char* d = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    return *reinterpret_cast<const std::uint32_t*>(d + y * stride + x * 4) & 0xFFFFFF;
  }
};

constexpr std::uint32_t kWhite = 0xFFFFFF, kRed = 0xFF0000, kBlack = 0x000000;

// Whether two 0xRRGGBB colours differ by at most tolerance in each channel.
inline bool near(std::uint32_t a, std::uint32_t b, int tolerance = 3) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

}  // namespace xt_output_test
