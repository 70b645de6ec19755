#pragma once
// Picture files of the host: recognising, decoding and keeping them for
// drawing. Inner header of platform/xt (picture import, drawing, export).
//
// A file is read whole and its format recognised by its first bytes, never
// by its name. Each format goes to the library made for it: PNG to cairo,
// JPEG to libjpeg (its bytes stay attached, so a PDF takes them unchanged),
// TIFF, GIF, BMP and WebP to gdk-pixbuf (only that format's loader is asked),
// one page of a PDF (the first unless asked for another) to poppler and SVG
// to librsvg. Images become cairo
// image surfaces; PDF and SVG pictures are drawn once into a cairo recording
// surface, which a PDF or PostScript surface writes as vectors (one form
// however often it is painted) and an image surface rasterises at its own
// resolution. EPS is recognised and refused: running PostScript from outside
// input is not safe without an interpreter sandbox and a time limit.
//
// Every surface carries a unique id made of its path, size and modification
// time, and for a PDF the page (CAIRO_MIME_TYPE_UNIQUE_ID), so a PDF surface
// writes one image or form per file and page even when the cache below
// decoded it twice.
//
// Decoded pictures are kept in a process-wide cache keyed by path, size,
// modification time and page, bounded in entries and in decoded bytes; a picture in
// use stays alive while anyone holds it. Single-threaded, like the host.

#include <cairo.h>

#include <cstddef>
#include <memory>
#include <string>

#include "xt/XT.h"

namespace xt::detail {

// Largest image the host decodes: pixels in all, and pixels a side (cairo's
// image limit). Larger files cannot be drawn.
constexpr double kMaxPicturePixels = 100e6;
constexpr int kMaxPictureSide = 32767;
// Vector pictures larger than this a side (points), or smaller than the
// smallest size, cannot be drawn.
constexpr double kMaxVectorSide = 200000;
constexpr double kMinPictureSide = 0.01;
// Files above this size are not read.
constexpr std::size_t kMaxPictureFileBytes = std::size_t(256) << 20;

// One decoded picture; immutable once made.
class DecodedPicture {
 public:
  DecodedPicture() = default;
  ~DecodedPicture();
  DecodedPicture(const DecodedPicture&) = delete;
  DecodedPicture& operator=(const DecodedPicture&) = delete;

  PictureInfo info;
  // An image surface (images) or a recording surface of info.width x
  // info.height points (vector pictures); null when the picture cannot be
  // drawn. Owned.
  cairo_surface_t* surface = nullptr;
  std::size_t bytes = 0;  // rough memory estimate, for the cache bound
  // What the surface's drawing refers to and must outlive it (the PDF
  // document whose fonts a recording uses); may be null.
  std::shared_ptr<void> owner;
};

// Decodes a picture held in memory; page (from 1) is the page of a PDF, which
// other formats ignore. uniqueId (may be empty) is attached to the surface as
// its unique id, a PDF's with the page added. Never throws; a file that
// cannot be drawn (a PDF without that page too) comes back with
// info.drawable false and info.problem saying why.
std::shared_ptr<const DecodedPicture> decodePicture(const unsigned char* data, std::size_t size,
                                                    const std::string& uniqueId,
                                                    std::int32_t page = 1);

// The picture at path (page: as for decodePicture), from the cache or read
// and decoded now. Null when no regular file can be read there.
std::shared_ptr<const DecodedPicture> pictureForPath(const std::string& path,
                                                     std::int32_t page = 1);

// Paints a drawable picture with its top left corner at the origin of cr's
// user space, one user unit a point (clipped to the picture).
void paintPicture(cairo_t* cr, const DecodedPicture& picture);

// Statistics of the picture cache, for tests and benchmarks.
struct PictureCacheStats {
  std::uint64_t decoded = 0;  // files read and decoded
  std::uint64_t hits = 0;     // found in the cache
  std::size_t entries = 0;
  std::size_t bytes = 0;
};
PictureCacheStats pictureCacheStats();
// Forgets every cached picture (resetHost).
void clearPictureCache();

}  // namespace xt::detail
