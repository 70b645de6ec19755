#pragma once
// Frame numbers: which boxes can carry one, and the document statistics the
// run settings read from them.
//
// May call: the metadata store (meta/Metadata.h), the host adapter and the
// stand-in host's box requests.
//
// A box's frame number is its "frameNum" metadata key; above 0 it marks a
// merge box and the record slot it shows on a copy.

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
