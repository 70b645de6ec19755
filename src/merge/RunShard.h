#pragma once
// A run split into blocks of copies. Copies are independent: the records a
// copy shows follow from its index alone (recordIndexForFrame), so a run of
// C copies can be made as N shards, shard i making the copies of its block
// (copyBlockOfShard) as a part, a PDF file of its own, and the parts joined
// into the one result without rendering a page again (joinRunParts).
//
// Each shard lays its own static underlay and per-record backgrounds under
// its pages and drops its used-characters page, so the joined parts equal
// the pages of one run. A part carries its run's identity, its shard index
// and count and its first overset and missing-picture report in its
// information dictionary; the join checks them and removes them.
//
// The shard a process makes comes with its run's request (RunRequest.h);
// nothing here is process-wide. Main thread only, but for the loads of
// RunPartJoiner, each on a thread of its own.
//
// May call: the PDF engine, the support library.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/ThreadPool.h"
#include "merge/ActionData.h"
#include "merge/RunRequest.h"
#include "pdf/BVPDFObj.h"

class BVPDFDoc;
class PDFJoinSource;

// The copies of block index of count: first and count, contiguous, the
// blocks together covering 0 .. copies - 1 in order, sizes differing by at
// most one. An index outside 0 .. count - 1 gives an empty block.
struct CopyBlock {
  std::int32_t first = 0;
  std::int32_t count = 0;
};
CopyBlock copyBlockOfShard(std::int32_t copies, std::int32_t index, std::int32_t count);

// Makes the record the shard's run: ad.copyOffset and ad.runCopies tell the
// record rule where the block lies in the whole run, copiesTotal becomes
// the block's copies, the background list keeps the block's pages, and the
// static PDF goes into a hidden file beside the part, removed after use.
// Call before the run's first export.
void applyRunShard(ActionData& ad, const RunShard& shard);

// The identity of a run: the same for every shard of one run (the project
// and data file bytes, the settings that decide the pages, the shard
// count), different when any of them differs. Hexadecimal text.
std::string runIdentity(const ActionData& ad, std::int32_t shardCount);

// What a part says about itself, in its information dictionary.
struct PartInfo {
  std::string run;               // the run identity
  std::int32_t index = -1;       // shard index, from 0
  std::int32_t count = 0;        // shard count
  std::int32_t oversetPage = 0;  // output page (of the whole run) of the first overset box; 0 none
  std::int32_t missingPage = 0;  // output page of the first missing picture; 0 none
  std::int64_t missingRecord = 0;  // that picture's record, from 1
  std::string missingPath;         // that picture's path
};
void setPartInfo(BVPDFDict& info, const PartInfo& part);
// None when the dictionary holds no part identity.
std::optional<PartInfo> partInfoOf(const BVPDFDict& info);

// Joins the parts of one run into outPath (atomically, its title the file
// name without extension), in shard order whatever the order of the paths.
// Refuses (error set, nothing written) a path that is no readable part,
// parts of different runs or counts, a shard given twice or missing. The
// report is the first by output page, as one run records it.
struct JoinResult {
  std::string error;             // why nothing was written; empty on success
  std::string reason;            // when the result could not be written: the system's reason
  std::int64_t pages = 0;        // pages written
  std::int32_t oversetPage = 0;  // first overset box's output page; 0 none
  std::int32_t missingPage = 0;  // first missing picture's page; 0 none
  std::int64_t missingRecord = 0;
  std::string missingPath;
};
//
// After a successful join the parts' graphs are freed (kFree), or, for a
// command that exits right after, kept until the process ends
// (kKeepToExit): freeing the graphs of 100,000 pages takes seconds that the
// end of the process does at once. They stay reachable, so a leak check
// does not count them.
enum class PartsAfterJoin { kFree, kKeepToExit };
JoinResult joinRunParts(const std::vector<std::string>& parts, const std::string& outPath,
                        PartsAfterJoin after = PartsAfterJoin::kFree);

// The same in two steps, so that parts load while others are still being
// made: load(i, path) starts loading the part for place i in the background
// (each place once); join waits for every load and joins as joinRunParts
// does (a place never loaded counts as a path that is no PDF); every load
// has ended when join returns. Parts of the plain shape (PDFByteJoin.h)
// are joined at the byte level, streamed to the result; any other part
// makes the join load every part as a graph and join the graphs.
class RunPartJoiner {
 public:
  explicit RunPartJoiner(std::size_t count);
  ~RunPartJoiner();
  RunPartJoiner(const RunPartJoiner&) = delete;
  RunPartJoiner& operator=(const RunPartJoiner&) = delete;
  void load(std::size_t slot, const std::string& path);
  // title: the joined file's title; empty for outPath's name without extension.
  JoinResult join(const std::string& outPath, PartsAfterJoin after = PartsAfterJoin::kFree,
                  const std::string& title = {});

 private:
  // Loads the graph of every part that has none, side by side.
  void loadGraphs();

  std::vector<std::string> paths_;
  std::vector<std::unique_ptr<PDFJoinSource>> sources_;  // a plain part, read and checked
  std::vector<std::unique_ptr<BVPDFDoc>> docs_;          // any other part's graph
  // The loads, on the process's thread pool, at most one per core at once.
  base::TaskGroup loads_;
};
