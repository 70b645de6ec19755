#pragma once
// What a run did: the outcome doPersonalize fills for the program's report,
// and the worker processes of a run fill for the run.
//
// May call: nothing but the run settings' and failure's types.

#include <cstdint>
#include <string>
#include <vector>

#include "merge/ActionData.h"
#include "merge/RunFailure.h"

// What a run did, for the program's report; filled by doPersonalize.
struct RunOutcome {
  std::string outputPath;          // the file written; empty when nothing was
  DocRef mergedDoc = kNoDocRef;    // document output: the merged document, saved and left open
  std::int32_t pages = 0;          // pages of the output
  std::int32_t records = 0;        // distinct records shown on the copies
  std::int32_t copies = 0;         // copies made (copies filled, for the document output)
  double seconds = 0;              // wall time of the run
  RunFailure failure;              // the failure the run caught; empty when none
  bool failureShown = false;       // the run showed it (msgBox); else the caller tells it
  bool stopped = false;            // the overset or missing-picture report stopped the run
  std::int32_t oversetPage = 0;    // output page of the first overset box; 0 none
  std::int32_t missingPage = 0;    // output page of the first missing picture; 0 none
  std::int64_t missingRecord = 0;  // that picture's record, from 1
  std::string missingPath;         // that picture's path
  bool cancelled = false;          // the user cancelled between copies
  // Split output: the files written, in order (outputPath is the first).
  std::vector<OutputPart> parts;
};
