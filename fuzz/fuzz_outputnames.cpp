// File names of split output and copies values from data: whatever a
// record holds, the name of its file must stay one safe name in the output
// folder with nothing invisible in it, and a copies value is a number in
// range or none.
//
// Input: a name pattern and a record value, separated by the first NUL byte.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/Utf.h"
#include "merge/ActionData.h"
#include "merge/CopiesColumn.h"
#include "merge/SplitOutput.h"
#include "support/Strings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view pattern = input.substr(0, nul);
  const std::string_view value = nul == std::string_view::npos ? "" : input.substr(nul + 1);

  ActionData ad;
  ad.rows.push_back(RowMapping::withEntries({{"Name", std::string(value)}}));
  const std::string name = safeFileName(fileNameFromPattern(pattern, ad, 0));
  if (name.size() > kMaxPartNameBytes) std::abort();
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) std::abort();
  if (!name.empty() && (name[0] == '.' || name[0] == '-' || name[0] == ' ')) std::abort();
  if (!isValidUTF8(name)) std::abort();
  // No control character and no invisible bidi, zero-width or byte-order mark.
  for (std::size_t i = 0; i < name.size();) {
    const char32_t c = base::decodeUTF8(name, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
        (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF)
      std::abort();
  }

  if (auto n = copiesForValue(value); n && (*n < 0 || *n > kMaxCopiesPerRecord)) std::abort();
  return 0;
}
