// The pieces the database readers share: the streaming record builder, real
// numbers as text and picture blobs as files.

#include "data/DatabaseParts.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "support/Log.h"
#include "support/Paths.h"

namespace {

// Rows read before the room for the expected ones is reserved.
constexpr std::size_t kSampleRows = 1000;

// Asks for large pages over the whole 2 MB pages of a buffer reserved for
// a large result: a few hundred megabytes are then faulted in 512 times
// less often. Only advice; where the system does not take it nothing
// changes.
void adviseLargePages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t kLarge = 2u << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kLarge - 1) & ~(kLarge - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kLarge - 1);
  if (last > first)
    ::madvise(reinterpret_cast<void*>(first), static_cast<std::size_t>(last - first),
              MADV_HUGEPAGE);
}

}  // namespace

RecordBuilder::RecordBuilder(const std::vector<std::string>& columns)
    : columns_(columns), store_(std::make_shared<RowStore>()) {
  std::unordered_map<std::string, std::uint32_t> slotOfName;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    const std::string& name = columns_[c];
    if (name.empty()) {
      slotOfColumn_.push_back(-1);
      direct_ = false;
      continue;
    }
    auto [it, fresh] = slotOfName.emplace(name, static_cast<std::uint32_t>(names_.size()));
    if (fresh)
      names_.push_back(name);
    else
      direct_ = false;
    slotOfColumn_.push_back(it->second);
  }
  slotCount_ = static_cast<std::uint32_t>(names_.size());
  if (!direct_) pending_.resize(slotCount_);
}

void RecordBuilder::add(std::string_view value) {
  const std::size_t c = column_++;
  if (c >= slotOfColumn_.size()) return;
  if (direct_) {
    store_->text += value;
    store_->ends.push_back(static_cast<std::uint32_t>(
        std::min<std::uint64_t>(store_->text.size() - rowStart_, RowStore::kMaxRowBytes + 1)));
    return;
  }
  const std::int64_t slot = slotOfColumn_[c];
  if (slot >= 0) pending_[static_cast<std::size_t>(slot)].assign(value);
}

void RecordBuilder::endRow() {
  RowStore& store = *store_;
  if (!direct_) {
    for (std::uint32_t s = 0; s < slotCount_; ++s) {
      store.text += pending_[s];
      pending_[s].clear();
      store.ends.push_back(static_cast<std::uint32_t>(
          std::min<std::uint64_t>(store.text.size() - rowStart_, RowStore::kMaxRowBytes + 1)));
    }
  } else {
    // A row that had fewer values than columns (never from a database, but
    // the store must stay whole): the rest are empty.
    for (std::size_t c = column_; c < slotOfColumn_.size(); ++c)
      store.ends.push_back(static_cast<std::uint32_t>(store.text.size() - rowStart_));
  }
  column_ = 0;
  if (store.text.size() - rowStart_ > RowStore::kMaxRowBytes) {
    MyLog("database: a record holds more than %lld bytes; it is left out",
          static_cast<long long>(RowStore::kMaxRowBytes));
    store.text.resize(rowStart_);
    store.ends.resize(rowFirstEnd_);
    return;
  }
  rows_.push_back(RowStore::makeRow(store_, rowStart_, rowFirstEnd_));
  rowStart_ = store.text.size();
  rowFirstEnd_ = store.ends.size();
  if (rows_.size() == kSampleRows && expected_ > 2 * kSampleRows) {
    // Room for the expected rows, by the size of the first ones, with a
    // little to spare; capped so that a wild estimate asks for no more
    // than a few gigabytes of address space (which is only touched as used).
    const std::uint64_t rows = std::min<std::uint64_t>(expected_ + expected_ / 16, 200'000'000);
    // Later rows tend to be longer (growing numbers): half again for them.
    const std::uint64_t bytes = store.text.size() * 3 / 2 / kSampleRows + 1;
    try {
      store.text.reserve(
          static_cast<std::size_t>(std::min<std::uint64_t>(rows * bytes, 4ull << 30)));
      store.ends.reserve(static_cast<std::size_t>(rows * slotCount_));
      rows_.reserve(static_cast<std::size_t>(rows));
      adviseLargePages(store.text.data(), store.text.capacity());
      adviseLargePages(store.ends.data(), store.ends.capacity() * sizeof(std::uint32_t));
      adviseLargePages(rows_.data(), rows_.capacity() * sizeof(RowMapping));
    } catch (const std::exception&) {
      // No room at once: the store grows as it goes.
    }
  }
}

void RecordBuilder::finish(std::vector<RowMapping>& rows, std::vector<std::string>& keys) {
  std::vector<std::uint32_t> slots(names_.size());
  for (std::uint32_t i = 0; i < slots.size(); ++i) slots[i] = i;
  store_->setNames(names_, std::move(slots));
  // No shrinking to fit: that would copy the whole store once more, and
  // room reserved but never written holds no memory.
  if (rows.empty())
    rows = std::move(rows_);
  else
    for (auto& r : rows_) rows.push_back(std::move(r));
  rows_ = {};
  keys.clear();
  for (const auto& c : columns_)
    if (!c.empty()) keys.push_back(c);
}

std::string shortestRealText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return {};
  return std::string(buf, end);
}

namespace {

// The file extension of a picture by its first bytes; null for anything else.
const char* pictureExtension(std::string_view b) {
  auto starts = [&](std::string_view p) { return b.substr(0, p.size()) == p; };
  if (starts("\x89PNG\r\n\x1A\n")) return "png";
  if (starts("\xFF\xD8\xFF")) return "jpg";
  if (starts("GIF87a") || starts("GIF89a")) return "gif";
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return "tif";
  if (starts("BM") && b.size() > 14) return "bmp";
  if (starts("RIFF") && b.size() >= 12 && b.substr(8, 4) == "WEBP") return "webp";
  if (starts("%PDF-")) return "pdf";
  const std::string_view head = b.substr(0, 512);
  if ((starts("<svg") || starts("<?xml")) && head.find("<svg") != std::string_view::npos)
    return "svg";
  return nullptr;
}

// 64-bit FNV-1a: names a blob's file by its bytes.
std::uint64_t contentHash(std::string_view b) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : b) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace

std::string pictureFileForBlob(std::string_view bytes) {
  const char* ext = pictureExtension(bytes);
  if (!ext) return {};
  const std::string folder = privateTemporarySubfolder("database-pictures");
  if (folder.empty()) {
    MyLog("database: no folder for the pictures of blobs");
    return {};
  }
  char name[64];
  std::snprintf(name, sizeof name, "%016llx-%zu.%s",
                static_cast<unsigned long long>(contentHash(bytes)), bytes.size(), ext);
  const std::string path = folder + "/" + name;
  // Written once: the same bytes (another record, a reload) find their file.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) == bytes.size())
    return path;
  int error = 0;
  if (!writePrivateFile(path, bytes, &error)) {
    MyLog("database: cannot write %@: %@", path, std::strerror(error));
    return {};
  }
  return path;
}
