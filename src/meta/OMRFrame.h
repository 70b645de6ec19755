#pragma once
// OMR boxes: boxes whose printed bars encode a number (the box draw callback
// draws them). An OMR box carries "omr" above 0 in its metadata; its size is
// fixed.
//
// May call: the metadata store, the host adapter and the stand-in host's
// box requests, and the user interface's beep.

#include <cstdint>

#include "host/Adapter.h"

// The size of every OMR box in 16.16 points: 28.913376 pt (10.2 mm) wide,
// 63.72 pt (22.479 mm) high.
constexpr xt::Fixed kOMRFrameWidth = 0x1CE9D3;
constexpr xt::Fixed kOMRFrameHeight = 0x3FB852;
// Where a new OMR box sits from the page's top-left corner, in points:
// 3 mm to the right and 9 mm down.
constexpr float kOMRFrameLeftOffset = 8.503937f;
constexpr float kOMRFrameTopOffset = 25.51181f;

// Creates an OMR box (no content) on the page of the front document (page 1
// unless told), its top-left corner kOMRFrameLeftOffset right of and
// kOMRFrameTopOffset below the page's, computed in single precision in the
// spread's coordinates and converted back to 16.16 (truncated), of the
// fixed size. The new box gets frameNum 1 and omr 1 and the front document
// is redrawn. Without a front document it beeps; when the page does not
// exist or the host creates no box nothing is written. Answers the new box,
// or null.
boxid createOMRFrame(std::int16_t page = 1);

// The palette's OMR command: createOMRFrame on page 1.
boxid doCreateOMRFrame();
