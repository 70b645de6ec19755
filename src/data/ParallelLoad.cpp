#include "data/ParallelLoad.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/ThreadPool.h"
#include "support/Files.h"
#include "support/Strings.h"

namespace data_load {

namespace {

constexpr std::size_t kPage = 4096;

// The start of part k of n over len bytes.
std::size_t partStart(std::size_t len, std::size_t k, std::size_t n) {
  return static_cast<std::size_t>(static_cast<unsigned __int128>(len) * k / n);
}

}  // namespace

std::size_t threadsFor(std::size_t bytes) {
  if (bytes < 2 * kMinPart) return 1;
  const std::size_t cores = base::TaskGroup::coreCount();
  return std::max<std::size_t>(1, std::min({bytes / kMinPart, cores, kMaxThreads}));
}

void runParts(std::size_t parts, const std::function<void(std::size_t)>& work,
              std::size_t threads) {
  base::forEachIndex(parts, threads == 0 ? parts : threads, work);
}

void prefault(void* p, std::size_t bytes) {
  if (bytes == 0) return;
  auto* base = static_cast<char*>(p);
  auto begin = (reinterpret_cast<std::uintptr_t>(base) + kPage - 1) & ~std::uintptr_t{kPage - 1};
  auto end = (reinterpret_cast<std::uintptr_t>(base) + bytes) & ~std::uintptr_t{kPage - 1};
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  const std::size_t parts = threadsFor(bytes);
  if (parts < 2) return;  // the writer faults them in as it goes
  runParts(parts, [&](std::size_t k) {
    volatile char* b = base + partStart(bytes, k, parts);
    volatile char* e = base + partStart(bytes, k + 1, parts);
    for (; b < e; b += kPage) *b = 0;
  });
}

bool readFileInParallel(const std::string& path, std::string& bytes) {
  bytes.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return readFileInto(path, bytes);
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const std::size_t size = regular ? static_cast<std::size_t>(st.st_size) : 0;
  const std::size_t parts = threadsFor(size);
  if (parts < 2) {
    ::close(fd);
    return readFileInto(path, bytes);  // its checks, messages and growth rules
  }
  bytes.reserve(size);
  prefault(bytes.data(), size);  // the string's own, not yet used storage
  bytes.resize(size);
  std::atomic<bool> complete{true};
  runParts(parts, [&](std::size_t k) {
    std::size_t b = partStart(size, k, parts);
    const std::size_t e = partStart(size, k + 1, parts);
    while (b < e) {
      ssize_t n = ::pread(fd, bytes.data() + b, e - b, static_cast<off_t>(b));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        complete = false;  // an error, or the file got shorter
        return;
      }
      b += static_cast<std::size_t>(n);
    }
  });
  char probe;
  const bool grew = ::pread(fd, &probe, 1, static_cast<off_t>(size)) > 0;
  ::close(fd);
  if (!complete || grew) return readFileInto(path, bytes);  // changed while read: again
  return true;
}

bool isValidUTF8InParallel(std::string_view bytes) {
  const std::size_t parts = threadsFor(bytes.size());
  if (parts < 2) return isValidUTF8(bytes);
  // Parts are cut before a byte that starts a character (not 10xxxxxx), so
  // each part of valid text is whole characters, and text is valid exactly
  // when every part is. Text with no such byte within four of a cut is not
  // valid anywhere near it; the sequential check then says so.
  std::vector<std::size_t> cut(parts + 1);
  cut[parts] = bytes.size();
  for (std::size_t k = 1; k < parts; ++k) {
    std::size_t c = partStart(bytes.size(), k, parts);
    std::size_t limit = std::min(bytes.size(), c + 4);
    while (c < limit && (static_cast<unsigned char>(bytes[c]) & 0xC0) == 0x80) ++c;
    if (c == limit && c < bytes.size()) return isValidUTF8(bytes);
    cut[k] = std::max(c, cut[k - 1]);
  }
  std::atomic<bool> valid{true};
  runParts(parts, [&](std::size_t k) {
    if (!isValidUTF8(bytes.substr(cut[k], cut[k + 1] - cut[k]))) valid = false;
  });
  return valid;
}

}  // namespace data_load
