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

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <unordered_map>

#include "xt/internal/Render.h"
#include "xt/internal/SimpleLayout.h"

namespace xt {

namespace detail {

namespace {

// Quirk: the empty line after a story's last return holds no text; when it
// is all that does not fit, nothing is overset.
void dropEmptyOverset(ChainLayout& L) {
  for (const LaidLine& l : L.overset)
    if (l.count > 0) return;
  L.overset.clear();
}

}  // namespace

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

void alignBoxesVertically(ChainLayout& L, const std::vector<BoxSize>& boxes) {
  for (std::size_t i = 0; i < L.boxes.size() && i < boxes.size(); ++i) {
    const BoxSize& box = boxes[i];
    std::vector<LaidLine>& lines = L.boxes[i].lines;
    if (box.verticalAlign == VerticalAlign::kTop || lines.empty()) continue;
    const double used = lines.back().baseline + lines.back().descent - box.inset;
    const double free = box.height - used;
    if (free <= 0.001) continue;
    auto move = [](LaidLine& l, double dy) {
      l.baseline += dy;
      l.shift += dy;
    };
    if (box.verticalAlign == VerticalAlign::kJustified) {
      std::size_t gaps = 0;
      for (std::size_t k = 1; k < lines.size(); ++k)
        if (lines[k - 1].paragraphEnd) ++gaps;
      if (gaps == 0) continue;
      double dy = 0;
      for (std::size_t k = 0; k < lines.size(); ++k) {
        if (k > 0 && lines[k - 1].paragraphEnd) dy += free / double(gaps);
        move(lines[k], dy);
      }
    } else {
      const double dy = box.verticalAlign == VerticalAlign::kCentre ? free / 2 : free;
      for (LaidLine& l : lines) move(l, dy);
    }
  }
}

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

Utf8Text toLayoutText(const std::u16string& s) {
  Utf8Text t;
  t.text.reserve(s.size() + 16);
  t.unitAt.reserve(s.size() + 16);
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t unit = i;
    // Most text is ASCII: one byte for one unit, without the codecs.
    if (const char16_t u = s[i];
        u < 0x80 && (u >= 0x20 || u == u'\t' || u == u'\r' || u == u'\n')) {
      t.text.push_back(char(u));
      t.unitAt.push_back(std::int32_t(unit));
      ++i;
      continue;
    }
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

// The attributes of bytes [from, to) of the text, from 0.
PangoAttrList* attributesFrom(const std::vector<ResolvedRun>& runs, std::size_t from,
                              std::size_t to) {
  PangoAttrList* list = pango_attr_list_new();
  auto add = [&](PangoAttribute* a, const ResolvedRun& r) {
    a->start_index = guint(r.byteStart - from);
    a->end_index = guint(r.byteEnd - from);
    pango_attr_list_insert(list, a);
  };
  for (const ResolvedRun& r : runs) {
    if (r.byteEnd <= from) continue;
    if (r.byteStart >= to) break;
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

// Default tab stops: every 36 points from the text area's left edge.
constexpr double kDefaultTabInterval = 36;

// The tab stops of a paragraph for a pango layout whose left edge lies
// origin points right of the text area's left edge: its own stops, then
// default ones (pango repeats the distance of the last two).
PangoTabArray* tabArray(const ParaAttrs& p, double origin) {
  PangoTabArray* a = pango_tab_array_new(0, FALSE);
  int n = 0;
  double last = 0;
  for (const TabStop& s : p.tabs) {
    const double x = fromFixed(s.position) - origin;
    if (x <= 0) continue;
    PangoTabAlign align = PANGO_TAB_LEFT;
    switch (s.kind) {
      case TabKind::kLeft:
        break;
      case TabKind::kCentre:
        align = PANGO_TAB_CENTER;
        break;
      case TabKind::kRight:
        align = PANGO_TAB_RIGHT;
        break;
      case TabKind::kDecimal:
        align = PANGO_TAB_DECIMAL;
        break;
    }
    pango_tab_array_resize(a, n + 1);
    pango_tab_array_set_tab(a, n, align, int(std::lround(x * PANGO_SCALE)));
    if (s.kind == TabKind::kDecimal) pango_tab_array_set_decimal_point(a, n, gunichar(s.alignOn));
    ++n;
    last = fromFixed(s.position);
  }
  double next = (std::floor(last / kDefaultTabInterval) + 1) * kDefaultTabInterval;
  while (next - origin <= 0) next += kDefaultTabInterval;
  for (int k = 0; k < 2; ++k, next += kDefaultTabInterval) {
    pango_tab_array_resize(a, n + 1);
    pango_tab_array_set_tab(a, n++, PANGO_TAB_LEFT,
                            int(std::lround((next - origin) * PANGO_SCALE)));
  }
  return a;
}

// The stop a tab that starts at x (points from the text area's left edge)
// goes to: the first one set right of x; null for a default stop.
const TabStop* stopAfter(const ParaAttrs& p, double x) {
  for (const TabStop& s : p.tabs)
    if (fromFixed(s.position) > x + 0.01) return &s;
  return nullptr;
}

const ResolvedRun* runAtByte(const std::vector<ResolvedRun>& runs, std::size_t byte) {
  auto it = std::upper_bound(runs.begin(), runs.end(), byte,
                             [](std::size_t b, const ResolvedRun& r) { return b < r.byteEnd; });
  return it == runs.end() ? nullptr : &*it;
}

// The chain's layout by pango: one layout per paragraph (its alignment,
// indents and tab stops), laid out again at the next box's width from the
// first line that did not fit when the widths differ. Lines are stacked by
// the paragraph's leading and spacing, as the simple breaker stacks them.
std::shared_ptr<ChainLayout> buildLayout(const Utf8Text& text, const std::vector<ResolvedRun>& runs,
                                         const std::vector<ResolvedPara>& paras,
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
  ParaCursor paraAt(paras);

  // A layout of bytes [from, to) at the box width; origin answers where its
  // left edge lies right of the text area's left edge, points.
  auto makeLayout = [&](std::size_t from, std::size_t to, double boxWidth, const ParaAttrs& p,
                        bool firstLine, double& origin) {
    PangoLayout* layout = pango_layout_new(env().context);
    const double first = firstLine ? fromFixed(p.firstIndent) : 0;
    origin = fromFixed(p.leftIndent) + std::min(first, 0.0);
    const double width =
        p.leftIndent == 0 && p.rightIndent == 0 && first == 0
            ? boxWidth
            : boxWidth - fromFixed(p.leftIndent) - fromFixed(p.rightIndent) - std::min(first, 0.0);
    pango_layout_set_width(layout, int(std::max(1.0, width) * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    // A negative indent: pango indents every line but the first by its size.
    if (first != 0) pango_layout_set_indent(layout, int(std::lround(first * PANGO_SCALE)));
    switch (p.align) {
      case ParaAlign::kLeft:
        break;
      case ParaAlign::kCentre:
        pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
        break;
      case ParaAlign::kRight:
        pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
        break;
      case ParaAlign::kForced:
        pango_layout_set_justify_last_line(layout, TRUE);
        [[fallthrough]];
      case ParaAlign::kJustified:
        pango_layout_set_justify(layout, TRUE);
        break;
    }
    if (std::memchr(text.text.data() + from, '\t', to - from)) {
      PangoTabArray* tabs = tabArray(p, origin);
      pango_layout_set_tabs(layout, tabs);
      pango_tab_array_free(tabs);
    }
    pango_layout_set_text(layout, text.text.data() + from, int(to - from));
    PangoAttrList* attrs = attributesFrom(runs, from, to);
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    return layout;
  };

  // The leaders of the tabs of a line whose stops have a fill character.
  auto leadersOf = [&](LaidLine& l, PangoLayout* layout, const LineGeom& g, std::size_t from,
                       std::size_t nextByte, const ParaAttrs& p, const BoxSize& box,
                       double origin) {
    std::vector<GlyphRun> leaders;
    for (std::size_t b = g.startByte; b < nextByte; ++b) {
      if (text.text[b] != '\t') continue;
      PangoRectangle r;
      pango_layout_index_to_pos(layout, int(b - from), &r);
      const double x0 = origin + double(std::min(r.x, r.x + r.width)) / PANGO_SCALE;
      const double x1 = origin + double(std::max(r.x, r.x + r.width)) / PANGO_SCALE;
      const TabStop* stop = stopAfter(p, x0);
      const ResolvedRun* run = runAtByte(runs, b);
      GlyphRun leader;
      if (stop && stop->fill && run &&
          leaderRun(*run, stop->fill, box.inset, box.inset + x0, box.inset + x1, l.baseline,
                    leader))
        leaders.push_back(std::move(leader));
    }
    if (!leaders.empty()) l.runs = GlyphRuns(std::move(leaders));
  };

  auto hasFill = [](const ParaAttrs& p) {
    for (const TabStop& s : p.tabs)
      if (s.fill) return true;
    return false;
  };

  std::size_t bi = 0;
  double y = 0;  // top of the next line in the current box, points
  std::size_t pos = 0;
  for (;;) {
    std::size_t end = pos;
    while (end < len && text.text[end] != '\r') ++end;
    const std::size_t to = end < len ? end + 1 : len;
    const ParaAttrs& para = paraAt.at(pos);
    const bool leaders = hasFill(para);
    if (y > 0) y += fromFixed(para.spaceBefore);  // not at the top of a box
    // The empty paragraph after a story's last return is laid out with that
    // return before it: its line is the second of that layout, with the
    // return's attributes.
    const bool afterLastReturn = pos == len && len > 0;
    std::size_t from = pos;
    bool firstLine = true;
    for (;;) {
      const double width = (bi < boxes.size() ? boxes[bi] : boxes.back()).width;
      const std::size_t layoutFrom = afterLastReturn ? from - 1 : from;
      double origin = 0;
      PangoLayout* layout = makeLayout(layoutFrom, to, width, para, firstLine, origin);
      std::vector<LineGeom> lines = linesOf(layout, layoutFrom);
      if (afterLastReturn && lines.size() > 1) lines.erase(lines.begin());
      while (lines.size() > 1 && lines.back().startByte >= to) lines.pop_back();
      bool used = false, relayout = false;
      for (std::size_t li = 0; li < lines.size();) {
        const LineGeom& g = lines[li];
        const std::size_t next = li + 1 < lines.size() ? lines[li + 1].startByte : to;
        const double height = double(g.height) / PANGO_SCALE;
        if (bi < boxes.size() && y + height > boxes[bi].height + 0.001) {
          // The line does not fit: it opens the next box.
          ++bi;
          y = 0;
          if (bi < boxes.size() && std::abs(boxes[bi].width - width) > 1e-9) {
            firstLine = firstLine && li == 0;
            from = g.startByte;
            relayout = true;
            break;
          }
          continue;
        }
        const bool placed = bi < boxes.size();
        const BoxSize& box = placed ? boxes[bi] : boxes.back();
        LaidLine l;
        l.start = unitOf(g.startByte);
        l.count = unitOf(next) - l.start;
        l.baseline = box.inset + y + double(g.baseline - g.y) / PANGO_SCALE;
        l.left = box.inset + origin + double(g.x) / PANGO_SCALE;
        l.width = double(g.width) / PANGO_SCALE;
        l.ascent = double(g.baseline - g.y) / PANGO_SCALE;
        l.descent = double(g.y + g.height - g.baseline) / PANGO_SCALE;
        l.placed = placed;
        l.paragraphEnd = next >= to;
        l.line = g.line;
        if (placed) {
          for (const ResolvedRun& r : runs) {
            if (!r.anchor || r.byteStart < g.startByte || r.byteStart >= next) continue;
            int x = 0;
            pango_layout_line_index_to_x(g.line, int(r.byteStart - layoutFrom), FALSE, &x);
            l.anchors.push_back(
                {r.anchorOrdinal, box.inset + origin + double(g.x + x) / PANGO_SCALE});
          }
          if (leaders) leadersOf(l, layout, g, layoutFrom, next, para, box, origin);
        }
        (placed ? L.boxes[bi].lines : L.overset).push_back(std::move(l));
        used = true;
        y += para.leading > 0 ? fromFixed(para.leading) : height;
        ++li;
      }
      if (used)
        L.segments.push_back(layout);
      else
        g_object_unref(layout);
      if (!relayout) break;
    }
    y += fromFixed(para.spaceAfter);
    if (end >= len) break;
    pos = end + 1;
  }

  assignStoryRanges(L, units);
  alignBoxesVertically(L, boxes);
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
  s.inset = fromFixed(b.textInset);
  s.width = std::max(0.0, fixedSpan(b.bounds.left, b.bounds.right) - 2 * s.inset);
  s.height = fixedSpan(b.bounds.top, b.bounds.bottom) - 2 * s.inset;
  s.verticalAlign = b.verticalAlign;
  return s;
}

}  // namespace

ChainLayout::~ChainLayout() {
  for (PangoLayout* l : segments) g_object_unref(l);
  for (cairo_surface_t* s : recordings)
    if (s) cairo_surface_destroy(s);
}

PangoContext* layoutContext() { return env().context; }

PangoFontMap* layoutFontMap() { return env().fontMap; }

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

// The drawn RGB of the list's colours (drawnColourRGB), kept for the list
// last asked about: text runs and backgrounds ask once per run and box.
const std::array<double, 3>& drawnRGBOf(const std::vector<ColourInfo>& list, std::size_t index) {
  static std::vector<ColourInfo> key;
  static std::vector<std::array<double, 3>> drawn;
  auto same = [](const ColourInfo& a, const ColourInfo& b) {
    return a.id == b.id && a.model == b.model && a.red == b.red && a.green == b.green &&
           a.blue == b.blue;
  };
  if (key.size() != list.size() || !std::equal(key.begin(), key.end(), list.begin(), same)) {
    key = list;
    drawn = drawnColourRGB(list);
  }
  return drawn[index];
}

bool colourRGB(const DocState& st, std::int16_t id, Fixed shade, double rgb[3]) {
  if (id == 0) return false;
  for (std::size_t i = 0; i < st.colours.size(); ++i) {
    const ColourInfo& c = st.colours[i];
    if (c.id != id) continue;
    double base[3] = {c.red, c.green, c.blue};
    if (c.model != ColourModel::kRGB) std::copy_n(drawnRGBOf(st.colours, i).begin(), 3, base);
    // A shade tints the colour towards white: 0 is white, 1 the full colour.
    const double s = std::clamp(fromFixed(shade), 0.0, 1.0);
    rgb[0] = 1.0 - s * (1.0 - base[0]);
    rgb[1] = 1.0 - s * (1.0 - base[1]);
    rgb[2] = 1.0 - s * (1.0 - base[2]);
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
    appendValue(signature, cb->textInset);
    appendValue(signature, cb->verticalAlign);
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
    appendValue(signature, std::uint8_t(ci.model));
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
    appendValue(key, cb->textInset);
    appendValue(key, cb->verticalAlign);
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

  // The paragraphs and their attributes, for a story that has any.
  std::vector<ResolvedPara> paras;
  if (s->paraAttrs.size() == n) {
    auto byteOf = [&](std::size_t unit) {
      return unit >= n ? text.text.size()
                       : std::size_t(std::lower_bound(text.unitAt.begin(), text.unitAt.end() - 1,
                                                      std::int32_t(unit)) -
                                     text.unitAt.begin());
    };
    for (std::size_t i = 0; i < n;) {
      std::size_t j = i;
      while (j < n && s->text[j] != u'\r') ++j;
      if (j < n) ++j;  // the return belongs to its paragraph
      const ParaAttrs& pa = st.paraAttrsOf(s->paraAttrs[i]);
      paras.push_back({byteOf(i), byteOf(j), &pa});
      appendValue(key, std::uint32_t(i));
      for (Fixed v : {pa.leading, pa.spaceBefore, pa.spaceAfter, pa.leftIndent, pa.rightIndent,
                      pa.firstIndent})
        appendValue(key, v);
      appendValue(key, pa.align);
      appendValue(key, std::uint32_t(pa.tabs.size()));
      for (const TabStop& tab : pa.tabs) {
        appendValue(key, tab.position);
        appendValue(key, tab.kind);
        appendValue(key, tab.alignOn);
        appendValue(key, tab.fill);
      }
      i = j;
    }
  }

  std::shared_ptr<const ChainLayout> layout = c.find(key);
  if (layout) {
    ++c.stats.keyHits;
  } else {
    std::vector<BoxSize> sizes;
    for (const Box* cb : chain) sizes.push_back(innerSize(*cb));
    layout = buildSimpleLayout(text, runs, paras, sizes);
    if (layout)
      ++c.stats.simple;
    else
      layout = buildLayout(text, runs, paras, sizes);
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
      if (l.runs.empty()) continue;  // the runs of a pango line: its leaders
    }
    const double runTop = top + l.shift;
    for (const GlyphRun& r : l.runs) {
      if (!r.visible) continue;
      cairo_set_source_rgb(cr, r.rgb[0], r.rgb[1], r.rgb[2]);
      if (!r.glyphs.empty()) {
        cairo_save(cr);
        cairo_translate(cr, left, runTop);
        cairo_set_scaled_font(cr, r.font);
        cairo_show_text_glyphs(cr, r.text.data(), int(r.text.size()), r.glyphs.data(),
                               int(r.glyphs.size()), r.clusters.data(), int(r.clusters.size()),
                               cairo_text_cluster_flags_t(0));
        cairo_restore(cr);
      }
      if (r.typeStyle & kStyleUnderline) {
        cairo_rectangle(cr, left + r.x, runTop + r.y - r.underlinePosition, r.width,
                        r.underlineThickness);
        cairo_fill(cr);
      }
      if (r.typeStyle & kStyleStrike) {
        cairo_rectangle(cr, left + r.x, runTop + r.y - r.strikePosition, r.width,
                        r.strikeThickness);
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
  for (const LaidLine* l = first; l != last; ++l) {
    appendValue(key, l->shift);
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
    empty.baseline = fromFixed(b->textInset);
    empty.left = empty.baseline;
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
