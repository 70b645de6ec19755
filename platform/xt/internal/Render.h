#pragma once
// Drawing pages with cairo: what the PDF export, the screen (PNG) and
// PostScript printing share. Inner header of platform/xt.
//
// A page is drawn in page coordinates (points, origin at the page's top left
// corner, y downwards); each box of its spread in the host's order, with its
// background, its content (text lines, picture) and the box draw callback at
// every stage, in the drawing context handed to the callback.

#include <cairo.h>

#include <cstdio>
#include <string>

#include "xt/internal/Model.h"

namespace xt {

// The drawing context of the box draw callback: the cairo context in spread
// coordinates and the scale of device units per point.
struct DrawContext {
  cairo_t* cr = nullptr;
  double scale = 1.0;
  std::int16_t outputKind = kOutputScreen;
};

namespace detail {

struct PageDrawMode {
  std::int16_t outputKind = kOutputScreen;  // passed to the box draw callback
  bool printing = false;                    // true: boxes that suppress printout are left out
  double scale = 1.0;                       // device units per point
  // Points beyond the page edges that are drawn too: boxes that touch or
  // cross a page edge reach out to this far (their background and picture).
  double bleed = 0;
};

// Draws page (from 1) of the document into cr, whose user space is the
// page's (see above). Calls the box draw callbacks; the document may change
// under them, so the caller looks it up again afterwards.
void drawPage(cairo_t* cr, DocRef doc, std::int16_t page, const PageDrawMode& mode);

// Paints `source` with its origin at (x, y) of cr's current user space,
// through the current clip, with the given filter and extend.
// Quirk: cairo's PDF surface lists a source surface in the page's resource
// dictionary once for every use, so a surface painted twice on one page (a
// picture placed twice, a text drawn again) gives a dictionary with a
// duplicated key. On a PDF page every later use of a surface paints a small
// recording that paints it, so each name appears once; the image or form
// itself is still written once. Such a later use shows the surface within
// its own bounds only (a padded edge does not reach beyond them).
void paintSurface(cairo_t* cr, cairo_surface_t* source, double x, double y,
                  cairo_filter_t filter = CAIRO_FILTER_GOOD,
                  cairo_extend_t extend = CAIRO_EXTEND_NONE);

// Whether anything of a printing box shows on the page: a background colour,
// text other than spaces, or a picture that can be read.
bool pagePrintsSomething(DocRef doc, std::int16_t page);

// cairo write function over a FILE* (closure: the FILE*).
cairo_status_t writeToFile(void* closure, const unsigned char* data, unsigned int length);

}  // namespace detail
}  // namespace xt
