/*
 * Prepares one record's copy of a layout and draws it as PNG or exports it as PDF.
 * fillLayoutForRecord loads the data, works out which copy of the run shows the record, fills the
 * document for that copy and deletes the boxes that do not print. It changes the session's
 * document in place, so it has to come before drawPreviewPage or writePreviewPdf, which take the
 * document as it stands. The background paths it collects are meant for writePreviewPdf, one for
 * each page.
 */
#include "PreviewRecord.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "Args.h"
#include "LayoutData.h"
#include "base/AtomicFile.h"
#include "merge/BoxWalk.h"
#include "merge/Run.h"
#include "merge/StoryMerge.h"
#include "pdf/BVPDFDoc.h"
#include "rules/Rule.h"
#include "support/Localization.h"
#include "support/Paths.h"

namespace app {

namespace {

// A zoom as the user would type it: "2", "0.5", "12.34".
std::string shortNumber(double v) {
  // Two decimals are printed first, so stripping zeros stops at the point and leaves whole numbers
  // intact: 100 becomes "100.00", then "100." and "100".
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

bool fitsPNG(DocRef doc, double zoom) {
  int w = 0, h = 0;
  // The sides are compared only if the host could give a size. The product is taken in double,
  // since two large int sides could overflow.
  return xt::pagePNGSize(doc, zoom, w, h) && w <= xt::kMaxPNGSide && h <= xt::kMaxPNGSide &&
         double(w) * double(h) <= xt::kMaxPNGPixels;
}

// The largest zoom of two decimals at which a page still fits; 0 when none.
double largestZoom(DocRef doc) {
  // Binary search in hundredths, which relies on a page that fits at one zoom fitting at every
  // smaller one. `lo` is 0 or a zoom that fits. Rounding mid up is what ends the loop: with lo 3
  // and hi 4, mid is 4, while rounding down would give 3 again and lo would not move.
  long lo = 0, hi = long(kMaxPreviewZoom * 100);  // hundredths
  while (lo < hi) {
    const long mid = (lo + hi + 1) / 2;
    if (fitsPNG(doc, mid / 100.0))
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo / 100.0;
}

}  // namespace

PageDrawing drawPreviewPage(DocRef doc, long long page, double zoom, const std::string& path) {
  PageDrawing result;
  const int pageCount = xt::pageCount(doc);
  // The page is checked as a long long, before the cast to 16 bits below could turn a huge number
  // into a valid page.
  if (page < 1 || page > pageCount) {
    result.problem =
        "no page " + std::to_string(page) + " (the layout has " + plural(pageCount, "page") + ")";
    return result;
  }
  if (!fitsPNG(doc, zoom)) {
    // The size is asked for again because fitsPNG keeps its own to itself, and the message names
    // the pixels.
    int w = 0, h = 0;
    xt::pagePNGSize(doc, zoom, w, h);
    result.problem = "at zoom " + shortNumber(zoom) + " the page is " + std::to_string(w) + " x " +
                     std::to_string(h) + " pixels, more than the host draws (" +
                     std::to_string(xt::kMaxPNGSide) + " a side, " +
                     shortNumber(xt::kMaxPNGPixels / 1e6) + " million in all); the largest zoom " +
                     "that fits is " + shortNumber(largestZoom(doc));
    return result;
  }
  result.err = xt::renderPagePNG(doc, static_cast<std::int16_t>(page), path, zoom);
  return result;
}

bool fillLayoutForRecord(HostSession& session, long long record,
                         const std::optional<std::string>& dataFile,
                         std::vector<std::string>* backgrounds,
                         const std::optional<TextEncoding>& encoding) {
  DocRef doc = session.doc();
  if (dataFile) {
    if (std::string problem = inputFileProblem(*dataFile); !problem.empty()) {
      session.error("the data file: " + problem);
      return false;
    }
  }
  // The data as the run chooses and loads it; the layout is discarded.
  LayoutDataSource source(doc);
  DataSourceChoice choice;
  if (dataFile) choice.file = absolutePath(*dataFile);
  choice.encoding = encoding;
  const DataSourceResult data = useDataSource(doc, nullptr, source, choice);
  // --encoding given for a file that is not delimited text gets its own message, provided the file
  // is known.
  if (data.problem == DataSourceProblem::kNotText && !data.path.empty()) {
    session.error(displayPath(data.path) + ": --encoding is for delimited text");
    return false;
  }
  if (data.problem != DataSourceProblem::kNone) return false;
  if (data.path.empty()) {
    session.error("the layout has no data file; give --data FILE");
    return false;
  }
  MyTabData* tabData = data.table;
  if (!tabData) {
    msgBox("invalidDataSrc");
    return false;
  }
  if (record > tabData->numberOfRows()) {
    session.error("no record " + std::to_string(record) + " (the data has " +
                  std::to_string(tabData->numberOfRows()) + ")");
    return false;
  }
  ActionData ad;
  setupActionData(ad, doc, *tabData);
  // This also keeps the division below from having a step of zero.
  if (ad.maxFrameNumber <= 0) {
    session.error("no box of the layout has a frame number");
    return false;
  }
  // The settings the run dialog opens with: all records from the first,
  // the stored cut-and-stack order.
  ad.startNr = 1;
  ad.offset = ad.cutAndStaple ? 1 : ad.maxFrameNumber;
  // The step comes to maxFrameNumber in both orders. The division rounds up so that a partly
  // filled last copy counts: 10 rows with 4 frame numbers make (10 + 3) / 4 = 3 copies.
  const std::int32_t step = ad.cutAndStaple ? ad.maxFrameNumber : ad.offset;
  ad.copiesTotal = (ad.numberOfRows + step - 1) / step;
  ad.copies = ad.copiesTotal;
  ad.rules = setupTextModel(doc, *tabData, rulesForDoc(doc));
  // Records count from 1 for the user and from 0 here.
  const std::optional<std::int32_t> copy = copyShowingRecord(ad, record - 1);
  if (!copy) {
    session.error("no copy of the run shows record " + std::to_string(record));
    return false;
  }
  fillDocumentForCopy(ad, *copy);
  if (backgrounds) {
    // Cleared only now, so after an earlier failure the caller's list is unchanged.
    backgrounds->clear();
    if (std::optional<std::vector<std::string>> all = backgroundPathsForRun(ad)) {
      const std::size_t pages = std::size_t(std::max<int>(0, pageCntForDoc(doc)));
      // The run's list holds the pages of copy after copy. With 3 pages a copy, copy 2 owns
      // entries 6 to 8; if the list ends before that, no backgrounds are returned.
      const std::size_t from = std::size_t(*copy) * pages;
      if (from + pages <= all->size()) {
        backgrounds->assign(all->begin() + std::ptrdiff_t(from),
                            all->begin() + std::ptrdiff_t(from + pages));
        // A list of nothing but empty paths is the same as no backgrounds, and an empty list
        // spares writePreviewPdf the detour through a temporary file.
        if (std::all_of(backgrounds->begin(), backgrounds->end(),
                        [](const std::string& b) { return b.empty(); }))
          backgrounds->clear();
      }
    }
  }
  // Collected first and deleted afterwards, so that no box disappears while the host is still
  // enumerating them.
  std::vector<boxid> hidden;
  EnumRunBoxes(doc, [&](boxid& box) {
    if (xt::boxSuppressPrint(box)) hidden.push_back(box);
    return true;
  });
  for (boxid box : hidden) xt::deleteBox(box);
  return true;
}

PdfPreview writePreviewPdf(DocRef doc, xt::OutputStyleRef style, const std::string& path,
                           const std::vector<std::string>& backgrounds) {
  PdfPreview result;
  // The callback counts pages into `result` by reference, so it must be unregistered on each way
  // out before `result` goes away.
  const std::int32_t counter = xt::registerCallback(
      xt::CallbackKind::kPageOutput,
      [&result](xt::CallbackParams&) {
        ++result.pages;
        return xt::kNoErr;
      },
      true);
  // With backgrounds the export goes into a file of this process first,
  // and the result is written once they lie under its pages.
  const std::string folder = backgrounds.empty() ? std::string() : privateTemporaryFolder();
  if (!backgrounds.empty() && folder.empty()) {
    xt::unregisterCallback(counter);
    result.problem = "no private temporary folder for the backgrounds";
    return result;
  }
  result.exported = backgrounds.empty() ? path : folder + "/preview.pdf";
  result.err = xt::exportPDF(doc, style, result.exported);
  xt::unregisterCallback(counter);
  // Without backgrounds the host has already written to `path` and the work is done.
  if (result.err != xt::kNoErr || backgrounds.empty()) return result;
  std::string bytes;
  try {
    std::unique_ptr<BVPDFDoc> pdf =
        BVPDFDoc::pdfDocWithPath(result.exported, BVPDFDoc::StreamLoad::kKeepFlate);
    // Backgrounds are matched to pages by position, so 3 paths for 2 pages are refused rather than
    // laid under the wrong ones.
    if (pdf->numberOfPages() != std::int64_t(backgrounds.size())) {
      result.problem = "the backgrounds do not match the exported pages";
    } else {
      mergeDocWithPaths(*pdf, backgrounds);
      bytes = pdf->pdfData();
    }
  } catch (const std::exception& e) {
    result.problem = std::string("the backgrounds could not be laid under the pages: ") + e.what();
  }
  // `pdf` was destroyed at the end of the try block, so the temporary file is no longer in use by
  // it, whether the merge worked or not.
  std::remove(result.exported.c_str());
  if (!result.problem.empty()) return result;
  int error = 0;
  bool written = false;
  if (path == "/dev/stdout" || path == "-") {
    // Output is buffered, so a full disk or closed pipe may show only at the flush; both results
    // count.
    written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
              std::fflush(stdout) == 0;
  } else {
    // Empty bytes are not written, which leaves a file already at `path` as it was; `error` then
    // stays 0 and the message gives no reason.
    written = !bytes.empty() && base::writeFileAtomically(path, bytes, &error);
  }
  if (!written)
    result.problem = displayPath(path) + ": could not be written" +
                     (error ? " (" + base::reasonText(error) + ")" : std::string());
  return result;
}

}  // namespace app
