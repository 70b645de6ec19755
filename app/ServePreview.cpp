/*
 * Fills a second opening of the project for one record, and draws pages to PNG through a scratch
 * file. recordLayout chooses the file to open, opens it, then runs the fill while the message sink
 * collects its messages; when the open or the fill fails it makes the caller's project current
 * again. drawPagePicture takes a document of either kind, the live one or a filled copy.
 */
#include "ServePreview.h"

#include <filesystem>
#include <optional>

#include "LayoutData.h"
#include "PreviewRecord.h"
#include "support/Files.h"
#include "support/Localization.h"
#include "support/Paths.h"
#include "xt/XT.h"

namespace app {

namespace fs = std::filesystem;

std::unique_ptr<HostSession> recordLayout(HostSession& session, long long record, long long rows,
                                          const std::string& dataPath, std::string& problem) {
  // A negative count skips the check. With 5 rows, record 5 passes and record 6 is refused before
  // anything is opened.
  if (rows >= 0 && record > rows) {
    problem =
        "no record " + std::to_string(record) + " (the data has " + std::to_string(rows) + ")";
    return nullptr;
  }
  std::string copyPath;
  if (xt::docIsChanged(session.doc())) {
    const fs::path file = absolutePath(session.path());
    // A name of its own, never one of the folder's files.
    for (int i = 1; copyPath.empty() || fs::exists(copyPath); ++i)
      copyPath = (file.parent_path() /
                  ("." + file.stem().string() + "-editing" +
                   (i > 1 ? "-" + std::to_string(i) : std::string()) + file.extension().string()))
                     .string();
    if (xt::saveProjectCopy(session.doc(), copyPath) != xt::kNoErr) {
      problem = "the layout cannot be copied for the record";
      return nullptr;
    }
  }
  std::unique_ptr<HostSession> copy =
      HostSession::open(copyPath.empty() ? session.path() : copyPath, session.command());
  // Comes before the check of the result, so that a failed open leaves no copy in the folder
  // either.
  if (!copyPath.empty()) removeFile(copyPath);
  if (!copy) {
    problem = "the project cannot be opened";
    xt::setCurrentProject(session.project());
    return nullptr;
  }
  // The fill's messages become the problem's text (the copy puts the sink
  // back when it closes).
  std::string messages;
  setMessageSink([&messages](const Alert& a) {
    if (!messages.empty()) messages += "\n";
    messages += a.message;
    if (!a.informative.empty()) messages += " " + a.informative;
    return kAlertDefault;
  });
  const bool filled = fillLayoutForRecord(
      *copy, record, dataPath.empty() ? std::nullopt : std::optional<std::string>(dataPath));
  // The sink above holds a reference to the local messages, so it must be replaced before this
  // function returns; a later message would otherwise write to a string that is gone.
  setMessageSink([](const Alert&) { return kAlertDefault; });
  if (!filled) {
    problem = messages.empty() ? "the record cannot be shown" : messages;
    copy.reset();
    xt::setCurrentProject(session.project());
    return nullptr;
  }
  return copy;
}

PagePicture drawPagePicture(DocRef doc, int page, double zoom, const std::string& scratchPath) {
  PagePicture p;
  const PageDrawing drawn = drawPreviewPage(doc, page, zoom, scratchPath);
  if (!drawn.problem.empty())
    p.problem = drawn.problem;
  else if (drawn.err != xt::kNoErr)
    p.problem = "the host could not draw the page (error " + std::to_string(drawn.err) + ")";
  else
    p.png = dataWithContentsOfFile(scratchPath).value_or(std::string());
  // Runs after the bytes are read, and after a failed drawing too.
  removeFile(scratchPath);
  return p;
}

}  // namespace app
