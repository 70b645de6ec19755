// Placeholder filling over arbitrary story text: the text model must never
// crash, read outside the story or leave a trailing return, whatever the
// markers, returns, "#" keys, separators and line-end characters do.
//
// Input: one byte of options (bit 0 keeps empty paragraphs, bits 1-2 the
// first record), then the story text as UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "data/RowMapping.h"
#include "merge/MyTextModel.h"
#include "support/Strings.h"
#include "xt/XT.h"

namespace {

struct Fixture {
  Fixture() {
    xt::resetHost();
    xt::newProject();
    doc = xt::xtGetCurDocRef();
    xt::StyleSheetsRef sheets = xt::styleSheetsForDoc(doc);
    xt::CharAttrs bold;
    bold.typeStyle = xt::kStyleBold;
    auto ids = std::make_shared<CharStyleIds>();
    (*ids)["Bold"] = xt::addCharStyleSheet(sheets, u"Bold", bold);
    (*ids)["Gone"] = -1;
    sCharStyleIds = ids;
    sStyleSheets = sheets;
    auto rules = std::make_shared<RuleResults>();
    (*rules)["R"] = {{"r0"}, {"r1", "Bold"}, {}};
    (*rules)["Name"] = {{"hidden"}, {"hidden"}, {"hidden"}};
    sRuleResults = rules;
    rows = {
        RowMapping::withEntries({{"Name", "A"}, {"#Name", "Bold"}, {"City", ""}}),
        RowMapping::withEntries({{"Name", "B \xF0\x9F\x98\x80"}, {"#Name", "Gone"}, {"x", "<<"}}),
        RowMapping::withEntries({{"Name", ""}, {";", "semi"}, {"#", "hash"}})};
    story = xt::newStory(xt::storyCollectionForDoc(doc));
  }
  xt::DocRef doc = -1;
  std::vector<RowMapping> rows;
  xt::StoryRef story = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  if (size == 0 || size > 4096) return 0;
  const std::uint8_t options = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  xt::clearStory(fixture.story, -1);
  xt::insertStoryChars(fixture.story, 0, utf16FromUTF8(text));
  const std::int64_t row = (options >> 1) & 3;  // 3 lies past the rows
  processTextModel(fixture.story, fixture.rows, row, !(options & 1));
  const std::int32_t length = xt::getStoryLen(fixture.story);
  if (row < 3 && length > 0 && xt::getStoryChars(fixture.story, length - 1, 1)[0] == u'\r')
    std::abort();
  return 0;
}
