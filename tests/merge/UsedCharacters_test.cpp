// The used-characters page: which units, in which fonts and styles, at 6 pt.

#include "merge/UsedCharacters.h"

#include "merge/RunFixture.h"

namespace {

using UsedCharactersTest = RunTest;

// Fields other than font and style keep their defaults, so the 6 point size checked later has to
// come from the page builder.
xt::CharAttrs attrs(const std::u16string& font, std::int16_t style) {
  xt::CharAttrs a;
  a.font = xt::fontIdForName(font);
  a.typeStyle = style;
  return a;
}

TEST_F(UsedCharactersTest, HoldsEveryUnitOnceInTheMergeTextsFontAndStyleAt6Points) {
  makeDoc(1);
  // The last argument is the box's number. The box starts empty so that its text can be inserted
  // with a chosen font and style.
  boxid merge = textBox(1, "", 1);
  xt::insertStoryCharsWithAttrs(xt::storyOfBox(merge), 0, u"<<Name>>",
                                attrs(u"DejaVu Serif", xt::kStyleItalic));
  textBox(1, "static", 0, 100, 140);  // not numbered: its style does not count
  ActionData ad;
  setupRun(ad, {row({{"Name", "Ab\t"}, {"City", "é b\r"}})}, "Default");

  // The new page is appended behind the last one, so a document of one page gets its box on page
  // 2.
  boxid page = addPageWithUsedCharacters(ad);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(xt::pageCount(doc), 2);
  EXPECT_EQ(xt::pageOfBox(page), 2);
  const std::u16string text = xt::storyText(xt::storyOfBox(page));
  // Units come sorted and once each: "b" occurs in both values but is listed once, and the tab and
  // the return are left out. The letters of the placeholder's own key do not count. The ligatures
  // U+FB00 to U+FB06 are added although no value holds them.
  EXPECT_EQ(text, u" Ab\u00E9\uFB00\uFB01\uFB02\uFB03\uFB04\uFB05\uFB06");
  const xt::CharAttrs got = xt::charAttrsAt(xt::storyOfBox(page), 0);
  EXPECT_EQ(got.font, xt::fontIdForName(u"DejaVu Serif"));
  EXPECT_EQ(got.typeStyle, xt::kStyleItalic);
  // Sizes are 16.16 fixed-point numbers, so 0x60000 is 6 points.
  EXPECT_EQ(got.size, 0x60000);
  EXPECT_EQ(xt::charAttrsAt(xt::storyOfBox(page), std::int32_t(text.size()) - 1), got);
}

TEST_F(UsedCharactersTest, OnePassPerNumberedBoxRunAndPerRuleStyle) {
  makeDoc(1);
  boxid a = textBox(1, "", 1);
  boxid b = textBox(1, "", 2, 80, 120);
  xt::insertStoryCharsWithAttrs(xt::storyOfBox(a), 0, u"x", attrs(u"DejaVu Sans", 0));
  xt::insertStoryCharsWithAttrs(xt::storyOfBox(b), 0, u"y", attrs(u"DejaVu Sans", 0));
  // A group's member counts too: the run fills it.
  boxid m = textBox(1, "", 3, 130, 150);
  xt::insertStoryCharsWithAttrs(xt::storyOfBox(m), 0, u"z", attrs(u"DejaVu Sans", 0));
  boxid other = box(1, xt::kContentNone, 0, 160, 10, 170);
  // Grouping comes after numbering and filling, so the member has to be found inside the group
  // with its number intact.
  ASSERT_NE(xt::groupBoxes({m, other}), nullptr);
  const std::int32_t bold = xt::addCharStyleSheet(xt::styleSheetsForDoc(doc), u"Bold",
                                                  attrs(u"DejaVu Sans", xt::kStyleBold));
  ASSERT_GE(bold, 0);
  ActionData ad;
  setupRun(ad, {row({{"Name", "Q"}}), row({{"Name", "R"}})}, "Default");
  // Results name the sheet for the first record, none for the second, and
  // an unknown sheet for a third.
  ad.rules = std::make_shared<const RuleResults>(
      RuleResults{{"Greeting", {{"Hi", "Bold"}, {"Yo"}, {"Hey", "Missing"}}}});

  // Pairs are not merged: three numbered boxes with the same font and style give three equal
  // entries. The one known sheet name adds the bold pair, while "Missing" and the result without a
  // sheet add nothing.
  const auto pairs = usedStylePairs(ad);
  const std::pair<std::int16_t, std::int16_t> plain{xt::fontIdForName(u"DejaVu Sans"), 0};
  const std::pair<std::int16_t, std::int16_t> boldPair{plain.first, xt::kStyleBold};
  EXPECT_EQ(pairs,
            (std::vector<std::pair<std::int16_t, std::int16_t>>{plain, plain, plain, boldPair}));
  // The texts of the rule results count together with the values. "Hey" supplies "e" and "y"
  // although it belongs to a third result and there are two records. The static "x" and "z" of the
  // boxes are absent.
  const std::u16string used = usedCharacters(ad);
  EXPECT_EQ(used, u"HQRYeioy\uFB00\uFB01\uFB02\uFB03\uFB04\uFB05\uFB06");

  boxid page = addPageWithUsedCharacters(ad);
  // The page repeats the whole set once per pair, so four pairs give four copies, the equal ones
  // included.
  EXPECT_EQ(xt::storyText(xt::storyOfBox(page)), used + used + used + used);
}

TEST_F(UsedCharactersTest, NoNumberedBoxNoRuleStyleGivesAnEmptyBoxOnTheNewPage) {
  makeDoc(2);
  textBox(1, "plain", 0);
  ActionData ad;
  setupRun(ad, names({"Ann"}), "Default");
  boxid page = addPageWithUsedCharacters(ad);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(xt::pageCount(doc), 3);
  EXPECT_EQ(xt::pageOfBox(page), 3);
  // The record does hold characters, but without a font and style pair there is nothing to set
  // them in.
  EXPECT_EQ(xt::getStoryLen(xt::storyOfBox(page)), 0);
  // Even an empty box covers the full page.
  const xt::fixedrect bounds = xt::boxBounds(page);
  EXPECT_EQ(bounds.right - bounds.left, xt::pageWidth(doc));
  EXPECT_EQ(bounds.bottom - bounds.top, xt::pageHeight(doc));
}

// A merge text's tab leader draws its fill character in the text's font;
// a box that is not numbered does not count.
TEST_F(UsedCharactersTest, LeaderFillCharactersOfMergeTextsCount) {
  makeDoc(1);
  boxid merge = textBox(1, "<<Name>>\t<<Price>>", 1);
  boxid fixed = textBox(1, "a\tb", 0, 100, 140);
  xt::ParaAttrs leaders;
  xt::TabStop stop;
  stop.position = xt::toFixed(100);
  stop.fill = u'\u00B7';
  leaders.tabs = {stop};
  ASSERT_EQ(xt::applyParaAttrs(xt::storyOfBox(merge), 0, 0, leaders), xt::kNoErr);
  // The same tab stop is reused with another fill character for the box without a number, so the
  // two boxes differ in their leader and in being numbered.
  leaders.tabs[0].fill = u'_';
  ASSERT_EQ(xt::applyParaAttrs(xt::storyOfBox(fixed), 0, 0, leaders), xt::kNoErr);
  ActionData ad;
  setupRun(ad, names({"Tea"}), "Default");
  const std::u16string used = usedCharacters(ad);
  EXPECT_NE(used.find(u'\u00B7'), std::u16string::npos);
  EXPECT_EQ(used.find(u'_'), std::u16string::npos);
}

TEST_F(UsedCharactersTest, UnitsOutsideTheBasicPlaneGiveTheirSurrogates) {
  makeDoc(1);
  ActionData ad;
  setupRun(ad, names({"\xF0\x9F\x98\x80"}), "Default");  // U+1F600
  // U+1F600 minus 0x10000 is 0xF600. Its upper ten bits, 0x3D, give 0xD83D and its lower ten,
  // 0x200, give 0xDE00. The set holds these as two separate units.
  const std::u16string used = usedCharacters(ad);
  EXPECT_NE(used.find(u'\xD83D'), std::u16string::npos);
  EXPECT_NE(used.find(u'\xDE00'), std::u16string::npos);
}

}  // namespace
