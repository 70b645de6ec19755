// Copying boxes into a grid.

#include "meta/CopyFrames.h"

#include <climits>
#include <cstdint>

#include "host/Switches.h"
#include "meta/FrameNumbers.h"
#include "meta/Metadata.h"
#include "support/Format.h"
#include "support/Localization.h"
#include "ui/BVDlgController.h"
#include "xt/XT.h"

namespace {

constexpr long kAcrossTag = 3;
constexpr long kHDistanceTag = 4;
constexpr long kDownTag = 5;
constexpr long kVDistanceTag = 6;
constexpr long kIncrementTag = 7;

// The dialog framework hands each callback a single pointer, so the settings and the display unit
// travel together here. The instance lives on the stack of getCopyFramesData and is valid only
// while the modal dialog runs.
struct DialogState {
  CopyFramesData* data;
  int unit;
};

// Clamps before narrowing, because long can be wider than 32 bits: 3000000000 becomes 2147483647
// instead of wrapping to a negative count.
std::int32_t fieldInt32(appkit::Window* window, long tag) {
  const long v = getControlValue(getControl(window, tag));
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

// A distance field: the unit goes into the control's record (so
// getControlFloat reads in it), the text shows three decimals.
void setDistanceField(appkit::View* field, float points, int unit) {
  setControlFloat(field, points, unit, 0, 0);
  setControlText(field, stringWithFormat("%.3f", points * unitFactor(unit)));
}

// Reads the fields before the dialog is closed. Nothing else here writes the settings back, so a
// dialog left any other way keeps the defaults. The result 1 is what getCopyFramesData tests for.
std::uint8_t copyFramesOk(appkit::View*, appkit::Window* window, void* userData) {
  CopyFramesData* data = static_cast<DialogState*>(userData)->data;
  data->across = fieldInt32(window, kAcrossTag);
  data->hDistance = getControlFloat(getControl(window, kHDistanceTag));
  data->down = fieldInt32(window, kDownTag);
  data->vDistance = getControlFloat(getControl(window, kVDistanceTag));
  data->increment = fieldInt32(window, kIncrementTag);
  quitModalDialog(window, 1);
  return 0;
}

void setupCopyFramesDialog(appkit::Window* window, void* userData) {
  auto* state = static_cast<DialogState*>(userData);
  const CopyFramesData& data = *state->data;
  setControlValue(getControl(window, kAcrossTag), data.across);
  setDistanceField(getControl(window, kHDistanceTag), data.hDistance, state->unit);
  setControlValue(getControl(window, kDownTag), data.down);
  setDistanceField(getControl(window, kVDistanceTag), data.vDistance, state->unit);
  setControlValue(getControl(window, kIncrementTag), data.increment);
  setControlHandler(getControl(window, 1), copyFramesOk, userData);
}

// Points to 16.16, truncated. Kept within +-2^40 (any place that far away
// lies outside the 16.16 range and is skipped); not-a-number gives 0.
long long fixedFromPoints(float points) {
  constexpr double kLimit = 1099511627776.0;
  const double v = static_cast<double>(points) * 65536.0;
  // Not-a-number is the one value unequal to itself. It would fail both limit tests below and
  // reach the cast, whose result would then be undefined.
  if (!(v == v)) return 0;
  if (v > kLimit) return static_cast<long long>(kLimit);
  if (v < -kLimit) return -static_cast<long long>(kLimit);
  return static_cast<long long>(v);
}

int saturatedInt(long long v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

void copyOneFrame(boxid box, const CopyFramesData& data, long long h, long long v) {
  MyCommandSequence sequence("copy frames");
  const DocRef doc = xt::docForBox(box);
  const std::int16_t spread = spreadNumForBox(box);
  // Widened before adding, so a frame number near the int limit cannot overflow. A box numbered 2
  // with increment 4 gives its copies 6, 10, 14 and so on.
  const long long first = static_cast<long long>(frameNumberForFrame(box)) + data.increment;
  // A first number of 0 holds for all copies: a box numbered -4 with increment 4 gives 0, 0, 0,
  // not 0, 4, 8.
  const long long step = first == 0 ? 0 : data.increment;
  const fixedrect bounds = boundsForFrame(box);
  long long number = first;
  auto copyAt = [&](long long column, long long row) {
    const long long left = bounds.left + column * h;
    const long long top = bounds.top + row * v;
    // Tested on the wide values, since narrowing first would wrap a far position back onto some
    // other place.
    const bool inRange =
        left >= INT32_MIN && left <= INT32_MAX && top >= INT32_MIN && top <= INT32_MAX;
    // The number goes to the current box, so this relies on the new copy being current right after
    // duplicateBox; nothing may change the current box in between.
    if (inRange && xt::duplicateBox(box, doc, spread, static_cast<xt::Fixed>(left),
                                    static_cast<xt::Fixed>(top)) == xt::kNoErr)
      setFrameNumberForFrame2(xtGetCurBox(), saturatedInt(number));
    number += step;
  };
  // Row 0 starts at column 1 because column 0 is the original. With 2 across and 1 down, a box
  // numbered 1 and increment 1 yield 2 and 3 beside it, then 4, 5, 6 in the row below. A negative
  // across count makes both loops empty, whatever the down count is.
  for (long long k = 1; k <= data.across; ++k) copyAt(k, 0);
  for (long long r = 1; r <= data.down; ++r)
    for (long long k = 0; k <= data.across; ++k) copyAt(k, r);
}

}  // namespace

bool getCopyFramesData(CopyFramesData& data, int unit) {
  DialogState state{&data, unit};
  return BVDlgController::doModalDialog("CopyFrames", setupCopyFramesDialog, &state) == 1;
}

bool copyFrames(DocRef doc, boxid box, const std::vector<boxid>& selection, int unit) {
  const fixedrect bounds = boundsForFrame(box);
  CopyFramesData data;
  data.hDistance = static_cast<float>(xt::fromFixed(bounds.right - bounds.left));
  data.vDistance = static_cast<float>(xt::fromFixed(bounds.bottom - bounds.top));
  // Counted before any copy exists. With boxes numbered 1 to 4 the increment is 4, so copies of
  // box 1 get 5, 9, ... and those of box 2 get 6, 10, ..., without collisions.
  data.increment = uniqueFrameNumbersForDoc(doc);
  if (!getCopyFramesData(data, unit)) return false;
  const long long h = fixedFromPoints(data.hDistance);
  const long long v = fixedFromPoints(data.vDistance);
  for (boxid each : selection) copyOneFrame(each, data, h, v);
  redrawDoc(kNoDocRef);
  return true;
}

bool doCopyFrames(const std::vector<boxid>& selection, int unit) {
  const boxid box = xtGetCurBox();
  if (!box) {
    msgBox("noSelectedFrames");
    return false;
  }
  return copyFrames(frontDocRef(), box, selection, unit);
}
