// Frame numbers, their statistics and the frame number button.

#include "meta/FrameNumbers.h"

#include <climits>
#include <set>
#include <vector>

#include "host/Switches.h"
#include "meta/Metadata.h"
#include "support/Localization.h"
#include "ui/BVDlgController.h"
#include "xt/XT.h"

namespace {

// The frame numbers above 0 of every box of the document, the members of
// groups and the boxes anchored in text included (the host's walk lists
// neither on its own, yet both take part in runs).
std::set<int> frameNumbersOfDoc(DocRef doc) {
  // A sorted set serves both statistics: maxFrameNumberForDoc needs ascending order,
  // uniqueFrameNumbersForDoc needs duplicates dropped.
  std::set<int> numbers;
  EnumBoxes(doc, [&numbers](boxid& box) {
    // An explicit stack reaches nested content at any depth, such as a group anchored in the text
    // of another group's member, without recursion.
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
  // The content kind is tested first, so the metadata is read only for boxes that are neither text
  // nor picture.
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
    // The largest int is already counted here; stepping past it would overflow expected.
    if (n == INT_MAX) break;
    ++expected;
  }
  return length;
}

// Gaps don't matter here, unlike in maxFrameNumberForDoc: 1, 2, 5 gives 3, not 2.
int uniqueFrameNumbersForDoc(DocRef doc) { return static_cast<int>(frameNumbersOfDoc(doc).size()); }

namespace {

constexpr long kStartTag = 3;
constexpr long kStepTag = 4;

std::uint8_t frameNumberOk(appkit::View*, appkit::Window* window, void* userData) {
  auto* data = static_cast<FrameNumberData*>(userData);
  data->start = getControlValue(getControl(window, kStartTag));
  data->step = getControlValue(getControl(window, kStepTag));
  quitModalDialog(window, 1);
  return 0;
}

void setupFrameNumberDialog(appkit::Window* window, void* userData) {
  auto* data = static_cast<FrameNumberData*>(userData);
  setControlValue(getControl(window, kStartTag), static_cast<long>(data->start));
  setControlValue(getControl(window, kStepTag), static_cast<long>(data->step));
  setControlHandler(getControl(window, 1), frameNumberOk, userData);
}

int saturatedFrameNumber(std::int64_t n) {
  if (n > INT_MAX) return INT_MAX;
  if (n < INT_MIN) return INT_MIN;
  return static_cast<int>(n);
}

}  // namespace

bool getFrameNumberData(FrameNumberData& data) {
  // Reset on each call, so values from an earlier use never show up as defaults.
  data.start = 1;
  data.step = 1;
  return BVDlgController::doModalDialog("FrameNumber", setupFrameNumberDialog, &data) == 1;
}

bool doFrameNumberBtn(const std::vector<boxid>& selection) {
  if (selection.empty()) {
    msgBox("noSelectedFrames");
    return false;
  }
  FrameNumberData data;
  if (!getFrameNumberData(data)) return false;
  {
    // The sequence object lives in its own block, so the undo step is closed before the redraw
    // below.
    MyCommandSequence sequence("frame numbers");
    std::int64_t n = data.start;
    for (boxid box : selection) {
      // Skipping comes before the counter advances: with start 10 and step 5, a text box, an
      // unsuitable box and a picture box get 10, nothing and 15.
      if (!isMyFrame(box)) continue;
      // Writes only the "frameNum" key, so an OMR box keeps its mark number;
      // setFrameNumberForFrame2, used when copying frames, changes both. The 64-bit counter is
      // clamped only for storing, so a count that leaves the int range keeps its true value for
      // the next box.
      setFrameNumberForFrame(box, saturatedFrameNumber(n));
      // Held at the limits of the 64-bit range rather than wrapping.
      if (__builtin_add_overflow(n, data.step, &n)) n = data.step > 0 ? INT64_MAX : INT64_MIN;
    }
  }
  redrawDoc(kNoDocRef);
  return true;
}
