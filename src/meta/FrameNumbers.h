#pragma once
// Frame numbers: which boxes can carry one, the document statistics the run
// settings read from them, and the palette's frame number button with its
// dialog "FrameNumber".
//
// May call: the metadata store (meta/Metadata.h), the host adapter and the
// stand-in host's box requests, the dialog framework (ui/) and the support
// library's messages.
//
// A box's frame number is its "frameNum" metadata key; above 0 it marks a
// merge box and the record slot it shows on a copy.

#include <cstdint>
#include <vector>

#include "host/Adapter.h"

// True for a text box, a picture box, or an OMR box ("omr" above 0): the
// boxes that can carry a frame number. False for none.
bool isMyFrame(boxid box);

// Both statistics look at the set of frame numbers above 0 of every box of
// the document: the boxes the host's walk lists, the members of groups and
// the boxes anchored in their text. A document without numbered boxes (or
// -1) gives 0.

// The length of the first run of consecutive numbers in the set, the run
// that starts at the smallest number: 1..N without gaps gives N; 1, 2, 3, 5
// gives 3; 2, 3, 4 gives 3. The run settings read it as the number of record
// slots per sheet.
int maxFrameNumberForDoc(DocRef doc);
// The number of distinct frame numbers above 0.
int uniqueFrameNumbersForDoc(DocRef doc);

// The settings of the dialog "FrameNumber".
struct FrameNumberData {
  std::int64_t start = 1;  // the first box's number (field tag 3)
  std::int64_t step =
      1;  // added per numbered box; 0 gives all the same, below 0 counts down (tag 4)
};

// Sets start and step to 1 and runs the dialog "FrameNumber" (OK tag 1 reads
// the two fields as integers into data); true when the user confirmed. A
// cancelled dialog leaves data at 1 and 1.
bool getFrameNumberData(FrameNumberData& data);

// The frame number button. selection: the selected boxes in the order the
// host lists them (the palette passes selectedFrames). Without any, shows
// "noSelectedFrames". Otherwise runs the dialog; on OK gives each box that
// isMyFrame the next number from start on (other boxes are skipped and use
// up no number; numbers beyond the range of int are held at its limits), as
// one undo step, and redraws the front document. True when it numbered.
bool doFrameNumberBtn(const std::vector<boxid>& selection);
