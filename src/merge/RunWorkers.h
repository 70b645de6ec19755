#pragma once
// A PDF run over many processes. A run is one host process on its main
// thread; copies are independent, so a run of C copies is split into
// blocks of copies, each made by a worker process (the program named by the
// request, run as `run PROJECT ... --shard I/N -o PART --progress-lines`),
// and the parts are joined by the PDF engine without rendering a page
// again (RunShard.h).
//
// The workers' command lines are made from the run's request alone: the
// project, the data file and the parts by absolute path, the dialog's
// answers as options. Nothing depends on the working folder.
//
// May call: the run's shards and joins (not the run itself, which calls this), the progress steps,
// the support library (starting programs). Main thread only; the signal handler it installs for the
// workers' lifetime uses only async-signal-safe calls.

#include <string>
#include <vector>

#include "merge/ActionData.h"
#include "merge/RunOutcome.h"
#include "merge/RunRequest.h"

// How many workers the request's PDF run of ad.copies copies gets
// (RunRequest::jobs), never more than kMaxWorkers. 1 means the run is made
// in this process.
int workerCountForRun(const ActionData& ad, const RunRequest& request);

// The arguments (after the program's name) of worker `index` of `count`,
// writing its part to partPath.
std::vector<std::string> workerArguments(const RunRequest& request, int index, int count,
                                         const std::string& partPath);

// Makes the run in `workers` worker processes and joins their parts into
// resultPath (in ad.tmpPath; an earlier file there is replaced only when
// the join is complete).
// Fills the outcome; a run stopped by the first report of its parts writes
// no result and shows the report. Throws a RunError when a worker fails
// (its own message, once) or the join cannot be written. The parts go into
// a hidden folder beside the result, which goes on success, failure and on
// SIGINT/SIGTERM (the signal is passed to the workers, who remove their own
// unfinished files, and waited for).
void runInWorkers(ActionData& ad, const RunRequest& request, int workers,
                  const std::string& resultPath, RunOutcome& outcome);
