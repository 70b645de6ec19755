// The simple line breaker: for text in scripts that need no shaping across
// words and no reordering (Latin, Greek, Cyrillic and their punctuation),
// words are shaped once each (cached by font and text) and lines are filled
// greedily, breaking at spaces, inside a word only when it alone is wider
// than the line. Anything else (tabs, other scripts, a character the font
// lacks) goes to the pango layout.

#include "xt/internal/SimpleLayout.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace xt::detail {

namespace {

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
  fi.font = pango_font_map_load_font(layoutFontMap(), layoutContext(), d);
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
  std::size_t next = 0;           // first byte of the next line
  int width = 0;                  // without trailing spaces
  std::size_t contentPieces = 0;  // pieces up to the last word's end (before trailing spaces)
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
          l.contentPieces = l.pieces.size();
          return finish(l, end);
        }
      } else {
        for (Piece& p : word) place(l, p, x);
      }
      l.width = x;
      l.contentPieces = l.pieces.size();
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

// Spreads a line by extra (pango units) to a justified line's full width:
// the spaces between its words widen alike; a line without such spaces
// stays as it is.
void justify(const Utf8Text& text, SimpleLine& l, int extra) {
  auto spaceCount = [&](const Piece& p) {
    return p.shaped && text.text[p.byteStart] == ' ' ? int(p.byteEnd - p.byteStart) : 0;
  };
  int spaces = 0;
  for (std::size_t k = 0; k < l.contentPieces; ++k) spaces += spaceCount(l.pieces[k]);
  if (spaces == 0) return;
  const double perSpace = double(extra) / spaces;
  int seen = 0;
  for (std::size_t k = 0; k < l.pieces.size(); ++k) {
    Piece& p = l.pieces[k];
    p.x += int(std::lround(perSpace * seen));
    if (k < l.contentPieces) {
      const int n = spaceCount(p);
      seen += n;
      p.width += int(std::lround(perSpace * seen)) - int(std::lround(perSpace * (seen - n)));
    }
  }
  l.width += extra;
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

// The key of the paragraph [pos, end) with its attributes laid out from the
// top y of a box of the size and inset; false when the paragraph is not
// cached (empty, or holding an anchored box).
bool paragraphLayoutKey(std::string& key, const Utf8Text& text,
                        const std::vector<ResolvedRun>& runs, const ParaAttrs& para,
                        std::size_t pos, std::size_t end, const BoxSize& box, double y) {
  if (end <= pos) return false;
  key.clear();
  appendValue(key, box.width);
  appendValue(key, box.height);
  appendValue(key, box.inset);
  appendValue(key, y);
  appendValue(key, para.align);
  for (Fixed v : {para.leading, para.leftIndent, para.rightIndent, para.firstIndent})
    appendValue(key, v);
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

}  // namespace

std::shared_ptr<ChainLayout> buildSimpleLayout(const Utf8Text& text,
                                               const std::vector<ResolvedRun>& runs,
                                               const std::vector<ResolvedPara>& paras,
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

  ParaCursor paraAt(paras);
  std::size_t bi = 0;
  double y = 0;  // top of the next line in the current box, points
  std::size_t pos = 0;
  std::string key;
  for (;;) {
    std::size_t end = pos;
    while (end < len && text.text[end] != '\r') ++end;
    const ParaAttrs& para = paraAt.at(pos);
    if (y > 0) y += fromFixed(para.spaceBefore);  // not at the top of a box
    const bool cacheable =
        bi < boxes.size() && paragraphLayoutKey(key, text, runs, para, pos, end, boxes[bi], y);
    if (cacheable)
      if (const CachedParagraph* hit = paragraphCache().find(key)) {
        const std::int32_t base = unitOf(pos);
        for (const LaidLine& cached : hit->lines) {
          L.boxes[bi].lines.push_back(cached);
          L.boxes[bi].lines.back().start += base;
        }
        y = hit->yEnd + fromFixed(para.spaceAfter);
        if (end >= len) break;
        pos = end + 1;
        continue;
      }
    const std::size_t firstBox = bi;
    const std::size_t firstLine = bi < boxes.size() ? L.boxes[bi].lines.size() : 0;
    // The lines of the paragraph [pos, end); its return goes with the last.
    std::size_t at = pos;
    for (;;) {
      const bool opening = at == pos;  // the paragraph's first line
      const BoxSize& box = bi < boxes.size() ? boxes[bi] : boxes.back();
      const double avail = lineWidth(para, box.width, opening);
      const int availUnits = int(avail * PANGO_SCALE);
      SimpleLine l = breaker.line(at, end, availUnits);
      if (breaker.failed()) return nullptr;
      const double height = double(l.ascent + l.descent) / PANGO_SCALE;
      if (bi < boxes.size() && y + height > boxes[bi].height + 0.001) {
        ++bi;
        y = 0;
        continue;  // the same line again, in the next box
      }
      const bool placed = bi < boxes.size();
      const bool last = l.next >= end;
      double indent = fromFixed(para.leftIndent) + (opening ? fromFixed(para.firstIndent) : 0);
      if (const int free = availUnits - l.width; free > 0) {
        switch (para.align) {
          case ParaAlign::kLeft:
            break;
          case ParaAlign::kCentre:
            indent += double(free) / 2 / PANGO_SCALE;
            break;
          case ParaAlign::kRight:
            indent += double(free) / PANGO_SCALE;
            break;
          case ParaAlign::kJustified:
            if (!last) justify(text, l, free);
            break;
          case ParaAlign::kForced:
            justify(text, l, free);
            break;
        }
      }
      LaidLine out;
      out.start = unitOf(at);
      const std::size_t next = l.next >= end ? (end < len ? end + 1 : len) : l.next;
      out.count = unitOf(next) - out.start;
      out.ascent = double(l.ascent) / PANGO_SCALE;
      out.descent = double(l.descent) / PANGO_SCALE;
      out.baseline = box.inset + y + out.ascent;
      out.left = box.inset + indent;
      out.width = double(l.width) / PANGO_SCALE;
      out.placed = placed;
      out.paragraphEnd = last;
      if (placed) {
        out.runs = GlyphRuns(glyphRuns(text, l, out.left, out.baseline));
        for (const Piece& p : l.pieces)
          if (!p.shaped && p.run->anchor)
            out.anchors.push_back({p.run->anchorOrdinal, out.left + double(p.x) / PANGO_SCALE});
      }
      (placed ? L.boxes[bi].lines : L.overset).push_back(std::move(out));
      y += para.leading > 0 ? fromFixed(para.leading) : height;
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
    y += fromFixed(para.spaceAfter);
    if (end >= len) break;
    pos = end + 1;
  }

  assignStoryRanges(L, text.unitAt.back());
  alignBoxesVertically(L, boxes);
  return result;
}

const ParaAttrs& ParaCursor::at(std::size_t byte) {
  static const ParaAttrs defaults;
  if (paras_.empty()) return defaults;
  if (index_ >= paras_.size() || paras_[index_].byteStart > byte) index_ = 0;
  while (index_ + 1 < paras_.size() && paras_[index_].byteEnd <= byte) ++index_;
  return *paras_[index_].attrs;
}

double lineWidth(const ParaAttrs& p, double boxWidth, bool firstLine) {
  const double w = boxWidth - fromFixed(p.leftIndent) - fromFixed(p.rightIndent) -
                   (firstLine ? fromFixed(p.firstIndent) : 0);
  return p.leftIndent == 0 && p.rightIndent == 0 && p.firstIndent == 0 ? boxWidth
                                                                       : std::max(1.0, w);
}

bool leaderRun(const ResolvedRun& run, char16_t fill, double origin, double x0, double x1,
               double baseline, GlyphRun& out) {
  const FontInfo* fi = run.anchor ? nullptr : fontInfo(run.font);
  if (!fi) return false;
  std::string s;
  base::appendUTF8(s, fill);
  const Shaped& shaped = shapes().shape(fi, s.data(), int(s.size()));
  if (shaped.missing || shaped.glyphs.empty() || shaped.width <= 0) return false;
  const double w = double(shaped.width) / PANGO_SCALE;
  // A leader of a very narrow character across a wide tab would be a great
  // many glyphs: drawn without one instead.
  constexpr double kMaxCopies = 4096;
  if ((x1 - x0) / w > kMaxCopies) return false;
  out = GlyphRun{};
  out.font = fi->scaled;
  std::copy(run.rgb, run.rgb + 3, out.rgb);
  out.visible = run.visible;
  out.y = baseline;
  double x = origin + std::ceil((x0 - origin) / w - 1e-6) * w;
  out.x = x;
  for (; x + w <= x1 + 1e-6; x += w) {
    for (const ShapedGlyph& g : shaped.glyphs)
      out.glyphs.push_back(
          {g.glyph, x + double(g.x) / PANGO_SCALE, baseline + double(g.y) / PANGO_SCALE});
    out.text += s;
    out.clusters.push_back({int(s.size()), int(shaped.glyphs.size())});
  }
  out.width = x - out.x;
  return !out.glyphs.empty();
}

}  // namespace xt::detail
