// Text layout of the stand-in host: lines that fit, chains, overset line
// records, story ranges and the layout cache.

#include "xt/internal/Layout.h"

#include <cstring>
#include <random>

#include "OutputTestSupport.h"

using namespace xt;
using namespace xt_output_test;

namespace {

class Layout : public OutputTest {
 protected:
  void chainBreaks(const std::u16string& text);
};

std::vector<LineInfo> lines(boxid box) {
  std::vector<LineInfo> out;
  auto records = boxLineRecords(box);
  if (!records) return out;
  EXPECT_EQ(records->size() % kLineRecordSize, 0u);
  for (std::size_t i = 0; i + kLineRecordSize <= records->size(); i += kLineRecordSize)
    out.push_back(decodeLineRecord(records->data() + i));
  return out;
}

// What the merge engine's overset test reads: the last record's placement
// field, as a signed 32-bit value at byte 36.
bool overset(boxid box) {
  auto records = boxLineRecords(box);
  if (!records || records->size() < kLineRecordSize) return true;
  std::int32_t v;
  std::memcpy(&v, records->data() + records->size() - kLineRecordSize + 36, 4);
  return v == 0x7CCCCCCC;
}

std::u16string words(int n) {
  std::u16string s;
  for (int i = 0; i < n; ++i) s += (i ? u" word" : u"word") + std::u16string(1, u'a' + i % 26);
  return s;
}

std::u16string hebrewWords(int n) {
  std::u16string s;
  for (int i = 0; i < n; ++i) s += i ? u" \u05E9\u05DC\u05D5\u05DD" : u"\u05E9\u05DC\u05D5\u05DD";
  return s;
}

TEST_F(Layout, OversetExactlyWhenTextDoesNotFit) {
  struct Case {
    const char* what;
    std::u16string text;
    double width, height;
    bool overset;
  } cases[] = {
      {"short text", u"Hello", 200, 40, false},
      {"empty box", u"", 200, 40, false},
      {"long text, small box", words(200), 100, 40, true},
      {"long text, big box", words(100), 380, 290, false},
      {"one word too tall", u"Hello", 200, 5, true},
      {"returns beyond the bottom", u"a\rb\rc\rd\re\rf\rg\rh", 200, 40, true},
      {"empty paragraphs beyond the bottom", u"a\r\r\r\r\r\r\r\r", 200, 40, true},
      // Room for one line: the empty line after a last return holds no text.
      {"last return, one line of room", u"a\r", 200, 17, false},
      {"a second line, one line of room", u"a\rb", 200, 17, true},
      // Hebrew is laid out by pango, not by the simple breaker.
      {"short Hebrew", u"\u05E9\u05DC\u05D5\u05DD", 200, 40, false},
      {"long Hebrew, small box", hebrewWords(200), 100, 40, true},
      {"long Hebrew, big box", hebrewWords(40), 380, 290, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxid b = textBox(c.text, 10, 10, 10 + c.width, 10 + c.height);
    EXPECT_EQ(overset(b), c.overset);
    auto ls = lines(b);
    ASSERT_FALSE(ls.empty());
    // Placed lines come first, every one inside the box; not placed ones after.
    bool seenUnplaced = false;
    std::int32_t expectStart = 0;
    for (const LineInfo& l : ls) {
      EXPECT_EQ(l.start, expectStart);
      expectStart = l.start + l.count;
      if (!l.placed) {
        seenUnplaced = true;
        continue;
      }
      EXPECT_FALSE(seenUnplaced);
      EXPECT_LE(fromFixed(l.baseline + l.descent), 10 + c.height + 0.01);
      EXPECT_GE(fromFixed(l.baseline - l.ascent), 10 - 0.01);
    }
    EXPECT_EQ(expectStart, std::int32_t(c.text.size()));
    deleteBox(b);
  }
}

TEST_F(Layout, ReturnsAndTabsMakeLinesAndAttributesChangeThem) {
  boxid b = textBox(u"one\rtwo\tthree\r\rfour", 10, 10, 390, 290);
  auto ls = lines(b);
  ASSERT_EQ(ls.size(), 4u);
  EXPECT_EQ(ls[0].count, 4);  // "one" and its return
  EXPECT_EQ(ls[1].start, 4);
  EXPECT_EQ(ls[2].count, 1);  // the empty paragraph
  for (std::size_t i = 1; i < ls.size(); ++i) EXPECT_GT(ls[i].baseline, ls[i - 1].baseline);
  // The tab advances: "two\tthree" is wider than "twothree" would be.
  boxid plain = textBox(u"twothree", 10, 10, 390, 290);
  EXPECT_GT(ls[1].width, lines(plain)[0].width + 5 * kFixedOne);

  // Larger type: taller lines, so fewer fit.
  StoryRef s = storyOfBox(b);
  const Fixed before = ls[1].baseline - ls[0].baseline;
  CharAttrs big;
  big.size = 30 * kFixedOne;
  big.font = fontIdForName(u"DejaVu Serif");
  applyCharAttrs(s, 0, getStoryLen(s), big);
  auto bigLines = lines(b);
  ASSERT_EQ(bigLines.size(), 4u);
  EXPECT_GT(bigLines[1].baseline - bigLines[0].baseline, 2 * before);
}

// Random texts of words, runs of spaces, returns and overlong words in
// random chains: records cover the story once, in order, the placed ones
// inside their boxes, and the chain is overset exactly when a record of the
// last box is not placed.
TEST_F(Layout, RecordsCoverTheStoryForRandomTextsAndChains) {
  std::mt19937 rng(3);
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  const std::u16string pieces[] = {u"word",
                                   u"a",
                                   u"  ",
                                   u" ",
                                   u"\r",
                                   u"\r\r",
                                   u"Kraft-",
                                   u"\u00E9t\u00E9",
                                   u"mmmmmmmmmmmmmmmmmmmmmmmmmmmmmm",
                                   u"\t"};
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    std::u16string text;
    for (int i = pick(120); i > 0; --i) text += pieces[std::size_t(pick(10))];
    std::vector<boxid> chain;
    for (int i = pick(3) + 1; i > 0; --i) {
      const double w = 20 + pick(200), h = 5 + pick(120);
      boxid b = makeBox(kContentText, 10, 10, 10 + w, 10 + h);
      if (!chain.empty()) {
        ASSERT_EQ(changeTextChain(chain.back(), b, kChainLink), kNoErr);
      }
      chain.push_back(b);
    }
    insertStoryChars(storyOfBox(chain[0]), 0, text);
    std::int32_t covered = 0;
    for (std::size_t k = 0; k < chain.size(); ++k) {
      std::int32_t start, end;
      ASSERT_TRUE(storyRangeOfBox(chain[k], start, end));
      EXPECT_EQ(start, covered);
      const fixedrect r = boxBounds(chain[k]);
      for (const LineInfo& l : lines(chain[k])) {
        if (!l.placed) break;
        EXPECT_EQ(l.start, covered);
        covered = l.start + l.count;
        EXPECT_LE(fromFixed(l.baseline + l.descent), fromFixed(r.bottom) + 0.01);
      }
      if (k + 1 < chain.size()) {
        EXPECT_EQ(end, covered);
      }
    }
    const bool fits = covered == std::int32_t(text.size());
    for (boxid b : chain) EXPECT_EQ(overset(b), !fits);
    for (boxid b : chain) deleteBox(b);
  }
}

TEST_F(Layout, WordWiderThanTheBoxIsBrokenInside) {
  const std::u16string word(120, u'm');
  boxid b = textBox(word, 10, 10, 110, 290);
  auto ls = lines(b);
  ASSERT_GT(ls.size(), 3u);
  for (const LineInfo& l : ls) {
    EXPECT_TRUE(l.placed);
    EXPECT_GT(l.count, 0);
    EXPECT_LE(fromFixed(l.width), 98.01);
  }
  EXPECT_FALSE(overset(b));
}

TEST_F(Layout, ChainBreaksWhereTheFirstBoxIsFull) {
  for (const std::u16string& lead : {std::u16string(), std::u16string(u"\t")}) {
    SCOPED_TRACE(lead.empty() ? "simple breaker" : "pango (a tab)");
    chainBreaks(lead + words(60));
  }
}

void Layout::chainBreaks(const std::u16string& start) {
  boxid a = textBox(start, 10, 10, 150, 60);
  boxid b = makeBox(kContentText, 200, 10, 390, 290);  // wider: laid out again
  ASSERT_EQ(changeTextChain(a, b, kChainLink), kNoErr);
  const std::u16string text = storyText(storyOfBox(a));
  std::int32_t as = -1, ae = -1, bs = -1, be = -1;
  ASSERT_TRUE(storyRangeOfBox(a, as, ae));
  ASSERT_TRUE(storyRangeOfBox(b, bs, be));
  EXPECT_EQ(as, 0);
  EXPECT_GT(ae, 0);
  EXPECT_EQ(bs, ae);
  EXPECT_EQ(be, std::int32_t(text.size()));
  EXPECT_EQ(text[std::size_t(ae - 1)], u' ');  // broken after a space, between words
  EXPECT_FALSE(overset(a));
  EXPECT_FALSE(overset(b));
  for (const LineInfo& l : lines(b)) EXPECT_GT(l.width, 0);
  // The second box's lines are wider than the first's.
  EXPECT_GT(lines(b)[0].width, lines(a)[0].width);

  // Too much for both: both report overset; a third box takes the rest.
  insertStoryChars(storyOfBox(a), 0, words(300));
  EXPECT_TRUE(overset(a));
  EXPECT_TRUE(overset(b));
  boxid c = makeBox(kContentText, 10, 100, 390, 290, 1);
  setBoxBounds(c, {pt(0), pt(0), pt(3000), pt(390)});
  ASSERT_EQ(changeTextChain(b, c, kChainLink), kNoErr);
  EXPECT_FALSE(overset(a));
  EXPECT_FALSE(overset(c));

  // A box at the end of a chain that gets no text shows nothing and is not overset.
  clearStory(storyOfBox(a), -1);
  insertStoryChars(storyOfBox(a), 0, u"short");
  ASSERT_TRUE(storyRangeOfBox(c, bs, be));
  EXPECT_EQ(bs, 5);
  EXPECT_EQ(be, 5);
  EXPECT_EQ(lines(c).size(), 1u);
  EXPECT_FALSE(overset(c));
}

TEST_F(Layout, AnchoredBoxTakesItsWidthInTheLine) {
  boxid a = textBox(u"ab", 10, 10, 390, 290);
  const Fixed narrow = lines(a)[0].width;
  anchorNewBox(storyOfBox(a), 1, kContentPicture, pt(50), pt(20));
  auto ls = lines(a);
  ASSERT_EQ(ls.size(), 1u);
  EXPECT_NEAR(fromFixed(ls[0].width - narrow), 50, 0.5);
  EXPECT_GE(fromFixed(ls[0].ascent), 20);
}

TEST_F(Layout, LaidOutAgainOnlyAfterAChange) {
  using detail::layoutCacheStats;
  boxid a = textBox(words(40), 10, 10, 200, 200);
  lines(a);
  const auto s0 = layoutCacheStats();
  lines(a);
  std::int32_t s, e;
  storyRangeOfBox(a, s, e);
  const auto s1 = layoutCacheStats();
  EXPECT_EQ(s1.layouts, s0.layouts);
  EXPECT_GE(s1.memoHits, s0.memoHits + 2);

  insertStoryChars(storyOfBox(a), 0, u"new ");
  lines(a);
  EXPECT_EQ(layoutCacheStats().layouts, s1.layouts + 1);
  setBoxBounds(a, {pt(10), pt(10), pt(200), pt(150)});
  lines(a);
  EXPECT_EQ(layoutCacheStats().layouts, s1.layouts + 2);

  // Another story with the same text in a box of the same size: found by content.
  const auto s2 = layoutCacheStats();
  boxid twin = textBox(storyText(storyOfBox(a)), 100, 100, 240, 290);
  lines(twin);
  EXPECT_EQ(layoutCacheStats().layouts, s2.layouts);
  EXPECT_EQ(layoutCacheStats().keyHits, s2.keyHits + 1);
  // Its records are its own: positions in its box.
  EXPECT_EQ(lines(twin)[0].left - lines(a)[0].left, pt(90));
}

TEST_F(Layout, AParagraphMetAgainKeepsItsOwnStoryPositions) {
  // The same body after first paragraphs of different lengths: the second
  // layout takes the body's lines from the first and must shift them.
  const std::u16string body = words(60);
  boxid shortFirst = textBox(u"Dear Anna,\r" + body, 10, 10, 300, 400);
  boxid longFirst = textBox(u"Dear Maximilian,\r" + body, 10, 10, 300, 400);
  const auto a = lines(shortFirst), b = lines(longFirst);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_GT(a.size(), 2u);
  const std::int32_t shift = std::int32_t(std::u16string(u"Dear Maximilian,").size() -
                                          std::u16string(u"Dear Anna,").size());
  for (std::size_t i = 1; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(b[i].start, a[i].start + shift);
    EXPECT_EQ(b[i].count, a[i].count);
    EXPECT_EQ(b[i].baseline, a[i].baseline);
    EXPECT_EQ(b[i].width, a[i].width);
  }
  std::int32_t s, e;
  ASSERT_TRUE(storyRangeOfBox(longFirst, s, e));
  EXPECT_EQ(e, std::int32_t(body.size() + 17));
}

TEST_F(Layout, NoRecordsForBoxesWithoutText) {
  boxid pic = makeBox(kContentPicture, 10, 10, 100, 100);
  EXPECT_FALSE(boxLineRecords(pic));
  EXPECT_FALSE(boxLineRecords(nullptr));
  std::int32_t s, e;
  EXPECT_FALSE(storyRangeOfBox(pic, s, e));
}

}  // namespace
