// Paragraph attributes and text box insets in the layout and every output:
// alignment, justification, indents, leading, space before and after, tab
// stops with leaders, a box's inset and vertical alignment. Both line
// breakers are run: plain Latin text goes through the simple one, an arrow
// in the text sends it to pango.

#include <regex>

#include "OutputTestSupport.h"
#include "xt/internal/Layout.h"

using namespace xt;
using namespace xt_output_test;

namespace {

std::vector<LineInfo> lines(boxid box) {
  std::vector<LineInfo> out;
  auto records = boxLineRecords(box);
  if (!records) return out;
  for (std::size_t i = 0; i + kLineRecordSize <= records->size(); i += kLineRecordSize)
    out.push_back(decodeLineRecord(records->data() + i));
  return out;
}

double leftOf(const LineInfo& l) { return fromFixed(l.left); }
double rightOf(const LineInfo& l) { return fromFixed(l.left) + fromFixed(l.width); }
double baselineOf(const LineInfo& l) { return fromFixed(l.baseline); }

std::u16string words(int n) {
  std::u16string s;
  for (int i = 0; i < n; ++i) s += (i ? u" word" : u"word") + std::u16string(1, u'a' + i % 26);
  return s;
}

// The two line breakers: plain text, and the same with an arrow that only
// pango lays out.
struct Breaker {
  const char* name;
  std::u16string mark;
};
const Breaker kBreakers[] = {{"simple breaker", u""}, {"pango", u"\u2192"}};

// A word of pdftotext's bounding boxes, points from the page's top left.
struct Word {
  std::string text;
  double xMin, yMin, xMax, yMax;
};

std::vector<Word> pdfWords(const std::string& pdf, int page = 1) {
  const std::string html = run("pdftotext -q -bbox -f " + std::to_string(page) + " -l " +
                               std::to_string(page) + " '" + pdf + "' -");
  static const std::regex word(
      "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)"
      "</word>");
  std::vector<Word> out;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator();
       ++it)
    out.push_back({(*it)[5], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]),
                   std::stod((*it)[4])});
  return out;
}

const Word* findWord(const std::vector<Word>& ws, const std::string& text) {
  for (const Word& w : ws)
    if (w.text == text) return &w;
  return nullptr;
}

// The words of one text line (the same yMax, within half a point), left to right.
std::vector<std::vector<Word>> textLines(const std::vector<Word>& ws) {
  std::vector<std::vector<Word>> out;
  for (const Word& w : ws) {
    if (out.empty() || std::abs(out.back().front().yMax - w.yMax) > 0.5) out.emplace_back();
    out.back().push_back(w);
  }
  return out;
}

ParaAttrs aligned(ParaAlign a) {
  ParaAttrs p;
  p.align = a;
  return p;
}

class ParagraphLayout : public OutputTest {
 protected:
  // Gives every paragraph that [start, end] of the box's story touches the attributes.
  void setPara(boxid box, std::int32_t start, std::int32_t end, const ParaAttrs& attrs) {
    ASSERT_EQ(applyParaAttrs(storyOfBox(box), start, end, attrs), kNoErr);
  }
  void setAll(boxid box, const ParaAttrs& attrs) {
    setPara(box, 0, getStoryLen(storyOfBox(box)), attrs);
  }
  void setBox(boxid box, double inset, VerticalAlign align) {
    ASSERT_EQ(setTextBoxInset(box, toFixed(inset)), kNoErr);
    ASSERT_EQ(setTextBoxVerticalAlign(box, align), kNoErr);
  }
  // A letter's paragraphs in a box 20..380 wide (text area 21..379): a
  // right-aligned date, a centred title, a justified body and an indented
  // paragraph 12 points below it; mark goes into the last paragraph.
  void letter(const std::u16string& mark) {
    const std::u16string date = u"Hamburg, 1 June\r", title = u"Centred title\r";
    const std::u16string body = words(50) + u"\r";
    boxid b = textBox(date + title + body + u"Indented paragraph" + mark, 20, 20, 380, 280);
    setPara(b, 0, 0, aligned(ParaAlign::kRight));
    const std::int32_t t = std::int32_t(date.size()), p = t + std::int32_t(title.size());
    setPara(b, t, t, aligned(ParaAlign::kCentre));
    setPara(b, p, p, aligned(ParaAlign::kJustified));
    ParaAttrs last;
    last.firstIndent = toFixed(20);
    last.spaceBefore = toFixed(12);
    const std::int32_t l = p + std::int32_t(body.size());
    setPara(b, l, l, last);
  }
  // Checks the letter's words as an output shows them (points from the top
  // left of the page).
  void checkLetter(const std::vector<Word>& ws) {
    const Word* june = findWord(ws, "June");
    ASSERT_NE(june, nullptr);
    EXPECT_NEAR(june->xMax, 379, 0.5);
    const Word *centred = findWord(ws, "Centred"), *title = findWord(ws, "title");
    ASSERT_TRUE(centred && title);
    EXPECT_NEAR((centred->xMin + title->xMax) / 2, 200, 0.5);
    const Word* indented = findWord(ws, "Indented");
    ASSERT_NE(indented, nullptr);
    EXPECT_NEAR(indented->xMin, 41, 0.5);
    // The body: every line but the last reaches both edges.
    std::vector<std::vector<Word>> body;
    for (const auto& line : textLines(ws))
      if (line.front().text.rfind("word", 0) == 0) body.push_back(line);
    ASSERT_GT(body.size(), 3u);
    for (std::size_t i = 0; i < body.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(body[i].front().xMin, 21, 0.5);
      if (i + 1 < body.size()) {
        EXPECT_NEAR(body[i].back().xMax, 379, 0.5);
      } else {
        EXPECT_LT(body[i].back().xMax, 370);
      }
    }
    // Space before the indented paragraph: 12 points more than a line's step.
    const double step = body[1].front().yMax - body[0].front().yMax;
    EXPECT_NEAR(indented->yMax - body.back().front().yMax, step + 12, 0.5);
  }
  std::string exportTo(const std::string& name) {
    const std::string pdf = path(name);
    EXPECT_EQ(exportPDF(doc, getOutputStyleRef(u"Default"), pdf), kNoErr);
    EXPECT_TRUE(qpdfCheck(pdf));
    return pdf;
  }
};

// Box 10..210 wide, inset 1: the text area runs from 11 to 209.
TEST_F(ParagraphLayout, AlignmentPlacesEveryLineInBothBreakers) {
  for (const Breaker& br : kBreakers) {
    for (ParaAlign align : {ParaAlign::kLeft, ParaAlign::kCentre, ParaAlign::kRight,
                            ParaAlign::kJustified, ParaAlign::kForced}) {
      SCOPED_TRACE(std::string(br.name) + ", alignment " + std::to_string(int(align)));
      const std::u16string text = words(30) + br.mark + u" end";
      boxid b = textBox(text, 10, 10, 210, 290);
      const auto before = detail::layoutCacheStats().simple;
      setAll(b, aligned(align));
      auto ls = lines(b);
      EXPECT_EQ(detail::layoutCacheStats().simple - before, br.mark.empty() ? 1u : 0u);
      ASSERT_GT(ls.size(), 3u);
      for (std::size_t i = 0; i < ls.size(); ++i) {
        const LineInfo& l = ls[i];
        const bool last = i + 1 == ls.size();
        EXPECT_LT(fromFixed(l.width), 198.01);
        switch (align) {
          case ParaAlign::kLeft:
            EXPECT_NEAR(leftOf(l), 11, 0.01);
            break;
          case ParaAlign::kCentre:
            EXPECT_NEAR((leftOf(l) + rightOf(l)) / 2, 110, 0.05);
            break;
          case ParaAlign::kRight:
            EXPECT_NEAR(rightOf(l), 209, 0.05);
            break;
          case ParaAlign::kJustified:
          case ParaAlign::kForced:
            EXPECT_NEAR(leftOf(l), 11, 0.01);
            if (!last || align == ParaAlign::kForced) {
              EXPECT_NEAR(rightOf(l), 209, 0.05);
            } else {
              EXPECT_LT(rightOf(l), 200);  // the last line stays left
            }
            break;
        }
      }
      deleteBox(b);
    }
  }
}

TEST_F(ParagraphLayout, IndentsMoveTheFirstAndTheOtherLines) {
  struct Case {
    const char* what;
    double left, right, first;
  } cases[] = {
      {"left and right", 20, 30, 0},
      {"first line", 0, 0, 25},
      {"hanging", 30, 0, -18},
  };
  for (const Breaker& br : kBreakers)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(br.name) + ", " + c.what);
      boxid b = textBox(words(30) + br.mark, 10, 10, 210, 290);
      ParaAttrs p;
      p.leftIndent = toFixed(c.left);
      p.rightIndent = toFixed(c.right);
      p.firstIndent = toFixed(c.first);
      setAll(b, p);
      auto ls = lines(b);
      ASSERT_GT(ls.size(), 3u);
      double widest = 0;
      for (std::size_t i = 0; i < ls.size(); ++i) {
        EXPECT_NEAR(leftOf(ls[i]), 11 + c.left + (i == 0 ? c.first : 0), 0.01) << i;
        EXPECT_LE(rightOf(ls[i]), 209 - c.right + 0.01) << i;
        widest = std::max(widest, rightOf(ls[i]));
      }
      EXPECT_GT(widest, 209 - c.right - 40);  // the lines use the room they have
      deleteBox(b);
    }
}

TEST_F(ParagraphLayout, LeadingAndSpaceBeforeAndAfter) {
  for (const Breaker& br : kBreakers) {
    SCOPED_TRACE(br.name);
    const std::u16string text = u"One" + br.mark + u"\rTwo\r" + words(40);
    boxid plain = textBox(text, 10, 10, 210, 290);
    const auto base = lines(plain);
    ASSERT_GT(base.size(), 4u);
    const double step = baselineOf(base[1]) - baselineOf(base[0]);

    // Automatic leading is the line height: the same lines as no attributes.
    boxid autoLead = textBox(text, 10, 10, 210, 290);
    setAll(autoLead, ParaAttrs{});
    auto same = lines(autoLead);
    ASSERT_EQ(same.size(), base.size());
    for (std::size_t i = 0; i < same.size(); ++i) EXPECT_EQ(same[i].baseline, base[i].baseline);

    boxid b = textBox(text, 10, 10, 210, 290);
    ParaAttrs p;
    p.spaceBefore = toFixed(5);
    p.spaceAfter = toFixed(3);
    p.leading = toFixed(20);
    setAll(b, p);
    auto ls = lines(b);
    ASSERT_EQ(ls.size(), base.size());
    // The first paragraph stands at the top of the box: no space before it.
    EXPECT_NEAR(baselineOf(ls[0]), baselineOf(base[0]), 0.01);
    EXPECT_NEAR(baselineOf(ls[1]) - baselineOf(ls[0]), 20 + 3 + 5, 0.01);
    EXPECT_NEAR(baselineOf(ls[2]) - baselineOf(ls[1]), 20 + 3 + 5, 0.01);
    for (std::size_t i = 3; i < ls.size(); ++i)
      EXPECT_NEAR(baselineOf(ls[i]) - baselineOf(ls[i - 1]), 20, 0.01) << i;
    EXPECT_GT(20, step);
    for (boxid x : {plain, autoLead, b}) deleteBox(x);
  }
}

// A chain of two boxes, one line of room each: the second paragraph opens
// the second box at its top, without the space before it or the space
// after the first one, and with its first line's indent.
TEST_F(ParagraphLayout, SpacingIsNotCarriedIntoTheNextBox) {
  for (const Breaker& br : kBreakers) {
    SCOPED_TRACE(br.name);
    boxid a = textBox(u"First" + br.mark + u"\rSecond", 10, 10, 210, 30);
    boxid b = makeBox(kContentText, 10, 100, 210, 120);
    ASSERT_EQ(changeTextChain(a, b, kChainLink), kNoErr);
    ParaAttrs p;
    p.spaceBefore = toFixed(4);
    p.spaceAfter = toFixed(4);
    p.firstIndent = toFixed(15);
    setAll(a, p);
    auto first = lines(a), second = lines(b);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NEAR(baselineOf(second[0]) - 100, baselineOf(first[0]) - 10, 0.01);
    EXPECT_TRUE(second[0].placed);
    for (const LineInfo& l : {first[0], second[0]}) EXPECT_NEAR(leftOf(l), 10 + 1 + 15, 0.01);
    deleteBox(b);
    deleteBox(a);
  }
}

TEST_F(ParagraphLayout, InsetAndVerticalAlignment) {
  struct Case {
    const char* what;
    double inset;
    VerticalAlign align;
  } cases[] = {
      {"inset 10, top", 10, VerticalAlign::kTop},
      {"centre", 1, VerticalAlign::kCentre},
      {"bottom, inset 6", 6, VerticalAlign::kBottom},
      {"justified", 4, VerticalAlign::kJustified},
  };
  for (const Breaker& br : kBreakers)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(br.name) + ", " + c.what);
      const std::u16string text = u"One" + br.mark + u"\rTwo\rThree";
      boxid top = textBox(text, 10, 10, 210, 210);
      const auto base = lines(top);
      boxid b = textBox(text, 10, 10, 210, 210);
      setBox(b, c.inset, c.align);
      auto ls = lines(b);
      ASSERT_EQ(ls.size(), 3u);
      const double ascent = fromFixed(ls[0].ascent);
      const double bottom = baselineOf(ls[2]) + fromFixed(ls[2].descent);
      for (const LineInfo& l : ls) EXPECT_NEAR(leftOf(l), 10 + c.inset, 0.01);
      switch (c.align) {
        case VerticalAlign::kTop:
          EXPECT_NEAR(baselineOf(ls[0]), 10 + c.inset + ascent, 0.01);
          break;
        case VerticalAlign::kCentre:
          EXPECT_NEAR((baselineOf(ls[0]) - ascent + bottom) / 2, 110, 0.01);
          break;
        case VerticalAlign::kBottom:
          EXPECT_NEAR(bottom, 210 - c.inset, 0.01);
          break;
        case VerticalAlign::kJustified:
          EXPECT_NEAR(baselineOf(ls[0]), 10 + c.inset + ascent, 0.01);
          EXPECT_NEAR(bottom, 210 - c.inset, 0.01);
          EXPECT_NEAR(baselineOf(ls[1]) - baselineOf(ls[0]), baselineOf(ls[2]) - baselineOf(ls[1]),
                      0.01);
          break;
      }
      // The lines keep their distances except where justified shares the room.
      if (c.align != VerticalAlign::kJustified) {
        EXPECT_NEAR(baselineOf(ls[2]) - baselineOf(ls[0]),
                    baselineOf(base[2]) - baselineOf(base[0]), 0.01);
      }
      deleteBox(b);
      deleteBox(top);
    }
}

// The inset takes room: two lines fit a box 34 points high with the
// default inset, not with an inset of 8; the overset test sees it.
TEST_F(ParagraphLayout, InsetDecidesWhatFits) {
  for (const Breaker& br : kBreakers) {
    SCOPED_TRACE(br.name);
    boxid b = textBox(u"One" + br.mark + u"\rTwo", 10, 10, 210, 44);
    auto ls = lines(b);
    ASSERT_EQ(ls.size(), 2u);
    EXPECT_TRUE(ls[1].placed);
    setBox(b, 8, VerticalAlign::kTop);
    ls = lines(b);
    ASSERT_EQ(ls.size(), 2u);
    EXPECT_FALSE(ls[1].placed);
    std::int32_t start = 0, end = 0;
    ASSERT_TRUE(storyRangeOfBox(b, start, end));
    EXPECT_EQ(end, getStoryLen(storyOfBox(b)));  // the last box holds the overset text
    deleteBox(b);
  }
}

TEST_F(ParagraphLayout, PdfShowsAlignmentJustificationIndentsAndSpacing) {
  for (const Breaker& br : kBreakers) {
    SCOPED_TRACE(br.name);
    resetHost();
    SetUp();
    letter(br.mark);
    checkLetter(pdfWords(exportTo("letter.pdf")));
  }
}

TEST_F(ParagraphLayout, PostScriptShowsTheSameParagraphs) {
  for (const Breaker& br : kBreakers) {
    SCOPED_TRACE(br.name);
    resetHost();
    SetUp();
    letter(br.mark);
    const std::string ps = path("letter.ps"), pdf = path("letter-ps.pdf");
    ASSERT_EQ(printPostScript(doc, ps), kNoErr);
    int status = -1;
    run("ps2pdf -dSAFER '" + ps + "' '" + pdf + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    checkLetter(pdfWords(pdf));
  }
}

// Ink of a row band of a page picture: the leftmost and rightmost dark column.
std::pair<int, int> inkColumns(const Pixels& px, int top, int bottom) {
  int first = px.width(), last = -1;
  for (int y = top; y < bottom; ++y)
    for (int x = 0; x < px.width(); ++x)
      if (!near(px.at(x, y), kWhite, 100)) {
        first = std::min(first, x);
        last = std::max(last, x);
      }
  return {first, last};
}

TEST_F(ParagraphLayout, PreviewPictureShowsAlignedLines) {
  for (const Breaker& br : kBreakers) {
    SCOPED_TRACE(br.name);
    // One line each, 20 points apart: right, centred, left with a first indent.
    boxid b = textBox(u"Right side\rMMMMMMMM\rIndented" + br.mark, 20, 20, 380, 280);
    setPara(b, 0, 0, aligned(ParaAlign::kRight));
    setPara(b, 11, 11, aligned(ParaAlign::kCentre));
    ParaAttrs indent;
    indent.firstIndent = toFixed(100);
    setPara(b, 20, 20, indent);
    const std::string png = path("aligned.png");
    ASSERT_EQ(renderPagePNG(doc, 1, png, 1), kNoErr);
    Pixels px(png);
    ASSERT_TRUE(px.ok());
    const auto ls = lines(b);
    ASSERT_EQ(ls.size(), 3u);
    auto band = [&](const LineInfo& l) {
      return inkColumns(px, int(baselineOf(l) - 9), int(baselineOf(l) + 1));
    };
    const auto right = band(ls[0]), centre = band(ls[1]), indented = band(ls[2]);
    EXPECT_NEAR(right.second, 378, 2);
    EXPECT_GT(right.first, 300);
    EXPECT_NEAR((centre.first + centre.second) / 2.0, 200, 2);
    EXPECT_NEAR(indented.first, 121, 2);
    deleteBox(b);
  }
}

TabStop tab(double position, TabKind kind, char16_t fill = 0) {
  TabStop s;
  s.position = toFixed(position);
  s.kind = kind;
  s.fill = fill;
  return s;
}

// A price list: a decimal stop at 150 points with dot leaders, a right stop
// at 300 and a centre stop at 250; and default stops every 36 points.
TEST_F(ParagraphLayout, TabStopsAlignTextAndDrawLeaders) {
  const std::u16string prices = u"Tea\t1.5\rCocoa\t12.25\r";
  boxid b = textBox(prices + u"Total\t99.00\r\tmid\ra\tb\tc\rindented\tstop\rsecond\tline", 20, 20,
                    380, 280);
  ParaAttrs list;
  list.tabs = {tab(150, TabKind::kDecimal, u'.')};
  setPara(b, 0, std::int32_t(prices.size()) - 1, list);
  ParaAttrs total, centre;
  total.tabs = {tab(300, TabKind::kRight)};
  centre.tabs = {tab(250, TabKind::kCentre)};
  const std::int32_t at = std::int32_t(prices.size());
  setPara(b, at, at, total);
  setPara(b, at + 12, at + 12, centre);
  // Indented paragraphs measure their stops from the text area's edge too.
  ParaAttrs indented;
  indented.leftIndent = toFixed(30);
  indented.firstIndent = toFixed(10);
  indented.tabs = {tab(120, TabKind::kLeft)};
  setPara(b, at + 23, at + 40, indented);
  for (const std::string& pdf : {exportTo("tabs.pdf"), [&] {
                                   const std::string ps = path("tabs.ps"),
                                                     out = path("tabs-ps.pdf");
                                   EXPECT_EQ(printPostScript(doc, ps), kNoErr);
                                   run("ps2pdf -dSAFER '" + ps + "' '" + out + "'");
                                   return out;
                                 }()}) {
    SCOPED_TRACE(pdf);
    const auto ws = pdfWords(pdf);
    const Word *small = findWord(ws, "1.5"), *large = findWord(ws, "12.25");
    ASSERT_TRUE(small && large);
    // Digits are all as wide: the two numbers differ by two digits. The
    // points are centred on the stop.
    const double digit = ((large->xMax - large->xMin) - (small->xMax - small->xMin)) / 2;
    const double point = (small->xMax - small->xMin) - 2 * digit;
    EXPECT_GT(digit, 5);
    EXPECT_GT(point, 1);
    EXPECT_NEAR(small->xMin + digit + point / 2, 171, 0.5);
    EXPECT_NEAR(large->xMin + 2 * digit + point / 2, 171, 0.5);
    // Dots fill the room from the item up to the price.
    for (const char* item : {"Tea", "Cocoa"}) {
      SCOPED_TRACE(item);
      const Word* w = findWord(ws, item);
      ASSERT_NE(w, nullptr);
      const Word* dots = nullptr;
      for (const Word& x : ws)
        if (std::abs(x.yMax - w->yMax) < 0.5 && x.text.find("....") != std::string::npos) dots = &x;
      ASSERT_NE(dots, nullptr);
      EXPECT_GE(dots->xMin, w->xMax - 0.5);
      EXPECT_GT(dots->xMax - dots->xMin, 150 - (w->xMax - 21) - 3 * digit - 12);
    }
    const Word *total99 = findWord(ws, "99.00"), *mid = findWord(ws, "mid");
    ASSERT_TRUE(total99 && mid);
    EXPECT_NEAR(total99->xMax, 321, 0.5);
    EXPECT_NEAR((mid->xMin + mid->xMax) / 2, 271, 0.5);
    const Word *bWord = findWord(ws, "b"), *cWord = findWord(ws, "c");
    ASSERT_TRUE(bWord && cWord);
    EXPECT_NEAR(bWord->xMin, 21 + 36, 0.5);
    EXPECT_NEAR(cWord->xMin, 21 + 72, 0.5);
    for (const char* after : {"stop", "line"}) {
      const Word* w = findWord(ws, after);
      ASSERT_NE(w, nullptr);
      EXPECT_NEAR(w->xMin, 141, 0.5) << after;
    }
  }
  // The preview picture shows the leader as dots: ink and gaps alternate
  // along the first line's baseline between the item and the price.
  const std::string png = path("tabs.png");
  ASSERT_EQ(renderPagePNG(doc, 1, png, 1), kNoErr);
  Pixels px(png);
  ASSERT_TRUE(px.ok());
  const auto first = lines(b).front();
  int dots = 0;
  bool inDot = false;
  for (int x = 50; x < 155; ++x) {
    bool ink = false;
    for (int y = int(baselineOf(first)) - 3; y <= int(baselineOf(first)); ++y)
      ink = ink || !near(px.at(x, y), kWhite, 100);
    if (ink && !inDot) ++dots;
    inDot = ink;
  }
  EXPECT_GT(dots, 20);
}

// A justified paragraph long enough to be held once as a form, at the
// bottom of its box, beside a box with the same text aligned left: every
// page shows both as the first does, and the repeats cost little.
TEST_F(ParagraphLayout, RepeatedJustifiedParagraphsDrawAsOnTheFirstPage) {
  boxid justified = textBox(words(40), 20, 20, 190, 280);
  setAll(justified, aligned(ParaAlign::kJustified));
  setBox(justified, 1, VerticalAlign::kBottom);
  textBox(words(40), 210, 20, 380, 280);
  const std::string one = exportTo("one.pdf");
  registerCallback(
      CallbackKind::kPDFJobSetup,
      [](CallbackParams&) {
        setJobPageList(PageList(5, 1));
        return kNoErr;
      },
      true);
  const std::string many = exportTo("many.pdf");
  ASSERT_EQ(pdfPageCount(many), 5);
  const auto first = pdfWords(one);
  const auto lines = textLines(first);
  ASSERT_GT(lines.size(), 6u);
  // The justified lines reach both edges of their box; the left ones do not.
  std::size_t full = 0, bottom = 0;
  for (const auto& line : lines)
    for (const Word& w : line) {
      if (w.xMax < 200 && std::abs(w.xMax - 189) < 0.5) ++full;
      if (w.xMax < 200) bottom = std::max(bottom, std::size_t(w.yMax));
    }
  EXPECT_GE(full, lines.size() / 2 - 2);
  EXPECT_GT(bottom, 270u);  // at the bottom of the box
  for (int page : {1, 3, 5}) {
    SCOPED_TRACE(page);
    const auto ws = pdfWords(many, page);
    ASSERT_EQ(ws.size(), first.size());
    for (std::size_t i = 0; i < ws.size(); ++i) {
      EXPECT_EQ(ws[i].text, first[i].text);
      EXPECT_NEAR(ws[i].xMin, first[i].xMin, 0.01);
      EXPECT_NEAR(ws[i].yMax, first[i].yMax, 0.01);
    }
  }
  const auto perPage = (std::filesystem::file_size(many) - std::filesystem::file_size(one)) / 4;
  EXPECT_LT(perPage, 1000u);
}

}  // namespace
