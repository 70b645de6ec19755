// Number sequences for the clipboard.

#include "meta/NumberSequence.h"

#include <climits>
#include <cstdlib>

#include "appkit/Application.h"
#include "support/Format.h"
#include "support/Localization.h"
#include "ui/BVDlgController.h"

namespace {

constexpr long kFirstTag = 3;
constexpr long kLastTag = 4;
constexpr long kStepTag = 5;
constexpr long kDigitsTag = 6;
constexpr long kHeaderTag = 7;
constexpr long kMaxDigits = 9999;

// Holds the entry at the int32 limits instead of letting the cast cut off high bits: where long
// has 64 bits, 3000000000 becomes 2147483647.
std::int32_t fieldInt32(appkit::Window* window, long tag) {
  const long v = getControlValue(getControl(window, tag));
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

// The step is read and checked before anything is stored, so a refused OK leaves the caller's data
// as it was, and the return comes before quitModalDialog, which keeps the dialog open.
std::uint8_t numberSequenceOk(appkit::View*, appkit::Window* window, void* userData) {
  auto* data = static_cast<NumberSequenceData*>(userData);
  const std::int32_t step = fieldInt32(window, kStepTag);
  if (step == 0) {
    msgBox("sequenceStepZeroErr");
    return 0;
  }
  data->first = fieldInt32(window, kFirstTag);
  data->last = fieldInt32(window, kLastTag);
  data->step = step;
  const long digits = getControlValue(getControl(window, kDigitsTag));
  // Widths of five digits or more are not formatted at all (support/Format.h).
  data->digits = static_cast<std::uint32_t>(digits < 0            ? 0
                                            : digits > kMaxDigits ? kMaxDigits
                                                                  : digits);
  // Starts as an empty string, so data->header is well defined even when no text is copied into
  // the buffer.
  char header[256] = "";
  getControlText(getControl(window, kHeaderTag), header);
  data->header = header;
  // getNumberSequenceData compares the dialog's result with this 1 to recognise OK.
  quitModalDialog(window, 1);
  return 0;
}

void setupNumberSequenceDialog(appkit::Window* window, void* userData) {
  auto* data = static_cast<NumberSequenceData*>(userData);
  setControlValue(getControl(window, kFirstTag), data->first);
  setControlValue(getControl(window, kLastTag), data->last);
  setControlValue(getControl(window, kStepTag), data->step);
  setControlValue(getControl(window, kDigitsTag), static_cast<long>(data->digits));
  setControlText(getControl(window, kHeaderTag), std::string_view(data->header));
  // The handler writes through the same userData pointer, so the struct must outlive the dialog.
  setControlHandler(getControl(window, 1), numberSequenceOk, userData);
}

}  // namespace

bool getNumberSequenceData(NumberSequenceData& data) {
  // Earlier values never carry over, and a cancelled dialog also leaves data reset to the
  // defaults.
  data = NumberSequenceData();
  return BVDlgController::doModalDialog("CreateNumbers", setupNumberSequenceDialog, &data) == 1;
}

std::string numberSequenceText(const NumberSequenceData& data) {
  std::string text;
  if (!data.header.empty()) text += stringWithFormat("%s\n", data.header);
  // Builds the format for the number lines: %% yields a plain percent sign, so digits 4 gives
  // "%04d\n", which turns 7 into 0007.
  const std::string line = stringWithFormat("%%0%dd\n", data.digits);
  // 64-bit counting: stepping past the last number never wraps around.
  const long long s = std::llabs(static_cast<long long>(data.step));
  long long n = data.first;
  // The direction comes from first and last alone, as s has no sign. Testing after the write puts
  // first out in any case: 1 to 10 by 4 gives 1, 5, 9, and 13 ends the loop.
  if (data.first < data.last) {
    do {
      text += stringWithFormat(line.c_str(), n);
      n += s;
    } while (s != 0 && n <= data.last);
  } else {
    // Equal first and last also land here and give a single line, since one step down already
    // passes last.
    do {
      text += stringWithFormat(line.c_str(), n);
      n -= s;
    } while (s != 0 && n >= data.last);
  }
  return text;
}

bool doNumberSequenceBtn() {
  NumberSequenceData data;
  // Cancelling returns before the clipboard is cleared, so its old contents survive.
  if (!getNumberSequenceData(data)) return false;
  appkit::Pasteboard& pasteboard = appkit::Pasteboard::general();
  pasteboard.clearContents();
  pasteboard.setString(numberSequenceText(data));
  return true;
}
