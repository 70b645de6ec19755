#pragma once
// One record of a table: a map from column name to text.
//
// The values a reader delivers are not kept as one string per value. A
// reader fills a RowStore: one byte buffer holding the values of all its
// rows back to back, one offset per value, and one list of entry names
// shared by every row. A RowMapping is a small view into that store plus
// optional extra entries of its own (picture paths, computed columns), so a
// million records of ten columns cost a million small objects and ten
// million offsets, not ten million strings and ten million copies of names.
//
// Lifetime: rows share ownership of their store. A row (and every copy of
// it) stays valid as long as it lives, also after its table was re-read or
// destroyed: the store goes when the last row viewing it goes. A store is
// never changed once its rows are handed out. A default-constructed
// RowMapping has no store and holds only its own entries.
//
// Texts are UTF-8. Views returned by the lookups stay valid while the row
// lives and is not changed (setValueForKey).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class RowStore;

class RowMapping {
 public:
  RowMapping() = default;
  RowMapping(const RowMapping& other);
  RowMapping& operator=(const RowMapping& other);
  RowMapping(RowMapping&&) noexcept = default;
  RowMapping& operator=(RowMapping&&) noexcept = default;

  // A mapping of its own from pairs; a later pair of the same key wins.
  static RowMapping withEntries(const std::vector<std::pair<std::string, std::string>>& entries);

  // The value for the key, or none when the row has no such entry.
  std::optional<std::string_view> valueForKey(std::string_view key) const;
  // The value for the key, or the fallback when the row has no such entry.
  std::string_view stringForKey(std::string_view key, std::string_view fallback = {}) const;
  bool containsKey(std::string_view key) const;

  // Adds the entry or replaces the value of an existing one (stored values
  // are shadowed, not rewritten). Entries added to a row that are not among
  // its stored names come after them in iteration order, in the order added.
  void setValueForKey(std::string_view key, std::string value);

  // Number of entries.
  std::size_t count() const;
  bool empty() const { return count() == 0; }

  // Calls f(key, value) for every entry: the stored entries in the order
  // their names first occur in the source's header, then the added ones.
  template <typename F>
  void forEachEntry(F&& f) const {
    forEachStored([&](std::string_view k, std::string_view v) { f(k, v); });
    if (extras_)
      for (const auto& e : *extras_)
        if (!e.shadowsStored) f(std::string_view(e.key), std::string_view(e.value));
  }

  // Every entry as pairs, in iteration order (tests, logs).
  std::vector<std::pair<std::string, std::string>> entries() const;
  // Keys in iteration order.
  std::vector<std::string> allKeys() const;

  // "{Name = "Bob"; City = "Paris"}" for the log.
  std::string description() const;

  // Same entries with the same values, whatever their order or storage.
  bool operator==(const RowMapping& other) const;

 private:
  friend class RowStore;
  struct Extra {
    std::string key;
    std::string value;
    bool shadowsStored = false;  // the key is one of the store's names
  };

  template <typename F>
  void forEachStored(F&& f) const;
  const Extra* findExtra(std::string_view key) const;

  std::shared_ptr<const RowStore> store_;
  std::uint64_t start_ = 0;     // first value byte in the store's text
  std::uint64_t firstEnd_ = 0;  // this row's first entry in the store's ends
  std::unique_ptr<std::vector<Extra>> extras_;
};

// The values of the rows one reader call produced. The rows that view it own
// it together. Not for use outside src/data, except through RowMapping.
class RowStore {
 public:
  // Bit set in an end offset when that entry is absent from the row (a
  // workbook row shorter than its header).
  static constexpr std::uint32_t kAbsent = 0x80000000u;
  // Largest byte length of one row's values.
  static constexpr std::uint64_t kMaxRowBytes = 0x7FFFFFFFu;

  // Sets the entry names: distinct, non-empty, in first-occurrence order,
  // each with the slot (position among a row's values) it reads.
  void setNames(std::vector<std::string> names, std::vector<std::uint32_t> slots);
  std::uint32_t slotCount() const { return slotCount_; }
  const std::vector<std::string>& names() const { return names_; }
  // Slot of a name, or -1.
  std::int64_t slotForName(std::string_view name) const;

  // Value bytes, row after row. Writers append or write in place.
  std::string text;
  // Per row slotCount() end offsets relative to the row's start, each the
  // end of that slot's value (the value begins where the previous slot's
  // ends, or at the row's start); kAbsent marks a missing entry.
  std::vector<std::uint32_t> ends;

  // A row viewing the slot values of the store that begin at text[start]
  // and whose end offsets begin at ends[firstEnd]; it shares the store.
  static RowMapping makeRow(const std::shared_ptr<const RowStore>& store, std::uint64_t start,
                            std::uint64_t firstEnd);

  // The value of slot s of a row, or none when absent.
  std::optional<std::string_view> value(const RowMapping& row, std::uint32_t slot) const {
    std::uint32_t e = ends[row.firstEnd_ + slot];
    if (e & kAbsent) return std::nullopt;
    std::uint32_t b = slot == 0 ? 0 : (ends[row.firstEnd_ + slot - 1] & ~kAbsent);
    return std::string_view(text.data() + row.start_ + b, e - b);
  }

 private:
  std::vector<std::string> names_;
  std::vector<std::uint32_t> slotOfName_;
  std::uint32_t slotCount_ = 0;
  // name -> index into names_; views into names_, which never changes after setNames.
  std::vector<std::pair<std::string_view, std::uint32_t>> sorted_;
  friend class RowMapping;
};

template <typename F>
void RowMapping::forEachStored(F&& f) const {
  if (!store_) return;
  const auto& names = store_->names_;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string_view k = names[i];
    if (extras_) {
      if (const Extra* e = findExtra(k)) {
        f(k, std::string_view(e->value));
        continue;
      }
    }
    if (auto v = store_->value(*this, store_->slotOfName_[i])) f(k, *v);
  }
}
