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
#include "merge/SplitOutput.h"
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

// The action: getDocumentActionData; when it refuses, nothing runs. Otherwise the rule results
// (setupTextModel with the rules), the per-page backgrounds and
// doPersonalize. True when the run took place (whatever it produced: see the
// outcome). The run record lives only for this call. With split settings,
// a PDF run writes one file per so many copies (SplitOutput.h).
bool doDocumentAction(DocRef& doc, const MyTabData* tabData, const std::vector<Rule>& rules,
                      RunOutcome* outcome = nullptr, const SplitSettings* split = nullptr);
