// The personalisation run.
//
// Between the start and the end of doPersonalize the idle callback is off
// and sCurActionData names the run's record; the export callbacks are on
// only inside exportDocAsPDF. The detached stories, the page list and the
// used-characters page exist only inside saveAsPDF2, which gives the document
// back its texts, colours, pictures and page count whatever the export did.

#include "merge/Run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <pugixml.hpp>

#include "host/Switches.h"
#include "merge/BoxWalk.h"
#include "merge/ExportCallbacks.h"
#include "merge/FrameFill.h"
#include "merge/RunShard.h"
#include "merge/SplitOutput.h"
#include "merge/StoryMerge.h"
#include "merge/UnfinishedFiles.h"
#include "merge/UsedCharacters.h"
#include "meta/Metadata.h"
#include "meta/TextChains.h"
#include "pdf/BVPDFDoc.h"
#include "pdf/PDFUpdate.h"
#include "support/Desktop.h"
#include "support/Files.h"
#include "support/Localization.h"
#include "support/Log.h"
#include "support/Paths.h"
#include "support/Strings.h"
#include "ui/BVProgressController.h"

namespace {

// Export flags: the run shows its own progress window, or it does not.
constexpr std::int32_t kFlagsWithProgress = 0xFFFF;
constexpr std::int32_t kFlagsWithoutProgress = 0xFFFB;
constexpr std::int32_t kOpenProjectOptions = 30;
constexpr std::int32_t kDeletePagesOptions = 16;
constexpr double kDetailInterval = 0.2;  // seconds between progress texts

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------------------
// Progress. Every step goes through the run's progress window, which does
// nothing without one. Per copy the label tells records done, pages per
// second and the time left, at most every 0.2 s.

struct RunClock {
  double start = 0;
  double lastDetail = 0;
  std::string stage;  // the localized label of the current stage
};
RunClock sClock;

void runStage(ActionData& ad, std::string_view key) {
  sClock.stage = localizeString(key);
  if (ad.progressController) ad.progressController->runSession(key);
}

// Records shown on the copies 0 .. copiesDone - 1 of the run, approximately:
// every slot of a copy holds one record until the records run out.
std::int64_t recordsForCopies(const ActionData& ad, std::int64_t copies) {
  const std::int64_t slots = std::max(1, ad.maxFrameNumber);
  const std::int64_t available = std::max<std::int64_t>(0, ad.numberOfRows - (ad.startNr - 1));
  return std::min(available, copies * slots);
}

std::string durationText(double seconds) {
  const long s = std::lround(std::max(0.0, seconds));
  return s >= 3600 ? stringWithFormat("%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60)
                   : stringWithFormat("%ld:%02ld", s / 60, s % 60);
}

long runStep(ActionData& ad, std::int64_t copiesDone) {
  BVProgressController* pc = ad.progressController.get();
  if (!pc) return BVProgressController::kCancelled;
  const double t = now();
  if (t - sClock.lastDetail > kDetailInterval && ad.copies > 0) {
    sClock.lastDetail = t;
    const double elapsed = std::max(1e-3, t - sClock.start);
    const double pagesPerSecond = double(copiesDone) * std::max(1, ad.pageCntDoc) / elapsed;
    const double copiesPerSecond = double(copiesDone) / elapsed;
    const double left = copiesPerSecond > 0 ? double(ad.copies - copiesDone) / copiesPerSecond : 0;
    pc->setLabel(localizedFormat("progressDetail", sClock.stage, recordsForCopies(ad, copiesDone),
                                 recordsForCopies(ad, ad.copies), std::lround(pagesPerSecond),
                                 durationText(left)));
  }
  return pc->runSession();
}

// ---------------------------------------------------------------------------

// The lowest frame number above 0 of the document's boxes; 0 when none.
int lowestFrameNumber(DocRef doc) {
  int lowest = 0;
  EnumRunBoxes(doc, [&](boxid& box) {
    const int f = frameNumberForFrame(box);
    if (f > 0 && (lowest == 0 || f < lowest)) lowest = f;
    return true;
  });
  return lowest;
}

// Fills the boxes anchored in the merge texts: every refill rebuilds them
// from the template (copyStory copies anchored boxes with the text), so they
// are looked up again after each refill.
void fillAnchoredBoxesOfMergeTexts(ActionData& ad) {
  for (const MyStory& s : ad.stories) {
    // Finding the boxes anchored in a box asks for its layout: only texts
    // that hold an anchor are asked.
    if (xt::storyText(s.saved).find(xt::kAnchorChar) == std::u16string::npos) continue;
    for (boxid box : xt::boxesOfStory(s.story))
      for (boxid anchored : xt::anchoredBoxes(box)) {
        const int f = frameNumberForFrame(anchored);
        if (f <= 0) continue;
        const std::int64_t index = recordIndexForFrame(ad, f, ad.copiesDone);
        if (isOMRFrame(anchored))
          setOmrNumberForFrame(anchored, static_cast<int>(index + 1));
        else if (xt::boxContentKind(anchored) == xt::kContentPicture)
          fillPictureBox(anchored, ad, index);
        else if (xt::boxContentKind(anchored) == xt::kContentNone)
          fillColorBox(anchored, ad, index);
      }
  }
}

// Distinct records the copies show (indexes inside rows).
std::int32_t recordsShown(ActionData& ad, std::int32_t copies) {
  std::vector<bool> seen(ad.rows.size());
  std::int32_t count = 0;
  for (std::int32_t k = 0; k < copies; ++k)
    for (std::int32_t f = 1; f <= std::max(1, ad.maxFrameNumber); ++f) {
      const std::int64_t i = recordIndexForFrame(ad, f, k);
      if (i >= 0 && i < std::int64_t(seen.size()) && !seen[std::size_t(i)]) {
        seen[std::size_t(i)] = true;
        ++count;
      }
    }
  return count;
}

// ---------------------------------------------------------------------------
// PDF output

bool gKeepRunDocuments = false;

// The post-processed document goes, or with keepRunDocumentsToExit stays
// in a process-wide list that is never destroyed, its parser-freeing thread
// joined first so that nothing runs on it when the process ends.
void releaseRunDocument(std::unique_ptr<BVPDFDoc> doc) {
  if (!gKeepRunDocuments || !doc) return;
  static auto* const kept = new std::vector<std::unique_ptr<BVPDFDoc>>();
  doc->finishBackgroundWork();
  kept->push_back(std::move(doc));
}

// The information dictionary's changes: the title, and a shard's part info.
void editRunInfo(ActionData& ad, BVPDFDict& info) {
  info.setTitle(lastPathComponent(ad.pdfPath, false));
  if (const RunShard* shard = currentRunShard()) {
    // A shard's part says which run and block it is, and what it found.
    PartInfo part;
    part.run = runIdentity(ad, shard->count);
    part.index = shard->index;
    part.count = shard->count;
    part.oversetPage = ad.oversetPgNum;
    part.missingPage = ad.missingPathPgNum;
    part.missingPath = ad.missingPath;
    setPartInfo(info, part);
  }
}

// Makes the exported file the result at ad.pdfPath: drops the
// used-characters page, sets the title, lays the static PDF and the
// per-page backgrounds under the pages. Throws (with a localized reason)
// when the result cannot be written. With nothing to lay under the pages and one result file, the
// exported file becomes the result through an update appended to it (the used-characters page
// dropped, the information dictionary edited) and a rename; a file not of the shape that handles is
// loaded and written whole.
void postProcess(ActionData& ad, const std::string& exported) {
  const std::vector<std::string> noBackgrounds;
  const std::vector<std::string>& backgrounds = ad.bgPaths ? *ad.bgPaths : noBackgrounds;
  const bool split = ad.splitCopies > 0 && !currentRunShard();
  if (!ad.mergeData && backgrounds.empty() && !split) {
    std::string why;
    const AppendedUpdate update = appendLastPageDrop(
        exported, ad.pdfPath, [&](BVPDFDict& info) { editRunInfo(ad, info); }, &why);
    if (update == AppendedUpdate::kWritten) return;
    if (update == AppendedUpdate::kFailed) {
      MyLog("postProcess: %@", why);
      throw exceptionWithReason("pdfWriteErr", ad.pdfPath);
    }
    MyLog("postProcess: %@ is written whole: %@", ad.pdfPath, why);
  }
  std::unique_ptr<BVPDFDoc> doc =
      BVPDFDoc::pdfDocWithPath(exported, BVPDFDoc::StreamLoad::kKeepFlate);
  if (!doc->info() || !doc->catalog()) throw exceptionWithReason("pdfWriteErr", ad.pdfPath);
  doc->deleteLastPage();
  editRunInfo(ad, *doc->info());
  if (ad.mergeData) {
    runStage(ad, "mergePDF");
    std::unique_ptr<BVPDFDoc> background = BVPDFDoc::pdfDocWithPath(ad.staticPDFPath);
    mergeDocs(*background, *doc, std::nullopt);
    mergeDocWithPaths(*doc, backgrounds);
    if (ad.deleteStaticPDF) removeFile(ad.staticPDFPath);
  } else {
    mergeDocWithPaths(*doc, backgrounds);
  }
  if (split) {
    ad.outputParts = planOutputParts(ad);
    writeOutputParts(*doc, ad.outputParts);
    releaseRunDocument(std::move(doc));
    return;
  }
  if (!doc->writeToFile(ad.pdfPath)) throw exceptionWithReason("pdfWriteErr", ad.pdfPath);
  releaseRunDocument(std::move(doc));
}

void pdfOutput(ActionData& ad, RunOutcome& outcome) {
  ad.styleRef = getOutputStyleRef(ad.pdfStyleName);
  const RunShard* shard = currentRunShard();
  const std::string finalPath = shard ? shard->partPath : outputPathForRun(ad, "pdf");
  removeFile(finalPath);
  // The host exports into a hidden file beside the result, which becomes
  // the result only once it is complete.
  const std::string exported =
      stringByAppendingPathComponents(stringByDeletingLastPathComponent(finalPath),
                                      "." + lastPathComponent(finalPath, false) + ".export", "pdf");
  removeFile(exported);
  addUnfinishedFile(exported);
  ad.pdfPath = exported;

  std::vector<std::uint64_t> hidden;
  if (ad.varDataOnly) {
    EnumRunBoxes(ad.docRef, [&](boxid& box) { return collectStaticBox(box, &hidden); });
    setPrintingForFrames(ad.docRef, hidden, false);
  }
  runStage(ad, "importData");
  const HostErr result = saveAsPDF2(ad.docRef, ad);
  setPrintingForFrames(ad.docRef, hidden, true);
  ad.pdfPath = finalPath;

  // A shard's overset page counts the output pages of the whole run.
  if (shard && ad.oversetPgNum > 0) ad.oversetPgNum += ad.copyOffset * ad.pageCntDoc;
  outcome.oversetPage = ad.oversetPgNum;
  outcome.missingPage = ad.missingPathPgNum;
  outcome.missingPath = ad.missingPath;
  if (result != 0) {
    removeFile(exported);
    removeUnfinishedEntry(exported);
    outcome.failure = stringWithFormat("the PDF export failed (host error %d)", int(result));
    return;
  }
  // Quirk: a shard's part is always made whole, its report kept in the
  // part: joined, the parts give the complete result with the first report.
  if (!shard && (ad.oversetPgNum >= 1 || ad.missingPathPgNum >= 1)) {
    // Left as exported: the used-characters page stays, nothing is laid under.
    if (std::rename(exported.c_str(), finalPath.c_str()) == 0) outcome.outputPath = finalPath;
    removeUnfinishedEntry(exported);
    outcome.pages = ad.pageCntOutput + 1;
    if (ad.oversetPgNum >= 1) {
      msgBox("oversetErr", ad.oversetPgNum);
    } else {
      setMsg2Text(ad.missingPath);
      msgBox("missingPathErr", ad.missingPathPgNum);
      setMsg2Text(std::nullopt);
    }
    return;
  }
  try {
    postProcess(ad, exported);
  } catch (...) {
    removeFile(exported);
    removeUnfinishedEntry(exported);
    throw;
  }
  removeFile(exported);
  removeUnfinishedEntry(exported);
  outcome.outputPath = ad.outputParts.empty() ? finalPath : ad.outputParts.front().path;
  outcome.parts = ad.outputParts;
  outcome.pages = ad.pageCntOutput;
  if (shard) {
    if (shard->showProblems && ad.oversetPgNum >= 1) {
      msgBox("oversetErr", ad.oversetPgNum);
    } else if (shard->showProblems && ad.missingPathPgNum >= 1) {
      setMsg2Text(ad.missingPath);
      msgBox("missingPathErr", ad.missingPathPgNum);
      setMsg2Text(std::nullopt);
    }
    return;  // a part is not opened
  }
  if (ad.openPDF) openDocWithPath(outcome.outputPath);
}

// ---------------------------------------------------------------------------
// Document output

void documentOutput(ActionData& ad, RunOutcome& outcome) {
  const std::string path = outputPathForRun(ad, "qxp");
  // A merged document must fit into one layout: refuse before anything is
  // written rather than filling a document that lacks copies.
  const std::int64_t pages = std::int64_t(pageCntForDoc(ad.docRef)) * ad.copies;
  if (pages > xt::kMaxPages) throw exceptionWithReason("pageLimitErr", pages, xt::kMaxPages);

  const std::string name = lastPathComponent(path, true);
  EnumProjects([&](ProjectRef project, std::int32_t) {
    if (projectName(project) != name) return true;
    xt::closeProject(project);
    return false;
  });
  removeFile(path);

  if (xt::saveProjectCopy(ad.docRef, path) != 0) return;
  addUnfinishedFile(path);
  if (xt::openProjectFile(path, kOpenProjectOptions) != 0) {
    removeFile(path);
    removeUnfinishedEntry(path);
    return;
  }
  DocRef merged = xtGetCurDocRef();
  outcome.mergedDoc = merged;
  outcome.outputPath = path;

  runStage(ad, recordRangeForRun(ad));
  const std::int16_t spreads = spreadCntForDoc(merged);
  runStage(ad, "addPages");
  if (std::optional<PageList> pageList = getPgHandle(pageCntForDoc(merged), ad.copies - 1);
      pageList && !pageList->empty()) {
    unlinkTextFrames(merged, 1, spreads);
    const HostErr copied = xt::appendPageCopies(merged, *pageList, std::int32_t(pageList->size()));
    relinkTextFrames(merged, 1, spreads, ad.copies);
    if (copied != 0) {
      // Nothing was appended: close the copy and take its file away again.
      xt::closeProject(xt::projectForDoc(merged));
      removeFile(path);
      removeUnfinishedEntry(path);
      outcome.mergedDoc = kNoDocRef;
      outcome.outputPath.clear();
      throw exceptionWithReason("pageCopyErr", ad.copies, int(pageList->size() / (ad.copies - 1)),
                                xt::kMaxBoxes, xt::kMaxStoryChars);
    }
  }
  outcome.pages = pageCntForDoc(merged);

  runStage(ad, "importData");
  ad.copiesDone = 0;
  bool ranThrough = true;
  for (std::int32_t i = 0; i < ad.copies; ++i) {
    const bool walked = EnumRunBoxes(merged, std::int16_t(1 + i * spreads), spreads,
                                     [&](boxid& box) { return fillBoxForCopy(box, &ad); });
    if (!walked) {
      ranThrough = false;
      break;
    }
    ++ad.copiesDone;
    if (runStep(ad, ad.copiesDone) == BVProgressController::kCancelled) {
      ranThrough = ad.copiesDone == ad.copies;
      outcome.cancelled = !ranThrough;
      break;
    }
  }
  if (ranThrough) redrawDoc(merged);
  outcome.copies = ad.copiesDone;
}

// The steps inside the progress session.
void runInner(ActionData& ad, RunOutcome& outcome) {
  // Splitting a run over blocks of copies (RunShard.h): a shard makes its
  // block only; a splitter makes the whole PDF run over worker processes.
  if (const RunShard* shard = currentRunShard()) {
    if (ad.pdfStyleName.empty()) {
      outcome.failure = "a shard makes a part of a PDF run; this run makes a merged document";
      return;
    }
    const CopyBlock block = copyBlockOfShard(ad.copiesTotal, shard->index, shard->count);
    if (block.count == 0) {
      outcome.failure = stringWithFormat("shard %d/%d has no copies: the run makes %d",
                                         shard->index, shard->count, ad.copiesTotal);
      return;
    }
    if (shard->partPath.empty()) {
      // The default part: NAME_FIRST-LAST.partI-of-N.pdf in the output folder.
      RunShard named = *shard;
      const std::string whole = outputPathForRun(ad, "pdf");
      named.partPath = whole.substr(0, whole.size() - 4) +
                       stringWithFormat(".part%d-of-%d.pdf", shard->index, shard->count);
      setRunShard(std::move(named));
      shard = currentRunShard();
    }
    applyRunShard(ad, *shard);
  } else if (!ad.pdfStyleName.empty() && ad.splitCopies == 0 && runSplitter()) {
    // (A split output, --split, is written from the one exported document:
    // it stays one process.)
    ad.copies = ad.copiesTotal;
    outcome.copies = ad.copies;
    outcome.records = recordsShown(ad, ad.copies);
    if (runSplitter()(ad, outcome)) return;
  }
  if (!ad.staticPDFPath.empty()) {
    runStage(ad, "staticPDF");
    ad.styleRef = getOutputStyleRef(ad.pdfStyleName);
    std::vector<std::uint64_t> boxes;
    EnumRunBoxes(ad.docRef, [&](boxid& box) { return collectVariableBox(box, &boxes); });
    setPrintingForFrames(ad.docRef, boxes, false);
    ad.pdfPath = ad.staticPDFPath;
    const HostErr result = exportDocAsPDF(ad.docRef, false);
    xt::reportHostError(result);
    setPrintingForFrames(ad.docRef, boxes, true);
    if (result != 0) {
      outcome.failure =
          stringWithFormat("the static PDF export failed (host error %d)", int(result));
      return;
    }
  }
  ad.copies = ad.copiesTotal;
  if (ad.progressController) ad.progressController->setMaxValue(ad.copiesTotal);
  outcome.copies = ad.copies;
  outcome.records = recordsShown(ad, ad.copies);
  if (!ad.pdfStyleName.empty())
    pdfOutput(ad, outcome);
  else
    documentOutput(ad, outcome);
}

void caught(RunOutcome& outcome, const std::string& description) {
  outcome.failure = description;
  outcome.failureShown = true;
  showMessage(description);  // a ready text: a "%" in a path is no format
}

}  // namespace

// ---------------------------------------------------------------------------

void doPersonalize(ActionData& ad, RunOutcome* outcomeOut) {
  RunOutcome local;
  RunOutcome& outcome = outcomeOut ? *outcomeOut : local;
  outcome = RunOutcome();
  sClock = RunClock();
  sClock.start = now();
  registerPDFExportCallbacks();
  idleCallbackOff();
  sCurActionData = &ad;
  try {
    std::optional<std::string> path = pathForDoc(ad.docRef);
    if (!path) throw exceptionWithReason("fileNotSavedErr");
    ad.docPath = *path;
    ad.tmpPath =
        stringByAppendingPathComponents(stringByDeletingLastPathComponent(ad.docPath), "Brevora");
    if (!createDir(ad.tmpPath)) throw exceptionWithReason("outputFolderErr", ad.tmpPath);
    if (ad.mergeData) {
      ad.staticPDFPath = stringByAppendingPathComponents(ad.tmpPath, ad.docName, "pdf");
      removeFile(ad.staticPDFPath);
    }
    if (ad.varDataOnly || ad.pdfStyleName.empty())
      ad.progressController = BVProgressController::progressController();
    try {
      if (ad.progressController) ad.progressController->beginSession();
      runInner(ad, outcome);
    } catch (const std::exception& e) {
      caught(outcome, e.what());
    }
    if (ad.progressController) ad.progressController->endSession();
  } catch (const std::exception& e) {
    caught(outcome, e.what());
  }
  outcome.seconds = now() - sClock.start;
  sCurActionData = nullptr;
  idleCallbackOn();
}

HostErr saveAsPDF2(DocRef& doc, ActionData& ad) {
  ad.pageCntDoc = pageCntForDoc(doc);
  ad.pageCntOutput = ad.pageCntDoc * ad.copiesTotal;
  ad.pageNumbers.clear();
  if (ad.pageCntDoc >= 2)
    for (std::int32_t i = 0; i < ad.pageCntOutput; ++i) ad.pageNumbers.push_back(i);
  ad.textFrame = addPageWithUsedCharacters(ad);
  ad.hPages = exportPageList(ad.pageCntDoc, ad.copiesTotal);
  collectExportBoxes(doc, ad);

  const HostErr result = exportDocAsPDF(doc, true);

  restoreExportBoxes(ad);
  ad.hPages.reset();
  const std::int16_t n = pageCntForDoc(doc);
  if (n > ad.pageCntDoc) xt::deletePages(doc, n, n, kDeletePagesOptions);
  ad.textFrame = nullptr;
  return result;
}

HostErr exportDocAsPDF(DocRef doc, bool withPages) {
  const ActionData* ad = sCurActionData;
  const std::int32_t flags =
      ad && ad->progressController ? kFlagsWithProgress : kFlagsWithoutProgress;
  activatePDFExportCallbacks(withPages);
  const HostErr result = xt::exportPDFJob(doc, xt::kPDFOutput, flags);
  deactivatePDFExportCallbacks();
  return result;
}

std::string recordRangeForRun(const ActionData& ad) {
  const std::int64_t n = ad.cutAndStaple ? ad.maxFrameNumber : ad.offset;
  const std::int64_t last = std::int64_t(ad.startNr) + n * ad.copiesTotal - 1;
  return stringWithFormat("%d-%lld", ad.startNr, static_cast<long long>(last));
}

std::string outputPathForRun(const ActionData& ad, std::string_view extension) {
  return stringByAppendingPathComponents(
      ad.tmpPath, stringWithFormat("%@_%@.%@", ad.docName, recordRangeForRun(ad), extension));
}

std::int32_t setIncludeBlankPages(OutputStyleRef styleRef, std::int32_t value) {
  std::optional<std::string> settings = xt::outputStylePDFSettings(styleRef);
  if (!settings) return 0;
  pugi::xml_document xml;
  if (!xml.load_string(settings->c_str(), pugi::parse_default & ~pugi::parse_doctype)) return 0;
  pugi::xml_node root = xml.document_element();
  pugi::xml_node options = root ? root.child("PageOptions") : pugi::xml_node();
  if (!options) return 0;
  pugi::xml_node option = options.child("IncludeBlankPages");
  const std::int32_t previous =
      option ? std::int32_t(std::strtol(option.child_value(), nullptr, 10)) : 0;
  if (previous != value) {
    if (!option) option = options.append_child("IncludeBlankPages");
    option.text().set(std::to_string(value).c_str());
    struct Writer : pugi::xml_writer {
      std::string out;
      void write(const void* data, std::size_t size) override {
        out.append(static_cast<const char*>(data), size);
      }
    } writer;
    root.print(writer, "", pugi::format_raw);
    xt::setOutputStylePDFSettings(styleRef, writer.out);
  }
  return previous;
}

PageList exportPageList(std::int32_t pageCntDoc, std::int32_t copiesTotal) {
  PageList pages;
  pages.reserve(std::size_t(std::max(0, pageCntDoc * copiesTotal + 1)));
  for (std::int32_t k = 0; k < copiesTotal; ++k)
    for (std::int32_t p = 1; p <= pageCntDoc; ++p) pages.push_back(std::int16_t(p));
  pages.push_back(std::int16_t(pageCntDoc + 1));
  return pages;
}

void pageOutputStep(ActionData* ad, std::int32_t a) {
  if (!ad) return;
  if (a >= ad->pageCntOutput) {
    runStage(*ad, ad->varDataOnly ? "varPDF" : "makePDF");
    return;
  }
  const std::int32_t b = ad->pageCntDoc;
  if (b != 1) {
    auto it = std::find(ad->pageNumbers.begin(), ad->pageNumbers.end(), a);
    if (it == ad->pageNumbers.end()) return;
    const std::ptrdiff_t p = it - ad->pageNumbers.begin();
    const std::ptrdiff_t end =
        std::min<std::ptrdiff_t>(std::ptrdiff_t(ad->pageNumbers.size()), p + (b - a % b));
    ad->pageNumbers.erase(ad->pageNumbers.begin(), ad->pageNumbers.begin() + end);
  }
  ad->copiesDone = b > 0 ? a / b : 0;
  runStep(*ad, ad->copiesDone);
  refillCopy(*ad, a);
  fillAnchoredBoxesOfMergeTexts(*ad);
  if (const RunShard* shard = currentRunShard(); shard && shard->copyDone)
    shard->copyDone(ad->copiesDone + 1, ad->copiesTotal);
}

long runProgressStep(ActionData& ad, std::int64_t copiesDone) { return runStep(ad, copiesDone); }

std::optional<std::vector<std::string>> backgroundPathsForRun(ActionData& ad) {
  if (ad.background.empty() ||
      std::find(ad.keys.begin(), ad.keys.end(), ad.background) == ad.keys.end())
    return std::nullopt;
  if (ad.copies == 0) ad.copies = ad.copiesTotal;
  const int frame = std::max(1, lowestFrameNumber(ad.docRef));
  const std::int32_t pagesPerCopy = pageCntForDoc(ad.docRef);
  std::vector<std::string> paths;
  paths.reserve(std::size_t(std::max(0, pagesPerCopy * ad.copiesTotal)));
  for (std::int32_t k = 0; k < ad.copiesTotal; ++k) {
    const std::int64_t index = recordIndexForFrame(ad, frame, k);
    std::string path;
    if (index >= 0 && index < std::int64_t(ad.rows.size()))
      if (std::optional<std::string_view> v =
              ad.rows[std::size_t(index)].valueForKey(ad.background);
          v && !v->empty())
        // Quirk: a value without ":" is no HFS path; a relative POSIX path is
        // kept as it is (taken from the working folder, as picture paths are).
        path = v->find(':') == std::string_view::npos && v->front() != '/' ? std::string(*v)
                                                                           : pathWithHFS(*v);
    for (std::int32_t p = 0; p < pagesPerCopy; ++p) paths.push_back(path);
  }
  return paths;
}

std::optional<std::int32_t> copyShowingRecord(const ActionData& ad, std::int64_t index) {
  std::vector<int> frames;
  EnumRunBoxes(ad.docRef, [&](boxid& box) {
    if (const int f = frameNumberForFrame(box); f > 0) frames.push_back(f);
    return true;
  });
  for (std::int32_t k = 0; k < ad.copiesTotal; ++k)
    for (int f : frames)
      if (recordIndexForFrame(ad, f, k) == index) return k;
  return std::nullopt;
}

void fillDocumentForCopy(ActionData& ad, std::int32_t copy) {
  DocRef doc = ad.docRef;
  ad.pageCntDoc = pageCntForDoc(doc);
  ad.pageCntOutput = ad.pageCntDoc * ad.copiesTotal;
  collectExportBoxes(doc, ad);
  ad.copiesDone = copy;
  refillCopy(ad, copy * ad.pageCntDoc);
  fillAnchoredBoxesOfMergeTexts(ad);
}

void keepRunDocumentsToExit(bool keep) { gKeepRunDocuments = keep; }
