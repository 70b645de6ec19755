#pragma once
// Identities and plain records of the host API (namespace xt). Everything here
// is a value: handles are opaque and never dereferenced by callers; the host
// checks each one on use, so a handle of a closed document or a deleted box
// simply answers none, 0 or an error code.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace xt {

// 16.16 fixed-point number (value / 65536). Measurements are points; a Fixed
// holds -32768 to just under 32768 points. Every coordinate the host computes
// stays inside that range: results it only reports (line records) are
// clamped, results it would store (copies, moves) are refused with kErrLimit.
using Fixed = std::int32_t;
constexpr Fixed kFixedOne = 0x10000;
constexpr Fixed kFixedMin = std::numeric_limits<Fixed>::min();
constexpr Fixed kFixedMax = std::numeric_limits<Fixed>::max();
// Truncates toward zero; values outside the range are clamped to it, NaN is 0.
inline constexpr Fixed toFixed(double v) {
  const double f = v * 65536.0;
  if (!(f == f)) return 0;
  if (f >= double(kFixedMax)) return kFixedMax;
  if (f <= double(kFixedMin)) return kFixedMin;
  return static_cast<Fixed>(f);
}
inline constexpr double fromFixed(Fixed f) { return f / 65536.0; }
// Whether a 16.16 value computed wider (sums, offsets) fits a Fixed.
inline constexpr bool fitsFixed(std::int64_t v) { return v >= kFixedMin && v <= kFixedMax; }
// A 16.16 value computed wider, clamped to the range.
inline constexpr Fixed clampFixed(std::int64_t v) {
  return v < kFixedMin ? kFixedMin : v > kFixedMax ? kFixedMax : static_cast<Fixed>(v);
}
// to - from in points, exact for any two Fixed (a box may span more than the range).
inline constexpr double fixedSpan(Fixed from, Fixed to) {
  return (double(to) - double(from)) / 65536.0;
}

// Host result code: 0 success, negative failures.
using HostErr = std::int16_t;
constexpr HostErr kNoErr = 0;
constexpr HostErr kErrGeneric = -1;         // the request could not be carried out
constexpr HostErr kErrNotImplemented = -4;  // the request is not available in this host
constexpr HostErr kErrIO = -36;             // reading or writing a file failed
constexpr HostErr kErrBadFile = -39;        // a file's content is malformed or truncated
constexpr HostErr kErrFileNotFound = -43;   // no such file, or it cannot be opened
constexpr HostErr kErrParam = -50;          // a handle or argument is invalid
constexpr HostErr kErrRefused = -54;        // the host refuses the change (write refused)
constexpr HostErr kErrLimit = -108;         // a size limit of the host was exceeded

// Document (layout) reference; -1 none. Project reference; -1 the current project.
using DocRef = std::int32_t;
using ProjectRef = std::int32_t;
constexpr DocRef kNoDoc = -1;
constexpr ProjectRef kCurrentProject = -1;

// Opaque handles. A null handle means none.
struct BoxOpaque;
using boxid = BoxOpaque*;  // one box; stable for the life of its document (saved in the project)
struct StoryOpaque;
using StoryRef = StoryOpaque*;  // one story (the text of a chain, or a detached story)
struct StoryCollectionOpaque;
using StoryCollectionRef = StoryCollectionOpaque*;  // a document's stories and attribute records
struct StyleSheetsOpaque;
using StyleSheetsRef = StyleSheetsOpaque*;  // a document's style sheet collection
struct ColourListOpaque;
using ColourListRef = ColourListOpaque*;  // a document's colour list
struct SlugCollectionOpaque;
using SlugCollectionRef = SlugCollectionOpaque*;  // the slug data of a document or of a box
struct OutputStyleOpaque;
using OutputStyleRef = OutputStyleOpaque*;  // one output style of the host
struct PictureViewOpaque;
using PictureViewRef = PictureViewOpaque*;  // the view of a picture box's picture
struct XFileInfo;
using XFileInfoRef = XFileInfo*;  // host file reference, owned by whoever asked for it
struct QXString;
using QXStringRef = QXString*;  // host string, owned by whoever asked for it
struct XReadStream;
using XReadStreamRef = XReadStream*;  // host read stream on a file, closed by the caller
struct BoxSpec;
using BoxSpecRef = BoxSpec*;  // a new box description, released by the caller
struct DrawContext;
using DrawContextRef = DrawContext*;  // the drawing context handed to the box draw callback

// Box bounds: four 16.16 values in spread coordinates (points, y grows downwards).
struct fixedrect {
  Fixed top = 0;
  Fixed left = 0;
  Fixed bottom = 0;
  Fixed right = 0;
  bool operator==(const fixedrect&) const = default;
};

// Whether r moved by dh and dv (16.16) keeps every edge inside the range.
inline constexpr bool rectFitsOffset(const fixedrect& r, std::int64_t dh, std::int64_t dv) {
  return fitsFixed(r.top + dv) && fitsFixed(r.bottom + dv) && fitsFixed(r.left + dh) &&
         fitsFixed(r.right + dh);
}
// r moved by dh and dv, each edge clamped to the range.
inline constexpr fixedrect offsetRectClamped(const fixedrect& r, std::int64_t dh, std::int64_t dv) {
  return {clampFixed(r.top + dv), clampFixed(r.left + dh), clampFixed(r.bottom + dv),
          clampFixed(r.right + dh)};
}

// A point in spread coordinates.
struct fixedpoint {
  Fixed h = 0;
  Fixed v = 0;
  bool operator==(const fixedpoint&) const = default;
};

// A box's background colour settings; 24 bytes, copied as a whole.
struct QColorRec {
  Fixed shade = kFixedOne;                  // 1.0 = 100 percent
  Fixed opacity = kFixedOne;                // 1.0 = 100 percent
  std::int16_t colorId = 0;                 // id in the document's colour list (0 = None)
  std::int16_t blendStyle = 0;              // carried unchanged
  std::array<std::uint8_t, 12> reserved{};  // carried unchanged
  bool operator==(const QColorRec&) const = default;
};
static_assert(sizeof(QColorRec) == 24);

// Content kind of a box.
enum BoxContent : std::int16_t {
  kContentNone = 0,
  kContentText = 3,
  kContentPicture = 4,
  kContentGroup = 10,  // a group box; boxGroupMembers lists its members
};

// Four-character code, e.g. fourCC("cDIC") == 0x63444943.
using OSType = std::uint32_t;
constexpr OSType fourCC(const char (&c)[5]) {
  return (OSType(std::uint8_t(c[0])) << 24) | (OSType(std::uint8_t(c[1])) << 16) |
         (OSType(std::uint8_t(c[2])) << 8) | OSType(std::uint8_t(c[3]));
}

// Page list: signed 16-bit page numbers from 1 (owned by the caller).
using PageList = std::vector<std::int16_t>;

// Character type style bits.
enum TypeStyle : std::int16_t {
  kStylePlain = 0,
  kStyleBold = 1,
  kStyleItalic = 2,
  kStyleUnderline = 4,
  kStyleStrike = 8,
};

// One character attribute record. The first two 16-bit fields are the font and
// the type style (callers read them as a pair).
struct CharAttrs {
  std::int16_t font = 0;           // font id (fontIdForName); 0 is the host's default font
  std::int16_t typeStyle = 0;      // TypeStyle bits
  Fixed size = 12 * kFixedOne;     // 16.16 points
  std::int16_t colorId = 2;        // colour list id; 2 is Black
  Fixed shade = kFixedOne;         // 16.16 fraction
  std::int32_t styleSheetId = -1;  // character style sheet the range is formatted with; -1 none
  bool operator==(const CharAttrs&) const = default;
};

// Paragraph attributes. A paragraph runs from the character after a return
// (or the story's start) up to and including its return (or the story's
// end); every character of a paragraph has the same record.
enum class ParaAlign : std::int16_t {
  kLeft = 0,
  kCentre = 1,
  kRight = 2,
  kJustified = 3,  // every line but the paragraph's last spread to both edges
  kForced = 4,     // the last line too
};

enum class TabKind : std::int16_t { kLeft = 0, kCentre = 1, kRight = 2, kDecimal = 3 };

struct TabStop {
  Fixed position = 0;  // 16.16 points from the left edge of the box's text area
  TabKind kind = TabKind::kLeft;
  char16_t alignOn = u'.';  // decimal stops: the character the text aligns on
  char16_t fill = 0;        // leader repeated up to the stop (u'.' for dot leaders); 0 none
  bool operator==(const TabStop&) const = default;
};
constexpr std::size_t kMaxTabStops = 64;  // per paragraph

struct ParaAttrs {
  ParaAlign align = ParaAlign::kLeft;
  Fixed leading =
      0;  // 16.16 points from baseline to baseline; 0 automatic (the font's line height)
  Fixed spaceBefore = 0;      // 16.16 points above the paragraph (not at the top of a box)
  Fixed spaceAfter = 0;       // 16.16 points below it
  Fixed leftIndent = 0;       // 16.16 points from the text area's left edge
  Fixed rightIndent = 0;      // from its right edge
  Fixed firstIndent = 0;      // the first line's extra indent, from leftIndent; may be negative
  std::vector<TabStop> tabs;  // ascending positions; empty: default stops every 36 points
  std::int32_t styleSheetId = -1;  // paragraph style sheet the paragraph is formatted with; -1 none
  bool operator==(const ParaAttrs&) const = default;
};

// Where a text box's lines sit between its top and bottom inset.
enum class VerticalAlign : std::int16_t {
  kTop = 0,
  kCentre = 1,
  kBottom = 2,
  kJustified = 3,  // extra height shared out between the paragraphs
};

// A formatting run of a story: count characters from start share one record.
struct AttrRun {
  std::int32_t start = 0;
  std::int32_t count = 0;
  std::int32_t attrId = 0;  // id in the story collection (charAttrsById)
};

// Line records answered by boxLineRecords: kLineRecordSize bytes each.
constexpr std::size_t kLineRecordSize = 76;
constexpr std::size_t kLinePlacedOffset = 36;        // signed 32-bit field
constexpr std::int32_t kLineNotPlaced = 0x7CCCCCCC;  // value of that field for a line not placed

// Readable form of one line record (how the layout fills the 76 bytes):
// bytes 0-3 first character, 4-7 character count, 8-11 baseline (16.16, spread
// coordinates), 12-15 left, 16-19 width, 20-23 ascent, 24-27 descent (16.16),
// 36-39 placement (0 placed, kLineNotPlaced not placed); the rest is zero.
struct LineInfo {
  std::int32_t start = 0;
  std::int32_t count = 0;
  Fixed baseline = 0;
  Fixed left = 0;
  Fixed width = 0;
  Fixed ascent = 0;
  Fixed descent = 0;
  bool placed = true;
};
std::array<std::uint8_t, kLineRecordSize> encodeLineRecord(const LineInfo& line);
LineInfo decodeLineRecord(const std::uint8_t* record);

}  // namespace xt
