// The host's picture decoding on arbitrary bytes: every format it reads
// (recognised by the first bytes, so one input reaches PNG, JPEG, TIFF, GIF,
// BMP, WebP, PDF and SVG decoding), then drawing what decoded into an image
// and, for raster pictures, into a PDF. A file must come back drawable or
// not, never crash or hang.
#include <cairo-pdf.h>
#include <cairo.h>

#include <cstddef>
#include <cstdint>

#include "xt/internal/Pictures.h"

namespace {

cairo_status_t discard(void*, const unsigned char*, unsigned int) { return CAIRO_STATUS_SUCCESS; }

void draw(cairo_surface_t* target, const xt::detail::DecodedPicture& pic, double side) {
  cairo_t* cr = cairo_create(target);
  cairo_scale(cr, side / pic.info.width, side / pic.info.height);
  xt::detail::paintPicture(cr, pic);
  cairo_destroy(cr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto pic = xt::detail::decodePicture(data, size, "fuzz");
  if (!pic->info.drawable) return 0;
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
  draw(image, *pic, 32);
  cairo_surface_destroy(image);
  // A large image that decodes is no fault, only slow to compress into a PDF.
  if (double(pic->info.pixelWidth) * pic->info.pixelHeight > 1e6) return 0;
  // Vector pictures are drawn into the image only: their glyphs use the
  // fonts embedded in the file, and cairo's PDF output leaks some of what it
  // allocates while subsetting a damaged embedded font (inside the library,
  // beyond what our drawing controls). The tests draw sound vector pictures
  // into PDFs.
  if (pic->info.vector) return 0;
  cairo_surface_t* pdf = cairo_pdf_surface_create_for_stream(discard, nullptr, 100, 100);
  draw(pdf, *pic, 100);
  cairo_surface_finish(pdf);
  cairo_surface_destroy(pdf);
  return 0;
}
