/*
 * Walks boxes depth first, through groups and text anchors, and hands them to a callback that ends
 * the walk by returning false. EnumRunBoxes takes its starting boxes from EnumBoxes and expands
 * each with visitTree; groupHolds searches a single group and leaves anchored boxes out.
 */
#include "merge/BoxWalk.h"

#include <vector>

#include "meta/Metadata.h"

namespace {

// A text whose chain holds a numbered box is a merge text.
bool inMergeText(boxid box) {
  for (boxid b : xt::boxesOfStory(storyForFrame(box)))
    if (frameNumberForFrame(b) > 0) return true;
  return false;
}

bool visitTree(boxid top, const EnumBoxesFn& fn, AnchoredBoxes anchored) {
  std::vector<boxid> todo{top};
  while (!todo.empty()) {
    boxid box = todo.back();
    todo.pop_back();
    if (!fn(box)) return false;
    std::vector<boxid> inner;
    if (xt::boxContentKind(box) == xt::kContentGroup) inner = xt::boxGroupMembers(box);
    // Unless kAll is asked for, one numbered box anywhere in the chain hides the anchored boxes,
    // even when this box itself has no number.
    if (isTextFrame(box) && (anchored == AnchoredBoxes::kAll || !inMergeText(box))) {
      std::vector<boxid> a = xt::anchoredBoxes(box);
      inner.insert(inner.end(), a.begin(), a.end());
    }
    // Reversed onto the stack so they are visited in the host's order.
    for (auto it = inner.rbegin(); it != inner.rend(); ++it) todo.push_back(*it);
  }
  return true;
}

}  // namespace

bool EnumRunBoxes(DocRef doc, std::int16_t firstSpread, std::int16_t count, const EnumBoxesFn& fn,
                  AnchoredBoxes anchored) {
  return EnumBoxes(doc, firstSpread, count,
                   [&](boxid& box) { return visitTree(box, fn, anchored); });
}

bool EnumRunBoxes(DocRef doc, const EnumBoxesFn& fn, AnchoredBoxes anchored) {
  return EnumRunBoxes(doc, 1, spreadCntForDoc(doc), fn, anchored);
}

// The group itself is not tested, only what it holds at any depth; a box that is not a group
// answers false.
bool groupHolds(boxid group, const std::function<bool(boxid)>& test) {
  if (xt::boxContentKind(group) != xt::kContentGroup) return false;
  std::vector<boxid> todo = xt::boxGroupMembers(group);
  while (!todo.empty()) {
    boxid box = todo.back();
    todo.pop_back();
    if (test(box)) return true;
    if (xt::boxContentKind(box) == xt::kContentGroup) {
      std::vector<boxid> inner = xt::boxGroupMembers(box);
      todo.insert(todo.end(), inner.begin(), inner.end());
    }
  }
  return false;
}
