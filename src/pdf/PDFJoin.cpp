// Joining documents page by page: pages move from one graph into the other
// as they are (content streams, resources and annotations shared, not
// copied), so joining costs no rendering and no re-encoding.

#include <algorithm>
#include <unordered_set>

#include "pdf/BVPDFDoc.h"

namespace {

// Gives the page the attributes it inherits from its Pages nodes, the root
// included, so it keeps them under another root.
void takeInheritedAttributes(const std::shared_ptr<BVPDFDict>& page) {
  static const char* const kInherited[] = {"MediaBox", "CropBox", "Resources", "Rotate"};
  for (const char* key : kInherited) {
    if (page->objectForKeyedSubscript(key)) continue;
    std::unordered_set<const BVPDFDict*> seen{page.get()};
    for (auto p = page->parent(); p && seen.insert(p.get()).second; p = p->parent()) {
      if (auto v = p->objectForKeyedSubscript(key)) {
        page->setObject(v, key);
        break;
      }
    }
  }
}

}  // namespace

void BVPDFDoc::appendPagesOf(BVPDFDoc& other) {
  if (!pagesObj_ || other.pages_.empty()) return;
  if (!joinedFlat_) {
    // Once: this document's pages become flat under the root, each with
    // its attributes. The old "Kids" (with any Pages nodes below the root)
    // leave the graph; breakCycles still looks at them.
    for (const auto& page : pages_) takeInheritedAttributes(page);
    dropped_.push_back(pagesObj_->kids());
    auto kids = BVPDFArray::array();
    kids->children.assign(pages_.begin(), pages_.end());
    pagesObj_->setKids(kids);
    for (const auto& page : pages_) page->setParent(pagesObj_);
    ownPages_ = pages_.size();
    joinedFlat_ = true;
  }
  for (const auto& page : other.pages_) takeInheritedAttributes(page);
  auto kids = std::dynamic_pointer_cast<BVPDFArray>(pagesObj_->kids());
  if (!kids) return;  // (the root's Kids are the array made above)
  kids->children.insert(kids->children.end(), other.pages_.begin(), other.pages_.end());
  pages_.insert(pages_.end(), other.pages_.begin(), other.pages_.end());
  for (const auto& page : other.pages_) page->setParent(pagesObj_);
  pagesObj_->setCount(static_cast<int64_t>(pages_.size()));
  // other keeps the moved pages listed among its dropped objects, so that
  // when it goes its cycle breaking still reaches them (held from here,
  // they are kept).
  if (other.pagesObj_) other.dropped_.push_back(other.pagesObj_->kids());
  other.dropped_.insert(other.dropped_.end(), other.pages_.begin(), other.pages_.end());
  other.pages_.clear();
  if (other.pagesObj_) {
    other.pagesObj_->setKids(BVPDFArray::array());
    other.pagesObj_->setCount(0);
  }
}

void BVPDFDoc::releaseJoinedPages() {
  if (!joinedFlat_ || !pagesObj_) return;
  // This document's own pages stay reachable for its cycle breaking; the
  // others are left to the documents they came from.
  dropped_.insert(dropped_.end(), pages_.begin(),
                  pages_.begin() + static_cast<std::ptrdiff_t>(std::min(ownPages_, pages_.size())));
  pages_.clear();
  if (auto kids = std::dynamic_pointer_cast<BVPDFArray>(pagesObj_->kids())) kids->children.clear();
  pagesObj_->setCount(0);
}
