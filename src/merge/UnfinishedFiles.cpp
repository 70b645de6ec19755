#include "merge/UnfinishedFiles.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

// A slot is read by a signal handler: the flag says whether its path is
// complete, and is cleared before the path changes.
struct Slot {
  std::atomic<bool> live{false};
  char path[4096] = {};
};
Slot sSlots[kMaxUnfinished];

}  // namespace

void addUnfinishedFile(const std::string& path) {
  if (path.empty() || path.size() >= sizeof(Slot::path)) return;
  for (Slot& s : sSlots)
    if (s.live.load() && path == s.path) return;
  for (Slot& s : sSlots) {
    if (s.live.load()) continue;
    std::memcpy(s.path, path.c_str(), path.size() + 1);
    s.live.store(true);
    return;
  }
}

void removeUnfinishedEntry(const std::string& path) {
  for (Slot& s : sSlots)
    if (s.live.load() && path == s.path) s.live.store(false);
}

void removeUnfinishedFiles() {
  for (Slot& s : sSlots)
    if (s.live.exchange(false)) ::unlink(s.path);
}
