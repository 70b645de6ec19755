#pragma once
// The parts of the text layout that both line breakers share, and the
// simple line breaker. Inner header of platform/xt's layout.

#include <pango/pango.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xt/internal/Layout.h"

namespace xt::detail {

// The story's text as UTF-8, with the way back to UTF-16 positions.
struct Utf8Text {
  std::string text;
  std::vector<std::int32_t> unitAt;  // per byte (and one past the end): the UTF-16 position
};

// A run of the story with its attributes resolved for drawing; bytes of
// the UTF-8 text.
struct ResolvedRun {
  std::size_t byteStart = 0, byteEnd = 0;
  const PangoFontDescription* font = nullptr;
  double rgb[3] = {0, 0, 0};
  bool visible = true;
  std::int16_t typeStyle = 0;
  bool anchor = false;  // one anchored box: a space of its size
  double anchorWidth = 0, anchorHeight = 0;
  std::size_t anchorOrdinal = 0;
};

// Appending to binary cache keys.
inline void appendRaw(std::string& k, const void* p, std::size_t n) {
  k.append(static_cast<const char*>(p), n);
}
template <class T>
inline void appendValue(std::string& k, const T& v) {
  appendRaw(k, &v, sizeof v);
}

// What the line breakers know of a box of the chain.
struct BoxSize {
  double width = 0, height = 0;  // inner size, points
  double inset = 0;              // of the text from every edge, points
  VerticalAlign verticalAlign = VerticalAlign::kTop;
};

// The paragraphs of the text with their attributes: bytes [byteStart,
// byteEnd) of the UTF-8 text, the return included, in order. Empty: every
// paragraph has the default attributes.
struct ResolvedPara {
  std::size_t byteStart = 0, byteEnd = 0;
  const ParaAttrs* attrs = nullptr;  // owned by the document's paragraph table
};

// The attributes of the paragraph holding a byte, for walks that go
// forward through the text (each lookup starts where the last one ended).
class ParaCursor {
 public:
  explicit ParaCursor(const std::vector<ResolvedPara>& paras) : paras_(paras) {}
  const ParaAttrs& at(std::size_t byte);

 private:
  const std::vector<ResolvedPara>& paras_;
  std::size_t index_ = 0;
};

// The width of the lines of a paragraph in a box: the box's inner width
// less the indents (the first line's indent for the first line), at least 1.
double lineWidth(const ParaAttrs& p, double boxWidth, bool firstLine);

// Moves the lines of every box down as its vertical alignment asks: centre
// and bottom move them together, justified shares the free height out
// between the paragraphs. Lines are placed from the box's top first.
void alignBoxesVertically(ChainLayout& L, const std::vector<BoxSize>& boxes);

// The glyph run of a tab's leader: the fill character in the font and look
// of run, repeated from x0 to x1 on the baseline (points from the box's left
// edge); copies sit on a grid from origin so that leaders of lines one under
// the other line up. False when the font lacks the character, no copy fits
// or more than 4096 would.
bool leaderRun(const ResolvedRun& run, char16_t fill, double origin, double x0, double x1,
               double baseline, GlyphRun& out);

// The process-wide font map the layout context comes from.
PangoFontMap* layoutFontMap();

// Story ranges of the boxes from their lines: a box shows its lines; an
// empty box shows nothing at the place where its text would begin. The last
// box also holds what no box could place, up to storyEnd. Drops an overset
// that holds only the empty line after a story's last return.
void assignStoryRanges(ChainLayout& L, std::int32_t storyEnd);

// The layout of a chain by the simple line breaker, or null when the text
// needs pango (tabs, scripts that need shaping across words or reordering,
// a character the fonts lack).
std::shared_ptr<ChainLayout> buildSimpleLayout(const Utf8Text& text,
                                               const std::vector<ResolvedRun>& runs,
                                               const std::vector<ResolvedPara>& paras,
                                               const std::vector<BoxSize>& boxes);

}  // namespace xt::detail
