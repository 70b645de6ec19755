#pragma once
// Cutting and relinking text chains around a page duplication, so that every
// copy of the pages gets chains of its own instead of one chain running
// through all copies.
//
// May call: the metadata store, the host adapter and the stand-in host's
// chain requests.
//
// Between the cut and the relink a chain exists only as the "frameNum2"
// numbers of its boxes (which a page copy duplicates with the boxes): a
// chain's boxes are numbered in chain order, and one number is skipped
// between chains, so two chains of three and two boxes read 1, 2, 3 and 5,
// 6. The module keeps the number of chains the last cut found (the
// unlinked-chain count); 0 means there is nothing to relink.
//
// The run uses them in this order: unlinkTextFrames(doc, 1, S), the host
// appends the page copies, relinkTextFrames(doc, 1, S, copies).

#include <cstdint>

#include "host/Adapter.h"

// Cuts every chain whose head (a text box with a next box and no previous
// one) lies on the spreads firstSpread .. firstSpread + spreadCount - 1, in
// the order the host's walk lists the heads: numbers each box of the chain
// (head first) and cuts each link. A chain's later boxes are numbered and
// cut wherever they lie. Sets the unlinked-chain count to the number of
// heads found (0 when none).
void unlinkTextFrames(DocRef doc, std::int16_t firstSpread, std::int16_t spreadCount);

// With an unlinked-chain count above 0 and copies above 0: for each of
// copies groups of spreadCount spreads, the first group starting at
// firstSpread, links the text boxes of that group that carry frameNum2
// numbers k, k + 1, ... into one chain each (a missing number ends a chain;
// when two boxes of a group carry the same number the first one visited
// counts) and sets every visited frameNum2 back to 0. Chains never cross
// groups. The count stays as it was.
void relinkTextFrames(DocRef doc, std::int16_t firstSpread, std::int16_t spreadCount,
                      std::int32_t copies);

// The unlinked-chain count of the last unlinkTextFrames.
int unlinkedChainCount();
