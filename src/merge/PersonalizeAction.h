#pragma once
// The palette's action button in document mode, as one function the
// palette calls: the run check, the run settings (record, dialog, stored
// settings), the rule results, the per-page backgrounds and the run.
//
// May call: the run settings and the run, the story merge driver, the
// metadata store, the support library's messages. Main thread only.

#include <vector>

#include "data/MyTabData.h"
#include "merge/ActionData.h"
#include "merge/Run.h"
#include "merge/RunRequest.h"
#include "rules/Rule.h"

// The run check of document mode, in order: no document ("noDocOpen"), a
// document never saved ("fileNotSavedErr"), no data ("invalidDataSrc"), a
// document that is itself a run's result (question "processedErr"). True
// when a run may start; every refusal has shown its message.
bool canPersonalizeDocument(DocRef doc, const MyTabData* tabData);

// What a run and its preflight both start with: canPersonalizeDocument, then
// setupActionData into `ad` and the run dialog. False when no run may start
// or the dialog is not confirmed; its message (ad.msg), when there is one,
// has been shown.
bool getDocumentActionData(DocRef& doc, const MyTabData* tabData, ActionData& ad);

// The dialog's answers into the request: range, step, order, output kind
// and style, flags, reports and background as the confirmed dialog left
// them in ad; also the data file and sheet of the run when the request has
// none (absolute paths are the request maker's to give).
void takeDialogAnswers(RunRequest& request, const ActionData& ad);

// The action: getDocumentActionData; when it refuses, nothing runs.
// Otherwise the request is completed with the dialog's answers, then the
// rule results (setupTextModel with the rules), the per-page backgrounds
// and doPersonalize with the request. True when the run took place
// (whatever it produced: see the outcome). The run record lives only for
// this call.
bool doDocumentAction(DocRef& doc, const MyTabData* tabData, const std::vector<Rule>& rules,
                      RunRequest request, RunOutcome* outcome = nullptr);
