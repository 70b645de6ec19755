#include "merge/LongValues.h"

#include <algorithm>

#include "base/Utf.h"
#include "xt/XT.h"

std::int64_t textRoomForDoc(DocRef doc) {
  if (xt::pageCount(doc) <= 0) return 0;
  return std::max<std::int64_t>(0, xt::kMaxStoryChars - xt::textUnitsOfLayout(doc));
}

std::vector<LongValue> valuesTooLongToMerge(const std::vector<RowMapping>& rows,
                                            const std::vector<std::string>& keys,
                                            std::int64_t room) {
  std::vector<LongValue> out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (const std::string& key : keys) {
      const std::optional<std::string_view> value = rows[r].valueForKey(key);
      if (!value || static_cast<std::int64_t>(value->size()) <= room) continue;
      std::int64_t units = 0;
      // As the text model converts it: a code point above U+FFFF takes two
      // units, a byte of no valid sequence one (U+FFFD).
      for (std::size_t i = 0; i < value->size();) {
        const char32_t c = base::decodeUTF8(*value, i);
        units += c > 0xFFFF && c <= 0x10FFFF ? 2 : 1;
      }
      if (units > room) out.push_back({static_cast<std::int64_t>(r), key, units});
    }
  }
  return out;
}
