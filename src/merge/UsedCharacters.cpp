#include "merge/UsedCharacters.h"

#include "merge/BoxWalk.h"
#include "meta/Metadata.h"
#include "support/Strings.h"

namespace {

// The size of the text on the page: 6 points in 16.16.
constexpr std::int32_t kUsedCharSize = 0x60000;
constexpr char16_t kFirstLigature = 0xFB00;
constexpr char16_t kLastLigature = 0xFB06;

// A flat table of 65536 units, one per UTF-16 code unit: marking stores the
// unit at its own place, so the table compacts in place into the text.
class UnitSet {
 public:
  UnitSet() : units_(0x10000, u'\0') {}
  void mark(std::string_view utf8) {
    // ASCII needs no decoding; everything else goes through the one codec.
    bool ascii = true;
    for (unsigned char c : utf8) {
      if (c >= 0x80) {
        ascii = false;
        break;
      }
      units_[c] = char16_t(c);
    }
    if (!ascii)
      for (char16_t u : utf16FromUTF8(utf8)) units_[u] = u;
  }
  void mark(char16_t u) { units_[u] = u; }
  // The marked units from U+0020 up, ascending; the set is used up.
  std::u16string take() {
    std::size_t n = 0;
    for (std::size_t u = 0x20; u < units_.size(); ++u)
      if (units_[u]) units_[n++] = units_[u];
    units_.resize(n);
    return std::move(units_);
  }

 private:
  std::u16string units_;
};

}  // namespace

std::u16string usedCharacters(const ActionData& ad) {
  UnitSet set;
  for (const RowMapping& row : ad.rows)
    row.forEachEntry([&](std::string_view, std::string_view value) { set.mark(value); });
  for (char16_t u = kFirstLigature; u <= kLastLigature; ++u) set.mark(u);
  // Tab leaders of the merge texts' paragraphs: their fill characters are
  // drawn in the texts' fonts wherever a merged value moves a tab.
  EnumRunBoxes(ad.docRef, [&](boxid& box) {
    if (isTextFrame(box) && frameNumberForFrame(box) > 0)
      for (const xt::ParaRun& para : xt::storyParagraphs(storyForFrame(box)))
        for (const xt::TabStop& tab : para.attrs.tabs)
          if (tab.fill >= 0x20) set.mark(tab.fill);
    return true;
  });
  if (ad.rules)
    for (const auto& [name, results] : *ad.rules)
      for (const RuleValue& value : results)
        if (!value.empty()) set.mark(value.front());
  return set.take();
}

std::vector<std::pair<std::int16_t, std::int16_t>> usedStylePairs(const ActionData& ad) {
  std::vector<std::pair<std::int16_t, std::int16_t>> pairs;
  DocRef doc = ad.docRef;
  if (xt::StoryCollectionRef collection = xt::storyCollectionForDoc(doc)) {
    std::vector<std::int32_t> ids;
    EnumRunBoxes(doc, [&](boxid& box) {
      if (isTextFrame(box) && frameNumberForFrame(box) > 0)
        for (const xt::AttrRun& run : xt::storyAttrRuns(storyForFrame(box)))
          ids.push_back(run.attrId);
      return true;
    });
    for (std::int32_t id : ids)
      if (std::optional<xt::CharAttrs> attrs = xt::charAttrsById(collection, id))
        pairs.emplace_back(attrs->font, attrs->typeStyle);
  }
  if (ad.rules) {
    xt::StyleSheetsRef sheets = xt::styleSheetsForDoc(doc);
    for (const auto& [name, results] : *ad.rules)
      for (const RuleValue& value : results) {
        if (value.size() < 2) continue;
        std::int32_t id = xt::charStyleIdForName(sheets, utf16FromUTF8(value[1]));
        if (id < 0) continue;
        if (std::optional<xt::CharStyleSheet> sheet = xt::charStyleSheet(sheets, id))
          pairs.emplace_back(sheet->attrs.font, sheet->attrs.typeStyle);
      }
  }
  return pairs;
}

boxid addPageWithUsedCharacters(ActionData& ad) {
  DocRef doc = ad.docRef;
  const std::int16_t n = pageCntForDoc(doc);
  xt::insertPages(doc, n, 1);

  // A text box covering the whole new page, in its spread's coordinates.
  const fixedrect page = xt::pageRectInSpread(doc, std::int16_t(n + 1));
  fixedrect bounds;
  bounds.top = page.top;
  bounds.left = page.left;
  bounds.bottom = page.top + xt::pageHeight(doc);
  bounds.right = page.left + xt::pageWidth(doc);
  xt::BoxSpecRef spec = xt::newBoxSpec(doc, xt::kContentText, 5);
  xt::setBoxSpecBounds(spec, bounds);
  boxid box = xt::createBox(spec, spreadCntForDoc(doc));
  xt::disposeBoxSpec(spec);
  if (!box) return nullptr;
  xtSetCurBox(box);

  const std::u16string used = usedCharacters(ad);
  const auto pairs = usedStylePairs(ad);
  StoryRef story = storyForFrame(box);
  for (const auto& [font, style] : pairs) {
    const std::int32_t pos = getStoryLen(story);
    xt::insertStoryChars(story, pos, used);
    xt::setStorySelection(story, pos, pos + std::int32_t(used.size()));
    xt::setSelectionCharAttr(1, font);
    xt::setSelectionCharAttr(2, style);
    xt::setSelectionCharAttr(3, kUsedCharSize);
  }
  return box;
}
