// Text layout: chains of boxes filled line by line with pango, the layout
// cache, and the line records and story ranges the API answers.
//
// Flow: the story's text (UTF-16) becomes one UTF-8 text with a map back to
// UTF-16 positions; its runs become pango attributes. A pango layout at the
// inner width of the current box gives the lines; each box takes lines while
// their bottom fits its inner height. When the next box has another width,
// the rest of the text is laid out again at that width from the first line
// that did not fit. Lines left when the boxes run out are the overset lines.

#include "xt/internal/Layout.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <cstring>
#include <list>
#include <unordered_map>

#include "xt/internal/Render.h"

namespace xt {

namespace detail {

namespace {

// ---------------------------------------------------------------------------
// Pango context and font descriptions

struct PangoEnv {
  PangoFontMap* fontMap = nullptr;
  PangoContext* context = nullptr;
  std::unordered_map<std::string, PangoFontDescription*> descriptions;

  PangoEnv() {
    fontMap = pango_cairo_font_map_new();
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(fontMap), 72.0);
    context = pango_font_map_create_context(fontMap);
    cairo_font_options_t* options = cairo_font_options_create();
    // Unhinted metrics: the same line breaks on screen, in PDF and PostScript.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context, FALSE);
  }
};

PangoEnv& env() {
  static PangoEnv e;
  return e;
}

// ---------------------------------------------------------------------------
// Text conversion

struct Utf8Text {
  std::string text;
  std::vector<std::int32_t> unitAt;  // per byte (and one past the end): the UTF-16 position
};

Utf8Text toLayoutText(const std::u16string& s) {
  Utf8Text t;
  t.text.reserve(s.size() + 16);
  t.unitAt.reserve(s.size() + 16);
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t unit = i;
    char32_t c = base::decodeUTF16(s, i);
    if (c == base::kInvalidCodePoint || c == 0xFFFE || c == 0xFFFF) {
      c = base::kReplacementCharacter;
    } else if (c < 0x20 && c != u'\t' && c != u'\r' && c != u'\n') {
      // Quirk: control characters other than tab and the line ends are laid
      // out as spaces; pango takes no NUL and draws boxes for the others.
      c = u' ';
    }
    const std::size_t before = t.text.size();
    base::appendUTF8(t.text, c);
    t.unitAt.insert(t.unitAt.end(), t.text.size() - before, std::int32_t(unit));
  }
  t.unitAt.push_back(std::int32_t(s.size()));
  return t;
}

// ---------------------------------------------------------------------------
// Attributes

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

PangoAttrList* attributesFrom(const std::vector<ResolvedRun>& runs, std::size_t from) {
  PangoAttrList* list = pango_attr_list_new();
  auto add = [&](PangoAttribute* a, const ResolvedRun& r) {
    a->start_index = guint(r.byteStart - from);
    a->end_index = guint(r.byteEnd - from);
    pango_attr_list_insert(list, a);
  };
  for (const ResolvedRun& r : runs) {
    if (r.byteEnd <= from) continue;
    ResolvedRun c = r;
    if (c.byteStart < from) c.byteStart = from;
    add(pango_attr_font_desc_new(c.font), c);
    add(pango_attr_foreground_new(guint16(std::lround(c.rgb[0] * 65535)),
                                  guint16(std::lround(c.rgb[1] * 65535)),
                                  guint16(std::lround(c.rgb[2] * 65535))),
        c);
    if (!c.visible) add(pango_attr_foreground_alpha_new(1), c);
    if (c.typeStyle & kStyleUnderline) add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), c);
    if (c.typeStyle & kStyleStrike) add(pango_attr_strikethrough_new(TRUE), c);
    if (c.anchor) {
      PangoRectangle rect{0, -int(c.anchorHeight * PANGO_SCALE), int(c.anchorWidth * PANGO_SCALE),
                          int(c.anchorHeight * PANGO_SCALE)};
      add(pango_attr_shape_new(&rect, &rect), c);
    }
  }
  return list;
}

void appendRaw(std::string& k, const void* p, std::size_t n) {
  k.append(static_cast<const char*>(p), n);
}
template <class T>
void appendValue(std::string& k, const T& v) {
  appendRaw(k, &v, sizeof v);
}

// ---------------------------------------------------------------------------
// Building a chain's layout

struct LineGeom {
  PangoLayoutLine* line = nullptr;
  int y = 0, height = 0, baseline = 0, x = 0, width = 0;  // pango units
  std::size_t startByte = 0;                              // in the whole text
};

std::vector<LineGeom> linesOf(PangoLayout* layout, std::size_t from) {
  std::vector<LineGeom> out;
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  do {
    LineGeom g;
    g.line = pango_layout_iter_get_line_readonly(it);
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    g.y = logical.y;
    g.height = logical.height;
    g.x = logical.x;
    g.width = logical.width;
    g.baseline = pango_layout_iter_get_baseline(it);
    g.startByte = from + std::size_t(g.line->start_index);
    out.push_back(g);
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  return out;
}

// Quirk: the empty line after a story's last return holds no text; when it
// is all that does not fit, nothing is overset.
void dropEmptyOverset(ChainLayout& L) {
  for (const LaidLine& l : L.overset)
    if (l.count > 0) return;
  L.overset.clear();
}

// Story ranges: a box shows its lines; an empty box shows nothing at the
// place where its text would begin. The last box also holds what no box
// could place, up to storyEnd.
void assignStoryRanges(ChainLayout& L, std::int32_t storyEnd) {
  std::int32_t cursor = 0;
  for (BoxText& b : L.boxes) {
    if (b.lines.empty()) {
      b.start = b.end = cursor;
    } else {
      b.start = b.lines.front().start;
      b.end = b.lines.back().start + b.lines.back().count;
      cursor = b.end;
    }
  }
  dropEmptyOverset(L);
  if (!L.overset.empty()) L.boxes.back().end = storyEnd;
}

struct BoxSize {
  double width = 0, height = 0;  // inner size, points
};

std::shared_ptr<ChainLayout> buildLayout(const Utf8Text& text, const std::vector<ResolvedRun>& runs,
                                         const std::vector<BoxSize>& boxes) {
  auto result = std::make_shared<ChainLayout>();
  ChainLayout& L = *result;
  L.boxes.resize(boxes.size());
  L.drawCount.assign(boxes.size(), 0);
  L.recordings.assign(boxes.size(), nullptr);
  L.bytes = sizeof(ChainLayout) + text.text.size() * 24 + boxes.size() * 64;

  const std::size_t len = text.text.size();
  const std::int32_t units = text.unitAt.back();
  auto unitOf = [&](std::size_t byte) { return text.unitAt[std::min(byte, len)]; };

  auto makeLayout = [&](std::size_t from, double width) {
    PangoLayout* layout = pango_layout_new(env().context);
    pango_layout_set_width(layout, int(std::max(1.0, width) * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_text(layout, text.text.data() + from, int(len - from));
    PangoAttrList* attrs = attributesFrom(runs, from);
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    return layout;
  };

  auto anchorsOf = [&](LaidLine& l, const LineGeom& g, std::size_t from, std::size_t nextByte) {
    for (const ResolvedRun& r : runs) {
      if (!r.anchor || r.byteStart < g.startByte || r.byteStart >= nextByte) continue;
      int x = 0;
      pango_layout_line_index_to_x(g.line, int(r.byteStart - from), FALSE, &x);
      l.anchors.push_back({r.anchorOrdinal, kTextInset + double(g.x + x) / PANGO_SCALE});
    }
  };

  auto toLine = [&](const LineGeom& g, std::size_t nextByte, int top, bool placed) {
    LaidLine l;
    l.start = unitOf(g.startByte);
    l.count = unitOf(nextByte) - l.start;
    l.baseline = kTextInset + double(g.baseline - top) / PANGO_SCALE;
    l.left = kTextInset + double(g.x) / PANGO_SCALE;
    l.width = double(g.width) / PANGO_SCALE;
    l.ascent = double(g.baseline - g.y) / PANGO_SCALE;
    l.descent = double(g.y + g.height - g.baseline) / PANGO_SCALE;
    l.placed = placed;
    l.line = g.line;
    return l;
  };

  std::size_t pos = 0;  // first byte not yet placed
  std::size_t bi = 0;   // current box
  bool done = false;
  while (!done && bi < boxes.size()) {
    PangoLayout* layout = makeLayout(pos, boxes[bi].width);
    const double width = boxes[bi].width;
    std::vector<LineGeom> lines = linesOf(layout, pos);
    bool used = false;
    std::size_t li = 0;
    int top = lines.empty() ? 0 : lines[0].y;
    bool relayout = false;
    while (li < lines.size()) {
      const LineGeom& g = lines[li];
      const std::size_t next = li + 1 < lines.size() ? lines[li + 1].startByte : len;
      const double bottom = double(g.y + g.height - top) / PANGO_SCALE;
      if (bottom <= boxes[bi].height + 0.001) {
        L.boxes[bi].lines.push_back(toLine(g, next, top, true));
        anchorsOf(L.boxes[bi].lines.back(), g, pos, next);
        used = true;
        ++li;
        continue;
      }
      // The line does not fit: it opens the next box.
      ++bi;
      if (bi >= boxes.size()) break;
      top = g.y;
      if (std::abs(boxes[bi].width - width) > 1e-9) {
        pos = g.startByte;
        relayout = true;
        break;
      }
    }
    if (bi >= boxes.size()) {
      // Out of boxes: the rest is overset, laid out at the last box's width.
      int otop = li < lines.size() ? lines[li].y : 0;
      for (; li < lines.size(); ++li) {
        const std::size_t next = li + 1 < lines.size() ? lines[li + 1].startByte : len;
        L.overset.push_back(toLine(lines[li], next, otop, false));
        used = true;
      }
      done = true;
    } else if (!relayout) {
      done = true;  // every line placed
    }
    if (used)
      L.segments.push_back(layout);
    else
      g_object_unref(layout);
  }

  assignStoryRanges(L, units);
  return result;
}

// ---------------------------------------------------------------------------
// The simple line breaker: for text in scripts that need no shaping across
// words and no reordering (Latin, Greek, Cyrillic and their punctuation),
// words are shaped once each (cached by font and text) and lines are filled
// greedily, breaking at spaces, inside a word only when it alone is wider
// than the line. Anything else (tabs, other scripts, a character the font
// lacks) goes to the pango layout.

struct FontInfo {
  PangoFont* font = nullptr;
  cairo_scaled_font_t* scaled = nullptr;
  int ascent = 0, descent = 0;  // pango units
  double underlinePosition = 0, underlineThickness = 0, strikePosition = 0, strikeThickness = 0;
};

const FontInfo* fontInfo(const PangoFontDescription* d) {
  static std::unordered_map<const PangoFontDescription*, FontInfo> fonts;
  auto it = fonts.find(d);
  if (it != fonts.end()) return it->second.font ? &it->second : nullptr;
  FontInfo& fi = fonts[d];
  fi.font = pango_font_map_load_font(env().fontMap, env().context, d);
  if (!fi.font) return nullptr;
  fi.scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(fi.font));
  PangoFontMetrics* m = pango_font_get_metrics(fi.font, nullptr);
  fi.ascent = pango_font_metrics_get_ascent(m);
  fi.descent = pango_font_metrics_get_descent(m);
  fi.underlinePosition = double(pango_font_metrics_get_underline_position(m)) / PANGO_SCALE;
  fi.underlineThickness = double(pango_font_metrics_get_underline_thickness(m)) / PANGO_SCALE;
  fi.strikePosition = double(pango_font_metrics_get_strikethrough_position(m)) / PANGO_SCALE;
  fi.strikeThickness = double(pango_font_metrics_get_strikethrough_thickness(m)) / PANGO_SCALE;
  pango_font_metrics_unref(m);
  if (!fi.scaled) {
    g_object_unref(fi.font);
    fi.font = nullptr;
    return nullptr;
  }
  return &fi;
}

bool simpleChar(std::uint32_t c) {
  if (c == u'\t' || c == u'\n') return false;
  if (c < 0x0590) return true;  // Latin to Armenian, with combining marks
  if (c >= 0x1E00 && c <= 0x1FFF) return true;
  if (c >= 0x2000 && c <= 0x206F)
    return !(c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) || c >= 0x2066);
  if (c >= 0x20A0 && c <= 0x214F) return true;
  return (c >= 0xFB00 && c <= 0xFB06) || c == kAnchorChar || c == 0xFFFD;
}

struct ShapedGlyph {
  PangoGlyph glyph = 0;
  int x = 0, y = 0, width = 0;  // pango units; x from the piece's start
  int cluster = 0;              // byte of the piece's text
};

struct Shaped {
  std::vector<ShapedGlyph> glyphs;
  int width = 0;
  bool missing = false;  // a character the font does not have
};

class ShapeCache {
 public:
  const Shaped& shape(const FontInfo* fi, const char* text, int length) {
    key_.assign(reinterpret_cast<const char*>(&fi), sizeof fi);
    key_.append(text, std::size_t(length));
    auto it = map_.find(key_);
    if (it != map_.end()) return it->second;
    Shaped& s = map_[key_];
    PangoAnalysis a{};
    a.font = fi->font;
    a.level = 0;
    a.gravity = PANGO_GRAVITY_SOUTH;
    a.language = pango_language_get_default();
    a.script = PANGO_SCRIPT_COMMON;
    for (const char* p = text; p < text + length; p = g_utf8_next_char(p)) {
      const auto script = PangoScript(g_unichar_get_script(g_utf8_get_char(p)));
      if (script != PANGO_SCRIPT_COMMON && script != PANGO_SCRIPT_INHERITED) {
        a.script = script;
        break;
      }
    }
    PangoGlyphString* gs = pango_glyph_string_new();
    pango_shape_with_flags(text, length, text, length, &a, gs, PANGO_SHAPE_NONE);
    s.glyphs.resize(std::size_t(gs->num_glyphs));
    int x = 0;
    for (int i = 0; i < gs->num_glyphs; ++i) {
      const PangoGlyphInfo& gi = gs->glyphs[i];
      ShapedGlyph& g = s.glyphs[std::size_t(i)];
      g.glyph = gi.glyph;
      g.x = x + gi.geometry.x_offset;
      g.y = gi.geometry.y_offset;
      g.width = gi.geometry.width;
      g.cluster = gs->log_clusters[i];
      x += gi.geometry.width;
      if (gi.glyph & PANGO_GLYPH_UNKNOWN_FLAG) s.missing = true;
    }
    s.width = x;
    pango_glyph_string_free(gs);
    bytes_ += key_.size() + s.glyphs.size() * sizeof(ShapedGlyph);
    return s;
  }
  // Called between layouts only: results handed out stay valid during one.
  // Bounded by entries and by bytes: a few very long words must not make
  // the cache grow past what many short ones take.
  void trim() {
    if (map_.size() > kMax || bytes_ > kMaxBytes) {
      map_.clear();
      bytes_ = 0;
    }
  }

 private:
  static constexpr std::size_t kMax = 200000;
  static constexpr std::size_t kMaxBytes = std::size_t(128) << 20;
  std::size_t bytes_ = 0;  // keys and glyphs held
  std::string key_;
  std::unordered_map<std::string, Shaped> map_;
};

ShapeCache& shapes() {
  static ShapeCache c;
  return c;
}

// One piece of a line: glyphs [g0, g1) of a shaped text that starts at byte
// origin; the piece covers bytes [byteStart, byteEnd).
struct Piece {
  const Shaped* shaped = nullptr;  // none for an anchored box
  const ResolvedRun* run = nullptr;
  const FontInfo* font = nullptr;
  std::size_t origin = 0, byteStart = 0, byteEnd = 0;
  std::size_t g0 = 0, g1 = 0;
  int x = 0, width = 0;  // pango units on the line
};

struct SimpleLine {
  std::vector<Piece> pieces;
  std::size_t next = 0;  // first byte of the next line
  int width = 0;         // without trailing spaces
  int ascent = 0, descent = 0;
};

class SimpleBreaker {
 public:
  SimpleBreaker(const Utf8Text& text, const std::vector<ResolvedRun>& runs)
      : text_(text), runs_(runs) {}
  bool failed() const { return failed_; }

  // The line that starts at pos in the paragraph ending at end, at most
  // avail wide (pango units).
  SimpleLine line(std::size_t pos, std::size_t end, int avail) {
    SimpleLine l;
    int x = 0;
    std::size_t a = pos;
    while (a < end) {
      std::size_t w = a;
      while (w < end && text_.text[w] != ' ') ++w;
      std::size_t b = w;
      while (b < end && text_.text[b] == ' ') ++b;
      std::vector<Piece> word, spaces;
      const int wordWidth = pieces(a, w, word);
      pieces(w, b, spaces);
      if (failed_) return l;
      if (!l.pieces.empty() && x + wordWidth > avail) break;
      if (l.pieces.empty() && wordWidth > avail) {
        // Alone too wide: as many clusters as fit, at least one.
        splitWord(word, avail, l, x);
        if (l.next > a) {
          l.width = x;
          return finish(l, end);
        }
      } else {
        for (Piece& p : word) place(l, p, x);
      }
      l.width = x;
      for (Piece& p : spaces) place(l, p, x);
      a = b;
    }
    l.next = a;
    return finish(l, end);
  }

  // Ascent and descent of an empty line at pos.
  void emptyMetrics(std::size_t pos, SimpleLine& l) {
    const ResolvedRun* r = runAt(pos < text_.text.size() || pos == 0 ? pos : pos - 1);
    const FontInfo* fi = r ? fontInfo(r->font) : nullptr;
    if (!fi) fi = fontInfo(fontDescription(u"", 12, 0));
    if (!fi) {
      failed_ = true;
      return;
    }
    l.ascent = fi->ascent;
    l.descent = fi->descent;
  }

 private:
  SimpleLine& finish(SimpleLine& l, std::size_t end) {
    if (l.pieces.empty()) emptyMetrics(l.next < end ? l.next : end, l);
    return l;
  }

  const ResolvedRun* runAt(std::size_t byte) {
    if (runs_.empty()) return nullptr;
    if (runIndex_ >= runs_.size() || runs_[runIndex_].byteStart > byte) runIndex_ = 0;
    while (runIndex_ + 1 < runs_.size() && runs_[runIndex_].byteEnd <= byte) ++runIndex_;
    return &runs_[runIndex_];
  }

  // The pieces of [a, b), split where the runs change; answers their width.
  int pieces(std::size_t a, std::size_t b, std::vector<Piece>& out) {
    int width = 0;
    while (a < b) {
      const ResolvedRun* r = runAt(a);
      if (!r) {
        failed_ = true;
        return 0;
      }
      const std::size_t e = std::min(b, std::max(r->byteEnd, a + 1));
      Piece p;
      p.run = r;
      p.origin = p.byteStart = a;
      p.byteEnd = e;
      if (r->anchor) {
        p.width = int(r->anchorWidth * PANGO_SCALE);
      } else {
        p.font = fontInfo(r->font);
        if (!p.font) {
          failed_ = true;
          return 0;
        }
        p.shaped = &shapes().shape(p.font, text_.text.data() + a, int(e - a));
        if (p.shaped->missing) {
          failed_ = true;
          return 0;
        }
        p.g1 = p.shaped->glyphs.size();
        p.width = p.shaped->width;
      }
      width += p.width;
      out.push_back(p);
      a = e;
    }
    return width;
  }

  void place(SimpleLine& l, Piece p, int& x) {
    p.x = x;
    x += p.width;
    const int asc = p.font ? p.font->ascent : int(p.run->anchorHeight * PANGO_SCALE);
    const int desc = p.font ? p.font->descent : 0;
    l.ascent = std::max(l.ascent, asc);
    l.descent = std::max(l.descent, desc);
    l.pieces.push_back(p);
  }

  // Places the clusters of a word while they fit avail (the first one
  // always) and sets l.next to the first byte left over; l.next stays 0 when
  // the whole word fits.
  void splitWord(std::vector<Piece>& word, int avail, SimpleLine& l, int& x) {
    for (Piece& p : word) {
      if (!p.shaped) {
        if (!l.pieces.empty() && x + p.width > avail) {
          l.next = p.byteStart;
          return;
        }
        place(l, p, x);
        continue;
      }
      const auto& g = p.shaped->glyphs;
      Piece part = p;
      part.g0 = part.g1 = 0;
      part.width = 0;
      std::size_t i = 0;
      while (i < g.size()) {
        std::size_t j = i + 1;
        int w = g[i].width;
        while (j < g.size() && g[j].cluster == g[i].cluster) w += g[j++].width;
        const bool first = l.pieces.empty() && part.g1 == 0;
        if (!first && x + part.width + w > avail) {
          const std::size_t cut = p.origin + std::size_t(g[i].cluster);
          if (part.g1 > 0) {
            part.byteEnd = cut;
            place(l, part, x);
          }
          l.next = cut;
          return;
        }
        part.g1 = j;
        part.width += w;
        i = j;
      }
      part.byteEnd = p.byteEnd;
      place(l, part, x);
    }
  }

  const Utf8Text& text_;
  const std::vector<ResolvedRun>& runs_;
  std::size_t runIndex_ = 0;
  bool failed_ = false;
};

bool sameLook(const ResolvedRun* a, const ResolvedRun* b) {
  return a->font == b->font && a->visible == b->visible && a->typeStyle == b->typeStyle &&
         a->rgb[0] == b->rgb[0] && a->rgb[1] == b->rgb[1] && a->rgb[2] == b->rgb[2];
}

// The glyph runs of a line whose baseline lies at (left, baseline) of the box.
std::vector<GlyphRun> glyphRuns(const Utf8Text& text, const SimpleLine& l, double left,
                                double baseline) {
  std::vector<GlyphRun> out;
  const Piece* prev = nullptr;
  for (const Piece& p : l.pieces) {
    if (!p.shaped || p.g1 <= p.g0) {
      prev = nullptr;
      continue;
    }
    if (!prev || !sameLook(prev->run, p.run) || out.empty()) {
      GlyphRun r;
      r.font = p.font->scaled;
      std::copy(p.run->rgb, p.run->rgb + 3, r.rgb);
      r.visible = p.run->visible;
      r.typeStyle = p.run->typeStyle;
      r.x = left + double(p.x) / PANGO_SCALE;
      r.y = baseline;
      r.underlinePosition = p.font->underlinePosition;
      r.underlineThickness = p.font->underlineThickness;
      r.strikePosition = p.font->strikePosition;
      r.strikeThickness = p.font->strikeThickness;
      out.push_back(std::move(r));
    }
    GlyphRun& r = out.back();
    const auto& g = p.shaped->glyphs;
    // Glyph x positions inside a piece start at the piece's first glyph.
    int startX = 0;
    for (std::size_t k = 0; k < p.g0; ++k) startX += g[k].width;
    for (std::size_t i = p.g0; i < p.g1;) {
      std::size_t j = i + 1;
      while (j < p.g1 && g[j].cluster == g[i].cluster) ++j;
      const std::size_t cs = p.origin + std::size_t(g[i].cluster);
      const std::size_t ce = j < g.size() ? p.origin + std::size_t(g[j].cluster) : p.byteEnd;
      const std::size_t clusterEnd = std::min(std::max(ce, cs), p.byteEnd);
      int glyphs = 0;
      for (std::size_t k = i; k < j; ++k) {
        if (g[k].glyph == PANGO_GLYPH_EMPTY) continue;
        cairo_glyph_t cg;
        cg.index = g[k].glyph;
        cg.x = left + double(p.x + g[k].x - startX) / PANGO_SCALE;
        cg.y = baseline + double(g[k].y) / PANGO_SCALE;
        r.glyphs.push_back(cg);
        ++glyphs;
      }
      const int bytes = int(clusterEnd - cs);
      if (bytes > 0 || glyphs > 0) {
        r.text.append(text.text, cs, clusterEnd - cs);
        r.clusters.push_back({bytes, glyphs});
      }
      i = j;
    }
    r.width = left + double(p.x + p.width) / PANGO_SCALE - r.x;
    prev = &p;
  }
  return out;
}

// Paragraphs of the simple layout that fitted whole in one box, by
// everything their lines depend on: the box's inner size, the top of the
// paragraph in it, its text and the looks of its runs. A letter's fixed body
// after a varying address is then broken into lines once. Line starts are
// kept relative to the paragraph. Bounded: when full it starts again.
struct CachedParagraph {
  std::vector<LaidLine> lines;
  double yEnd = 0;
};

class ParagraphCache {
 public:
  const CachedParagraph* find(const std::string& key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }
  void insert(std::string key, CachedParagraph p) {
    std::size_t size = key.size() + sizeof p;
    for (const LaidLine& l : p.lines)
      for (const GlyphRun& r : l.runs)
        size += sizeof l + r.text.size() + r.glyphs.size() * sizeof(cairo_glyph_t) +
                r.clusters.size() * sizeof(cairo_text_cluster_t);
    if (map_.size() >= kMaxEntries || bytes_ + size > kMaxBytes) {
      map_.clear();
      bytes_ = 0;
    }
    bytes_ += size;
    map_.emplace(std::move(key), std::move(p));
  }

 private:
  static constexpr std::size_t kMaxEntries = 8192;
  static constexpr std::size_t kMaxBytes = 24u << 20;
  std::unordered_map<std::string, CachedParagraph> map_;
  std::size_t bytes_ = 0;
};

ParagraphCache& paragraphCache() {
  static ParagraphCache c;
  return c;
}

// The key of the paragraph [pos, end) laid out from the top y of a box of
// the size; false when the paragraph is not cached (empty, or holding an
// anchored box).
bool paragraphLayoutKey(std::string& key, const Utf8Text& text,
                        const std::vector<ResolvedRun>& runs, std::size_t pos, std::size_t end,
                        const BoxSize& box, double y) {
  if (end <= pos) return false;
  key.clear();
  appendValue(key, box.width);
  appendValue(key, box.height);
  appendValue(key, y);
  appendValue(key, end < text.text.size());
  appendValue(key, end - pos);
  key.append(text.text, pos, end - pos);
  for (const ResolvedRun& r : runs) {
    if (r.byteEnd <= pos || r.byteStart >= end) continue;
    if (r.anchor) return false;
    appendValue(key, std::max(r.byteStart, pos) - pos);
    appendValue(key, std::min(r.byteEnd, end) - pos);
    appendValue(key, r.font);
    appendRaw(key, r.rgb, sizeof r.rgb);
    appendValue(key, r.visible);
    appendValue(key, r.typeStyle);
  }
  return true;
}

// The simple layout of a chain, or null when the text needs pango.
std::shared_ptr<ChainLayout> buildSimpleLayout(const Utf8Text& text,
                                               const std::vector<ResolvedRun>& runs,
                                               const std::vector<BoxSize>& boxes) {
  for (std::size_t i = 0; i < text.text.size();) {
    const std::uint32_t c = g_utf8_get_char(text.text.data() + i);
    if (!simpleChar(c)) return nullptr;
    i = std::size_t(g_utf8_next_char(text.text.data() + i) - text.text.data());
  }
  shapes().trim();
  auto result = std::make_shared<ChainLayout>();
  ChainLayout& L = *result;
  L.boxes.resize(boxes.size());
  L.drawCount.assign(boxes.size(), 0);
  L.recordings.assign(boxes.size(), nullptr);
  L.bytes = sizeof(ChainLayout) + text.text.size() * 40 + boxes.size() * 64;
  SimpleBreaker breaker(text, runs);
  const std::size_t len = text.text.size();
  auto unitOf = [&](std::size_t byte) { return text.unitAt[std::min(byte, len)]; };

  std::size_t bi = 0;
  double y = 0;  // top of the next line in the current box, points
  std::size_t pos = 0;
  std::string key;
  for (;;) {
    std::size_t end = pos;
    while (end < len && text.text[end] != '\r') ++end;
    const bool cacheable =
        bi < boxes.size() && paragraphLayoutKey(key, text, runs, pos, end, boxes[bi], y);
    if (cacheable)
      if (const CachedParagraph* hit = paragraphCache().find(key)) {
        const std::int32_t base = unitOf(pos);
        for (const LaidLine& cached : hit->lines) {
          L.boxes[bi].lines.push_back(cached);
          L.boxes[bi].lines.back().start += base;
        }
        y = hit->yEnd;
        if (end >= len) break;
        pos = end + 1;
        continue;
      }
    const std::size_t firstBox = bi;
    const std::size_t firstLine = bi < boxes.size() ? L.boxes[bi].lines.size() : 0;
    // The lines of the paragraph [pos, end); its return goes with the last.
    std::size_t at = pos;
    for (;;) {
      const double avail = bi < boxes.size() ? boxes[bi].width : boxes.back().width;
      SimpleLine l = breaker.line(at, end, int(avail * PANGO_SCALE));
      if (breaker.failed()) return nullptr;
      const double height = double(l.ascent + l.descent) / PANGO_SCALE;
      if (bi < boxes.size() && y + height > boxes[bi].height + 0.001) {
        ++bi;
        y = 0;
        continue;  // the same line again, in the next box
      }
      const bool placed = bi < boxes.size();
      LaidLine out;
      out.start = unitOf(at);
      const std::size_t next = l.next >= end ? (end < len ? end + 1 : len) : l.next;
      out.count = unitOf(next) - out.start;
      out.ascent = double(l.ascent) / PANGO_SCALE;
      out.descent = double(l.descent) / PANGO_SCALE;
      out.baseline = kTextInset + y + out.ascent;
      out.left = kTextInset;
      out.width = double(l.width) / PANGO_SCALE;
      out.placed = placed;
      out.paragraphEnd = l.next >= end;
      if (placed) {
        out.runs = GlyphRuns(glyphRuns(text, l, out.left, out.baseline));
        for (const Piece& p : l.pieces)
          if (!p.shaped && p.run->anchor)
            out.anchors.push_back({p.run->anchorOrdinal, out.left + double(p.x) / PANGO_SCALE});
      }
      (placed ? L.boxes[bi].lines : L.overset).push_back(std::move(out));
      y += height;
      at = l.next;
      if (at >= end) break;
    }
    if (cacheable && bi == firstBox) {
      CachedParagraph p;
      const std::vector<LaidLine>& lines = L.boxes[bi].lines;
      p.lines.assign(lines.begin() + std::ptrdiff_t(firstLine), lines.end());
      for (LaidLine& l : p.lines) l.start -= unitOf(pos);
      p.yEnd = y;
      paragraphCache().insert(std::move(key), std::move(p));
    }
    if (end >= len) break;
    pos = end + 1;
  }

  assignStoryRanges(L, text.unitAt.back());
  return result;
}

// ---------------------------------------------------------------------------
// The cache

struct Memo {
  std::uint64_t changeCount = 0;
  std::string signature;
  std::weak_ptr<const ChainLayout> layout;
};

constexpr std::size_t kMaxEntries = 512;
constexpr std::size_t kMaxBytes = 96u << 20;
constexpr std::size_t kMaxMemos = 1u << 16;

struct Cache {
  using Entry = std::pair<std::string, std::shared_ptr<const ChainLayout>>;
  std::list<Entry> lru;  // most recent first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> byKey;
  std::unordered_map<std::uint64_t, Memo> memos;
  std::size_t bytes = 0;
  LayoutCacheStats stats;

  std::shared_ptr<const ChainLayout> find(const std::string& key) {
    auto it = byKey.find(key);
    if (it == byKey.end()) return nullptr;
    lru.splice(lru.begin(), lru, it->second);
    return it->second->second;
  }

  void insert(std::string key, std::shared_ptr<const ChainLayout> layout) {
    bytes += layout->bytes + key.size();
    lru.emplace_front(std::move(key), std::move(layout));
    byKey.emplace(std::string_view(lru.front().first), lru.begin());
    while (lru.size() > 1 && (lru.size() > kMaxEntries || bytes > kMaxBytes)) {
      Entry& last = lru.back();
      bytes -= last.second->bytes + last.first.size();
      byKey.erase(std::string_view(last.first));
      lru.pop_back();
    }
  }
};

Cache& cache() {
  static Cache c;
  return c;
}

// The boxes of the chain a box belongs to, head first.
std::vector<const Box*> chainOf(DocState& st, const Box& b) {
  const Box* head = &b;
  for (std::size_t guard = 0; head->prev && guard <= st.boxes.size(); ++guard) {
    const Box* p = st.box(head->prev);
    if (!p) break;
    head = p;
  }
  std::vector<const Box*> chain;
  for (const Box* cur = head; cur && chain.size() <= st.boxes.size(); cur = st.box(cur->next)) {
    chain.push_back(cur);
    if (!cur->next) break;
  }
  return chain;
}

BoxSize innerSize(const Box& b) {
  BoxSize s;
  s.width = std::max(0.0, fixedSpan(b.bounds.left, b.bounds.right) - 2 * kTextInset);
  s.height = fixedSpan(b.bounds.top, b.bounds.bottom) - 2 * kTextInset;
  return s;
}

}  // namespace

ChainLayout::~ChainLayout() {
  for (PangoLayout* l : segments) g_object_unref(l);
  for (cairo_surface_t* s : recordings)
    if (s) cairo_surface_destroy(s);
}

PangoContext* layoutContext() { return env().context; }

const PangoFontDescription* fontDescription(const std::u16string& family, double size,
                                            std::int16_t typeStyle) {
  std::string key = toUTF8(family.empty() ? std::u16string(u"DejaVu Sans") : family);
  const std::string familyName = key;
  appendValue(key, size);
  appendValue(key, std::int16_t(typeStyle & (kStyleBold | kStyleItalic)));
  auto& map = env().descriptions;
  auto it = map.find(key);
  if (it != map.end()) return it->second;
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, familyName.c_str());
  pango_font_description_set_absolute_size(d, std::max(0.1, size) * PANGO_SCALE);
  pango_font_description_set_weight(
      d, typeStyle & kStyleBold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(
      d, typeStyle & kStyleItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  map.emplace(std::move(key), d);
  return d;
}

bool colourRGB(const DocState& st, std::int16_t id, Fixed shade, double rgb[3]) {
  if (id == 0) return false;
  for (const ColourInfo& c : st.colours)
    if (c.id == id) {
      // A shade tints the colour towards white: 0 is white, 1 the full colour.
      const double s = std::clamp(fromFixed(shade), 0.0, 1.0);
      rgb[0] = 1.0 - s * (1.0 - c.red);
      rgb[1] = 1.0 - s * (1.0 - c.green);
      rgb[2] = 1.0 - s * (1.0 - c.blue);
      return true;
    }
  return false;
}

std::shared_ptr<const ChainLayout> layoutOfTextBox(Document* d, const Box& b, std::size_t* index) {
  if (b.kind != kContentText) return nullptr;
  DocState& st = d->state;
  Story* s = st.story(b.story);
  if (!s) return nullptr;
  Cache& c = cache();
  std::vector<const Box*> chain = chainOf(st, b);
  if (index) {
    *index = 0;
    for (std::size_t i = 0; i < chain.size(); ++i)
      if (chain[i] == &b) *index = i;
  }

  // Signature of everything besides the story that the layout depends on.
  std::string signature;
  for (const Box* cb : chain) {
    appendValue(signature, cb->id);
    appendValue(signature, std::int64_t(cb->bounds.right) - cb->bounds.left);
    appendValue(signature, std::int64_t(cb->bounds.bottom) - cb->bounds.top);
  }
  for (const Anchor& a : s->anchors)
    if (const Box* ab = st.box(a.box)) {
      appendValue(signature, std::int64_t(ab->bounds.right) - ab->bounds.left);
      appendValue(signature, std::int64_t(ab->bounds.bottom) - ab->bounds.top);
    }
  for (const ColourInfo& ci : st.colours) {
    appendValue(signature, ci.id);
    appendValue(signature, ci.red);
    appendValue(signature, ci.green);
    appendValue(signature, ci.blue);
  }
  const std::uint64_t memoKey = (std::uint64_t(std::uint32_t(d->ref)) << 32) | std::uint32_t(s->id);
  auto memo = c.memos.find(memoKey);
  if (memo != c.memos.end() && memo->second.changeCount == s->changeCount &&
      memo->second.signature == signature)
    if (auto found = memo->second.layout.lock()) {
      ++c.stats.memoHits;
      return found;
    }

  // Resolve the runs and build the content key.
  Utf8Text text = toLayoutText(s->text);
  std::vector<ResolvedRun> runs;
  std::string key;
  key.reserve(s->text.size() * 2 + 256);
  for (const Box* cb : chain) {
    appendValue(key, std::int64_t(cb->bounds.right) - cb->bounds.left);
    appendValue(key, std::int64_t(cb->bounds.bottom) - cb->bounds.top);
  }
  appendValue(key, std::uint64_t(s->text.size()));
  appendRaw(key, s->text.data(), s->text.size() * sizeof(char16_t));
  std::size_t anchorIndex = 0;
  const std::size_t n = s->text.size();
  for (std::size_t i = 0; i < n;) {
    const std::int32_t attrId = s->attrs[i];
    std::size_t j = i + 1;
    const bool anchor = s->text[i] == kAnchorChar;
    if (!anchor)
      while (j < n && s->attrs[j] == attrId && s->text[j] != kAnchorChar) ++j;
    const CharAttrs& a = st.attrsOf(attrId);
    ResolvedRun r;
    // Byte range: from the first byte of unit i to the first byte of unit j.
    r.byteStart =
        std::size_t(std::lower_bound(text.unitAt.begin(), text.unitAt.end() - 1, std::int32_t(i)) -
                    text.unitAt.begin());
    r.byteEnd =
        std::size_t(std::lower_bound(text.unitAt.begin(), text.unitAt.end() - 1, std::int32_t(j)) -
                    text.unitAt.begin());
    if (j >= n) r.byteEnd = text.text.size();
    const std::u16string family = fontNameForId(a.font);
    const double size = fromFixed(a.size);
    r.font = fontDescription(family, size, a.typeStyle);
    r.visible = colourRGB(st, a.colorId, a.shade, r.rgb);
    r.typeStyle = a.typeStyle;
    if (anchor) {
      while (anchorIndex < s->anchors.size() && s->anchors[anchorIndex].pos < std::int32_t(i))
        ++anchorIndex;
      // An anchor character without its box takes no room.
      r.anchor = true;
      r.anchorOrdinal = anchorIndex;
      if (anchorIndex < s->anchors.size() && s->anchors[anchorIndex].pos == std::int32_t(i))
        if (const Box* ab = st.box(s->anchors[anchorIndex].box)) {
          r.anchorWidth = fixedSpan(ab->bounds.left, ab->bounds.right);
          r.anchorHeight = fixedSpan(ab->bounds.top, ab->bounds.bottom);
        }
    }
    appendValue(key, std::uint32_t(i));
    appendValue(key, std::uint32_t(j));
    appendRaw(key, family.data(), family.size() * sizeof(char16_t));
    appendValue(key, std::uint16_t(0));
    appendValue(key, size);
    appendValue(key, a.typeStyle);
    appendValue(key, r.visible);
    appendRaw(key, r.rgb, sizeof r.rgb);
    appendValue(key, r.anchorWidth);
    appendValue(key, r.anchorHeight);
    runs.push_back(r);
    i = j;
  }

  std::shared_ptr<const ChainLayout> layout = c.find(key);
  if (layout) {
    ++c.stats.keyHits;
  } else {
    std::vector<BoxSize> sizes;
    for (const Box* cb : chain) sizes.push_back(innerSize(*cb));
    layout = buildSimpleLayout(text, runs, sizes);
    if (layout)
      ++c.stats.simple;
    else
      layout = buildLayout(text, runs, sizes);
    ++c.stats.layouts;
    c.insert(std::move(key), layout);
  }
  if (c.memos.size() >= kMaxMemos) c.memos.clear();
  Memo& m = c.memos[memoKey];
  m.changeCount = s->changeCount;
  m.signature = std::move(signature);
  m.layout = layout;
  return layout;
}

namespace {

void drawLines(cairo_t* cr, const LaidLine* first, const LaidLine* last, double left, double top) {
  for (const LaidLine* lp = first; lp != last; ++lp) {
    const LaidLine& l = *lp;
    if (l.line) {
      cairo_move_to(cr, left + l.left, top + l.baseline);
      pango_cairo_show_layout_line(cr, l.line);
      continue;
    }
    for (const GlyphRun& r : l.runs) {
      if (!r.visible) continue;
      cairo_set_source_rgb(cr, r.rgb[0], r.rgb[1], r.rgb[2]);
      if (!r.glyphs.empty()) {
        cairo_save(cr);
        cairo_translate(cr, left, top);
        cairo_set_scaled_font(cr, r.font);
        cairo_show_text_glyphs(cr, r.text.data(), int(r.text.size()), r.glyphs.data(),
                               int(r.glyphs.size()), r.clusters.data(), int(r.clusters.size()),
                               cairo_text_cluster_flags_t(0));
        cairo_restore(cr);
      }
      if (r.typeStyle & kStyleUnderline) {
        cairo_rectangle(cr, left + r.x, top + r.y - r.underlinePosition, r.width,
                        r.underlineThickness);
        cairo_fill(cr);
      }
      if (r.typeStyle & kStyleStrike) {
        cairo_rectangle(cr, left + r.x, top + r.y - r.strikePosition, r.width, r.strikeThickness);
        cairo_fill(cr);
      }
    }
  }
}

void drawLines(cairo_t* cr, const BoxText& box, double left, double top) {
  drawLines(cr, box.lines.data(), box.lines.data() + box.lines.size(), left, top);
}

// Room around a box for what its text draws beyond the edges (overhangs).
constexpr double kRecordingMargin = 50;

cairo_surface_t* recordLines(const LaidLine* first, const LaidLine* last, double width,
                             double height) {
  const cairo_rectangle_t extents{-kRecordingMargin, -kRecordingMargin,
                                  width + 2 * kRecordingMargin, height + 2 * kRecordingMargin};
  cairo_surface_t* rec = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
  cairo_t* rc = cairo_create(rec);
  drawLines(rc, first, last, 0, 0);
  cairo_destroy(rc);
  return rec;
}

// Paragraphs drawn into PDFs, by everything their drawing depends on: how
// often each was drawn and, from the second time on, its recording. Bounded:
// when full it starts again (a paragraph then gets a new form).
class ParagraphForms {
 public:
  ~ParagraphForms() { clear(); }
  struct Entry {
    int draws = 0;
    cairo_surface_t* recording = nullptr;
  };
  Entry& entry(const std::string& key) {
    if (map_.size() >= kMax && map_.find(key) == map_.end()) clear();
    return map_[key];
  }

 private:
  void clear() {
    for (auto& [key, e] : map_)
      if (e.recording) cairo_surface_destroy(e.recording);
    map_.clear();
  }
  static constexpr std::size_t kMax = 4096;
  std::unordered_map<std::string, Entry> map_;
};

ParagraphForms& paragraphForms() {
  static ParagraphForms forms;
  return forms;
}

// The key of lines [first, last) of the simple layout in a box of the size.
void paragraphKey(std::string& key, const LaidLine* first, const LaidLine* last, double width,
                  double height) {
  key.clear();
  appendValue(key, width);
  appendValue(key, height);
  for (const LaidLine* l = first; l != last; ++l)
    for (const GlyphRun& r : l->runs) {
      if (!r.visible) continue;
      appendValue(key, r.font);
      appendRaw(key, r.rgb, sizeof r.rgb);
      appendValue(key, r.typeStyle);
      for (double v : {r.x, r.y, r.width, r.underlinePosition, r.underlineThickness,
                       r.strikePosition, r.strikeThickness})
        appendValue(key, v);
      appendValue(key, r.text.size());
      key.append(r.text);
      appendValue(key, r.glyphs.size());
      appendRaw(key, r.glyphs.data(), r.glyphs.size() * sizeof(cairo_glyph_t));
      appendRaw(key, r.clusters.data(), r.clusters.size() * sizeof(cairo_text_cluster_t));
    }
}

// A box's lines into a PDF, each paragraph of the simple layout that was
// drawn before as the form of its recording, the rest directly.
// A paragraph shorter than this is drawn as text every time: its form would
// cost the PDF more (an object, a stream, a reference on each page) than
// the few glyphs it stands for.
constexpr std::size_t kMinFormGlyphs = 80;

bool hasPangoLines(const BoxText& box) {
  for (const LaidLine& l : box.lines)
    if (l.line) return true;
  return false;
}

void drawParagraphs(cairo_t* cr, const BoxText& box, double left, double top, double width,
                    double height) {
  static std::string key;
  const LaidLine* const end = box.lines.data() + box.lines.size();
  for (const LaidLine* first = box.lines.data(); first != end;) {
    if (first->line) {  // a pango line
      drawLines(cr, first, first + 1, left, top);
      ++first;
      continue;
    }
    const LaidLine* last = first;
    while (last != end && !last->line && !(last++)->paragraphEnd) {
    }
    bool draws = false;
    std::size_t glyphs = 0;
    for (const LaidLine* l = first; l != last; ++l)
      for (const GlyphRun& r : l->runs)
        if (r.visible) {
          draws = true;
          glyphs += r.glyphs.size();
        }
    if (draws && glyphs < kMinFormGlyphs) {
      drawLines(cr, first, last, left, top);
    } else if (draws) {
      paragraphKey(key, first, last, width, height);
      ParagraphForms::Entry& e = paragraphForms().entry(key);
      if (e.draws++ == 0) {
        drawLines(cr, first, last, left, top);
      } else {
        if (!e.recording) e.recording = recordLines(first, last, width, height);
        paintSurface(cr, e.recording, left, top);
      }
    }
    first = last;
  }
}

}  // namespace

void drawBoxLines(cairo_t* cr, const ChainLayout& layout, std::size_t index, double left,
                  double top, double width, double height) {
  if (index >= layout.boxes.size()) return;
  const BoxText& box = layout.boxes[index];
  if (box.lines.empty()) return;
  // Into a PDF, the same text drawn a second time becomes a recording that
  // the PDF holds once, as a form, and every later page only references.
  const bool pdf = cairo_surface_get_type(cairo_get_target(cr)) == CAIRO_SURFACE_TYPE_PDF;
  if (!pdf) {
    drawLines(cr, box, left, top);
    return;
  }
  // Lines of the simple layout go by paragraph (each repeated paragraph one
  // form, the rest as text): a form of the whole box would repeat, for each
  // varying line in it, the fixed paragraphs around that line.
  if (layout.drawCount[index]++ == 0 || !hasPangoLines(box)) {
    drawParagraphs(cr, box, left, top, width, height);
    return;
  }
  cairo_surface_t*& rec = layout.recordings[index];
  if (!rec) {
    const LaidLine* first = box.lines.data();
    rec = recordLines(first, first + box.lines.size(), width, height);
  }
  paintSurface(cr, rec, left, top);
}

LayoutCacheStats layoutCacheStats() {
  LayoutCacheStats s = cache().stats;
  s.entries = cache().lru.size();
  return s;
}

}  // namespace detail

using namespace detail;

// ---------------------------------------------------------------------------
// API

bool storyRangeOfBox(boxid box, std::int32_t& start, std::int32_t& end) {
  start = end = 0;
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  if (!d || b->kind != kContentText) return false;
  std::size_t index = 0;
  auto layout = layoutOfTextBox(d, *b, &index);
  if (!layout) return false;
  start = layout->boxes[index].start;
  end = layout->boxes[index].end;
  return true;
}

std::optional<std::vector<std::uint8_t>> boxLineRecords(boxid box) {
  Box* b = nullptr;
  Document* d = docOfBox(box, &b);
  if (!d || b->kind != kContentText) return std::nullopt;
  std::size_t index = 0;
  auto layout = layoutOfTextBox(d, *b, &index);
  if (!layout) return std::nullopt;
  const BoxText& bt = layout->boxes[index];
  const double left = fromFixed(b->bounds.left), top = fromFixed(b->bounds.top);
  std::vector<std::uint8_t> out;
  auto emit = [&](const LaidLine& l, double boxLeft, double boxTop) {
    LineInfo info;
    info.start = l.start;
    info.count = l.count;
    // A line below the end of the 16.16 range (a box at the range's edge)
    // reports the range's end: toFixed clamps.
    info.baseline = toFixed(boxTop + l.baseline);
    info.left = toFixed(boxLeft + l.left);
    info.width = toFixed(l.width);
    info.ascent = toFixed(l.ascent);
    info.descent = toFixed(l.descent);
    info.placed = l.placed;
    auto rec = encodeLineRecord(info);
    out.insert(out.end(), rec.begin(), rec.end());
  };
  for (const LaidLine& l : bt.lines) emit(l, left, top);
  if (bt.lines.empty()) {
    // A box that shows nothing has one empty line where its text would begin.
    LaidLine empty;
    empty.start = bt.start;
    empty.baseline = kTextInset;
    empty.left = kTextInset;
    emit(empty, left, top);
  }
  // Text the chain cannot place ends the records of every box of the chain,
  // positioned below the last box.
  if (!layout->overset.empty()) {
    std::vector<const Box*> chain = chainOf(d->state, *b);
    const Box* last = chain.back();
    const double lastLeft = fromFixed(last->bounds.left);
    const double below = fromFixed(last->bounds.bottom);
    for (const LaidLine& l : layout->overset) emit(l, lastLeft, below);
  }
  return out;
}

std::u16string drawnFontFamily(const std::u16string& family) {
  PangoFont* font = pango_font_map_load_font(detail::env().fontMap, detail::env().context,
                                             detail::fontDescription(family, 12, 0));
  if (!font) return {};
  PangoFontDescription* described = pango_font_describe(font);
  const char* name = pango_font_description_get_family(described);
  std::u16string drawn = name ? detail::fromUTF8(name) : std::u16string();
  pango_font_description_free(described);
  g_object_unref(font);
  return drawn;
}

}  // namespace xt
