#pragma once
// The record preview (brevora preview --record N, and the page of brevora
// serve): the layout filled for the copy of a run that shows record N, as
// the PDF export fills it before that copy's first page, with the boxes that
// do not print taken away, so the page is drawn as it prints; and the page
// drawn to PNG as the screen shows it.

#include <optional>
#include <string>
#include <vector>

#include "HostSession.h"
#include "support/Strings.h"
#include "xt/XT.h"

namespace app {

// Fills the session's layout (which is then discarded, never saved) from
// the data file (the given one, else the layout's own) with the run
// settings the run dialog opens with. False after a message. backgrounds,
// when given, receives the background PDF the run lays under each page of
// that copy (from the layout's background column; an empty path for none),
// or nothing when the run lays none. encoding: the delimited data file's
// encoding (--encoding); none: the stored one.
bool fillLayoutForRecord(HostSession& session, long long record,
                         const std::optional<std::string>& dataFile,
                         std::vector<std::string>* backgrounds = nullptr,
                         const std::optional<TextEncoding>& encoding = std::nullopt);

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

struct PdfPreview {
  int pages = 0;                 // pages written
  std::string problem;           // why nothing was written (backgrounds); empty otherwise
  xt::HostErr err = xt::kNoErr;  // the host's export answer
  std::string exported;          // the file the host exported into
};

// Writes one copy of the layout as it stands to path through the host's PDF
// export with that style, as the run exports each copy, atomically ("-" or
// /dev/stdout: to standard output). backgrounds (one path a page, empty for
// none, or an empty list) are laid under the pages as the run lays its
// background column's PDFs.
PdfPreview writePreviewPdf(DocRef doc, xt::OutputStyleRef style, const std::string& path,
                           const std::vector<std::string>& backgrounds);

}  // namespace app
