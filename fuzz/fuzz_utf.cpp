// The text codec on arbitrary bytes: the validating and the lossy forms must
// agree wherever the input is valid, the lossy forms must always give valid
// text, and the fast validator must agree with decoding one step at a time.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/Utf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // UTF-8 in.
  std::size_t firstBad = std::string_view::npos;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t at = i;
    if (base::decodeUTF8(bytes, i) == base::kInvalidCodePoint && firstBad == std::string_view::npos)
      firstBad = at;
  }
  const bool valid = firstBad == std::string_view::npos;
  if (base::isValidUTF8(bytes) != valid || base::firstInvalidUTF8(bytes) != firstBad) std::abort();
  const auto strict = base::utf16FromUTF8(bytes);
  const std::u16string lossy = base::utf16FromUTF8Lossy(bytes);
  if (strict.has_value() != valid || (strict && *strict != lossy)) std::abort();
  const std::string clean = base::utf8Lossy(bytes);
  if (!base::isValidUTF8(clean) || (valid && clean != bytes)) std::abort();
  if (base::utf8FromUTF16(lossy) != clean) std::abort();
  if (!base::isValidUTF8(base::utf8FromCESU8Lossy(bytes))) std::abort();

  // The same bytes as UTF-16 units.
  std::u16string units(size / 2, u'\0');
  for (std::size_t k = 0; k < units.size(); ++k)
    units[k] = static_cast<char16_t>(data[2 * k] | (data[2 * k + 1] << 8));
  const std::string utf8 = base::utf8FromUTF16Lossy(units);
  if (!base::isValidUTF8(utf8)) std::abort();
  if (const auto exact = base::utf8FromUTF16(units)) {
    if (*exact != utf8 || base::utf16FromUTF8(*exact) != units) std::abort();
  }
  return 0;
}
