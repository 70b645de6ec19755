#pragma once
// Text layout of the host: a story flows through the boxes of its chain, line
// by line. Inner header of platform/xt (layout, export, drawing).
//
// Two line breakers fill the boxes. Text in Latin, Greek and Cyrillic script
// without tabs goes through a simple one: each word is shaped once (pango's
// shaper, cached by font and text) and lines are filled greedily, breaking at
// spaces, inside a word only when it alone is wider than the box. Any other
// text, or a character the font lacks, is laid out by pango layouts (one per
// paragraph), which bring bidirectional text, complex scripts, tab stops and
// font fallback. Both apply the paragraphs' attributes (alignment, leading,
// space before and after, indents; tab stops and their leaders go through
// pango) and the boxes' inset and vertical alignment.
//
// A chain's layout is computed from its content alone (the text, the
// resolved attributes of its runs, the sizes of its boxes and of the boxes
// anchored in it), so positions are relative to each box and one layout
// serves every chain with the same content: a per-story memo keyed by the
// story's change counter finds it without rebuilding the key, and a bounded
// cache keyed by the content finds it for another story with the same text.
// Layouts are immutable once built and shared; the cache holds at most a
// fixed number of them, so memory does not grow with the document.

#include <cairo.h>
#include <pango/pango.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "xt/internal/Model.h"

namespace xt::detail {

// Glyphs of one font and colour on a line, ready for cairo: positions from
// the box's top left corner, with the text and clusters they show.
struct GlyphRun {
  cairo_scaled_font_t* font = nullptr;  // owned by the font cache
  double rgb[3] = {0, 0, 0};
  bool visible = true;
  std::int16_t typeStyle = 0;
  double x = 0, y = 0, width = 0;  // start on the baseline and advance, points
  double underlinePosition = 0, underlineThickness = 0;  // below the baseline
  double strikePosition = 0, strikeThickness = 0;        // above the baseline
  std::string text;
  std::vector<cairo_glyph_t> glyphs;
  std::vector<cairo_text_cluster_t> clusters;
};

// Where a box anchored in the text sits on its line: the ordinal of the
// anchor in the story (its place among the story's anchored boxes) and the
// left edge of its character from the box's left edge; the box stands on
// the line's baseline.
struct AnchorSpot {
  std::size_t ordinal = 0;
  double x = 0;
};

// The glyph runs of a line of the simple layout, shared by every layout
// that shows the same paragraph: a line copied from the paragraph cache
// costs no copy of its glyphs.
class GlyphRuns {
 public:
  GlyphRuns() = default;
  explicit GlyphRuns(std::vector<GlyphRun> runs)
      : runs_(runs.empty() ? nullptr
                           : std::make_shared<const std::vector<GlyphRun>>(std::move(runs))) {}
  const GlyphRun* begin() const { return runs_ ? runs_->data() : nullptr; }
  const GlyphRun* end() const { return runs_ ? runs_->data() + runs_->size() : nullptr; }
  bool empty() const { return !runs_; }

 private:
  std::shared_ptr<const std::vector<GlyphRun>> runs_;
};

struct LaidLine {
  std::int32_t start = 0;  // first UTF-16 unit of the story
  std::int32_t count = 0;  // units, including the return that ends a paragraph
  double baseline = 0;     // from the box's top edge, points
  double left = 0;         // from the box's left edge
  double width = 0;
  double ascent = 0;
  double descent = 0;
  bool placed = true;
  bool paragraphEnd = false;  // the last line of a paragraph
  // How far the box's vertical alignment moved the line down from where it
  // was laid out (baseline holds the moved place; runs are drawn this much lower).
  double shift = 0;
  // Either a pango line (owned by a segment of the chain layout) or the
  // glyph runs of the simple layout; a pango line's runs are its tabs' leaders.
  PangoLayoutLine* line = nullptr;
  GlyphRuns runs;
  std::vector<AnchorSpot> anchors;
};

struct BoxText {
  std::vector<LaidLine> lines;
  std::int32_t start = 0;  // the story range the box shows: [start, end)
  std::int32_t end = 0;
};

// The layout of one chain. Lines reference the pango layouts in `segments`,
// which the chain layout owns.
class ChainLayout {
 public:
  ChainLayout() = default;
  ~ChainLayout();
  ChainLayout(const ChainLayout&) = delete;
  ChainLayout& operator=(const ChainLayout&) = delete;

  std::vector<PangoLayout*> segments;
  std::vector<BoxText> boxes;     // one per box of the chain, in chain order
  std::vector<LaidLine> overset;  // lines that no box could take
  std::size_t bytes = 0;          // rough memory estimate

  // Drawing into a PDF: the lines of the simple layout go by paragraph,
  // across layouts: a paragraph of 80 glyphs or more drawn again with the
  // same glyphs at the same place in a box of the same size (the fixed body
  // of a letter whose address varies) is held once as a form, shorter ones
  // are drawn as text. A box with pango lines is drawn straight the first
  // time and later replays a recording made on the second (so the PDF holds
  // that drawing once as a form).
  mutable std::vector<int> drawCount;
  mutable std::vector<cairo_surface_t*> recordings;
};

// The layout of the chain the text box belongs to; null for a box that holds
// no text. index answers the box's place in its chain.
std::shared_ptr<const ChainLayout> layoutOfTextBox(Document* d, const Box& b, std::size_t* index);

// Draws the lines a box of the chain shows, with the box's top left corner at
// (left, top) in the current user space of cr.
void drawBoxLines(cairo_t* cr, const ChainLayout& layout, std::size_t index, double left,
                  double top, double width, double height);

// The process-wide pango context (72 units per inch, unhinted metrics).
PangoContext* layoutContext();
// A font description of the family (empty: the host's default) at size
// points in the type style; cached, owned by the cache.
const PangoFontDescription* fontDescription(const std::u16string& family, double size,
                                            std::int16_t typeStyle);

// The RGB (0..1) of a colour id of the document at a shade; false for the
// colour None or an unknown id.
bool colourRGB(const DocState& st, std::int16_t id, Fixed shade, double rgb[3]);

// Statistics of the layout cache, for tests and benchmarks.
struct LayoutCacheStats {
  std::uint64_t layouts = 0;   // chains laid out
  std::uint64_t memoHits = 0;  // found by the story's change counter
  std::uint64_t keyHits = 0;   // found by content
  std::uint64_t simple = 0;    // of the layouts: by the simple line breaker
  std::size_t entries = 0;
};
LayoutCacheStats layoutCacheStats();

}  // namespace xt::detail
