#pragma once
// The record preview (brevora preview --record N, and the page of brevora
// serve): the layout filled for the copy of a run that shows record N, as
// the PDF export fills it before that copy's first page, with the boxes that
// do not print taken away, so the page is drawn as it prints; and the page
// drawn to PNG as the screen shows it.

#include <optional>
#include <string>

#include "HostSession.h"
#include "xt/XT.h"

namespace app {

// Fills the session's layout (which is then discarded, never saved) from
// the data file (the given one, else the layout's own) with the run
// settings the run dialog opens with. False after a message.
bool fillLayoutForRecord(HostSession& session, long long record,
                         const std::optional<std::string>& dataFile);

// The view scales a page is drawn at (1 = a point is a pixel).
constexpr double kMinPreviewZoom = 0.01;
constexpr double kMaxPreviewZoom = 64;

struct PageDrawing {
  std::string problem;  // why nothing was drawn (no such page, too large); empty when drawn
  xt::HostErr err = xt::kNoErr;  // the host's answer when it was asked to draw
};

// Draws page `page` (from 1) of the layout at `zoom` as a PNG file at path,
// the image size checked before anything is drawn.
PageDrawing drawPreviewPage(DocRef doc, long long page, double zoom, const std::string& path);

}  // namespace app
