// Drawing pages: box backgrounds, text, pictures and the box draw callback;
// the drawing functions of the callback's context; screen drawing to PNG.

#include "xt/internal/Render.h"

#include <fcntl.h>
#include <pango/pangocairo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "base/AtomicFile.h"
#include "xt/internal/Layout.h"
#include "xt/internal/Pictures.h"

namespace xt {

namespace detail {

namespace {

// ---------------------------------------------------------------------------
// Pictures (decoded and cached by Pictures.cpp)

// Drawn in the frame left, top, width, height; a picture placed as is
// keeps its offsets from the box's own corner (originLeft, originTop).
void drawPicture(cairo_t* cr, const Box& b, double left, double top, double width, double height,
                 double originLeft, double originTop) {
  if (b.picture.path.empty() || width <= 0 || height <= 0) return;
  const std::shared_ptr<const DecodedPicture> pic = pictureForPath(b.picture.path, b.picture.page);
  if (!pic || !pic->info.drawable) return;
  const double iw = pic->info.width, ih = pic->info.height;  // points
  const PictureViewInfo& v = b.picture.view;
  double sx = 1, sy = 1, x = left, y = top;
  switch (b.picture.fit) {
    case 1:  // fit to box: stretched to the box
      sx = width / iw;
      sy = height / ih;
      break;
    case 2:  // fit proportionally: the whole picture, centred
    case 3:  // fill: the box covered, centred, cut at the edges
    {
      const double s = b.picture.fit == 2 ? std::min(width / iw, height / ih)
                                          : std::max(width / iw, height / ih);
      sx = sy = s;
      x = left + (width - iw * s) / 2;
      y = top + (height - ih * s) / 2;
      break;
    }
    default:  // as is, moved and scaled by the view
      sx = fromFixed(v.scaleH);
      sy = fromFixed(v.scaleV);
      x = originLeft + fromFixed(v.offsetH);
      y = originTop + fromFixed(v.offsetV);
      break;
  }
  if (!(sx > 0) || !(sy > 0) || !std::isfinite(sx) || !std::isfinite(sy)) return;
  cairo_save(cr);
  cairo_rectangle(cr, left, top, width, height);
  cairo_clip(cr);
  if (v.angle != 0) {
    const double cx = left + width / 2, cy = top + height / 2;
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, -fromFixed(v.angle) * M_PI / 180.0);
    cairo_translate(cr, -cx, -cy);
  }
  cairo_translate(cr, x, y);
  cairo_scale(cr, sx, sy);
  paintPicture(cr, *pic);
  cairo_restore(cr);
}

// ---------------------------------------------------------------------------
// Boxes

void callDraw(DocRef doc, std::int32_t boxId, std::int16_t stage, DrawContext& ctx) {
  CallbackParams p;
  p.doc = doc;
  p.box = makeBoxId(doc, boxId);
  p.drawStage = stage;
  p.outputKind = ctx.outputKind;
  p.drawContext = &ctx;
  cairo_save(ctx.cr);
  callCallbacks(CallbackKind::kBoxDraw, p);
  cairo_restore(ctx.cr);
}

bool boxShowsText(Document* d, const Box& b) {
  std::size_t index = 0;
  auto layout = layoutOfTextBox(d, b, &index);
  if (!layout) return false;
  const Story* s = d->state.story(b.story);
  const BoxText& bt = layout->boxes[index];
  for (std::int32_t i = bt.start; s && i < bt.end && i < std::int32_t(s->text.size()); ++i) {
    const char16_t c = s->text[std::size_t(i)];
    if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') return true;
  }
  return false;
}

void drawBox(DocRef doc, std::int32_t id, DrawContext& ctx, const PageDrawMode& mode, int depth);

// The boxes anchored in the lines a text box shows, each standing on its
// line's baseline at its character.
void drawAnchoredBoxes(DocRef doc, const Box& b, const ChainLayout& layout, std::size_t index,
                       DrawContext& ctx, const PageDrawMode& mode, int depth) {
  Document* d = findDoc(doc);
  const Story* s = d ? d->state.story(b.story) : nullptr;
  if (!s || s->anchors.empty()) return;
  struct Placement {
    std::int32_t box;
    double dx, dy;
  };
  std::vector<Placement> placements;
  const double left = fromFixed(b.bounds.left), top = fromFixed(b.bounds.top);
  for (const LaidLine& l : layout.boxes[index].lines)
    for (const AnchorSpot& a : l.anchors) {
      if (a.ordinal >= s->anchors.size()) continue;
      const Box* ab = d->state.box(s->anchors[a.ordinal].box);
      if (!ab) continue;
      const double h = fixedSpan(ab->bounds.top, ab->bounds.bottom);
      placements.push_back({ab->id, left + a.x - fromFixed(ab->bounds.left),
                            top + l.baseline - h - fromFixed(ab->bounds.top)});
    }
  for (const Placement& p : placements) {
    cairo_save(ctx.cr);
    cairo_translate(ctx.cr, p.dx, p.dy);
    drawBox(doc, p.box, ctx, mode, depth + 1);
    cairo_restore(ctx.cr);
  }
}

// The page being drawn with a bleed, in spread coordinates (points).
struct BleedEdges {
  double left = 0, top = 0, right = 0, bottom = 0;
  double bleed = 0;
};

// Where a box's background and picture are drawn: its bounds, each side
// that touches or crosses the page edge moved out to the bleed edge.
void extendToBleed(const BleedEdges& page, double& left, double& top, double& right,
                   double& bottom) {
  constexpr double kTouch = 1e-3;  // 16.16 bounds land this close to an edge
  if (left <= page.left + kTouch) left = std::min(left, page.left - page.bleed);
  if (top <= page.top + kTouch) top = std::min(top, page.top - page.bleed);
  if (right >= page.right - kTouch) right = std::max(right, page.right + page.bleed);
  if (bottom >= page.bottom - kTouch) bottom = std::max(bottom, page.bottom + page.bleed);
}

const BleedEdges* sBleedPage = nullptr;  // while drawPage draws with a bleed

void drawBox(DocRef doc, std::int32_t id, DrawContext& ctx, const PageDrawMode& mode, int depth) {
  Document* d = findDoc(doc);
  if (!d || depth > 64) return;
  Box* b = d->state.box(id);
  if (!b || (mode.printing && b->suppressPrint)) return;
  cairo_t* cr = ctx.cr;
  double left = fromFixed(b->bounds.left), top = fromFixed(b->bounds.top);
  double width = fixedSpan(b->bounds.left, b->bounds.right);
  double height = fixedSpan(b->bounds.top, b->bounds.bottom);
  // The text stays where it is; background and picture reach into the bleed.
  const double textLeft = left, textTop = top, textWidth = width, textHeight = height;
  if (sBleedPage && mode.bleed > 0) {
    double right = left + width, bottom = top + height;
    extendToBleed(*sBleedPage, left, top, right, bottom);
    width = right - left;
    height = bottom - top;
  }
  double rgb[3];
  if (colourRGB(d->state, b->background.colorId, b->background.shade, rgb) &&
      b->background.opacity > 0) {
    cairo_set_source_rgba(cr, rgb[0], rgb[1], rgb[2],
                          std::clamp(fromFixed(b->background.opacity), 0.0, 1.0));
    cairo_rectangle(cr, left, top, width, height);
    cairo_fill(cr);
  }
  callDraw(doc, id, 1, ctx);
  if (!(d = findDoc(doc)) || !(b = d->state.box(id))) return;
  if (b->kind == kContentText) {
    std::size_t index = 0;
    if (auto layout = layoutOfTextBox(d, *b, &index)) {
      drawBoxLines(cr, *layout, index, textLeft, textTop, textWidth, textHeight);
      // Anchored boxes move with their text: they are not bled.
      const BleedEdges* page = sBleedPage;
      sBleedPage = nullptr;
      drawAnchoredBoxes(doc, *b, *layout, index, ctx, mode, depth);
      sBleedPage = page;
    }
  } else if (b->kind == kContentPicture) {
    drawPicture(cr, *b, left, top, width, height, textLeft, textTop);
  } else if (b->kind == kContentGroup) {
    std::vector<std::int32_t> members = b->members;
    for (std::int32_t m : members) drawBox(doc, m, ctx, mode, depth + 1);
  }
  callDraw(doc, id, 2, ctx);
  callDraw(doc, id, 3, ctx);
  callDraw(doc, id, 4, ctx);
}

bool boxPrints(Document* d, const Box& b, const fixedrect& page, int depth) {
  if (b.suppressPrint || depth > 64) return false;
  if (b.bounds.right <= page.left || b.bounds.left >= page.right || b.bounds.bottom <= page.top ||
      b.bounds.top >= page.bottom)
    return false;
  double rgb[3];
  if (b.background.opacity > 0 &&
      colourRGB(d->state, b.background.colorId, b.background.shade, rgb))
    return true;
  switch (b.kind) {
    case kContentText:
      return boxShowsText(d, b);
    case kContentPicture:
      if (b.picture.path.empty()) return false;
      if (auto pic = pictureForPath(b.picture.path, b.picture.page)) return pic->info.drawable;
      return false;
    case kContentGroup:
      for (std::int32_t m : b.members)
        if (const Box* mb = d->state.box(m); mb && boxPrints(d, *mb, page, depth + 1)) return true;
      return false;
    default:
      return false;
  }
}

// The source surfaces painted on the current page of a PDF target, kept
// with the target.
struct PageSources {
  std::unordered_set<const cairo_surface_t*> used;
};
const cairo_user_data_key_t kPageSourcesKey{};

// Null when the target cannot hold them (a target in an error state, which
// draws nothing anyway).
PageSources* pageSources(cairo_surface_t* target) {
  auto* sources = static_cast<PageSources*>(cairo_surface_get_user_data(target, &kPageSourcesKey));
  if (sources) return sources;
  auto made = std::make_unique<PageSources>();
  if (cairo_surface_set_user_data(target, &kPageSourcesKey, made.get(), [](void* p) {
        delete static_cast<PageSources*>(p);
      }) != CAIRO_STATUS_SUCCESS)
    return nullptr;
  return made.release();
}

bool isPdfTarget(cairo_t* cr) {
  return cairo_surface_get_type(cairo_get_target(cr)) == CAIRO_SURFACE_TYPE_PDF;
}

}  // namespace

void paintSurface(cairo_t* cr, cairo_surface_t* source, double x, double y, cairo_filter_t filter,
                  cairo_extend_t extend) {
  auto paint = [&](cairo_t* c) {
    // A pattern of our own: cairo_get_source on a context in an error
    // state (a full disk) hands out a new pattern that nobody frees.
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(source);
    cairo_matrix_t matrix;
    cairo_matrix_init_translate(&matrix, -x, -y);
    cairo_pattern_set_matrix(pattern, &matrix);
    cairo_pattern_set_filter(pattern, filter);
    cairo_pattern_set_extend(pattern, extend);
    cairo_set_source(c, pattern);
    cairo_pattern_destroy(pattern);
    cairo_paint(c);
  };
  PageSources* sources = isPdfTarget(cr) ? pageSources(cairo_get_target(cr)) : nullptr;
  if (!sources || sources->used.insert(source).second) {
    paint(cr);
    return;
  }
  // The recording shares cr's user space: what it paints lands where the
  // surface itself would. It covers the clip, cut to the surface's own
  // bounds, so that an image goes into it whole and unpadded (the same
  // image object as the first use).
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  cairo_rectangle_t bounds{};
  bool bounded = false;
  if (cairo_surface_get_type(source) == CAIRO_SURFACE_TYPE_IMAGE) {
    bounds = {x, y, double(cairo_image_surface_get_width(source)),
              double(cairo_image_surface_get_height(source))};
    bounded = true;
  } else if (cairo_surface_get_type(source) == CAIRO_SURFACE_TYPE_RECORDING) {
    bounded = cairo_recording_surface_get_extents(source, &bounds);
    bounds.x += x;
    bounds.y += y;
  }
  if (bounded) {
    x1 = std::max(x1, bounds.x);
    y1 = std::max(y1, bounds.y);
    x2 = std::min(x2, bounds.x + bounds.width);
    y2 = std::min(y2, bounds.y + bounds.height);
    if (x2 <= x1 || y2 <= y1) return;  // nothing of it shows
  }
  const cairo_rectangle_t extents{x1, y1, x2 - x1, y2 - y1};
  cairo_surface_t* wrapper = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
  cairo_t* wc = cairo_create(wrapper);
  paint(wc);
  cairo_destroy(wc);
  // The same box on the next page makes the same form: a unique id of what
  // it holds lets the PDF write it once, as it writes the source once.
  const unsigned char* sourceId = nullptr;
  unsigned long sourceIdLength = 0;
  cairo_surface_get_mime_data(source, CAIRO_MIME_TYPE_UNIQUE_ID, &sourceId, &sourceIdLength);
  if (sourceId && sourceIdLength) {
    char place[160];
    std::snprintf(place, sizeof place, "|%.17g %.17g %.17g %.17g %.17g %.17g %d %d", x, y,
                  extents.x, extents.y, extents.width, extents.height, int(filter), int(extend));
    std::string id = "xt-form:";
    id.append(reinterpret_cast<const char*>(sourceId), sourceIdLength);
    id += place;
    auto* bytes = static_cast<unsigned char*>(std::malloc(id.size()));
    if (bytes) {
      std::memcpy(bytes, id.data(), id.size());
      if (cairo_surface_set_mime_data(wrapper, CAIRO_MIME_TYPE_UNIQUE_ID, bytes, id.size(),
                                      std::free, bytes) != CAIRO_STATUS_SUCCESS)
        std::free(bytes);
    }
  }
  cairo_save(cr);
  cairo_set_source_surface(cr, wrapper, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(wrapper);
}

void drawPage(cairo_t* cr, DocRef doc, std::int16_t page, const PageDrawMode& mode) {
  Document* d = findDoc(doc);
  if (!d) return;
  if (PageSources* sources = isPdfTarget(cr) ? pageSources(cairo_get_target(cr)) : nullptr)
    sources->used.clear();
  const std::int16_t spread = d->state.spreadOfPage(page);
  if (!spread) return;
  const fixedrect rect = pageRectIn(d->state, page);
  const std::vector<std::int32_t> boxes = d->state.spreads[std::size_t(spread - 1)].boxes;
  const std::int16_t previousKind = host().outputKind;
  host().outputKind = mode.outputKind;
  const double bleed = std::max(0.0, mode.bleed);
  BleedEdges edges{fromFixed(rect.left), fromFixed(rect.top), fromFixed(rect.right),
                   fromFixed(rect.bottom), bleed};
  cairo_save(cr);
  cairo_rectangle(cr, -bleed, -bleed, fixedSpan(rect.left, rect.right) + 2 * bleed,
                  fixedSpan(rect.top, rect.bottom) + 2 * bleed);
  cairo_clip(cr);
  cairo_translate(cr, -fromFixed(rect.left), -fromFixed(rect.top));
  DrawContext ctx;
  ctx.cr = cr;
  ctx.scale = mode.scale;
  ctx.outputKind = mode.outputKind;
  if (bleed > 0) sBleedPage = &edges;
  // Only the boxes on this page (and in its bleed): a box of the other page
  // of a spread would be clipped away, but its draw callback could still
  // write output.
  for (std::int32_t id : boxes) {
    Document* now = findDoc(doc);  // a callback may have closed it
    const Box* b = now ? now->state.box(id) : nullptr;
    if (b && fromFixed(b->bounds.right) > edges.left - bleed &&
        fromFixed(b->bounds.left) < edges.right + bleed &&
        fromFixed(b->bounds.bottom) > edges.top - bleed &&
        fromFixed(b->bounds.top) < edges.bottom + bleed)
      drawBox(doc, id, ctx, mode, 0);
  }
  sBleedPage = nullptr;
  cairo_restore(cr);
  host().outputKind = previousKind;
}

bool pagePrintsSomething(DocRef doc, std::int16_t page) {
  Document* d = findDoc(doc);
  if (!d) return false;
  const std::int16_t spread = d->state.spreadOfPage(page);
  if (!spread) return false;
  const fixedrect rect = pageRectIn(d->state, page);
  for (std::int32_t id : d->state.spreads[std::size_t(spread - 1)].boxes)
    if (const Box* b = d->state.box(id); b && boxPrints(d, *b, rect, 0)) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Files

cairo_status_t writeToFile(void* closure, const unsigned char* data, unsigned int length) {
  auto* f = static_cast<std::FILE*>(closure);
  if (!f) return CAIRO_STATUS_SUCCESS;  // no file: the output is thrown away
  return std::fwrite(data, 1, length, f) == length ? CAIRO_STATUS_SUCCESS
                                                   : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace detail

using namespace detail;

// ---------------------------------------------------------------------------
// Drawing functions of the box draw callback

std::int16_t currentOutputKind() { return host().outputKind; }

double drawContextScale(DrawContextRef ctx) { return ctx ? ctx->scale : 0.0; }

HostErr drawFillRect(DrawContextRef ctx, double left, double top, double right, double bottom,
                     const DrawColour& colour) {
  if (!ctx || !ctx->cr) return kErrParam;
  cairo_t* cr = ctx->cr;
  cairo_save(cr);
  cairo_set_source_rgba(
      cr, std::clamp(colour.red, 0, 255) / 255.0, std::clamp(colour.green, 0, 255) / 255.0,
      std::clamp(colour.blue, 0, 255) / 255.0, std::clamp(colour.opacity, 0.0, 1.0));
  cairo_rectangle(cr, std::min(left, right), std::min(top, bottom), std::abs(right - left),
                  std::abs(bottom - top));
  cairo_fill(cr);
  cairo_restore(cr);
  return kNoErr;
}

namespace {

PangoLayout* textLayout(const std::u16string& fontFamily, double size) {
  PangoLayout* layout = pango_layout_new(layoutContext());
  pango_layout_set_font_description(layout, fontDescription(fontFamily, size, kStylePlain));
  return layout;
}

}  // namespace

HostErr drawCharWidths(DrawContextRef ctx, const std::u16string& fontFamily, double size,
                       const std::u16string& text, std::vector<double>& widths) {
  widths.assign(text.size(), 0.0);
  if (!(size > 0) || size > 4000) return kErrParam;
  PangoLayout* layout = textLayout(fontFamily, size);
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::size_t n = 1;
    if (base::isHighSurrogate(text[i]) && i + 1 < text.size() && base::isLowSurrogate(text[i + 1]))
      n = 2;
    const std::string one = toUTF8(text.substr(i, n));
    pango_layout_set_text(layout, one.data(), int(one.size()));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    widths[i] = double(logical.width) / PANGO_SCALE;
    i += n - 1;
  }
  g_object_unref(layout);
  return kNoErr;
}

HostErr drawText(DrawContextRef ctx, double x, double baselineY, const std::u16string& text,
                 const std::u16string& fontFamily, double size, const DrawColour& colour) {
  if (!ctx || !ctx->cr || !(size > 0) || size > 4000) return kErrParam;
  cairo_t* cr = ctx->cr;
  PangoLayout* layout = textLayout(fontFamily, size);
  const std::string utf8 = toUTF8(text);
  pango_layout_set_text(layout, utf8.data(), int(utf8.size()));
  cairo_save(cr);
  cairo_set_source_rgba(
      cr, std::clamp(colour.red, 0, 255) / 255.0, std::clamp(colour.green, 0, 255) / 255.0,
      std::clamp(colour.blue, 0, 255) / 255.0, std::clamp(colour.opacity, 0.0, 1.0));
  cairo_move_to(cr, x, baselineY - double(pango_layout_get_baseline(layout)) / PANGO_SCALE);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
  return kNoErr;
}

// ---------------------------------------------------------------------------
// Screen drawing

bool pagePNGSize(DocRef doc, double scale, int& width, int& height) {
  Document* d = findDoc(doc);
  if (!d || !(scale > 0)) return false;
  // Sides are kept below what an int holds before they are rounded up.
  const double w = std::min(fromFixed(d->state.pageWidth) * scale, 1e9);
  const double h = std::min(fromFixed(d->state.pageHeight) * scale, 1e9);
  width = std::max(1, int(std::ceil(w - 1e-6)));
  height = std::max(1, int(std::ceil(h - 1e-6)));
  return true;
}

HostErr renderPagePNG(DocRef doc, std::int16_t page, const std::string& pngPath, double scale,
                      std::int16_t outputKind) {
  Document* d = findDoc(doc);
  if (!d || page < 1 || page > d->state.pageCount() || pngPath.empty()) return kErrParam;
  if (!(scale > 0) || scale > 64 || (outputKind != kOutputScreen && outputKind != kOutputDevice))
    return kErrParam;
  int pw = 0, ph = 0;
  if (!pagePNGSize(doc, scale, pw, ph) || double(pw) * double(ph) > kMaxPNGPixels ||
      pw > kMaxPNGSide || ph > kMaxPNGSide)
    return kErrLimit;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, pw, ph);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return kErrLimit;
  }
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_scale(cr, scale, scale);
  // The callback reads the view scale of the document: the page is drawn at it.
  const float zoom = d->state.zoom;
  d->state.zoom = float(scale);
  PageDrawMode mode;
  mode.outputKind = outputKind;
  mode.printing = false;
  mode.scale = scale;
  drawPage(cr, doc, page, mode);
  if (Document* again = findDoc(doc)) again->state.zoom = zoom;
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  base::AtomicFile out;
  HostErr err = kErrIO;
  if (out.open(pngPath) &&
      cairo_surface_write_to_png_stream(surface, writeToFile, out.file()) == CAIRO_STATUS_SUCCESS &&
      out.commit())
    err = kNoErr;
  cairo_surface_destroy(surface);
  return err;
}

}  // namespace xt
