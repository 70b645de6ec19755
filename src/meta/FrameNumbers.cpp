// Frame numbers and their statistics.

#include "meta/FrameNumbers.h"

#include <climits>
#include <set>
#include <vector>

#include "meta/Metadata.h"
#include "xt/XT.h"

namespace {

// The frame numbers above 0 of every box of the document, the members of
// groups and the boxes anchored in text included (the host's walk lists
// neither on its own, yet both take part in runs).
std::set<int> frameNumbersOfDoc(DocRef doc) {
  std::set<int> numbers;
  EnumBoxes(doc, [&numbers](boxid& box) {
    std::vector<boxid> todo{box};
    while (!todo.empty()) {
      const boxid b = todo.back();
      todo.pop_back();
      if (const int n = frameNumberForFrame(b); n > 0) numbers.insert(n);
      if (xt::boxContentKind(b) == xt::kContentGroup)
        for (boxid m : xt::boxGroupMembers(b)) todo.push_back(m);
      for (boxid a : xt::anchoredBoxes(b)) todo.push_back(a);
    }
    return true;
  });
  return numbers;
}

}  // namespace

bool isMyFrame(boxid box) {
  if (!box) return false;
  const std::int16_t kind = xt::boxContentKind(box);
  return kind == xt::kContentText || kind == xt::kContentPicture || isOMRFrame(box);
}

int maxFrameNumberForDoc(DocRef doc) {
  const std::set<int> numbers = frameNumbersOfDoc(doc);
  if (numbers.empty()) return 0;
  int length = 0;
  int expected = *numbers.begin();
  for (int n : numbers) {
    if (n != expected) break;
    ++length;
    if (n == INT_MAX) break;
    ++expected;
  }
  return length;
}

int uniqueFrameNumbersForDoc(DocRef doc) { return static_cast<int>(frameNumbersOfDoc(doc).size()); }
