// Joining documents page by page: pages move from one graph into the other
// as they are (content streams, resources and annotations shared, not
// copied), so joining costs no rendering and no re-encoding.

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
  for (const auto& page : pages_) takeInheritedAttributes(page);
  for (const auto& page : other.pages_) takeInheritedAttributes(page);
  // The old "Kids" arrays leave the graphs; breakCycles still looks at them.
  dropped_.push_back(pagesObj_->kids());
  if (other.pagesObj_) other.dropped_.push_back(other.pagesObj_->kids());
  pages_.insert(pages_.end(), other.pages_.begin(), other.pages_.end());
  // other keeps the moved pages listed among its dropped objects, so that
  // when it goes its cycle breaking still reaches them (they are held from
  // here then, and kept).
  other.dropped_.insert(other.dropped_.end(), other.pages_.begin(), other.pages_.end());
  other.pages_.clear();
  if (other.pagesObj_) {
    other.pagesObj_->setKids(BVPDFArray::array());
    other.pagesObj_->setCount(0);
  }
  auto kids = BVPDFArray::array();
  kids->children.assign(pages_.begin(), pages_.end());
  pagesObj_->setKids(kids);
  pagesObj_->setCount(static_cast<int64_t>(pages_.size()));
  for (const auto& page : pages_) page->setParent(pagesObj_);
}
