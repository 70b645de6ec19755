#pragma once
// The box draw callback: the bars of OMR boxes on screen, in PDF and in
// PostScript output, and the labels of numbered boxes on screen while the
// palette is open. It acts at draw stage 2 only and never reports errors.
//
// May call: the metadata store, the host adapter and switches, the string
// table, the stand-in host's drawing and PostScript requests.

#include <array>
#include <string>

#include "xt/XT.h"

xt::HostErr boxDrawCallback(xt::CallbackParams& params);

// The bars drawn for an OMR number: bars 0, 1, 2 and 7 always, bars 3 to 5
// for the bits 0 to 2 of number mod 8, bar 6 when those bits hold an even
// number of ones (so that an odd number of bars is drawn).
std::array<bool, 8> omrBarFlags(int omrNumber);

// Bar k of a box with that top-left corner (points): 28.913385 pt (10.2 mm)
// wide, 0.72 pt high, 1 pt in from the left edge, 1 + 9k pt below the top.
struct OMRBar {
  double left = 0, top = 0, width = 0, height = 0;
};
OMRBar omrBar(double boxLeft, double boxTop, int k);
constexpr double kOMRBarWidth = 28.913385;
constexpr double kOMRBarHeight = 0.72;

// The label of a numbered box: "%@#%d" from its column name and frame number.
std::string boxLabelText(const std::string& columnName, int frameNumber);

// Formats (printf conventions) into a zeroed buffer of 4096 bytes and sends
// the bytes into the PostScript output stream being printed; output beyond
// 4095 bytes is cut. Nothing happens outside PostScript output.
void psPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
