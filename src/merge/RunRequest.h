#pragma once
// The one request of a personalisation run: every option of the run in one
// value, with its paths resolved once, where it is made. The program builds
// it from its command line and hands it to the palette, whose action button
// completes it with the run dialog's answers and passes it to the run
// (doPersonalize); a person at the palette gets the defaults (one process,
// one file). Nothing else configures a run: there is no process-wide
// setting of a run's shard, its workers or its split.
//
// The workers of a run over many processes (RunWorkers.cpp) are started
// from this value alone, with absolute paths, so they never depend on the
// working folder.
//
// May call: nothing but the standard library.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// One block of copies this process makes as a part, for a join.
struct RunShard {
  std::int32_t index = 0;  // the block, from 0
  std::int32_t count = 1;  // the run's blocks, 1 or more
  std::string partPath;    // where the part is written (atomically); empty: the default name
  // Called after each copy is refilled with the copies done so far in this
  // shard and the shard's copies; may be empty.
  std::function<void(std::int32_t copiesDone, std::int32_t copies)> copyDone;
  // Overset and missing-picture reports shown as messages and failing the
  // run (else only kept in the part, for the program that joins the parts).
  bool showProblems = true;
};

// Where a run stands, as its progress report gives it.
struct RunProgress {
  std::int64_t copiesDone = 0, copies = 0;    // copies made so far, of the run's copies
  std::int64_t recordsDone = 0, records = 0;  // records those copies show, of the run's
  double pagesPerSecond = 0;                  // pages made a second since the run started
  double secondsLeft = 0;                     // at that rate
  double seconds = 0;                         // since the run started
  bool finished = false;                      // the last report: every copy is made
};

struct RunRequest {
  // --- what the run reads, each an absolute path (empty: none given)
  std::string projectPath;   // the project whose front layout is merged
  std::string dataPath;      // the data file the layout uses for the run
  std::string sheet;         // the workbook's sheet; empty: the stored one or the first
  std::string copiesColumn;  // a column giving each record's number of slots; empty none
  bool yes = false;          // the run's questions are answered yes

  // --- the run dialog's answers (takeDialogAnswers fills them from the
  // confirmed dialog; the program may preset none of them)
  std::int32_t first = 0;          // first record, from 1
  std::int32_t last = 0;           // last record of the range as the copies cover it
  std::int32_t step = 0;           // records from one copy to the next
  bool cutAndStack = false;        // cut-and-stack order
  std::string pdfStyle;            // PDF output style; empty: a merged document
  bool varDataOnly = false;        // only the numbered boxes are exported
  bool mergeStatic = false;        // the other boxes go into a static PDF laid under the pages
  bool keepStatic = false;         // that static PDF stays (Shift on OK)
  bool removeEmptyLines = false;   // paragraphs the merge leaves empty go
  bool open = false;               // the result is opened
  std::int32_t overset = 0;        // 1: overset text stops the run; 0 ignored
  std::int32_t missingImages = 0;  // 1: a missing picture stops the run; 0 ignored
  std::string background;          // the column of per-record background PDFs; empty none

  // --- beyond the dialog
  // Worker processes of a PDF run: 1 makes it in this process; N above 1
  // at most N (one copy each at least); 0 the program's default, one per
  // core but one per kMinCopiesPerWorker copies at most.
  int jobs = 1;
  std::optional<RunShard> shard;  // this process makes one block as a part
  std::int32_t splitCopies = 0;   // one PDF per so many copies; 0 one file
  std::string splitNamePattern;   // with splitCopies: the files' name pattern
  // The folder every output of the run goes into (made when missing); empty:
  // the folder "Brevora" next to the project.
  std::string outputFolder;
  // Appended to the failure when the output folder cannot be made, saying
  // how to name another ("name another with --output-folder DIR"); empty
  // for none.
  std::string outputFolderAdvice;
  // The program that ends right after its run keeps the post-processed PDF
  // graphs until it exits instead of freeing them (freeing 10,000 pages
  // takes a noticeable part of a run).
  bool keepDocumentsToExit = false;
  // Hears where the run stands, whether or not the run shows a progress
  // window: at most every 0.2 s while copies are made (over all workers
  // together), and once more with finished set when every copy is made.
  // May be empty. A shard reports through its copyDone instead.
  std::function<void(const RunProgress&)> progress;
  // The program the workers run: this program ("/proc/self/exe").
  std::string workerProgram = "/proc/self/exe";
};

// Below this many copies per worker, starting one more process (opening the
// project, reading the data, computing the rules, joining its part) costs
// about as much as it saves.
constexpr std::int32_t kMinCopiesPerWorker = 200;
constexpr int kMaxWorkers = 256;
