// Picture files: format recognition, the decoders of each format, the cache
// of decoded pictures and the picture queries of the API.
//
// Every decoder answers a DecodedPicture: drawable with a surface and a size
// in points, or not drawable with a short problem. None of them lets an
// error of its library escape: libjpeg reports by longjmp (kept inside
// decodeJpegInto, which holds no object with a destructor), cairo, glib and
// poppler by status and GError values.

#include "xt/internal/Pictures.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <jerror.h>
#include <jpeglib.h>
#include <librsvg/rsvg.h>
#include <poppler.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <vector>

#include "xt/internal/Model.h"
#include "xt/internal/Render.h"

namespace xt {

namespace detail {

namespace {

// ---------------------------------------------------------------------------
// Small owners of C handles

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GObjectUnref {
  void operator()(void* o) const { g_object_unref(o); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct CairoDestroy {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using CairoPtr = std::unique_ptr<cairo_t, CairoDestroy>;

// Surfaces are handed to DecodedPicture at the end; until then an owner.
struct SurfaceDestroy {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         p[3];
}
std::int32_t le32(const unsigned char* p) {
  return std::int32_t(std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) |
                      (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24));
}

// ---------------------------------------------------------------------------
// Recognition by the first bytes

bool startsWith(const unsigned char* p, std::size_t n, const char* magic, std::size_t len) {
  return n >= len && std::memcmp(p, magic, len) == 0;
}

bool contains(const unsigned char* p, std::size_t n, const char* what) {
  const std::size_t len = std::strlen(what);
  if (n < len) return false;
  for (std::size_t i = 0; i + len <= n; ++i)
    if (p[i] == static_cast<unsigned char>(what[0]) && std::memcmp(p + i, what, len) == 0)
      return true;
  return false;
}

PictureFormat recognise(const unsigned char* p, std::size_t n) {
  if (startsWith(p, n, "\x89PNG\r\n\x1a\n", 8)) return PictureFormat::kPNG;
  if (n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return PictureFormat::kJPEG;
  if (startsWith(p, n, "II*\0", 4) || startsWith(p, n, "MM\0*", 4) ||
      startsWith(p, n, "II+\0", 4) || startsWith(p, n, "MM\0+", 4))
    return PictureFormat::kTIFF;
  if (startsWith(p, n, "GIF87a", 6) || startsWith(p, n, "GIF89a", 6)) return PictureFormat::kGIF;
  if (startsWith(p, n, "BM", 2) && n >= 26) return PictureFormat::kBMP;
  if (n >= 12 && startsWith(p, n, "RIFF", 4) && std::memcmp(p + 8, "WEBP", 4) == 0)
    return PictureFormat::kWebP;
  if (startsWith(p, n, "\xC5\xD0\xD3\xC6", 4) || startsWith(p, n, "%!PS", 4))
    return PictureFormat::kEPS;
  // A PDF header may follow some bytes of junk; readers look in the first 1024.
  if (contains(p, std::min<std::size_t>(n, 1024), "%PDF-")) return PictureFormat::kPDF;
  if (startsWith(p, n, "\x1F\x8B", 2)) return PictureFormat::kSVG;  // compressed SVG
  std::size_t i = startsWith(p, n, "\xEF\xBB\xBF", 3) ? 3 : 0;
  while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n')) ++i;
  if (i < n && p[i] == '<' && contains(p + i, std::min<std::size_t>(n - i, 65536), "<svg"))
    return PictureFormat::kSVG;
  return PictureFormat::kUnknown;
}

const char* formatName(PictureFormat f) {
  switch (f) {
    case PictureFormat::kPNG:
      return "PNG";
    case PictureFormat::kJPEG:
      return "JPEG";
    case PictureFormat::kTIFF:
      return "TIFF";
    case PictureFormat::kGIF:
      return "GIF";
    case PictureFormat::kBMP:
      return "BMP";
    case PictureFormat::kWebP:
      return "WebP";
    case PictureFormat::kPDF:
      return "PDF";
    case PictureFormat::kSVG:
      return "SVG";
    case PictureFormat::kEPS:
      return "EPS";
    default:
      return "unknown";
  }
}

// ---------------------------------------------------------------------------
// Results

std::shared_ptr<DecodedPicture> undrawable(PictureFormat format, std::string problem) {
  auto pic = std::make_shared<DecodedPicture>();
  pic->info.format = format;
  pic->info.problem = std::move(problem);
  return pic;
}

std::shared_ptr<DecodedPicture> damaged(PictureFormat format) {
  return undrawable(format, std::string("damaged or truncated ") + formatName(format) + " file");
}

bool tooManyPixels(double w, double h) {
  return w > kMaxPictureSide || h > kMaxPictureSide || w * h > kMaxPicturePixels;
}

std::string tooLarge(PictureFormat format, double w, double h) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s picture too large (%.0f x %.0f pixels)", formatName(format), w,
                h);
  return buf;
}

// A sane resolution in pixels per inch, or 72 when the file names none.
double ppiOr72(double ppi) { return std::isfinite(ppi) && ppi >= 1 && ppi <= 100000 ? ppi : 72.0; }

std::shared_ptr<DecodedPicture> imageResult(PictureFormat format, SurfacePtr surface, double ppiH,
                                            double ppiV) {
  auto pic = std::make_shared<DecodedPicture>();
  PictureInfo& info = pic->info;
  info.format = format;
  info.drawable = true;
  info.pixelWidth = cairo_image_surface_get_width(surface.get());
  info.pixelHeight = cairo_image_surface_get_height(surface.get());
  info.ppiH = ppiOr72(ppiH);
  info.ppiV = ppiOr72(ppiV > 0 ? ppiV : ppiH);
  info.width = info.pixelWidth * 72.0 / info.ppiH;
  info.height = info.pixelHeight * 72.0 / info.ppiV;
  pic->bytes =
      std::size_t(cairo_image_surface_get_stride(surface.get())) * std::size_t(info.pixelHeight);
  pic->surface = surface.release();
  return pic;
}

// ---------------------------------------------------------------------------
// JPEG: libjpeg, the file's bytes attached for a PDF to take as they are.

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  bool endOfData = false;  // the data ended before the image did
};

void jpegErrorExit(j_common_ptr info) {
  auto* e = reinterpret_cast<JpegError*>(info->err);
  std::longjmp(e->jump, 1);
}

void jpegMessage(j_common_ptr info, int level) {
  auto* e = reinterpret_cast<JpegError*>(info->err);
  if (level < 0 && e->mgr.msg_code == JWRN_JPEG_EOF) e->endOfData = true;
}

// Quirk: a progressive file may hold any number of scans, each a full pass
// over the image; more than this many is no real picture, only slow.
constexpr int kMaxJpegScans = 500;

void jpegProgress(j_common_ptr info) {
  auto* d = reinterpret_cast<j_decompress_ptr>(info);
  if (d->input_scan_number > kMaxJpegScans) jpegErrorExit(info);
}

struct JpegResult {
  cairo_surface_t* surface = nullptr;
  double ppiH = 0, ppiV = 0;
  bool tooLarge = false, endOfData = false, cmyk = false;
  int width = 0, height = 0;
};

// Decodes into a new RGB24 surface (null when the data is no readable JPEG).
// Kept free of objects with destructors: libjpeg reports errors by longjmp.
void decodeJpegInto(const unsigned char* data, std::size_t size, JpegResult* result) {
  jpeg_decompress_struct info;
  JpegError err;
  jpeg_progress_mgr progress;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.mgr.emit_message = jpegMessage;
  err.endOfData = false;
  cairo_surface_t* volatile surface = nullptr;
  JSAMPLE* volatile row = nullptr;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    std::free(row);
    if (surface) cairo_surface_destroy(surface);
    result->surface = nullptr;
    return;
  }
  jpeg_create_decompress(&info);
  progress.progress_monitor = jpegProgress;
  info.progress = &progress;
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  result->width = int(info.image_width);
  result->height = int(info.image_height);
  if (info.image_width == 0 || info.image_height == 0 ||
      tooManyPixels(info.image_width, info.image_height)) {
    result->tooLarge = info.image_width > 0 && info.image_height > 0;
    jpeg_destroy_decompress(&info);
    return;
  }
  if (info.saw_JFIF_marker && info.X_density > 0) {
    const double unit = info.density_unit == 1 ? 1.0 : info.density_unit == 2 ? 2.54 : 0.0;
    result->ppiH = info.X_density * unit;
    result->ppiV = info.Y_density * unit;
  }
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  result->cmyk = cmyk;
  // Colour and grey pictures decode straight into cairo's pixel layout (a
  // 32-bit word 0xXXRRGGBB in the machine's byte order); CMYK goes through
  // a row buffer.
  const bool direct = !cmyk;
  info.out_color_space =
      cmyk ? JCS_CMYK : (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? JCS_EXT_BGRX : JCS_EXT_XRGB);
  jpeg_start_decompress(&info);
  const int w = int(info.output_width), h = int(info.output_height);
  surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) jpegErrorExit(j_common_ptr(&info));
  unsigned char* pixels = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  if (direct) {
    while (info.output_scanline < info.output_height && !err.endOfData) {
      JSAMPROW rows[1] = {pixels + std::size_t(info.output_scanline) * std::size_t(stride)};
      jpeg_read_scanlines(&info, rows, 1);
    }
  }
  const int comps = info.output_components;
  if (!direct) {
    row = static_cast<JSAMPLE*>(std::malloc(std::size_t(w) * std::size_t(comps)));
    if (!row) jpegErrorExit(j_common_ptr(&info));
  }
  while (!direct && info.output_scanline < info.output_height && !err.endOfData) {
    JSAMPROW rows[1] = {row};
    const int y = int(info.output_scanline);
    jpeg_read_scanlines(&info, rows, 1);
    auto* out = reinterpret_cast<std::uint32_t*>(pixels + std::size_t(y) * std::size_t(stride));
    for (int x = 0; x < w; ++x) {
      const JSAMPLE* p = row + std::size_t(x) * std::size_t(comps);
      std::uint32_t r, g, b;
      if (comps == 4) {
        // Adobe CMYK JPEGs store the inks inverted.
        r = std::uint32_t(p[0]) * p[3] / 255;
        g = std::uint32_t(p[1]) * p[3] / 255;
        b = std::uint32_t(p[2]) * p[3] / 255;
      } else if (comps == 3) {
        r = p[0], g = p[1], b = p[2];
      } else {
        r = g = b = p[0];
      }
      out[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(surface);
  result->endOfData = err.endOfData;
  if (!err.endOfData) jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::free(row);
  row = nullptr;
  result->surface = surface;
}

std::shared_ptr<DecodedPicture> decodeJpeg(const unsigned char* data, std::size_t size) {
  JpegResult r;
  decodeJpegInto(data, size, &r);
  SurfacePtr surface(r.surface);
  if (r.tooLarge)
    return undrawable(PictureFormat::kJPEG, tooLarge(PictureFormat::kJPEG, r.width, r.height));
  if (!surface || r.endOfData) return damaged(PictureFormat::kJPEG);
  // Quirk: a CMYK JPEG is written as its pixels, not passed through: its
  // inks are stored inverted (as Adobe's programs write them, and as the
  // decoder reads them), and cairo's PDF output marks no inverted decoding,
  // so the PDF would print the colours inverted.
  if (!r.cmyk) {
    auto* copy = static_cast<unsigned char*>(std::malloc(size));
    if (!copy) return undrawable(PictureFormat::kJPEG, "out of memory");
    std::memcpy(copy, data, size);
    if (cairo_surface_set_mime_data(surface.get(), CAIRO_MIME_TYPE_JPEG, copy, size, std::free,
                                    copy) != CAIRO_STATUS_SUCCESS)
      std::free(copy);
  }
  auto pic = imageResult(PictureFormat::kJPEG, std::move(surface), r.ppiH, r.ppiV);
  pic->bytes += r.cmyk ? 0 : size;
  return pic;
}

// ---------------------------------------------------------------------------
// PNG: cairo. The resolution comes from the pHYs chunk (pixels per metre).

struct PngReader {
  const unsigned char* data;
  std::size_t size, pos;
};

cairo_status_t readPng(void* closure, unsigned char* out, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  if (r->size - r->pos < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, r->data + r->pos, length);
  r->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

std::shared_ptr<DecodedPicture> decodePng(const unsigned char* data, std::size_t size) {
  if (size < 33 || std::memcmp(data + 12, "IHDR", 4) != 0) return damaged(PictureFormat::kPNG);
  const double w = be32(data + 16), h = be32(data + 20);
  if (w == 0 || h == 0) return damaged(PictureFormat::kPNG);
  if (tooManyPixels(w, h))
    return undrawable(PictureFormat::kPNG, tooLarge(PictureFormat::kPNG, w, h));
  double ppiH = 0, ppiV = 0;
  for (std::size_t pos = 8; pos + 12 <= size;) {
    const std::uint32_t len = be32(data + pos);
    if (len > size - pos - 12) break;
    const unsigned char* type = data + pos + 4;
    if (!std::memcmp(type, "IDAT", 4)) break;
    if (!std::memcmp(type, "pHYs", 4) && len == 9 && data[pos + 16] == 1) {
      ppiH = be32(data + pos + 8) * 0.0254;
      ppiV = be32(data + pos + 12) * 0.0254;
    }
    pos += 12 + std::size_t(len);
  }
  PngReader r{data, size, 0};
  SurfacePtr surface(cairo_image_surface_create_from_png_stream(readPng, &r));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    return damaged(PictureFormat::kPNG);
  return imageResult(PictureFormat::kPNG, std::move(surface), ppiH, ppiV);
}

// ---------------------------------------------------------------------------
// TIFF, GIF, BMP, WebP: gdk-pixbuf, with only the loader of the recognised
// format (so a file never reaches a loader for a format it does not claim).

struct SizeCheck {
  bool tooLarge = false;
  int width = 0, height = 0;
};

void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* check = static_cast<SizeCheck*>(data);
  check->width = width;
  check->height = height;
  if (width <= 0 || height <= 0 || tooManyPixels(width, height)) {
    check->tooLarge = width > 0 && height > 0;
    gdk_pixbuf_loader_set_size(loader, 0, 0);  // the loader stops before it allocates
  }
}

double pixbufOption(GdkPixbuf* pixbuf, const char* key) {
  const gchar* v = gdk_pixbuf_get_option(pixbuf, key);
  return v ? std::strtod(v, nullptr) : 0.0;
}

// The pixbuf's pixels as a cairo surface: RGB24 without alpha, premultiplied
// ARGB32 with it.
SurfacePtr surfaceFromPixbuf(GdkPixbuf* pixbuf) {
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
      gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || channels != (alpha ? 4 : 3) ||
      w <= 0 || h <= 0)
    return nullptr;
  SurfacePtr surface(
      cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, w, h));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
  const int srcStride = gdk_pixbuf_get_rowstride(pixbuf);
  unsigned char* dst = cairo_image_surface_get_data(surface.get());
  const int dstStride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < h; ++y) {
    const guchar* in = src + std::size_t(y) * std::size_t(srcStride);
    auto* out = reinterpret_cast<std::uint32_t*>(dst + std::size_t(y) * std::size_t(dstStride));
    for (int x = 0; x < w; ++x, in += channels) {
      std::uint32_t r = in[0], g = in[1], b = in[2], a = alpha ? in[3] : 255;
      if (a != 255) {
        r = (r * a + 127) / 255;
        g = (g * a + 127) / 255;
        b = (b * a + 127) / 255;
      }
      out[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

// Quirk: gdk-pixbuf's BMP loader sizes its buffers from the header's
// offsets before it reads the pixel size, so a few bytes can make it ask for
// gigabytes. The offsets and the size are checked here first.
std::shared_ptr<DecodedPicture> checkBmpHeader(const unsigned char* data, std::size_t size) {
  if (size < 26) return damaged(PictureFormat::kBMP);
  const std::uint32_t offset = std::uint32_t(le32(data + 10));
  const std::uint32_t header = std::uint32_t(le32(data + 14));
  if (offset > size || header < 12 || header > size - 14) return damaged(PictureFormat::kBMP);
  double w = 0, h = 0;
  if (header == 12) {
    w = data[18] | (data[19] << 8);
    h = data[20] | (data[21] << 8);
  } else {
    w = std::abs(double(le32(data + 18)));
    h = std::abs(double(le32(data + 22)));
  }
  if (tooManyPixels(w, h))
    return undrawable(PictureFormat::kBMP, tooLarge(PictureFormat::kBMP, w, h));
  return nullptr;
}

std::shared_ptr<DecodedPicture> decodeWithPixbuf(PictureFormat format, const unsigned char* data,
                                                 std::size_t size) {
  if (format == PictureFormat::kBMP)
    if (auto refused = checkBmpHeader(data, size)) return refused;
  if (format == PictureFormat::kGIF && size >= 10) {
    const double w = data[6] | (data[7] << 8), h = data[8] | (data[9] << 8);
    if (tooManyPixels(w, h)) return undrawable(format, tooLarge(format, w, h));
  }
  const char* type = format == PictureFormat::kTIFF  ? "tiff"
                     : format == PictureFormat::kGIF ? "gif"
                     : format == PictureFormat::kBMP ? "bmp"
                                                     : "webp";
  GError* raw = nullptr;
  GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type(type, &raw));
  ErrorPtr error(raw);
  if (!loader)
    return undrawable(format, std::string("no ") + formatName(format) + " decoder is installed");
  SizeCheck check;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(onSizePrepared), &check);
  raw = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader.get(), data, size, &raw);
  error.reset(raw);
  raw = nullptr;
  // close is needed in any case; a loader that failed answers an error again.
  ok = gdk_pixbuf_loader_close(loader.get(), ok ? &raw : nullptr) && ok;
  error.reset(raw);
  if (check.tooLarge) return undrawable(format, tooLarge(format, check.width, check.height));
  GdkPixbuf* loaded = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (!loaded) return damaged(format);
  // A scanner's or camera's orientation tag turns the picture upright.
  GPtr<GdkPixbuf> upright(gdk_pixbuf_apply_embedded_orientation(loaded));
  GdkPixbuf* pixbuf = upright ? upright.get() : loaded;
  SurfacePtr surface = surfaceFromPixbuf(pixbuf);
  if (!surface) return damaged(format);
  double ppiH = pixbufOption(loaded, "x-dpi"), ppiV = pixbufOption(loaded, "y-dpi");
  if (format == PictureFormat::kBMP && size >= 54 && le32(data + 14) >= 40) {
    // The info header's pixels per metre.
    ppiH = le32(data + 38) * 0.0254;
    ppiV = le32(data + 42) * 0.0254;
  }
  if (pixbuf != loaded && gdk_pixbuf_get_width(pixbuf) != gdk_pixbuf_get_width(loaded))
    std::swap(ppiH, ppiV);  // turned a quarter
  return imageResult(format, std::move(surface), ppiH, ppiV);
}

// ---------------------------------------------------------------------------
// Vector pictures: drawn once into a recording surface of their size.

bool vectorSizeOk(double w, double h) {
  return std::isfinite(w) && std::isfinite(h) && w >= kMinPictureSide && h >= kMinPictureSide &&
         w <= kMaxVectorSide && h <= kMaxVectorSide;
}

std::string badVectorSize(PictureFormat format, double w, double h) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s picture of unusable size (%g x %g points)", formatName(format),
                w, h);
  return buf;
}

std::shared_ptr<DecodedPicture> vectorResult(PictureFormat format, SurfacePtr recording, double w,
                                             double h, std::size_t bytes) {
  auto pic = std::make_shared<DecodedPicture>();
  pic->info.format = format;
  pic->info.drawable = true;
  pic->info.vector = true;
  pic->info.width = w;
  pic->info.height = h;
  pic->surface = recording.release();
  pic->bytes = bytes;
  return pic;
}

// PDF: one page (from 1) through poppler, drawn as for printing (text stays
// text, JPEG images inside stay JPEG).
std::shared_ptr<DecodedPicture> decodePdf(const unsigned char* data, std::size_t size,
                                          std::int32_t pageNumber) {
  GBytes* bytes = g_bytes_new(data, size);
  GError* raw = nullptr;
  GPtr<PopplerDocument> doc(poppler_document_new_from_bytes(bytes, nullptr, &raw));
  g_bytes_unref(bytes);
  ErrorPtr error(raw);
  if (!doc) {
    if (error && error->domain == POPPLER_ERROR && error->code == POPPLER_ERROR_ENCRYPTED)
      return undrawable(PictureFormat::kPDF, "PDF picture locked with a password");
    return damaged(PictureFormat::kPDF);
  }
  const int pages = poppler_document_get_n_pages(doc.get());
  if (pages < 1) return undrawable(PictureFormat::kPDF, "PDF picture without pages");
  if (pageNumber < 1 || pageNumber > pages)
    return undrawable(PictureFormat::kPDF, "page " + std::to_string(pageNumber) + " of " +
                                               std::to_string(pages) + ": the PDF has only " +
                                               std::to_string(pages) +
                                               (pages == 1 ? " page" : " pages"));
  GPtr<PopplerPage> page(poppler_document_get_page(doc.get(), pageNumber - 1));
  if (!page) return damaged(PictureFormat::kPDF);
  double w = 0, h = 0;
  poppler_page_get_size(page.get(), &w, &h);
  if (!vectorSizeOk(w, h))
    return undrawable(PictureFormat::kPDF, badVectorSize(PictureFormat::kPDF, w, h));
  const cairo_rectangle_t extents = {0, 0, w, h};
  SurfacePtr recording(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents));
  {
    CairoPtr cr(cairo_create(recording.get()));
    poppler_page_render_for_printing(page.get(), cr.get());
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return damaged(PictureFormat::kPDF);
  }
  if (cairo_surface_status(recording.get()) != CAIRO_STATUS_SUCCESS)
    return damaged(PictureFormat::kPDF);
  auto pic = vectorResult(PictureFormat::kPDF, std::move(recording), w, h, 4 * size);
  // The recording's glyphs use the fonts poppler made of the file's fonts;
  // the document stays with the recording so that they stay valid.
  pic->owner = std::shared_ptr<void>(doc.release(), [](void* d) { g_object_unref(d); });
  return pic;
}

// SVG through librsvg. Sizes follow CSS: 96 pixels an inch, so a pixel is
// three quarters of a point; without width and height, the view box gives
// the size. No base file is set, so the SVG cannot reach other files.
std::shared_ptr<DecodedPicture> decodeSvg(const unsigned char* data, std::size_t size) {
  constexpr double kCssDpi = 96.0;
  constexpr double kPointsPerPixel = 72.0 / kCssDpi;
  GError* raw = nullptr;
  GPtr<RsvgHandle> svg(rsvg_handle_new_from_data(data, gsize(size), &raw));
  ErrorPtr error(raw);
  if (!svg) return damaged(PictureFormat::kSVG);
  rsvg_handle_set_dpi(svg.get(), kCssDpi);
  double w = 0, h = 0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(svg.get(), &w, &h)) {
    w *= kPointsPerPixel;
    h *= kPointsPerPixel;
  } else {
    gboolean hasW = FALSE, hasH = FALSE, hasViewBox = FALSE;
    RsvgLength lw, lh;
    RsvgRectangle viewBox{};
    rsvg_handle_get_intrinsic_dimensions(svg.get(), &hasW, &lw, &hasH, &lh, &hasViewBox, &viewBox);
    if (!hasViewBox)
      return undrawable(PictureFormat::kSVG, "SVG picture without a size or view box");
    w = viewBox.width * kPointsPerPixel;
    h = viewBox.height * kPointsPerPixel;
  }
  if (!vectorSizeOk(w, h))
    return undrawable(PictureFormat::kSVG, badVectorSize(PictureFormat::kSVG, w, h));
  const cairo_rectangle_t extents = {0, 0, w, h};
  SurfacePtr recording(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents));
  {
    CairoPtr cr(cairo_create(recording.get()));
    const RsvgRectangle viewport = {0, 0, w, h};
    raw = nullptr;
    const bool drawn = rsvg_handle_render_document(svg.get(), cr.get(), &viewport, &raw);
    error.reset(raw);
    if (!drawn || cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
      return damaged(PictureFormat::kSVG);
  }
  if (cairo_surface_status(recording.get()) != CAIRO_STATUS_SUCCESS)
    return damaged(PictureFormat::kSVG);
  return vectorResult(PictureFormat::kSVG, std::move(recording), w, h, 4 * size);
}

// ---------------------------------------------------------------------------
// The cache

class PictureCache {
 public:
  std::shared_ptr<const DecodedPicture> get(const std::string& path, std::int32_t page) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const std::int64_t size = std::int64_t(st.st_size);
    const std::int64_t mtime = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->path == path && it->size == size && it->mtime == mtime && it->page == page) {
        entries_.splice(entries_.begin(), entries_, it);
        ++stats_.hits;
        return entries_.front().picture;
      }
    std::shared_ptr<const DecodedPicture> picture = read(path, size, mtime, page);
    if (!picture) return nullptr;
    ++stats_.decoded;
    // An older version of the same file goes (its other pages too).
    for (auto it = entries_.begin(); it != entries_.end();)
      it =
          it->path == path && (it->size != size || it->mtime != mtime) ? remove(it) : std::next(it);
    entries_.push_front({path, size, mtime, page, picture});
    bytes_ += picture->bytes;
    while (entries_.size() > 1 && (entries_.size() > kMaxEntries || bytes_ > kMaxBytes))
      remove(std::prev(entries_.end()));
    return picture;
  }

  void clear() {
    entries_.clear();
    bytes_ = 0;
  }

  PictureCacheStats stats() const {
    PictureCacheStats s = stats_;
    s.entries = entries_.size();
    s.bytes = bytes_;
    return s;
  }

 private:
  static constexpr std::size_t kMaxEntries = 64;
  static constexpr std::size_t kMaxBytes = std::size_t(512) << 20;

  struct Entry {
    std::string path;
    std::int64_t size, mtime;
    std::int32_t page;
    std::shared_ptr<const DecodedPicture> picture;
  };

  std::list<Entry>::iterator remove(std::list<Entry>::iterator it) {
    bytes_ -= it->picture->bytes;
    return entries_.erase(it);
  }

  static std::shared_ptr<const DecodedPicture> read(const std::string& path, std::int64_t size,
                                                    std::int64_t mtime, std::int32_t page) {
    if (size <= 0) return undrawable(PictureFormat::kUnknown, "empty file");
    if (std::uint64_t(size) > kMaxPictureFileBytes)
      return undrawable(PictureFormat::kUnknown, "file too large to be a picture");
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    const bool read = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    if (!read) return undrawable(PictureFormat::kUnknown, "the file could not be read whole");
    const std::string id =
        "xt-picture:" + std::to_string(size) + ":" + std::to_string(mtime) + ":" + path;
    return decodePicture(bytes.data(), bytes.size(), id, page);
  }

  std::list<Entry> entries_;
  std::size_t bytes_ = 0;
  PictureCacheStats stats_;
};

PictureCache& cache() {
  static PictureCache c;
  return c;
}

}  // namespace

DecodedPicture::~DecodedPicture() {
  if (surface) cairo_surface_destroy(surface);
}

std::shared_ptr<const DecodedPicture> decodePicture(const unsigned char* data, std::size_t size,
                                                    const std::string& uniqueId,
                                                    std::int32_t page) {
  const PictureFormat format = recognise(data, size);
  std::shared_ptr<DecodedPicture> pic;
  switch (format) {
    case PictureFormat::kPNG:
      pic = decodePng(data, size);
      break;
    case PictureFormat::kJPEG:
      pic = decodeJpeg(data, size);
      break;
    case PictureFormat::kTIFF:
    case PictureFormat::kGIF:
    case PictureFormat::kBMP:
    case PictureFormat::kWebP:
      pic = decodeWithPixbuf(format, data, size);
      break;
    case PictureFormat::kPDF:
      pic = decodePdf(data, size, page);
      break;
    case PictureFormat::kSVG:
      pic = decodeSvg(data, size);
      break;
    case PictureFormat::kEPS:
      pic = undrawable(format, "EPS pictures are not drawn by this host");
      break;
    default:
      pic = undrawable(format, "not a picture format the host reads");
      break;
  }
  if (pic->surface && !uniqueId.empty()) {
    // Pages of one PDF are different pictures; other formats have one page.
    const std::string unique =
        format == PictureFormat::kPDF ? uniqueId + "#page=" + std::to_string(page) : uniqueId;
    auto* id = static_cast<unsigned char*>(std::malloc(unique.size()));
    if (id) {
      std::memcpy(id, unique.data(), unique.size());
      if (cairo_surface_set_mime_data(pic->surface, CAIRO_MIME_TYPE_UNIQUE_ID, id, unique.size(),
                                      std::free, id) != CAIRO_STATUS_SUCCESS)
        std::free(id);
    }
  }
  return pic;
}

std::shared_ptr<const DecodedPicture> pictureForPath(const std::string& path, std::int32_t page) {
  return cache().get(path, page);
}

void paintPicture(cairo_t* cr, const DecodedPicture& picture) {
  const PictureInfo& info = picture.info;
  if (!picture.surface || !info.drawable) return;
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, info.width, info.height);
  cairo_clip(cr);
  if (info.vector) {
    paintSurface(cr, picture.surface, 0, 0, CAIRO_FILTER_GOOD, CAIRO_EXTEND_NONE);
  } else {
    cairo_scale(cr, info.width / info.pixelWidth, info.height / info.pixelHeight);
    // On pixels the picture is padded, so that its edges stay sharp when it
    // is scaled up. PDF and PostScript draw an image with sharp edges of
    // their own, and there padding would cost a copy of the picture cut to
    // each page's box: unpadded, the file holds the picture whole and once,
    // whatever fit, crop or scale shows it.
    const bool pixels = cairo_surface_get_type(cairo_get_target(cr)) == CAIRO_SURFACE_TYPE_IMAGE;
    paintSurface(cr, picture.surface, 0, 0, CAIRO_FILTER_GOOD,
                 pixels ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
  }
  cairo_restore(cr);
}

PictureCacheStats pictureCacheStats() { return cache().stats(); }

void clearPictureCache() { cache().clear(); }

}  // namespace detail

using namespace detail;

HostErr pictureFileInfo(const std::string& path, PictureInfo& info) {
  return pictureFileInfo(path, 1, info);
}

HostErr pictureFileInfo(const std::string& path, std::int32_t page, PictureInfo& info) {
  info = PictureInfo{};
  std::shared_ptr<const DecodedPicture> pic = pictureForPath(path, page);
  if (!pic) return kErrFileNotFound;
  info = pic->info;
  return info.drawable ? kNoErr : kErrBadFile;
}

HostErr boxPictureInfo(boxid box, PictureInfo& info) {
  info = PictureInfo{};
  Box* b = nullptr;
  if (!docOfBox(box, &b) || b->kind != kContentPicture || b->picture.path.empty()) return kErrParam;
  return pictureFileInfo(b->picture.path, b->picture.page, info);
}

}  // namespace xt
