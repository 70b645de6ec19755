#pragma once
// The JavaScript engine: evaluates scripts in worker processes, each holding
// one JsSandbox, so that every evaluation starts from the pristine heap and
// none can run forever or take all memory.
//
// A worker is a fork of the calling process made when work first needs it; it
// closes every descriptor but its socket to the engine, sets up its own heap
// and then only reads requests and writes answers (length-framed, checked on
// both sides). The engine watches how long each worker's current evaluation
// runs (through memory shared with the worker) and ends a worker that
// overruns the time limit; that evaluation gets the error text, the rest of
// the batch is handed to a fresh worker. A worker that dies (an engine fault)
// costs only the evaluation it was running. The scripts get no file, process
// or network access: the engine offers none and the workers install none.
//
// Batches are spread over several workers; results come back in the order of
// the scripts. One caller at a time (calls are serialized by a lock).

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "js/JsResult.h"

namespace js {

struct JsEngineOptions {
  int maxWorkers = 0;  // worker processes at most; 0: the number of cores, at most 16
};

class JsEngine {
 public:
  explicit JsEngine(JsEngineOptions options = {});
  ~JsEngine();  // ends every worker
  JsEngine(const JsEngine&) = delete;
  JsEngine& operator=(const JsEngine&) = delete;

  // Evaluates every script as JsSandbox::evaluate does (each in the pristine
  // heap), calling the global functionName after each; one outcome per
  // script, in order. An evaluation that exceeds a limit fails with a text
  // naming the limit. Never throws; a platform failure (no worker can be
  // started) fails the evaluations it concerns with its description.
  std::vector<JsOutcome> evaluateBatch(std::span<const std::string> scripts,
                                       std::string_view functionName, const JsLimits& limits);

  JsOutcome evaluate(std::string_view script, std::string_view functionName,
                     const JsLimits& limits);

  // Worker processes running now, and their process ids (tests).
  int workerCount() const;
  std::vector<int> workerProcessIds() const;

  // The process-wide engine, made on first use; its workers end with the
  // process.
  static JsEngine& shared();

 private:
  struct Pool;
  mutable std::mutex mutex_;
  std::unique_ptr<Pool> pool_;
};

// Texts of the limit failures.
std::string timeLimitError(long long milliseconds);
std::string memoryLimitError(long long bytes);

}  // namespace js
