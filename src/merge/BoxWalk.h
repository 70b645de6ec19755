#pragma once
// The run's walk over a document's boxes. The host's walk (EnumBoxes) lists
// neither the members of groups nor the boxes anchored in text; a user who
// groups the parts of a ticket, or anchors a picture in a letter, expects
// those filled too. This walk visits every box EnumBoxes lists and, right
// after it, the members of a group box and the boxes anchored in a text
// box's text, at any depth (the same set the frame number statistics count).
//
// May call: the host adapter, the metadata store. Main thread only.

#include <cstdint>
#include <functional>

#include "host/Adapter.h"

enum class AnchoredBoxes {
  kAll,                // every anchored box
  kOutsideMergeTexts,  // not those anchored in a text box with a frame number:
                       // a PDF run rebuilds those from the template on every refill
};

// Visits the boxes of the spreads firstSpread .. firstSpread + count - 1 (see
// above); false as soon as fn answers false. fn may not replace the box.
bool EnumRunBoxes(DocRef doc, std::int16_t firstSpread, std::int16_t count, const EnumBoxesFn& fn,
                  AnchoredBoxes anchored = AnchoredBoxes::kAll);
// Every spread of the document.
bool EnumRunBoxes(DocRef doc, const EnumBoxesFn& fn, AnchoredBoxes anchored = AnchoredBoxes::kAll);

// Whether some member of the group box, at any depth (members of member
// groups too), answers true; false for a box that is no group.
bool groupHolds(boxid group, const std::function<bool(boxid)>& test);
