/*
 * Looks up, changes, walks, compares and prints rows that share one store. A lookup tries the
 * row's own extras first, then turns the key into a slot through the store and reads that slot's
 * bytes. Writes go only to the extras, so rows viewing the same store do not affect each other.
 * Counting, listing, printing and comparing all go through forEachEntry and so agree on which
 * entries exist.
 */
#include "data/RowMapping.h"

#include <algorithm>
#include <map>

// RowStore

void RowStore::setNames(std::vector<std::string> names, std::vector<std::uint32_t> slots) {
  names_ = std::move(names);
  slotOfName_ = std::move(slots);
  slotCount_ = 0;
  // One past the highest slot used, not the number of names: slots 0 and 2 give 3, so unnamed
  // slots still take up an end offset in each row.
  for (auto s : slotOfName_) slotCount_ = std::max(slotCount_, s + 1);
  sorted_.clear();
  sorted_.reserve(names_.size());
  // The views point into names_, so this must follow the move above, and names_ must stay
  // unchanged afterwards.
  for (std::uint32_t i = 0; i < names_.size(); ++i) sorted_.emplace_back(names_[i], i);
  std::sort(sorted_.begin(), sorted_.end());
}

std::int64_t RowStore::slotForName(std::string_view name) const {
  if (names_.size() <= 16) {
    // Few names: compare length and last byte before the bytes.
    for (std::size_t i = 0; i < names_.size(); ++i) {
      const std::string& n = names_[i];
      // The size and empty tests come first because back() on an empty string is undefined.
      if (n.size() == name.size() && !n.empty() && n.back() == name.back() && n == name)
        return slotOfName_[i];
    }
    return -1;
  }
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), name,
                             [](const auto& e, std::string_view n) { return e.first < n; });
  // lower_bound gives the first name not less than the key, which may be a different name.
  if (it == sorted_.end() || it->first != name) return -1;
  return slotOfName_[it->second];
}

RowMapping RowStore::makeRow(const std::shared_ptr<const RowStore>& store, std::uint64_t start,
                             std::uint64_t firstEnd) {
  RowMapping row;
  row.store_ = store;
  row.start_ = start;
  row.firstEnd_ = firstEnd;
  return row;
}

// RowMapping

RowMapping::RowMapping(const RowMapping& other)
    : store_(other.store_), start_(other.start_), firstEnd_(other.firstEnd_) {
  if (other.extras_) extras_ = std::make_unique<std::vector<Extra>>(*other.extras_);
}

RowMapping& RowMapping::operator=(const RowMapping& other) {
  if (this != &other) {
    // The copy is complete before this row changes, so an allocation failure leaves it as it was.
    RowMapping copy(other);
    *this = std::move(copy);
  }
  return *this;
}

RowMapping RowMapping::withEntries(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  RowMapping row;
  for (const auto& [k, v] : entries) row.setValueForKey(k, v);
  return row;
}

const RowMapping::Extra* RowMapping::findExtra(std::string_view key) const {
  if (!extras_) return nullptr;
  for (const auto& e : *extras_)
    if (e.key == key) return &e;
  return nullptr;
}

std::optional<std::string_view> RowMapping::valueForKey(std::string_view key) const {
  // An extra wins even where the store marks the entry absent.
  if (const Extra* e = findExtra(key)) return std::string_view(e->value);
  if (!store_) return std::nullopt;
  std::int64_t slot = store_->slotForName(key);
  if (slot < 0) return std::nullopt;
  return store_->value(*this, static_cast<std::uint32_t>(slot));
}

std::string_view RowMapping::stringForKey(std::string_view key, std::string_view fallback) const {
  auto v = valueForKey(key);
  return v ? *v : fallback;
}

bool RowMapping::containsKey(std::string_view key) const { return valueForKey(key).has_value(); }

void RowMapping::setValueForKey(std::string_view key, std::string value) {
  if (!extras_) extras_ = std::make_unique<std::vector<Extra>>();
  for (auto& e : *extras_)
    if (e.key == key) {
      e.value = std::move(value);
      return;
    }
  // Tests the name, not the value: an entry absent from this row still counts as stored, because
  // forEachStored then yields the extra at that name's position. Without the flag forEachEntry
  // would report it twice.
  bool stored = store_ && store_->slotForName(key) >= 0;
  extras_->push_back(Extra{std::string(key), std::move(value), stored});
}

std::size_t RowMapping::count() const {
  std::size_t n = 0;
  // Entries must be walked, since absent ones are skipped and differ from row to row.
  forEachEntry([&](std::string_view, std::string_view) { ++n; });
  return n;
}

std::vector<std::pair<std::string, std::string>> RowMapping::entries() const {
  std::vector<std::pair<std::string, std::string>> out;
  forEachEntry([&](std::string_view k, std::string_view v) { out.emplace_back(k, v); });
  return out;
}

std::vector<std::string> RowMapping::allKeys() const {
  std::vector<std::string> out;
  forEachEntry([&](std::string_view k, std::string_view) { out.emplace_back(k); });
  return out;
}

std::string RowMapping::description() const {
  std::string out = "{";
  bool first = true;
  forEachEntry([&](std::string_view k, std::string_view v) {
    if (!first) out += "; ";
    first = false;
    out.append(k);
    out += " = \"";
    for (char c : v) {
      if (c == '"' || c == '\\') out += '\\';
      if (c == '\r') {
        out += "\\r";
        continue;
      }
      if (c == '\n') {
        out += "\\n";
        continue;
      }
      out += c;
    }
    out += '"';
  });
  out += "}";
  return out;
}

bool RowMapping::operator==(const RowMapping& other) const {
  // Maps order both sides by key, so iteration order drops out of the comparison.
  std::map<std::string_view, std::string_view> a, b;
  forEachEntry([&](std::string_view k, std::string_view v) { a.emplace(k, v); });
  other.forEachEntry([&](std::string_view k, std::string_view v) { b.emplace(k, v); });
  return a == b;
}
