#pragma once
// The preview renderer of brevora serve: the layout's page drawn by the host
// as PNG bytes, for the layout as it is or filled for one record.

#include <memory>
#include <string>

#include "HostSession.h"

namespace app {

// The layout filled for the record, to be thrown away with the session: a
// second opening of the project, which is the project file when every
// change was saved, else a copy of the layout as it is now, written beside
// the file (so relative paths read the same) and removed once open. rows is
// the data's record count (-1 unknown), dataPath the data file (empty: the
// layout's own). Null with a problem text after a failure (the messages of
// the fill are that text). Either way the session's project is current
// again once the copy goes.
std::unique_ptr<HostSession> recordLayout(HostSession& session, long long record, long long rows,
                                          const std::string& dataPath, std::string& problem);

// A page as PNG bytes, or why it could not be drawn.
struct PagePicture {
  std::string png;
  std::string problem;  // empty when png holds the page
};

// Draws the document's page at the zoom through the file at scratchPath
// (removed afterwards).
PagePicture drawPagePicture(DocRef doc, int page, double zoom, const std::string& scratchPath);

}  // namespace app
