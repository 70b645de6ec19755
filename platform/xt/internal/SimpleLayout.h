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
};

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
                                               const std::vector<BoxSize>& boxes);

}  // namespace xt::detail
