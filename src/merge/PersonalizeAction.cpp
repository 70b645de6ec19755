/*
 * Takes a document-mode run from its checks to its start: a refused check or dialog ends it before
 * the request or the rules are touched. One ActionData, local to the action, carries the settings
 * from the dialog through to the run, while the request is a by-value copy, so the caller's own
 * stays unchanged.
 */
#include "merge/PersonalizeAction.h"

#include "merge/StoryMerge.h"
#include "meta/Metadata.h"
#include "support/Localization.h"

bool canPersonalizeDocument(DocRef doc, const MyTabData* tabData) {
  if (doc == kNoDocRef) {
    msgBox("noDocOpen");
    return false;
  }
  DocRef d = doc;
  if (!pathForDoc(d)) {
    msgBox("fileNotSavedErr");
    return false;
  }
  if (!tabData) {
    msgBox("invalidDataSrc");
    return false;
  }
  // An absent key counts as empty, so the question appears only for a non-empty stored name.
  if (!stringForDoc(doc, kDocNameKey).value_or("").empty() && !msgBoxYesNo("processedErr"))
    return false;
  return true;
}

bool getDocumentActionData(DocRef& doc, const MyTabData* tabData, ActionData& ad) {
  if (!canPersonalizeDocument(doc, tabData)) return false;
  // Dereferencing tabData relies on the check above having refused null.
  setupActionData(ad, doc, *tabData);
  if (!getActionData(ad)) {
    if (!ad.msg.empty()) msgBox(ad.msg);
    return false;
  }
  return true;
}

void takeDialogAnswers(RunRequest& request, const ActionData& ad) {
  const std::int64_t step = ad.cutAndStaple ? ad.maxFrameNumber : ad.offset;
  request.first = ad.startNr;
  // The range is inclusive, hence the minus 1: start 1, step 4 and 3 copies give 12. The 64-bit
  // step keeps the product from overflowing in 32 bits.
  request.last = static_cast<std::int32_t>(ad.startNr + step * ad.copiesTotal - 1);
  request.step = ad.offset;
  request.cutAndStack = ad.cutAndStaple;
  request.pdfStyle = ad.pdfStyleName;
  request.varDataOnly = ad.varDataOnly;
  request.mergeStatic = ad.mergeData;
  request.keepStatic = !ad.deleteStaticPDF;
  request.removeEmptyLines = ad.rmvEmptyLines;
  request.open = ad.openPDF;
  request.overset = ad.oversetAction;
  request.missingImages = ad.missingImgAction;
  request.background = ad.background;
  // Paths and sheet already set by the caller win over the dialog's.
  if (request.dataPath.empty()) request.dataPath = ad.dataPath;
  if (request.sheet.empty()) request.sheet = ad.sheet;
  if (request.projectPath.empty()) request.projectPath = ad.docPath;
}

bool doDocumentAction(DocRef& doc, const MyTabData* tabData, const std::vector<Rule>& rules,
                      RunRequest request, RunOutcome* outcome) {
  ActionData ad;
  if (!getDocumentActionData(doc, tabData, ad)) return false;
  takeDialogAnswers(request, ad);
  ad.rules = setupTextModel(doc, *tabData, rules);
  ad.bgPaths = backgroundPathsForRun(ad);
  ad.splitCopies = request.splitCopies;
  ad.splitNamePattern = request.splitNamePattern;
  doPersonalize(ad, request, outcome);
  return true;
}
