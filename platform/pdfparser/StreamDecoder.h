#pragma once
// Decoders for the standard stream filters, used on stored stream bytes
// outside the parser: safe to run on any thread. Flate (with PNG and TIFF
// predictors), LZW, ASCII85, ASCIIHex and RunLength are decoded; DCT and JPX
// image data is kept as stored.

#include <cstddef>
#include <string>
#include <vector>

#include "pdfparser/PdfParser.h"

namespace pdfparser {

// The most bytes one stream's contents may decode to, through all its
// filters (and any single filter's output on the way). Data that would
// decode to more is refused, not cut: a few hundred bytes of Flate data can
// stand for gigabytes. The largest streams of real print files are raster
// images; photographs are DCT data, kept as stored, and a Flate-encoded
// page image stays below this up to A3 at 300 dpi in 16-bit CMYK or A4 at
// 600 dpi in 8-bit CMYK (139 MB each).
constexpr std::size_t kMaxDecodedStreamBytes = std::size_t{256} << 20;

// Decodes `stored` through `filters` in order (names without "/", the
// abbreviations of inline images accepted) and answers the format of what
// lands in `out`:
// - Jpeg or Jpeg2000 when the last filter is DCT or JPX: `out` is `stored`
//   unchanged, so the stream dictionary's filters still describe it;
// - Stored when a filter has no decoder here or the data is too damaged to
//   decode: `out` is `stored` unchanged;
// - Decoded otherwise. Flate data that breaks off yields what was decoded.
// Data that decodes to more than `limit` bytes sets *tooLarge (when given)
// and leaves `out` empty; the answer is then Stored.
// `stored` may be consumed (moved from).
PdfDataFormat decodeFilters(const std::vector<std::string>& filters,
                            const std::vector<PdfRawStream::Params>& params, std::string& stored,
                            std::string* out, bool* tooLarge = nullptr,
                            std::size_t limit = kMaxDecodedStreamBytes);

// Single filters; false when the input cannot be decoded, or decodes to more
// than kMaxDecodedStreamBytes (`out` is empty then).
bool flateDecode(const std::string& in, std::string* out);
bool lzwDecode(const std::string& in, int earlyChange, std::string* out);
bool ascii85Decode(const std::string& in, std::string* out);
bool asciiHexDecode(const std::string& in, std::string* out);
bool runLengthDecode(const std::string& in, std::string* out);
// True when `in` is one complete zlib stream: it inflates without error to
// its end, to at most `limit` bytes (beyond them: false, and *tooLarge set
// when given). Nothing is kept of the inflated bytes.
bool flateIsWhole(const std::string& in, std::size_t limit = kMaxDecodedStreamBytes,
                  bool* tooLarge = nullptr);
// Undoes a PNG (10-15) or TIFF (2) predictor in place; 1 leaves the data.
bool applyPredictor(const PdfRawStream::Params& p, std::string* data);

}  // namespace pdfparser
