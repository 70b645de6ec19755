/*
 * Draws extra marks over a box when the host reports that the box is being drawn. boxDrawCallback
 * looks up the box's OMR number and frame number and passes positive ones to the two drawing
 * helpers. The bars have two paths: PostScript text sent through psPrintf, or the host's drawing
 * calls for other outputs. Both take their flags from omrBarFlags and their geometry from omrBar,
 * so a change there reaches both.
 */
#include "plugin/BoxDraw.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "base/Utf.h"
#include "host/Adapter.h"
#include "host/Switches.h"
#include "meta/Metadata.h"
#include "support/Format.h"
#include "support/Localization.h"
#include "ui/Desktop.h"

namespace {

constexpr std::int16_t kDrawStageContent = 2;
// A label goes to the host as UTF-16 in a buffer of this many bytes, its
// terminating zero included.
constexpr std::size_t kLabelBufferBytes = 255;

void drawOMRBars(xt::boxid box, int omrNumber, std::int16_t outputKind, xt::DrawContextRef ctx) {
  const xt::fixedrect bounds = boundsForFrame(box);
  const double left = xt::fromFixed(bounds.left);
  const double top = xt::fromFixed(bounds.top);
  const std::array<bool, 8> bars = omrBarFlags(omrNumber);
  if (outputKind == xt::kOutputPostScript) {
    // The formatter turns %%%% into %%, which makes this line a PostScript comment.
    psPrintf("\r\t%%%%\t%s, %s\r\r", "Brevora", "7.29");
    // The graphics state saved here is restored after the last bar, so the black does not carry
    // over into what is printed next.
    psPrintf("gsave\r");
    psPrintf("0 setgray\r");
    for (int k = 0; k < 8; ++k) {
      if (!bars[k]) continue;
      const OMRBar bar = omrBar(left, top, k);
      psPrintf("%f %f %f %f rectfill\r", bar.left, bar.top, bar.width, bar.height);
    }
    psPrintf("grestore\r\r");
    return;
  }
  const xt::DrawColour black{0, 0, 0, 1.0};
  for (int k = 0; k < 8; ++k) {
    if (!bars[k]) continue;
    const OMRBar bar = omrBar(left, top, k);
    // drawFillRect takes the far edges, whereas rectfill above takes width and height.
    xt::drawFillRect(ctx, bar.left, bar.top, bar.left + bar.width, bar.top + bar.height, black);
  }
  if (outputKind == xt::kOutputDevice) beep();
}

// The label cut to what the host's buffer holds, never inside a surrogate pair.
std::u16string labelUnits(const std::string& text) {
  std::u16string units = base::utf16FromUTF8(text).value_or(u"");
  // 255 / 2 - 1 gives 126 units: 252 bytes of text and 2 for the zero.
  const std::size_t most = kLabelBufferBytes / 2 - 1;
  if (units.size() > most) {
    std::size_t cut = most;
    // A high surrogate in the last kept place has lost its partner, so 125 units remain.
    if (units[cut - 1] >= 0xD800 && units[cut - 1] <= 0xDBFF) --cut;
    units.resize(cut);
  }
  return units;
}

void drawLabel(xt::boxid box, int frameNumber, xt::DrawContextRef ctx) {
  const std::u16string text = labelUnits(boxLabelText(colNameForFrame(box), frameNumber));
  double scale = xt::viewScale(xt::xtGetCurDocRef());
  // Sizes below are divided by the scale, so the label keeps its size on screen: at scale 2 the
  // font is 6 points. A scale near zero would blow it up and counts as 1.
  if (scale <= 0.01) scale = 1;
  const std::u16string font =
      base::utf16FromUTF8(localizeString("Lucida Grande")).value_or(u"Lucida Grande");
  const double size = 12 / scale;
  std::vector<double> widths;
  double width = 0;
  if (xt::drawCharWidths(ctx, font, size, text, widths) == xt::kNoErr)
    for (double w : widths) width += w;
  const xt::fixedrect bounds = boundsForFrame(box);
  const double x = xt::fromFixed(bounds.right) - width - 2 / scale;
  const double y = xt::fromFixed(bounds.top) + 1 + 12 / scale;
  xt::drawFillRect(ctx, x, y - 11 / scale, x + width + 1, y + 2 / scale,
                   xt::DrawColour{255, 255, 255, 1.0});
  xt::drawText(ctx, x, y, text, font, size, xt::DrawColour{255, 0, 0, 1.0});
}

}  // namespace

std::array<bool, 8> omrBarFlags(int omrNumber) {
  // The second remainder brings negative numbers into 0 to 7: -3 gives 5.
  const int m = ((omrNumber % 8) + 8) % 8;
  std::array<bool, 8> bars{};
  bars[0] = bars[1] = bars[2] = bars[7] = true;
  bars[3] = m & 1;
  bars[4] = m & 2;
  bars[5] = m & 4;
  // For 5 (binary 101) bars 3 and 5 are on; two ones switch bar 6 on too, which makes 4 + 2 + 1 =
  // 7 bars.
  const int ones = (m & 1) + ((m >> 1) & 1) + ((m >> 2) & 1);
  bars[6] = ones % 2 == 0;
  return bars;
}

OMRBar omrBar(double boxLeft, double boxTop, int k) {
  return OMRBar{boxLeft + 1, boxTop + 1 + 9.0 * k, kOMRBarWidth, kOMRBarHeight};
}

std::string boxLabelText(const std::string& columnName, int frameNumber) {
  return stringWithFormat("%@#%d", columnName, frameNumber);
}

void psPrintf(const char* format, ...) {
  if (xt::currentOutputKind() != xt::kOutputPostScript) return;
  char buffer[4096] = {};
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  xt::psWrite(buffer, std::char_traits<char>::length(buffer));
}

xt::HostErr boxDrawCallback(xt::CallbackParams& params) {
  if (params.drawStage != kDrawStageContent || !params.box) return xt::kNoErr;
  const std::int16_t kind = xt::currentOutputKind();
  if (const int omr = omrNumberForFrame(params.box); omr > 0)
    drawOMRBars(params.box, omr, kind, params.drawContext);
  if (kind == xt::kOutputScreen && drawHandlerActive()) {
    if (const int number = frameNumberForFrame(params.box); number > 0)
      drawLabel(params.box, number, params.drawContext);
  }
  return xt::kNoErr;
}
