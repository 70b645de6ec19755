// The delimited-text tokenizer and record building on any bytes: the first
// byte picks the separator, the rest is the text. The records must match a
// naive reader written straight from the rules; the clipboard pre-pass must
// give text that reads back with the same number of fields per line; read in
// parts, the text must give the same table or be refused.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "../tests/data/ReferenceReader.h"
#include "data/DelimitedParts.h"
#include "data/MyTabData.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char seps[] = {'\t', ',', ';', '"', '\r'};
  char sep = seps[data[0] % sizeof seps];
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  MyTabData table;
  table.setSeparator(std::string(1, sep));
  table.setupWithString(text);
  // Every row answers for every key; descriptions walk every entry.
  for (const auto& row : table.rows())
    for (const auto& k : table.keys())
      if (!row.valueForKey(k)) std::abort();
  (void)table.description();

  // The reference is quadratic: compare on small inputs with ordinary separators.
  if (text.size() <= 4096 && sep != '"' && sep != '\r') {
    reference::Table want = reference::table(reference::lines(text, sep));
    if (table.keys() != want.keys || table.numColsMismatch() != want.numColsMismatch ||
        table.rows().size() != want.rows.size())
      std::abort();
    for (std::size_t r = 0; r < want.rows.size(); ++r) {
      std::map<std::string, std::string> got;
      for (auto& [k, v] : table.rows()[r].entries()) got[k] = v;
      if (got != want.rows[r]) std::abort();
    }
  }

  // Read in parts, the text gives the same table or is refused.
  if (text.size() <= 65536) {
    MyTabData parts;
    parts.setSeparator(std::string(1, sep));
    if (setupWithStringInParts(parts, text, 2 + data[0] % 7, 2)) {
      if (parts.keys() != table.keys() || parts.numColsMismatch() != table.numColsMismatch() ||
          parts.rows().size() != table.rows().size())
        std::abort();
      for (std::size_t r = 0; r < table.rows().size(); ++r)
        if (parts.rows()[r].entries() != table.rows()[r].entries()) std::abort();
    } else if (!parts.rows().empty() || !parts.keys().empty()) {
      std::abort();
    }
  }

  // Workbook rows: split the text at CR into rows and at the separator into cells.
  std::vector<std::vector<std::string>> rows(1);
  rows.back().emplace_back();
  for (char c : text) {
    if (c == '\r') {
      rows.emplace_back();
      rows.back().emplace_back();
    } else if (c == sep) {
      rows.back().emplace_back();
    } else {
      rows.back().back() += c;
    }
  }
  MyTabData book;
  book.setupWithStrings(rows);
  for (const auto& row : book.rows()) (void)row.entries();

  if (auto quoted = stringWithQuotedStrings(text)) {
    MyTabData clip;
    clip.setSeparator("\t");
    clip.setupWithString(*quoted);
    // Below a header without quotes, every line the pre-pass kept reads back
    // as one record with the header's number of fields.
    std::string_view header = std::string_view(*quoted).substr(0, quoted->find('\r'));
    if (header.find('"') == std::string_view::npos && quoted->find('\0') == std::string::npos) {
      auto lines = static_cast<std::int64_t>(std::count(quoted->begin(), quoted->end(), '\r'));
      if (clip.numColsMismatch() || clip.numberOfRows() != lines) std::abort();
    }
  }
  return 0;
}
