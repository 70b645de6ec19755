#pragma once
// Copying boxes into a grid on their spread, the copies numbered as further
// record slots, so that a sheet holding one record becomes a sheet holding
// many (cut and stack).
//
// May call: the metadata store, the frame number statistics, the host
// adapter, scopes and the stand-in host's box requests, the dialog framework
// (ui/) and the support library's units and messages.

#include <cstdint>
#include <vector>

#include "host/Adapter.h"
#include "support/Units.h"

// The settings of the dialog "CopyFrames".
struct CopyFramesData {
  std::int32_t across = 0;     // copies to the right of each box in its row (field tag 3)
  float hDistance = 0;         // points from one column to the next (tag 4)
  std::int32_t down = 0;       // rows below the box's row (tag 5)
  float vDistance = 0;         // points from one row to the next (tag 6)
  std::int32_t increment = 0;  // added to the frame number per copy (tag 7)
};

// Runs the dialog "CopyFrames" with data as its defaults; the distance fields
// show points in the unit with three decimals and read what the person
// types in that unit ("mm" and "pt" in the text override it). True on OK,
// with the five fields in data (counts held at the limits of int32).
bool getCopyFramesData(CopyFramesData& data, int unit = kUnitPoint);

// The copy-frames tool. box: the current box, whose size gives the default
// distances; the default counts are 0 and the increment is
// uniqueFrameNumbersForDoc(doc). selection: the boxes to copy, in the order
// the host lists them (the palette passes selectedFrames). After OK, for
// each selected box with frame number F, one undo step: copies at
// left + k × across distance, top + r × down distance (16.16, truncated) for
// row 0 columns 1..across, then rows 1..down columns 0..across, numbered in
// that order F + d, F + 2d, ... (all 0 when F + d is 0) with
// setFrameNumberForFrame2. A copy the host refuses, or one whose place lies
// outside the 16.16 range, is skipped and its number is used up. Redraws the
// front document. True when the dialog was confirmed.
bool copyFrames(DocRef doc, boxid box, const std::vector<boxid>& selection, int unit = kUnitPoint);

// The palette's copy-frames command: copyFrames with the front document and
// the current box, or "noSelectedFrames" when there is no current box.
bool doCopyFrames(const std::vector<boxid>& selection, int unit = kUnitPoint);
