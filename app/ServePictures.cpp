/*
 * Turns a PDF's first page into PNG bytes in memory: Poppler opens the file by its URI and draws
 * on a white Cairo surface, whose PNG stream is appended to a string; a file that cannot be opened
 * or has no pages gives an empty string.
 */
#include "ServePictures.h"

#include <cairo.h>
#include <poppler.h>

#include <algorithm>

namespace app {

std::string firstPagePNG(const std::string& pdfPath) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(pdfPath.c_str(), nullptr, &error);
  if (!uri) {
    g_clear_error(&error);
    return {};
  }
  PopplerDocument* doc = poppler_document_new_from_file(uri, nullptr, &error);
  g_free(uri);
  if (!doc) {
    g_clear_error(&error);
    return {};
  }
  std::string png;
  if (PopplerPage* page =
          poppler_document_get_n_pages(doc) > 0 ? poppler_document_get_page(doc, 0) : nullptr) {
    double w = 0, h = 0;
    poppler_page_get_size(page, &w, &h);
    // One point becomes one pixel and fractions are cut: 595.28 by 841.89 gives 595 by 841. A side
    // below one point still gets one pixel.
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(1, int(w)), std::max(1, int(h)));
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    poppler_page_render_for_printing(page, cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
          static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
          return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(surface);
    g_object_unref(page);
  }
  g_object_unref(doc);
  return png;
}

}  // namespace app
