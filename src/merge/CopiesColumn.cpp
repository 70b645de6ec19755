/*
 * Parses each row's copies value and builds a second row list, which replaces the table's rows
 * only after the last one is read. The repeated rows keep their copies column, so a second call
 * would multiply them again: 3 becomes 9.
 */
#include "merge/CopiesColumn.h"

#include <charconv>
#include <optional>
#include <utility>

std::optional<std::int64_t> copiesForValue(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // from_chars takes a minus sign itself, so "-0" would otherwise pass as 0.
  if (value.empty() || value.front() == '+' || value.front() == '-') return std::nullopt;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // Parsing stops at the first non-digit, so "2.5" leaves end short of the text and is refused.
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  if (n < 0 || n > kMaxCopiesPerRecord) return std::nullopt;
  return n;
}

std::vector<CopiesProblem> expandRowsByCopiesColumn(MyTabData& tabData, std::string_view column) {
  std::vector<CopiesProblem> problems;
  std::vector<RowMapping> expanded;
  expanded.reserve(tabData.rows().size());
  std::int64_t record = 0;
  for (RowMapping& row : tabData.rows()) {
    ++record;
    const std::optional<std::string_view> value = row.valueForKey(column);
    std::optional<std::int64_t> n = copiesForValue(value.value_or(""));
    if (!n) {
      problems.push_back({record, std::string(value.value_or(""))});
      n = 1;
    }
    // The move comes last because the copies read the row: 3 gives two copies and one move, 0
    // neither.
    for (std::int64_t i = 1; i < *n; ++i) expanded.push_back(row);
    if (*n > 0) expanded.push_back(std::move(row));
  }
  tabData.setRows(std::move(expanded));
  return problems;
}
