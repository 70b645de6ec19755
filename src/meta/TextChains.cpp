// Cutting and relinking text chains.

#include "meta/TextChains.h"

#include <map>
#include <vector>

#include "meta/Metadata.h"
#include "xt/XT.h"

namespace {

// The number of chains the last cut found; only unlinkTextFrames sets it.
int sUnlinkedChains = 0;

// A text box without links is no head, so it is never numbered and relinking passes it by.
bool isChainHead(boxid box) {
  return isTextFrame(box) && xt::nextLinkedBox(box) && !xt::previousLinkedBox(box);
}

}  // namespace

int unlinkedChainCount() { return sUnlinkedChains; }

void unlinkTextFrames(DocRef doc, std::int16_t firstSpread, std::int16_t spreadCount) {
  // Reset before the early return below, so a cut that finds no chains also turns the next relink
  // into a no-op.
  sUnlinkedChains = 0;
  std::vector<boxid> heads;
  // The walk only collects heads; links are cut after it, so every box is judged by the chains as
  // they were.
  EnumBoxes(doc, firstSpread, spreadCount, [&heads](boxid& box) {
    if (isChainHead(box)) heads.push_back(box);
    return true;
  });
  if (heads.empty()) return;
  sUnlinkedChains = static_cast<int>(heads.size());

  long long n = 1;
  for (boxid head : heads) {
    setIntegerForNode(head, kFrameNum2Key, n);
    boxid before = head;
    // The link cut is the one leading into box, so box still knows its own next box when the loop
    // advances.
    for (boxid box = xt::nextLinkedBox(head); box; box = xt::nextLinkedBox(box)) {
      setIntegerForNode(box, kFrameNum2Key, ++n);
      xt::changeTextChain(before, nullptr, xt::kChainCut);
      before = box;
    }
    // The skipped number marks where the chain ended.
    n += 2;
  }
}

void relinkTextFrames(DocRef doc, std::int16_t firstSpread, std::int16_t spreadCount,
                      std::int32_t copies) {
  if (sUnlinkedChains == 0 || copies <= 0 || spreadCount <= 0) return;
  for (std::int32_t g = 0; g < copies; ++g) {
    // Computed in 64 bits because a late group can lie beyond the int16 spread numbers. With
    // firstSpread 1 and spreadCount 4, the groups start at 1, 5, 9.
    const long long first = firstSpread + static_cast<long long>(g) * spreadCount;
    if (first > INT16_MAX) break;
    // A fresh map per group, since all copies carry the same numbers and must not be linked to
    // each other.
    std::map<long long, boxid> numbered;
    EnumBoxes(doc, static_cast<std::int16_t>(first), spreadCount, [&numbered](boxid& box) {
      if (!isTextFrame(box)) return true;
      const long long n = integerForNode(box, kFrameNum2Key, 0);
      if (n > 0) {
        numbered.emplace(n, box);  // the first box visited keeps the number
        setIntegerForNode(box, kFrameNum2Key, 0);
      }
      return true;
    });
    // With numbers 1, 2, 3, 5, 6, the first pass links 1 to 3 and stops at the missing 4, so k
    // becomes 5. The second links 5 and 6, and k = 8 finds no box, which ends the group.
    for (long long k = 1;;) {
      auto it = numbered.find(k);
      if (it == numbered.end()) break;
      long long m = k + 1;
      for (auto next = numbered.find(m); next != numbered.end(); next = numbered.find(++m)) {
        xt::changeTextChain(it->second, next->second, xt::kChainLink);
        it = next;
      }
      k = m + 1;
    }
  }
}
