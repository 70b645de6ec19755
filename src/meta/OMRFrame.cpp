// Creating OMR boxes.

#include "meta/OMRFrame.h"

#include "meta/Metadata.h"
#include "ui/Desktop.h"
#include "xt/XT.h"

namespace {

// A box without content, and the rectangle shape.
constexpr std::int16_t kNoContent = 0;
constexpr std::int16_t kRectangleShape = 5;

// One point is 65536 units in 16.16, so 98304 reads as 1.5; the way back drops any fraction of a
// unit.
float floatFromFixed(xt::Fixed f) { return static_cast<float>(f) / 65536.0f; }
xt::Fixed fixedFromFloat(float v) { return static_cast<xt::Fixed>(v * 65536.0f); }

// Releases the box description when the creation is done.
struct BoxSpec {
  explicit BoxSpec(xt::BoxSpecRef r) : ref(r) {}
  ~BoxSpec() {
    // A failed newBoxSpec leaves ref null, and then there is nothing to dispose.
    if (ref) xt::disposeBoxSpec(ref);
  }
  // A copy would dispose the same description a second time.
  BoxSpec(const BoxSpec&) = delete;
  BoxSpec& operator=(const BoxSpec&) = delete;
  xt::BoxSpecRef ref;
};

}  // namespace

boxid createOMRFrame(std::int16_t page) {
  const DocRef doc = frontDocRef();
  if (doc == kNoDocRef) {
    beep();
    return nullptr;
  }
  const std::int16_t spread = xt::spreadOfPage(doc, page);
  // Unlike a missing document, a page without a spread ends quietly, with no beep.
  if (spread <= 0) return nullptr;
  BoxSpec spec(xt::newBoxSpec(doc, kNoContent, kRectangleShape));
  if (!spec.ref) return nullptr;
  const fixedrect pageRect = xt::pageRectInSpread(doc, page);
  fixedrect bounds{};
  bounds.left = fixedFromFloat(floatFromFixed(pageRect.left) + kOMRFrameLeftOffset);
  bounds.top = fixedFromFloat(floatFromFixed(pageRect.top) + kOMRFrameTopOffset);
  // The far edges are added in fixed point to the corner already converted, so truncation can
  // shift the box by a fraction of a unit but never change its size.
  bounds.bottom = bounds.top + kOMRFrameHeight;
  bounds.right = bounds.left + kOMRFrameWidth;
  if (xt::setBoxSpecBounds(spec.ref, bounds) != xt::kNoErr) return nullptr;
  boxid box = xt::createBox(spec.ref, spread);
  if (!box) return nullptr;
  // Written only once the box exists; an omr value above 0 is what marks it as an OMR box.
  setIntegerForNode(box, kFrameNumKey, 1);
  setIntegerForNode(box, kOmrKey, 1);
  redrawDoc(kNoDocRef);
  return box;
}

boxid doCreateOMRFrame() { return createOMRFrame(1); }
