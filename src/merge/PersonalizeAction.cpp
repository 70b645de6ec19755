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
  if (!stringForDoc(doc, kDocNameKey).value_or("").empty() && !msgBoxYesNo("processedErr"))
    return false;
  return true;
}

bool getDocumentActionData(DocRef& doc, const MyTabData* tabData, ActionData& ad) {
  if (!canPersonalizeDocument(doc, tabData)) return false;
  setupActionData(ad, doc, *tabData);
  if (!getActionData(ad)) {
    if (!ad.msg.empty()) msgBox(ad.msg);
    return false;
  }
  return true;
}

bool doDocumentAction(DocRef& doc, const MyTabData* tabData, const std::vector<Rule>& rules,
                      RunOutcome* outcome, const SplitSettings* split) {
  ActionData ad;
  if (!getDocumentActionData(doc, tabData, ad)) return false;
  ad.rules = setupTextModel(doc, *tabData, rules);
  ad.bgPaths = backgroundPathsForRun(ad);
  if (split) {
    ad.splitCopies = split->copies;
    ad.splitNamePattern = split->namePattern;
  }
  doPersonalize(ad, outcome);
  return true;
}
