// The personalisation run.
//
// Between the start and the end of doPersonalize the idle callback is off
// and sCurActionData names the run's record; the export callbacks are on
// only inside exportDocAsPDF. The detached stories, the page list and the
// used-characters page exist only inside saveAsPDF2, which gives the document
// back its texts, colours, pictures and page count whatever the export did.

#include "merge/Run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "base/AtomicFile.h"
#include "host/Switches.h"
#include "merge/BoxWalk.h"
#include "merge/ExportCallbacks.h"
#include "merge/FrameFill.h"
#include "merge/PageOutput.h"
#include "merge/RunFailure.h"
#include "merge/RunInputs.h"
#include "merge/RunShard.h"
#include "merge/RunWorkers.h"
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

// The post-processed document goes, or for a program that ends right after
// its run (RunRequest::keepDocumentsToExit) stays in a process-wide list
// that is never destroyed, its parser-freeing thread joined first so that
// nothing runs on it when the process ends.
void releaseRunDocument(const ActionData& ad, std::unique_ptr<BVPDFDoc> doc) {
  if (!doc || !ad.request || !ad.request->keepDocumentsToExit) return;
  static auto* const kept = new std::vector<std::unique_ptr<BVPDFDoc>>();
  doc->finishBackgroundWork();
  kept->push_back(std::move(doc));
}

const RunShard* shardOf(const ActionData& ad) {
  return ad.request && ad.request->shard ? &*ad.request->shard : nullptr;
}

// The information dictionary's changes: the title, and a shard's part info.
void editRunInfo(ActionData& ad, BVPDFDict& info) {
  info.setTitle(lastPathComponent(ad.pdfPath, false));
  if (const RunShard* shard = shardOf(ad)) {
    // A shard's part says which run and block it is, and what it found.
    PartInfo part;
    part.run = runIdentity(ad, shard->count);
    part.index = shard->index;
    part.count = shard->count;
    part.oversetPage = ad.oversetPgNum;
    part.missingPage = ad.missingPathPgNum;
    part.missingRecord = ad.missingPathRecord;
    part.missingPath = ad.missingPath;
    setPartInfo(info, part);
  }
}

// Makes the exported file the result at ad.pdfPath: drops the
// used-characters page, sets the title, lays the static PDF and the
// per-page backgrounds under the pages. Throws a RunError when the result
// cannot be written. With nothing to lay under the pages and one result
// file, the exported file becomes the result through an update appended to
// it (the used-characters page dropped, the information dictionary edited)
// and a rename; a file not of the shape that handles is loaded and written
// whole. Either way the result replaces an earlier file at ad.pdfPath only
// once it is complete.
void postProcess(ActionData& ad, const std::string& exported) {
  const std::vector<std::string> noBackgrounds;
  const std::vector<std::string>& backgrounds = ad.bgPaths ? *ad.bgPaths : noBackgrounds;
  const bool split = ad.splitCopies > 0 && !shardOf(ad);
  if (!ad.mergeData && backgrounds.empty() && !split) {
    std::string why;
    const AppendedUpdate update = appendLastPageDrop(
        exported, ad.pdfPath, [&](BVPDFDict& info) { editRunInfo(ad, info); }, &why);
    if (update == AppendedUpdate::kWritten) return;
    if (update == AppendedUpdate::kFailed) {
      MyLog("postProcess: %@", why);
      throw RunError(runFailureText(localizedFormat("pdfWriteErr", ad.pdfPath), ad.pdfPath, why));
    }
    MyLog("postProcess: %@ is written whole: %@", ad.pdfPath, why);
  }
  std::unique_ptr<BVPDFDoc> doc =
      BVPDFDoc::pdfDocWithPath(exported, BVPDFDoc::StreamLoad::kKeepFlate);
  // A file that is gone or cannot be read back would be written as a PDF
  // without pages: the run fails instead.
  if (!doc->info() || !doc->catalog() || doc->numberOfPages() == 0) {
    const std::string why = !doc->openErrorText().empty()
                                ? doc->openErrorText()
                                : exported + ": the exported file cannot be read back";
    throw RunError(runFailureText(localizedFormat("pdfWriteErr", ad.pdfPath), ad.pdfPath, why));
  }
  doc->deleteLastPage();
  editRunInfo(ad, *doc->info());
  if (ad.mergeData) {
    runStage(ad, "mergePDF");
    std::unique_ptr<BVPDFDoc> background = BVPDFDoc::pdfDocWithPath(ad.staticPDFPath);
    mergeDocs(*background, *doc, std::nullopt);
  }
  mergeDocWithPaths(*doc, backgrounds);
  if (split) {
    ad.outputParts = planOutputParts(ad);
    writeOutputParts(*doc, ad.outputParts);
    releaseRunDocument(ad, std::move(doc));
    return;
  }
  const std::string bytes = doc->pdfData();
  int error = 0;
  if (bytes.empty() || !base::writeFileAtomically(ad.pdfPath, bytes, &error))
    throw RunError(runFailure("pdfWriteErr", ad.pdfPath, error));
  releaseRunDocument(ad, std::move(doc));
}

// The static PDF's export: the document without its printing merge boxes,
// into ad.staticPDFPath (a hidden file until the run keeps it). Throws a
// RunError when it fails.
void exportStaticPDF(ActionData& ad) {
  runStage(ad, "staticPDF");
  ad.styleRef = getOutputStyleRef(ad.pdfStyleName);
  std::vector<std::uint64_t> boxes;
  EnumRunBoxes(ad.docRef, [&](boxid& box) { return collectVariableBox(box, &boxes); });
  setPrintingForFrames(ad.docRef, boxes, false);
  ad.pdfPath = ad.staticPDFPath;
  addUnfinishedFile(ad.staticPDFPath);
  const HostErr result = exportDocAsPDF(ad.docRef, false);
  setPrintingForFrames(ad.docRef, boxes, true);
  if (result != 0) {
    const int error = xt::lastExportError();
    removeFile(ad.staticPDFPath);
    removeUnfinishedEntry(ad.staticPDFPath);
    throw RunError(
        runFailure("staticPdfWriteErr",
                   ad.keptStaticPDFPath.empty() ? ad.staticPDFPath : ad.keptStaticPDFPath, error));
  }
  if (std::string why; !writePrintColours(ad.docRef, ad.staticPDFPath, &why)) {
    removeFile(ad.staticPDFPath);
    removeUnfinishedEntry(ad.staticPDFPath);
    throw RunError(runFailureText(localizedFormat("staticPdfWriteErr", ad.staticPDFPath),
                                  ad.staticPDFPath, why));
  }
}

// After the result was written: the static PDF becomes the kept one (an
// earlier one replaced whole), or goes.
void finishStaticPDF(ActionData& ad) {
  if (ad.staticPDFPath.empty()) return;
  if (!ad.keptStaticPDFPath.empty() && !ad.deleteStaticPDF) {
    if (base::renameInFolder(ad.staticPDFPath, ad.keptStaticPDFPath) != 0) {
      const int error = errno;
      removeFile(ad.staticPDFPath);
      removeUnfinishedEntry(ad.staticPDFPath);
      throw RunError(runFailure("staticPdfWriteErr", ad.keptStaticPDFPath, error));
    }
  } else {
    removeFile(ad.staticPDFPath);
  }
  removeUnfinishedEntry(ad.staticPDFPath);
}

void dropStaticPDF(ActionData& ad) {
  if (ad.staticPDFPath.empty()) return;
  removeFile(ad.staticPDFPath);
  removeUnfinishedEntry(ad.staticPDFPath);
}

// The print file step of the run's style on every file the run wrote
// (pdf/PrintFile.h); a shard's part stays as exported (its join makes the
// print file). Throws a RunError when it fails: the files stay as written.
void finishRunPrintFiles(ActionData& ad) {
  if (shardOf(ad)) return;
  std::vector<std::string> paths;
  for (const OutputPart& part : ad.outputParts) paths.push_back(part.path);
  if (paths.empty()) paths.push_back(ad.pdfPath);
  for (const std::string& path : paths) {
    std::string why;
    if (!finishPrintFileForStyle(ad.styleRef, path, stringByDeletingLastPathComponent(ad.docPath),
                                 &why))
      throw RunError(runFailureText(localizedFormat("pdfWriteErr", path), path, why));
  }
}

void pdfOutput(ActionData& ad, RunOutcome& outcome) {
  ad.styleRef = getOutputStyleRef(ad.pdfStyleName);
  // A print file the style cannot make fails the run before anything is exported.
  if (const std::string why =
          printFileProblemForStyle(ad.styleRef, stringByDeletingLastPathComponent(ad.docPath));
      !why.empty()) {
    const std::string path = shardOf(ad) ? shardOf(ad)->partPath : outputPathForRun(ad, "pdf");
    throw RunError(runFailureText(localizedFormat("pdfWriteErr", path), path, why));
  }
  const RunShard* shard = shardOf(ad);
  const std::string finalPath = shard ? shard->partPath : outputPathForRun(ad, "pdf");
  // The host exports into a hidden file beside the result, which becomes
  // the result only once it is complete: an earlier result stays until then.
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
  auto dropExported = [&] {
    removeFile(exported);
    removeUnfinishedEntry(exported);
  };

  // A shard's pages count the output pages of the whole run.
  if (shard && ad.oversetPgNum > 0) ad.oversetPgNum += ad.copyOffset * ad.pageCntDoc;
  if (shard && ad.missingPathPgNum > 0) ad.missingPathPgNum += ad.copyOffset * ad.pageCntDoc;
  outcome.oversetPage = ad.oversetPgNum;
  outcome.missingPage = ad.missingPathPgNum;
  outcome.missingRecord = ad.missingPathRecord;
  outcome.missingPath = ad.missingPath;
  if (result != 0) {
    const int error = xt::lastExportError();
    dropExported();
    dropStaticPDF(ad);
    throw RunError(runFailure("pdfWriteErr", finalPath, error));
  }
  // Quirk: a shard's part is always made whole, its report kept in the
  // part: joined, the parts give the complete result with the first report.
  if (!shard && (ad.oversetPgNum >= 1 || ad.missingPathPgNum >= 1)) {
    // The run stops: nothing is written under the result's name (an earlier
    // result stays), and the report says so.
    dropExported();
    dropStaticPDF(ad);
    outcome.stopped = true;
    showStoppingReport(ad.oversetPgNum, ad.missingPathPgNum, ad.missingPathRecord, ad.missingPath);
    return;
  }
  try {
    if (std::string why; !writePrintColours(ad.docRef, exported, &why))
      throw RunError(runFailureText(localizedFormat("pdfWriteErr", finalPath), finalPath, why));
    postProcess(ad, exported);
    finishStaticPDF(ad);
    finishRunPrintFiles(ad);
  } catch (...) {
    dropExported();
    dropStaticPDF(ad);
    throw;
  }
  dropExported();
  outcome.outputPath = ad.outputParts.empty() ? finalPath : ad.outputParts.front().path;
  outcome.parts = ad.outputParts;
  outcome.pages = ad.pageCntOutput;
  if (shard) {
    // The part is written with its report, which its join repeats: a shard
    // fails with the report, but not with the run's stopping message (that
    // one says nothing was written).
    if (shard->showProblems && ad.oversetPgNum >= 1) {
      showMessage(
          stringWithFormat("overset text on output page %d; the part was written with this report",
                           ad.oversetPgNum));
      outcome.stopped = true;
    } else if (shard->showProblems && ad.missingPathPgNum >= 1) {
      showMessage(stringWithFormat(
          "the picture %@ is missing (page %d, record %d); the part was written with this report",
          ad.missingPath, ad.missingPathPgNum, static_cast<long long>(ad.missingPathRecord)));
      outcome.stopped = true;
    }
    return;  // a part is not opened
  }
  if (ad.openPDF) openDocWithPath(outcome.outputPath);
}

// ---------------------------------------------------------------------------
// Document output

// The merged document is made in a hidden file beside the result, filled,
// and saved under the result's name (atomically, replacing an earlier
// result only then). It stays open; outcome.mergedDoc names it.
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
  const std::string unfinished = stringByAppendingPathComponents(
      ad.tmpPath, "." + lastPathComponent(path, false) + ".unfinished", "qxp");
  removeFile(unfinished);
  auto failed = [&](std::string_view key) {
    const std::string reason = xt::lastProjectError();
    removeFile(unfinished);
    removeUnfinishedEntry(unfinished);
    return RunError(runFailureText(localizedFormat(key, path), path, reason));
  };

  addUnfinishedFile(unfinished);
  if (xt::saveProjectCopy(ad.docRef, unfinished) != 0) throw failed("documentWriteErr");
  if (xt::openProjectFile(unfinished, kOpenProjectOptions) != 0) throw failed("documentWriteErr");
  DocRef merged = xtGetCurDocRef();
  auto closeMerged = [&] {
    xt::closeProject(xt::projectForDoc(merged));
    outcome.mergedDoc = kNoDocRef;
  };
  outcome.mergedDoc = merged;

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
      closeMerged();
      removeFile(unfinished);
      removeUnfinishedEntry(unfinished);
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
    if (runProgressStep(ad, ad.copiesDone) == BVProgressController::kCancelled) {
      ranThrough = ad.copiesDone == ad.copies;
      outcome.cancelled = !ranThrough;
      break;
    }
  }
  if (ranThrough) redrawDoc(merged);
  outcome.copies = ad.copiesDone;
  // Saved under the result's name: the earlier result goes only now.
  if (xt::saveProjectAs(xt::projectForDoc(merged), path) != 0) {
    closeMerged();
    throw failed("documentWriteErr");
  }
  removeFile(unfinished);
  removeUnfinishedEntry(unfinished);
  outcome.outputPath = path;
}

// The steps inside the progress session.
void runInner(ActionData& ad, RunOutcome& outcome) {
  // Splitting a run over blocks of copies (RunShard.h): a shard makes its
  // block only; a run of more than one job makes the whole PDF run over
  // worker processes (RunWorkers.h).
  const RunRequest& request = *ad.request;
  if (const RunShard* shard = shardOf(ad)) {
    if (ad.pdfStyleName.empty())
      throw RunError(
          runFailureText("a shard makes a part of a PDF run; this run makes a merged document"));
    const CopyBlock block = copyBlockOfShard(ad.copiesTotal, shard->index, shard->count);
    if (block.count == 0)
      throw RunError(runFailureText(stringWithFormat("shard %d/%d has no copies: the run makes %d",
                                                     shard->index, shard->count, ad.copiesTotal)));
    refuseOutputThatIsAnInput(ad, shard->partPath);
    applyRunShard(ad, *shard);
  }
  ad.copies = ad.copiesTotal;
  outcome.copies = ad.copies;
  outcome.records = recordsShown(ad, ad.copies);
  // (A split output, --split, is written from the one exported document:
  // it stays one process.)
  if (!shardOf(ad) && !ad.pdfStyleName.empty() && ad.splitCopies == 0)
    if (const int workers = workerCountForRun(ad, request); workers > 1) {
      // The static PDF the run keeps is made here once; the workers make
      // their own, which they drop.
      const bool keepStatic = !ad.staticPDFPath.empty() && !ad.deleteStaticPDF;
      if (keepStatic) exportStaticPDF(ad);
      try {
        runInWorkers(ad, request, workers, outputPathForRun(ad, "pdf"), outcome);
        if (!outcome.outputPath.empty()) runProgressFinished(ad);
        if (keepStatic && !outcome.outputPath.empty()) finishStaticPDF(ad);
      } catch (...) {
        if (keepStatic) dropStaticPDF(ad);
        throw;
      }
      if (keepStatic) dropStaticPDF(ad);
      return;
    }
  if (!ad.staticPDFPath.empty()) exportStaticPDF(ad);
  if (ad.progressController) ad.progressController->setMaxValue(ad.copiesTotal);
  if (!ad.pdfStyleName.empty())
    pdfOutput(ad, outcome);
  else
    documentOutput(ad, outcome);
  if (!outcome.outputPath.empty() || !outcome.parts.empty()) runProgressFinished(ad);
}

void caught(RunOutcome& outcome, RunFailure failure) {
  outcome.failure = std::move(failure);
  outcome.failureShown = true;
  showMessage(outcome.failure.text());  // a ready text: a "%" in a path is no format
}

}  // namespace

// ---------------------------------------------------------------------------

void doPersonalize(ActionData& ad, const RunRequest& request, RunOutcome* outcomeOut) {
  RunOutcome local;
  RunOutcome& outcome = outcomeOut ? *outcomeOut : local;
  outcome = RunOutcome();
  startRunClock();
  registerPDFExportCallbacks();
  idleCallbackOff();
  sCurActionData = &ad;
  // The run's own copy: a shard's default part name needs the output folder.
  RunRequest run = request;
  ad.request = &run;
  if (run.shard) ad.copyDone = run.shard->copyDone;
  try {
    std::optional<std::string> path = pathForDoc(ad.docRef);
    if (!path) throw exceptionWithReason("fileNotSavedErr");
    ad.docPath = *path;
    ad.tmpPath = !run.outputFolder.empty()
                     ? run.outputFolder
                     : stringByAppendingPathComponents(
                           stringByDeletingLastPathComponent(ad.docPath), "Brevora");
    // The folder stays open for the whole run, and every file written,
    // renamed or removed directly in it goes through its descriptor: what is
    // renamed or linked in its place after the check is never written into.
    const OutputFolder folder = openOutputFolder(ad.tmpPath);
    if (folder.state() == OutputFolder::State::kRefused)
      throw exceptionWithReason("outputFolderRefusedErr", folder.why());
    if (!folder.ok()) {
      if (run.outputFolderAdvice.empty()) throw exceptionWithReason("outputFolderErr", ad.tmpPath);
      // The system's reason, then the advice: "...: DIR (Permission
      // denied); name another with --output-folder DIR".
      RunFailure failure = runFailure("outputFolderErr", ad.tmpPath, folder.error());
      failure.what = failure.text() + "; " + run.outputFolderAdvice;
      failure.reason.clear();
      throw RunError(std::move(failure));
    }
    const base::ScopedFolderBinding binding(ad.tmpPath, folder.fd());
    if (run.shard && run.shard->partPath.empty()) {
      // The default part: NAME_FIRST-LAST.partI-of-N.pdf in the output folder.
      const std::string whole = outputPathForRun(ad, "pdf");
      run.shard->partPath =
          whole.substr(0, whole.size() - 4) +
          stringWithFormat(".part%d-of-%d.pdf", run.shard->index, run.shard->count);
    }
    if (ad.mergeData && !ad.pdfStyleName.empty()) {
      // The static PDF is exported into a hidden file and becomes
      // NAME.pdf (replacing an earlier one) only when the run keeps it.
      ad.keptStaticPDFPath = stringByAppendingPathComponents(ad.tmpPath, ad.docName, "pdf");
      ad.staticPDFPath = stringByAppendingPathComponents(
          ad.tmpPath, "." + ad.docName + ".static-" + std::to_string(getpid()), "pdf");
    }
    if (ad.varDataOnly || ad.pdfStyleName.empty())
      ad.progressController = BVProgressController::progressController();
    try {
      if (ad.progressController) ad.progressController->beginSession();
      runInner(ad, outcome);
    } catch (const RunError& e) {
      caught(outcome, e.failure());
    } catch (const std::bad_alloc&) {
      caught(outcome, runFailureText("not enough memory for the run"));
    } catch (const std::exception& e) {
      caught(outcome, runFailureText(e.what()));
    }
    if (ad.progressController) ad.progressController->endSession();
  } catch (const RunError& e) {
    caught(outcome, e.failure());
  } catch (const std::bad_alloc&) {
    caught(outcome, runFailureText("not enough memory for the run"));
  } catch (const std::exception& e) {
    caught(outcome, runFailureText(e.what()));
  }
  outcome.seconds = runClockSeconds();
  ad.request = nullptr;
  ad.copyDone = nullptr;
  sCurActionData = nullptr;
  idleCallbackOn();
}

void doPersonalize(ActionData& ad, RunOutcome* outcome) {
  const RunRequest request;
  doPersonalize(ad, request, outcome);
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
        // taken from the data file's folder, as picture paths are.
        path = v->find(':') == std::string_view::npos && v->front() != '/'
                   ? pathInFolder(ad.dataFolder, *v)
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
