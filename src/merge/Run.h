#pragma once
// The personalisation run: one run with the settings of an ActionData. A PDF
// run hands the host one export job whose page list repeats the document's
// pages once per copy; before the first page of each copy the page output
// step refills the merge boxes with that copy's records. The exported file is
// then post-processed by the PDF engine (the used-characters page dropped,
// the title set, the static PDF and the per-page backgrounds laid under the
// pages) and written. A run without a PDF style saves a copy of the project,
// opens it, appends one copy of the pages per group of records with text
// chains of their own and fills each copy's boxes.
//
// May call: the frame filling, the used-characters page, the metadata and
// frame tools, the PDF engine, the host adapter and switches, the progress
// window, the support library.
//
// The run's options come in one value, the RunRequest (RunRequest.h), which
// the palette's action button hands to doPersonalize; a request of more than
// one job makes a PDF run over worker processes (RunWorkers.h).
//
// Failures inside the run are exceptions with a localized reason (a
// RunError where a file is concerned: its path and the system's reason),
// caught by doPersonalize and shown once with msgBox. Output files are
// written whole or not at all, and an earlier result of the same name stays
// until the new one replaces it: the host exports into a hidden file in the
// output folder that only becomes the result once post-processing has
// written it, the static PDF and the merged document likewise. A run
// stopped by its overset or missing-picture report writes no result. Main
// thread only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "merge/ActionData.h"
#include "merge/PageOutput.h"
#include "merge/RunFailure.h"
#include "merge/RunOutcome.h"
#include "merge/RunRequest.h"

// The whole run with the request's options beyond the run dialog (the
// dialog's answers are in ad); reports its failures itself (msgBox, once)
// and returns nothing. With an outcome, also tells what it did. The request
// outlives the call; ad.request points to it during the run.
void doPersonalize(ActionData& ad, const RunRequest& request, RunOutcome* outcome = nullptr);
// The same with the request of a person at the palette: one process, one file.
void doPersonalize(ActionData& ad, RunOutcome* outcome = nullptr);

// The variable-data export of a PDF run (page list, used-characters page,
// box collection, export with the callbacks, restoring the document); the
// host's result, 0 when the export succeeded.
HostErr saveAsPDF2(DocRef& doc, ActionData& ad);

// Switches the export callbacks on (the page output callback only with
// withPages), asks the host for the PDF export and switches both off again
// whatever the result. Flags 0xFFFF when the run shows a progress window,
// 0xFFFB when it does not.
HostErr exportDocAsPDF(DocRef doc, bool withPages);

// "first-last": first = startNr, last = startNr + n * copiesTotal - 1 with
// n = maxFrameNumber in cut-and-stack order, else offset.
std::string recordRangeForRun(const ActionData& ad);
// tmpPath joined with "docName_range.extension".
std::string outputPathForRun(const ActionData& ad, std::string_view extension);

// One background path per output page (copiesTotal x the document's pages):
// the value of the background column for the record that the lowest frame
// number (normally 1) shows on the page's copy, as a POSIX path; the empty
// text (no background) when that record has no value or is no record. None
// when the background is not a data column. Sets ad.copies to copiesTotal
// when it is 0, as the run does, so the record rule sees the run's copies.
std::optional<std::vector<std::string>> backgroundPathsForRun(ActionData& ad);

// The copy of the run that shows the record (0-based index) in one of its
// numbered slots, or none when no copy does.
std::optional<std::int32_t> copyShowingRecord(const ActionData& ad, std::int64_t index);
// Fills the document's merge boxes for the copy as the PDF export does
// before the copy's first page (the boxes collected, then refilled), for a
// preview. The document is not given back its templates: the caller
// discards it. Reads what the run reads (rows, rules, settings; ad.copies).
void fillDocumentForCopy(ActionData& ad, std::int32_t copy);
